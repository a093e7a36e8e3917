// ZELMatSharedRef<T>: a shared reference that is never null.
//
// Descriptors of code points and frames are created once and handed around
// by ZELMatSharedRef, so that a message or a subscriber can keep one alive
// after the frame that made it has ended. A reference has no move of its own:
// moving copies, and the source keeps its object, so the never-null invariant
// holds even for a moved-from reference.
//
//   auto maybe = ZELMatSharedRef<Thing>::fromSharedPtr(std::make_shared<Thing>());
//   maybe.match([](const ZELMatSharedRef<Thing>& ref) { ref->use(); },
//               [](std::nullptr_t) { /* no object */ });
//
// Failure mode: constructing a reference from an empty pointer is a broken
// invariant, reported to the host's assertion service ("_base_ref").
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "ZELMatSumType.h"
#include "ZELOmxAssert.h"

template <class T>
class ZELMatSharedRef {
 public:
  // Takes the pointer over; it must not be empty.
  explicit ZELMatSharedRef(std::shared_ptr<T>&& pointer) : _base_ref(std::move(pointer)) {
    if (!_base_ref) ZELOmxAssertImpl("_base_ref", "ZELMatAlgo/ProtectedInterfaces/ZELMatSharedRef", __LINE__, 0);
  }

  // A reference to the pointer's object, or the null alternative for an
  // empty pointer. Never asserts.
  static ZELMatSumType<ZELMatSharedRef, std::nullptr_t> fromSharedPtr(std::shared_ptr<T> pointer) {
    if (!pointer) return nullptr;
    return ZELMatSharedRef(std::move(pointer));
  }

  // Copies share the object. No move operations are declared, so moving
  // copies too.
  ZELMatSharedRef(const ZELMatSharedRef&) = default;
  ZELMatSharedRef& operator=(const ZELMatSharedRef&) = default;
  ~ZELMatSharedRef() = default;

  T* operator->() const { return _base_ref.get(); }
  T& operator*() const { return *_base_ref; }
  T* get() const { return _base_ref.get(); }
  // Number of owners of the object (references and other shared pointers).
  long useCount() const { return _base_ref.use_count(); }

 private:
  std::shared_ptr<T> _base_ref;
};
