// The unified path: decomposition of an object in context into structure,
// context chain and target chain, and the operations on the flat path.
//
// Host pointers are adopted by handles as soon as they are handed out, so a
// missing interface or object at any step only leaves elements out and
// never leaks; the path's own elements are counted ZELMatCBURefs.
#include "ZELMatUnifiedPath.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "FLPMDump.h"
#include "ZELMatDereferenceIterable.h"
#include "ZELMatPathManager.h"
#include "ZELMatZELListWrapper.h"
#include "ZELOmxAssert.h"

namespace {

constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatUnifiedPath";

using Element = ZELMatUnifiedPath::Element;

template <class I>
ZELVar<I> Adopt(I* counted) {
  return ZELVar<I>::Adopt(counted);
}

// Appends a counted reference on `object` when it exists.
void Add(std::vector<Element>& part, const ZELBaseUnknown* object) {
  if (object) part.emplace_back(const_cast<ZELBaseUnknown*>(object));
}

bool Matches(const Element& a, const Element& b) { return ZELMatPathManager::CompareObj(a.get(), b.get()); }

// The target's chain of objects, bottom-up, and the component that owns the
// target (null when there is none).
void TargetChain(const ZELOmbObjectInContext& coic, std::vector<Element>& chain, ZELIPLMComponent_var& owner) {
  ZELBaseUnknown_var target = Adopt(coic.GetTargetObject(CLSID_ZELBaseUnknown));
  if (target == NULL_var) return;

  ZELISpecObject_var spec(target);
  const ZELIBRepAccess_var cell(target);
  const ZELIOmbProxy_var proxy(target);
  const ZELIBuildPath_var builder(target);

  if (cell != NULL_var) {
    Add(chain, cell);
    target = Adopt(cell->GetOwnerObject());
    if (spec == NULL_var) spec = ZELISpecObject_var(target);
  }
  if (spec != NULL_var) {
    Add(chain, spec);
    for (ZELISpecObject_var father = Adopt(spec->GetFatherSpec()); father != NULL_var;
         father = Adopt(father->GetFatherSpec())) {
      Add(chain, father);
    }
  } else if (proxy != NULL_var && builder != NULL_var) {
    const ZELPathElement_var seed = Adopt(new ZELPathElement(nullptr));
    ZELPathElement* built = nullptr;
    builder->BuildPathFrom(seed, built);
    if (const ZELPathElement_var path = Adopt(built); path != NULL_var) {
      path->InitToLeafElement();
      while (ZELBaseUnknown* element = path->NextFatherElement()) Add(chain, element);
    }
  }

  if (const ZELILinkableObject_var linkable(target); linkable != NULL_var) {
    owner = Adopt(ZELPLMComponentInterfacesServices::GetPLMComponentOf(linkable));
  }
}

// Adds holding reference (unless it repeats the last element), the
// instance itself and the reference it instantiates.
void AddInstanceStep(std::vector<Element>& part, const ZELBaseUnknown* holder, const ZELBaseUnknown* instance,
                     const ZELBaseUnknown* instanced) {
  const ZELIPLMComponent_var holding(holder);
  if (holding != NULL_var && (part.empty() || !ZELComCmp(part.back().get(), holding))) Add(part, holding);
  Add(part, instance);
  Add(part, ZELIPLMComponent_var(instanced));
}

std::vector<Element> StructurePart(const ZELOmbObjectInContext& coic) {
  std::vector<Element> part;
  ZELListPtrZELIPLMComponent components;
  ZELMatPathManager::ScopedEntries guard(components);
  coic.ListPathComponents(components);
  const ZELIPLMComponent_var rep = Adopt(coic.GetRepComponent());

  for (int i = 1; i <= components.Size(); ++i) {
    ZELIPLMComponent* entry = components[i];
    if (!entry) continue;
    if (const ZELIPLMNavInstance_var instance(entry); instance != NULL_var) {
      AddInstanceStep(part, Adopt(instance->GetAggregatingReference()), entry,
                      Adopt(instance->GetInstancedReference()));
    }
    components[i] = nullptr;
    entry->Release();
  }

  if (const ZELIPLMNavRepInstance_var repInstance(rep); repInstance != NULL_var) {
    AddInstanceStep(part, Adopt(repInstance->GetAggregatingReference()), rep,
                    Adopt(repInstance->GetInstancedReference()));
  }
  return part;
}

std::vector<Element> Decompose(const ZELOmbObjectInContext& coic) {
  std::vector<Element> targetChain;
  ZELIPLMComponent_var owner;
  TargetChain(coic, targetChain, owner);

  std::vector<Element> path = StructurePart(coic);

  // From the owner of the target up to the end of the structure (or to a
  // product reference when there is no structure).
  std::vector<Element> contextChain;
  const ZELBaseUnknown* const last = path.empty() ? nullptr : path.back().get();
  for (ZELIPLMComponent_var component = owner; component != NULL_var;) {
    if (last && ZELComCmp(component, last)) break;
    Add(contextChain, component);
    if (!last && ZELIPLMNavReference_var(component) != NULL_var) break;
    const ZELIInstance_var instance(component);
    component = instance != NULL_var ? ZELIPLMComponent_var(Adopt(instance->GetOwner())) : NULL_var;
  }

  path.reserve(path.size() + contextChain.size() + targetChain.size());
  path.insert(path.end(), contextChain.rbegin(), contextChain.rend());
  path.insert(path.end(), targetChain.rbegin(), targetChain.rend());
  return path;
}

// The first position at or after `from` whose element `probe` matches.
std::optional<std::size_t> FindMatch(const Element& probe, const std::vector<Element>& in, std::size_t from = 0) {
  for (std::size_t i = from; i < in.size(); ++i) {
    if (Matches(probe, in[i])) return i;
  }
  return std::nullopt;
}

template <class I>
bool Offers(const ZELBaseUnknown* object) {
  void* out = nullptr;
  const HRESULT rc = object->QueryInterface(I::ClassId(), &out);
  if (out) static_cast<ZELBaseUnknown*>(static_cast<I*>(out))->Release();
  return SUCCEEDED(rc) && out;
}

}  // namespace

