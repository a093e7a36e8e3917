// Inside a representation: features (specification objects), topological
// cells and the handles that designate them, proxies that build their own
// path, the PLM component of a linkable object, and the behaviours that
// resolve a topological handle to its original cell.
#include <algorithm>

#include "ZELPLMModel.h"

namespace ZELPLMModel {

namespace {
// Implements what lies inside a representation: features, cells, the handles that designate cells,
// and proxies that point at other objects. Constructors take counts on the linked objects and
// attach small interface adapters, which read their state from the object behind them. Paths are
// built by turning an object into its containment chain and adding that chain to a copy of the
// given path. A function call made on a handle is resolved through its cell to the cell it
// originally came from. Injected faults are checked inside the adapters and the factory, so a
// faulty object answers null or an error.
template <class I, class Impl>
struct Marker : ZELTearOff<I, Impl> {
  using ZELTearOff<I, Impl>::ZELTearOff;
};

struct FeatureSpec : ZELTearOff<ZELISpecObject, Feature> {
  using ZELTearOff::ZELTearOff;
  // Compares names exactly, first with the type and then with the listed supertypes. With type Pad
  // and supertypes Shape and Solid, asking for Solid gives 1 and asking for solid gives 0.
  int IsOfType(const char* typeName) const override {
    if (!typeName) return 0;
    const Feature& f = impl();
    if (f.type == typeName) return 1;
    return std::find(f.supertypes.begin(), f.supertypes.end(), typeName) != f.supertypes.end() ? 1 : 0;
  }
  ZELISpecObject* GetFatherSpec() const override {
    if (impl().HasFault(ZELPLMFault::FatherGivesNone)) return nullptr;
    // The top feature has no father, and Counted turns that null into a null answer.
    return Counted<ZELISpecObject>(impl().father);
  }
};
struct FeatureOwned : ZELTearOff<ZELIInstance, Feature> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone)) return nullptr;
    // A nested feature belongs to its father; a top feature belongs to the representation
    // reference.
    if (impl().father) return Counted<ZELBaseUnknown>(impl().father);
    return Counted<ZELBaseUnknown>(impl().rep);
  }
};

struct CellCall : ZELTearOff<ZELIOmbFunctionCall, Cell> {
  using ZELTearOff::ZELTearOff;
  // The cell is its own implementing object. Since the factory below takes the call from the
  // original cell, a caller coming from a handle receives that original here.
  ZELBaseUnknown* GetImplementingObject() const override { return Counted<ZELBaseUnknown>(&impl()); }
};

struct HandleBRep : ZELTearOff<ZELIBRepAccess, Handle> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwnerObject() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone)) return nullptr;
    return Counted<ZELBaseUnknown>(impl().cell->feature);
  }
  int IsSameAs(const ZELBaseUnknown* other) const override {
    if (impl().HasFault(ZELPLMFault::NeverSameAs)) return 0;
    Handle* that = ImplOf<Handle>(other);
    // Two handles are the same when they share one Cell object. Images are not followed, so a
    // handle on an image differs from a handle on its original.
    return that && that->cell == impl().cell ? 1 : 0;
  }
};
struct HandleGeometry : ZELTearOff<ZELIMmiGeometryAccess, Handle> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetGeometryObject() const override {
    // A deleted cell has no geometry any more, though the handle still counts it and can still
    // name its owner.
    if (impl().HasFault(ZELPLMFault::GeometryGivesNone) || impl().cell->deleted) return nullptr;
    return Counted<ZELBaseUnknown>(impl().cell);
  }
};
struct HandleOwned : ZELTearOff<ZELIInstance, Handle> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone)) return nullptr;
    return Counted<ZELBaseUnknown>(impl().cell->feature);
  }
};

