// ZELIBuildPath: an object inside a representation that knows the path from
// the top of the representation down to itself, or, for a proxy
// (ZELIOmbProxy.h), down to the object it stands for.
//
// BuildPathFrom makes a new path element: the elements of `path` (which is
// not modified; null counts as empty), followed by the object's own chain from
// the top down:
//
//   object               chain
//   feature              its top feature .. its father, the feature
//   topological handle   the chain of the feature carrying its cell, the handle
//   proxy                the chain of the object it stands for
//
// The new path has its cursor on its leaf and one reference for the caller.
// So the path of an occurrence completed by its target reads:
//   root occurrence .. representation occurrence, top feature .. feature, face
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
