// The stand-in's component model: reference counting, interface tables, the
// dead mark, weak references, component comparison and the ledger.
#include <algorithm>
#include <mutex>
#include <sstream>

#include "ZELComponent.h"
#include "ZELHostLedger.h"
#include "ZELOmxAssert.h"
#include "ZELSysWeakRef.h"

// Keeps one reference count per component, shared by the component and its interface objects, and
// links each live component and weak reference into a mutex-guarded ledger. Calls on an interface
// object go to its owner, which looks up interfaces, counts and deletes itself at zero.
// Constructors register the ledger entry and destructors unregister it, so snapshots and counts
// follow the objects' lifetimes. A dying component clears the pointer in its weak reference, which
// may outlive it.
static constexpr const char* kSourcePath = "ZELHostPlatform/src/ZELComponentModel";

// Interface tables compare ids by address, not by content, so each call must return this same
// static object; a copy of the id would match nothing.
const ZELGUID& ZELBaseUnknown::ClassId() {
  static const ZELGUID id{"ZELBaseUnknown"};
  return id;
}
const char* ZELBaseUnknown::ClassName() { return "ZELBaseUnknown"; }

ZELBaseUnknown::ZELBaseUnknown(ZELComponent* owner) : _owner(owner) {}
ZELBaseUnknown::~ZELBaseUnknown() = default;

HRESULT ZELBaseUnknown::QueryInterface(const ZELGUID& iid, void** out) const {
  return _owner->QueryInterface(iid, out);
}
unsigned long ZELBaseUnknown::AddRef() const { return _owner->AddRef(); }
unsigned long ZELBaseUnknown::Release() const { return _owner->Release(); }
const char* ZELBaseUnknown::IsA() const { return _owner->_className.c_str(); }
// The owning component is the identity behind every interface object; ZELComCmp relies on this.
ZELBaseUnknown* ZELBaseUnknown::GetImpl(int) const { return _owner; }
// Only reports the mark: counting and interface lookup here do not consult it.
int ZELBaseUnknown::IsNull() const { return _owner->_dead ? 1 : 0; }
// WeakRef() creates the shared object with count 1, held by the component. The caller's reference
// makes it 2 on the first call; the component's death drops it to 1, and the caller's Release then
// deletes it.
ZELSysWeakRef* ZELBaseUnknown::GetComponentWeakRef() const {
  if (_owner->_noWeakRef) return nullptr;
  ZELSysWeakRef* weak = _owner->WeakRef();
  weak->AddRef();
  return weak;
}

// ---------------------------------------------------------------------------

ZELComponent::ZELComponent(std::string className) : ZELBaseUnknown(this), _className(std::move(className)) {
  // The cast fixes the exact pointer type that OwnsInterfaceObject later recovers from void*. The
  // entry also points at the name and the live count, so both must stay in place while it is
  // registered.
  _ledgerNode.object = static_cast<const ZELComponent*>(this);
  _ledgerNode.className = _className.c_str();
  _ledgerNode.count = &_refCount;
  _ledgerNode.ownsInterface = &ZELComponent::OwnsInterfaceObject;
  ZELHostLedger::Register(_ledgerNode);
}

ZELComponent::~ZELComponent() {
  // Leaves the ledger first, so no ledger walk can reach an interface table that is being torn
  // down.
  ZELHostLedger::Unregister(_ledgerNode);
  for (auto& entry : _interfaces) delete entry.second;
  if (_weakRef) {
    // Clear the pointer before dropping the component's own reference: other holders may keep the
    // weak reference, and GetComponent must then give null.
    _weakRef->_component = nullptr;
    _weakRef->Release();
  }
}

// Takes ownership of the object. Adding a second one under the same id deletes the first, so
// pointers to the replaced object become invalid.
void ZELComponent::AddInterfaceObject(const ZELGUID& iid, ZELBaseUnknown* object) {
  for (auto& entry : _interfaces) {
    if (entry.first == &iid) {
      delete entry.second;
      entry.second = object;
      return;
    }
  }
  _interfaces.emplace_back(&iid, object);
}

