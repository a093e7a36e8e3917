// ZELOmbObjectInContext: an object seen in the context of a product
// structure: the path of product instances from the top down, the
// representation instance (the representation component) and the target
// object inside it. Any part may be missing.
//
//   ZELListPtrZELIPLMComponent instances;                     // top down, not owned
//   instances.Append(inst1); instances.Append(inst2);
//   ZELOmbObjectInContext* coic = nullptr;
//   if (SUCCEEDED(ZELOmbObjectInContext::CreateObjectInContext(instances, repInstance, face, coic))) {
//     ZELBaseUnknown* target = coic->GetTargetObject(CLSID_ZELBaseUnknown);   // counted
//     ...; if (target) target->Release(); coic->Release();
//   }
//
// The object holds one reference on each of its parts. Its context component
// is the top of the structure: the reference that aggregates the first
// instance; without instances, the reference that aggregates the
// representation instance; without both, the object itself when it is a
// product reference; otherwise none.
#pragma once

#include <vector>

#include "ZELIPLMComponent.h"
#include "ZELPLMObject.h"

class ExportedByZELHostPlatform ZELOmbObjectInContext : public ZELPLMObject {
 public:
  // An object in context also answers its own class id.
  static const ZELGUID& ClassId();
  static const char* ClassName();

  // Creates an object in context. `components` lists product instances from
  // the top down (null entries are skipped; the list keeps its own
  // references); `repComponent` is a representation instance or null;
  // `object` is the target or null. Each part is referenced by the new object.
  // `out` must be null on entry and receives the object with one reference.
  // Results: S_OK; E_INVALIDARG when `out` is set (left alone), an entry is
  // not a product instance or the representation component is not a
  // representation instance (out stays null); E_FAIL when the host fails to
  // create it (see InjectCreationFailures).
  static HRESULT CreateObjectInContext(const ZELListPtrZELIPLMComponent& components,
                                       const ZELIPLMComponent* repComponent, const ZELBaseUnknown* object,
                                       ZELOmbObjectInContext*& out);

  HRESULT QueryInterface(const ZELGUID& iid, void** out) const override;

  // Appends the instances, top down, each counted; S_OK.
  HRESULT ListPathComponents(ZELListPtrZELIPLMComponent& list) const;
  // The representation instance, counted, or null.
  ZELIPLMComponent* GetRepComponent() const;
  // The target queried for `iid`, counted, or null (no target or no such interface).
  ZELBaseUnknown* GetTargetObject(const ZELGUID& iid) const;
  // The context component (see above), counted, or null.
  ZELIPLMComponent* GetContextComponent() const;

  // Fault injection: the next `count` calls of CreateObjectInContext fail
  // with E_FAIL (process-wide; 0 stops it).
  static void InjectCreationFailures(int count);
  // Fault injection: ListPathComponents hands out a null entry at position
  // `pos` (1-based) instead of that instance, as a host does for an instance
  // it cannot resolve; the other entries keep their positions.
  void InjectMissingPathEntryAt(int pos) { _missingEntries.push_back(pos); }

 private:
  ZELOmbObjectInContext();
  ~ZELOmbObjectInContext() override;

  std::vector<ZELIPLMComponent*> _instances;  // counted
  ZELIPLMComponent* _rep = nullptr;           // counted
  ZELBaseUnknown* _target = nullptr;          // counted
  std::vector<int> _missingEntries;           // positions listed as null
};

#define IID_ZELOmbObjectInContext (ZELOmbObjectInContext::ClassId())
using ZELOmbObjectInContext_var = ZELVar<ZELOmbObjectInContext>;
