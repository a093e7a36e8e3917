// ZELIAdpPLMIdentificator: the adapter identificator of a PLM component, as
// handed out by ZELIPLMComponent::GetPLMIdentifier. Turn it into a ZELPLMID
// (ZELPLMID.h) to read it.
//
// An identificator is made of parts, each a physical id text: no part means
// the component has no identifier yet, one part is a simple identifier, more
// parts a composite one.
//
//   ZELIAdpPLMIdentificator* adp = component->GetPLMIdentifier();   // counted or null
//   if (adp) { ZELPLMID id; ZELPLMID::GetPLMIDFromAdpIdentificator(adp, id); adp->Release(); }
#pragma once

#include "ZELUnicodeString.h"
#include "ZELVar.h"

class ExportedByZELHostPlatform ZELIAdpPLMIdentificator : public ZELBaseUnknown {
  ZEL_DECLARE_INTERFACE(ZELIAdpPLMIdentificator, ZELBaseUnknown)
  // Number of physical-id parts (0, 1 or more).
  virtual int GetPartCount() const = 0;
  // The physical id of part `index` (1-based); empty out of range.
  virtual ZELUnicodeString GetPart(int index) const = 0;
};

#define IID_ZELIAdpPLMIdentificator (ZELIAdpPLMIdentificator::ClassId())
using ZELIAdpPLMIdentificator_var = ZELVar<ZELIAdpPLMIdentificator>;
