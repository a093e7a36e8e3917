// ZELIPLMNavOccurrence: a node of an occurrence tree.
//
// Opening a product reference as a root (ZELRootOccurrenceMgr) builds its
// occurrence tree at once: the root occurrence stands for the reference; every
// occurrence has one child occurrence per instance aggregated by its reference
// (in the reference's order) and one representation occurrence per
// representation instance. The tree is made of stable objects: asking twice
// gives the same occurrence objects, so ZELComCmp can compare them.
//
//   ZELListPtrZELIPLMNavOccurrence children;
//   occurrence->ListChildOccurrences(children);          // counted entries
//   for (int i = 1; i <= children.Size(); ++i) {
//     ZELIPLMNavInstance* instance = children[i]->GetInstance();   // counted
//     ...; instance->Release(); children[i]->Release();
//   }
//   children.RemoveAll();
#pragma once

#include "ZELIPLMNavInstance.h"
#include "ZELIPLMNavReference.h"

class ZELIPLMNavOccurrence;
class ZELIPLMNavRepOccurrence;
using ZELListPtrZELIPLMNavOccurrence = ZELListPtr<ZELIPLMNavOccurrence>;
using ZELListPtrZELIPLMNavRepOccurrence = ZELListPtr<ZELIPLMNavRepOccurrence>;

class ExportedByZELHostPlatform ZELIPLMNavOccurrence : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMNavOccurrence, ZELBaseUnknown)
  // Appends the child occurrences, one per instance of the reference; S_OK.
  virtual HRESULT ListChildOccurrences(ZELListPtrZELIPLMNavOccurrence& list) const = 0;
  // The instance this occurrence stands for; null for a root occurrence.
  virtual ZELIPLMNavInstance* GetInstance() const = 0;
  // The reference of the occurrence (the instanced reference, or the root's).
  virtual ZELIPLMNavReference* GetReference() const = 0;
  // Appends the representation occurrences, one per representation instance; S_OK.
  virtual HRESULT ListRepOccurrences(ZELListPtrZELIPLMNavRepOccurrence& list) const = 0;
};

#define IID_ZELIPLMNavOccurrence (ZELIPLMNavOccurrence::ClassId())
using ZELIPLMNavOccurrence_var = ZELVar<ZELIPLMNavOccurrence>;
