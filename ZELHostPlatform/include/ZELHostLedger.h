// The ledger: what host objects the stand-in has alive, and their counts.
//
// Tests take a snapshot before the code under test runs and compare it with
// one taken after: equal snapshots mean the code released exactly what it
// took, on every object, component and weak reference alike.
//
//   const auto before = ZELHostLedger::Snapshot();
//   { auto path = ZELMatUnifiedPath::Parse(*coic); }
//   EXPECT_EQ(ZELHostLedger::Snapshot(), before);
//
// One entry is not a leak: the first weak reference asked of a component
// (GetComponentWeakRef, which the address of an object uses too) creates its
// weak-reference object, and the component keeps a reference on it for as
// long as it lives. A snapshot taken before that first request and one taken
// after it therefore differ by one "new: ZELSysWeakRef" entry, count 1, even
// when every reference taken was released; take the first snapshot after
// the weak reference exists, or expect that entry.
//
// Cost: each component and weak-reference object carries its own entry,
// linked into one list of the live objects, so creating and deleting an
// object costs the same whatever the number of live objects (no table grows
// with the product). The queries below walk that list: they are for tests,
// and cost in proportion to the live objects.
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

// Internal bookkeeping of the stand-in: the entry a component or weak
// reference holds, registered from its construction to its destruction.
struct Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Node* previous = nullptr;
  Node* next = nullptr;
  const void* object = nullptr;
  const char* className = nullptr;  // implementation class name, or "ZELSysWeakRef"
  const long* count = nullptr;
  // Components only: whether `pointer` is one of the interface objects of
  // the component `object`. Compares addresses; touches no interface object.
  bool (*ownsInterface)(const void* object, const void* pointer) = nullptr;
};
ExportedByZELHostPlatform void Register(Node& node);
ExportedByZELHostPlatform void Unregister(Node& node);
}  // namespace ZELHostLedger
