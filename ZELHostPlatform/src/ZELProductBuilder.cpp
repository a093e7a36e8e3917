// The product builder: creates model objects, names and identifies them, and
// holds one reference on each until it is destroyed.
#include "ZELProductBuilder.h"

#include <cstdio>

#include "ZELOmxAssert.h"
#include "ZELPLMModel.h"

using namespace ZELPLMModel;

static constexpr const char* kSourcePath = "ZELHostPlatform/src/ZELProductBuilder";

namespace {
// Turns an interface pointer received from the caller into the model object behind it, and asserts
// when ImplOf does not find a `T` there.
template <class T>
T* Require(const ZELBaseUnknown* object, const char* what, int line) {
  T* impl = ImplOf<T>(object);
  if (!impl) ZELOmxAssertImpl(what, kSourcePath, line, 0);
  return impl;
}
// A macro, so that `__LINE__` is the line of the calling method and the message quotes its
// argument, for example "parent is a ZELPLMModel::Reference of the product model".
#define ZEL_REQUIRE(T, object) Require<T>(object, #object " is a " #T " of the product model", __LINE__)

// The builder's methods return this interface pointer, while the reference that keeps the object
// alive is the one stored by Hold. The pointers are therefore valid as long as the builder lives,
// unless the caller counts its own.
template <class I>
I* InterfaceOf(ZELComponent* component) {
  return static_cast<I*>(component->FindInterface(I::ClassId()));
}
}  // namespace

ZELProductBuilder::ZELProductBuilder() = default;

// Released in reverse order of creation, so dependents go first: a handle before its cell, an
// instance before the references it joins.
ZELProductBuilder::~ZELProductBuilder() {
  for (auto it = _held.rbegin(); it != _held.rend(); ++it) (*it)->Release();
}

// Takes over the reference that came with the creation and adds none. It must be called once per
// created object; an object merely looked up must not be passed, or it would be released once too
// often.
void ZELProductBuilder::Hold(const ZELBaseUnknown* counted) { _held.push_back(counted); }

// Formats the counter as 32 upper-case hexadecimal digits padded with zeros: 26 becomes thirty
// zeros followed by 1A. The digits and the terminator fit in the 40 characters, and the increment
// gives the next object a different identifier.
std::string ZELProductBuilder::NextPhysicalId() {
  char text[40];
  std::snprintf(text, sizeof text, "%032llX", _nextId++);
  return text;
}

// --- Product structure ------------------------------------------------------

ZELIPLMNavReference* ZELProductBuilder::Reference(const std::string& name) {
  // The type needs its namespace because the method of the same name hides it inside this class.
  // The same holds for the other model types that share a name with a method.
  auto* reference = new ZELPLMModel::Reference(name);
  reference->idParts = {NextPhysicalId()};
  Hold(reference);
  return InterfaceOf<ZELIPLMNavReference>(reference);
}

ZELIPLMNavInstance* ZELProductBuilder::Instance(const ZELIPLMNavReference* parent, const ZELIPLMNavReference* child,
                                                const std::string& name) {
  auto* p = ZEL_REQUIRE(ZELPLMModel::Reference, parent);
  auto* c = ZEL_REQUIRE(ZELPLMModel::Reference, child);
  // The default name counts the instances of the child under all its parents, not just this one:
  // if Bolt already has two instances, the next is Bolt.3.
  const std::string alias = name.empty() ? c->alias + "." + std::to_string(c->instantiating.size() + 1) : name;
  auto* instance = ZELPLMModel::Instance::Create(p, c, alias);
  // When the model refuses the link, no identifier is used up, nothing is held, and the caller
  // gets null.
  if (!instance) return nullptr;
  instance->idParts = {NextPhysicalId()};
  Hold(instance);
  return InterfaceOf<ZELIPLMNavInstance>(instance);
}

