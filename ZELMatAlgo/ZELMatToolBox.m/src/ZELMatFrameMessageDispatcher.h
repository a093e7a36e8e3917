// ZELMatFrameMessageDispatcher: the process's one publisher of frame events.
//
// Every ZELMatFrame reports to it when it is built and when it is destroyed;
// it publishes the frame's four events on its immediate topic at once and on
// its accurate topic with the corrected durations (ZELMatFrameAccurateTopic.h).
// The one instance is built during the library's static initialisation,
// before the trace streams, and destroyed after them.
//
//   struct Log : ZELMatSubscriber<ZELMatFrameTopicMessage> {
//     void ReceiveMessage(const ZELMatFrameTopicMessage& m) override { std::cout << m << '\n'; }
//   } log;
//   log.subscribeTo(mat::frame::getImmediateTopic());
//
// Nothing is locked: frames are opened and closed from one thread at a time,
// nested as scopes, and never from inside a frame-topic subscriber's hook.
// Refused messages (a hook that publishes) are silently dropped.
#pragma once

#include "TimerDuration.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameImmediateTopic.h"

class ZELMatFrame;

namespace mat::frame {
void releaseHeldBackEvent();
}

class ZELMatFrameMessageDispatcher {
 public:
  static ZELMatFrameMessageDispatcher& getInstance() { return singletonInstance; }

  ZELMatFrameAccurateTopic& getAccurateTopic() { return _accurateTopic; }
  ZELMatFrameImmediateTopic& getImmediateTopic() { return _immediateTopic; }

  ZELMatFrameMessageDispatcher(const ZELMatFrameMessageDispatcher&) = default;
  ZELMatFrameMessageDispatcher(ZELMatFrameMessageDispatcher&&) = default;
  ZELMatFrameMessageDispatcher& operator=(const ZELMatFrameMessageDispatcher&) = default;
  ZELMatFrameMessageDispatcher& operator=(ZELMatFrameMessageDispatcher&&) = default;
  ~ZELMatFrameMessageDispatcher();

 private:
  friend class ZELMatFrame;

  ZELMatFrameMessageDispatcher();

  // Publishes the opening of `frame`: OpenFrame on both topics, then
  // OpenFrameContent (held back on the accurate topic).
  void BuildFrame(ZELMatFrame& frame);
  // Publishes the closing of `frame`, whose content took `contentDuration`:
  // CloseFrameContent on both topics, then CloseFrame (held back on the
  // accurate topic).
  void DestroyFrame(ZELMatFrame& frame, const mat::clock::TimerDuration& contentDuration);

  // Emplaces a message on `topic` and broadcasts it.
  template <class Topic, class... Arguments>
  static void publish(Topic& topic, Arguments&&... arguments);
  friend void mat::frame::releaseHeldBackEvent();

  // Queues the accurate topic's held-back event, if any, and broadcasts.
  void releaseHeldBackEvent();

  ZELMatFrameAccurateTopic _accurateTopic;
  ZELMatFrameImmediateTopic _immediateTopic;

  static ZELMatFrameMessageDispatcher singletonInstance;
};

namespace mat::frame {
// The process dispatcher's topics.
ZELMatFrameAccurateTopic& getAccurateTopic();
ZELMatFrameImmediateTopic& getImmediateTopic();

// Publishes the accurate topic's held-back event now, as the next frame's
// opening or closing would: the last frame event of a run (the CloseFrame of
// the last frame closed) is held back until another frame event comes, so a
// measured run calls this once at its end to have its last frame reported.
// Creates no frame; does nothing when no event is held back; the immediate
// topic is not touched. Like frames, not to be called from inside a
// frame-topic subscriber's hook (the topic would refuse the message).
//
//   {
//     ZELMatFrame frame(outerPoint);
//     work();
//   }
//   mat::frame::releaseHeldBackEvent();   // `outer` is reported now
void releaseHeldBackEvent();
}  // namespace mat::frame
