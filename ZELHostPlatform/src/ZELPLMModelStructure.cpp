// The product structure of the stand-in: references, instances, their
// representations, occurrence trees, the session's roots and the services
// that answer from them (root occurrences, occurrences of instances, PLM
// identifiers, knowledge attributes).
#include <algorithm>
#include <unordered_set>

#include "ZELPLMModel.h"

namespace ZELPLMModel {

// ---------------------------------------------------------------------------
// Identifiers, aliases, knowledge

namespace {
// Keeps the product structure: references joined by instances, representations attached through
// representation instances, and the occurrence trees that unfold this structure from the session's
// roots. Creating an instance takes counts on both references, links it into their lists, and then
// grows a child under the existing occurrences of the aggregating reference, so open trees follow
// later changes. Counted links point one way and the lists hold uncounted back links, so
// destructors must unlink themselves before they release. The services at the end answer by
// walking those back links and the list of roots.
class Identificator : public ZELPLMObject {
 public:
  explicit Identificator(std::vector<std::string> parts)
      : ZELPLMObject("ZELAdpPLMIdentificator"), _parts(std::move(parts)) {
    AddInterface<ZELIAdpPLMIdentificator>(new Adp(this));
  }

 private:
  struct Adp : ZELTearOff<ZELIAdpPLMIdentificator, Identificator> {
    using ZELTearOff::ZELTearOff;
    int GetPartCount() const override { return static_cast<int>(impl()._parts.size()); }
    ZELUnicodeString GetPart(int index) const override {
      // Callers count from 1. With parts A and B, GetPart(2) gives B, while 0 and 3 give an empty
      // string.
      if (index < 1 || index > GetPartCount()) return {};
      return ZELUnicodeString(impl()._parts[static_cast<std::size_t>(index - 1)]);
    }
  };
  std::vector<std::string> _parts;
};

struct AliasOf : ZELTearOff<ZELIAlias, Node> {
  using ZELTearOff::ZELTearOff;
  // AliasText is virtual, so occurrences answer here with their fallback alias.
  ZELUnicodeString GetAliasText() const override { return ZELUnicodeString(impl().AliasText()); }
};
struct KnowledgeOf : ZELTearOff<ZELICkeObject, Node> {
  using ZELTearOff::ZELTearOff;
  HRESULT GetAttributeValue(const ZELUnicodeString& name, ZELUnicodeString& value) const override {
    auto it = impl().attributes.find(name.str());
    // A missing attribute fails and leaves value untouched; an attribute that exists with empty
    // text succeeds.
    if (it == impl().attributes.end()) return E_FAIL;
    value = ZELUnicodeString(it->second);
    return S_OK;
  }
};
struct ComponentOf : ZELTearOff<ZELIPLMComponent, Node> {
  using ZELTearOff::ZELTearOff;
  ZELIAdpPLMIdentificator* GetPLMIdentifier() const override {
    if (!impl().hasIdentifier || impl().HasFault(ZELPLMFault::IdentifierGivesNone)) return nullptr;
    // The parts are copied, so an identifier already handed out does not follow later changes to
    // the node. Empty idParts still give an identifier, with a part count of 0, unlike
    // hasIdentifier set to false, which gives null.
    return HandOver<ZELIAdpPLMIdentificator>(new Identificator(impl().idParts));
  }
};
template <class I, class Impl>
struct Marker : ZELTearOff<I, Impl> {
  using ZELTearOff<I, Impl>::ZELTearOff;
};
}  // namespace

Node::Node(std::string className, std::string aliasText)
    : ZELPLMObject(std::move(className)), alias(std::move(aliasText)) {}
// The three Offer helpers are called from the concrete constructors, because not each kind of node
// has all three: occurrences offer just an alias.
void Node::OfferAlias() { AddInterface<ZELIAlias>(new AliasOf(this)); }
void Node::OfferKnowledge() { AddInterface<ZELICkeObject>(new KnowledgeOf(this)); }
void Node::OfferPLMComponent() { AddInterface<ZELIPLMComponent>(new ComponentOf(this)); }

// ---------------------------------------------------------------------------
// References and instances

namespace {
struct ReferenceNav : ZELTearOff<ZELIPLMNavReference, Reference> {
  using ZELTearOff::ZELTearOff;
  HRESULT ListInstances(ZELListPtrZELIPLMNavInstance& list) const override {
    // The fault imitates an empty list and not an error, so the caller sees success with nothing
    // added.
    if (impl().HasFault(ZELPLMFault::ListsGiveNothing)) return S_OK;
    // Lists the places where this reference is used, oldest first, not the instances it
    // aggregates. The entries carry a count for the receiver.
    for (Instance* instance : impl().instantiating)
      if (auto* counted = Counted<ZELIPLMNavInstance>(instance)) list.Append(counted);
    return S_OK;
  }
};
struct ReferenceOwned : ZELTearOff<ZELIInstance, Reference> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone) || impl().instantiating.empty()) return nullptr;
    // A reference can be used in several places; the oldest surviving instance counts as its
    // owner. An unused reference has none.
    return Counted<ZELBaseUnknown>(impl().instantiating.front());
  }
};
struct ReferencePrd : ZELTearOff<ZELIPrdObject, Reference> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetReferenceObject(const ZELGUID& iid) const override {
    if (impl().HasFault(ZELPLMFault::ReferenceObjectGivesNone)) return nullptr;
    // A reference is its own reference object, which is why the other reference object below is
    // null.
    return ZELOmxQI(&impl(), iid);
  }
  ZELBaseUnknown* GetOtherReferenceObject(const ZELGUID&) const override { return nullptr; }
  int IsReferenceObject() const override { return 1; }
};

