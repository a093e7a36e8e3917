// Objects in context and the virtual object descriptors that stand for them.
#include <algorithm>

#include "PLMIOmbVirtualObjectDescriptor.h"
#include "ZELIPLMNavInstance.h"
#include "ZELIPLMNavRepInstance.h"

namespace {
// Builds objects in context, which hold a path of instances, an optional representation component
// and an optional target, and wraps them in virtual object descriptors. Creation checks all its
// arguments first, then takes one count for each pointer it stores, and the destructor gives those
// counts back. The getters answer from the stored pointers and hand out counts of their own,
// unless an injected fault makes them answer empty. A process-wide counter can make the next
// creations fail on purpose.
int& CreationFailures() {
  static int failures = 0;
  return failures;
}
}  // namespace

ZELOmbObjectInContext::ZELOmbObjectInContext() : ZELPLMObject("ZELOmbObjectInContext") {}

ZELOmbObjectInContext::~ZELOmbObjectInContext() {
  if (_target) _target->Release();
  if (_rep) _rep->Release();
  for (auto* instance : _instances) instance->Release();
}

// A negative count is stored as 0, so it switches the failures off.
void ZELOmbObjectInContext::InjectCreationFailures(int count) { CreationFailures() = count > 0 ? count : 0; }

HRESULT ZELOmbObjectInContext::CreateObjectInContext(const ZELListPtrZELIPLMComponent& components,
                                                     const ZELIPLMComponent* repComponent, const ZELBaseUnknown* object,
                                                     ZELOmbObjectInContext*& out) {
  // The caller must pass a null pointer, because a pointer already held there would be overwritten
  // without being released.
  if (out) return E_INVALIDARG;
  // Positions start at 1. Null entries pass this check and are dropped by the copy loop below, so
  // _instances holds no nulls.
  for (int i = 1; i <= components.Size(); ++i)
    if (components[i] && !ZELIPLMNavInstance_var(components[i])) return E_INVALIDARG;
  if (repComponent && !ZELIPLMNavRepInstance_var(repComponent)) return E_INVALIDARG;
  // Placed after the argument checks, so an invalid call does not use up a failure. After
  // InjectCreationFailures(2) the next two valid calls return E_FAIL and the third succeeds.
  if (CreationFailures() > 0) {
    --CreationFailures();
    return E_FAIL;
  }
  auto* coic = new ZELOmbObjectInContext();
  for (int i = 1; i <= components.Size(); ++i) {
    if (ZELIPLMComponent* c = components[i]) {
      c->AddRef();
      coic->_instances.push_back(c);
    }
  }
  if (repComponent) {
    repComponent->AddRef();
    coic->_rep = const_cast<ZELIPLMComponent*>(repComponent);
  }
  if (object) {
    object->AddRef();
    coic->_target = const_cast<ZELBaseUnknown*>(object);
  }
  out = coic;
  return S_OK;
}

HRESULT ZELOmbObjectInContext::QueryInterface(const ZELGUID& iid, void** out) const {
  const HRESULT rc = ZELPLMObject::QueryInterface(iid, out);
  // The base class answers first. The fallback compares addresses, so it accepts the one ClassId()
  // object and not an equal copy of it.
  if (rc != E_NOINTERFACE || &iid != &ClassId()) return rc;
  AddRef();
  *out = static_cast<void*>(const_cast<ZELOmbObjectInContext*>(this));
  return S_OK;
}

HRESULT ZELOmbObjectInContext::ListPathComponents(ZELListPtrZELIPLMComponent& list) const {
  if (HasFault(ZELPLMFault::ListsGiveNothing)) return S_OK;
  int position = 0;
  for (ZELIPLMComponent* instance : _instances) {
    ++position;
    // A missing entry keeps its place as a null, so later positions do not shift: three instances
    // with 2 in _missingEntries give first, null, third.
    if (std::find(_missingEntries.begin(), _missingEntries.end(), position) != _missingEntries.end()) {
      list.Append(nullptr);
      continue;
    }
    instance->AddRef();
    list.Append(instance);
  }
  return S_OK;
}

ZELIPLMComponent* ZELOmbObjectInContext::GetRepComponent() const {
  if (!_rep || HasFault(ZELPLMFault::RepComponentGivesNone)) return nullptr;
  _rep->AddRef();
  return _rep;
}

ZELBaseUnknown* ZELOmbObjectInContext::GetTargetObject(const ZELGUID& iid) const {
  if (HasFault(ZELPLMFault::TargetGivesNone)) return nullptr;
  return ZELOmxQI(_target, iid);
}

ZELIPLMComponent* ZELOmbObjectInContext::GetContextComponent() const {
  if (HasFault(ZELPLMFault::ContextGivesNone)) return nullptr;
  ZELIPLMNavReference* top = nullptr;
  // The context is the topmost reference: the aggregating reference of the first instance, else
  // that of the representation instance, else the target itself if it is a reference. A path that
  // is not empty decides alone, with no fall back to the others.
  if (!_instances.empty()) {
    if (ZELIPLMNavInstance_var first(_instances.front()); !!first) top = first->GetAggregatingReference();
  } else if (_rep) {
    if (ZELIPLMNavRepInstance_var rep(_rep); !!rep) top = rep->GetAggregatingReference();
  } else if (_target) {
    top = ZELOmxQI<ZELIPLMNavReference>(_target);
  }
  if (!top) return nullptr;
  auto* context = ZELOmxQI<ZELIPLMComponent>(top);
  // The query took its own count on the context, so the one on top is given back here.
  top->Release();
  return context;
}

// ---------------------------------------------------------------------------

namespace {
class VirtualObjectDescriptor : public ZELPLMObject {
 public:
  explicit VirtualObjectDescriptor(const ZELOmbObjectInContext* coic)
      : ZELPLMObject("ZELVirtualObjectDescriptor"), _coic(const_cast<ZELOmbObjectInContext*>(coic)) {
    // A null object in context is accepted; the descriptor then exists but answers null when asked
    // for it.
    if (_coic) _coic->AddRef();
    AddInterface<PLMIOmbVirtualObjectDescriptor>(new Descriptor(this));
  }
  ~VirtualObjectDescriptor() override {
    if (_coic) _coic->Release();
  }

 private:
  struct Descriptor : ZELTearOff<PLMIOmbVirtualObjectDescriptor, VirtualObjectDescriptor> {
    using ZELTearOff::ZELTearOff;
    ZELOmbObjectInContext* GetObjectInContext() const override {
      ZELOmbObjectInContext* coic = impl()._coic;
      if (!coic || impl().HasFault(ZELPLMFault::ObjectInContextGivesNone)) return nullptr;
      coic->AddRef();
      return coic;
    }
  };
  ZELOmbObjectInContext* _coic;
};
}  // namespace

PLMIOmbVirtualObjectDescriptor* ZELCreateVirtualObjectDescriptor(const ZELOmbObjectInContext* coic) {
  auto* vod = new VirtualObjectDescriptor(coic);
  auto* result = ZELOmxQI<PLMIOmbVirtualObjectDescriptor>(vod);
  // Drops the creation count, which leaves the count behind result as the owner.
  vod->Release();
  return result;
}
