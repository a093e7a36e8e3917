// ZELMatTopic<MessageType, Terms>: a queue of messages delivered in batches
// to every subscriber, in subscription order.
//
// Publishing is two steps: emplaceMessage() queues a message, broadcast()
// runs each subscriber through StartMessageBroadcast(), one ReceiveMessage()
// per queued message and EndMessageBroadcast(), then empties the queue.
// Both are private: anybody may subscribe to a topic, but only its friends,
// the frame topics and their dispatcher, publish on a plain ZELMatTopic. A
// class that publishes on a topic of its own derives from
// ZELMatPublishingTopic (ZELMatPublishingTopic.h), which opens the two to
// its derived classes for objects of that kind only, so that no other class
// can publish on the frame topics (not even through a pointer to member).
//
//   class EventTopic : public ZELMatPublishingTopic<Event> {
//    public:
//     void publish(const Event& e) { (void)emplaceMessage(e); (void)broadcast(); }
//   };
//
// Reentrancy is refused by value: while a broadcast runs, emplaceMessage()
// and broadcast() return an error and change nothing, so a hook cannot
// publish into the topic that is calling it.
//
// Subscriptions may change during a broadcast. A subscriber that joins from
// a hook is appended and served in the same broadcast; one that leaves (or is
// destroyed, or removed by another) is not called again; every other
// subscriber is served once, in order. A hook that throws ends the broadcast:
// the exception passes, the batch is dropped and the topic is idle again.
//
// Destroying a topic drops its undelivered messages and releases its
// subscribers. A copy of a topic carries a copy of the queue but no
// subscriber and is idle.
#pragma once

#include <deque>
#include <utility>

#include "ZELMatAutoCleaningOneToManyDependency.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"
#include "ZELMatUnit.h"

class ZELMatFrameImmediateTopic;
class ZELMatFrameAccurateTopic;
class ZELMatFrameTopicBase;
class ZELMatFrameMessageDispatcher;
template <class MessageType, class Terms>
class ZELMatPublishingTopic;

template <class MessageType, class Terms = ZELMatTopicContractTerms<MessageType>>
class ZELMatTopic : public ZELMatACOTMDContractor<Terms> {
  using Contractor = ZELMatACOTMDContractor<Terms>;

 public:
  using Subscriber = ZELMatSubscriber<MessageType, Terms>;

  ZELMatTopic() = default;
  // A broadcasting topic's queue is the batch being delivered: a copy or a
  // move from it copies the batch, an assignment onto it leaves it alone.
  ZELMatTopic(const ZELMatTopic& other) : Contractor(other), _messageQueue(other._messageQueue) {}
  ZELMatTopic(ZELMatTopic&& other) : Contractor(other) { takeQueueOf(other); }
  ZELMatTopic& operator=(const ZELMatTopic& other) {
    Contractor::operator=(other);
    if (this != &other && !_isBroadcasting) _messageQueue = other._messageQueue;
    return *this;
  }
  ZELMatTopic& operator=(ZELMatTopic&& other) {
    Contractor::operator=(other);
    if (this != &other && !_isBroadcasting) takeQueueOf(other);
    return *this;
  }
  ~ZELMatTopic() override = default;

  // Same as the subscriber's subscribeTo(*this).
  void addSubscriber(Subscriber& subscriber) {
    this->signContractWith(static_cast<typename Terms::ContracteeType&>(subscriber));
  }

 private:
  // The publishing side (see above).
  friend class ZELMatFrameImmediateTopic;
  friend class ZELMatFrameAccurateTopic;
  friend class ZELMatFrameTopicBase;
  friend class ZELMatFrameMessageDispatcher;
  friend class ZELMatPublishingTopic<MessageType, Terms>;

  // Constructs a message from `arguments` at the back of the queue.
  template <class... Arguments>
  ZELMatErrorMonad<ZELMatUnit> emplaceMessage(Arguments&&... arguments) {
    if (_isBroadcasting)
      return ZELMatErrorMonad<ZELMatUnit>::fromError(
          "In ZELMatTopic<MessageType>::emplaceMessage : emplaceMessage have been called during a broadcast "
          "operation. Reentrancy is forbidden.");
    _messageQueue.emplace_back(std::forward<Arguments>(arguments)...);
    return ZELMatUnit{};
  }

  // True when a broadcast now would call somebody or drop something; when
  // false, emplacing a message and broadcasting it leaves the topic as it was.
  bool broadcastHasEffect() const { return !this->contract_pool.empty() || !_messageQueue.empty(); }

  // Delivers the queue to every subscriber and empties it.
  ZELMatErrorMonad<ZELMatUnit> broadcast() {
    if (_isBroadcasting)
      return ZELMatErrorMonad<ZELMatUnit>::fromError(
          "In ZELMatTopic<MessageType>::broadcast : broadcast have been called during another broadcast "
          "operation. Reentrancy is forbidden.");
    typename Contractor::PoolWalk walk{this->contract_pool.begin(), false};
    BroadcastScope scope(*this, walk);
    while (walk.position != this->contract_pool.end()) {
      walk.positionRemoved = false;
      if (servesInBroadcast(**walk.position)) broadcastToSubscriber(**walk.position);
      if (!walk.positionRemoved) ++walk.position;
    }
    return ZELMatUnit{};
  }

  // Whether a broadcast calls `subscriber`: a topic that reaches some
  // subscribers another way leaves them out here.
  virtual bool servesInBroadcast(const Subscriber& /*subscriber*/) const { return true; }

  // Marks the topic as broadcasting for its lifetime; on the way out, normal
  // or not, the batch is dropped and the topic is idle again.
  class BroadcastScope {
   public:
    BroadcastScope(ZELMatTopic& topic, typename Contractor::PoolWalk& walk) : _topic(topic) {
      _topic._isBroadcasting = true;
      _topic.beginPoolWalk(walk);
    }
    ~BroadcastScope() {
      _topic.endPoolWalk();
      _topic._messageQueue.clear();
      _topic._isBroadcasting = false;
    }
    BroadcastScope(const BroadcastScope&) = delete;
    BroadcastScope& operator=(const BroadcastScope&) = delete;

   private:
    ZELMatTopic& _topic;
  };

  // One subscriber's share: start, the whole batch, end. Stops as soon as
  // the subscriber is no longer in the list (it may even be gone).
  void broadcastToSubscriber(Subscriber& subscriber) {
    const bool& removed = this->activePoolWalk()->positionRemoved;
    subscriber.StartMessageBroadcast();
    if (removed) return;
    for (const MessageType& message : _messageQueue) {
      subscriber.ReceiveMessage(message);
      if (removed) return;
    }
    subscriber.EndMessageBroadcast();
  }

  void takeQueueOf(ZELMatTopic& other) {
    if (other._isBroadcasting) {
      _messageQueue = other._messageQueue;
    } else {
      _messageQueue = std::move(other._messageQueue);
    }
  }

  bool _isBroadcasting = false;
  std::deque<MessageType> _messageQueue;
};
