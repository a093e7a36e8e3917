// ZELIOmbProxy: an object that stands for another object of a representation
// (a publication, a link). Proxies also answer ZELIBuildPath, which builds the
// path to the object they stand for. Callers mostly only query the interface.
//
//   ZELIOmbProxy_var proxy(target);
//   ZELIBuildPath_var build(target);
//   if (!!proxy && !!build) { /* ask the proxy for its path */ }
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIOmbProxy : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIOmbProxy, ZELBaseUnknown)
  // The object the proxy stands for, counted, or null.
  virtual ZELBaseUnknown* GetPointedObject() const = 0;
};

#define IID_ZELIOmbProxy (ZELIOmbProxy::ClassId())
using ZELIOmbProxy_var = ZELVar<ZELIOmbProxy>;