ZELMatUnifiedPath::ZELMatUnifiedPath(std::vector<Element> componentPath) : _componentPath(std::move(componentPath)) {}

ZELMatUnifiedPath::ZELMatUnifiedPath(ZELMatUnifiedPath&& other) noexcept
    : _componentPath(std::move(other._componentPath)) {
  other._componentPath.clear();
}

ZELMatUnifiedPath& ZELMatUnifiedPath::operator=(ZELMatUnifiedPath&& other) noexcept {
  if (this != &other) {
    _componentPath = std::move(other._componentPath);
    other._componentPath.clear();
  }
  return *this;
}

ZELMatErrorMonad<ZELMatUnifiedPath> ZELMatUnifiedPath::Parse(const ZELOmbObjectInContext& coic) {
  std::vector<Element> elements = Decompose(coic);
  if (elements.empty()) return ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("UnifiedPath::Parse - failed parsing COIC");
  return ZELMatUnifiedPath(std::move(elements));
}

ZELMatErrorMonad<ZELMatUnifiedPath> ZELMatUnifiedPath::Parse(const ZELPathElement& path) {
  ZELOmbObjectInContext* created = nullptr;
  const HRESULT rc = ZELMatPathManager::GetCOICFromPathElem(&path, created, nullptr, nullptr);
  const ZELOmbObjectInContext_var coic = Adopt(created);
  std::vector<Element> elements;
  if (SUCCEEDED(rc) && coic != NULL_var) elements = Decompose(*coic);
  if (elements.empty()) {
    return ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("UnifiedPath::Parse - failed parsing PathElem");
  }
  return ZELMatUnifiedPath(std::move(elements));
}

ZELMatErrorMonad<ZELMatUnifiedPath> ZELMatUnifiedPath::Parse(const PLMIOmbVirtualObjectDescriptor& descriptor) {
  ZELOmbObjectInContext_var coic = Adopt(descriptor.GetObjectInContext());
  if (coic != NULL_var) {
    const ZELBaseUnknown_var target = Adopt(coic->GetTargetObject(CLSID_ZELBaseUnknown));
    const ZELIPLMComponent_var rep = Adopt(coic->GetRepComponent());
    ZELListPtrZELIPLMComponent components;
    ZELMatPathManager::ScopedEntries guard(components);
    coic->ListPathComponents(components);

    // A target whose geometry is gone is parsed as the structure alone.
    if (const ZELIMmiGeometryAccess_var geometry(target);
        geometry != NULL_var && Adopt(geometry->GetGeometryObject()) == NULL_var) {
      coic = NULL_var;
      ZELOmbObjectInContext* rebuilt = nullptr;
      ZELOmbObjectInContext::CreateObjectInContext(components, rep, nullptr, rebuilt);
      coic = Adopt(rebuilt);
    }
  }

  std::vector<Element> elements;
  if (coic != NULL_var) elements = Decompose(*coic);
  if (elements.empty()) return ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("UnifiedPath::Parse - failed parsing COIC");
  return ZELMatUnifiedPath(std::move(elements));
}

