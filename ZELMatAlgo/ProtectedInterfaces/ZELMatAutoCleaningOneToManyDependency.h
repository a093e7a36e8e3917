// One-to-many contracts that dissolve themselves from either side.
//
// A ZELMatACOTMDContractor<Terms> keeps a list of the contractees in contract
// with it (`contract_pool`, in signature order); each
// ZELMatACOTMDContractee<Terms> keeps a carbon copy of its one contract: the
// contractor and its own entry in that list. Whichever side is destroyed
// first ends the contracts it is part of, so the survivor never holds a
// dangling pointer. Topics and subscribers (ZELMatTopic.h, ZELMatSubscriber.h)
// are built on it.
//
// `Terms` is a traits type whose `ContracteeType` names the concrete
// contractee class, which derives from ZELMatACOTMDContractee<Terms>; the
// contractor stores and notifies contractees as that class.
//
//   struct Listener;
//   struct ListenerTerms { using ContracteeType = Listener; };
//   struct Listener : ZELMatACOTMDContractee<ListenerTerms> {};
//
//   ZELMatACOTMDContractor<ListenerTerms> hub;
//   {
//     Listener l;
//     hub.signContractWith(l);      // hub.numberOfContractees() == 1
//   }                               // l leaves by itself: 0 again
//
// Failure mode: a broken invariant (for example a resignation hook that ends
// the contract it is told about) is reported to the host's assertion service
// with the text of the failed check; the service does not return.
//
// Copies: a contract belongs to the two objects that signed it. A copy of a
// contractee starts not in contract, a copy of a contractor starts with no
// contractee, and assigning onto either side leaves the contracts of the
// target as they were. (Copying the engaged state member by member would give
// an object the other side does not know, whose destruction could only abort.)
//
// Removal while the contractor walks its own list: a derived contractor that
// calls hooks while walking `contract_pool` registers a PoolWalk; every
// removal and every append keeps that walk's position valid (see PoolWalk).
//
// A contractor whose list is walked by other threads brackets every change
// of the list (signature, resignation, a contractee's destruction) with its
// poolChangeBegins() and poolChangeEnds() hooks, where it takes the lock
// those walks hold; both do nothing by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <stdexcept>

#include "ZELMatSumType.h"
#include "ZELOmxAssert.h"

#define ZELMAT_ACOTMD_CHECK(expression)                                                                               \
  do {                                                                                                                \
    if (!(expression))                                                                                                \
      ZELOmxAssertImpl(#expression, "ZELMatAlgo/ProtectedInterfaces/ZELMatAutoCleaningOneToManyDependency", __LINE__, \
                       0);                                                                                            \
  } while (0)

#define ZELMAT_ACOTMD_UNREACHABLE()                                                                           \
  ZELOmxAssertImpl(                                                                                           \
      "!\"FATAL ERROR during ZELMatACOTMDContractor::hardResignation, this code should not be atteignable\"", \
      "ZELMatAlgo/ProtectedInterfaces/ZELMatAutoCleaningOneToManyDependency", __LINE__, 0)

template <class Terms>
class ZELMatACOTMDContractor;
template <class Terms>
class ZELMatACOTMDContractee;

// A contractee's copy of its contract.
template <class Terms>
class ZELMatACOTMDContractCarbonCopy {
 public:
  using Pool = std::list<typename Terms::ContracteeType*>;

  ZELMatACOTMDContractor<Terms>* contractor;  // the other side
  Pool* pool;                                 // the contractor's contract_pool
  typename Pool::iterator position;           // this contractee's entry in it
};

template <class Terms>
class ZELMatACOTMDContractor {
 public:
  using Contractee = typename Terms::ContracteeType;
  using Pool = std::list<Contractee*>;

  ZELMatACOTMDContractor() = default;
  // Contracts are not copied (see the header comment).
  ZELMatACOTMDContractor(const ZELMatACOTMDContractor&) {}
  ZELMatACOTMDContractor& operator=(const ZELMatACOTMDContractor&) { return *this; }

