// ZELMatCBUWrapper<T>: a counted holder of a host object that is not a
// component but carries its own reference count (the host's weak-reference
// object, ZELSysWeakRef).
//
// The holder owns one reference on its object, or holds nothing. Wrapping a
// pointer takes a reference of its own, so a pointer that already came with
// one (GetComponentWeakRef) is released by the caller after wrapping:
//
//   ZELSysWeakRef* weak = object.GetComponentWeakRef();   // one reference for us
//   ZELMatCBUWrapper<ZELSysWeakRef> holder(weak);         // one more, the holder's
//   if (weak) weak->Release();                            // ours dropped: the holder keeps one
//
// Forgetting that Release leaks the weak-reference object; releasing through
// holder.get() instead drops the holder's reference twice at destruction.
#pragma once

template <class T>
class ZELMatCBUWrapper {
 public:
  // Takes one reference on `object` when it is not null.
  explicit ZELMatCBUWrapper(T* object = nullptr) : _object(object) {
    if (_object) _object->AddRef();
  }
  ZELMatCBUWrapper(const ZELMatCBUWrapper& other) : _object(other._object) {
    if (_object) _object->AddRef();
  }
  // The new reference is taken before the old one is dropped, so that
  // assigning a holder to itself keeps its object. No move operations:
  // moving copies.
  ZELMatCBUWrapper& operator=(const ZELMatCBUWrapper& other) {
    T* previous = _object;
    if (other._object) other._object->AddRef();
    _object = other._object;
    if (previous) previous->Release();
    return *this;
  }
  ~ZELMatCBUWrapper() {
    if (_object) _object->Release();
    _object = nullptr;
  }

  // The held object, uncounted, or null.
  T* get() const { return _object; }
  T* operator->() const { return _object; }
  bool isNull() const { return _object == nullptr; }

 private:
  T* _object;
};