struct InstanceNav : ZELTearOff<ZELIPLMNavInstance, Instance> {
  using ZELTearOff::ZELTearOff;
  ZELIPLMNavReference* GetAggregatingReference() const override {
    return Counted<ZELIPLMNavReference>(impl().aggregating);
  }
  ZELIPLMNavReference* GetInstancedReference() const override { return Counted<ZELIPLMNavReference>(impl().instanced); }
};
// Product and ownership views shared by instances and representation
// instances: both are aggregated by one reference and instantiate one.
template <class AnyInstance>
struct InstancePrdOf : ZELTearOff<ZELIPrdObject, AnyInstance> {
  using ZELTearOff<ZELIPrdObject, AnyInstance>::ZELTearOff;
  // The reference object is the parent side and the other one is the instantiated side. For a
  // Wheel instance inside Car, this gives Car and GetOtherReferenceObject gives Wheel.
  ZELBaseUnknown* GetReferenceObject(const ZELGUID& iid) const override {
    if (this->impl().HasFault(ZELPLMFault::ReferenceObjectGivesNone)) return nullptr;
    return ZELOmxQI(this->impl().aggregating, iid);
  }
  ZELBaseUnknown* GetOtherReferenceObject(const ZELGUID& iid) const override {
    return ZELOmxQI(this->impl().instanced, iid);
  }
  int IsReferenceObject() const override { return 0; }
};
template <class AnyInstance>
struct InstanceOwnedOf : ZELTearOff<ZELIInstance, AnyInstance> {
  using ZELTearOff<ZELIInstance, AnyInstance>::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (this->impl().HasFault(ZELPLMFault::OwnerGivesNone)) return nullptr;
    return Counted<ZELBaseUnknown>(this->impl().aggregating);
  }
};

// True when `candidate` is `start` or one of the references above it.
bool IsAncestorOrSelf(Reference* candidate, Reference* start) {
  // Climbs from start through the instances that use a reference to the references that aggregate
  // them. The seen set visits a shared parent once, which keeps the cost down when a part is used
  // along many routes.
  std::vector<Reference*> todo{start};
  std::unordered_set<Reference*> seen{start};
  while (!todo.empty()) {
    Reference* r = todo.back();
    todo.pop_back();
    if (r == candidate) return true;
    for (Instance* use : r->instantiating)
      if (seen.insert(use->aggregating).second) todo.push_back(use->aggregating);
  }
  return false;
}
}  // namespace

Reference::Reference(std::string aliasText) : Node("ZELPLMReference", std::move(aliasText)) {
  AddInterface<ZELIPLMNavReference>(new ReferenceNav(this));
  AddInterface<ZELIPLMNavEntity>(new Marker<ZELIPLMNavEntity, Reference>(this));
  AddInterface<ZELIPrdObject>(new ReferencePrd(this));
  AddInterface<ZELIInstance>(new ReferenceOwned(this));
  AddInterface<ZELILinkableObject>(new Marker<ZELILinkableObject, Reference>(this));
  OfferPLMComponent();
  OfferKnowledge();
  OfferAlias();
}
// Instances, representation instances and occurrences in the lists each hold a count on the
// reference and unlink before dropping it, so the lists are empty by the time this runs.
Reference::~Reference() = default;

