// ZELRootOccurrenceMgr: the root occurrences of the session.
//
// Opening a product reference as a root (CreateRootOccurrence) builds its
// whole occurrence tree at once (ZELIPLMNavOccurrence.h); the creator holds
// the root occurrence, and the tree lives as long as the root does. A
// reference may be opened several times; each opening is a root of its own.
// Instances or representation instances added to a reference later grow every
// occurrence that stands for it.
//
//   ZELIPLMNavOccurrence* root = nullptr;
//   ZELRootOccurrenceMgr::CreateRootOccurrence(assembly, root);
//   ZELOmxBaseVector roots;
//   ZELRootOccurrenceMgr mgr;
//   mgr.GetRootOccList(assembly, 7, roots);          // counted items; the vector releases them
//   ...
//   root->Release();                                  // closes the tree
#pragma once

#include "ZELIPLMNavOccurrence.h"

class ExportedByZELHostPlatform ZELRootOccurrenceMgr {
 public:
  // The mode of GetRootOccList that lists every root of the reference,
  // whatever its loading state; the only mode there is.
  static constexpr int AllRoots = 7;

  // Appends to `roots` the root occurrences standing for `reference`, oldest
  // first. S_OK (also when there is none); E_INVALIDARG for a null reference
  // or a mode other than 7.
  HRESULT GetRootOccList(const ZELIPLMNavReference* reference, int mode, ZELOmxBaseVector& roots) const;

  // Opens `reference` as a root: `out` (null on entry, else E_INVALIDARG)
  // receives the new root occurrence with one reference. E_INVALIDARG for a
  // null reference or one that is not a product reference of this model.
  static HRESULT CreateRootOccurrence(const ZELIPLMNavReference* reference, ZELIPLMNavOccurrence*& out);
};
