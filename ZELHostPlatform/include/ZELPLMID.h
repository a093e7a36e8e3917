// ZELPLMID and ZELPLMID_Simple: the readable form of a PLM identifier.
//
// A ZELPLMID is built from an adapter identificator (ZELIAdpPLMIdentificator)
// and holds one entry per physical-id part: size 0 when the component has no
// identifier yet, 1 for a simple identifier, more for a composite one. Only a
// simple identifier has a physical id of its own.
//
//   ZELPLMID id;
//   ZELPLMID::GetPLMIDFromAdpIdentificator(adp, id);
//   ZELPLMID_Simple simple;
//   if (id.Size() > 0 && id.IsSimple(simple)) std::cout << simple.GetPhysicalIdAsString().ConvertToChar();
#pragma once

#include <string>
#include <vector>

#include "ZELIAdpPLMIdentificator.h"
#include "ZELLists.h"

class ExportedByZELHostPlatform ZELPLMID_Simple {
 public:
  ZELPLMID_Simple() = default;
  explicit ZELPLMID_Simple(ZELUnicodeString physicalId) : _physicalId(std::move(physicalId)) {}
  // The physical id (32 hexadecimal digits for ids the host generates).
  ZELUnicodeString GetPhysicalIdAsString() const { return _physicalId; }

 private:
  ZELUnicodeString _physicalId;
};

// The vector base holds the identificator once per part (counted).
class ExportedByZELHostPlatform ZELPLMID : public ZELOmxBaseVector {
 public:
  // Replaces `out` by the identifier of `adp`. S_OK; E_INVALIDARG for a null
  // identificator, which leaves `out` empty.
  static HRESULT GetPLMIDFromAdpIdentificator(const ZELIAdpPLMIdentificator* adp, ZELPLMID& out);

  // Nonzero for a simple identifier; `simple` then receives its physical id.
  // 0 for an empty or composite identifier (`simple` unchanged).
  int IsSimple(ZELPLMID_Simple& simple) const;

 private:
  std::vector<std::string> _parts;
};
