// ZELMatFrameAccurateTopic: the frame topic whose durations include the
// instrumentation's own work.
//
// OpenFrame and CloseFrameContent are delivered at once; OpenFrameContent
// and CloseFrame are held back (one event at most) until the next dispatcher
// call of any frame, and then carry the frame's whole opening or closing
// work. The last CloseFrame of a run therefore waits until another frame is
// opened or closed, and is dropped if none ever is. Subscribe through
// mat::frame::getAccurateTopic():
//
//   tracker.subscribeTo(mat::frame::getAccurateTopic());
//
// Only the dispatcher publishes on it.
#pragma once

#include <utility>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatSharedRef.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatFrameMessageDispatcher;

class ZELMatFrameAccurateTopic
    : public ZELMatTopic<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  ZELMatFrameAccurateTopic() = default;
  ZELMatFrameAccurateTopic(const ZELMatFrameAccurateTopic&) = default;
  ZELMatFrameAccurateTopic(ZELMatFrameAccurateTopic&&) = default;
  ZELMatFrameAccurateTopic& operator=(const ZELMatFrameAccurateTopic&) = default;
  ZELMatFrameAccurateTopic& operator=(ZELMatFrameAccurateTopic&&) = default;
  ~ZELMatFrameAccurateTopic() override;

  // True during the broadcast that delivers a held-back event released on a
  // caller's request (mat::frame::releaseHeldBackEvent()): the end of a
  // measured run, where subscribers that batch their output write it out.
  bool isReleasingOnRequest() const { return _releasingOnRequest; }

 private:
  friend class ZELMatFrameMessageDispatcher;

  // Holds back one event of frame `descriptor`.
  void addToBuffer(ZELMatFrameEventType event, const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor);
  // Records the held-back event in its frame's descriptor and queues its
  // message (not broadcast: the caller broadcasts next).
  void flushBufferAndUpdateFrame();

  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>> _buffer;
  // The last reading a frame left through its buffer pointer.
  mat::clock::TimerDuration _timerDurationBuffer;
  // The reading the dispatcher call that held back the pending event took
  // after broadcasting the event before it.
  mat::clock::TimerDuration _dispatchTimerDuration;
  bool _releasingOnRequest = false;
};
