// ZELPLMOccurrenceWrapper: finds and describes one node of an occurrence tree
// (an occurrence or a representation occurrence) from what a caller holds.
//
// Four ways to build it:
//   (occurrence)              stands for that occurrence;
//   (occurrence, instances)   starts at the occurrence and goes down one level
//                             per entry: a product instance leads to the child
//                             occurrence of that instance, a representation
//                             instance (last entry) to the representation
//                             occurrence of that instance. Null entries are
//                             skipped. If a step finds nothing (an instance
//                             that is not below, an entry after the
//                             representation instance, an entry that is no
//                             instance), the wrapper stands for nothing; its
//                             path of instances is still the occurrence's
//                             followed by the entries;
//   (representation occurrence) stands for it;
//   (path element)            reads the path from the top down: an occurrence
//                             element puts the walk on it, a representation
//                             occurrence ends it there; a product reference at
//                             the top starts at its first root occurrence; a
//                             product instance goes down to its child occurrence;
//                             a representation instance goes to its
//                             representation occurrence and ends the walk;
//                             a reference below the top is skipped; any other
//                             element ends the walk. The path of instances is
//                             collected even where no occurrence is found
//                             (for instance below a reference that is not open
//                             as a root). The path is not modified.
//
// The path of instances is the sequence of instances from the root down to the
// node (a root occurrence has none), ending with the representation instance
// for a representation occurrence.
//
//   ZELPLMOccurrenceWrapper w(occurrence);
//   ZELPathElement* path = nullptr;
//   if (SUCCEEDED(w.BuildPathElement(nullptr, path))) {    // root occurrence .. occurrence
//     ...; path->Release();
//   }
//   ZELListValZELBaseUnknown_var instances;
//   w.GetPathOfInstances(instances);
//
// Getters hand out counted pointers (the caller releases them); keep them in
// a handle when passing them on:
//
//   ZELIPLMNavOccurrence_var root = ZELIPLMNavOccurrence_var::Adopt(w.GetRootOccurrence());
//   ZELPLMOccurrenceWrapper again(root, instances);
//
// The wrapper holds references on what it stands for and releases them when
// destroyed; it can be copied and assigned.
#pragma once

#include "ZELIPLMComponent.h"
#include "ZELIPLMNavOccurrence.h"
#include "ZELIPLMNavRepOccurrence.h"
#include "ZELPathElement.h"

class ExportedByZELHostPlatform ZELPLMOccurrenceWrapper {
 public:
  ZELPLMOccurrenceWrapper() = default;
  explicit ZELPLMOccurrenceWrapper(const ZELIPLMNavOccurrence* occurrence);
  ZELPLMOccurrenceWrapper(const ZELIPLMNavOccurrence* occurrence, const ZELListValZELBaseUnknown_var& instances);
  explicit ZELPLMOccurrenceWrapper(const ZELIPLMNavRepOccurrence* repOccurrence);
  explicit ZELPLMOccurrenceWrapper(const ZELPathElement* path);

  ZELPLMOccurrenceWrapper(const ZELPLMOccurrenceWrapper&) = default;
  ZELPLMOccurrenceWrapper(ZELPLMOccurrenceWrapper&&) = default;
  ZELPLMOccurrenceWrapper& operator=(const ZELPLMOccurrenceWrapper&) = default;
  ZELPLMOccurrenceWrapper& operator=(ZELPLMOccurrenceWrapper&&) = default;
  ~ZELPLMOccurrenceWrapper() = default;

  // Appends the path of instances as handles. S_OK; E_FAIL for a wrapper
  // built from nothing (then nothing is appended).
  HRESULT GetPathOfInstances(ZELListValZELBaseUnknown_var& instances) const;

  // The root occurrence of the tree the node belongs to (the occurrence the
  // walk started from when the node was not found), counted, or null.
  ZELIPLMNavOccurrence* GetRootOccurrence() const;

  // The reference the node stands for: the occurrence's product reference,
  // or the representation reference of a representation occurrence; counted,
  // or null when the wrapper stands for nothing.
  ZELIPLMComponent* GetRelatedReference() const;

  // Builds a new path element: the occurrences from the root down to the
  // node (ending with the representation occurrence for one), then the
  // elements of `seed` (not modified; null or empty adds nothing), cursor on
  // the leaf. `out` must be null on entry. Results: S_OK with the path;
  // E_INVALIDARG when `out` is set (left alone); E_FAIL with `out` null when
  // the wrapper stands for nothing or the host builds no path.
  HRESULT BuildPathElement(const ZELPathElement* seed, ZELPathElement*& out) const;

  // Nonzero when the wrapper stands for a representation occurrence.
  int IsRepOccurrence() const;

  // The occurrence the wrapper stands for, queried for `iid`, into *out
  // (counted). S_OK; E_INVALIDARG for a null `out`; E_FAIL and null when the
  // wrapper stands for no occurrence (nothing, or a representation
  // occurrence) or the occurrence lacks `iid`.
  HRESULT GetPLMNavOccurrenceObject(const ZELGUID& iid, void** out) const;
  // The same for the representation occurrence.
  HRESULT GetPLMNavRepOccurrenceObject(const ZELGUID& iid, void** out) const;

 private:
  void Descend(const ZELBaseUnknown* entry);

  ZELIPLMNavOccurrence_var _root;              // the tree's root (or the start of the walk)
  ZELIPLMNavOccurrence_var _occurrence;        // the node, when it is an occurrence
  ZELIPLMNavRepOccurrence_var _repOccurrence;  // the node, when it is a representation occurrence
  ZELListValZELBaseUnknown_var _instances;     // root .. node
  bool _built = false;                         // built from something
  bool _lost = false;                          // a step of the walk found nothing
};
