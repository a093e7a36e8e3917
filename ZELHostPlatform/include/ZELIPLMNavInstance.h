// ZELIPLMNavInstance: a product instance, the use of one reference inside
// another.
//
// An instance is aggregated by exactly one reference and instantiates exactly
// one reference. Both getters give a counted pointer (the caller releases it)
// or null (only when that reference no longer exists).
//
//   ZELIPLMNavReference* owner = instance->GetAggregatingReference();
//   ZELIPLMNavReference* used  = instance->GetInstancedReference();
//   ...; if (owner) owner->Release(); if (used) used->Release();
#pragma once

#include "ZELIPLMNavReference.h"

class ExportedByZELHostPlatform ZELIPLMNavInstance : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavInstance, ZELBaseUnknown)
  // The reference that aggregates this instance.
  virtual ZELIPLMNavReference* GetAggregatingReference() const = 0;
  // The reference that this instance instantiates.
  virtual ZELIPLMNavReference* GetInstancedReference() const = 0;
};

#define IID_ZELIPLMNavInstance (ZELIPLMNavInstance::ClassId())
using ZELIPLMNavInstance_var = ZELVar<ZELIPLMNavInstance>;
using ZELListPtrZELIPLMNavInstance = ZELListPtr<ZELIPLMNavInstance>;
