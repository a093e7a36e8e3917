// ZELMatFrameMessageDispatcher: the process's one publisher of frame events.
//
// Every ZELMatFrame reports to it when it is built and when it is destroyed;
// it publishes the frame's four events on its immediate topic at once and on
// its accurate topic with the corrected durations (ZELMatFrameAccurateTopic.h).
// The one instance is built during the library's static initialisation,
// before the trace streams, and never destroyed: threads that outlive
// main() (detached ones) go on opening frames while the static objects are
// destroyed, and find the topics as they were.
//
//   struct Log : ZELMatSubscriber<ZELMatFrameTopicMessage> {
//     void ReceiveMessage(const ZELMatFrameTopicMessage& m) override { std::cout << m << '\n'; }
//   } log;
//   log.subscribeTo(mat::frame::getImmediateTopic());
//
// Frames of every thread are published. Each thread nests its own frames,
// and on each thread the messages of both topics come in the order of one
// thread alone, the accurate topic's held-back event included (one per
// thread, ZELMatFrameAccurateTopic.h); mat::frame::threadNumber() tells a
// hook which thread the message comes from.
//
// Two kinds of subscribers (ZELMatFrameTopicBase.h). An ordinary subscriber
// sees one broadcast at a time, whichever thread it comes from, and its
// hooks are never re-entered: while either topic has one, the dispatcher
// calls of all threads take one lock. A subscriber that receives
// concurrently (ZELMatConcurrentFrameSubscriber.h: the performance tracker,
// the timeline writer) is handed each thread's messages by that thread, with
// no lock shared by the threads, so frames watched only by such subscribers
// do not wait for one another's broadcasts. With no subscriber nothing is
// locked and a frame writes no memory that other threads share.
//
// Rules that stay: a frame is closed on the thread that opened it; frames
// are neither opened nor closed inside a frame-topic subscriber's hook (the
// process ends with a message that says so); a hook does not wait for
// another thread's frames (that thread waits for the hook's broadcast).
// Subscriptions may change while other threads open and close frames: a
// change waits for the broadcast in progress, a concurrent subscriber that
// leaves waits until no thread runs its hooks, and a thread's frames reach
// the new set of subscribers from its next dispatcher call on. An ordinary
// subscriber leaves its topic (resignateContract()) before it is destroyed
// while other threads' frames may reach it (see ZELMatFrameTopicBase.h).
// Refused messages (a hook that publishes) are silently dropped.
//
// A thread's frames still open when the thread ends are never closed (a
// frame is a scope, so only a frame kept in thread-local or leaked storage
// can be); the held-back event of a thread that ends is published then
// (ZELMatFrameThreadState.h). At the end of the process, frames still open
// and the held-back event of the thread that loaded the library are dropped
// unreported, as are undelivered messages.
#pragma once

#include <mutex>
#include <thread>

#include "TimerDuration.h"
#include "ZELMatFrameAccurateTopic.h"
#include "ZELMatFrameImmediateTopic.h"

class ZELMatFrame;
class ZELMatFrameThreadState;

namespace mat::frame {
void releaseHeldBackEvent();
}

class ZELMatFrameMessageDispatcher {
 public:
  static ZELMatFrameMessageDispatcher& getInstance();

  ZELMatFrameAccurateTopic& getAccurateTopic() { return _accurateTopic; }
  ZELMatFrameImmediateTopic& getImmediateTopic() { return _immediateTopic; }

  ZELMatFrameMessageDispatcher(const ZELMatFrameMessageDispatcher&) = default;
  ZELMatFrameMessageDispatcher(ZELMatFrameMessageDispatcher&&) = default;
  ZELMatFrameMessageDispatcher& operator=(const ZELMatFrameMessageDispatcher&) = default;
  ZELMatFrameMessageDispatcher& operator=(ZELMatFrameMessageDispatcher&&) = default;
  ~ZELMatFrameMessageDispatcher();

 private:
  friend class ZELMatFrame;
  friend class ZELMatFrameThreadState;
  // The topics' subscriber changes take the broadcast lock.
  friend class ZELMatFrameTopicBase;
  // A crash report stops the broadcasts before it reads the subscribers' batches.
  friend class ZELMatCrashReportAccess;

  // The lock of the broadcasts. A copy of the dispatcher has a lock of its own.
  struct BroadcastMutex {
    BroadcastMutex() = default;
    BroadcastMutex(const BroadcastMutex&) {}
    BroadcastMutex& operator=(const BroadcastMutex&) { return *this; }
    std::mutex mutex;
  };
  // Held for a dispatcher call while either topic has an ordinary
  // subscriber; the call broadcasts only then.
  class Serialised {
   public:
    explicit Serialised(ZELMatFrameMessageDispatcher& dispatcher);
    ~Serialised();
    Serialised(const Serialised&) = delete;
    Serialised& operator=(const Serialised&) = delete;
    bool publishes() const { return _lock.owns_lock(); }

