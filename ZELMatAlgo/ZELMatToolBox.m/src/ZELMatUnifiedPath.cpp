// The unified path: parsing the three forms of a selection, and the
// operations on the flat path (comparison, ranking, conversion back into host
// objects). The decomposition of an object in context is in
// ZELMatUnifiedPathDecomposition.cpp.
//
// Host pointers are adopted by handles as soon as they are handed out, so a
// missing interface or object only leaves elements out and never leaks; the
// path's own elements are counted ZELMatCBURefs.
#include "ZELMatUnifiedPath.h"

#include <memory>
#include <optional>
#include <utility>

#include "FLPMDump.h"
#include "ZELMatDereferenceIterable.h"
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"
#include "ZELMatZELListWrapper.h"
#include "ZELOmxAssert.h"

using namespace ZELMatPathManager::detail;

namespace {

// Passed to both host assertions in this file, in the accessors' empty-path checks and in
// GetCoic's null check. It is a fixed string without an extension, not __FILE__, so the line
// number reported with it refers to this source.
constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatUnifiedPath";

using Element = ZELMatUnifiedPath::Element;

// The one notion of equality behind IsEqual, IsSubPathOf and prioPath; changing it changes all
// three together. The occurrence search in GetPathElems compares with ZELComCmp instead.
bool Matches(const Element& a, const Element& b) { return ZELMatPathManager::CompareObj(a.get(), b.get()); }

// The first position at or after `from` whose element `probe` matches.
std::optional<std::size_t> FindMatch(const Element& probe, const std::vector<Element>& in, std::size_t from = 0) {
  // Yields an index rather than an iterator, so callers can compare positions and step on from
  // them. A `from` at or past the end runs no iteration and gives nullopt.
  for (std::size_t i = from; i < in.size(); ++i) {
    if (Matches(probe, in[i])) return i;
  }
  return std::nullopt;
}

// Whether `object`'s own QueryInterface (not the handles' query) gives I.
template <class I>
bool Offers(const ZELBaseUnknown* object) {
  // The adopted handle is a temporary, so the reference obtained by the query is given back at the
  // end of this statement and only the yes or no remains.
  return Adopt(QueryCounted<I>(object, I::ClassId())) != NULL_var;
}

}  // namespace

// Each Parse calls this only after checking that the list has elements, so a path becomes empty
// only by being moved from.
ZELMatUnifiedPath::ZELMatUnifiedPath(std::vector<Element> componentPath) : _componentPath(std::move(componentPath)) {}

ZELMatUnifiedPath::ZELMatUnifiedPath(ZELMatUnifiedPath&& other) noexcept
    : _componentPath(std::move(other._componentPath)) {
  // Clearing makes the empty source a guarantee of this class instead of relying on the state in
  // which the vector's move leaves it.
  other._componentPath.clear();
}

ZELMatUnifiedPath& ZELMatUnifiedPath::operator=(ZELMatUnifiedPath&& other) noexcept {
  // Without this test a self-move would reach the clear below and empty the path.
  if (this != &other) {
    _componentPath = std::move(other._componentPath);
    other._componentPath.clear();
  }
  return *this;
}

ZELMatErrorMonad<ZELMatUnifiedPath> ZELMatUnifiedPath::Parse(const ZELOmbObjectInContext& coic) {
  std::vector<Element> elements = Decompose(coic);
  if (elements.empty())
    return ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("UnifiedPath::Parse - failed parsing COIC");
  return ZELMatUnifiedPath(std::move(elements));
}

ZELMatErrorMonad<ZELMatUnifiedPath> ZELMatUnifiedPath::Parse(const ZELPathElement& path) {
  ZELOmbObjectInContext* created = nullptr;
  const HRESULT rc = ZELMatPathManager::GetCOICFromPathElem(&path, created, nullptr, nullptr);
  // Adopted before rc is looked at, so an object handed out along with a failure code is released
  // too.
  const ZELOmbObjectInContext_var coic = Adopt(created);
  std::vector<Element> elements;
  // A failed conversion, a missing object and an empty decomposition all leave `elements` empty,
  // so the single check below reports the three cases with one error.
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
    ScopedEntries guard(components);
    // Components and representation are read before the geometry test because the rebuild below
    // needs them after the original object in context has been dropped.
    coic->ListPathComponents(components);

    // A target whose geometry is gone is parsed as the structure alone.
    if (const ZELIMmiGeometryAccess_var geometry(target);
        geometry != NULL_var && Adopt(geometry->GetGeometryObject()) == NULL_var) {
      // The original can go at this point: `components` and `rep` no longer depend on it. The null
      // third argument of the rebuild leaves the target out. If the host creates nothing, `coic`
      // stays null, Decompose is skipped and the caller gets the error value.
      coic = NULL_var;
      ZELOmbObjectInContext* rebuilt = nullptr;
      ZELOmbObjectInContext::CreateObjectInContext(components, rep, nullptr, rebuilt);
      coic = Adopt(rebuilt);
    }
  }

  std::vector<Element> elements;
  if (coic != NULL_var) elements = Decompose(*coic);
  if (elements.empty())
    return ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("UnifiedPath::Parse - failed parsing COIC");
  return ZELMatUnifiedPath(std::move(elements));
}

