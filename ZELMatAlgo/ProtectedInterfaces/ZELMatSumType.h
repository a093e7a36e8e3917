// ZELMatSumType<A0, A1, ...>: a tagged union that holds exactly one of a
// fixed list of alternatives, in place, with an unsigned 64-bit index.
//
// The toolbox reports failure by value; this is the storage under
// ZELMatErrorMonad and the "one thing or nothing" holder (std::nullptr_t as
// the second alternative).
//
//   ZELMatSumType<int, std::nullptr_t> maybe = 42;
//   int doubled = maybe.match([](int v) { return 2 * v; },
//                             [](std::nullptr_t) { return 0; });
//
// An index that names no alternative can only come from memory corruption:
// copying, moving, assigning or visiting such a value ends the process
// through the host's fatal-error service. Destroying it does nothing.
//
// Exceptions of the alternatives' copy and move constructors pass through.
// An assignment that throws leaves the target holding no alternative (only
// its destruction is then sound; anything else on it ends the process as
// above), never a destroyed alternative under a valid index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ZELOmxAssert.h"

// Test access to the raw index (defined by tests that simulate corruption).
template <class Tag>
struct ZELMatSumTypeAccess;

namespace mat::detail {
inline constexpr const char* kSumTypeSourcePath = "ZELMatAlgo/ProtectedInterfaces/ZELMatSumType";

template <class T, class... Ts>
inline constexpr std::uint64_t indexOf = 0;
template <class T, class First, class... Rest>
inline constexpr std::uint64_t indexOf<T, First, Rest...> = std::is_same_v<T, First> ? 0 : 1 + indexOf<T, Rest...>;
}  // namespace mat::detail

template <class... Alts>
class ZELMatSumType {
  static_assert(sizeof...(Alts) >= 1, "a sum type needs at least one alternative");

  template <std::size_t I>
  using Alt = std::tuple_element_t<I, std::tuple<Alts...>>;

 public:
  // Holds `value` as the alternative of its type.
  template <class A, std::enable_if_t<(std::is_same_v<std::decay_t<A>, Alts> || ...), int> = 0>
  ZELMatSumType(A&& value) : _index(mat::detail::indexOf<std::decay_t<A>, Alts...>) {
    ::new (static_cast<void*>(_storage)) std::decay_t<A>(std::forward<A>(value));
  }

  ZELMatSumType(const ZELMatSumType& other) : _index(other._index) { constructFrom<0>(other._index, other); }
  ZELMatSumType(ZELMatSumType&& other) : _index(other._index) { constructFrom<0>(other._index, std::move(other)); }

  // Between the destruction of the old alternative and the construction of
  // the new one the index names no alternative, so a copy or move that
  // throws leaves a value whose destruction does nothing; the exception
  // passes on to the caller.
  ZELMatSumType& operator=(const ZELMatSumType& other) {
    if (this == &other) return *this;
    destroy<0>();
    _index = kNoAlternative;
    constructFrom<0>(other._index, other);
    _index = other._index;
    return *this;
  }
  ZELMatSumType& operator=(ZELMatSumType&& other) {
    if (this == &other) return *this;
    destroy<0>();
    _index = kNoAlternative;
    constructFrom<0>(other._index, std::move(other));
    _index = other._index;
    return *this;
  }

  ~ZELMatSumType() { destroy<0>(); }

  // Position of the live alternative in the list.
  std::uint64_t index() const { return _index; }

  // Calls the handler whose position is the index with the live alternative
  // and returns its result; every handler must return the same type.
  template <class... Handlers>
  decltype(auto) match(Handlers&&... handlers) const& {
    static_assert(sizeof...(Handlers) == sizeof...(Alts), "one handler per alternative");
    return visit<0>(*this, std::forward_as_tuple(std::forward<Handlers>(handlers)...));
  }
  template <class... Handlers>
  decltype(auto) match(Handlers&&... handlers) & {
    static_assert(sizeof...(Handlers) == sizeof...(Alts), "one handler per alternative");
    return visit<0>(*this, std::forward_as_tuple(std::forward<Handlers>(handlers)...));
  }
  // On a temporary the handler receives the alternative as a temporary.
  template <class... Handlers>
  decltype(auto) match(Handlers&&... handlers) && {
    static_assert(sizeof...(Handlers) == sizeof...(Alts), "one handler per alternative");
    return visit<0>(std::move(*this), std::forward_as_tuple(std::forward<Handlers>(handlers)...));
  }

 private:
  template <class Tag>
  friend struct ZELMatSumTypeAccess;

  template <std::size_t I>
  Alt<I>* slot() {
    return std::launder(reinterpret_cast<Alt<I>*>(_storage));
  }
  template <std::size_t I>
  const Alt<I>* slot() const {
    return std::launder(reinterpret_cast<const Alt<I>*>(_storage));
  }

  // An index past the last alternative: what a value holds while it has none.
  static constexpr std::uint64_t kNoAlternative = sizeof...(Alts);

  // The construction walk ("DynamicTypedConstructor"): construct the
  // alternative at position `index` from the source's.
  template <std::size_t I, class Source>
  void constructFrom(std::uint64_t index, Source&& source) {
    if constexpr (I < sizeof...(Alts)) {
      if (index == I) {
        if constexpr (std::is_lvalue_reference_v<Source>)
          ::new (static_cast<void*>(_storage)) Alt<I>(*source.template slot<I>());
        else
          ::new (static_cast<void*>(_storage)) Alt<I>(std::move(*source.template slot<I>()));
        return;
      }
      constructFrom<I + 1>(index, std::forward<Source>(source));
    } else {
      (void)index;
      (void)source;
      ZELFatalError(
          "AssertionFailed:!\"During DynamicTypedConstructor constructor, recursion ended with no match in "
          "index which indicates a memory \" \"corruption !\"",
          nullptr, nullptr, nullptr, mat::detail::kSumTypeSourcePath, __LINE__);
    }
  }

  template <std::size_t I>
  void destroy() {
    if constexpr (I < sizeof...(Alts)) {
      if (_index == I) {
        slot<I>()->~Alt<I>();
        return;
      }
      destroy<I + 1>();
    }
  }

  template <std::size_t I, class Self, class Tuple>
  static decltype(auto) visit(Self&& self, Tuple&& handlers) {
    if constexpr (I + 1 < sizeof...(Alts)) {
      if (self._index == I) return invokeAt<I>(std::forward<Self>(self), handlers);
      return visit<I + 1>(std::forward<Self>(self), std::forward<Tuple>(handlers));
    } else {
      if (self._index != I)
        ZELFatalError("AssertionFailed:!\"Unrecoverable memory corruption, the index in a sum type is wrong\"", nullptr,
                      nullptr, nullptr, mat::detail::kSumTypeSourcePath, __LINE__);
      return invokeAt<I>(std::forward<Self>(self), handlers);
    }
  }

  template <std::size_t I, class Self, class Tuple>
  static decltype(auto) invokeAt(Self&& self, Tuple& handlers) {
    if constexpr (std::is_lvalue_reference_v<Self>)
      return std::get<I>(handlers)(*self.template slot<I>());
    else
      return std::get<I>(handlers)(std::move(*self.template slot<I>()));
  }

  alignas(Alts...) unsigned char _storage[std::max({sizeof(Alts)...})];
  std::uint64_t _index;
};
