// ZELMatUnifiedPath: one flat form for the three ways the host names a
// selected PLM object (a path element, an object in context, a virtual
// object descriptor).
//
// A unified path is the sequence of host objects from the root product
// reference (the context, first) down to the target (last), each held by a
// counted reference. It reads, in order:
//   - the product structure: reference, instance, reference, ... then the
//     representation instance and its representation reference;
//   - the components between the structure and the one that owns the target;
//   - the target's own chain, from its top feature down to the target (a
//     topological element comes after the feature that carries it).
// Paths compare object by object (ZELMatPathManager::CompareObj), test for
// containment, rank against each other, and convert back into an object in
// context or into the complete path elements of every occurrence of the root.
//
//   ZELMatErrorMonad<ZELMatUnifiedPath> parsed = ZELMatUnifiedPath::Parse(*pathElement);
//   if (!parsed.isValue()) {
//     trace << parsed.error().message.ConvertToChar();   // "UnifiedPath::Parse - failed parsing PathElem"
//     return;
//   }
//   const ZELMatUnifiedPath& path = parsed.value();
//   std::cout << path;                                   // Alias=Bike->Alias=Wheel.1->...
//   ZELMatCBURef<ZELOmbObjectInContext> coic = path.GetCoic();
//
// Parsing never throws for host failures: what the host does not give is
// left out, and a selection that yields nothing is an error value. A path
// never refreshes itself from the host; it keeps its objects in memory, dead
// or alive, for its whole life. A moved-from path is empty: assign to it or
// destroy it (GetContext and GetTarget on it assert).
#pragma once

#include <ostream>
#include <vector>

#include "ZELMatCBURef.h"
#include "ZELMatErrorMonad.h"
#include "ZELPLMNavigation.h"

class ZELMatUnifiedPath {
 public:
  using Element = ZELMatCBURef<ZELBaseUnknown>;

  ZELMatUnifiedPath(const ZELMatUnifiedPath&) = default;
  ZELMatUnifiedPath& operator=(const ZELMatUnifiedPath&) = default;
  // Moving leaves the source empty.
  ZELMatUnifiedPath(ZELMatUnifiedPath&& other) noexcept;
  ZELMatUnifiedPath& operator=(ZELMatUnifiedPath&& other) noexcept;
  ~ZELMatUnifiedPath() = default;

  static ZELMatErrorMonad<ZELMatUnifiedPath> Parse(const ZELPathElement& path);
  static ZELMatErrorMonad<ZELMatUnifiedPath> Parse(const ZELOmbObjectInContext& coic);
  static ZELMatErrorMonad<ZELMatUnifiedPath> Parse(const PLMIOmbVirtualObjectDescriptor& descriptor);

  const std::vector<Element>& GetCompPath() const { return _componentPath; }
  // The first element (the root reference). The path must not be empty.
  const Element& GetContext() const;
  // The last element. The path must not be empty.
  const Element& GetTarget() const;

  // A new object in context made of the path's instances, representation
  // instance and object. The host must create one (its null-pointer
  // assertion otherwise).
  ZELMatCBURef<ZELOmbObjectInContext> GetCoic() const;
  // The complete path element of the path under every occurrence of its
  // root, top element first.
  std::vector<ZELMatCBURef<ZELPathElement>> GetPathElems() const;

  // The first representation instance (reference) on the path.
  ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepInstance>> GetRepInst() const;
  ZELMatErrorMonad<ZELMatCBURef<ZELIPLMNavRepReference>> GetRepRef() const;

  // Whether the path designates design data: a design representation, a
  // product reference or instance, or a weld.
  bool IsDesign() const;

  bool IsEqual(const ZELMatUnifiedPath& other) const;
  bool operator==(const ZELMatUnifiedPath& other) const { return IsEqual(other); }
  bool operator!=(const ZELMatUnifiedPath& other) const { return !IsEqual(other); }
  // Whether this path runs, element for element, inside `other`, starting at
  // the first element of `other` that matches this path's first element.
  bool IsSubPathOf(const ZELMatUnifiedPath& other) const;

  // Ranks a and b on this path: the one that starts higher wins under both
  // rules; on a common start, the core rule prefers the one that reaches
  // deeper (a tie gives b), the cove rule the one that stops higher (a tie
  // gives a). Returns this path when either cannot be placed on it.
  const ZELMatUnifiedPath& GetCorePrioPath(const ZELMatUnifiedPath& a, const ZELMatUnifiedPath& b) const;
  const ZELMatUnifiedPath& GetCovePrioPath(const ZELMatUnifiedPath& a, const ZELMatUnifiedPath& b) const;

 private:
  explicit ZELMatUnifiedPath(std::vector<Element> componentPath);

  // The elements of `coic`: structure, context chain, target chain. Empty
  // when the host gives nothing usable.
  static std::vector<Element> Decompose(const ZELOmbObjectInContext& coic);

  const ZELMatUnifiedPath& prioPath(const ZELMatUnifiedPath& a, const ZELMatUnifiedPath& b, bool core) const;

  std::vector<Element> _componentPath;
};

// The elements' aliases separated by "->"; nothing for an empty path, no line end.
std::ostream& operator<<(std::ostream& stream, const ZELMatUnifiedPath& path);
