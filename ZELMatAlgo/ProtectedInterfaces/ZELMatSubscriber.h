// ZELMatSubscriber<MessageType, Terms>: the receiving side of a ZELMatTopic.
//
// A subscriber joins one topic at a time (subscribeTo, or the topic's
// addSubscriber) and leaves it by resignateContract(), by subscribing
// elsewhere or by being destroyed; a destroyed topic releases it. During each
// broadcast of its topic it gets StartMessageBroadcast(), one
// ReceiveMessage() per queued message, then EndMessageBroadcast(). Messages
// are lent by const reference for the length of the call: copy what you keep.
//
//   class Printer : public ZELMatSubscriber<Event, ZELMatTopicContractTerms<Event>> {
//     void ReceiveMessage(const Event& e) override { std::cout << e << '\n'; }
//   };
//   Printer p;
//   p.subscribeTo(topic);
//
// A subscriber that leaves its topic from inside one of these hooks gets no
// further call of that broadcast. Publishing from a hook into the topic that
// is broadcasting is refused (the topic returns an error value).
#pragma once

#include "ZELMatAutoCleaningOneToManyDependency.h"
#include "ZELMatTopicContractTerms.h"

template <class MessageType, class Terms>
class ZELMatTopic;

template <class MessageType, class Terms = ZELMatTopicContractTerms<MessageType>>
class ZELMatSubscriber : public ZELMatACOTMDContractee<Terms> {
 public:
  ZELMatSubscriber() = default;
  ZELMatSubscriber(const ZELMatSubscriber&) = default;
  ZELMatSubscriber& operator=(const ZELMatSubscriber&) = default;
  ~ZELMatSubscriber() override = default;

  // Joins `topic` at the end of its subscribers, leaving any other topic
  // first; joining the same topic again changes nothing.
  void subscribeTo(ZELMatTopic<MessageType, Terms>& topic) {
    topic.signContractWith(static_cast<typename Terms::ContracteeType&>(*this));
  }

  // True for a subscriber that the frame topics serve apart from their
  // broadcasts, on every publishing thread at once
  // (ZELMatConcurrentFrameSubscriber.h); false for every other.
  virtual bool receivesConcurrently() const { return false; }

 protected:
  virtual void StartMessageBroadcast() {}
  virtual void EndMessageBroadcast() {}
  virtual void ReceiveMessage(const MessageType&) {}

 private:
  friend class ZELMatTopic<MessageType, Terms>;
};

#include "ZELMatTopic.h"