const Element& ZELMatUnifiedPath::GetContext() const {
  if (_componentPath.empty()) ZELOmxAssertImpl("!_componentPath.empty()", kSourcePath, __LINE__, 0);
  return _componentPath.front();
}

const Element& ZELMatUnifiedPath::GetTarget() const {
  if (_componentPath.empty()) ZELOmxAssertImpl("!_componentPath.empty()", kSourcePath, __LINE__, 0);
  return _componentPath.back();
}

ZELMatCBURef<ZELOmbObjectInContext> ZELMatUnifiedPath::GetCoic() const {
  ZELListPtrZELIPLMComponent instances;
  ZELMatPathManager::ScopedEntries guard(instances);
  ZELIPLMComponent_var rep;
  ZELBaseUnknown_var object;
  for (const Element& element : _componentPath) {
    if (ZELIPLMNavInstance_var(element.get()) != NULL_var) {
      if (ZELIPLMComponent* instance = ZELOmxQI<ZELIPLMComponent>(element.get())) instances.Append(instance);
    } else if (ZELIPLMNavRepInstance_var(element.get()) != NULL_var) {
      rep = ZELIPLMComponent_var(element.get());
    } else if (ZELILinkableObject_var(element.get()) != NULL_var) {
      object = ZELBaseUnknown_var(element.get());
    }
  }
  if (instances.Size() > 0 && ZELIPLMNavReference_var(object) != NULL_var) object = NULL_var;
  if (rep != NULL_var && ZELIPLMNavRepReference_var(object) != NULL_var) object = NULL_var;

  ZELOmbObjectInContext* created = nullptr;
  ZELOmbObjectInContext::CreateObjectInContext(instances, rep, object, created);
  if (!created) ZELOmx::Internals::NullPointerAssertion(kSourcePath, __LINE__);
  const ZELOmbObjectInContext_var held = Adopt(created);
  return ZELMatCBURef<ZELOmbObjectInContext>(*held.get());
}

std::vector<ZELMatCBURef<ZELPathElement>> ZELMatUnifiedPath::GetPathElems() const {
  if (_componentPath.empty()) return {};

  ZELListPtrZELIPLMNavOccurrence occurrences;
  ZELMatPathManager::ScopedEntries occurrencesGuard(occurrences);
  ZELMatPathManager::GetAllOccurrencesOfPrd(ZELIPLMNavReference_var(_componentPath.front().get()).get(), occurrences);

  ZELListPtrZELPathElement paths;
  ZELMatPathManager::ScopedEntries pathsGuard(paths);
  for (int i = 1; i <= occurrences.Size(); ++i) {
    ZELIPLMNavOccurrence* const start = occurrences[i];
    if (!start) continue;

    ZELPathElement* built = nullptr;
    {
      const ZELPLMOccurrenceWrapper wrapper(start);
      const ZELPathElement_var seed = Adopt(new ZELPathElement(nullptr));
      wrapper.BuildPathElement(seed, built);
    }
    if (const ZELPathElement_var path = Adopt(built); path != NULL_var) {
      path->InitToLeafElement();
      ZELIPLMNavOccurrence_var current(start);
      for (std::size_t k = 1; k < _componentPath.size(); ++k) {
        const ZELBaseUnknown* const element = _componentPath[k].get();
        if (const ZELIPLMNavInstance_var instance(element); instance != NULL_var) {
          ZELListPtrZELIPLMNavOccurrence children;
          ZELMatPathManager::ScopedEntries childrenGuard(children);
          current->ListChildOccurrences(children);
          for (int c = 1; c <= children.Size(); ++c) {
            ZELIPLMNavOccurrence* const child = children[c];
            if (child && ZELComCmp(Adopt(child->GetInstance()), instance)) {
              path->AddChildElement(child, nullptr);
              current = ZELIPLMNavOccurrence_var(child);
              break;
            }
          }
        } else if (const ZELIPLMNavRepInstance_var repInstance(element); repInstance != NULL_var) {
          ZELListPtrZELIPLMNavRepOccurrence reps;
          ZELMatPathManager::ScopedEntries repsGuard(reps);
          current->ListRepOccurrences(reps);
          for (int r = 1; r <= reps.Size(); ++r) {
            ZELIPLMNavRepOccurrence* const rep = reps[r];
            if (rep && ZELComCmp(Adopt(rep->GetRepInstance()), repInstance)) {
              path->AddChildElement(rep, nullptr);
              break;
            }
          }
        } else if (ZELIPLMNavEntity_var(element) == NULL_var) {
          path->AddChildElement(element, nullptr);
        }
      }
      path->InitToTopElement();
      ZELPathElement* const entry = path.get();
      entry->AddRef();
      paths.Append(entry);
    }
    occurrences[i] = nullptr;
    start->Release();
  }

  using Wrapper = ZELMatZELListWrapper<ZELListPtrZELPathElement>;
  const auto iterable = std::make_shared<ZELMatDereferenceIterable<Wrapper>>(std::make_shared<Wrapper>(paths));
  return std::vector<ZELMatCBURef<ZELPathElement>>(iterable->begin(), iterable->end());
}

ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepInstance>> ZELMatUnifiedPath::GetRepInst() const {
  for (const Element& element : _componentPath) {
    auto found = element.Query<ZELIPLMNavRepInstance>();
    if (found.isValue()) return found;
  }
  return ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepInstance>>::fromError(
      "UnifiedPath::GetRepInst - cannot find a RepInstance");
}

ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepReference>> ZELMatUnifiedPath::GetRepRef() const {
  for (const Element& element : _componentPath) {
    auto found = element.Query<ZELIPLMNavRepReference>();
    if (found.isValue()) return found;
  }
  return ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepReference>>::fromError(
      "UnifiedPath::GetRepRef - cannot find a RepReference");
}

