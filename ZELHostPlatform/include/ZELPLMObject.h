// ZELPLMObject: base of every object of the stand-in's product model, with
// per-object fault injection for tests.
//
// Product-model objects (references, instances, occurrences, path elements,
// objects in context, features, topology, proxies...) are host components
// (ZELComponent.h). On top of the component faults (dead mark, query without
// pointer, withdrawn interface) an object can be switched to make one kind of
// host call give nothing, so that tests reach the "host returned nothing"
// branches of the code under test:
//
//   ZELPLMInjectFault(path, ZELPLMFault::CloneGivesNone);
//   ZELPathElement* copy = path->Clone();          // now null
//   ZELPLMInjectFault(path, ZELPLMFault::CloneGivesNone, false);   // healed
//
// A fault set on an object that has no such call is simply never consulted.
#pragma once

#include <cstdint>
#include <string>

#include "ZELComponent.h"

enum class ZELPLMFault : std::uint32_t {
  CloneGivesNone,            // ZELPathElement::Clone gives null
  BuildPathGivesNone,        // occurrence: wrappers standing for it build no path;
                             // proxy: BuildPathFrom gives no path
  TargetGivesNone,           // ZELOmbObjectInContext::GetTargetObject gives null
  ContextGivesNone,          // ZELOmbObjectInContext::GetContextComponent gives null
  RepComponentGivesNone,     // ZELOmbObjectInContext::GetRepComponent gives null
  ObjectInContextGivesNone,  // PLMIOmbVirtualObjectDescriptor::GetObjectInContext gives null
  IdentifierGivesNone,       // ZELIPLMComponent::GetPLMIdentifier gives null
  OwnerGivesNone,            // ZELIBRepAccess::GetOwnerObject and ZELIInstance::GetOwner give null
  GeometryGivesNone,         // ZELIMmiGeometryAccess::GetGeometryObject gives null
  FatherGivesNone,           // ZELISpecObject::GetFatherSpec gives null
  ReferenceObjectGivesNone,  // ZELIPrdObject::GetReferenceObject gives null
  ListsGiveNothing,          // every list getter of the object appends nothing
  NeverSameAs,               // ZELIBRepAccess::IsSameAs answers 0
  FunctionCallGivesNone,     // CreateFunctionCall on this object gives no call
  OccurrencesGiveNone,       // instance: ZELIOccurrenceServices3::ListOccurrencesOfInstances
                             // lists no occurrence of it
  Count_
};

class ExportedByZELHostPlatform ZELPLMObject : public ZELComponent {
 public:
  explicit ZELPLMObject(std::string className) : ZELComponent(std::move(className)) {}

  void InjectFault(ZELPLMFault fault, bool on = true) {
    const auto bit = std::uint32_t{1} << static_cast<std::uint32_t>(fault);
    _faults = on ? (_faults | bit) : (_faults & ~bit);
  }
  bool HasFault(ZELPLMFault fault) const { return (_faults >> static_cast<std::uint32_t>(fault)) & 1u; }

 protected:
  std::uint32_t Faults() const { return _faults; }
  void SetFaults(std::uint32_t faults) { _faults = faults; }

 private:
  std::uint32_t _faults = 0;
};

// Switches `fault` on (or off) for the product-model object that `object`
// belongs to. Returns false when the object is null or not a product-model
// object of this stand-in.
ExportedByZELHostPlatform bool ZELPLMInjectFault(const ZELBaseUnknown* object, ZELPLMFault fault, bool on = true);
// The product-model object behind `object` (any of its interfaces), or null.
ExportedByZELHostPlatform ZELPLMObject* ZELPLMObjectOf(const ZELBaseUnknown* object);