  // Ends every contract; each contractee is left not in contract and may
  // sign elsewhere. The notification reaches this class's own (empty) hook,
  // since a derived part no longer exists here.
  virtual ~ZELMatACOTMDContractor() {
    while (!contract_pool.empty()) {
      const std::size_t number_of_contracts = contract_pool.size();
      ZELMatACOTMDContractee<Terms>& contractee = *contract_pool.front();
      if (ZELMatACOTMDContractor* contractor = contractee.contractorPtr()) {
        contractor->notifyContracteeOnResignation(*contractor->fetchContracteePtr(contractee));
        contractor->hardResignation(contractee);
      }
      const std::size_t new_size = contract_pool.size();
      ZELMAT_ACOTMD_CHECK(number_of_contracts == new_size + 1);
    }
    ZELMAT_ACOTMD_CHECK(numberOfContractees() == 0);
  }

  // Puts `contractee` in contract with this contractor, at the end of the
  // list; a contract with another contractor is resigned first. Signing
  // again with the same contractor changes nothing.
  void signContractWith(Contractee& contractee) { implContractSignature(contractee); }

  bool isInContractWith(const ZELMatACOTMDContractee<Terms>& contractee) const {
    return contractee.contractorPtr() == this;
  }

  std::uint64_t numberOfContractees() const { return contract_pool.size(); }

 protected:
  virtual void notifyContracteeOnResignation(Contractee&) {}
  virtual void notifyContracteeOnSignature(Contractee&) {}
  // Around every change of contract_pool (see the header comment). Ends is
  // called however the change ends. `departing` is the contractee that
  // leaves, null for a signature; `destroyed` when it leaves by its own
  // destruction, its derived part already gone.
  virtual void poolChangeBegins(const ZELMatACOTMDContractee<Terms>* /*departing*/, bool /*destroyed*/) {}
  virtual void poolChangeEnds() {}

  // The position of a walk over contract_pool that calls out to code which
  // may end or sign contracts. `position` is the entry being visited; when
  // that entry is removed, `position` moves on to the entry after it (or to
  // an entry appended later, if it had reached the end) and
  // `positionRemoved` is set, so the walk must not touch the removed
  // contractee again and must not advance before visiting `position`.
  struct PoolWalk {
    typename Pool::iterator position;
    bool positionRemoved = false;
  };
  // At most one walk at a time; the walk must end before the PoolWalk dies.
  void beginPoolWalk(PoolWalk& walk) { _poolWalk = &walk; }
  void endPoolWalk() { _poolWalk = nullptr; }
  const PoolWalk* activePoolWalk() const { return _poolWalk; }

  Pool contract_pool;

 private:
  friend class ZELMatACOTMDContractee<Terms>;

  struct PoolChange {
    PoolChange(ZELMatACOTMDContractor& contractor, const ZELMatACOTMDContractee<Terms>* departing, bool destroyed)
        : _contractor(contractor) {
      _contractor.poolChangeBegins(departing, destroyed);
    }
    ~PoolChange() { _contractor.poolChangeEnds(); }
    PoolChange(const PoolChange&) = delete;
    PoolChange& operator=(const PoolChange&) = delete;

   private:
    ZELMatACOTMDContractor& _contractor;
  };

  void implContractSignature(Contractee& contractee) {
    if (isInContractWith(contractee)) return;
    if (contractee.isInContract()) contractee.resignateContract();
    ZELMAT_ACOTMD_CHECK(!contractee.isInContract());
    const PoolChange change(*this, nullptr, false);
    if (contract_pool.size() >= contract_pool.max_size()) throw std::length_error("list too long");
    contract_pool.push_back(&contractee);
    ZELMAT_ACOTMD_CHECK(!contract_pool.empty());
    const typename Pool::iterator last = std::prev(contract_pool.end());
    if (_poolWalk && _poolWalk->positionRemoved && _poolWalk->position == contract_pool.end())
      _poolWalk->position = last;
    static_cast<ZELMatACOTMDContractee<Terms>&>(contractee).contract =
        ZELMatACOTMDContractCarbonCopy<Terms>{this, &contract_pool, last};
    notifyContracteeOnSignature(contractee);
    ZELMAT_ACOTMD_CHECK(contractee.isInContract());
  }

