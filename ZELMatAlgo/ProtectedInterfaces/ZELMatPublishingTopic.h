// ZELMatPublishingTopic<MessageType, Terms>: a ZELMatTopic that its derived
// class publishes on.
//
// ZELMatTopic keeps emplaceMessage() and broadcast() to its friends (the
// frame topics and their dispatcher). A class that owns a topic of its own,
// a replay of recorded frame messages into a tracker for example, derives
// from this one instead: the two are protected here, with the behaviour
// ZELMatTopic.h describes. They reach objects of this kind only, never a
// plain ZELMatTopic such as a frame topic, so the frame topics stay the
// dispatcher's alone.
//
//   class Replay : public ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
//    public:
//     void publish(const ZELMatFrameTopicMessage& m) { (void)emplaceMessage(m); (void)broadcast(); }
//   };
//   Replay replay;
//   tracker.subscribeTo(replay);                 // a subscriber of the topic base, like any other
#pragma once

#include <utility>

#include "ZELMatErrorMonad.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"
#include "ZELMatUnit.h"

template <class MessageType, class Terms = ZELMatTopicContractTerms<MessageType>>
class ZELMatPublishingTopic : public ZELMatTopic<MessageType, Terms> {
  using Topic = ZELMatTopic<MessageType, Terms>;

 public:
  ZELMatPublishingTopic() = default;
  ZELMatPublishingTopic(const ZELMatPublishingTopic&) = default;
  ZELMatPublishingTopic(ZELMatPublishingTopic&&) = default;
  ZELMatPublishingTopic& operator=(const ZELMatPublishingTopic&) = default;
  ZELMatPublishingTopic& operator=(ZELMatPublishingTopic&&) = default;
  ~ZELMatPublishingTopic() override = default;

 protected:
  // ZELMatTopic::emplaceMessage: queues a message built from `arguments`;
  // an error, and nothing queued, during a broadcast.
  template <class... Arguments>
  ZELMatErrorMonad<ZELMatUnit> emplaceMessage(Arguments&&... arguments) {
    return Topic::emplaceMessage(std::forward<Arguments>(arguments)...);
  }
  // ZELMatTopic::broadcast: delivers the queue and empties it; an error,
  // and nothing disturbed, during another broadcast.
  ZELMatErrorMonad<ZELMatUnit> broadcast() { return Topic::broadcast(); }
};
