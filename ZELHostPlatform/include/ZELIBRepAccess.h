// ZELIBRepAccess: a handle on a topological cell (face, edge, vertex) of a
// body, as a selection gives it.
//
// Several handle objects can designate one cell: IsSameAs is nonzero exactly
// when both handles designate the same cell. A cell can also be the image of a
// cell of an earlier feature (the same face, carried on by a later feature):
// IsSameAs tells the two apart, the behaviours (ZELIOmbFunctionCallFactory)
// resolve both to the cell they come from.
//
//   ZELIBRepAccess_var a(h1), b(h2);
//   if (!!a && !!b && a->IsSameAs(b)) { /* one cell */ }
//   ZELBaseUnknown* feature = a->GetOwnerObject();   // counted: the feature carrying the cell
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIBRepAccess : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIBRepAccess, ZELBaseUnknown)
  // The feature that carries the cell (a ZELISpecObject), counted, or null.
  virtual ZELBaseUnknown* GetOwnerObject() const = 0;
  // Nonzero when `other` is a handle on the same cell; 0 for null or non-handles.
  virtual int IsSameAs(const ZELBaseUnknown* other) const = 0;
};

#define IID_ZELIBRepAccess (ZELIBRepAccess::ClassId())
using ZELIBRepAccess_var = ZELVar<ZELIBRepAccess>;
