// ZELMatId<T>: a typed 64-bit identifier; the tag type T keeps identifiers of
// different kinds apart.
//
// Each tag type has its own process-wide counter starting at 0, drawn from
// any thread: no two draws of one kind ever give the same identifier. A kind
// whose ZELMatIdBlock<T> is larger than 1 (frame identifiers) is drawn by each
// thread from a block of its own, taken from the counter when the last one is
// used up, so that drawing writes nothing that other threads share; a thread
// then sees its identifiers grow by one, and a program drawing on one thread
// gets 0, 1, 2, ... as with a plain counter. The hash of an identifier is its
// number, so identifiers key the standard hash containers directly.
//
//   auto first = ZELMatId<mat::FrameDescriptor>::generate();   // 0 in a new process
//   auto second = ZELMatId<mat::FrameDescriptor>::generate();  // 1
//   std::cout << second;                                       // "1"
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

namespace mat {
// Tag types of the two identifier kinds of the frame instrumentation.
class CodePointDescriptor;
class FrameDescriptor;
}  // namespace mat

// How many identifiers of kind T a thread takes from the counter at once.
template <class T>
struct ZELMatIdBlock {
  static constexpr std::uint64_t size = 1;
};
// Frames are drawn on every frame of every thread: a block per thread keeps
// the counter's cache line out of the frame's way.
template <>
struct ZELMatIdBlock<mat::FrameDescriptor> {
  static constexpr std::uint64_t size = 4096;
};

template <class T>
class ZELMatId {
 public:
  explicit constexpr ZELMatId(std::uint64_t value) : _value(value) {}

  // A new identifier of kind T, never given before in the process; safe on
  // any thread.
  static ZELMatId generate();

  constexpr std::uint64_t value() const { return _value; }

  friend constexpr bool operator==(ZELMatId a, ZELMatId b) { return a._value == b._value; }
  friend constexpr bool operator!=(ZELMatId a, ZELMatId b) { return a._value != b._value; }
  // The number in unsigned decimal, nothing around it.
  friend std::ostream& operator<<(std::ostream& out, ZELMatId id) { return out << id._value; }

 private:
  static std::atomic<std::uint64_t>& counter();
  std::uint64_t _value;
};

// Defined out of line so that the library's instantiations below keep the
// one counter (and the one per-thread block) of each kind for every module.
template <class T>
std::atomic<std::uint64_t>& ZELMatId<T>::counter() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

template <class T>
ZELMatId<T> ZELMatId<T>::generate() {
  constexpr std::uint64_t block = ZELMatIdBlock<T>::size;
  if constexpr (block == 1) {
    return ZELMatId(counter().fetch_add(1, std::memory_order_relaxed));
  } else {
    // [next, end) is what is left of this thread's block; empty at first.
    thread_local std::uint64_t next = 0, end = 0;
    if (next == end) {
      next = counter().fetch_add(block, std::memory_order_relaxed);
      end = next + block;
    }
    return ZELMatId(next++);
  }
}

template <class T>
struct std::hash<ZELMatId<T>> {
  std::size_t operator()(const ZELMatId<T>& id) const noexcept { return static_cast<std::size_t>(id.value()); }
};

// The two kinds of the library are instantiated once, in the library.
extern template class ZELMatId<mat::CodePointDescriptor>;
extern template class ZELMatId<mat::FrameDescriptor>;
