// The path services on path elements: comparing objects and paths,
// completing a path from the root, merging, truncating and building the path
// element of an occurrence.
//
// The junction merge below depends on the order of its calls on the two
// paths (the path element's cursor decides which elements move), so it keeps
// the documented sequence exactly: FindElement, then the walk from the leaf
// up, then one NextChildElement back onto the junction, then the walk up that
// prefixes the lower path.
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"

namespace ZELMatPathManager {
using namespace detail;
namespace {

// The top element of `path` (moves its cursor), uncounted.
ZELBaseUnknown* TopOf(ZELPathElement& path) {
  path.InitToTopElement();
  return path.NextChildElement();
}

// Removes `head` from `lower`, and with `andNext` the element that follows it.
void RemoveHead(ZELPathElement& lower, const ZELBaseUnknown_var& head, bool andNext) {
  lower.RemoveElement(head);
  if (!andNext) return;
  // The cursor stood just below the head; it is now on the element that
  // followed it.
  const ZELBaseUnknown_var next(lower.NextChildElement());
  if (next != NULL_var) lower.RemoveElement(next);
}

// Joins `upper`, a complete path from the root, in front of `lower`, whose
// top element is `head`. Returns false when no element of `upper` stands for
// the head; `lower` is then unchanged.
bool JunctionMerge(ZELPathElement& upper, ZELPathElement& lower, const ZELBaseUnknown_var& head) {
  if (!upper.FindElement(head)) {
    bool junction = false;
    upper.InitToLeafElement();
    while (ZELBaseUnknown* element = upper.NextFatherElement()) {
      if (const ZELIPLMNavRepOccurrence_var repOccurrence(element); repOccurrence != NULL_var) {
        const ZELIPLMNavRepInstance_var repInstance = Adopt(repOccurrence->GetRepInstance());
        if (ZELComCmp(repInstance, head)) {
          RemoveHead(lower, head, true);
          junction = true;
        }
      }
      if (!junction) {
        if (const ZELIPLMNavOccurrence_var occurrence(element); occurrence != NULL_var) {
          const ZELIPLMNavInstance_var instance = Adopt(occurrence->GetInstance());
          if (ZELComCmp(instance, head)) {
            RemoveHead(lower, head, true);
            junction = true;
          } else {
            const ZELIPLMNavReference_var reference = Adopt(occurrence->GetReference());
            if (ZELComCmp(reference, head)) {
              RemoveHead(lower, head, false);
              junction = true;
            }
          }
        }
      }
      if (junction) {
        upper.NextChildElement();  // back onto the junction element
        break;
      }
    }
    if (!junction) return false;
  }

  lower.InitToTopElement();
  while (ZELBaseUnknown* element = upper.NextFatherElement()) lower.AddFatherElement(element, nullptr);
  return true;
}

// Clones `upper` and `path` and merges them into `out`. The codes are those
// of the completing functions.
HRESULT MergeClones(const ZELPathElement& upper, const ZELPathElement& path, ZELPathElement*& out) {
  const ZELPathElement_var u = Adopt(upper.Clone());
  ZELPathElement_var w = Adopt(path.Clone());
  if (u == NULL_var || w == NULL_var) return E_FAIL;
  const ZELBaseUnknown_var head(TopOf(*w));
  if (head == NULL_var) return E_FAIL;
  if (!JunctionMerge(*u, *w, head)) return E_FAIL;
  out = w.get();
  out->AddRef();
  return S_OK;
}

// Completion of `path` through `occurrence`; `out` is null on entry.
HRESULT CompleteThrough(const ZELIPLMNavOccurrence* occurrence, const ZELPathElement& path, ZELPathElement*& out) {
  ZELPLMOccurrenceWrapper wrapper(occurrence);
  {
    const ZELPathElement_var clone = Adopt(path.Clone());
    if (clone == NULL_var) return E_FAIL;

    ZELListValZELBaseUnknown_var instances;
    wrapper.GetPathOfInstances(instances);
    clone->InitToTopElement();
    while (ZELBaseUnknown* element = clone->NextChildElement()) {
      if (ZELIPrdObject_var(element) == NULL_var) break;
      if (ZELIPLMNavInstance_var(element) != NULL_var || ZELIPLMNavRepInstance_var(element) != NULL_var) {
        instances.Append(ZELBaseUnknown_var(element));
      }
    }
    const ZELIPLMNavOccurrence_var root = Adopt(wrapper.GetRootOccurrence());
    wrapper = ZELPLMOccurrenceWrapper(root.get(), instances);
  }

  ZELPathElement* built = nullptr;
  wrapper.BuildPathElement(nullptr, built);
  const ZELPathElement_var upper = Adopt(built);
  if (upper == NULL_var) return E_INVALIDARG;
  return MergeClones(*upper, path, out);
}

bool CompareElementLists(const ZELListPtrZELIPLMComponent& a, const ZELListPtrZELIPLMComponent& b,
                         ObjectComparator compare) {
  for (int i = 1; i <= a.Size(); ++i) {
    if (!a[i] || !b[i] || !compare(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool CompareObj(const ZELBaseUnknown* a, const ZELBaseUnknown* b) {
  if (ZELComCmp(a, b)) return true;

  const ZELIBRepAccess_var cellA(a);
  const ZELIBRepAccess_var cellB(b);
  if (cellA == NULL_var || cellB == NULL_var) return false;
  if (cellA->IsSameAs(cellB)) return true;

  const ZELIOmbFunction_var function(ZELMmrContractFactoryServices::CreateDynamicContract(0));
  void* created = nullptr;
  ZELInstantiateComponent(ZELDelegateFactoryName, IID_ZELIOmbFunctionCallFactory, &created);
  const ZELIOmbFunctionCallFactory_var factory = Adopt(static_cast<ZELIOmbFunctionCallFactory*>(created));
  ZELIOmbFunctionCall_var callA;
  ZELIOmbFunctionCall_var callB;
  if (factory != NULL_var) {
    const ZELILinkableObject_var link;
    factory->CreateFunctionCall(cellA, function, callA, link);
    factory->CreateFunctionCall(cellB, function, callB, link);
  }
  // Two missing calls are no evidence of one object.
  if (callA == NULL_var || callB == NULL_var) return false;
  return ZELComCmp(callB, callA) != 0;
}

bool ComparePath(const ZELPathElement* a, const ZELPathElement* b, ObjectComparator compare) {
  if (!a) return !b;
  if (!b) return false;
  if (!compare) compare = CompareObj;

  const ZELPathElement_var ca = Adopt(a->Clone());
  const ZELPathElement_var cb = Adopt(b->Clone());
  // Paths that cannot be copied cannot be walked: no evidence of equality.
  if (ca == NULL_var || cb == NULL_var) return false;

  ca->InitToLeafElement();
  cb->InitToLeafElement();
  for (;;) {
    ZELBaseUnknown* ea = ca->NextFatherElement();
    ZELBaseUnknown* eb = cb->NextFatherElement();
    const bool same = compare(ea, eb);
    if (!same) return false;
    // Past the top both walks keep giving null, so this ends.
    if (!ea && !eb) return same;
  }
}

bool ComparePath(const ZELOmbObjectInContext* a, const ZELOmbObjectInContext* b, ObjectComparator compare) {
  if (!a) return !b;
  if (!b) return false;
  if (!compare) compare = CompareObj;

  {
    ZELListPtrZELIPLMComponent la;
    ZELListPtrZELIPLMComponent lb;
    ScopedEntries guardA(la);
    ScopedEntries guardB(lb);
    a->ListPathComponents(la);
    b->ListPathComponents(lb);
    if (la.Size() != lb.Size()) return false;
    if (!CompareElementLists(la, lb, compare)) return false;
  }

  const ZELIPLMComponent_var repA = Adopt(a->GetRepComponent());
  const ZELIPLMComponent_var repB = Adopt(b->GetRepComponent());
  if (!compare(repA, repB)) return false;
  const ZELBaseUnknown_var targetA = Adopt(a->GetTargetObject(CLSID_ZELBaseUnknown));
  const ZELBaseUnknown_var targetB = Adopt(b->GetTargetObject(CLSID_ZELBaseUnknown));
  return compare(targetA, targetB);
}

HRESULT CompletePathElem(const ZELIPLMNavOccurrence_var& occurrence, const ZELPathElement* path, ZELPathElement*& out) {
  if (occurrence == NULL_var || !path || out) return E_INVALIDARG;
  return CompleteThrough(occurrence, *path, out);
}

HRESULT GetAllCompletePathElem(const ZELPathElement* path, ZELListPtrZELPathElement& list) {
  if (!path) return E_INVALIDARG;

  ZELListPtrZELIPLMNavOccurrence occurrences;
  ScopedEntries guard(occurrences);
  {
    const ZELPathElement_var clone = Adopt(path->Clone());
    if (clone == NULL_var) return E_FAIL;
    const ZELBaseUnknown_var top(TopOf(*clone));
    if (ZELIPLMNavOccurrence* occurrence = ZELOmxQI<ZELIPLMNavOccurrence>(top)) {
      occurrences.Append(occurrence);
    } else if (const ZELIPrdObject_var product(top); product != NULL_var) {
      ZELBaseUnknown_var reference = Adopt(product->GetReferenceObject(IID_ZELIPLMNavReference));
      if (reference == NULL_var) reference = Adopt(product->GetOtherReferenceObject(IID_ZELIPLMNavReference));
      if (reference != NULL_var) {
        GetAllOccurrencesOfPrd(static_cast<ZELIPLMNavReference*>(reference.get()), occurrences);
      }
    }
  }

  for (int i = 1; i <= occurrences.Size(); ++i) {
    ZELIPLMNavOccurrence* occurrence = occurrences[i];
    if (!occurrence) continue;
    ZELPathElement* completed = nullptr;
    CompleteThrough(occurrence, *path, completed);
    if (completed) list.Append(completed);
    occurrences[i] = nullptr;
    occurrence->Release();
  }
  return list.Size() > 0 ? S_OK : E_FAIL;
}

HRESULT MergePathElem(const ZELPathElement* upper, const ZELPathElement* lower, ZELPathElement*& out) {
  if (!upper || !lower || out) return E_INVALIDARG;
  return MergeClones(*upper, *lower, out);
}

HRESULT TruncatePathElem(const ZELPathElement* path, const ZELBaseUnknown* object, ZELPathElement*& out) {
  if (!path || !object || out) return E_FAIL;
  const ZELPathElement_var clone = Adopt(path->Clone());
  if (clone == NULL_var) return E_FAIL;

  // An element stands for the object when it is the object, or an
  // occurrence of its instance or reference, or a representation occurrence
  // of its representation instance or reference.
  const auto standsFor = [object](const ZELBaseUnknown* element) {
    if (CompareObj(element, object)) return true;
    if (const auto occurrence = Adopt(QueryCounted<ZELIPLMNavOccurrence>(element, IID_ZELIPLMNavOccurrence));
        occurrence != NULL_var) {
      return CompareObj(Adopt(occurrence->GetInstance()), object) ||
             CompareObj(Adopt(occurrence->GetReference()), object);
    }
    if (const auto repOccurrence = Adopt(QueryCounted<ZELIPLMNavRepOccurrence>(element, IID_ZELIPLMNavRepOccurrence));
        repOccurrence != NULL_var) {
      return CompareObj(Adopt(repOccurrence->GetRepInstance()), object) ||
             CompareObj(Adopt(repOccurrence->GetRepReference()), object);
    }
    return false;
  };

  ZELPathElement_var result;
  clone->InitToTopElement();
  while (ZELBaseUnknown* element = clone->NextChildElement()) {
    if (result == NULL_var) {
      result = Adopt(new ZELPathElement(element));
    } else {
      result->AddChildElement(element, nullptr);
    }
    if (standsFor(element)) {
      out = result.get();
      if (out) out->AddRef();
      return S_OK;
    }
  }
  out = result.get();
  if (out) out->AddRef();
  return S_FALSE;
}

HRESULT GetPathElemFromOcc(const ZELIPLMNavOccurrence_var& occurrence, ZELPathElement*& out) {
  if (occurrence == NULL_var) return E_INVALIDARG;
  const ZELPLMOccurrenceWrapper wrapper(occurrence.get());
  return wrapper.BuildPathElement(nullptr, out);
}

HRESULT GetPathElemFromOcc(const ZELIPLMNavRepOccurrence_var& occurrence, ZELPathElement*& out) {
  if (occurrence == NULL_var) return E_INVALIDARG;
  const ZELPLMOccurrenceWrapper wrapper(occurrence.get());
  return wrapper.BuildPathElement(nullptr, out);
}

}  // namespace ZELMatPathManager
