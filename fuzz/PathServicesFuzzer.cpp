// Fuzz target: the path services and the unified path on random products.
//
// An input first describes a product of the host stand-in through its
// builder: references and instances between them (cycles are refused by the
// builder), representations, features with fathers, faces, edges, extra
// handles and images, proxies, design attributes, one or two opened roots;
// then selections on it: path elements of any objects of the product in any
// order, path elements of occurrences with objects below, objects in context
// of any instances, representation and target, and virtual descriptors. Then
// faults: host calls that give nothing, dead objects, interfaces withdrawn or
// answered without a pointer, path elements with a missing element, failing
// creations of objects in context.
//
// Then a program of up to 48 calls of every path service and of the unified
// path, on objects of the product or null, with out parameters null or (to
// check that they are refused and left alone) already set. After each call,
// once its results are released as the conventions say (an out parameter and
// list entries carry one reference, GetContext of a path element none), the
// host's ledger must be exactly as before the call, and every path element
// given to the call must still hold the same elements with its cursor where
// it was. ASan and UBSan watch for the rest.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZELHostLedger.h"
#include "ZELMatFuzzCheck.h"
#include "ZELMatPathManager.h"
#include "ZELMatPathManagerDetail.h"
#include "ZELMatUnifiedPath.h"
#include "ZELPLMNavigation.h"
#include "ZELProductBuilder.h"