const Element& ZELMatUnifiedPath::GetContext() const {
  if (_componentPath.empty()) ZELOmxAssertImpl("!_componentPath.empty()", kSourcePath, __LINE__, 0);
  // The reference points into the path's own vector, so it must not be used after the path is
  // assigned to or destroyed.
  return _componentPath.front();
}

const Element& ZELMatUnifiedPath::GetTarget() const {
  if (_componentPath.empty()) ZELOmxAssertImpl("!_componentPath.empty()", kSourcePath, __LINE__, 0);
  return _componentPath.back();
}

ZELMatCBURef<ZELOmbObjectInContext> ZELMatUnifiedPath::GetCoic() const {
  ZELListPtrZELIPLMComponent instances;
  ScopedEntries guard(instances);
  ZELIPLMComponent_var rep;
  ZELBaseUnknown_var object;
  // Sorts the elements into the three arguments of CreateObjectInContext. Instances accumulate in
  // path order, while `rep` and `object` are overwritten at each hit, so the deepest one wins. The
  // order of the tests matters: an instance that is also linkable must not become the object.
  for (const Element& element : _componentPath) {
    if (ZELIPLMNavInstance_var(element.get()) != NULL_var) {
      if (ZELIPLMComponent* instance = ZELOmxQI<ZELIPLMComponent>(element.get())) instances.Append(instance);
    } else if (ZELIPLMNavRepInstance_var(element.get()) != NULL_var) {
      rep = ZELIPLMComponent_var(element.get());
    } else if (ZELILinkableObject_var(element.get()) != NULL_var) {
      object = ZELBaseUnknown_var(element.get());
    }
  }
  // A reference that merely ends the structure is already implied by its instance, so it is not
  // passed as the object. For reference, instance, reference the list holds one instance and a
  // linkable last reference is dropped here; for a lone root reference the list is empty and the
  // reference stays the object. The next line applies the same rule to representations.
  if (instances.Size() > 0 && ZELIPLMNavReference_var(object) != NULL_var) object = NULL_var;
  if (rep != NULL_var && ZELIPLMNavRepReference_var(object) != NULL_var) object = NULL_var;

  ZELOmbObjectInContext* created = nullptr;
  ZELOmbObjectInContext::CreateObjectInContext(instances, rep, object, created);
  if (!created) ZELOmx::Internals::NullPointerAssertion(kSourcePath, __LINE__);
  const ZELOmbObjectInContext_var held = Adopt(created);
  // The result is built while `held` still owns the created object; the count from creation is
  // given back when `held` goes out of scope.
  return ZELMatCBURef<ZELOmbObjectInContext>(*held.get());
}

