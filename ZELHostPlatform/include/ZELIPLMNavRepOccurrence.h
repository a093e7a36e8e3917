// ZELIPLMNavRepOccurrence: the occurrence of a representation instance under
// an occurrence (a leaf of the occurrence tree).
//
//   ZELIPLMNavRepInstance* ri = repOccurrence->GetRepInstance();     // counted
//   ZELIPLMNavRepReference* rr = repOccurrence->GetRepReference();   // counted
#pragma once

#include "ZELIPLMNavRepInstance.h"
#include "ZELLists.h"

class ExportedByZELHostPlatform ZELIPLMNavRepOccurrence : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavRepOccurrence, ZELBaseUnknown)
  virtual ZELIPLMNavRepInstance* GetRepInstance() const = 0;
  virtual ZELIPLMNavRepReference* GetRepReference() const = 0;
};

#define IID_ZELIPLMNavRepOccurrence (ZELIPLMNavRepOccurrence::ClassId())
using ZELIPLMNavRepOccurrence_var = ZELVar<ZELIPLMNavRepOccurrence>;
using ZELListPtrZELIPLMNavRepOccurrence = ZELListPtr<ZELIPLMNavRepOccurrence>;