  void hardResignation(ZELMatACOTMDContractee<Terms>& contractee) {
    ZELMAT_ACOTMD_CHECK(ensureConsistencyCallForHardResignation(contractee));
    const ZELMatACOTMDContractCarbonCopy<Terms>* copy = contractee.carbonCopy();
    if (!copy) ZELMAT_ACOTMD_UNREACHABLE();
    const typename Pool::iterator entry = copy->position;
    if (_poolWalk && _poolWalk->position == entry) {
      _poolWalk->position = std::next(entry);
      _poolWalk->positionRemoved = true;
    }
    const std::size_t old_contract_pool_size = contract_pool.size();
    contract_pool.erase(entry);
    const std::size_t new_contract_pool_size = contract_pool.size();
    ZELMAT_ACOTMD_CHECK(old_contract_pool_size - new_contract_pool_size == 1);
    contractee.contract = nullptr;
    ZELMAT_ACOTMD_CHECK(!contractee.isInContract());
  }

  void hardClearOnResignation(ZELMatACOTMDContractee<Terms>& contractee) {
    const PoolChange change(*this, &contractee, false);
    notifyContracteeOnResignation(*fetchContracteePtr(contractee));
    hardResignation(contractee);
  }

  void hardClearOnDestruction(ZELMatACOTMDContractee<Terms>& contractee) {
    const PoolChange change(*this, &contractee, true);
    hardResignation(contractee);
  }

  Contractee* fetchContracteePtr(ZELMatACOTMDContractee<Terms>& contractee) {
    ZELMAT_ACOTMD_CHECK(isInContractWith(contractee));
    const ZELMatACOTMDContractCarbonCopy<Terms>* copy = contractee.carbonCopy();
    if (!copy) ZELMAT_ACOTMD_UNREACHABLE();
    return *copy->position;
  }

  bool checkCC(const ZELMatACOTMDContractee<Terms>& contractee,
               const ZELMatACOTMDContractCarbonCopy<Terms>& copy) const {
    return copy.contractor == this && copy.pool == &contract_pool && contractee.isConsistent();
  }

  bool ensureConsistencyCallForHardResignation(const ZELMatACOTMDContractee<Terms>& contractee) const {
    const ZELMatACOTMDContractCarbonCopy<Terms>* copy = contractee.carbonCopy();
    return copy && checkCC(contractee, *copy);
  }

  PoolWalk* _poolWalk = nullptr;
};

template <class Terms>
class ZELMatACOTMDContractee {
 public:
  ZELMatACOTMDContractee() = default;
  // Contracts are not copied (see the header comment).
  ZELMatACOTMDContractee(const ZELMatACOTMDContractee&) {}
  ZELMatACOTMDContractee& operator=(const ZELMatACOTMDContractee&) { return *this; }

  // Leaves the contract without notifying the contractor.
  virtual ~ZELMatACOTMDContractee() {
    if (ZELMatACOTMDContractor<Terms>* contractor = contractorPtr()) contractor->hardClearOnDestruction(*this);
  }

  // Leaves the current contract and calls the contractor's resignation hook;
  // false when there was no contract (nothing happens then).
  bool resignateContract() {
    ZELMatACOTMDContractor<Terms>* contractor = contractorPtr();
    if (!contractor) return false;
    contractor->hardClearOnResignation(*this);
    return true;
  }

  bool isInContract() const {
    return contract.match([](const ZELMatACOTMDContractCarbonCopy<Terms>&) { return true; },
                          [](std::nullptr_t) { return false; });
  }

 private:
  friend class ZELMatACOTMDContractor<Terms>;

  const ZELMatACOTMDContractCarbonCopy<Terms>* carbonCopy() const {
    return contract.match(
        [](const ZELMatACOTMDContractCarbonCopy<Terms>& copy) -> const ZELMatACOTMDContractCarbonCopy<Terms>* {
          return &copy;
        },
        [](std::nullptr_t) -> const ZELMatACOTMDContractCarbonCopy<Terms>* { return nullptr; });
  }
  ZELMatACOTMDContractor<Terms>* contractorPtr() const {
    const ZELMatACOTMDContractCarbonCopy<Terms>* copy = carbonCopy();
    return copy ? copy->contractor : nullptr;
  }

  bool isConsistent() const {
    const ZELMatACOTMDContractCarbonCopy<Terms>* copy = carbonCopy();
    if (!copy) return true;
    return copy->pool == &copy->contractor->contract_pool && copy->position != copy->pool->end() &&
           static_cast<const ZELMatACOTMDContractee*>(*copy->position) == this;
  }

  ZELMatSumType<ZELMatACOTMDContractCarbonCopy<Terms>, std::nullptr_t> contract = nullptr;
};

#undef ZELMAT_ACOTMD_CHECK
#undef ZELMAT_ACOTMD_UNREACHABLE