namespace {

using Objects = std::vector<const ZELBaseUnknown*>;

template <class T>
T* pick(FuzzedDataProvider& input, const std::vector<T*>& from, bool allowNull = true) {
  if (from.empty() || (allowNull && input.ConsumeIntegralInRange(0, 7) == 0)) return nullptr;
  return from[input.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

// The product and the selections on it.
struct Product {
  ZELProductBuilder b;
  std::vector<ZELIPLMNavReference*> references;
  std::vector<ZELIPLMNavInstance*> instances;
  std::vector<ZELIPLMNavRepReference*> repReferences;
  std::vector<ZELIPLMNavRepInstance*> repInstances;
  std::vector<ZELISpecObject*> features;
  std::vector<ZELIBRepAccess*> handles;
  std::vector<ZELIOmbProxy*> proxies;
  std::vector<ZELIPLMNavOccurrence*> occurrences;
  std::vector<ZELIPLMNavRepOccurrence*> repOccurrences;
  std::vector<ZELPathElement*> paths;
  std::vector<ZELOmbObjectInContext*> coics;
  std::vector<PLMIOmbVirtualObjectDescriptor*> descriptors;
  Objects all;  // every object above

  template <class T>
  void add(std::vector<T*>& list, T* object) {
    if (!object) return;
    list.push_back(object);
    all.push_back(object);
  }
  // The objects a path can hold below the occurrences.
  Objects below() const {
    Objects objects(features.begin(), features.end());
    objects.insert(objects.end(), handles.begin(), handles.end());
    objects.insert(objects.end(), proxies.begin(), proxies.end());
    return objects;
  }
};

void build(Product& p, FuzzedDataProvider& input) {
  ZELProductBuilder& b = p.b;
  const int references = input.ConsumeIntegralInRange(1, 5);
  for (int i = 0; i < references; ++i) p.add(p.references, b.Reference("R" + std::to_string(i)));
  const int instances = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < instances; ++i) {
    ZELIPLMNavReference* parent = pick(input, p.references, false);
    ZELIPLMNavReference* child = pick(input, p.references, false);
    p.add(p.instances, b.Instance(parent, child));  // null when it would make a cycle
  }
  const int reps = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < reps; ++i) {
    auto rep = b.Rep(pick(input, p.references, false), "Rep" + std::to_string(i));
    p.add(p.repReferences, rep.reference);
    p.add(p.repInstances, rep.instance);
    if (input.ConsumeBool()) b.SetAttribute(rep.reference, "V_discipline", input.ConsumeBool() ? "Design" : "Draft");
    if (input.ConsumeBool()) b.SetAttribute(rep.reference, "V_usage", input.ConsumeBool() ? "3DShape" : "Drawing");
    if (input.ConsumeBool()) p.add(p.repInstances, b.RepInstance(pick(input, p.references, false), rep.reference));
  }
  if (!p.repReferences.empty()) {
    const int features = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < features; ++i) {
      ZELIPLMNavRepReference* rep = pick(input, p.repReferences, false);
      ZELISpecObject* father = pick(input, p.features);  // perhaps of another representation
      const std::string name = "F" + std::to_string(i);
      p.add(p.features,
            input.ConsumeIntegralInRange(0, 3) == 0 ? b.WeldElement(rep, name, father) : b.Feature(rep, name, father));
    }
  }
  if (!p.features.empty()) {
    const int topology = input.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < topology; ++i) {
      const std::string name = "T" + std::to_string(i);
      ZELISpecObject* feature = pick(input, p.features, false);
      switch (p.handles.empty() ? input.ConsumeIntegralInRange(0, 1) : input.ConsumeIntegralInRange(0, 4)) {
        case 0:
          p.add(p.handles, b.Face(feature, name));
          break;
        case 1:
          p.add(p.handles, b.Edge(feature, name));
          break;
        case 2:
          p.add(p.handles, b.Handle(pick(input, p.handles, false), name));
          break;
        case 3:
          p.add(p.handles, b.Image(feature, pick(input, p.handles, false), name));
          break;
        default:
          b.DeleteGeometry(pick(input, p.handles, false));
          break;
      }
    }
  }
  if (!p.repReferences.empty() && input.ConsumeBool()) {
    const ZELBaseUnknown* pointed = pick(input, p.all, false);
    p.add(p.proxies, b.Proxy(pick(input, p.repReferences, false), "Proxy", pointed, pick(input, p.features)));
  }

  b.Open(pick(input, p.references, false));
  if (input.ConsumeBool()) b.Open(pick(input, p.references, false));
  for (ZELIPLMNavOccurrence* occurrence : b.Occurrences()) p.add(p.occurrences, occurrence);
  for (ZELIPLMNavOccurrence* occurrence : p.occurrences)
    for (ZELIPLMNavRepInstance* rep : p.repInstances) p.add(p.repOccurrences, b.RepOccurrence(occurrence, rep));
  // Instances added once the trees are open grow them at once.
  if (input.ConsumeBool()) {
    ZELIPLMNavReference* parent = pick(input, p.references, false);
    ZELIPLMNavReference* child = pick(input, p.references, false);
    p.add(p.instances, b.Instance(parent, child));
  }

  const int selections = input.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < selections; ++i) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0: {  // any objects, in any order
        Objects elements;
        const int count = input.ConsumeIntegralInRange(0, 6);
        for (int e = 0; e < count; ++e) elements.push_back(pick(input, p.all, false));
        p.add(p.paths, b.Path(elements));
        break;
      }
      case 1: {  // the path of an occurrence, and objects below it
        const ZELBaseUnknown* node = input.ConsumeBool() && !p.repOccurrences.empty()
                                         ? static_cast<const ZELBaseUnknown*>(pick(input, p.repOccurrences, false))
                                         : static_cast<const ZELBaseUnknown*>(pick(input, p.occurrences, false));
        ZELPathElement* upper = b.PathTo(node);
        Objects elements;
        for (int e = 1; e <= upper->GetSize(); ++e) elements.push_back(upper->ElementAt(e));
        const Objects candidates = p.below();
        const int count = input.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < count && !candidates.empty(); ++e)
          elements.push_back(candidates[input.ConsumeIntegralInRange<std::size_t>(0, candidates.size() - 1)]);
        if (input.ConsumeBool() && elements.size() > 1) elements.erase(elements.begin());  // starts inside
        p.add(p.paths, b.Path(elements));
        break;
      }
      default: {  // an object in context, perhaps with its descriptor
        ZELListPtrZELIPLMComponent components;
        const int count = input.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < count && !p.instances.empty(); ++e)
          components.Append(ZELIPLMComponent_var(pick(input, p.instances, false)).get());
        const ZELIPLMComponent_var rep(pick(input, p.repInstances));
        const ZELBaseUnknown* target = pick(input, p.all);
        ZELOmbObjectInContext* coic = nullptr;
        ZELOmbObjectInContext::CreateObjectInContext(components, rep.get(), target, coic);
        p.add(p.coics, b.Keep(coic));
        if (coic && input.ConsumeBool()) p.add(p.descriptors, b.Descriptor(coic));
        break;
      }
    }
  }
}

