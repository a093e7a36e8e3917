// ZELPLMComponentInterfacesServices: finds the PLM component that a linkable
// object lives in.
//
//   object                                   component
//   product or representation reference      the object itself
//   feature, topological handle, proxy       the representation reference holding it
//
//   ZELIPLMComponent* owner = ZELPLMComponentInterfacesServices::GetPLMComponentOf(link);
//   if (owner) { ...; owner->Release(); }
#pragma once

#include "ZELILinkableObject.h"
#include "ZELIPLMComponent.h"

class ExportedByZELHostPlatform ZELPLMComponentInterfacesServices {
 public:
  // The component, counted; null for a null object or one outside any component.
  static ZELIPLMComponent* GetPLMComponentOf(const ZELILinkableObject* object);
};
