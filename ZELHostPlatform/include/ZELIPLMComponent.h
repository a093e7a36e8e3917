// ZELIPLMComponent: a PLM component, the unit that carries a PLM identifier.
//
// References, instances, representation references and representation
// instances are PLM components. Objects in context list their instances and
// their representation instance as components.
//
//   ZELIAdpPLMIdentificator* adp = component->GetPLMIdentifier();   // counted or null
//   ...
//   if (adp) adp->Release();
#pragma once

#include "ZELIAdpPLMIdentificator.h"
#include "ZELLists.h"

class ExportedByZELHostPlatform ZELIPLMComponent : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIPLMComponent, ZELBaseUnknown)
  // The component's identificator with one reference for the caller; null
  // when the component has none. Each call hands out a new identificator.
  virtual ZELIAdpPLMIdentificator* GetPLMIdentifier() const = 0;
};

#define IID_ZELIPLMComponent (ZELIPLMComponent::ClassId())
using ZELIPLMComponent_var = ZELVar<ZELIPLMComponent>;
using ZELListPtrZELIPLMComponent = ZELListPtr<ZELIPLMComponent>;