Instance* Instance::Create(Reference* aggregating, Reference* instanced, std::string aliasText) {
  // Refuses an instance whose instanced reference is the aggregating one or lies above it. If Car
  // already aggregates Wheel, putting Car into Wheel climbs from Wheel, meets Car and returns
  // null. Without this, Occurrence::Grow would recurse without end.
  if (!aggregating || !instanced || IsAncestorOrSelf(instanced, aggregating)) return nullptr;
  auto* instance = new Instance(aggregating, instanced, std::move(aliasText));
  // Every occurrence of the aggregating reference grows a child for it.
  std::vector<Occurrence*> owners(aggregating->occurrences.begin(), aggregating->occurrences.end());
  // If the aggregating reference has three occurrences, the new instance gets three child
  // occurrences, each with its subtree. Each child also counts the instance, so it can outlive the
  // caller's own count.
  for (Occurrence* owner : owners) owner->AddChild(instance);
  return instance;
}

Instance::Instance(Reference* agg, Reference* inst, std::string aliasText)
    : Node("ZELPLMInstance", std::move(aliasText)), aggregating(agg), instanced(inst) {
  aggregating->AddRef();
  instanced->AddRef();
  // The list iterators are kept because they stay valid while other entries come and go, so the
  // destructor can unlink without a search.
  _inAggregating = aggregating->aggregated.insert(aggregating->aggregated.end(), this);
  _inInstanced = instanced->instantiating.insert(instanced->instantiating.end(), this);
  AddInterface<ZELIPLMNavInstance>(new InstanceNav(this));
  AddInterface<ZELIPLMNavEntity>(new Marker<ZELIPLMNavEntity, Instance>(this));
  AddInterface<ZELIPrdObject>(new InstancePrdOf<Instance>(this));
  AddInterface<ZELIInstance>(new InstanceOwnedOf<Instance>(this));
  OfferPLMComponent();
  OfferKnowledge();
  OfferAlias();
}

Instance::~Instance() {
  // Unlinking must come before the releases: a Release may free the reference together with the
  // list that the iterator points into.
  aggregating->aggregated.erase(_inAggregating);
  instanced->instantiating.erase(_inInstanced);
  instanced->Release();
  aggregating->Release();
}

// ---------------------------------------------------------------------------
// Representations

namespace {
struct RepReferenceOwned : ZELTearOff<ZELIInstance, RepReference> {
  using ZELTearOff::ZELTearOff;
  ZELBaseUnknown* GetOwner() const override {
    if (impl().HasFault(ZELPLMFault::OwnerGivesNone) || impl().instantiating.empty()) return nullptr;
    // As with references, the oldest surviving use is the owner.
    return Counted<ZELBaseUnknown>(impl().instantiating.front());
  }
};
struct RepInstanceNav : ZELTearOff<ZELIPLMNavRepInstance, RepInstance> {
  using ZELTearOff::ZELTearOff;
  ZELIPLMNavReference* GetAggregatingReference() const override {
    return Counted<ZELIPLMNavReference>(impl().aggregating);
  }
  ZELIPLMNavRepReference* GetInstancedReference() const override {
    return Counted<ZELIPLMNavRepReference>(impl().instanced);
  }
};

}  // namespace

RepReference::RepReference(std::string aliasText) : Node("ZELPLMRepReference", std::move(aliasText)) {
  AddInterface<ZELIPLMNavRepReference>(new Marker<ZELIPLMNavRepReference, RepReference>(this));
  AddInterface<ZELIPLMNavEntity>(new Marker<ZELIPLMNavEntity, RepReference>(this));
  AddInterface<ZELILinkableObject>(new Marker<ZELILinkableObject, RepReference>(this));
  AddInterface<ZELIInstance>(new RepReferenceOwned(this));
  OfferPLMComponent();
  OfferKnowledge();
  OfferAlias();
}
RepReference::~RepReference() = default;

RepInstance* RepInstance::Create(Reference* aggregating, RepReference* instanced, std::string aliasText) {
  // No cycle check is needed, because a representation reference does not aggregate anything.
  if (!aggregating || !instanced) return nullptr;
  auto* repInstance = new RepInstance(aggregating, instanced, std::move(aliasText));
  std::vector<Occurrence*> owners(aggregating->occurrences.begin(), aggregating->occurrences.end());
  // Open occurrences of the reference get the new representation too, so trees opened before and
  // after this call look the same.
  for (Occurrence* owner : owners) owner->AddRep(repInstance);
  return repInstance;
}