const ZELGUID& someInterface(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 17)) {
    case 0:
      return IID_ZELIPLMNavInstance;
    case 1:
      return IID_ZELIPLMNavReference;
    case 2:
      return IID_ZELIPLMNavOccurrence;
    case 3:
      return IID_ZELIPLMNavRepOccurrence;
    case 4:
      return IID_ZELIPLMNavRepInstance;
    case 5:
      return IID_ZELIPLMNavRepReference;
    case 6:
      return IID_ZELIPLMComponent;
    case 7:
      return IID_ZELIPrdObject;
    case 8:
      return IID_ZELISpecObject;
    case 9:
      return IID_ZELIBRepAccess;
    case 10:
      return IID_ZELILinkableObject;
    case 11:
      return IID_ZELIInstance;
    case 12:
      return IID_ZELIAlias;
    case 13:
      return IID_ZELIBuildPath;
    case 14:
      return IID_ZELIOmbProxy;
    case 15:
      return IID_ZELIMmiGeometryAccess;
    case 16:
      return IID_ZELICkeObject;
    default:
      return IID_ZELIPLMNavEntity;
  }
}

void injectFaults(Product& p, FuzzedDataProvider& input) {
  const int faults = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < faults; ++i) {
    const ZELBaseUnknown* object = pick(input, p.all, false);
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
        p.b.Inject(object, static_cast<ZELPLMFault>(input.ConsumeIntegralInRange<std::uint32_t>(
                               0, static_cast<std::uint32_t>(ZELPLMFault::Count_) - 1)));
        break;
      case 2:
        p.b.MarkDead(object);
        break;
      case 3:
        ZELPLMObjectOf(object)->WithdrawInterface(someInterface(input));
        break;
      case 4:
        ZELPLMObjectOf(object)->InjectQueryWithoutPointer(someInterface(input));
        break;
      default:
        if (ZELPathElement* path = pick(input, p.paths, false); path && path->GetSize() > 0)
          path->InjectMissingElementAt(input.ConsumeIntegralInRange(1, path->GetSize()));
        break;
    }
  }
}

// --- the calls -------------------------------------------------------------------

// What a path element holds and where its cursor is.
struct PathState {
  const ZELPathElement* path;
  Objects elements;
  int cursor;
  explicit PathState(const ZELPathElement* p) : path(p), cursor(p ? p->CursorPosition() : 0) {
    if (p)
      for (int i = 1; i <= p->GetSize(); ++i) elements.push_back(p->ElementAt(i));
  }
  bool operator==(const PathState& other) const { return elements == other.elements && cursor == other.cursor; }
};

template <class T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

class Calls {
 public:
  Calls(Product& p, FuzzedDataProvider& input) : _p(p), _in(input) {}

  void run() {
    for (int step = 0; step < 48 && _in.remaining_bytes() > 0; ++step) {
      _given.clear();
      const int choice = _in.ConsumeIntegralInRange(0, 20);
      const auto before = ZELHostLedger::Snapshot();
      call(choice);
      const auto after = ZELHostLedger::Snapshot();
      ZELMAT_FUZZ_CHECK(after == before, "call " << choice << " at step " << step << " leaves the ledger changed:\n"
                                                 << ZELHostLedger::Difference(before, after));
      for (const PathState& state : _given)
        ZELMAT_FUZZ_CHECK(PathState(state.path) == state,
                          "call " << choice << " at step " << step << " modified a path element it was given");
    }
  }

 private:
  const ZELPathElement* path() { return given(pick(_in, _p.paths)); }
  const ZELPathElement* given(const ZELPathElement* path) {
    if (path) _given.emplace_back(path);
    return path;
  }
  const ZELBaseUnknown* object() { return pick(_in, _p.all); }
  const ZELOmbObjectInContext* coic() { return pick(_in, _p.coics); }

