// ZELMatGrowOnlyList<Node>: a process-wide list of nodes that a signal
// handler may walk at any moment. Internal to the library.
//
// Nodes are linked once, at the head, and never unlinked nor freed while the
// process runs; an owner that is done with its node hands it back by
// clearing its `inUse` flag, and the next take() reuses it. So a walk needs
// no lock and allocates nothing, whatever the other threads do meanwhile.
// A Node has two members the list reaches (ZELMatGrowOnlyListLink gives
// both):
//   std::atomic<bool> inUse;  // set by take(), cleared by the owner (release)
//   Node* next;               // the list's own: set once, before linking
//
//   struct Record : ZELMatGrowOnlyListLink<Record> { std::atomic<int> state{0}; };
//   constinit ZELMatGrowOnlyList<Record> records;
//   Record& mine = records.take();                       // on the owner's thread
//   ...
//   mine.inUse.store(false, std::memory_order_release);  // handed back
//   for (const Record* r = records.first(); r; r = r->next) ...  // in a handler
#pragma once

#include <atomic>

template <class Node>
struct ZELMatGrowOnlyListLink {
  std::atomic<bool> inUse{false};
  Node* next = nullptr;
};

template <class Node>
class ZELMatGrowOnlyList {
 public:
  constexpr ZELMatGrowOnlyList() = default;
  ZELMatGrowOnlyList(const ZELMatGrowOnlyList&) = delete;
  ZELMatGrowOnlyList& operator=(const ZELMatGrowOnlyList&) = delete;

  // A node nobody uses, now marked in use: a handed-back one (its other
  // members as its last owner left them), or a new default-constructed one
  // linked at the head. Safe on any thread; not async-signal-safe (may
  // allocate). The acquire on `inUse` orders the last owner's hand-back
  // before the new owner's use.
  Node& take() {
    for (Node* node = _head.load(std::memory_order_acquire); node; node = node->next) {
      bool inUse = false;
      if (node->inUse.compare_exchange_strong(inUse, true, std::memory_order_acquire)) return *node;
    }
    // Never freed: a handler may be walking the list at any time.
    Node* node = new Node;
    node->inUse.store(true, std::memory_order_relaxed);
    Node* head = _head.load(std::memory_order_relaxed);
    do {
      node->next = head;
    } while (!_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    return *node;
  }

  // The newest node, or null; follow `next` from there. Async-signal-safe.
  const Node* first() const { return _head.load(std::memory_order_acquire); }
  Node* first() { return _head.load(std::memory_order_acquire); }

 private:
  std::atomic<Node*> _head{nullptr};
};
