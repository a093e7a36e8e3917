// ZELMatId<T>: a typed 64-bit identifier; the tag type T keeps identifiers of
// different kinds apart.
//
// Each tag type has its own process-wide counter starting at 0. Drawing is a
// plain increment: identifiers of one kind must be drawn from one thread at a
// time (the frame instrumentation's single-thread rule). The hash of an
// identifier is its number, so identifiers key the standard hash containers
// directly.
//
//   auto first = ZELMatId<mat::FrameDescriptor>::generate();   // 0 in a new process
//   auto second = ZELMatId<mat::FrameDescriptor>::generate();  // 1
//   std::cout << second;                                       // "1"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

namespace mat {
// Tag types of the two identifier kinds of the frame instrumentation.
class CodePointDescriptor;
class FrameDescriptor;
}  // namespace mat

template <class T>
class ZELMatId {
 public:
  explicit constexpr ZELMatId(std::uint64_t value) : _value(value) {}

  // A new identifier of kind T: the counter's value, then the counter grows.
  static ZELMatId generate() { return ZELMatId(counter()++); }

  constexpr std::uint64_t value() const { return _value; }

  friend constexpr bool operator==(ZELMatId a, ZELMatId b) { return a._value == b._value; }
  friend constexpr bool operator!=(ZELMatId a, ZELMatId b) { return a._value != b._value; }
  // The number in unsigned decimal, nothing around it.
  friend std::ostream& operator<<(std::ostream& out, ZELMatId id) { return out << id._value; }

 private:
  static std::uint64_t& counter() {
    static std::uint64_t next = 0;  // first use is thread-safe; increments are not
    return next;
  }
  std::uint64_t _value;
};

template <class T>
struct std::hash<ZELMatId<T>> {
  std::size_t operator()(const ZELMatId<T>& id) const noexcept { return static_cast<std::size_t>(id.value()); }
};

// The two kinds of the library are instantiated once, in the library.
extern template class ZELMatId<mat::CodePointDescriptor>;
extern template class ZELMatId<mat::FrameDescriptor>;
