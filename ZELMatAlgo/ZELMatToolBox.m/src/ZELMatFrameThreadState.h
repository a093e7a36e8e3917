// ZELMatFrameThreadState: one thread's share of the frame instrumentation,
// kept in thread-local storage. Internal to the library.
//
// Each thread that opens frames has its own accurate-topic held-back event
// (with the two readings that make up its duration), knows whether it is
// inside a broadcast of the frame topics, and owns the record that lists its
// open frames for a crash report (ZELMatFrameThreadRecord.h). Nothing here is
// shared, so a frame nobody listens to writes no memory that another thread
// uses.
//
// That includes the count of the code point descriptor a frame shares: the
// frames of one code point on many threads would otherwise all write its one
// reference count. Each thread shares the descriptors of its last code
// points through a count of its own (an aliasing reference that owns one
// share of the descriptor), so a code point descriptor lives on while one of
// these holds it: until the thread ends, or until its slot serves another
// code point.
//
// Deliveries to the subscribers that receive concurrently
// (ZELMatConcurrentFrameSubscriber.h) run without a lock: each thread counts
// them (odd while one runs) where a subscriber that leaves can see it, and
// waitForDeliveriesInProgress() returns once every delivery that was running
// when it was called has ended. The thread also holds its part of each such
// subscriber, found without a search, and hands the parts back when it ends.
//
// When a thread ends, its held-back event (the CloseFrame of its last frame)
// is published, so that no frame of a finished thread is lost. The thread
// that loaded the library is the exception: it normally ends with the
// process, whose last event stays held back for
// mat::frame::releaseHeldBackEvent() to publish, or to be dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatCodePointDescriptor.h"
#include "ZELMatConcurrentFrameSubscriber.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatSharedRef.h"
#include "ZELMatTaskLink.h"

namespace mat::frame::detail {
class ThreadRecord;
ZELMatTaskLink linkOfFrameBeingOpened(std::uint64_t frameId);
bool isLinkedTo(std::uint64_t frameId);
}  // namespace mat::frame::detail

class ZELMatFrameThreadState {
 public:
  // The calling thread's state, made on its first use.
  static ZELMatFrameThreadState& current();
  // True once the calling thread's state is destroyed, at the thread's end:
  // a frame that thread-local storage destroys after it is dropped unreported.
  static bool ended();

  ZELMatFrameThreadState(const ZELMatFrameThreadState&) = delete;
  ZELMatFrameThreadState& operator=(const ZELMatFrameThreadState&) = delete;
  // Publishes the held-back event (see above) and hands the record back.
  ~ZELMatFrameThreadState();

  // Returns once every delivery of another thread that runs now has ended;
  // a delivery of the calling thread, if one runs, is not waited for.
  static void waitForDeliveriesInProgress();

 private:
  friend class ZELMatFrame;
  friend class ZELMatFrameAccurateTopic;
  friend class ZELMatFrameMessageDispatcher;
  friend class ZELMatConcurrentFrameSubscriber;
  friend class ZELMatFrameTopicBase;
  friend class ZELMatTaskLink;
  friend class ZELMatTaskScope;
  friend ZELMatTaskLink mat::frame::detail::linkOfFrameBeingOpened(std::uint64_t);
  friend bool mat::frame::detail::isLinkedTo(std::uint64_t);

  ZELMatFrameThreadState();

  // Marks a delivery to concurrent subscribers as running (seq_cst: the
  // subscriber lists are read after it).
  void beginDelivery() { _deliveries.fetch_add(1, std::memory_order_seq_cst); }
  void endDelivery() { _deliveries.fetch_add(1, std::memory_order_release); }
  // The calling thread's state if it has one, without making it.
  static ZELMatFrameThreadState* currentIfAny();

  struct Attachment {
    std::uint64_t subscriber;  // the subscriber's identity, never reused
    std::shared_ptr<ZELMatConcurrentFrameSubscriber::ThreadPart> part;
  };

  // `descriptor`, shared through this thread's own count (see above).
  const ZELMatSharedRef<ZELMatCodePointDescriptor>& shareCodePoint(
      const ZELMatSharedRef<ZELMatCodePointDescriptor>& descriptor);

  struct SharedCodePoint {
    const ZELMatCodePointDescriptor* descriptor = nullptr;
    std::optional<ZELMatSharedRef<ZELMatCodePointDescriptor>> share;
  };

  // The accurate topic's held-back event of this thread: empty or one entry.
  std::vector<std::pair<ZELMatFrameEventType, ZELMatSharedRef<ZELMatFrameDescriptor>>> _buffer;
  // The last reading a frame of this thread left through its buffer pointer.
  mat::clock::TimerDuration _timerDurationBuffer;
  // The reading the dispatcher call that held back the pending event took
  // after broadcasting the event before it.
  mat::clock::TimerDuration _dispatchTimerDuration;
  // True while this thread delivers a broadcast of a frame topic.
  bool _inBroadcast = false;
  // True during the delivery of a held-back event released on request.
  bool _releasingOnRequest = false;
  std::atomic<std::uint64_t> _deliveries{0};  // odd while a delivery runs
  std::vector<Attachment> _attachments;       // its parts of concurrent subscribers
  // The list of every thread's state, for the grace periods.
  ZELMatFrameThreadState* _previous = nullptr;
  ZELMatFrameThreadState* _next = nullptr;
  bool _releasesAtExit;
  mat::frame::detail::ThreadRecord* _record;
  std::array<SharedCodePoint, 16> _codePoints;  // by the descriptor's address

  // --- task links (ZELMatTaskLink.h)
  struct OpenFrameEntry {
    std::uint64_t id;
    bool linkedTo;  // a link to it has been taken
  };
  std::vector<OpenFrameEntry> _openFrames;  // the thread's open frames, innermost last
  ZELMatTaskLink _scopeLink;                // of the innermost task scope
  // The link of the outermost frame being built now, and that frame.
  ZELMatTaskLink _openingLink;
  std::uint64_t _openingFrame = 0;
};

inline ZELMatConcurrentFrameSubscriber::ThreadPart* ZELMatConcurrentFrameSubscriber::partOn(
    ZELMatFrameThreadState& thread) {
  if (stoppedReceiving()) return nullptr;
  for (const ZELMatFrameThreadState::Attachment& attachment : thread._attachments)
    if (attachment.subscriber == _identity) [[likely]]
      return attachment.part.get();
  return attach(thread);
}

inline void ZELMatConcurrentFrameSubscriber::deliver(const ZELMatFrameTopicMessage& message,
                                                     ZELMatFrameThreadState& thread) {
  if (!_onThreadParts) {
    ReceiveMessage(message);
    return;
  }
  if (ThreadPart* const part = partOn(thread)) receiveOn(*part, message);
}