// The parent is checked before the new reference is made, so a wrong parent is reported before
// anything is created. The suffix .1 fits because a fresh reference has no instance yet.
ZELProductBuilder::Component ZELProductBuilder::Part(const ZELIPLMNavReference* parent, const std::string& name) {
  ZEL_REQUIRE(ZELPLMModel::Reference, parent);
  ZELIPLMNavReference* reference = Reference(name);
  return Component{reference, Instance(parent, reference, name + ".1")};
}

ZELIPLMNavRepReference* ZELProductBuilder::RepReference(const std::string& name) {
  auto* rep = new ZELPLMModel::RepReference(name);
  rep->idParts = {NextPhysicalId()};
  Hold(rep);
  return InterfaceOf<ZELIPLMNavRepReference>(rep);
}

ZELIPLMNavRepInstance* ZELProductBuilder::RepInstance(const ZELIPLMNavReference* owner,
                                                      const ZELIPLMNavRepReference* rep, const std::string& name) {
  auto* o = ZEL_REQUIRE(ZELPLMModel::Reference, owner);
  auto* r = ZEL_REQUIRE(ZELPLMModel::RepReference, rep);
  // Same default as for instances, counting the existing instances of the representation.
  const std::string alias = name.empty() ? r->alias + "." + std::to_string(r->instantiating.size() + 1) : name;
  auto* repInstance = ZELPLMModel::RepInstance::Create(o, r, alias);
  repInstance->idParts = {NextPhysicalId()};
  Hold(repInstance);
  return InterfaceOf<ZELIPLMNavRepInstance>(repInstance);
}

// Counterpart of Part for representations: checks the owner first, then creates the rep reference
// and its first instance.
ZELProductBuilder::Representation ZELProductBuilder::Rep(const ZELIPLMNavReference* owner, const std::string& name) {
  ZEL_REQUIRE(ZELPLMModel::Reference, owner);
  ZELIPLMNavRepReference* reference = RepReference(name);
  return Representation{reference, RepInstance(owner, reference, name + ".1")};
}

// --- Inside a representation ------------------------------------------------

ZELISpecObject* ZELProductBuilder::Feature(const ZELIPLMNavRepReference* rep, const std::string& name,
                                           const ZELISpecObject* father, const std::string& type,
                                           const std::vector<std::string>& supertypes) {
  auto* r = ZEL_REQUIRE(ZELPLMModel::RepReference, rep);
  // A null father is allowed and makes a feature with no father feature; a non-null one must be a
  // feature of the model.
  ZELPLMModel::Feature* f = father ? ZEL_REQUIRE(ZELPLMModel::Feature, father) : nullptr;
  auto* feature = new ZELPLMModel::Feature(r, f, name, type, supertypes);
  Hold(feature);
  return InterfaceOf<ZELISpecObject>(feature);
}

ZELISpecObject* ZELProductBuilder::WeldElement(const ZELIPLMNavRepReference* rep, const std::string& name,
                                               const ZELISpecObject* father) {
  return Feature(rep, name, father, "ZELWeldElement", {"ZELFeature"});
}

// Creates two objects, the cell that stands for the geometry and a handle on it, and holds both.
// The null argument is the origin cell, which Image fills in.
ZELIBRepAccess* ZELProductBuilder::Face(const ZELISpecObject* feature, const std::string& name) {
  auto* f = ZEL_REQUIRE(ZELPLMModel::Feature, feature);
  auto* cell = new Cell(f, nullptr, name);
  Hold(cell);
  auto* handle = new ZELPLMModel::Handle(cell, name);
  Hold(handle);
  return InterfaceOf<ZELIBRepAccess>(handle);
}

// Edges are built exactly like faces, so the resulting objects do not record which of the two was
// asked for.
ZELIBRepAccess* ZELProductBuilder::Edge(const ZELISpecObject* feature, const std::string& name) {
  return Face(feature, name);
}