bool ZELComponent::OwnsInterfaceObject(const void* component, const void* pointer) {
  for (const auto& entry : static_cast<const ZELComponent*>(component)->_interfaces)
    if (entry.second == pointer) return true;
  return false;
}

ZELBaseUnknown* ZELComponent::FindInterface(const ZELGUID& iid) const {
  // Checked before everything else, so a withdrawal hides even the base interface. The interface
  // object stays in the table and is still owned.
  if (std::find(_withdrawn.begin(), _withdrawn.end(), &iid) != _withdrawn.end()) return nullptr;
  if (&iid == &ZELBaseUnknown::ClassId()) return const_cast<ZELComponent*>(this);
  for (const auto& entry : _interfaces)
    if (entry.first == &iid) return entry.second;
  return nullptr;
}

HRESULT ZELComponent::QueryInterface(const ZELGUID& iid, void** out) const {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // An injected query succeeds with a null pointer and takes no reference, so callers must test
  // the pointer as well as the result.
  if (std::find(_queriesWithoutPointer.begin(), _queriesWithoutPointer.end(), &iid) != _queriesWithoutPointer.end())
    return S_OK;
  ZELBaseUnknown* found = FindInterface(iid);
  if (!found) return E_NOINTERFACE;
  AddRef();
  *out = found;
  return S_OK;
}

unsigned long ZELComponent::AddRef() const { return static_cast<unsigned long>(++_refCount); }

unsigned long ZELComponent::Release() const {
  if (_refCount <= 0) ZELOmxAssertImpl("Release on a component whose count is already 0", kSourcePath, __LINE__, 0);
  // The result is kept in a local because the count no longer exists after delete this.
  const long left = --_refCount;
  if (left == 0) delete this;
  return static_cast<unsigned long>(left);
}

void ZELComponent::InjectQueryWithoutPointer(const ZELGUID& iid) { _queriesWithoutPointer.push_back(&iid); }
void ZELComponent::WithdrawInterface(const ZELGUID& iid) { _withdrawn.push_back(&iid); }

ZELSysWeakRef* ZELComponent::WeakRef() const {
  if (!_weakRef) _weakRef = new ZELSysWeakRef(const_cast<ZELComponent*>(this));
  return _weakRef;
}

// ---------------------------------------------------------------------------

ZELSysWeakRef::ZELSysWeakRef(ZELComponent* component) : _component(component), _refCount(1) {
  // ownsInterface is not set here; the ledger tells weak references from components by its being
  // null.
  _ledgerNode.object = this;
  _ledgerNode.className = "ZELSysWeakRef";
  _ledgerNode.count = &_refCount;
  ZELHostLedger::Register(_ledgerNode);
}
ZELSysWeakRef::~ZELSysWeakRef() { ZELHostLedger::Unregister(_ledgerNode); }

void ZELSysWeakRef::AddRef() { ++_refCount; }
void ZELSysWeakRef::Release() {
  if (_refCount <= 0)
    ZELOmxAssertImpl("Release on a weak reference whose count is already 0", kSourcePath, __LINE__, 0);
  if (--_refCount == 0) delete this;
}
ZELBaseUnknown* ZELSysWeakRef::GetComponent() const {
  if (!_component) return nullptr;
  _component->AddRef();
  return _component;
}

// ---------------------------------------------------------------------------

int ZELComCmp(const ZELBaseUnknown* a, const ZELBaseUnknown* b) {
  // Two nulls count as the same component, a null and an object do not. Otherwise different
  // interfaces of one component compare equal.
  if (!a || !b) return (!a && !b) ? 1 : 0;
  return a->GetImpl(0) == b->GetImpl(0) ? 1 : 0;
}

