// ZELILinkableObject: an object that links can point at, and that lives in
// exactly one PLM component (ZELPLMComponentInterfacesServices::GetPLMComponentOf).
//
// Product references, representation references, features, topological
// handles and proxies are linkable. Callers only query the interface.
//
//   ZELILinkableObject_var link(object);
//   ZELIPLMComponent* owner = ZELPLMComponentInterfacesServices::GetPLMComponentOf(link);
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELILinkableObject : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELILinkableObject, ZELBaseUnknown)
};

#define IID_ZELILinkableObject (ZELILinkableObject::ClassId())
using ZELILinkableObject_var = ZELVar<ZELILinkableObject>;
