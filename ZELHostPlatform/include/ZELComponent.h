// ZELComponent: the stand-in's implementation object of a host component.
//
// A component carries the shared reference count, the dead mark, the
// implementation class name, the weak-reference object and the table of its
// interface objects. Concrete stand-in classes derive from it and attach
// interfaces with AddInterface; an interface object derives from ZELTearOff so
// that it reaches its component.
//
//   class Part : public ZELComponent {
//    public:
//     Part() : ZELComponent("PLMPart") { AddInterface<ZELIAlias>(new PartAlias(this)); }
//   };
//   Part* p = new Part;      // count 1, owned by the creator
//   p->Release();            // deleted
//
// Every component is registered in the ledger (ZELHostLedger.h) from its
// construction to its deletion, so tests can check that counts balance.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZELBaseUnknown.h"
#include "ZELHostLedger.h"

class ExportedByZELHostPlatform ZELComponent : public ZELBaseUnknown {
 public:
  // The new component has a count of 1, held by its creator.
  explicit ZELComponent(std::string className);
  ~ZELComponent() override;

  HRESULT QueryInterface(const ZELGUID& iid, void** out) const override;
  unsigned long AddRef() const override;
  unsigned long Release() const override;

  const std::string& ClassNameOfImpl() const { return _className; }
  long RefCount() const { return _refCount; }

  // Marks the component dead (IsNull nonzero) while it stays in memory.
  void MarkDead(bool dead = true) { _dead = dead; }
  bool IsDead() const { return _dead; }

  // Fault injection: QueryInterface for `iid` reports S_OK but gives no pointer.
  void InjectQueryWithoutPointer(const ZELGUID& iid);
  // Fault injection: the interface `iid` stops being offered.
  void WithdrawInterface(const ZELGUID& iid);
  // Fault injection: GetComponentWeakRef gives null (the host has no weak
  // reference for the component).
  void InjectNoWeakRef(bool none = true) { _noWeakRef = none; }

  // Attaches an interface object (owned by the component) under I::ClassId().
  template <class I>
  I* AddInterface(I* object) {
    AddInterfaceObject(I::ClassId(), object);
    return object;
  }
  // The interface object registered under `iid`, uncounted, or null.
  ZELBaseUnknown* FindInterface(const ZELGUID& iid) const;

 private:
  friend class ZELBaseUnknown;
  void AddInterfaceObject(const ZELGUID& iid, ZELBaseUnknown* object);
  ZELSysWeakRef* WeakRef() const;
  static bool OwnsInterfaceObject(const void* component, const void* pointer);

  std::string _className;
  mutable long _refCount = 1;
  bool _dead = false;
  bool _noWeakRef = false;
  mutable ZELSysWeakRef* _weakRef = nullptr;
  std::vector<std::pair<const ZELGUID*, ZELBaseUnknown*>> _interfaces;
  std::vector<const ZELGUID*> _queriesWithoutPointer;
  std::vector<const ZELGUID*> _withdrawn;
  ZELHostLedger::Node _ledgerNode;
};

// Base of an interface object I attached to a component of class Impl.
template <class I, class Impl>
class ZELTearOff : public I {
 public:
  explicit ZELTearOff(Impl* impl) : I(impl) {}

 protected:
  Impl& impl() const { return *static_cast<Impl*>(this->_owner); }
};