  // An out parameter: mostly null; else already holding an object, which
  // the call must refuse and leave alone.
  template <class T>
  struct Out {
    T* value = nullptr;
    T* preset = nullptr;
  };
  template <class T>
  Out<T> out(const std::vector<T*>& from) {
    Out<T> o;
    if (_in.ConsumeIntegralInRange(0, 7) == 0 && !from.empty()) {
      o.preset = from[_in.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
      o.value = o.preset;
    }
    return o;
  }
  // After the call: a preset out must be refused with `refusal` and left as
  // it was; a result on success carries a reference, released here.
  template <class T>
  void settle(Out<T>& o, HRESULT result, HRESULT refusal, const char* what) {
    if (o.preset) {
      ZELMAT_FUZZ_CHECK(result == refusal && o.value == o.preset, what << ": a set out parameter was not refused");
      return;
    }
    if (FAILED(result)) ZELMAT_FUZZ_CHECK(o.value == nullptr, what << ": failed (" << result << ") with a result");
    release(o.value);
  }

  void call(int choice) {
    using namespace ZELMatPathManager;
    using ZELMatPathManager::detail::ReleaseEntries;
    switch (choice) {
      case 0:
        (void)CompareObj(object(), object());
        break;
      case 1:
        (void)ComparePath(path(), path());
        break;
      case 2:
        (void)ComparePath(coic(), coic());
        break;
      case 3: {
        const ZELIPLMNavOccurrence_var occurrence(pick(_in, _p.occurrences));
        const ZELPathElement* p = path();
        auto o = out(_p.paths);
        const HRESULT r = CompletePathElem(occurrence, p, o.value);
        settle(o, r, E_INVALIDARG, "CompletePathElem");
        break;
      }
      case 4: {
        ZELListPtrZELPathElement list;
        (void)GetAllCompletePathElem(path(), list);
        ReleaseEntries(list);
        break;
      }
      case 5: {
        const ZELPathElement* upper = path();
        const ZELPathElement* lower = path();
        ZELPathElement* merged = nullptr;  // not checked by the service: always null
        const HRESULT r = MergePathElem(upper, lower, merged);
        if (FAILED(r)) ZELMAT_FUZZ_CHECK(!merged, "MergePathElem failed with a result");
        release(merged);
        break;
      }
      case 6: {
        const ZELPathElement* p = path();
        const ZELBaseUnknown* o = object();
        auto result = out(_p.paths);
        const HRESULT r = TruncatePathElem(p, o, result.value);
        settle(result, r, E_FAIL, "TruncatePathElem");
        break;
      }
      case 7: {
        ZELPathElement* result = nullptr;
        if (_in.ConsumeBool()) {
          (void)GetPathElemFromOcc(ZELIPLMNavOccurrence_var(pick(_in, _p.occurrences)), result);
        } else {
          (void)GetPathElemFromOcc(ZELIPLMNavRepOccurrence_var(pick(_in, _p.repOccurrences)), result);
        }
        release(result);
        break;
      }
      case 8: {
        ZELListPtrZELIPLMNavOccurrence list;
        if (_in.ConsumeBool() && !_p.occurrences.empty()) list.Append(pick(_in, _p.occurrences, false));
        const int size = list.Size();
        const HRESULT r = GetAllOccurrencesOfPrd(pick(_in, _p.references), list);
        if (size > 0) {
          ZELMAT_FUZZ_CHECK(r == E_INVALIDARG && list.Size() == size, "GetAllOccurrencesOfPrd on a filled list");
          list.RemoveAll(1);  // the entry was not counted
        } else {
          ReleaseEntries(list);
        }
        break;
      }
      case 9: {
        ZELListPtrZELIPLMNavRepOccurrence list;
        (void)GetAllRepOccUnderOcc(pick(_in, _p.occurrences), list);
        ReleaseEntries(list);
        break;
      }
      case 10: {
        const ZELPathElement* p = path();
        const ZELIPLMNavReference* stop = pick(_in, _p.references);
        const ZELBaseUnknown* stopObject = object();
        auto result = out(_p.coics);
        const HRESULT r = GetCOICFromPathElem(p, result.value, stop, stopObject);
        settle(result, r, E_INVALIDARG, "GetCOICFromPathElem");
        break;
      }
      case 11: {
        const ZELIPLMNavOccurrence_var occurrence(pick(_in, _p.occurrences));
        const ZELOmbObjectInContext* c = coic();
        auto result = out(_p.paths);
        const HRESULT r = GetPathElemFromCOIC(occurrence, c, result.value);
        settle(result, r, E_INVALIDARG, "GetPathElemFromCOIC");
        break;
      }
      case 12: {
        ZELListPtrZELPathElement list;
        (void)GetPathElemsFromCOIC(coic(), list);
        ReleaseEntries(list);
        break;
      }
      case 13: {
        std::vector<ZELBaseUnknown_var> result;
        (void)GetTargetAsOcc(coic(), result);
        break;
      }
      case 14:
        if (const ZELOmbObjectInContext* c = coic()) {
          ZELBaseUnknown* context = GetContext(*c);
          release(context);
          ZELBaseUnknown* target = GetTarget(*c);
          release(target);
        }
        break;
      case 15:
        if (const ZELPathElement* p = path()) {
          (void)GetContext(*p);  // uncounted
          ZELBaseUnknown* target = GetTarget(*p);
          release(target);
        }
        break;
      default:
        unified(choice);
        break;
    }
  }

  ZELMatErrorMonad<ZELMatUnifiedPath> parse() {
    static const auto none = ZELMatErrorMonad<ZELMatUnifiedPath>::fromError("no selection");
    switch (_in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        if (const ZELPathElement* p = path()) return ZELMatUnifiedPath::Parse(*p);
        return none;
      case 1:
        if (const ZELOmbObjectInContext* c = coic()) return ZELMatUnifiedPath::Parse(*c);
        return none;
      default:
        if (const auto* d = pick(_in, _p.descriptors)) return ZELMatUnifiedPath::Parse(*d);
        return none;
    }
  }

  void unified(int choice) {
    const auto parsed = parse();
    if (!parsed.isValue()) return;
    const ZELMatUnifiedPath& path = parsed.value();
    ZELMAT_FUZZ_CHECK(!path.GetCompPath().empty(), "a parsed path without elements");
    for (const auto& element : path.GetCompPath()) ZELMAT_FUZZ_CHECK(element.get(), "a null element");
    switch (choice) {
      case 16: {
        // When the host creates no object in context, GetCoic ends in the
        // host's null-pointer assertion; a failure injected for the next
        // creations is therefore taken back first.
        ZELOmbObjectInContext::InjectCreationFailures(0);
        const ZELMatCBURef<ZELOmbObjectInContext> coic = path.GetCoic();
        (void)ZELMatUnifiedPath::Parse(*coic);
        break;
      }
      case 17: {
        const auto elements = path.GetPathElems();
        for (const auto& element : elements) (void)ZELMatUnifiedPath::Parse(*element);
        break;
      }
      case 18:
        (void)path.GetRepInst();
        (void)path.GetRepRef();
        (void)path.IsDesign();
        break;
      case 19: {
        std::ostringstream text;
        text << path;
        break;
      }
      default: {
        const auto other = parse();
        if (!other.isValue()) return;
        const ZELMatUnifiedPath& b = other.value();
        ZELMAT_FUZZ_CHECK(path.IsEqual(path) && path == path, "a path unequal to itself");
        ZELMAT_FUZZ_CHECK(path.IsSubPathOf(path), "a path not inside itself");
        (void)(path != b);
        (void)path.IsSubPathOf(b);
        const ZELMatUnifiedPath& core = path.GetCorePrioPath(path, b);
        const ZELMatUnifiedPath& cove = path.GetCovePrioPath(b, path);
        ZELMAT_FUZZ_CHECK(&core == &path || &core == &b, "core rule chose another path");
        ZELMAT_FUZZ_CHECK(&cove == &path || &cove == &b, "cove rule chose another path");
        ZELMatUnifiedPath copy = b;
        copy = path;
        ZELMAT_FUZZ_CHECK(copy == path, "a copy unequal to its original");
        break;
      }
    }
  }

  Product& _p;
  FuzzedDataProvider& _in;
  std::vector<PathState> _given;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An assertion of the library or of the stand-in is a finding: it aborts
  // with its line, as in the host.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t liveBefore = ZELHostLedger::LiveComponents();
  {
    Product product;
    build(product, input);
    injectFaults(product, input);
    if (input.ConsumeIntegralInRange(0, 7) == 0)
      ZELOmbObjectInContext::InjectCreationFailures(input.ConsumeIntegralInRange(1, 3));
    Calls(product, input).run();
    ZELOmbObjectInContext::InjectCreationFailures(0);
  }
  // Nothing of the product outlives the builder.
  ZELMAT_FUZZ_CHECK(ZELHostLedger::LiveComponents() == liveBefore,
                    ZELHostLedger::LiveComponents() - liveBefore << " host components outlive the product");
  return 0;
}
