// ZELIPLMNavReference: a product reference (an assembly or a part).
//
// A reference aggregates instances (each instance lives in exactly one
// reference) and is instantiated by instances of other references.
// ListInstances lists the instances that instantiate this reference, in the
// order they were created; each appended entry carries one reference that the
// list's owner releases.
//
//   ZELListPtrZELIPLMNavInstance uses;
//   reference->ListInstances(uses);
//   for (int i = 1; i <= uses.Size(); ++i) { ...; uses[i]->Release(); }
//   uses.RemoveAll();
#pragma once

#include "ZELLists.h"

class ZELIPLMNavInstance;
using ZELListPtrZELIPLMNavInstance = ZELListPtr<ZELIPLMNavInstance>;

class ExportedByZELHostPlatform ZELIPLMNavReference : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavReference, ZELBaseUnknown)
  // Appends the instances that instantiate this reference; S_OK.
  virtual HRESULT ListInstances(ZELListPtrZELIPLMNavInstance& list) const = 0;
};

#define IID_ZELIPLMNavReference (ZELIPLMNavReference::ClassId())
using ZELIPLMNavReference_var = ZELVar<ZELIPLMNavReference>;
