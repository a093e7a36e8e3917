// ZELMatImplAddress: the identity of a host object, by the address of its
// implementation, that does not keep the object alive.
//
// Any interface of a component, or the implementation itself, gives the same
// address, so addresses serve as keys in ordered and hashed containers no
// matter through which interface an object was met:
//
//   std::unordered_set<ZELMatImplAddress> seen;
//   seen.insert(ZELMatImplAddress(*alias));            // through ZELIAlias
//   seen.count(ZELMatImplAddress(*component));         // 1: the same object
//
// An address outlives its object. It keeps a counted reference to the
// component's weak-reference object, which tells later whether the object
// still exists (isDead) and what it looks like (the printed form):
//
//   [Impl: 0x5581... [PLMPart] [[IN MEMORY]] 0x5581... [PLMPart] [[ALIVE]] Alias: Bracket]
//   [Impl: 0x5581... [PLMPart] [[NOT IN MEMORY]]]
//
// The stored pointer is an identity only and is never dereferenced after the
// capture: use the weak reference to reach the object again. The class name
// is the one seen at capture time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "ZELBaseUnknown.h"
#include "ZELMatCBUWrapper.h"
#include "ZELSysWeakRef.h"

class ZELMatImplAddress {
 public:
  // Captures the implementation of `object`, a live host object.
  explicit ZELMatImplAddress(const ZELBaseUnknown& object);
  ZELMatImplAddress(const ZELMatImplAddress& other);
  ZELMatImplAddress& operator=(const ZELMatImplAddress& other);
  ~ZELMatImplAddress();

  // The counted weak reference to the object's component; may be null.
  const ZELMatCBUWrapper<ZELSysWeakRef>& getWeakRef() const;

  // True once the component no longer exists. A component still in memory
  // that reports itself dead (IsNull) is not dead here; the printed form
  // shows both facts.
  bool isDead() const;

 private:
  friend bool operator==(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend bool operator!=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend bool operator<(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend bool operator<=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend bool operator>(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend bool operator>=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
  friend struct std::hash<ZELMatImplAddress>;
  friend std::ostream& operator<<(std::ostream& stream, const ZELMatImplAddress& address);

  std::uint64_t value() const;

  ZELBaseUnknown* _impl;
  std::string _className;
  ZELMatCBUWrapper<ZELSysWeakRef> _weakRef;
};

// Addresses compare as their implementation pointers do, read as unsigned
// 64-bit numbers.
bool operator==(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
bool operator!=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
bool operator<(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
bool operator<=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
bool operator>(const ZELMatImplAddress& a, const ZELMatImplAddress& b);
bool operator>=(const ZELMatImplAddress& a, const ZELMatImplAddress& b);

// The diagnostic text of the address (no line end).
std::ostream& operator<<(std::ostream& stream, const ZELMatImplAddress& address);

namespace mat {
// 64-bit FNV-1a over the eight bytes of a pointer value, least significant
// byte first: the hash of an address whose implementation pointer is `value`.
std::size_t hashImplPointerValue(std::uint64_t value);
}  // namespace mat

template <>
struct std::hash<ZELMatImplAddress> {
  std::size_t operator()(const ZELMatImplAddress& address) const { return mat::hashImplPointerValue(address.value()); }
};
