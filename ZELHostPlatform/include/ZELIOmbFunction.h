// ZELIOmbFunction: a behaviour contract, the description of a function that
// objects implement (ZELMmrContractFactoryServices::CreateDynamicContract).
//
//   ZELIOmbFunction_var f(ZELMmrContractFactoryServices::CreateDynamicContract(0));
//   if (!!f) { int level = f->GetResolutionLevel(); }
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIOmbFunction : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIOmbFunction, ZELBaseUnknown)
  // The level at which the contract is resolved (0: the object's own cell).
  virtual int GetResolutionLevel() const = 0;
};

#define IID_ZELIOmbFunction (ZELIOmbFunction::ClassId())
using ZELIOmbFunction_var = ZELVar<ZELIOmbFunction>;