RepInstance::RepInstance(Reference* agg, RepReference* inst, std::string aliasText)
    : Node("ZELPLMRepInstance", std::move(aliasText)), aggregating(agg), instanced(inst) {
  aggregating->AddRef();
  instanced->AddRef();
  _inAggregating = aggregating->reps.insert(aggregating->reps.end(), this);
  _inInstanced = instanced->instantiating.insert(instanced->instantiating.end(), this);
  AddInterface<ZELIPLMNavRepInstance>(new RepInstanceNav(this));
  AddInterface<ZELIPLMNavEntity>(new Marker<ZELIPLMNavEntity, RepInstance>(this));
  AddInterface<ZELIPrdObject>(new InstancePrdOf<RepInstance>(this));
  AddInterface<ZELIInstance>(new InstanceOwnedOf<RepInstance>(this));
  OfferPLMComponent();
  OfferKnowledge();
  OfferAlias();
}

RepInstance::~RepInstance() {
  // The same order as for instances: leave both lists first, then release their owners.
  aggregating->reps.erase(_inAggregating);
  instanced->instantiating.erase(_inInstanced);
  instanced->Release();
  aggregating->Release();
}

// ---------------------------------------------------------------------------
// Occurrences

std::list<Occurrence*>& SessionRoots() {
  static auto* roots = new std::list<Occurrence*>();  // outlives every occurrence
  return *roots;
}

namespace {
struct OccurrenceNav : ZELTearOff<ZELIPLMNavOccurrence, Occurrence> {
  using ZELTearOff::ZELTearOff;
  HRESULT ListChildOccurrences(ZELListPtrZELIPLMNavOccurrence& list) const override {
    if (impl().HasFault(ZELPLMFault::ListsGiveNothing)) return S_OK;
    for (Occurrence* child : impl().children)
      if (auto* counted = Counted<ZELIPLMNavOccurrence>(child)) list.Append(counted);
    return S_OK;
  }
  // A root occurrence has no instance and answers null.
  ZELIPLMNavInstance* GetInstance() const override { return Counted<ZELIPLMNavInstance>(impl().instance); }
  ZELIPLMNavReference* GetReference() const override { return Counted<ZELIPLMNavReference>(impl().reference); }
  HRESULT ListRepOccurrences(ZELListPtrZELIPLMNavRepOccurrence& list) const override {
    if (impl().HasFault(ZELPLMFault::ListsGiveNothing)) return S_OK;
    for (RepOccurrence* rep : impl().reps)
      if (auto* counted = Counted<ZELIPLMNavRepOccurrence>(rep)) list.Append(counted);
    return S_OK;
  }
};
struct RepOccurrenceNav : ZELTearOff<ZELIPLMNavRepOccurrence, RepOccurrence> {
  using ZELTearOff::ZELTearOff;
  ZELIPLMNavRepInstance* GetRepInstance() const override { return Counted<ZELIPLMNavRepInstance>(impl().repInstance); }
  ZELIPLMNavRepReference* GetRepReference() const override {
    // The representation reference is not stored in the occurrence but reached through its
    // representation instance, which it keeps alive.
    return Counted<ZELIPLMNavRepReference>(impl().repInstance->instanced);
  }
};
}  // namespace

Occurrence* Occurrence::OpenRoot(Reference* reference) {
  auto* root = new Occurrence(nullptr, reference, nullptr);
  root->_isRoot = true;
  // The session holds no count, so the root stays listed until its last holder releases it. The
  // stored iterator is valid only for roots, which is why _isRoot guards its use in the
  // destructor.
  root->_inRoots = SessionRoots().insert(SessionRoots().end(), root);
  root->Grow();
  return root;
}

Occurrence::Occurrence(Occurrence* fatherOccurrence, Reference* ref, Instance* inst)
    : Node("ZELPLMOccurrence", std::string()), father(fatherOccurrence), reference(ref), instance(inst) {
  reference->AddRef();
  // Joining this list is what lets Instance::Create and RepInstance::Create find the occurrence
  // and extend it later.
  _inReference = reference->occurrences.insert(reference->occurrences.end(), this);
  if (instance) {
    instance->AddRef();
    _inInstance = instance->occurrences.insert(instance->occurrences.end(), this);
  }
  AddInterface<ZELIPLMNavOccurrence>(new OccurrenceNav(this));
  OfferAlias();
}

