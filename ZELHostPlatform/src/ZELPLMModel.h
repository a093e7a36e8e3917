// The stand-in's product model: the implementation objects behind the PLM
// navigation interfaces. Internal to the host platform library; tests and
// the demo describe products through ZELProductBuilder.h.
//
// Ownership is a directed acyclic graph of counted links, so releasing every
// holder of a product frees all of it:
//   instance          -> aggregating reference, instanced reference
//   rep instance      -> aggregating reference, representation reference
//   occurrence        -> its reference, its instance, its child and rep occurrences
//   rep occurrence    -> its rep instance
//   feature           -> its representation reference, its father feature
//   cell              -> its feature, the cell it is an image of
//   handle            -> its cell
//   proxy             -> its representation reference, father feature, pointed object
// Every link in the other direction (a reference's instances, an occurrence's
// father, the occurrences of an instance, the session's roots) is an
// uncounted back link that its target removes or clears when it goes away.
#pragma once

#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZELPLMNavigation.h"

namespace ZELPLMModel {

class Reference;
class Instance;
class RepReference;
class RepInstance;
class Occurrence;
class RepOccurrence;
class Feature;
class Cell;

// The product-model object behind `object`, as T, or null.
template <class T>
T* ImplOf(const ZELBaseUnknown* object) {
  return dynamic_cast<T*>(ZELPLMObjectOf(object));
}

// `component` queried for I: counted, or null (faults of the component apply).
template <class I>
I* Counted(const ZELComponent* component) {
  return component ? ZELOmxQI<I>(component) : nullptr;
}

// Hands a freshly created component (count 1) over as I.
template <class I>
I* HandOver(ZELComponent* fresh) {
  I* result = ZELOmxQI<I>(fresh);
  fresh->Release();
  return result;
}

// A named object: alias, knowledge attributes, PLM identifier parts.
class Node : public ZELPLMObject {
 public:
  Node(std::string className, std::string alias);

  virtual std::string AliasText() const { return alias; }

  std::string alias;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> idParts;  // empty: an identifier without id
  bool hasIdentifier = true;

 protected:
  void OfferAlias();
  void OfferKnowledge();
  void OfferPLMComponent();
};

class Reference : public Node {
 public:
  explicit Reference(std::string alias);
  ~Reference() override;

  // Uncounted back links, in creation order.
  std::list<Instance*> aggregated;     // instances this reference aggregates
  std::list<Instance*> instantiating;  // instances that instantiate this reference
  std::list<RepInstance*> reps;        // representation instances it aggregates
  std::list<Occurrence*> occurrences;  // occurrences standing for it
};

class Instance : public Node {
 public:
  // Null (and nothing created) when the instance would make the structure
  // cyclic or a reference is missing. The new instance has a count of 1.
  static Instance* Create(Reference* aggregating, Reference* instanced, std::string alias);
  ~Instance() override;

  Reference* aggregating;  // counted
  Reference* instanced;    // counted
  std::list<Occurrence*> occurrences;

 private:
  Instance(Reference* aggregating, Reference* instanced, std::string alias);
  std::list<Instance*>::iterator _inAggregating, _inInstanced;
};

class RepReference : public Node {
 public:
  explicit RepReference(std::string alias);
  ~RepReference() override;
  std::list<RepInstance*> instantiating;
};

class RepInstance : public Node {
 public:
  static RepInstance* Create(Reference* aggregating, RepReference* instanced, std::string alias);
  ~RepInstance() override;

  Reference* aggregating;   // counted
  RepReference* instanced;  // counted
  std::list<RepOccurrence*> occurrences;

 private:
  RepInstance(Reference* aggregating, RepReference* instanced, std::string alias);
  std::list<RepInstance*>::iterator _inAggregating, _inInstanced;
};

class Occurrence : public Node {
 public:
  // A root occurrence of `reference`, registered in the session, with its
  // whole tree; count 1 for the caller.
  static Occurrence* OpenRoot(Reference* reference);
  ~Occurrence() override;

  std::string AliasText() const override;
  Occurrence* Root();
  void AddChild(Instance* instance);  // builds the child's subtree
  void AddRep(RepInstance* repInstance);
  // The child occurrence of `instance`, or null. Constant time: walking down
  // a path must not cost the number of siblings at every step.
  Occurrence* ChildOf(const Instance* instance) const;

  Occurrence* father = nullptr;       // uncounted; cleared when the father goes
  Reference* reference;               // counted
  Instance* instance;                 // counted, null for a root
  std::vector<Occurrence*> children;  // counted
  std::vector<RepOccurrence*> reps;   // counted

 private:
  Occurrence(Occurrence* father, Reference* reference, Instance* instance);
  void Grow();
  std::list<Occurrence*>::iterator _inReference, _inInstance, _inRoots;
  std::unordered_map<const Instance*, Occurrence*> _childByInstance;  // over `children`, uncounted
  bool _isRoot = false;
};

class RepOccurrence : public Node {
 public:
  RepOccurrence(Occurrence* father, RepInstance* repInstance);
  ~RepOccurrence() override;
  std::string AliasText() const override;

  Occurrence* father;        // uncounted; cleared when the father goes
  RepInstance* repInstance;  // counted

 private:
  std::list<RepOccurrence*>::iterator _inRepInstance;
};

class Feature : public Node {
 public:
  Feature(RepReference* rep, Feature* father, std::string alias, std::string type, std::vector<std::string> supertypes);
  ~Feature() override;
  // The features from the top of the representation down to this one.
  std::vector<Feature*> ChainFromTop();

  RepReference* rep;  // counted
  Feature* father;    // counted or null
  std::string type;
  std::vector<std::string> supertypes;
};

class Cell : public Node {
 public:
  Cell(Feature* feature, Cell* imageOf, std::string alias);
  ~Cell() override;
  // The cell this one comes from, following images back (itself if none).
  Cell* Original();

  Feature* feature;  // counted
  Cell* imageOf;     // counted or null
  bool deleted = false;
};

class Handle : public Node {
 public:
  Handle(Cell* cell, std::string alias);
  ~Handle() override;
  Cell* cell;  // counted
};

class Proxy : public Node {
 public:
  Proxy(RepReference* rep, Feature* father, const ZELBaseUnknown* pointed, std::string alias);
  ~Proxy() override;
  RepReference* rep;        // counted
  Feature* father;          // counted or null
  ZELBaseUnknown* pointed;  // counted or null
};

// The objects from the top of `object`'s representation down to it: the
// feature chain, then the handle for a handle; the pointed object's chain for
// a proxy; just the object otherwise. Uncounted.
std::vector<ZELBaseUnknown*> ContainmentChain(const ZELBaseUnknown* object);

// The session's root occurrences, oldest first (uncounted).
std::list<Occurrence*>& SessionRoots();

}  // namespace ZELPLMModel
