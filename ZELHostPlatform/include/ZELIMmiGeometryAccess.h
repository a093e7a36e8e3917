// ZELIMmiGeometryAccess: access from a selected topological handle to the
// geometry it shows.
//
// GetGeometryObject gives the cell the handle designates (counted), or null
// once that geometry has been deleted from the body: a selection kept across
// a modification may show nothing any more.
//
//   ZELIMmiGeometryAccess_var g(target);
//   ZELBaseUnknown* geometry = !!g ? g->GetGeometryObject() : nullptr;
//   if (!geometry) { /* the selection lost its geometry */ } else geometry->Release();
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIMmiGeometryAccess : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIMmiGeometryAccess, ZELBaseUnknown)
  virtual ZELBaseUnknown* GetGeometryObject() const = 0;
};

#define IID_ZELIMmiGeometryAccess (ZELIMmiGeometryAccess::ClassId())
using ZELIMmiGeometryAccess_var = ZELVar<ZELIMmiGeometryAccess>;
