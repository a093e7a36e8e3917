// Typed handles on host components: ZELVar<I> holds one counted I* (or null).
//
// A handle built from any object queries it for I: it is null when the
// object is null or does not offer I. Copying takes one more reference,
// destruction drops it. Using -> on a null handle raises ThrowErrorNullVar.
//
//   ZELIAlias_var alias(object);       // query; null if not an alias
//   if (!!alias) std::cout << alias->GetAliasText().ConvertToChar();
//   if (alias == NULL_var) { ... }
#pragma once

#include <cstddef>
#include <stdexcept>

#include "ZELBaseUnknown.h"

// Raised by -> on a null handle.
class ExportedByZELHostPlatform ZELNullVarError : public std::logic_error {
 public:
  ZELNullVarError() : std::logic_error("ThrowErrorNullVar: use of a null handle") {}
};
[[noreturn]] ExportedByZELHostPlatform void ThrowErrorNullVar();

inline constexpr std::nullptr_t NULL_var = nullptr;

template <class I>
class ZELVar {
 public:
  ZELVar() = default;
  ZELVar(std::nullptr_t) {}
  // Queries `object` for I (a null object gives a null handle).
  ZELVar(const ZELBaseUnknown* object) : _ptr(ZELOmxQI<I>(object)) {}
  ZELVar(const ZELVar& other) : _ptr(other._ptr) {
    if (_ptr) _ptr->AddRef();
  }
  template <class J>
  ZELVar(const ZELVar<J>& other) : _ptr(ZELOmxQI<I>(other.get())) {}
  ~ZELVar() {
    if (_ptr) _ptr->Release();
  }
  ZELVar& operator=(const ZELVar& other) {
    if (other._ptr) other._ptr->AddRef();
    if (_ptr) _ptr->Release();
    _ptr = other._ptr;
    return *this;
  }
  ZELVar& operator=(std::nullptr_t) {
    if (_ptr) _ptr->Release();
    _ptr = nullptr;
    return *this;
  }

  // Takes over a pointer that already carries a reference for the caller.
  static ZELVar Adopt(I* counted) {
    ZELVar v;
    v._ptr = counted;
    return v;
  }

  I* operator->() const {
    if (!_ptr) ThrowErrorNullVar();
    return _ptr;
  }
  I* get() const { return _ptr; }
  operator I*() const { return _ptr; }
  bool operator!() const { return _ptr == nullptr; }
  friend bool operator==(const ZELVar& v, std::nullptr_t) { return v._ptr == nullptr; }
  friend bool operator!=(const ZELVar& v, std::nullptr_t) { return v._ptr != nullptr; }

 private:
  I* _ptr = nullptr;
};

using ZELBaseUnknown_var = ZELVar<ZELBaseUnknown>;

namespace ZELOmx::Internals {
// The holder takes a reference on `pointer` (may be null) and drops its old one.
ExportedByZELHostPlatform void SetComPtr(ZELBaseUnknown** holder, ZELBaseUnknown* pointer);
template <class I>
void SetComPtr(I** holder, I* pointer) {
  if (pointer) pointer->AddRef();
  if (*holder) (*holder)->Release();
  *holder = pointer;
}
}  // namespace ZELOmx::Internals