// Adds another handle on the same cell rather than new geometry, so both handles share its state.
// Without a name it takes over the alias of the given handle.
ZELIBRepAccess* ZELProductBuilder::Handle(const ZELIBRepAccess* handle, const std::string& name) {
  auto* h = ZEL_REQUIRE(ZELPLMModel::Handle, handle);
  auto* other = new ZELPLMModel::Handle(h->cell, name.empty() ? h->alias : name);
  Hold(other);
  return InterfaceOf<ZELIBRepAccess>(other);
}

ZELIBRepAccess* ZELProductBuilder::Image(const ZELISpecObject* feature, const ZELIBRepAccess* of,
                                         const std::string& name) {
  auto* f = ZEL_REQUIRE(ZELPLMModel::Feature, feature);
  auto* origin = ZEL_REQUIRE(ZELPLMModel::Handle, of);
  // The new cell refers to the origin's cell, not to the handle passed in, so any handle on that
  // cell leads to the same result.
  auto* cell = new Cell(f, origin->cell, name);
  Hold(cell);
  auto* handle = new ZELPLMModel::Handle(cell, name);
  Hold(handle);
  return InterfaceOf<ZELIBRepAccess>(handle);
}

// Sets a flag on the cell and frees nothing. It shows through each handle on that cell, while an
// image has a cell and a flag of its own.
void ZELProductBuilder::DeleteGeometry(const ZELIBRepAccess* handle) {
  ZEL_REQUIRE(ZELPLMModel::Handle, handle)->cell->deleted = true;
}

// `pointed` is handed over as it comes, without the type check made on `rep` and `father`.
ZELIOmbProxy* ZELProductBuilder::Proxy(const ZELIPLMNavRepReference* rep, const std::string& name,
                                       const ZELBaseUnknown* pointed, const ZELISpecObject* father) {
  auto* r = ZEL_REQUIRE(ZELPLMModel::RepReference, rep);
  ZELPLMModel::Feature* f = father ? ZEL_REQUIRE(ZELPLMModel::Feature, father) : nullptr;
  auto* proxy = new ZELPLMModel::Proxy(r, f, pointed, name);
  Hold(proxy);
  return InterfaceOf<ZELIOmbProxy>(proxy);
}

// --- Occurrences ------------------------------------------------------------

ZELIPLMNavOccurrence* ZELProductBuilder::Open(const ZELIPLMNavReference* root) {
  auto* r = ZEL_REQUIRE(ZELPLMModel::Reference, root);
  ZELPLMModel::Occurrence* occurrence = ZELPLMModel::Occurrence::OpenRoot(r);
  // Only the root occurrence is held here; the nodes below it are reached through its children. It
  // is also noted in `_roots`, from which Occurrences starts.
  Hold(occurrence);
  auto* face = InterfaceOf<ZELIPLMNavOccurrence>(occurrence);
  _roots.push_back(face);
  return face;
}

// Follows the instances one level at a time from `from`. An empty list returns `from` itself, and
// a step that matches no child returns null. The result is looked up, not created, so it is not
// passed to Hold.
ZELIPLMNavOccurrence* ZELProductBuilder::Occurrence(const ZELIPLMNavOccurrence* from,
                                                    std::initializer_list<const ZELIPLMNavInstance*> instances) {
  ZELPLMModel::Occurrence* node = ZEL_REQUIRE(ZELPLMModel::Occurrence, from);
  for (const ZELIPLMNavInstance* step : instances) {
    auto* instance = ZEL_REQUIRE(ZELPLMModel::Instance, step);
    ZELPLMModel::Occurrence* next = nullptr;
    for (ZELPLMModel::Occurrence* child : node->children)
      if (child->instance == instance) next = child;
    if (!next) return nullptr;
    node = next;
  }
  return InterfaceOf<ZELIPLMNavOccurrence>(node);
}

