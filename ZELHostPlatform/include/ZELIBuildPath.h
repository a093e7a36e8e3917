// ZELIBuildPath: an object that knows the path leading to what it stands for
// (a proxy, ZELIOmbProxy.h).
//
// BuildPathFrom makes a new path element: the elements of `path` (which is
// not modified; null counts as empty), followed by the object's own chain from
// the top down, which ends with the object the proxy points to. The new path
// has its cursor on its leaf and one reference for the caller.
//
//   ZELPathElement* seed = new ZELPathElement();      // no object
//   ZELPathElement* built = nullptr;
//   if (SUCCEEDED(buildPath->BuildPathFrom(seed, built)) && built) { ...; built->Release(); }
//   seed->Release();
//
// Results: S_OK with a path; E_INVALIDARG when `out` is not null on entry (it
// is left alone); E_FAIL with `out` null when no path can be built.
#pragma once

#include "ZELVar.h"

class ZELPathElement;

class ExportedByZELHostPlatform ZELIBuildPath : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIBuildPath, ZELBaseUnknown)
  virtual HRESULT BuildPathFrom(const ZELPathElement* path, ZELPathElement*& out) const = 0;
};

#define IID_ZELIBuildPath (ZELIBuildPath::ClassId())
using ZELIBuildPath_var = ZELVar<ZELIBuildPath>;
