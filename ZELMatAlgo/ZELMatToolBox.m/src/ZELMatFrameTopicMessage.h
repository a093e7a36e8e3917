// ZELMatFrameTopicMessage: what the frame topics publish for each frame
// event.
//
// `duration` is the phase that the event ends (zero for OpenFrame) and
// `eventTime` the event's instant: the frame's creation plus the elapsed
// times of the phases before it. The frame descriptor is shared with the
// frame and every other message about it; a moved-from message keeps it.
//
//   void ReceiveMessage(const ZELMatFrameTopicMessage& m) override {
//     if (m.eventType == ZELMatFrameEventType::CloseFrameContent)
//       contentMicroseconds += m.duration.elapsedTime;
//   }
#pragma once

#include <ostream>

#include "TimerDuration.h"
#include "WallTimePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatSharedRef.h"

struct ZELMatFrameTopicMessage {
  ZELMatFrameTopicMessage(ZELMatFrameEventType eventType_,
                          const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor_,
                          const mat::clock::TimerDuration& duration_, const mat::clock::WallTimePoint& eventTime_)
      : eventType(eventType_), frameDescriptor(frameDescriptor_), duration(duration_), eventTime(eventTime_) {}
  // The descriptor reference has no move: moving copies every field.
  ZELMatFrameTopicMessage(const ZELMatFrameTopicMessage&) = default;
  ZELMatFrameTopicMessage(ZELMatFrameTopicMessage&&) = default;
  ZELMatFrameTopicMessage& operator=(const ZELMatFrameTopicMessage&) = default;
  ZELMatFrameTopicMessage& operator=(ZELMatFrameTopicMessage&&) = default;
  ~ZELMatFrameTopicMessage() = default;

  ZELMatFrameEventType eventType;
  ZELMatSharedRef<ZELMatFrameDescriptor> frameDescriptor;
  mat::clock::TimerDuration duration;
  mat::clock::WallTimePoint eventTime;
};

// ZELMatFrameTopicMessage[eventType=..., eventTime=<local time>, frameDescriptor=...];
// the duration is not written.
std::ostream& operator<<(std::ostream& out, const ZELMatFrameTopicMessage& message);
