// ZELMatCBURef<T>: a counted reference to a host component seen through
// interface T (ZELBaseUnknown or one of its interfaces).
//
// The toolbox never keeps a bare host pointer across calls; it keeps one of
// these. A reference holds exactly one AddRef on its object and drops it with
// Release when destroyed. It is made from a live object and is never null:
// moving a reference copies it, so a moved-from reference still holds its
// object. The object may die while referenced (IsNull becomes nonzero); the
// reference keeps it in memory all the same.
//
// Asking for another interface gives a value or an error that says why:
//
//   ZELMatCBURef<ZELBaseUnknown> element(*object);
//   ZELMatErrorMonad<ZELMatCBURef<ZELISpecObject>> spec = element.Query<ZELISpecObject>();
//   if (spec.isValue()) use(*spec.value());
//   else trace << spec.error().message.ConvertToChar();
//   // Logical error: Trying to query the interface ZELISpecObject failed on
//   //   [Impl: 0x55d0... [ZELPLMReference] Interface: 0x55d0... [ZELPLMReference] [[ALIVE]] Alias: Bracket]
//
// A query never throws and never leaks: whatever QueryInterface handed over is
// either kept by the returned reference or released before the error is made.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "ZELBaseUnknown.h"
#include "ZELIAlias.h"
#include "ZELMatErrorMonad.h"
#include "ZELOmxAssert.h"

template <class T>
class ZELMatCBURef;

namespace mat::detail {
// The printed form of a reference whose held pointer is `held`, seen as
// `object`. Takes and drops only the alias handle. A reference is never
// empty; should one ever be printed, it shows as "[Impl: 0]".
inline void printComponentReference(std::ostream& stream, const void* held, const ZELBaseUnknown* object) {
  if (!object) {
    stream << "[Impl: " << static_cast<const void*>(nullptr) << "]";
    return;
  }
  const ZELBaseUnknown* impl = object->GetImpl(0);
  stream << "[Impl: " << static_cast<const void*>(impl) << " [" << impl->IsA() << "]";
  stream << " Interface: " << held << " [" << object->IsA() << "]";
  stream << (impl->IsNull() ? " [[DEAD]]" : " [[ALIVE]]");
  const ZELIAlias_var alias(object);
  if (alias != NULL_var) stream << " Alias: " << alias->GetAliasText().CastToCharPtr();
  stream << "]";
}
}  // namespace mat::detail

template <class T>
class ZELMatCBURef {
 public:
  using element_type = T;

  // Takes one reference on `object`, which must be a live host object.
  explicit ZELMatCBURef(T& object) : _object(&object) { _object->AddRef(); }
  // The same from a pointer; a null pointer is a broken invariant of the
  // caller and goes to the host's assertion service.
  explicit ZELMatCBURef(T* object) : _object(object) {
    if (!_object) ZELOmx::Internals::NullPointerAssertion("ZELMatAlgo/ProtectedInterfaces/ZELMatCBURef", __LINE__);
    _object->AddRef();
  }

  ZELMatCBURef(const ZELMatCBURef& other) : _object(other._object) {
    if (_object) _object->AddRef();
  }
  // The new reference is taken before the old one is dropped, so that
  // assigning a reference to itself (or to one on the same object) never lets
  // the count touch zero. No move operations: moving copies.
  ZELMatCBURef& operator=(const ZELMatCBURef& other) {
    T* previous = _object;
    if (other._object) other._object->AddRef();
    _object = other._object;
    if (previous) previous->Release();
    return *this;
  }
  ~ZELMatCBURef() {
    if (_object) _object->Release();
  }

  T* get() const { return _object; }
  T* operator->() const { return _object; }
  T& operator*() const { return *_object; }

  // The same object through interface I, or why it cannot be had.
  template <class I>
  ZELMatErrorMonad<ZELMatCBURef<I>> Query() const {
    if (!_object)
      return ZELMatErrorMonad<ZELMatCBURef<I>>::fromError(
          "The object you try to query either contains no values or is dead");
    return Query<I>(_object);
  }

  // The same for a bare pointer, which may be null.
  template <class I>
  static ZELMatErrorMonad<ZELMatCBURef<I>> Query(T* pointer) {
    using Result = ZELMatErrorMonad<ZELMatCBURef<I>>;
    const char* const name = I::ClassName();
    std::ostringstream message;
    if (!pointer) {
      message << "Logical error: Trying to query the interface " << name << " with a null underlying pointer";
      return Result::fromError(message.str());
    }
    if (pointer->IsNull()) {
      message << "Logical error: Trying to query the interface " << name << " on the dead object ";
      print(message, pointer);
      return Result::fromError(message.str());
    }
    void* out = nullptr;
    const HRESULT rc = pointer->QueryInterface(I::ClassId(), &out);
    if (FAILED(rc) && out) {
      static_cast<ZELBaseUnknown*>(out)->Release();
      out = nullptr;
    }
    if (FAILED(rc) || !out) {
      message << "Logical error: Trying to query the interface " << name << " failed on ";
      print(message, pointer);
      return Result::fromError(message.str());
    }
    I* const found = static_cast<I*>(static_cast<ZELBaseUnknown*>(out));
    if (found->IsNull()) {
      message << "Logical error: Trying to query the interface " << name << " on the object ";
      print(message, pointer);
      message << ". The query returned a dead object: ";
      ZELMatCBURef<I>::print(message, found);
      found->Release();
      return Result::fromError(message.str());
    }
    Result result{ZELMatCBURef<I>(*found)};
    found->Release();
    return result;
  }

  friend std::ostream& operator<<(std::ostream& stream, const ZELMatCBURef& reference) {
    print(stream, reference._object);
    return stream;
  }

 private:
  template <class>
  friend class ZELMatCBURef;

  static void print(std::ostream& stream, const T* object) {
    mat::detail::printComponentReference(stream, static_cast<const void*>(object), object);
  }

  T* _object;
};
