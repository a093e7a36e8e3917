// The stand-in's system services: assertion and fatal-error reporting, null
// handles, the component registry and the host's lists.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "ZELHostTesting.h"
#include "ZELInstantiateComponent.h"
#include "ZELLists.h"
#include "ZELOmxAssert.h"

namespace ZELHostTestingDetail {
// The static is built on the first call, so the hook can be set or read during static
// initialization in any order. Callers get a reference: SetAssertionHook assigns through it and
// Report reads it.
ZELHostTesting::AssertionHook& Hook() {
  static ZELHostTesting::AssertionHook hook;
  return hook;
}
}  // namespace ZELHostTestingDetail

namespace {
// An installed hook sees the line first and may leave by throwing, which skips the print and the
// abort. If it returns, or none is set, the process ends here. Callers rely on this never
// returning: the position checks below have no other exit.
[[noreturn]] void Report(const std::string& line) {
  if (auto& hook = ZELHostTestingDetail::Hook()) hook(line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::abort();
}
// Where("a.cpp", 12) gives " (a.cpp:12)"; a null path shows as "<unknown>".
std::string Where(const char* sourcePath, int line) {
  return std::string(" (") + (sourcePath ? sourcePath : "<unknown>") + ":" + std::to_string(line) + ")";
}
}  // namespace

void ZELOmxAssertImpl(const char* expression, const char* sourcePath, int line, int kind) {
  (void)kind;
  Report(std::string("ZELOmxAssertImpl: assertion failed: ") + (expression ? expression : "") +
         Where(sourcePath, line));
}

// The three unnamed strings do not appear in the report; a null message leaves its text empty.
void ZELFatalError(const char* message, const char*, const char*, const char*, const char* sourcePath, int line) {
  Report(std::string("ZELFatalError: ") + (message ? message : "") + Where(sourcePath, line));
}

namespace ZELOmx::Internals {
void NullPointerAssertion(const char* sourcePath, int line) {
  Report(std::string("NullPointerAssertion: a null pointer was used where an object is required") +
         Where(sourcePath, line));
}

void SetComPtr(ZELBaseUnknown** holder, ZELBaseUnknown* pointer) {
  // AddRef comes before Release so that storing the pointer already held is harmless: a count of 1
  // goes to 2 and back to 1, where the other order would reach 0 first. A null pointer just
  // empties the holder.
  if (pointer) pointer->AddRef();
  if (*holder) (*holder)->Release();
  *holder = pointer;
}
}  // namespace ZELOmx::Internals

void ThrowErrorNullVar() { throw ZELNullVarError(); }

// ---------------------------------------------------------------------------

namespace {
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, ZELHostRegistry::Factory>& Registry() {
  // Allocated once and not deleted, so the map is still usable by static destructors that
  // unregister components at exit. Access it only with RegistryMutex held.
  static auto* registry = new std::map<std::string, ZELHostRegistry::Factory>();
  return *registry;
}
}  // namespace

namespace ZELHostRegistry {
void RegisterComponent(const char* name, Factory factory) {
  std::lock_guard lock(RegistryMutex());
  // A name registered twice keeps only the later factory.
  Registry()[name] = std::move(factory);
}
void UnregisterComponent(const char* name) {
  std::lock_guard lock(RegistryMutex());
  Registry().erase(name);
}
}  // namespace ZELHostRegistry

HRESULT ZELInstantiateComponent(const char* name, const ZELGUID& iid, void** out) {
  // Past this check, *out is null on every failure.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!name) return E_FAIL;
  ZELHostRegistry::Factory factory;
  {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(name);
    if (it == Registry().end()) return E_FAIL;
    // The factory is copied so that it can run after the lock is released. One that registers or
    // instantiates another component would otherwise lock the same non-recursive mutex again.
    factory = it->second;
  }
  ZELComponent* component = factory ? factory() : nullptr;
  if (!component) return E_FAIL;
  ZELBaseUnknown* queried = ZELOmxQI(component, iid);
  component->Release();  // the query holds the instance now, or it is gone
  if (!queried) return E_FAIL;
  *out = queried;
  return S_OK;
}

// ---------------------------------------------------------------------------

static constexpr const char* kListsPath = "ZELHostPlatform/src/ZELSystemServices";

void* ZELRawCollPV::RawAt(int pos) const {
  // Positions start at 1: with three items, 1 to 3 are valid and 1 reads _items[0].
  if (pos < 1 || pos > Size()) ZELOmxAssertImpl("pos >= 1 && pos <= Size()", kListsPath, __LINE__, 0);
  return _items[static_cast<std::size_t>(pos - 1)];
}
void ZELRawCollPV::SetRawAt(int pos, void* item) {
  if (pos < 1 || pos > Size()) ZELOmxAssertImpl("pos >= 1 && pos <= Size()", kListsPath, __LINE__, 0);
  _items[static_cast<std::size_t>(pos - 1)] = item;
}
void ZELRawCollPV::InsertAt(int pos, void* item) {
  // Size() + 1 is allowed here and appends; an empty list accepts only position 1.
  if (pos < 1 || pos > Size() + 1) ZELOmxAssertImpl("pos >= 1 && pos <= Size() + 1", kListsPath, __LINE__, 0);
  _items.insert(_items.begin() + (pos - 1), item);
}
void ZELRawCollPV::RemovePosition(int pos) {
  if (pos < 1 || pos > Size()) ZELOmxAssertImpl("pos >= 1 && pos <= Size()", kListsPath, __LINE__, 0);
  _items.erase(_items.begin() + (pos - 1));
}

ZELBaseUnknown_var& ZELListValZELBaseUnknown_var::operator[](int pos) {
  if (pos < 1 || pos > Size()) ZELOmxAssertImpl("pos >= 1 && pos <= Size()", kListsPath, __LINE__, 0);
  return _items[static_cast<std::size_t>(pos - 1)];
}
const ZELBaseUnknown_var& ZELListValZELBaseUnknown_var::operator[](int pos) const {
  if (pos < 1 || pos > Size()) ZELOmxAssertImpl("pos >= 1 && pos <= Size()", kListsPath, __LINE__, 0);
  return _items[static_cast<std::size_t>(pos - 1)];
}

ZELBaseUnknown* ZELOmxBaseIterVar::nextItem() {
  // A null vector behaves like an empty one. At the end _next stays put, so further calls keep
  // returning null unless the vector grows.
  if (!_vector || _next >= _vector->Size()) return nullptr;
  return _vector->At(_next++);
}

ZELOmxBaseVector::ZELOmxBaseVector(const ZELOmxBaseVector& other) : _items(other._items) {
  for (auto* item : _items)
    if (item) item->AddRef();
}
ZELOmxBaseVector& ZELOmxBaseVector::operator=(const ZELOmxBaseVector& other) {
  // Without this test, Clear would empty the source as well and the references just added would
  // never be released.
  if (this == &other) return *this;
  for (auto* item : other._items)
    if (item) item->AddRef();
  Clear();
  _items = other._items;
  return *this;
}
ZELOmxBaseVector::~ZELOmxBaseVector() { Clear(); }
void ZELOmxBaseVector::_QuickAppend(ZELBaseUnknown* const* items, int count) {
  for (int i = 0; i < count; ++i) {
    if (items[i]) items[i]->AddRef();
    _items.push_back(items[i]);
  }
}
void ZELOmxBaseVector::Clear() {
  // The list is emptied before the first Release, so an object whose destruction reaches back into
  // this vector finds it empty rather than half released.
  auto items = std::move(_items);
  _items.clear();
  for (auto* item : items)
    if (item) item->Release();
}
