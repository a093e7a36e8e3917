// ZELBaseUnknown: the root of the host's component object model.
//
// A host component is one implementation object plus any number of interface
// objects ("tear-offs"), all sharing one reference count. Every object answers
// QueryInterface by interface identifier; the identifier of the root
// interface is CLSID_ZELBaseUnknown and gives back the implementation itself.
//
//   ZELBaseUnknown* alias = nullptr;
//   if (SUCCEEDED(obj->QueryInterface(ZELIAlias::ClassId(), (void**)&alias)) && alias) {
//     ... use it ...
//     alias->Release();               // whatever a query hands out, the caller releases
//   }
//
// A component can be dead while still in memory: IsNull() is then nonzero, and
// the component still answers queries. It is deleted when its count reaches 0.
#pragma once

#include "ZELHostTypes.h"

class ZELComponent;
class ZELSysWeakRef;

class ExportedByZELHostPlatform ZELBaseUnknown {
 public:
  static const ZELGUID& ClassId();
  static const char* ClassName();

  virtual ~ZELBaseUnknown();

  // Looks up interface `iid` on the component. On success *out holds a
  // counted pointer (the caller releases it) and the result is S_OK; when the
  // interface is not offered *out is null and the result is E_NOINTERFACE.
  virtual HRESULT QueryInterface(const ZELGUID& iid, void** out) const;
  // Counted ownership of the whole component; returns the new count.
  virtual unsigned long AddRef() const;
  virtual unsigned long Release() const;

  // Class name of the implementation object.
  const char* IsA() const;
  // The implementation object; no reference is handed over.
  ZELBaseUnknown* GetImpl(int mode = 0) const;
  // Nonzero when the component has been marked dead.
  int IsNull() const;
  // The component's weak-reference object with one reference for the caller.
  ZELSysWeakRef* GetComponentWeakRef() const;

 protected:
  // Interface objects are attached to their component; the implementation
  // object passes itself.
  explicit ZELBaseUnknown(ZELComponent* owner);
  ZELBaseUnknown(const ZELBaseUnknown&) = delete;
  ZELBaseUnknown& operator=(const ZELBaseUnknown&) = delete;

  ZELComponent* _owner;
};

#define CLSID_ZELBaseUnknown (ZELBaseUnknown::ClassId())

// 1 when a and b belong to the same component (or are both null), else 0.
ExportedByZELHostPlatform int ZELComCmp(const ZELBaseUnknown* a, const ZELBaseUnknown* b);

// Queries `object` (may be null) for `iid`. Returns a counted pointer or null.
// The sharing mode is always 1 (a shared, counted interface pointer).
ExportedByZELHostPlatform ZELBaseUnknown* ZELOmxQI(const ZELBaseUnknown* object, const ZELGUID& iid, int mode = 1);

// Typed form: ZELOmxQI<ZELIAlias>(obj) is a counted ZELIAlias* or null.
template <class I>
I* ZELOmxQI(const ZELBaseUnknown* object, int mode = 1) {
  return static_cast<I*>(ZELOmxQI(object, I::ClassId(), mode));
}