bool ZELMatUnifiedPath::IsDesign() const {
  const auto repRef = GetRepRef();
  if (repRef.isValue()) {
    const ZELICkeObject_var knowledge(repRef.value().get());
    ZELUnicodeString discipline;
    ZELUnicodeString usage;
    ZELCkeObjectAttrReadServices::GetValueAsString(knowledge, "V_discipline", discipline);
    ZELCkeObjectAttrReadServices::GetValueAsString(knowledge, "V_usage", usage);
    return discipline == "Design" &&
           (usage.IsEmpty() || usage == "3DPart" || usage == "3DShape" || usage == "Internal3DShape");
  }

  if (_componentPath.empty()) return false;
  const Element& target = _componentPath.back();
  if (Offers<ZELIPLMNavReference>(target.get()) || Offers<ZELIPLMNavInstance>(target.get())) return true;
  const auto spec = target.Query<ZELISpecObject>();
  return spec.isValue() && spec.value()->IsOfType("ZELWeldElement") != 0;
}

bool ZELMatUnifiedPath::IsEqual(const ZELMatUnifiedPath& other) const {
  if (this == &other) return true;
  if (_componentPath.size() != other._componentPath.size()) return false;
  for (std::size_t i = _componentPath.size(); i-- > 0;) {
    if (!Matches(_componentPath[i], other._componentPath[i])) return false;
  }
  return true;
}

bool ZELMatUnifiedPath::IsSubPathOf(const ZELMatUnifiedPath& other) const {
  if (_componentPath.empty() || other._componentPath.empty()) return false;
  const auto start = FindMatch(_componentPath.front(), other._componentPath);
  if (!start) return false;
  for (std::size_t i = 1;; ++i) {
    if (i >= _componentPath.size()) return true;
    if (*start + i >= other._componentPath.size()) return false;
    if (!Matches(other._componentPath[*start + i], _componentPath[i])) return false;
  }
}

const ZELMatUnifiedPath& ZELMatUnifiedPath::prioPath(const ZELMatUnifiedPath& a, const ZELMatUnifiedPath& b,
                                                    bool core) const {
  const auto& x = _componentPath;
  if (a._componentPath.empty() || b._componentPath.empty() || x.empty()) return *this;
  const auto ia = FindMatch(a._componentPath.front(), x);
  const auto ib = FindMatch(b._componentPath.front(), x);
  if (!ia || !ib) return *this;
  if (*ia != *ib) return *ia < *ib ? a : b;
  const auto ja = FindMatch(a._componentPath.back(), x, *ia);
  const auto jb = FindMatch(b._componentPath.back(), x, *ia);
  if (!ja || !jb) return *this;
  if (core) return *ja > *jb ? a : b;
  return *ja <= *jb ? a : b;
}

const ZELMatUnifiedPath& ZELMatUnifiedPath::GetCorePrioPath(const ZELMatUnifiedPath& a,
                                                           const ZELMatUnifiedPath& b) const {
  return prioPath(a, b, true);
}

const ZELMatUnifiedPath& ZELMatUnifiedPath::GetCovePrioPath(const ZELMatUnifiedPath& a,
                                                           const ZELMatUnifiedPath& b) const {
  return prioPath(a, b, false);
}

std::ostream& operator<<(std::ostream& stream, const ZELMatUnifiedPath& path) {
  bool first = true;
  for (const Element& element : path.GetCompPath()) {
    if (!first) stream << "->";
    first = false;
    const ZELIAlias_var alias(element.get());
    stream << FLPMDump<ZELIAlias>(alias.get());
  }
  return stream;
}
