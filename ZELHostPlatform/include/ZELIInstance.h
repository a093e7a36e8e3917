// ZELIInstance: an object that is owned by another one in the containment
// of the product model. GetOwner gives the owner, counted, or null:
//
//   object                     owner
//   product reference          the (first) instance that instantiates it; none for a root
//   product instance           its aggregating reference
//   representation instance    its aggregating reference
//   representation reference   the (first) representation instance that instantiates it
//   feature                    its father feature, or its representation reference for a top feature
//   topological handle         the feature that carries its cell
//   proxy                      its father feature, or its representation reference
//
// Climbing owners from anything inside a representation thus reaches the
// representation, its instance, the product reference holding it, that
// reference's instance and so on up to a root reference.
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
