// ZELMatTopicContractTerms<MessageType>: the contract terms between a topic
// and its subscribers.
//
// It names the contractee class of the one-to-many contracts that carry the
// subscriptions (ZELMatAutoCleaningOneToManyDependency.h): topics of
// MessageType store and notify their subscribers as
// ZELMatSubscriber<MessageType, ZELMatTopicContractTerms<MessageType>>.
//
//   using Terms = ZELMatTopicContractTerms<Event>;
//   ZELMatTopic<Event, Terms> topic;        // a contractor of these terms
//   ZELMatSubscriber<Event, Terms> sub;     // a contractee of these terms
#pragma once

template <class MessageType, class Terms>
class ZELMatSubscriber;

template <class MessageType>
class ZELMatTopicContractTerms {
 public:
  using ContracteeType = ZELMatSubscriber<MessageType, ZELMatTopicContractTerms<MessageType>>;
};
