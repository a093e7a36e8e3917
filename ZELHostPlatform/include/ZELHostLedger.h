// The ledger: what host objects the stand-in has alive, and their counts.
//
// Tests take a snapshot before the code under test runs and compare it with
// one taken after: equal snapshots mean the code released exactly what it
// took, on every object, component and weak reference alike.
//
//   const auto before = ZELHostLedger::Snapshot();
//   { auto path = ZELMatUnifiedPath::Parse(*coic); }
//   EXPECT_EQ(ZELHostLedger::Snapshot(), before);
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "ZELHostTypes.h"

class ZELBaseUnknown;
class ZELSysWeakRef;

namespace ZELHostLedger {
struct Entry {
  std::string className;  // implementation class name, or "ZELSysWeakRef"
  long refCount;
  bool operator==(const Entry&) const = default;
};
using Map = std::map<const void*, Entry>;

// Every live component and weak-reference object with its count.
ExportedByZELHostPlatform Map Snapshot();
// Number of live components (weak-reference objects not included).
ExportedByZELHostPlatform std::size_t LiveComponents();
// The count of the component that `object` (its implementation or one of its
// interface objects) belongs to; 0 once it is gone. `object` is never touched.
ExportedByZELHostPlatform long RefCount(const ZELBaseUnknown* object);
ExportedByZELHostPlatform long WeakRefCount(const ZELSysWeakRef* weak);
// Readable differences between two snapshots, for test failure messages.
ExportedByZELHostPlatform std::string Difference(const Map& before, const Map& after);

// Internal bookkeeping of the stand-in.
ExportedByZELHostPlatform void Register(const void* object, const char* className, const long* count);
ExportedByZELHostPlatform void Unregister(const void* object);
ExportedByZELHostPlatform void RegisterInterface(const void* interfaceObject, const void* component);
ExportedByZELHostPlatform void UnregisterInterface(const void* interfaceObject);
}  // namespace ZELHostLedger
