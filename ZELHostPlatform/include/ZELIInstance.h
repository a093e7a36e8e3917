// ZELIInstance: an object that is owned by another one in the containment
// of the product model. GetOwner gives the owner, counted, or null:
//
//   object                     owner
//   product instance           its aggregating reference
//   representation instance    its aggregating reference
//   representation reference   the (first) representation instance that instantiates it
//   feature                    its father feature, or its representation reference for a top feature
//   topological handle         the feature that carries its cell
//   proxy                      its father feature, or its representation reference
//
// Product references answer nothing: they own, they are not owned.
//
//   ZELIInstance_var inst(object);
//   ZELBaseUnknown* owner = !!inst ? inst->GetOwner() : nullptr;   // release it
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIInstance : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIInstance, ZELBaseUnknown)
  virtual ZELBaseUnknown* GetOwner() const = 0;
};

#define IID_ZELIInstance (ZELIInstance::ClassId())
using ZELIInstance_var = ZELVar<ZELIInstance>;