struct ProxyOmb : ZELTearOff<ZELIOmbProxy, Proxy> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetPointedObject() const override {
    return impl().pointed ? ZELOmxQI(impl().pointed, CLSID_ZELBaseUnknown) : nullptr;
  }
};
// A new path: the elements of `path` (may be null), then `chain`; cursor on the leaf.
ZELPathElement* ExtendPath(const ZELPathElement* path, const std::vector<ZELBaseUnknown*>& chain) {
  auto* built = new ZELPathElement();
  // The given path is read and left unchanged. Positions start at 1 and null elements are skipped:
  // A, null, B extended by F gives A, B, F.
  if (path)
    for (int i = 1; i <= path->GetSize(); ++i)
      if (ZELBaseUnknown* e = path->ElementAt(i)) built->AddChildElement(e);
  for (ZELBaseUnknown* e : chain) built->AddChildElement(e);
  return built;
}

struct ProxyBuild : ZELTearOff<ZELIBuildPath, Proxy> {
  using ZELTearOff::ZELTearOff;
  HRESULT BuildPathFrom(const ZELPathElement* path, ZELPathElement*& out) const override {
    // The path is returned through out, so out must come in null or the caller's earlier path
    // would be lost.
    if (out) return E_INVALIDARG;
    if (impl().HasFault(ZELPLMFault::BuildPathGivesNone) || !impl().pointed) return E_FAIL;
    // The chain is that of the pointed object, so the proxy itself does not appear in the path.
    out = ExtendPath(path, ContainmentChain(impl().pointed));
    return S_OK;
  }
};
// Features and handles build the path of their own containment chain.
template <class Impl>
struct OwnPath : ZELTearOff<ZELIBuildPath, Impl> {
  using ZELTearOff<ZELIBuildPath, Impl>::ZELTearOff;
  HRESULT BuildPathFrom(const ZELPathElement* path, ZELPathElement*& out) const override {
    if (out) return E_INVALIDARG;
    if (this->impl().HasFault(ZELPLMFault::BuildPathGivesNone)) return E_FAIL;
    // The chain ends with this object, so the new path has it as its leaf.
    out = ExtendPath(path, ContainmentChain(&this->impl()));
    return S_OK;
  }
};
struct ProxyOwned : ZELTearOff<ZELIInstance, Proxy> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone)) return nullptr;
    // Same rule as for features: the father if there is one, else the representation reference.
    if (impl().father) return Counted<ZELBaseUnknown>(impl().father);
    return Counted<ZELBaseUnknown>(impl().rep);
  }
};
}  // namespace