Occurrence::~Occurrence() {
  for (Occurrence* child : children) {
    // A child that someone else still holds survives its father. Clearing the pointer first keeps
    // it from climbing to a freed object.
    child->father = nullptr;
    child->Release();
  }
  for (RepOccurrence* rep : reps) {
    rep->father = nullptr;
    rep->Release();
  }
  if (_isRoot) SessionRoots().erase(_inRoots);
  if (instance) {
    // The entry is erased before the release that may free the instance and its list. The
    // occurrence's own count on the reference keeps that alive until the last line.
    instance->occurrences.erase(_inInstance);
    instance->Release();
  }
  reference->occurrences.erase(_inReference);
  reference->Release();
}

std::string Occurrence::AliasText() const {
  // An alias of its own wins, then that of the instance, and a root falls back to its reference. A
  // root of Car shows Car, and a child made from instance Wheel.1 shows Wheel.1.
  if (!alias.empty()) return alias;
  return instance ? instance->AliasText() : reference->AliasText();
}

Occurrence* Occurrence::Root() {
  // An occurrence whose father is gone is its own top here, even though it is not in the session's
  // roots.
  Occurrence* node = this;
  while (node->father) node = node->father;
  return node;
}

void Occurrence::Grow() {
  // Copies: growing a child may not touch this reference's lists, but keep
  // the walk independent of them anyway.
  std::vector<Instance*> instances(reference->aggregated.begin(), reference->aggregated.end());
  // Recurses through AddChild until references aggregate nothing more, which works because
  // Instance::Create refuses cycles. Shared parts are unfolded: with two Axle instances in Car and
  // two Wheel instances in Axle, four instances give 1 + 2 + 4 = 7 occurrences.
  for (Instance* child : instances) AddChild(child);
  std::vector<RepInstance*> repInstances(reference->reps.begin(), reference->reps.end());
  for (RepInstance* rep : repInstances) AddRep(rep);
}

void Occurrence::AddChild(Instance* childInstance) {
  auto* child = new Occurrence(this, childInstance->instanced, childInstance);
  // The creation count of the child passes to this vector and is given back in the destructor.
  children.push_back(child);
  _childByInstance.emplace(childInstance, child);  // the first child of an instance stays its child
  // Grown after the child is linked to its father, so the subtree is built from the top down.
  child->Grow();
}

Occurrence* Occurrence::ChildOf(const Instance* childInstance) const {
  // The keys are plain pointers, but each child counts its instance, so the address of a key
  // cannot be reused for another instance while the child lives.
  const auto found = _childByInstance.find(childInstance);
  return found == _childByInstance.end() ? nullptr : found->second;
}

// The vector takes over the creation count here as well.
void Occurrence::AddRep(RepInstance* repInstance) { reps.push_back(new RepOccurrence(this, repInstance)); }

RepOccurrence::RepOccurrence(Occurrence* fatherOccurrence, RepInstance* ri)
    : Node("ZELPLMRepOccurrence", std::string()), father(fatherOccurrence), repInstance(ri) {
  repInstance->AddRef();
  _inRepInstance = repInstance->occurrences.insert(repInstance->occurrences.end(), this);
  AddInterface<ZELIPLMNavRepOccurrence>(new RepOccurrenceNav(this));
  OfferAlias();
}

RepOccurrence::~RepOccurrence() {
  // Unlinked first, since the release may free the representation instance and its list.
  repInstance->occurrences.erase(_inRepInstance);
  repInstance->Release();
}

std::string RepOccurrence::AliasText() const { return alias.empty() ? repInstance->AliasText() : alias; }

// ---------------------------------------------------------------------------
// Occurrence services

namespace {
class OccurrenceServices : public ZELPLMObject {
 public:
  OccurrenceServices() : ZELPLMObject("ZELOccurrenceServices") {
    AddInterface<ZELIOccurrenceServices3>(new Services(this));
  }

