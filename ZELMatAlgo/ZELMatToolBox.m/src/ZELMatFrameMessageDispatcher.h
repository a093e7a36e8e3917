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
// Nothing is locked: the dispatcher, its topics and their subscribers serve
// one thread at a time. That thread is the one whose frames are open: a frame
// opened on another thread meanwhile is not published (ZELMatFrame.h), so
// subscribers never see two threads' frames interleave, and once the last
// open frame has closed any thread may take its turn. Frames nest as scopes
// and are never opened from inside a frame-topic subscriber's hook. Refused
// messages (a hook that publishes) are silently dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "TimerDuration.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameImmediateTopic.h"

class ZELMatCodePoint;
class ZELMatFrame;
class ZELMatFrameTimerHandler;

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
  friend class ZELMatFrameTimerHandler;

  // Which thread publishes frames now, and how many of its frames are open.
  // Only the thread holding the turn counts its frames; the turn passes
  // through the atomic holder, which orders the dispatcher's state between
  // the thread that gives the turn back and the one that takes it next.
  class ThreadTurn {
   public:
    ThreadTurn() = default;
    // A copy has no frame open and no warning behind it.
    ThreadTurn(const ThreadTurn&) {}
    ThreadTurn& operator=(const ThreadTurn&) { return *this; }

    // True when thread `me` holds the turn or takes it now; one identity
    // comparison when it holds it already.
    bool take(std::uint64_t me) {
      std::uint64_t holder = _holder.load(std::memory_order_acquire);
      if (holder == me) return true;
      return holder == 0 && _holder.compare_exchange_strong(holder, me, std::memory_order_acquire);
    }
    // Gives the turn back; by its holder only.
    void giveBack() { _holder.store(0, std::memory_order_release); }
    // True the first time only, from any thread.
    bool firstRefusal() { return !_refusedBefore.exchange(true, std::memory_order_relaxed); }

    std::uint64_t openFrames = 0;  // the holder's open frames

   private:
    std::atomic<std::uint64_t> _holder{0};  // thread number, 0: nobody
    std::atomic<bool> _refusedBefore{false};
  };

  ZELMatFrameMessageDispatcher();

  // Lets `frame`, about to open on `codePoint`, be published: true when its
  // thread holds the turn or takes it now. Otherwise the frame stays
  // unpublished, and the first such frame of the process says so on
  // standard error.
  bool admitFrame(ZELMatFrameTimerHandler& frame, const ZELMatCodePoint& codePoint);
  // The end of an admitted frame: its thread gives the turn back with its
  // last open frame.
  void leaveFrame();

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
  // The same on a caller's request: only when an event is held back and the
  // calling thread may publish.
  void releaseHeldBackEventOnRequest();

  ZELMatFrameAccurateTopic _accurateTopic;
  ZELMatFrameImmediateTopic _immediateTopic;
  ThreadTurn _turn;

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
// Creates no frame; does nothing when no event is held back, or when frames
// of another thread are open; the immediate topic is not touched. Like
// frames, not to be called from inside a frame-topic subscriber's hook (the
// topic would refuse the message). Subscribers that batch their output (a
// ZELMatPerformanceTracker with batched flushing) write it out at the end of
// the broadcast that delivers the released event.
//
//   {
//     ZELMatFrame frame(outerPoint);
//     work();
//   }
//   mat::frame::releaseHeldBackEvent();   // `outer` is reported now
void releaseHeldBackEvent();
}  // namespace mat::frame
