// ZELISpecObject: a specification object (feature) inside a representation.
//
// Features form a tree: each feature but the top one of its representation
// has a father feature (a body, a geometrical set...). A feature has a type
// name and the names of the types it derives from; IsOfType is nonzero for
// any of them. Weld elements have the type "ZELWeldElement".
//
//   for (ZELISpecObject* s = feature->GetFatherSpec(); s; ) {   // counted
//     ...; ZELISpecObject* up = s->GetFatherSpec(); s->Release(); s = up;
//   }
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELISpecObject : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELISpecObject, ZELBaseUnknown)
  // Nonzero when the feature is of type `typeName` or derives from it.
  virtual int IsOfType(const char* typeName) const = 0;
  // The father feature, counted; null for the top feature.
  virtual ZELISpecObject* GetFatherSpec() const = 0;
};

#define IID_ZELISpecObject (ZELISpecObject::ClassId())
using ZELISpecObject_var = ZELVar<ZELISpecObject>;
