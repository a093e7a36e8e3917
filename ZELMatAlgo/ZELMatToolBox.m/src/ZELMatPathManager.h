// ZELMatPathManager: services on the host's PLM paths.
//
// Free functions, in the host's style, that compare host objects and paths,
// complete a path element that starts inside the product structure into
// paths from the root, merge and truncate path elements, and convert between
// path elements, objects in context and occurrences.
//
// Conventions (the host's):
//   - Results are 32-bit HRESULT codes: S_OK done, S_FALSE (TruncatePathElem
//     only) object not found, E_FAIL the host gave nothing or nothing
//     matched, E_INVALIDARG a missing argument or an out parameter that is
//     already set. Test them with SUCCEEDED/FAILED: the codes are 32-bit on
//     every platform, so E_FAIL is negative.
//   - Out parameters must be null on entry; an object handed back carries one
//     reference that the caller releases.
//   - Lists are appended to; every appended entry carries one reference that
//     the list's owner releases.
//   - The given paths are never modified: every function works on clones.
//
//   ZELPathElement* full = nullptr;
//   if (SUCCEEDED(ZELMatPathManager::CompletePathElem(occurrence, partial, full))) {
//     ...; full->Release();
//   }
//
//   ZELListPtrZELIPLMNavOccurrence occurrences;
//   ZELMatPathManager::GetAllOccurrencesOfPrd(reference, occurrences);
//   for (int i = 1; i <= occurrences.Size(); ++i) {
//     if (ZELIPLMNavOccurrence* occurrence = occurrences[i]) { ...; occurrence->Release(); }
//   }
//   occurrences.RemoveAll();   // the entries leak unless released
//
// Failure mode: passing an out parameter that still holds an object gives
// E_INVALIDARG (E_FAIL for TruncatePathElem) and leaves it untouched; nothing
// here throws or asserts.
#pragma once

#include <vector>

#include "ZELPLMNavigation.h"

namespace ZELMatPathManager {

using ObjectComparator = bool (*)(const ZELBaseUnknown*, const ZELBaseUnknown*);

// --- Comparisons -----------------------------------------------------------

// Whether a and b stand for the same object: the same component, or two
// topological handles on the same cell, or two objects whose behaviours are
// implemented by the same object.
bool CompareObj(const ZELBaseUnknown* a, const ZELBaseUnknown* b);

// Whether two paths are equal element by element from the leaf up under
// `compare` (CompareObj when null). Both null: true.
bool ComparePath(const ZELPathElement* a, const ZELPathElement* b, ObjectComparator compare = CompareObj);
// The same for objects in context: their instances, then their
// representation components, then their targets.
bool ComparePath(const ZELOmbObjectInContext* a, const ZELOmbObjectInContext* b, ObjectComparator compare = CompareObj);

// --- Path elements ---------------------------------------------------------

// Completes `path`, which starts inside the product structure, into a path
// from the root through `occurrence`.
HRESULT CompletePathElem(const ZELIPLMNavOccurrence_var& occurrence, const ZELPathElement* path, ZELPathElement*& out);
// Appends to `list` the completion of `path` through every occurrence of its
// top element (just the one when the top is an occurrence).
HRESULT GetAllCompletePathElem(const ZELPathElement* path, ZELListPtrZELPathElement& list);
// Puts the elements of `upper` above the junction in front of `lower`.
HRESULT MergePathElem(const ZELPathElement* upper, const ZELPathElement* lower, ZELPathElement*& out);
// Copies `path` from the top down to the element that stands for `object`
// (S_OK), or the whole path when none does (S_FALSE).
HRESULT TruncatePathElem(const ZELPathElement* path, const ZELBaseUnknown* object, ZELPathElement*& out);
// The path element from the root occurrence down to the occurrence.
HRESULT GetPathElemFromOcc(const ZELIPLMNavOccurrence_var& occurrence, ZELPathElement*& out);
HRESULT GetPathElemFromOcc(const ZELIPLMNavRepOccurrence_var& occurrence, ZELPathElement*& out);

// --- Objects in context and occurrences ------------------------------------

// Appends the root occurrences of `reference`, then the occurrences of each
// of its instances. `list` must be empty.
HRESULT GetAllOccurrencesOfPrd(ZELIPLMNavReference* reference, ZELListPtrZELIPLMNavOccurrence& list);
// Appends the representation occurrences of the subtree under `occurrence`,
// depth first. Does not empty `list` first.
HRESULT GetAllRepOccUnderOcc(ZELIPLMNavOccurrence* occurrence, ZELListPtrZELIPLMNavRepOccurrence& list);
// The object in context that `path` stands for. With a stop object, the path
// is cut right after it; with a stop reference, only the instances below that
// reference are kept.
HRESULT GetCOICFromPathElem(const ZELPathElement* path, ZELOmbObjectInContext*& out,
                            const ZELIPLMNavReference* stopReference, const ZELBaseUnknown* stopObject);
// The path element of `coic` under `occurrence`.
HRESULT GetPathElemFromCOIC(const ZELIPLMNavOccurrence_var& occurrence, const ZELOmbObjectInContext* coic,
                            ZELPathElement*& out);
// Appends the path element of `coic` under every occurrence of its context.
HRESULT GetPathElemsFromCOIC(const ZELOmbObjectInContext* coic, ZELListPtrZELPathElement& list);
// The target of `coic` as occurrences: the target itself when it is not a PLM
// component, otherwise the (representation) occurrence it stands for under
// every occurrence of the context.
HRESULT GetTargetAsOcc(const ZELOmbObjectInContext* coic, std::vector<ZELBaseUnknown_var>& result);

// The context (a product reference) of `coic`, with one reference for the
// caller, or null.
ZELBaseUnknown* GetContext(const ZELOmbObjectInContext& coic);
// The top element of `path` WITHOUT a reference for the caller: it stays
// valid while `path` holds it. Do not release it.
ZELBaseUnknown* GetContext(const ZELPathElement& path);
// The target of `coic` (its object, else its representation instance, else
// its last instance), with one reference for the caller, or null.
ZELBaseUnknown* GetTarget(const ZELOmbObjectInContext& coic);
// The leaf of `path`, with one reference for the caller, or null.
ZELBaseUnknown* GetTarget(const ZELPathElement& path);

}  // namespace ZELMatPathManager
