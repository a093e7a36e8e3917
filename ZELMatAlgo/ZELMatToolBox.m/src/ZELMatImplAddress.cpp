// Capture, identity, hashing and the diagnostic text of implementation
// addresses.
#include "ZELMatImplAddress.h"

#include "ZELIAlias.h"
#include "ZELVar.h"

namespace {
// The component's weak-reference object, or null for a missing implementation.
ZELSysWeakRef* weakRefOf(const ZELBaseUnknown* impl) { return impl ? impl->GetComponentWeakRef() : nullptr; }
}  // namespace

// The host promises an implementation for every live object; should it give
// none, the address is simply dead and has no weak reference.
ZELMatImplAddress::ZELMatImplAddress(const ZELBaseUnknown& object)
    : _impl(object.GetImpl(0)), _className(_impl ? _impl->IsA() : ""), _weakRef(weakRefOf(_impl)) {
  // GetComponentWeakRef handed us one reference and the holder took one of
  // its own: the holder keeps exactly one.
  if (ZELSysWeakRef* weak = _weakRef.get()) weak->Release();
}

ZELMatImplAddress::ZELMatImplAddress(const ZELMatImplAddress& other) = default;

ZELMatImplAddress& ZELMatImplAddress::operator=(const ZELMatImplAddress& other) {
  _impl = other._impl;
  if (this != &other) _className = other._className;
  _weakRef = other._weakRef;  // takes the new reference before dropping the old one
  return *this;
}

ZELMatImplAddress::~ZELMatImplAddress() = default;

const ZELMatCBUWrapper<ZELSysWeakRef>& ZELMatImplAddress::getWeakRef() const { return _weakRef; }

bool ZELMatImplAddress::isDead() const {
  if (!_impl || _weakRef.isNull()) return true;
  // GetComponent hands its answer over with a reference; the handle drops it.
  const ZELBaseUnknown_var component = ZELBaseUnknown_var::Adopt(_weakRef->GetComponent());
  return !component;
}

std::uint64_t ZELMatImplAddress::value() const {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(_impl));
}

bool operator==(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() == b.value(); }
bool operator!=(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() != b.value(); }
bool operator<(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() < b.value(); }
bool operator<=(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() <= b.value(); }
bool operator>(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() > b.value(); }
bool operator>=(const ZELMatImplAddress& a, const ZELMatImplAddress& b) { return a.value() >= b.value(); }

std::size_t mat::hashImplPointerValue(std::uint64_t value) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int byte = 0; byte < 8; ++byte) {
    hash ^= (value >> (8 * byte)) & 0xffu;
    hash *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(hash);
}

std::ostream& operator<<(std::ostream& stream, const ZELMatImplAddress& address) {
  stream << "[Impl: " << static_cast<const void*>(address._impl) << " [" << address._className << "] ";
  if (address._weakRef.isNull())
    return stream << " [[ERRONEOUS NULL WEAK REF]]"
                  << "]";
  const ZELBaseUnknown_var component = ZELBaseUnknown_var::Adopt(address._weakRef->GetComponent());
  if (!component)
    return stream << "[[NOT IN MEMORY]]"
                  << "]";
  stream << "[[IN MEMORY]] " << static_cast<const void*>(component.get()) << " [" << component->IsA() << "] "
         << (component->IsNull() ? "[[DEAD]]" : "[[ALIVE]]");
  const ZELIAlias_var alias(component);
  if (alias != NULL_var) stream << " Alias: " << alias->GetAliasText().CastToCharPtr();
  return stream << "]";
}