ZELIPLMNavRepOccurrence* ZELProductBuilder::RepOccurrence(const ZELIPLMNavOccurrence* occurrence,
                                                          const ZELIPLMNavRepInstance* rep) {
  // Accepting null lets the result of Occurrence be passed straight in: a path that was not found
  // gives null here instead of an assert.
  if (!occurrence) return nullptr;
  auto* node = ZEL_REQUIRE(ZELPLMModel::Occurrence, occurrence);
  auto* repInstance = ZEL_REQUIRE(ZELPLMModel::RepInstance, rep);
  for (ZELPLMModel::RepOccurrence* r : node->reps)
    if (r->repInstance == repInstance) return InterfaceOf<ZELIPLMNavRepOccurrence>(r);
  return nullptr;
}

// Lists each opened tree depth first, fathers before children, in the order the roots were opened.
std::vector<ZELIPLMNavOccurrence*> ZELProductBuilder::Occurrences() const {
  std::vector<ZELIPLMNavOccurrence*> all;
  for (ZELIPLMNavOccurrence* root : _roots) {
    std::vector<ZELPLMModel::Occurrence*> todo{ImplOf<ZELPLMModel::Occurrence>(root)};
    while (!todo.empty()) {
      ZELPLMModel::Occurrence* node = todo.back();
      todo.pop_back();
      all.push_back(InterfaceOf<ZELIPLMNavOccurrence>(node));
      // The stack gives back the last node pushed, so children go on in reverse to come out in
      // order. For a root with children A and B, where A has a child A1, the result is root, A,
      // A1, B.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) todo.push_back(*it);
    }
  }
  return all;
}

// --- Paths, objects in context, descriptors ---------------------------------

ZELPathElement* ZELProductBuilder::Path(std::initializer_list<const ZELBaseUnknown*> elements) {
  return Path(std::vector<const ZELBaseUnknown*>(elements));
}

ZELPathElement* ZELProductBuilder::Path(const std::vector<const ZELBaseUnknown*>& elements) {
  auto* path = new ZELPathElement();
  for (const ZELBaseUnknown* e : elements) {
    if (!e) ZELOmxAssertImpl("path elements are not null", kSourcePath, __LINE__, 0);
    // Each element goes below the previous one, where the last insertion left the cursor. An
    // element given twice in a row is kept once.
    path->AddChildElement(e);
  }
  // Leaves the path ready to be read from the top with NextChildElement.
  path->InitToTopElement();
  Hold(path);
  return path;
}

// Lets the occurrence wrapper build the chain from the root to `node`, then hangs the elements of
// `below` under it.
ZELPathElement* ZELProductBuilder::PathTo(const ZELBaseUnknown* node,
                                          std::initializer_list<const ZELBaseUnknown*> below) {
  // Must start as null, because BuildPathElement rejects an output that is already set.
  ZELPathElement* path = nullptr;
  if (ImplOf<ZELPLMModel::RepOccurrence>(node))
    ZELPLMOccurrenceWrapper(ZELIPLMNavRepOccurrence_var(node)).BuildPathElement(nullptr, path);
  else if (ZEL_REQUIRE(ZELPLMModel::Occurrence, node))
    ZELPLMOccurrenceWrapper(ZELIPLMNavOccurrence_var(node)).BuildPathElement(nullptr, path);
  // The return codes above are not examined; a path that is still null stands for any failure to
  // build it.
  if (!path) ZELOmxAssertImpl("the occurrence builds its path", kSourcePath, __LINE__, 0);
  // Additions go next to the cursor, so it has to be on the leaf for `below` to continue the chain
  // instead of splitting it.
  path->InitToLeafElement();
  for (const ZELBaseUnknown* e : below) path->AddChildElement(e);
  path->InitToTopElement();
  Hold(path);
  return path;
}

