// ZELProductBuilder: describes a product of the stand-in's PLM model in a few
// lines, for tests, benchmarks and the demo, and keeps it alive.
//
//   ZELProductBuilder b;
//   auto* root = b.Reference("Root");
//   auto [sub, subInst] = b.Part(root, "Sub");                 // reference "Sub", instance "Sub.1"
//   auto [part, partInst] = b.Part(sub, "Bracket");
//   auto [rep, repInst] = b.Rep(part, "BracketRep");
//   b.SetAttribute(rep, "V_discipline", "Design");
//   auto* body = b.Feature(rep, "PartBody");
//   auto* pad = b.Feature(rep, "Pad.1", body);
//   auto* face = b.Face(pad, "Face.1");                        // a cell and a first handle on it
//   auto* rootOcc = b.Open(root);                              // the occurrence tree, built at once
//   auto* repOcc = b.RepOccurrence(b.Occurrence(rootOcc, {subInst, partInst}), repInst);
//   auto* coic = b.ObjectInContext({subInst, partInst}, repInst, face);
//   auto* path = b.Path({rootOcc, b.Occurrence(rootOcc, {subInst}), ..., face});
//
// Every object the builder creates is held by the builder (one reference) and
// handed out uncounted: it stays valid while the builder lives. Take a
// reference (AddRef, a handle) to keep an object longer. Destroying the
// builder releases everything, newest first; nothing of the product survives
// unless somebody else still holds it. The model's own links form no cycle,
// so a test can check that the ledger's LiveComponents() is back to its value
// from before the builder once the builder and its own holders are gone.
//
// Misuse (a null or foreign object where a model object is required) is a
// broken invariant reported through ZELOmxAssertImpl. The product structure
// stays acyclic: an instance that would put a reference inside itself is
// refused (null). Each call costs time in proportion to what it creates, so
// generated products of any size are built in linear time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZELPLMNavigation.h"

class ExportedByZELHostPlatform ZELProductBuilder {
 public:
  ZELProductBuilder();
  ~ZELProductBuilder();
  ZELProductBuilder(const ZELProductBuilder&) = delete;
  ZELProductBuilder& operator=(const ZELProductBuilder&) = delete;

  // --- Product structure ----------------------------------------------------
  // Every PLM component gets a fresh physical id (32 hexadecimal digits,
  // numbered per builder) unless one is set.
  ZELIPLMNavReference* Reference(const std::string& name);
  // An instance of `child` in `parent`; named "<child>.<n>" (n-th use of the
  // child) when `name` is empty. Null when it would make the structure cyclic.
  // Occurrences already open grow at once.
  ZELIPLMNavInstance* Instance(const ZELIPLMNavReference* parent, const ZELIPLMNavReference* child,
                               const std::string& name = "");
  struct Component {
    ZELIPLMNavReference* reference;
    ZELIPLMNavInstance* instance;
  };
  // A new reference `name` and its instance "<name>.1" in `parent`.
  Component Part(const ZELIPLMNavReference* parent, const std::string& name);

  ZELIPLMNavRepReference* RepReference(const std::string& name);
  // A representation instance of `rep` in `owner`, named "<rep>.<n>" by default.
  ZELIPLMNavRepInstance* RepInstance(const ZELIPLMNavReference* owner, const ZELIPLMNavRepReference* rep,
                                     const std::string& name = "");
  struct Representation {
    ZELIPLMNavRepReference* reference;
    ZELIPLMNavRepInstance* instance;
  };
  // A new representation reference `name` and its instance "<name>.1" in `owner`.
  Representation Rep(const ZELIPLMNavReference* owner, const std::string& name);

