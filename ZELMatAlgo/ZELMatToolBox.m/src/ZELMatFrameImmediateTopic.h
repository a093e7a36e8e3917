// ZELMatFrameImmediateTopic: the frame topic that delivers every event while
// the frame's constructor or destructor is still running.
//
// Its durations stop when the message is built, so they leave out the
// instrumentation's own work that follows on the same event. Subscribe
// through mat::frame::getImmediateTopic():
//
//   tracker.subscribeTo(mat::frame::getImmediateTopic());
//
// Only the dispatcher publishes on it.
#pragma once

#include "ZELMatFrameTopicMessage.h"
#include "ZELMatFrameTopicBase.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatFrameMessageDispatcher;

class ZELMatFrameImmediateTopic : public ZELMatFrameTopicBase {
 public:
  ZELMatFrameImmediateTopic() = default;
  ZELMatFrameImmediateTopic(const ZELMatFrameImmediateTopic&) = default;
  ZELMatFrameImmediateTopic(ZELMatFrameImmediateTopic&&) = default;
  ZELMatFrameImmediateTopic& operator=(const ZELMatFrameImmediateTopic&) = default;
  ZELMatFrameImmediateTopic& operator=(ZELMatFrameImmediateTopic&&) = default;
  ~ZELMatFrameImmediateTopic() override;

 private:
  friend class ZELMatFrameMessageDispatcher;
};
