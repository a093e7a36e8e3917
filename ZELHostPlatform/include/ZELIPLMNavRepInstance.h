// ZELIPLMNavRepInstance: a representation instance, the use of a
// representation reference inside a product reference.
//
// It is aggregated by exactly one product reference and instantiates exactly
// one representation reference. Both getters give a counted pointer or null.
//
//   ZELIPLMNavRepReference* rep = repInstance->GetInstancedReference();
//   ...; if (rep) rep->Release();
#pragma once

#include "ZELIPLMNavReference.h"
#include "ZELIPLMNavRepReference.h"

class ExportedByZELHostPlatform ZELIPLMNavRepInstance : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavRepInstance, ZELBaseUnknown)
  // The product reference that aggregates this representation instance.
  virtual ZELIPLMNavReference* GetAggregatingReference() const = 0;
  // The representation reference that it instantiates.
  virtual ZELIPLMNavRepReference* GetInstancedReference() const = 0;
};

#define IID_ZELIPLMNavRepInstance (ZELIPLMNavRepInstance::ClassId())
using ZELIPLMNavRepInstance_var = ZELVar<ZELIPLMNavRepInstance>;
