// The path services that move between objects in context, path elements and
// occurrences, and that collect the occurrences of a product reference.
//
// Every counted pointer that a host call hands out is adopted by a handle
// (Adopt) or put into a list guarded by ScopedEntries, so that each
// early return releases what was taken.
#include <utility>
#include <vector>

#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"

namespace ZELMatPathManager {
using namespace detail;
namespace {

// The component behind any interface pointer, counted (the handle queries it).
ZELBaseUnknown_var AsBase(const ZELBaseUnknown* object) { return ZELBaseUnknown_var(object); }

// Appends each item of a host vector that is an occurrence.
void AppendOccurrences(const ZELOmxBaseVector& items, ZELListPtrZELIPLMNavOccurrence& list) {
  ZELOmxBaseIterVar it = items.Iterator();
  while (ZELBaseUnknown* item = it.nextItem()) {
    // The reference that the query yields goes into the list together with the pointer, so whoever
    // owns the list must release it. Items that answer no occurrence interface are skipped.
    if (ZELIPLMNavOccurrence* occurrence = ZELOmxQI<ZELIPLMNavOccurrence>(item)) list.Append(occurrence);
  }
}

// The path element of `coic` under `occurrence`, with one reference, or null.
ZELPathElement* PathElemOfCOICUnder(const ZELIPLMNavOccurrence* occurrence, const ZELOmbObjectInContext& coic) {
  ZELPLMOccurrenceWrapper wrapper(occurrence);
  const ZELBaseUnknown_var target = Adopt(coic.GetTargetObject(CLSID_ZELBaseUnknown));

  // A target that is itself a product reference adds no instances, so the path ends at the
  // occurrence. Otherwise the context's instances, then the object's own, then its representation
  // component are chained and resolved again from the root: occurrence path [A, B], components [C]
  // and representation R give [A, B, C, R].
  if (ZELIPLMNavReference_var(target) == NULL_var) {
    ZELListValZELBaseUnknown_var instances;
    wrapper.GetPathOfInstances(instances);
    {
      ZELListPtrZELIPLMComponent components;
      ScopedEntries guard(components);
      coic.ListPathComponents(components);
      for (int i = 1; i <= components.Size(); ++i) {
        // The handle takes its own reference, so the entry survives when the guard releases the
        // component list at the end of this block.
        if (ZELIPLMComponent* component = components[i]) instances.Append(ZELBaseUnknown_var(component));
      }
    }
    if (const ZELIPLMComponent_var rep = Adopt(coic.GetRepComponent()); rep != NULL_var) {
      instances.Append(ZELBaseUnknown_var(rep.get()));
    }
    // With an empty chain the wrapper stays on the given occurrence, as for a root occurrence
    // whose object in context has no components.
    if (instances.Size() > 0) {
      const ZELIPLMNavOccurrence_var root = Adopt(wrapper.GetRootOccurrence());
      wrapper = ZELPLMOccurrenceWrapper(root.get(), instances);
    }
  }

  ZELPathElement* built = nullptr;
  wrapper.BuildPathElement(nullptr, built);
  ZELPathElement_var path = Adopt(built);

  // The target's own chain goes below the occurrences; without them it would
  // make a path that does not start at the occurrence.
  if (path != NULL_var && ZELIPrdObject_var(target) == NULL_var) {
    if (const ZELIBuildPath_var builder(target); builder != NULL_var) {
      ZELPathElement* extended = nullptr;
      builder->BuildPathFrom(path, extended);
      // Replaced only when the builder produced something; otherwise the path down to the
      // occurrence is still the result.
      if (extended) path = Adopt(extended);
    }
  }
  ZELPathElement* const result = path.get();
  // The handle drops its reference on return, so the caller needs one of its own.
  if (result) result->AddRef();
  return result;
}

}  // namespace

HRESULT GetAllOccurrencesOfPrd(ZELIPLMNavReference* reference, ZELListPtrZELIPLMNavOccurrence& list) {
  // The list must start empty because the result is judged by its size at the end: entries already
  // there would turn a search that found nothing into S_OK.
  if (!reference || list.Size() != 0) return E_INVALIDARG;

  {
    ZELRootOccurrenceMgr roots;
    ZELOmxBaseVector rootOccurrences;
    roots.GetRootOccList(reference, ZELRootOccurrenceMgr::AllRoots, rootOccurrences);
    AppendOccurrences(rootOccurrences, list);
  }

  ZELListPtrZELIPLMNavInstance instances;
  ScopedEntries guard(instances);
  reference->ListInstances(instances);
  // Without the service only the root occurrences are reported, but the loop still runs and
  // releases the instances.
  const ZELIOccurrenceServices3_var services = ZELIOccurrenceServices3::Get();
  for (int i = 1; i <= instances.Size(); ++i) {
    ZELIPLMNavInstance* instance = instances[i];
    if (!instance) continue;
    if (services != NULL_var) {
      ZELOmxBaseVector query;
      // The vector takes the address of an array of base pointers, so the instance pointer is
      // first converted into a variable of that type, an array of one.
      ZELBaseUnknown* const item = instance;
      query._QuickAppend(&item, 1);
      ZELOmxBaseVector found;
      services->ListOccurrencesOfInstances(found, nullptr, query, ZELIOccurrenceServices3::AllOccurrences);
      AppendOccurrences(found, list);
    }
    // Cleared before the release so that the guard, which skips null entries, does not release the
    // instance a second time.
    instances[i] = nullptr;
    instance->Release();
  }
  return list.Size() > 0 ? S_OK : E_FAIL;
}

HRESULT GetAllRepOccUnderOcc(ZELIPLMNavOccurrence* occurrence, ZELListPtrZELIPLMNavRepOccurrence& list) {
  if (!occurrence) return E_FAIL;

  {
    ZELListPtrZELIPLMNavRepOccurrence own;
    ScopedEntries guard(own);  // only what is left behind if Append throws
    occurrence->ListRepOccurrences(own);
    for (int i = 1; i <= own.Size(); ++i) {
      if (ZELIPLMNavRepOccurrence* rep = own[i]) {
        // The reference moves from one list to the other. The entry is cleared only after Append
        // has returned: until then the guard still owns it, and clearing first would leak it on a
        // throw.
        list.Append(rep);
        own[i] = nullptr;
      }
    }
    own.RemoveAll(1);
  }

  ZELListPtrZELIPLMNavOccurrence children;
  ScopedEntries guard(children);
  occurrence->ListChildOccurrences(children);
  for (int i = 1; i <= children.Size(); ++i) {
    if (ZELIPLMNavOccurrence* child = children[i]) {
      // The result can be ignored, since the only failure is a null occurrence, ruled out above.
      // Parents come before children: an occurrence with representation r1 and children holding r2
      // and r3 yields r1, r2, r3.
      GetAllRepOccUnderOcc(child, list);
      children[i] = nullptr;
      child->Release();
    }
  }
  children.RemoveAll(1);
  // A subtree without any representation occurrence is also S_OK; callers look at the list to
  // tell.
  return S_OK;
}

HRESULT GetCOICFromPathElem(const ZELPathElement* path, ZELOmbObjectInContext*& out,
                            const ZELIPLMNavReference* stopReference, const ZELBaseUnknown* stopObject) {
  if (!path || out) return E_INVALIDARG;
  // Walking moves a position inside the path element, so the walk is done on a clone and the
  // caller's path keeps its own.
  ZELPathElement_var work = Adopt(path->Clone());
  if (work == NULL_var) return E_FAIL;

  if (stopObject) {
    ZELPathElement_var cut = Adopt(new ZELPathElement(nullptr));
    work->InitToTopElement();
    while (ZELBaseUnknown* element = work->NextChildElement()) {
      // Added before the comparison, so the stop object becomes the new leaf: R/A/B/C cut at B
      // gives R/A/B. If the stop object is not met, the whole path is copied.
      cut->AddChildElement(element, nullptr);
      if (ZELComCmp(element, stopObject)) break;
    }
    work = cut;
  }

  work->InitToLeafElement();
  // This handle holds its own reference to the leaf, which has to outlive the path element dropped
  // just below.
  ZELBaseUnknown_var leaf(work->NextFatherElement());

  const ZELPLMOccurrenceWrapper wrapper(work.get());
  work = NULL_var;
  ZELListValZELBaseUnknown_var instances;
  wrapper.GetPathOfInstances(instances);

  // Walked from the leaf up; collected bottom-up and appended in reverse, so
  // that the list reads from the top down without inserting at its head.
  ZELIPLMComponent_var repComponent;
  std::vector<ZELIPLMComponent_var> bottomUp;
  for (int i = instances.Size(); i >= 1; --i) {
    const ZELBaseUnknown_var& entry = instances[i];
    if (ZELIPLMNavRepInstance_var(entry) != NULL_var) {
      repComponent = ZELIPLMComponent_var(entry);
    } else if (const ZELIPLMNavInstance_var instance(entry); instance != NULL_var) {
      if (stopReference) {
        const ZELIPLMNavReference_var instanced = Adopt(instance->GetInstancedReference());
        // The instance of the stop reference is itself left out. For instances [I1, I2, I3] with
        // I1 instancing the stop reference, I3 and I2 are collected and the walk ends at I1,
        // giving [I2, I3].
        if (instanced != NULL_var && ZELComCmp(instanced, stopReference)) break;
      }
      if (ZELIPLMComponent_var component(entry); component != NULL_var) bottomUp.push_back(std::move(component));
    }
  }

  ZELListPtrZELIPLMComponent components;
  ScopedEntries guard(components);
  for (auto it = bottomUp.rbegin(); it != bottomUp.rend(); ++it) {
    ZELIPLMComponent* component = it->get();
    // Each list entry needs a reference for the guard to release, apart from the one that the
    // vector's handle gives up when cleared.
    component->AddRef();
    components.Append(component);
  }
  bottomUp.clear();

  // The leaf is passed as target only if the instances and the representation component do not
  // already express it. A representation occurrence is dropped, and so is an occurrence when there
  // are components. An occurrence without components, such as a lone root, is replaced by its
  // reference. Other leaves stay as they are.
  if (ZELIPLMNavRepOccurrence_var(leaf) != NULL_var) leaf = NULL_var;
  if (components.Size() > 0) {
    if (ZELIPLMNavOccurrence_var(leaf) != NULL_var) leaf = NULL_var;
  } else if (ZELIPLMNavOccurrence_var(leaf) != NULL_var) {
    const ZELIPLMComponent_var related = Adopt(wrapper.GetRelatedReference());
    leaf = ZELBaseUnknown_var(related.get());
  }

  ZELOmbObjectInContext::CreateObjectInContext(components, repComponent.get(), leaf.get(), out);
  // Success is judged by the pointer alone; the host call's own result is not looked at.
  return out ? S_OK : E_FAIL;
}

HRESULT GetPathElemFromCOIC(const ZELIPLMNavOccurrence_var& occurrence, const ZELOmbObjectInContext* coic,
                            ZELPathElement*& out) {
  if (occurrence == NULL_var || !coic || out) return E_INVALIDARG;
  out = PathElemOfCOICUnder(occurrence.get(), *coic);
  return out ? S_OK : E_FAIL;
}

// Calls `use` with the path element (one reference, for `use` to keep or
// release) of the object in context under each occurrence of the context
// reference, in order, skipping occurrences that give none. Every occurrence
// is released.
template <class Use>
void ForEachPathElemOfCOIC(const ZELOmbObjectInContext& coic, const ZELBaseUnknown_var& context, Use&& use) {
  ZELListPtrZELIPLMNavOccurrence occurrences;
  ScopedEntries guard(occurrences);
  // The result is not needed: a null context or a reference without occurrences leaves the list
  // empty, and the loop does nothing. GetTargetAsOcc relies on this, as it passes its context on
  // unchecked.
  GetAllOccurrencesOfPrd(ZELIPLMNavReference_var(context).get(), occurrences);
  for (int i = 1; i <= occurrences.Size(); ++i) {
    ZELIPLMNavOccurrence* occurrence = occurrences[i];
    if (!occurrence) continue;
    if (ZELPathElement* path = PathElemOfCOICUnder(occurrence, coic)) use(path);
    occurrences[i] = nullptr;
    occurrence->Release();
  }
}

HRESULT GetPathElemsFromCOIC(const ZELOmbObjectInContext* coic, ZELListPtrZELPathElement& list) {
  if (!coic) return E_INVALIDARG;
  const ZELBaseUnknown_var context = Adopt(GetContext(*coic));
  if (context == NULL_var) return E_FAIL;

  // The path's reference passes to the list, whose owner releases it.
  ForEachPathElemOfCOIC(*coic, context, [&](ZELPathElement* path) { list.Append(path); });
  return list.Size() > 0 ? S_OK : E_FAIL;
}

HRESULT GetTargetAsOcc(const ZELOmbObjectInContext* coic, std::vector<ZELBaseUnknown_var>& result) {
  if (!coic) return E_INVALIDARG;
  const ZELBaseUnknown_var target = Adopt(GetTarget(*coic));
  // A target that is no PLM component does not depend on an occurrence, so it is returned once, as
  // it is.
  if (ZELIPLMComponent_var(target) == NULL_var) {
    result.push_back(target);
    return S_OK;
  }

  const ZELBaseUnknown_var context = Adopt(GetContext(*coic));
  ForEachPathElemOfCOIC(*coic, context, [&](ZELPathElement* counted) {
    const ZELPathElement_var path = Adopt(counted);
    const ZELPLMOccurrenceWrapper wrapper(path.get());
    void* found = nullptr;
    ZELBaseUnknown_var node;
    if (wrapper.IsRepOccurrence()) {
      wrapper.GetPLMNavRepOccurrenceObject(IID_ZELIPLMNavRepOccurrence, &found);
      // The untyped pointer must be cast to the very interface whose identifier was asked for; the
      // handle then takes over its reference.
      node = Adopt(static_cast<ZELIPLMNavRepOccurrence*>(found));
    } else {
      wrapper.GetPLMNavOccurrenceObject(IID_ZELIPLMNavOccurrence, &found);
      node = Adopt(static_cast<ZELIPLMNavOccurrence*>(found));
    }
    if (node != NULL_var) result.push_back(AsBase(node));
  });
  return result.empty() ? E_FAIL : S_OK;
}

ZELBaseUnknown* GetContext(const ZELOmbObjectInContext& coic) {
  if (const ZELIPLMComponent_var component = Adopt(coic.GetContextComponent()); component != NULL_var) {
    return QueryCounted<ZELBaseUnknown>(component, CLSID_ZELBaseUnknown);
  }

  ZELBaseUnknown_var object = Adopt(coic.GetTargetObject(CLSID_ZELBaseUnknown));
  if (object == NULL_var) return nullptr;
  if (const ZELILinkableObject_var linkable(object); linkable != NULL_var) {
    const ZELIPLMComponent_var component = Adopt(ZELPLMComponentInterfacesServices::GetPLMComponentOf(linkable));
    // If the linkable object has no component, the object becomes null and the loop below ends
    // with a null result.
    object = AsBase(component);
  }

  ZELIPrdObject_var product(object);
  // Climbs from owner to owner until one is a product. The product handle is queried anew after
  // each step, so it matches the current object when the loop ends; an object without an owner
  // ends the search with null.
  while (product == NULL_var) {
    if (object == NULL_var) return nullptr;
    const ZELIInstance_var instance(object);
    object = instance != NULL_var ? AsBase(Adopt(instance->GetOwner())) : NULL_var;
    product = ZELIPrdObject_var(object);
  }

  // A product that is an instance gives way to the reference it instantiates, and the getter's
  // reference goes to the caller.
  if (!product->IsReferenceObject()) return product->GetReferenceObject(CLSID_ZELBaseUnknown);
  ZELBaseUnknown* context = object.get();
  context->AddRef();
  return context;
}

ZELBaseUnknown* GetContext(const ZELPathElement& path) {
  const ZELPathElement_var clone = Adopt(path.Clone());
  if (clone == NULL_var) return nullptr;
  clone->InitToTopElement();
  // Still held by `path` once the clone is gone.
  return clone->NextChildElement();
}

ZELBaseUnknown* GetTarget(const ZELOmbObjectInContext& coic) {
  if (ZELBaseUnknown* target = coic.GetTargetObject(CLSID_ZELBaseUnknown)) return target;

  ZELIPLMComponent_var component = Adopt(coic.GetRepComponent());
  if (component == NULL_var) {
    ZELListPtrZELIPLMComponent components;
    ScopedEntries guard(components);
    coic.ListPathComponents(components);
    // Host lists count from 1, so the entry at Size() is the last, the deepest instance. The
    // handle takes its own reference before the guard releases the list.
    if (components.Size() > 0) component = ZELIPLMComponent_var(components[components.Size()]);
  }
  if (component == NULL_var) return nullptr;
  return QueryCounted<ZELBaseUnknown>(component, ZELBaseUnknown::ClassId());
}

ZELBaseUnknown* GetTarget(const ZELPathElement& path) {
  const ZELPathElement_var clone = Adopt(path.Clone());
  if (clone == NULL_var) return nullptr;
  clone->InitToLeafElement();
  ZELBaseUnknown* leaf = clone->NextFatherElement();
  // Counted while the clone still holds the leaf; unlike the context of a path, this pointer is
  // the caller's to release.
  if (leaf) leaf->AddRef();
  return leaf;
}

}  // namespace ZELMatPathManager
