// ZELMatErrorMonad<T>: a value of T or a ZELMatError; how every fallible
// toolbox operation reports its result.
//
// It has the representation of ZELMatSumType<T, ZELMatError>: index 0 holds
// the value, index 1 the error. `map` transforms a value and passes an error
// on unchanged, so the first failure of a chain is the one its caller sees.
//
//   ZELMatErrorMonad<int> parsed = parse(text);
//   ZELMatErrorMonad<std::string> shown = parsed.map([](int v) { return std::to_string(v); });
//   std::cout << shown.match([](const std::string& s) { return s; },
//                            [](const ZELMatError& e) { return std::string(e.message.ConvertToChar()); });
//
// Failure mode: value() on an error (or error() on a value) is a logic error
// of the caller and goes to the host's assertion service; test isValue() or
// use match.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "ZELMatError.h"
#include "ZELMatSumType.h"
#include "ZELMatUnit.h"

template <class T>
class ZELMatErrorMonad : public ZELMatSumType<T, ZELMatError> {
  using Base = ZELMatSumType<T, ZELMatError>;

 public:
  using value_type = T;

  ZELMatErrorMonad(const T& value) : Base(value) {}
  ZELMatErrorMonad(T&& value) : Base(std::move(value)) {}
  ZELMatErrorMonad(const ZELMatError& error) : Base(error) {}
  ZELMatErrorMonad(ZELMatError&& error) : Base(std::move(error)) {}

  // An error without a code carrying `message`.
  static ZELMatErrorMonad fromError(std::string_view message) { return ZELMatError(message); }

  // True when the monad holds a value.
  bool isValue() const {
    return this->match([](const T&) { return true; }, [](const ZELMatError&) { return false; });
  }

  // f(value) as a ZELMatErrorMonad<U>; an error is copied through unchanged
  // and f is not called.
  template <class F>
  auto map(F&& f) const& -> ZELMatErrorMonad<std::decay_t<std::invoke_result_t<F, const T&>>> {
    using U = std::decay_t<std::invoke_result_t<F, const T&>>;
    return this->match([&](const T& value) -> ZELMatErrorMonad<U> { return ZELMatErrorMonad<U>(f(value)); },
                       [](const ZELMatError& error) -> ZELMatErrorMonad<U> { return ZELMatErrorMonad<U>(error); });
  }

  // The value; the monad must hold one.
  const T& value() const& { return *valuePtr(); }
  T& value() & { return *const_cast<T*>(valuePtr()); }
  // The error; the monad must hold one.
  const ZELMatError& error() const {
    const ZELMatError* e = this->match([](const T&) -> const ZELMatError* { return nullptr; },
                                       [](const ZELMatError& err) -> const ZELMatError* { return &err; });
    if (!e) ZELOmxAssertImpl("!isValue()", "ZELMatAlgo/ProtectedInterfaces/ZELMatErrorMonad", __LINE__, 0);
    return *e;
  }

 private:
  const T* valuePtr() const {
    const T* v = this->match([](const T& val) -> const T* { return &val; },
                             [](const ZELMatError&) -> const T* { return nullptr; });
    if (!v) ZELOmxAssertImpl("isValue()", "ZELMatAlgo/ProtectedInterfaces/ZELMatErrorMonad", __LINE__, 0);
    return v;
  }
};