// The representation reference is required and used without a check, while the father may be null
// for a top feature.
Feature::Feature(RepReference* repReference, Feature* fatherFeature, std::string aliasText, std::string typeName,
                 std::vector<std::string> superTypes)
    : Node("ZELPLMFeature", std::move(aliasText)),
      rep(repReference),
      father(fatherFeature),
      type(std::move(typeName)),
      supertypes(std::move(superTypes)) {
  rep->AddRef();
  if (father) father->AddRef();
  AddInterface<ZELISpecObject>(new FeatureSpec(this));
  AddInterface<ZELIInstance>(new FeatureOwned(this));
  AddInterface<ZELIBuildPath>(new OwnPath<Feature>(this));
  AddInterface<ZELILinkableObject>(new Marker<ZELILinkableObject, Feature>(this));
  OfferAlias();
}
Feature::~Feature() {
  // This may free the father, which then releases its own father in turn, so a whole chain can go
  // with its last leaf.
  if (father) father->Release();
  rep->Release();
}
std::vector<Feature*> Feature::ChainFromTop() {
  std::vector<Feature*> chain;
  // Collects from the leaf up and then reverses: for Sketch in Pad in Body it gathers Sketch, Pad,
  // Body and returns Body, Pad, Sketch. The pointers are uncounted but stay valid while this
  // feature lives, as each feature counts its father.
  for (Feature* f = this; f; f = f->father) chain.push_back(f);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Counting the origin keeps the whole line of images alive as long as its newest cell.
Cell::Cell(Feature* owner, Cell* origin, std::string aliasText)
    : Node("ZELPLMCell", std::move(aliasText)), feature(owner), imageOf(origin) {
  feature->AddRef();
  if (imageOf) imageOf->AddRef();
  AddInterface<ZELIOmbFunctionCall>(new CellCall(this));
  OfferAlias();
}
Cell::~Cell() {
  if (imageOf) imageOf->Release();
  feature->Release();
}
Cell* Cell::Original() {
  // The constructor links a cell to one that already exists, so the walk ends. If C is an image of
  // B and B of A, the answer for C is A. The result is uncounted.
  Cell* c = this;
  while (c->imageOf) c = c->imageOf;
  return c;
}

// The cell must not be null; the adapters rely on it without checking.
Handle::Handle(Cell* designated, std::string aliasText)
    : Node("ZELPLMBRepHandle", std::move(aliasText)), cell(designated) {
  cell->AddRef();
  AddInterface<ZELIBRepAccess>(new HandleBRep(this));
  AddInterface<ZELIMmiGeometryAccess>(new HandleGeometry(this));
  AddInterface<ZELIInstance>(new HandleOwned(this));
  AddInterface<ZELIBuildPath>(new OwnPath<Handle>(this));
  AddInterface<ZELILinkableObject>(new Marker<ZELILinkableObject, Handle>(this));
  OfferAlias();
}
Handle::~Handle() { cell->Release(); }

// The pointed object is reduced to its implementation, so the count taken below is on the object
// and not on the interface the caller happened to use.
Proxy::Proxy(RepReference* repReference, Feature* fatherFeature, const ZELBaseUnknown* pointedObject,
             std::string aliasText)
    : Node("ZELPLMProxy", std::move(aliasText)),
      rep(repReference),
      father(fatherFeature),
      pointed(pointedObject ? pointedObject->GetImpl(0) : nullptr) {
  rep->AddRef();
  if (father) father->AddRef();
  if (pointed) pointed->AddRef();
  AddInterface<ZELIOmbProxy>(new ProxyOmb(this));
  AddInterface<ZELIBuildPath>(new ProxyBuild(this));
  AddInterface<ZELIInstance>(new ProxyOwned(this));
  AddInterface<ZELILinkableObject>(new Marker<ZELILinkableObject, Proxy>(this));
  OfferAlias();
}
Proxy::~Proxy() {
  if (pointed) pointed->Release();
  if (father) father->Release();
  rep->Release();
}

std::vector<ZELBaseUnknown*> ContainmentChain(const ZELBaseUnknown* object) {
  std::vector<ZELBaseUnknown*> chain;
  if (!object) return chain;
  if (auto* handle = ImplOf<Handle>(object)) {
    // A handle hangs under the feature that owns its cell, so the features come first and the
    // handle last. The cell is not part of the chain.
    for (Feature* f : handle->cell->feature->ChainFromTop()) chain.push_back(f);
    chain.push_back(handle);
  } else if (auto* feature = ImplOf<Feature>(object)) {
    for (Feature* f : feature->ChainFromTop()) chain.push_back(f);
  } else if (auto* proxy = ImplOf<Proxy>(object)) {
    // The recursion follows a proxy that points at another proxy down to the real object. The
    // comparison keeps a proxy that points at itself from recursing forever; it gets an empty
    // chain, as does one that points at nothing.
    if (proxy->pointed && proxy->pointed->GetImpl(0) != proxy) return ContainmentChain(proxy->pointed);
  } else {
    chain.push_back(object->GetImpl(0));
  }
  return chain;
}

// ---------------------------------------------------------------------------
// Behaviours

namespace {
class Contract : public ZELPLMObject {
 public:
  explicit Contract(int level) : ZELPLMObject("ZELMmrDynamicContract"), _level(level) {
    AddInterface<ZELIOmbFunction>(new Function(this));
  }

 private:
  struct Function : ZELTearOff<ZELIOmbFunction, Contract> {
    using ZELTearOff::ZELTearOff;
    int GetResolutionLevel() const override { return impl()._level; }
  };
  int _level;
};

class DelegateFactory : public ZELPLMObject {
 public:
  DelegateFactory() : ZELPLMObject("ZELOmbDelegateFactory") {
    AddInterface<ZELIOmbFunctionCallFactory>(new Factory(this));
  }

 private:
  struct Factory : ZELTearOff<ZELIOmbFunctionCallFactory, DelegateFactory> {
    using ZELTearOff::ZELTearOff;
    HRESULT CreateFunctionCall(const ZELBaseUnknown* object, const ZELIOmbFunction* function,
                               ZELIOmbFunctionCall_var& call, const ZELILinkableObject_var&) const override {
      // The call must come in empty and the function must be given, although the function's
      // resolution level is not read here.
      if (!!call || !object || !function) return E_INVALIDARG;
      ZELPLMObject* target = ZELPLMObjectOf(object);
      if (target && target->HasFault(ZELPLMFault::FunctionCallGivesNone)) return E_FAIL;
      Cell* cell = nullptr;
      // A foreign object leaves target null. The casts then give null as well, and the request
      // ends in E_FAIL below.
      if (auto* handle = dynamic_cast<Handle*>(target))
        cell = handle->cell;
      else
        cell = dynamic_cast<Cell*>(target);
      if (!cell) return E_FAIL;
      Cell* original = cell->Original();
      // The fault is looked up on the object passed in and on the original cell, not on the cells
      // between. For a handle on image B of A, a fault on the handle or on A fails the call, while
      // one on B does not.
      if (original->HasFault(ZELPLMFault::FunctionCallGivesNone)) return E_FAIL;
      call = ZELIOmbFunctionCall_var::Adopt(Counted<ZELIOmbFunctionCall>(original));
      return !call ? E_FAIL : S_OK;
    }
  };
};
}  // namespace

}  // namespace ZELPLMModel