 private:
  struct Services : ZELTearOff<ZELIOccurrenceServices3, OccurrenceServices> {
    using ZELTearOff::ZELTearOff;
    HRESULT ListOccurrencesOfInstances(ZELOmxBaseVector& found, const ZELIPLMNavOccurrence* root,
                                       const ZELOmxBaseVector& instances, int mode) const override {
      if (mode != AllOccurrences) return E_INVALIDARG;
      // A null root means no restriction, while a root that is not one of this model's occurrences
      // is an error.
      Occurrence* rootImpl = root ? ImplOf<Occurrence>(root) : nullptr;
      if (root && !rootImpl) return E_INVALIDARG;
      auto items = instances.Iterator();
      while (ZELBaseUnknown* item = items.nextItem()) {
        Instance* instance = ImplOf<Instance>(item);
        // Items that are not instances are passed over silently, and the call still succeeds.
        if (!instance || instance->HasFault(ZELPLMFault::OccurrencesGiveNone)) continue;
        for (Occurrence* occurrence : instance->occurrences) {
          // Compares with the top of the tree, so root has to be a top occurrence; one from lower
          // down matches nothing. If an instance occurs under roots A and B, passing A keeps just
          // those under A.
          if (rootImpl && occurrence->Root() != rootImpl) continue;
          if (auto* counted = Counted<ZELIPLMNavOccurrence>(occurrence)) {
            found._QuickAppend(counted);
            // Gives back the count taken by Counted; the vector must hold its own.
            counted->Release();
          }
        }
      }
      return S_OK;
    }
  };
};
}  // namespace

}  // namespace ZELPLMModel

using namespace ZELPLMModel;

ZELIOccurrenceServices3_var ZELIOccurrenceServices3::Get() {
  // The service object has no state of its own, so each call can make a new one, whose single
  // remaining count goes to the returned holder.
  return ZELIOccurrenceServices3_var::Adopt(HandOver<ZELIOccurrenceServices3>(new OccurrenceServices()));
}

HRESULT ZELRootOccurrenceMgr::GetRootOccList(const ZELIPLMNavReference* reference, int mode,
                                             ZELOmxBaseVector& roots) const {
  if (!reference || mode != AllRoots) return E_INVALIDARG;
  for (Occurrence* root : SessionRoots()) {
    // Compares the objects and not the pointers, so the reference may be passed through a
    // different interface. If none matches, the call succeeds with nothing added.
    if (!ZELComCmp(root->reference, reference)) continue;
    if (auto* counted = Counted<ZELIPLMNavOccurrence>(root)) {
      roots._QuickAppend(counted);
      counted->Release();
    }
  }
  return S_OK;
}

HRESULT ZELRootOccurrenceMgr::CreateRootOccurrence(const ZELIPLMNavReference* reference, ZELIPLMNavOccurrence*& out) {
  if (out) return E_INVALIDARG;
  Reference* impl = ImplOf<Reference>(reference);
  if (!impl) return E_INVALIDARG;
  // Opens a further root on each call, even if the reference already has one.
  Occurrence* root = Occurrence::OpenRoot(impl);
  // HandOver gives back the creation count. If the query fails, that was the last count, so the
  // root is freed and leaves the session, and the call returns E_FAIL.
  out = HandOver<ZELIPLMNavOccurrence>(root);
  return out ? S_OK : E_FAIL;
}

HRESULT ZELPLMID::GetPLMIDFromAdpIdentificator(const ZELIAdpPLMIdentificator* adp, ZELPLMID& out) {
  // Emptied before the argument check, so a failed call does not leave the parts of an earlier
  // identifier behind.
  out.Clear();
  out._parts.clear();
  if (!adp) return E_INVALIDARG;
  auto* item = const_cast<ZELIAdpPLMIdentificator*>(adp);
  for (int i = 1; i <= adp->GetPartCount(); ++i) {
    out._parts.push_back(adp->GetPart(i).str());
    // The same identifier is appended once per part, which keeps the vector's size equal to the
    // number of texts: three parts give size 3 and three strings.
    out._QuickAppend(item);
  }
  return S_OK;
}

int ZELPLMID::IsSimple(ZELPLMID_Simple& simple) const {
  // An identifier with no parts or with several is not simple, and then simple is left as it was.
  if (Size() != 1 || _parts.size() != 1) return 0;
  simple = ZELPLMID_Simple(ZELUnicodeString(_parts.front()));
  return 1;
}

HRESULT ZELCkeObjectAttrReadServices::GetValueAsString(const ZELICkeObject_var& object,
                                                       const ZELUnicodeString& attribute, ZELUnicodeString& value) {
  if (!object) return E_INVALIDARG;
  // An unknown attribute comes back as the E_FAIL of the object itself, while a null object is
  // reported as a wrong argument above.
  return object->GetAttributeValue(attribute, value);
}
