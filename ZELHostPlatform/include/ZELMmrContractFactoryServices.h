// ZELMmrContractFactoryServices: creates behaviour contracts.
//
// CreateDynamicContract gives a new contract component (a ZELIOmbFunction)
// resolved at the given level, held by the returned handle; only level 0
// (resolution on the object's own cell) exists, any other level gives a null
// handle.
//
//   ZELIOmbFunction_var function(ZELMmrContractFactoryServices::CreateDynamicContract(0));
#pragma once

#include "ZELIOmbFunction.h"

class ExportedByZELHostPlatform ZELMmrContractFactoryServices {
 public:
  static ZELBaseUnknown_var CreateDynamicContract(int resolutionLevel);
};
