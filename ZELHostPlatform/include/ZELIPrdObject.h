// ZELIPrdObject: the product view of an object of the product structure.
//
// Product references, product instances and representation instances are
// product objects; representation references, occurrences and everything
// inside a representation are not.
//
// The two reference objects of a product object, each given as the object
// queried for `iid` (counted, or null when there is none or it lacks `iid`):
//
//   object               GetReferenceObject           GetOtherReferenceObject
//   reference            the reference itself          none
//   instance             its aggregating reference     its instanced reference
//   rep instance         its aggregating reference     its representation reference
//
// GetReferenceObject is thus "the reference in which the object lives":
// the context in which a path that starts with the object continues upward.
//
//   ZELBaseUnknown* r = prd->GetReferenceObject(IID_ZELIPLMNavReference);
//   if (!r) r = prd->GetOtherReferenceObject(IID_ZELIPLMNavReference);
//   ...; if (r) r->Release();
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIPrdObject : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPrdObject, ZELBaseUnknown)
  virtual ZELBaseUnknown* GetReferenceObject(const ZELGUID& iid) const = 0;
  virtual ZELBaseUnknown* GetOtherReferenceObject(const ZELGUID& iid) const = 0;
  // Nonzero for a product reference, 0 for an instance or representation instance.
  virtual int IsReferenceObject() const = 0;
};

#define IID_ZELIPrdObject (ZELIPrdObject::ClassId())
using ZELIPrdObject_var = ZELVar<ZELIPrdObject>;