using namespace ZELPLMModel;

ZELBaseUnknown_var ZELMmrContractFactoryServices::CreateDynamicContract(int resolutionLevel) {
  // Level 0 is the one level offered; another value gives an empty result instead of a contract.
  if (resolutionLevel != 0) return ZELBaseUnknown_var();
  // Adopt takes over the creation count of the new contract, so no Release follows.
  return ZELBaseUnknown_var::Adopt(new Contract(resolutionLevel));
}

void ZELPLMBehaviours::RegisterDelegateFactory() {
  // Registers a way to create the factory, not an instance, so each run of the lambda gives a new
  // object.
  ZELHostRegistry::RegisterComponent(ZELDelegateFactoryName, [] { return new DelegateFactory(); });
}

namespace {
// The host offers its function-call factory from the moment it is loaded.
[[maybe_unused]] const bool delegateFactoryRegistered = (ZELPLMBehaviours::RegisterDelegateFactory(), true);
}  // namespace

ZELIPLMComponent* ZELPLMComponentInterfacesServices::GetPLMComponentOf(const ZELILinkableObject* object) {
  ZELPLMObject* impl = ZELPLMObjectOf(object);
  if (!impl) return nullptr;
  // These two are components themselves; what lies inside a representation answers with its
  // representation reference instead.
  if (dynamic_cast<Reference*>(impl) || dynamic_cast<RepReference*>(impl)) return Counted<ZELIPLMComponent>(impl);
  RepReference* rep = nullptr;
  if (auto* feature = dynamic_cast<Feature*>(impl))
    rep = feature->rep;
  else if (auto* handle = dynamic_cast<Handle*>(impl))
    rep = handle->cell->feature->rep;
  else if (auto* cell = dynamic_cast<Cell*>(impl))
    rep = cell->feature->rep;
  else if (auto* proxy = dynamic_cast<Proxy*>(impl))
    rep = proxy->rep;
  // Other kinds of object, such as an instance or an occurrence, leave rep null and so get null
  // here.
  return Counted<ZELIPLMComponent>(rep);
}
