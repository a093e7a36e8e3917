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
// When a thread ends, its held-back event (the CloseFrame of its last frame)
// is published, so that no frame of a finished thread is lost. The thread
// that loaded the library is the exception: it normally ends with the
// process, whose last event stays held back as it always has, for
// mat::frame::releaseHeldBackEvent() to publish, or to be dropped.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatCodePointDescriptor.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatSharedRef.h"

namespace mat::frame::detail {
class ThreadRecord;
}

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

 private:
  friend class ZELMatFrame;
  friend class ZELMatFrameAccurateTopic;
  friend class ZELMatFrameMessageDispatcher;

  ZELMatFrameThreadState();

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
  bool _releasesAtExit;
  mat::frame::detail::ThreadRecord* _record;
  std::array<SharedCodePoint, 16> _codePoints;  // by the descriptor's address
};