ZELBaseUnknown* ZELOmxQI(const ZELBaseUnknown* object, const ZELGUID& iid, int) {
  if (!object) return nullptr;
  void* out = nullptr;
  const HRESULT rc = object->QueryInterface(iid, &out);
  if (FAILED(rc)) {
    // A QueryInterface override may fail yet still hand out a pointer; its reference is dropped
    // here so that it does not leak.
    if (out) static_cast<ZELBaseUnknown*>(out)->Release();
    return nullptr;
  }
  return static_cast<ZELBaseUnknown*>(out);
}

// ---------------------------------------------------------------------------

namespace {
// Built on first use, so components created during static initialisation can already register.
std::mutex& LedgerMutex() {
  static std::mutex m;
  return m;
}
// The live objects, newest first. A list of the entries the objects carry,
// not a table: joining and leaving touch the entry and its neighbours only,
// which stays cheap however large the product (a table of 100,000 objects
// spends its time in cache misses).
ZELHostLedger::Node*& Newest() {
  static ZELHostLedger::Node* newest = nullptr;
  return newest;
}
}  // namespace

namespace ZELHostLedger {
void Register(Node& node) {
  std::lock_guard lock(LedgerMutex());
  node.previous = nullptr;
  node.next = Newest();
  if (node.next) node.next->previous = &node;
  Newest() = &node;
}
// Must run once per registration. A null previous means the entry is the newest, so a second call
// would reset Newest() to null and lose the whole list.
void Unregister(Node& node) {
  std::lock_guard lock(LedgerMutex());
  if (node.previous)
    node.previous->next = node.next;
  else
    Newest() = node.next;
  if (node.next) node.next->previous = node.previous;
  node.previous = node.next = nullptr;
}
Map Snapshot() {
  std::lock_guard lock(LedgerMutex());
  Map map;
  for (const Node* node = Newest(); node; node = node->next)
    map.emplace(node->object, Entry{node->className, *node->count});
  return map;
}
std::size_t LiveComponents() {
  std::lock_guard lock(LedgerMutex());
  std::size_t n = 0;
  for (const Node* node = Newest(); node; node = node->next)
    if (node->ownsInterface) ++n;
  return n;
}
long RefCount(const ZELBaseUnknown* object) {
  if (!object) return 0;
  std::lock_guard lock(LedgerMutex());
  // The component itself, else the component owning the interface object.
  for (const Node* node = Newest(); node; node = node->next)
    if (node->ownsInterface && node->object == static_cast<const void*>(object)) return *node->count;
  // Slower second pass, asking each component to search its table. The callback runs under the
  // ledger mutex, so it must not create or destroy components.
  for (const Node* node = Newest(); node; node = node->next)
    if (node->ownsInterface && node->ownsInterface(node->object, object)) return *node->count;
  return 0;
}
long WeakRefCount(const ZELSysWeakRef* weak) {
  std::lock_guard lock(LedgerMutex());
  for (const Node* node = Newest(); node; node = node->next)
    if (!node->ownsInterface && node->object == static_cast<const void*>(weak)) return *node->count;
  return 0;
}
// Matches objects by address. A count going from 2 to 3 gives a "count changed" line ending in "2
// -> 3"; identical snapshots give an empty string.
std::string Difference(const Map& before, const Map& after) {
  std::ostringstream out;
  for (const auto& [object, entry] : before) {
    auto it = after.find(object);
    if (it == after.end())
      out << "gone: " << entry.className << " @" << object << " (had " << entry.refCount << ")\n";
    else if (it->second.refCount != entry.refCount)
      out << "count changed: " << entry.className << " @" << object << " " << entry.refCount << " -> "
          << it->second.refCount << "\n";
  }
  for (const auto& [object, entry] : after)
    if (!before.count(object))
      out << "new: " << entry.className << " @" << object << " (count " << entry.refCount << ")\n";
  return out.str();
}
}  // namespace ZELHostLedger
