// The readable dumps of host objects: aliases, objects in context and path
// elements. Host references are held by handles, so each one taken on the way
// is dropped on every path out of a printer.
#include "FLPMDump.h"

#include <vector>

#include "ZELBaseUnknown.h"
#include "ZELIAlias.h"
#include "ZELIPLMComponent.h"
#include "ZELOmbObjectInContext.h"
#include "ZELPLMID.h"
#include "ZELPathElement.h"
#include "ZELUnicodeString.h"
#include "ZELVar.h"

namespace {
// The PLM physical id of a component, or the marker of why there is none.
// Composite identifiers have no single physical id: their text is empty.
ZELUnicodeString physicalIdText(const ZELIPLMComponent* component) {
  if (!component) return ZELUnicodeString("### PLMComponent is NULL ###");
  const auto identificator = ZELIAdpPLMIdentificator_var::Adopt(component->GetPLMIdentifier());
  if (!identificator) return ZELUnicodeString("### Physical ID not found ###");
  ZELPLMID id;
  ZELPLMID::GetPLMIDFromAdpIdentificator(identificator, id);
  if (id.Size() == 0) return ZELUnicodeString("### Physical ID not found ###");
  ZELPLMID_Simple simple;
  if (id.IsSimple(simple)) return simple.GetPhysicalIdAsString();
  return ZELUnicodeString();
}

// The alias text of whatever `object` is ("Alias=NO_NAME" when it has no alias).
void writeAliasOf(std::ostream& stream, const ZELBaseUnknown* object) {
  const ZELIAlias_var alias(object);
  stream << FLPMDump<ZELIAlias>(alias.get());
}

// The "- <label> : " alias line and the physical-id line of a component.
void writeComponent(std::ostream& stream, const char* label, const ZELIPLMComponent* component) {
  stream << label;
  writeAliasOf(stream, component);
  stream << "\n- PhysicalID : " << physicalIdText(component).ConvertToChar() << "\n";
}
}  // namespace

std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELIAlias>& dump) {
  const ZELUnicodeString text = dump.object ? dump.object->GetAliasText() : ZELUnicodeString("NO_NAME");
  return stream << "Alias=" << text.ConvertToChar();
}

std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELBaseUnknown>& dump) {
  stream << "Dump ZELBaseUnknown : ";
  if (!dump.object)
    return stream << "NULL"
                  << "\n";
  writeAliasOf(stream, dump.object);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELOmbObjectInContext>& dump) {
  stream << "Dump ZELOmbObjectInContext : ";
  const ZELOmbObjectInContext* const coic = dump.object;
  if (!coic)
    return stream << "NULL"
                  << "\n";
  stream << "\n";

  const auto context = ZELIPLMComponent_var::Adopt(coic->GetContextComponent());
  writeComponent(stream, "- Context : ", context);

  // The list does not own its entries: each carries one reference for us,
  // which the handles take over at once.
  std::vector<ZELIPLMComponent_var> instances;
  {
    ZELListPtrZELIPLMComponent list;
    coic->ListPathComponents(list);
    for (int i = 1; i <= list.Size(); ++i) instances.push_back(ZELIPLMComponent_var::Adopt(list[i]));
    list.RemoveAll();
  }
  const int count = static_cast<int>(instances.size());
  stream << "- Path Instance(s) : " << count << "\n";
  for (int i = 1; i <= count; ++i) {
    const ZELIPLMComponent* instance = instances[i - 1];
    if (!instance) continue;  // skipped, but the positions keep their numbers
    stream << "\t- Inst " << i << " : ";
    writeAliasOf(stream, instance);
    stream << "\n- PhysicalID : " << physicalIdText(instance).ConvertToChar() << "\n";
  }

  const auto repInstance = ZELIPLMComponent_var::Adopt(coic->GetRepComponent());
  writeComponent(stream, "- RepInstance : ", repInstance);

  const auto target = ZELBaseUnknown_var::Adopt(coic->GetTargetObject(CLSID_ZELBaseUnknown));
  stream << "- Target : ";
  writeAliasOf(stream, target);
  return stream << "\n";
}

std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELPathElement>& dump) {
  stream << "Dump ZELPathElement : "
         << "\n";
  if (!dump.object) return stream;
  // Walk a copy so that the caller's cursor stays where it is.
  const auto clone = ZELPathElement_var::Adopt(dump.object->Clone());
  if (!clone) return stream;
  clone->InitToTopElement();
  const int size = clone->GetSize();
  stream << "Path Size : " << size << "\n";
  for (int step = 0; step < size; ++step) {
    const ZELBaseUnknown* element = clone->NextChildElement();
    if (!element) continue;
    stream << "- Obj : ";
    writeAliasOf(stream, element);
    const ZELBaseUnknown* impl = element->GetImpl(0);
    stream << " (" << (impl ? impl->IsA() : "NO_IMPL") << ")"
           << "\n";
  }
  return stream;
}