   private:
    std::unique_lock<std::mutex> _lock;
  };
  // One dispatcher call's delivery to the concurrent subscribers: marked as
  // running for the whole call (ZELMatFrameThreadState.h), so that every
  // list of them read during the call stays valid until its end. Each
  // message reads the topic's list anew: a hook of an ordinary subscriber
  // may have changed it. Taken after Serialised: a thread never waits for
  // the lock mid-delivery.
  class Delivery {
   public:
    Delivery(ZELMatFrameMessageDispatcher& dispatcher, ZELMatFrameThreadState& thread);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // Whether anybody receives concurrently (as the call began).
    bool active() const { return _thread != nullptr; }
    const ZELMatFrameTopicBase::Concurrent* of(const ZELMatFrameTopicBase& topic) const {
      return _thread ? topic.concurrentSubscribers() : nullptr;
    }

   private:
    ZELMatFrameThreadState* _thread = nullptr;
  };

  ZELMatFrameMessageDispatcher();

  // Publishes the opening of `frame`: OpenFrame on both topics, then
  // OpenFrameContent (held back on the accurate topic).
  void BuildFrame(ZELMatFrame& frame);
  // Publishes the closing of `frame`, whose content took `contentDuration`:
  // CloseFrameContent on both topics, then CloseFrame (held back on the
  // accurate topic).
  void DestroyFrame(ZELMatFrame& frame, const mat::clock::TimerDuration& contentDuration);

  // Publishes a message built from `arguments` on `topic`, on `thread`: a
  // broadcast when the call broadcasts and it would reach somebody, and a
  // delivery to the topic's concurrent subscribers.
  template <class... Arguments>
  static void publish(ZELMatFrameThreadState& thread, const Serialised& serialised, const Delivery& delivery,
                      ZELMatFrameTopicBase& topic, Arguments&&... arguments);
  // The part of publish() that builds and delivers the message.
  template <class... Arguments>
  static void publishNew(ZELMatFrameThreadState& thread, const Serialised& serialised, const Delivery& delivery,
                         ZELMatFrameTopicBase& topic, Arguments&&... arguments);
  static void publishMessage(ZELMatFrameThreadState& thread, const Serialised& serialised, const Delivery& delivery,
                             ZELMatFrameTopicBase& topic, const ZELMatFrameTopicMessage& message, bool endOfRun);
  static bool wantsMessage(const Serialised& serialised, const Delivery& delivery, const ZELMatFrameTopicBase& topic);
  friend void mat::frame::releaseHeldBackEvent();

  // Records and queues the accurate topic's held-back event of `thread`, if
  // any, and broadcasts.
  void releaseHeldBackEvent(ZELMatFrameThreadState& thread, const Serialised& serialised, const Delivery& delivery);
  // Its part when somebody listens.
  void publishHeldBackEvent(ZELMatFrameThreadState& thread, const Serialised& serialised, const Delivery& delivery);
  // The same outside any frame call: on a caller's request (`onRequest`) or
  // at the end of the thread; nothing when no event is held back, or inside
  // a hook.
  void releaseHeldBackEventAlone(ZELMatFrameThreadState& thread, bool onRequest);

  ZELMatFrameAccurateTopic _accurateTopic;
  ZELMatFrameImmediateTopic _immediateTopic;
  BroadcastMutex _broadcastMutex;
  // The thread that built the dispatcher: the one that loaded the library.
  std::thread::id _loaderThread;

  // Holds the one instance without ever destroying it (see above).
  union Singleton;
  static Singleton singletonInstance;
};

union ZELMatFrameMessageDispatcher::Singleton {
  Singleton() : dispatcher() {}
  ~Singleton() {}
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  ZELMatFrameMessageDispatcher dispatcher;
};

inline ZELMatFrameMessageDispatcher& ZELMatFrameMessageDispatcher::getInstance() {
  return singletonInstance.dispatcher;
}

namespace mat::frame {
// The process dispatcher's topics.
ZELMatFrameAccurateTopic& getAccurateTopic();
ZELMatFrameImmediateTopic& getImmediateTopic();

// Publishes the calling thread's held-back accurate-topic event now, as that
// thread's next frame opening or closing would: the last frame event of a
// thread (the CloseFrame of its last frame closed) is held back until
// another frame event of the thread comes, so a measured run calls this once
// at its end to have its last frame reported (a thread that ends publishes
// its own, see above). Creates no frame; does nothing when no event is held
// back, or inside a frame-topic subscriber's hook (the event then stays held
// back); the immediate topic is not touched; other threads' held-back events
// are theirs. Subscribers that batch their output (a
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
