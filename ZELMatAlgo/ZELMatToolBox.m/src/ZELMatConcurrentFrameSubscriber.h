// ZELMatConcurrentFrameSubscriber: the base of frame-topic subscribers that
// take the messages of several threads at once (the performance tracker and
// the timeline writer).
//
// The frame topics serve such a subscriber apart from their broadcasts: each
// thread delivers its own frame messages to it at once, without the lock that
// serialises the broadcasts to every other subscriber, so threads that open
// frames do not wait for one another. The subscriber keeps what it needs of
// each thread in a ThreadPart of its own, made on the thread's first message
// (makeThreadPart()) and found again without a search; when the thread ends,
// threadEnded() is told and the part leaves the subscriber. What the threads
// share (a stream, a count over all threads) is the derived class's to
// guard.
//
//   class Counter : public ZELMatConcurrentFrameSubscriber {
//     struct Part : ThreadPart { using ThreadPart::ThreadPart; std::uint64_t frames = 0; };
//     std::shared_ptr<ThreadPart> makeThreadPart(std::uint64_t thread) override {
//       return std::make_shared<Part>(thread);
//     }
//     void threadEnded(ThreadPart& part) override { total += static_cast<Part&>(part).frames; }
//     void ReceiveMessage(const ZELMatFrameTopicMessage&) override {
//       if (ThreadPart* part = threadPart()) ++static_cast<Part*>(part)->frames;
//     }
//     ~Counter() override { for (auto& part : stopReceiving()) threadEnded(*part); }
//     std::atomic<std::uint64_t> total{0};
//   };
//
// Leaving. A derived class calls stopReceiving() first thing in its
// destructor (and wherever it stops taking messages): it leaves the topic
// and returns once no other thread runs a hook of the subscriber, so that
// from the start of the destructor no hook runs and nothing the subscriber
// owns is touched by another thread. Threads may go on opening frames
// meanwhile; their later frames simply no longer reach it.
//
// Fed from a topic of one's own (ZELMatPublishingTopic.h), such a subscriber
// gets ordinary broadcasts, on the publishing thread's part.
//
// Handed its part. A subscriber that calls receiveOnThreadParts() in its
// constructor gets each frame-topic message in receiveOn(), with the part of
// the delivering thread, which the frame topics find from that thread's own
// state: the part is not looked up again through thread-local storage for
// every message, which from a shared library is a call each time.
// ReceiveMessage() still serves messages from a topic of one's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZELMatFrameTopicMessage.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatFrameMessageDispatcher;
class ZELMatFrameThreadState;
class ZELMatFrameTopicBase;

class ZELMatConcurrentFrameSubscriber
    : public ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  bool receivesConcurrently() const final { return true; }

  // One thread's share of the subscriber. Its owning thread takes its lock
  // around every message; another thread takes it to reach the part while
  // that thread runs (a flush, for example).
  class ThreadPart {
   public:
    explicit ThreadPart(std::uint64_t thread) : _thread(thread) {}
    ThreadPart(const ThreadPart&) = delete;
    ThreadPart& operator=(const ThreadPart&) = delete;
    virtual ~ThreadPart() = default;

    // mat::frame::threadNumber() of the thread.
    std::uint64_t thread() const { return _thread; }

    void lock();
    // Held for one message at a time, and almost never wanted by two
    // threads: the one exchange of tryLock() is the whole of the usual case,
    // so a hook that takes the lock for every message tries it inline first.
    bool tryLock() { return !_locked.exchange(true, std::memory_order_acquire); }
    void unlock() { _locked.store(false, std::memory_order_release); }

   private:
    friend class ZELMatConcurrentFrameSubscriber;
    std::uint64_t _thread;
    std::atomic<bool> _locked{false};
    // The subscriber the part belongs to; null once it has left it.
    std::atomic<ZELMatConcurrentFrameSubscriber*> _owner{nullptr};
  };

  // How many threads' parts the subscriber holds now: the threads it has
  // received messages from that have not ended.
  std::size_t threadsHeld() const;

  ZELMatConcurrentFrameSubscriber(const ZELMatConcurrentFrameSubscriber&) = delete;
  ZELMatConcurrentFrameSubscriber& operator=(const ZELMatConcurrentFrameSubscriber&) = delete;

 protected:
  ZELMatConcurrentFrameSubscriber();
  // Stops receiving (see above), in case the derived class has not.
  ~ZELMatConcurrentFrameSubscriber() override;

  // Leaves the topic, waits until no other thread runs a hook of this
  // subscriber, and hands over the parts of every thread, which no thread
  // reaches any more. Later calls return nothing.
  std::vector<std::shared_ptr<ThreadPart>> stopReceiving();
  bool stoppedReceiving() const { return _stopped.load(std::memory_order_relaxed); }

  // The calling thread's part, made on first use; null once stopped, and on
  // a thread whose frame state has ended.
  ThreadPart* threadPart();

  // Calls `visit(ThreadPart&)` for the part of every thread, each under its
  // lock; threads neither join nor end meanwhile.
  template <class Visit>
  void forEachThreadPart(Visit&& visit) {
    const std::lock_guard<std::mutex> parts(partsMutex());
    for (auto& [thread, part] : _parts) {
      const std::lock_guard<ThreadPart> locked(*part);
      visit(*part);
    }
  }
  // Hands over the part of thread `thread` before that thread has met this
  // subscriber (a copy's bookkeeping); nothing if it has one already.
  void adoptThreadPart(std::shared_ptr<ThreadPart> part);

  virtual std::shared_ptr<ThreadPart> makeThreadPart(std::uint64_t thread) = 0;
  // The thread of `part` has ended; the part leaves the subscriber after
  // this call. Called under the lock of the parts, on the ending thread.
  virtual void threadEnded(ThreadPart& part) = 0;

  // See "Handed its part" above; called in the derived class's constructor,
  // before the subscriber joins a topic.
  void receiveOnThreadParts() { _onThreadParts = true; }
  // The hook of a frame-topic message for such a subscriber, on the part of
  // the thread that delivers it (not locked). Declared after the other
  // hooks, so that theirs keep their places among the virtual functions of
  // a subscriber built against an earlier version of this header.
  virtual void receiveOn(ThreadPart& part, const ZELMatFrameTopicMessage& message);

  // Serialises the changes of the set of parts of every subscriber.
  static std::mutex& partsMutex();

 private:
  friend class ZELMatFrameMessageDispatcher;
  friend class ZELMatFrameThreadState;
  friend class ZELMatFrameTopicBase;

  // A frame topic's message, delivered by `thread`, the calling thread; and
  // that thread's part, as threadPart() finds it. Both defined in
  // ZELMatFrameThreadState.h.
  inline void deliver(const ZELMatFrameTopicMessage& message, ZELMatFrameThreadState& thread);
  inline ThreadPart* partOn(ZELMatFrameThreadState& thread);
  void deliverEndOfRun() { EndMessageBroadcast(); }
  ThreadPart* attach(ZELMatFrameThreadState& thread);
  // At the end of `thread`: every part it holds leaves its subscriber.
  static void threadEnds(ZELMatFrameThreadState& thread);

  const std::uint64_t _identity;
  std::unordered_map<std::uint64_t, std::shared_ptr<ThreadPart>> _parts;  // by thread number
  // The frame topic the subscriber is on, if any: set by the topic.
  ZELMatFrameTopicBase* _frameTopic = nullptr;
  std::atomic<bool> _stopped{false};
  bool _onThreadParts = false;
};
