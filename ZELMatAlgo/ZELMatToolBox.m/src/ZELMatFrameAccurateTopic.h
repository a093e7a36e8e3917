// ZELMatFrameAccurateTopic: the frame topic whose durations include the
// instrumentation's own work.
//
// OpenFrame and CloseFrameContent are delivered at once; OpenFrameContent
// and CloseFrame are held back (one event at most per thread) until the next
// dispatcher call of a frame of the same thread, and then carry the frame's
// whole opening or closing work. The last CloseFrame of a thread therefore
// waits until that thread opens or closes another frame, calls
// mat::frame::releaseHeldBackEvent() or ends; on the thread that loaded the
// library it is dropped at the end of the process if none of these comes.
// Subscribe through mat::frame::getAccurateTopic():
//
//   tracker.subscribeTo(mat::frame::getAccurateTopic());
//
// Only the dispatcher publishes on it.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatSharedRef.h"
#include "ZELMatFrameTopicBase.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatFrameMessageDispatcher;
class ZELMatFrameThreadState;

class ZELMatFrameAccurateTopic : public ZELMatFrameTopicBase {
 public:
  ZELMatFrameAccurateTopic() = default;
  ZELMatFrameAccurateTopic(const ZELMatFrameAccurateTopic&) = default;
  ZELMatFrameAccurateTopic(ZELMatFrameAccurateTopic&&) = default;
  ZELMatFrameAccurateTopic& operator=(const ZELMatFrameAccurateTopic&) = default;
  ZELMatFrameAccurateTopic& operator=(ZELMatFrameAccurateTopic&&) = default;
  ~ZELMatFrameAccurateTopic() override;

  // True, on the calling thread, during the delivery of a held-back event
  // that thread released on request (mat::frame::releaseHeldBackEvent()):
  // the end of a measured run, where subscribers that batch their output
  // write it out.
  bool isReleasingOnRequest() const;

 private:
  friend class ZELMatFrameMessageDispatcher;

  // Holds back one event of frame `descriptor`, of `thread`
  // (ZELMatFrameThreadState.h, where the held-back event and its readings live).
  static void addToBuffer(ZELMatFrameThreadState& thread, ZELMatFrameEventType event,
                          const ZELMatSharedRef<ZELMatFrameDescriptor>& descriptor);
  // Records the held-back event of `thread`, if any, in its frame's
  // descriptor; its message when `wanted` is set (the caller publishes it).
  static std::optional<ZELMatFrameTopicMessage> flushBufferAndUpdateFrame(ZELMatFrameThreadState& thread, bool wanted);
};