std::vector<ZELMatCBURef<ZELPathElement>> ZELMatUnifiedPath::GetPathElems() const {
  if (_componentPath.empty()) return {};

  ZELListPtrZELIPLMNavOccurrence occurrences;
  ScopedEntries occurrencesGuard(occurrences);
  ZELMatPathManager::GetAllOccurrencesOfPrd(ZELIPLMNavReference_var(_componentPath.front().get()).get(), occurrences);

  ZELListPtrZELPathElement paths;
  ScopedEntries pathsGuard(paths);
  // Host lists count from 1, here and in the two inner loops. One path is built per occurrence of
  // the root, so a root with three occurrences can give up to three results.
  for (int i = 1; i <= occurrences.Size(); ++i) {
    ZELIPLMNavOccurrence* const start = occurrences[i];
    if (!start) continue;

    ZELPathElement* built = nullptr;
    {
      const ZELPLMOccurrenceWrapper wrapper(start);
      const ZELPathElement_var seed = Adopt(new ZELPathElement(nullptr));
      wrapper.BuildPathElement(seed, built);
    }
    // When the host builds no path for this occurrence, it adds no result, but the occurrence is
    // still released at the end of the iteration.
    if (const ZELPathElement_var path = Adopt(built); path != NULL_var) {
      path->InitToLeafElement();
      ZELIPLMNavOccurrence_var current(start);
      // Starts at 1 because `start` already stands for element 0, the root reference. For root,
      // instance, reference, rep instance, rep reference, feature, the loop appends the instance's
      // occurrence, the rep instance's occurrence and the feature.
      for (std::size_t k = 1; k < _componentPath.size(); ++k) {
        const ZELBaseUnknown* const element = _componentPath[k].get();
        if (const ZELIPLMNavInstance_var instance(element); instance != NULL_var) {
          ZELListPtrZELIPLMNavOccurrence children;
          ScopedEntries childrenGuard(children);
          current->ListChildOccurrences(children);
          for (int c = 1; c <= children.Size(); ++c) {
            ZELIPLMNavOccurrence* const child = children[c];
            // Moving `current` down to the matched child makes the next instance, or the
            // representation, be searched below it. If no child matches, nothing is appended and
            // `current` stays where it is.
            if (child && ZELComCmp(Adopt(child->GetInstance()), instance)) {
              path->AddChildElement(child, nullptr);
              current = ZELIPLMNavOccurrence_var(child);
              break;
            }
          }
        } else if (const ZELIPLMNavRepInstance_var repInstance(element); repInstance != NULL_var) {
          ZELListPtrZELIPLMNavRepOccurrence reps;
          ScopedEntries repsGuard(reps);
          current->ListRepOccurrences(reps);
          for (int r = 1; r <= reps.Size(); ++r) {
            ZELIPLMNavRepOccurrence* const rep = reps[r];
            if (rep && ZELComCmp(Adopt(rep->GetRepInstance()), repInstance)) {
              path->AddChildElement(rep, nullptr);
              break;
            }
          }
        } else if (ZELIPLMNavEntity_var(element) == NULL_var) {
          // Navigation entities that reach this branch, such as references, are left out since the
          // occurrences represent them; what remains is appended as it is.
          path->AddChildElement(element, nullptr);
        }
      }
      path->InitToTopElement();
      ZELPathElement* const entry = path.get();
      // `path` drops its own count at the end of this block, so the list entry needs one of its
      // own.
      entry->AddRef();
      paths.Append(entry);
    }
    // The slot is emptied before the release, so the list never holds a pointer whose count this
    // loop has already given back.
    occurrences[i] = nullptr;
    start->Release();
  }

  using Wrapper = ZELMatZELListWrapper<ZELListPtrZELPathElement>;
  const auto iterable = std::make_shared<ZELMatDereferenceIterable<Wrapper>>(std::make_shared<Wrapper>(paths));
  // The returned vector is complete before the guards and lists declared above are destroyed, so
  // the entries are still there while it is filled.
  return std::vector<ZELMatCBURef<ZELPathElement>>(iterable->begin(), iterable->end());
}

ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepInstance>> ZELMatUnifiedPath::GetRepInst() const {
  for (const Element& element : _componentPath) {
    // Asks the elements from the root down and stops at the first that answers, so on a path with
    // several the one nearest the root is returned.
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
  // Once a representation reference is found, its two attributes alone decide and the target is
  // not looked at. Discipline "Design" with an empty usage or "3DPart" gives true; with a usage
  // outside the four listed cases it gives false.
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
  // Reached only when the path has no representation reference, so a product structure selected by
  // itself counts as design.
  if (Offers<ZELIPLMNavReference>(target.get()) || Offers<ZELIPLMNavInstance>(target.get())) return true;
  const auto spec = target.Query<ZELISpecObject>();
  return spec.isValue() && spec.value()->IsOfType("ZELWeldElement") != 0;
}

bool ZELMatUnifiedPath::IsEqual(const ZELMatUnifiedPath& other) const {
  if (this == &other) return true;
  if (_componentPath.size() != other._componentPath.size()) return false;
  // Runs from the target to the root, since paths under one root tend to differ at the end. The
  // test decrements after comparing, so size 3 visits 2, 1, 0 and the unsigned index never wraps
  // inside the loop. Two empty paths are equal.
  for (std::size_t i = _componentPath.size(); i-- > 0;) {
    if (!Matches(_componentPath[i], other._componentPath[i])) return false;
  }
  return true;
}

bool ZELMatUnifiedPath::IsSubPathOf(const ZELMatUnifiedPath& other) const {
  if (_componentPath.empty() || other._componentPath.empty()) return false;
  const auto start = FindMatch(_componentPath.front(), other._componentPath);
  if (!start) return false;
  // With this path B, C and other A, B, C, D, `*start` is 1: i = 1 compares C at index 2, then i =
  // 2 ends with true. Running out of `other` first gives false. A later occurrence of B is not
  // tried.
  for (std::size_t i = 1;; ++i) {
    if (i >= _componentPath.size()) return true;
    if (*start + i >= other._componentPath.size()) return false;
    if (!Matches(other._componentPath[*start + i], _componentPath[i])) return false;
  }
}

const ZELMatUnifiedPath& ZELMatUnifiedPath::prioPath(const ZELMatUnifiedPath& a, const ZELMatUnifiedPath& b,
                                                     bool core) const {
  // The result refers to a, b or this path, never to a copy, so the caller must keep all three
  // alive while using it.
  const auto& x = _componentPath;
  if (a._componentPath.empty() || b._componentPath.empty() || x.empty()) return *this;
  const auto ia = FindMatch(a._componentPath.front(), x);
  const auto ib = FindMatch(b._componentPath.front(), x);
  if (!ia || !ib) return *this;
  if (*ia != *ib) return *ia < *ib ? a : b;
  // Both starts are equal here, so `*ia` serves for both searches. Beginning there keeps a target
  // from matching above its own start; a one-element path ends where it starts.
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
    // Written before each element except the first, so three elements give two arrows and none
    // trails.
    if (!first) stream << "->";
    first = false;
    const ZELIAlias_var alias(element.get());
    stream << FLPMDump<ZELIAlias>(alias.get());
  }
  return stream;
}