  // --- Inside a representation ----------------------------------------------
  // A feature of `rep`, under `father` (null: a top feature), of type `type`
  // deriving from `supertypes`.
  ZELISpecObject* Feature(const ZELIPLMNavRepReference* rep, const std::string& name,
                          const ZELISpecObject* father = nullptr, const std::string& type = "ZELFeature",
                          const std::vector<std::string>& supertypes = {});
  // A feature of type "ZELWeldElement" (deriving from "ZELFeature").
  ZELISpecObject* WeldElement(const ZELIPLMNavRepReference* rep, const std::string& name,
                              const ZELISpecObject* father = nullptr);
  // A new topological cell carried by `feature`, and a first handle on it.
  ZELIBRepAccess* Face(const ZELISpecObject* feature, const std::string& name);
  ZELIBRepAccess* Edge(const ZELISpecObject* feature, const std::string& name);
  // Another handle on the cell of `handle` (IsSameAs is nonzero between them).
  ZELIBRepAccess* Handle(const ZELIBRepAccess* handle, const std::string& name = "");
  // A new cell carried by `feature` that is the image of the cell of `of` (the
  // same face carried on by a later feature), and a first handle on it:
  // IsSameAs tells it from `of`, the behaviours resolve both to one cell.
  ZELIBRepAccess* Image(const ZELISpecObject* feature, const ZELIBRepAccess* of, const std::string& name);
  // The cell of `handle` loses its geometry: GetGeometryObject gives null.
  void DeleteGeometry(const ZELIBRepAccess* handle);
  // A proxy in `rep` (under `father`, or at the top) that stands for `pointed`.
  ZELIOmbProxy* Proxy(const ZELIPLMNavRepReference* rep, const std::string& name, const ZELBaseUnknown* pointed,
                      const ZELISpecObject* father = nullptr);

  // --- Occurrences ----------------------------------------------------------
  // Opens `root` as a root occurrence; its whole tree is built now.
  ZELIPLMNavOccurrence* Open(const ZELIPLMNavReference* root);
  // The occurrence reached from `from` down the given instances (one level
  // each); `from` itself for no instances; null when a step finds nothing.
  ZELIPLMNavOccurrence* Occurrence(const ZELIPLMNavOccurrence* from,
                                   std::initializer_list<const ZELIPLMNavInstance*> instances);
  // The representation occurrence of `rep` under `occurrence`, or null.
  ZELIPLMNavRepOccurrence* RepOccurrence(const ZELIPLMNavOccurrence* occurrence, const ZELIPLMNavRepInstance* rep);
  // All occurrences of the trees the builder opened, depth first, each root
  // before its children (for generated products and benchmarks).
  std::vector<ZELIPLMNavOccurrence*> Occurrences() const;

  // --- Paths, objects in context, descriptors ------------------------------
  // A path element of the given objects, top down, cursor on the top.
  ZELPathElement* Path(std::initializer_list<const ZELBaseUnknown*> elements);
  ZELPathElement* Path(const std::vector<const ZELBaseUnknown*>& elements);
  // The path element of an occurrence or representation occurrence (root ..
  // node), followed by `below`, cursor on the top.
  ZELPathElement* PathTo(const ZELBaseUnknown* node, std::initializer_list<const ZELBaseUnknown*> below = {});
  ZELOmbObjectInContext* ObjectInContext(std::initializer_list<const ZELIPLMNavInstance*> instances,
                                         const ZELIPLMNavRepInstance* rep, const ZELBaseUnknown* target);
  PLMIOmbVirtualObjectDescriptor* Descriptor(const ZELOmbObjectInContext* coic);

  // --- Names, identifiers, knowledge ----------------------------------------
  void SetAlias(const ZELBaseUnknown* object, const std::string& alias);
  // The object stops offering ZELIAlias.
  void RemoveAlias(const ZELBaseUnknown* object);
  void SetPhysicalId(const ZELBaseUnknown* component, const std::string& physicalId);
  void SetCompositeId(const ZELBaseUnknown* component, const std::vector<std::string>& parts);
  // The component has an identificator without any id (its ZELPLMID is empty).
  void SetEmptyIdentifier(const ZELBaseUnknown* component);
  // The component has no identificator at all (GetPLMIdentifier gives null).
  void RemoveIdentifier(const ZELBaseUnknown* component);
  // The simple physical id of a component ("" when it has none).
  std::string PhysicalId(const ZELBaseUnknown* component) const;
  void SetAttribute(const ZELBaseUnknown* object, const std::string& name, const std::string& value);

  // --- Faults ---------------------------------------------------------------
  void Inject(const ZELBaseUnknown* object, ZELPLMFault fault, bool on = true);
  void MarkDead(const ZELBaseUnknown* object, bool dead = true);

  // Takes over a counted pointer and keeps it with the product; returns it.
  template <class T>
  T* Keep(T* counted) {
    if (counted) Hold(counted);
    return counted;
  }
  // Number of objects the builder holds.
  std::size_t HeldObjects() const { return _held.size(); }

 private:
  void Hold(const ZELBaseUnknown* counted);
  std::string NextPhysicalId();

  std::vector<const ZELBaseUnknown*> _held;  // one reference each, released newest first
  std::vector<ZELIPLMNavOccurrence*> _roots;
  unsigned long long _nextId = 1;
};
