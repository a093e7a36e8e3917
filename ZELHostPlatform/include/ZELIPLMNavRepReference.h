// ZELIPLMNavRepReference: a representation reference, the container of a
// part's design data (bodies, features, topology).
//
// A representation reference is instantiated by representation instances
// that product references aggregate. Callers only query the interface; its
// knowledge attributes (V_discipline, V_usage) are read through ZELICkeObject.
//
//   ZELIPLMNavRepReference_var rep(element);
//   if (!!rep) { /* the element is a representation */ }
#pragma once

#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIPLMNavRepReference : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavRepReference, ZELBaseUnknown)
};

#define IID_ZELIPLMNavRepReference (ZELIPLMNavRepReference::ClassId())
using ZELIPLMNavRepReference_var = ZELVar<ZELIPLMNavRepReference>;
