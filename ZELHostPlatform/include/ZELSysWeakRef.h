// ZELSysWeakRef: a weak reference to a host component.
//
// It has a reference count of its own, separate from the component's, and
// stays valid after the component is deleted; GetComponent then gives null.
//
//   ZELSysWeakRef* weak = obj->GetComponentWeakRef();   // one reference for us
//   if (ZELBaseUnknown* c = weak->GetComponent()) { ...; c->Release(); }
//   weak->Release();
#pragma once

#include "ZELHostLedger.h"
#include "ZELHostTypes.h"

class ZELBaseUnknown;
class ZELComponent;

class ExportedByZELHostPlatform ZELSysWeakRef {
 public:
  void AddRef();
  void Release();
  // The component with one reference for the caller, or null once it is gone.
  ZELBaseUnknown* GetComponent() const;

 private:
  friend class ZELComponent;
  explicit ZELSysWeakRef(ZELComponent* component);
  ~ZELSysWeakRef();
  ZELComponent* _component;
  long _refCount;
  ZELHostLedger::Node _ledgerNode;
};
