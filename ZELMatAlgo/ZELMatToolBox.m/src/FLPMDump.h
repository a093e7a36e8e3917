// FLPMDump<T>: writes a host object to an output stream as a readable
// description, for the trace streams.
//
// Build the dump at the point of insertion; it only borrows the pointer,
// which may be null:
//
//   mat_model::info << FLPMDump<ZELOmbObjectInContext>(coic);
//   // Dump ZELOmbObjectInContext :
//   // - Context : Alias=Bike
//   // - PhysicalID : 3F2A...
//   // - Path Instance(s) : 1
//   // \t- Inst 1 : Alias=Wheel.1
//   // ...
//
// Four kinds of object can be dumped: ZELBaseUnknown and ZELIAlias (the
// display name, "Alias=NO_NAME" when there is none), ZELOmbObjectInContext
// (its context, instances, representation instance and target, with their
// PLM physical ids) and ZELPathElement (each element's name and class). The
// printers only read: every reference they take is dropped before they
// return, and a path element is walked on a copy, so the caller's cursor
// does not move. Dumping any other T does not compile (no operator).
#pragma once

#include <ostream>

class ZELBaseUnknown;
class ZELIAlias;
class ZELOmbObjectInContext;
class ZELPathElement;

template <class T>
class FLPMDump {
 public:
  explicit FLPMDump(T* object) : object(object) {}
  FLPMDump(const FLPMDump&) = default;
  FLPMDump& operator=(const FLPMDump&) = default;
  virtual ~FLPMDump() = default;

  // The object to describe, not owned; may be null.
  T* object;
};

// "Alias=" and the alias text, or "Alias=NO_NAME" for a null pointer.
std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELIAlias>& dump);
// "Dump ZELBaseUnknown : " and the alias text ("NULL" and a line end for null).
std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELBaseUnknown>& dump);
// The context, the path of instances, the representation instance and the
// target, one line each, with the physical ids of the components.
std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELOmbObjectInContext>& dump);
// The size of the path and one line per element, top down.
std::ostream& operator<<(std::ostream& stream, const FLPMDump<ZELPathElement>& dump);