ZELOmbObjectInContext* ZELProductBuilder::ObjectInContext(std::initializer_list<const ZELIPLMNavInstance*> instances,
                                                          const ZELIPLMNavRepInstance* rep,
                                                          const ZELBaseUnknown* target) {
  ZELListPtrZELIPLMComponent components;
  for (const ZELIPLMNavInstance* i : instances)
    components.Append(InterfaceOf<ZELIPLMComponent>(ZEL_REQUIRE(ZELPLMModel::Instance, i)));
  // The representation is optional: null is passed on as it is, while a given one must be a rep
  // instance of the model.
  ZELIPLMComponent* repComponent =
      rep ? InterfaceOf<ZELIPLMComponent>(ZEL_REQUIRE(ZELPLMModel::RepInstance, rep)) : nullptr;
  ZELOmbObjectInContext* coic = nullptr;
  // Both a failure code and a success without an object lead to the assert.
  if (FAILED(ZELOmbObjectInContext::CreateObjectInContext(components, repComponent, target, coic)) || !coic)
    ZELOmxAssertImpl("the object in context is created", kSourcePath, __LINE__, 0);
  Hold(coic);
  return coic;
}

PLMIOmbVirtualObjectDescriptor* ZELProductBuilder::Descriptor(const ZELOmbObjectInContext* coic) {
  PLMIOmbVirtualObjectDescriptor* vod = ZELCreateVirtualObjectDescriptor(coic);
  Hold(vod);
  return vod;
}

// --- Names, identifiers, knowledge ------------------------------------------

void ZELProductBuilder::SetAlias(const ZELBaseUnknown* object, const std::string& alias) {
  ZEL_REQUIRE(Node, object)->alias = alias;
}

// Withdraws the interface but leaves the alias text in the node. SetAlias changes that text and
// does not bring the interface back.
void ZELProductBuilder::RemoveAlias(const ZELBaseUnknown* object) {
  ZEL_REQUIRE(Node, object)->WithdrawInterface(IID_ZELIAlias);
}

// Replaces all parts with a single one, and sets the flag so that it also takes effect after
// RemoveIdentifier.
void ZELProductBuilder::SetPhysicalId(const ZELBaseUnknown* component, const std::string& physicalId) {
  Node* node = ZEL_REQUIRE(Node, component);
  node->idParts = {physicalId};
  node->hasIdentifier = true;
}

void ZELProductBuilder::SetCompositeId(const ZELBaseUnknown* component, const std::vector<std::string>& parts) {
  Node* node = ZEL_REQUIRE(Node, component);
  node->idParts = parts;
  node->hasIdentifier = true;
}

// The node still has an identifier, but one with no parts. RemoveIdentifier does the opposite: it
// clears the flag and keeps the parts.
void ZELProductBuilder::SetEmptyIdentifier(const ZELBaseUnknown* component) { SetCompositeId(component, {}); }

void ZELProductBuilder::RemoveIdentifier(const ZELBaseUnknown* component) {
  ZEL_REQUIRE(Node, component)->hasIdentifier = false;
}

// Gives a value only for an identifier of exactly one part. A removed, empty or composite
// identifier yields an empty string.
std::string ZELProductBuilder::PhysicalId(const ZELBaseUnknown* component) const {
  Node* node = ZEL_REQUIRE(Node, component);
  return node->hasIdentifier && node->idParts.size() == 1 ? node->idParts.front() : std::string();
}

// An existing attribute of that name is overwritten.
void ZELProductBuilder::SetAttribute(const ZELBaseUnknown* object, const std::string& name, const std::string& value) {
  ZEL_REQUIRE(Node, object)->attributes[name] = value;
}

// --- Faults -----------------------------------------------------------------

void ZELProductBuilder::Inject(const ZELBaseUnknown* object, ZELPLMFault fault, bool on) {
  if (!ZELPLMInjectFault(object, fault, on))
    ZELOmxAssertImpl("the object is part of the product model", kSourcePath, __LINE__, 0);
}

void ZELProductBuilder::MarkDead(const ZELBaseUnknown* object, bool dead) {
  // Looks for the general base class instead of using ZEL_REQUIRE with Node, so objects such as
  // path elements are accepted too. The references held by the builder are untouched.
  ZELPLMObject* impl = ZELPLMObjectOf(object);
  if (!impl) ZELOmxAssertImpl("the object is part of the product model", kSourcePath, __LINE__, 0);
  impl->MarkDead(dead);
}
