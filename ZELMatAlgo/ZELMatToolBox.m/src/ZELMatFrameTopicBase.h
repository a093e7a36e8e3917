// ZELMatFrameTopicBase: what the two frame topics share, their subscribers
// of two kinds. Internal to the frame topics; subscribe through
// mat::frame::getAccurateTopic() or mat::frame::getImmediateTopic().
//
// An ordinary subscriber is served by the topic's broadcasts, which the
// dispatcher serialises over all threads: one broadcast at a time, so its
// hooks are never re-entered. A subscriber that receives concurrently
// (ZELMatConcurrentFrameSubscriber.h) is left out of the broadcasts: each
// thread hands its messages to it directly, reading the topic's list of such
// subscribers without a lock; a subscriber that leaves that list waits until
// no thread still reads the list it was in (a grace period over the threads'
// delivery counters, ZELMatFrameThreadState.h).
//
// Every change of the subscribers takes the broadcast lock, so a change
// from any thread meets no broadcast half done. An ordinary subscriber
// destroyed while another thread broadcasts may already have been called
// with its derived part gone: that breaks the rule that such a subscriber
// leaves before other threads' frames stop reaching it, and the process
// stops with a message naming the subscriber's type.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "ZELMatFrameTopicMessage.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatConcurrentFrameSubscriber;
class ZELMatFrameMessageDispatcher;

class ZELMatFrameTopicBase
    : public ZELMatTopic<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  // A copy has subscribers of neither kind.
  ZELMatFrameTopicBase() = default;
  ZELMatFrameTopicBase(const ZELMatFrameTopicBase& other) : ZELMatTopic(other) {}
  ZELMatFrameTopicBase(ZELMatFrameTopicBase&& other) : ZELMatTopic(std::move(other)) {}
  ZELMatFrameTopicBase& operator=(const ZELMatFrameTopicBase& other) {
    ZELMatTopic::operator=(other);
    return *this;
  }
  ZELMatFrameTopicBase& operator=(ZELMatFrameTopicBase&& other) {
    ZELMatTopic::operator=(std::move(other));
    return *this;
  }
  // The list of concurrent subscribers is left for threads that may still
  // publish at the very end of the process.
  ~ZELMatFrameTopicBase() override;

  // An immutable list of concurrent subscribers, replaced whole on every change.
  struct Concurrent {
    std::vector<ZELMatConcurrentFrameSubscriber*> subscribers;
  };

 private:
  friend class ZELMatFrameMessageDispatcher;
  friend class ZELMatConcurrentFrameSubscriber;

  // The concurrent subscribers as a delivering thread reads them: null when
  // there are none. Read inside a delivery (see the dispatcher).
  const Concurrent* concurrentSubscribers() const { return _concurrent.load(std::memory_order_seq_cst); }
  bool hasConcurrentSubscribers() const { return _concurrent.load(std::memory_order_relaxed) != nullptr; }
  // Whether anybody is served by broadcasts (read without the lock).
  bool hasSerialisedSubscribers() const { return _serialised.load(std::memory_order_relaxed) != 0; }
  // Under the broadcast lock: a broadcast now would call somebody or drop something.
  bool broadcastServesSomebody() const;

  bool servesInBroadcast(const Subscriber& subscriber) const override { return !subscriber.receivesConcurrently(); }
  void notifyContracteeOnSignature(Subscriber& subscriber) override;
  void notifyContracteeOnResignation(Subscriber& subscriber) override;
  void poolChangeBegins(const ZELMatACOTMDContractee<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>* departing,
                        bool destroyed) override;
  void poolChangeEnds() override;
  void replaceConcurrent(std::unique_ptr<Concurrent> next);
  // The broadcast lock, unless the calling thread holds it already (a
  // change from a hook).
  static std::unique_lock<std::mutex> broadcastLockUnlessHeld();
  // How many lists have been replaced so far.
  std::uint64_t replacedCount();
  // Frees the first `count` lists ever replaced, those that no thread reads
  // any more once a grace period that began after their replacement ends.
  void freeReplaced(std::uint64_t count);

  std::atomic<const Concurrent*> _concurrent{nullptr};
  std::atomic<std::uint64_t> _serialised{0};
  // Replaced lists not yet freed, the oldest first, and how many went
  // before them; under the broadcast lock.
  std::deque<std::unique_ptr<const Concurrent>> _replaced;
  std::uint64_t _freed = 0;
  bool _changeLocked = false;  // the change in progress took the lock
  // The type of each ordinary subscriber as it joined, for the message of a
  // broken rule; under the broadcast lock.
  std::unordered_map<const ZELMatACOTMDContractee<ZELMatTopicContractTerms<ZELMatFrameTopicMessage>>*,
                     const std::type_info*>
      _subscriberTypes;
};
