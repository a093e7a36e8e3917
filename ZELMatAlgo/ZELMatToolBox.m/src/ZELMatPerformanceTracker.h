// ZELMatPerformanceTracker: a subscriber of a frame topic that turns every
// frame it sees into a performance report.
//
// Subscribe it to one of the two frame topics (while no other thread opens
// or closes frames, ZELMatFrameMessageDispatcher.h); from then on, for every
// frame, it writes JSON records (the code point the first time it appears,
// the frame's place in the hierarchy, the frame, and on closing its
// statistic) to its record stream, and a readable report of each closed
// frame to its report stream (standard output unless another is given):
//
//   ZELMatPerformanceTracker tracker;                   // JSON records on std::cout too
//   tracker.subscribeTo(mat::frame::getAccurateTopic());
//   {
//     ZELMatFrame frame(applyCodePoint);               // OpenFrame: records written
//     apply();
//   }                                                   // closed; on the accurate topic
//                                                       // reported at the next frame
//   mat::frame::releaseHeldBackEvent();                 // ... or now: the end of the run
//
// End a measured run on the accurate topic with mat::frame::releaseHeldBackEvent()
// (ZELMatFrameMessageDispatcher.h): that topic holds back the CloseFrame of
// the last frame closed until another frame event comes, so without the call
// the run's last frame is never reported (and a root frame shows as called
// but never timed).
//
// The report stream gets, per closed frame, "Recurrence depth: N" (how many
// frames of the same code point stay open around it) and the statistic's
// readable text, or "ERROR" when the frame's messages did not make a whole
// frame. Its start times are local time, converted once per second of the
// clock: a change of time zone shows from the next second of a start time on
// (ZELMatLocalTimeCache.h). Call numbers count the frames of each code point
// from 1, over all threads, and never restart; a frame's mother is the
// innermost frame open on its own thread when it opened, and recurrence
// depths count the frames of its code point open on its own thread.
//
// Threads. The tracker keeps one call stack per thread (the thread whose
// dispatcher call delivers the message, mat::frame::threadNumber()), so the
// frames of several threads may interleave. Each frame's records and
// readable report are written whole: the dispatcher delivers one broadcast
// at a time, and each piece of output leaves in one write.
//
// Writing. By default every record and every readable report is written and
// flushed at once, so that what was written survives a crash. With
// setBatchedFlush() the tracker collects its output and writes it out when
// the given number of records is waiting or the given time has passed since
// it last wrote (checked as each frame closes), at flush(), at the end of the
// broadcast that delivers a held-back event released by
// mat::frame::releaseHeldBackEvent(), and at its destruction: the same bytes
// in the same order, on each stream, in far fewer writes. When the crash
// report is installed (ZELMatCrashReport.h), a crash writes what waits to a
// stream that is a file (a std::ofstream, std::cout), so the file keeps
// every frame closed before it.
//
// Start times. With setWriteStartTimes(true) each statistic record carries
// two more fields after "closing_phase": "start_time", the start of the
// frame's opening phase in whole microseconds since 1970-01-01 00:00:00 UTC,
// and "thread", the number (mat::frame::threadNumber(), ZELMatThreadNumber.h)
// of the thread that ran the frame:
//
//   ...,"closing_phase":{...},"start_time":1681722303000000,"thread":1}}
//
// Off by default, which leaves the records as they always were.
//
// A failing stream. A stream that throws on failure, or that ends up failed
// after a write, is written no more: the tracker says so on standard error,
// once per stream (straight into standard error's buffer, so that a failed
// std::cout tied to std::cerr cannot swallow the line), and keeps its bookkeeping (hierarchy, call numbers,
// depths), so it reports on the other stream as before. No exception leaves
// the tracker's hooks for its streams' sake, so none leaves a frame's destructor.
//
// Frames opened on a thread before the tracker saw that thread's first
// OpenFrame are not its business: their remaining messages are dropped
// without a word. This is what
// lets a tracker join the accurate topic at any time, although that topic
// always holds back the CloseFrame of the last frame of the process.
//
// Failure mode: from a thread's first frame on, the tracker must see every
// frame of that thread from its OpenFrame on, and frames must nest on each
// thread. A CloseFrame with no frame open on its thread, or not for the
// thread's innermost open frame, and a content or closing message of a frame
// it never saw opening, are broken preconditions reported to the host's
// assertion service.
//
// Not synchronised of its own: it relies on the dispatcher's one broadcast
// at a time. Fed from a topic of one's own (ZELMatPublishingTopic), feed it
// from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stack>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatId.h"
#include "ZELMatLocalTimeCache.h"
#include "ZELMatPendingOutput.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatPerformanceTracker
    : public ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
 public:
  using CodePointId = ZELMatId<mat::CodePointDescriptor>;
  using FrameId = ZELMatId<mat::FrameDescriptor>;

  // JSON records go to standard output, interleaved with the readable report.
  ZELMatPerformanceTracker();
  // JSON records go to `outputStream`, which the tracker does not own and
  // which must outlive it; a null stream means no JSON records at all. The
  // readable report goes to standard output.
  explicit ZELMatPerformanceTracker(std::ostream* outputStream);
  // JSON records to `outputStream` as above, the readable report to
  // `reportStream` under the same terms (null: no readable report). The same
  // stream may be given twice: records and report then interleave on it.
  ZELMatPerformanceTracker(std::ostream* outputStream, std::ostream* reportStream);

  // Copies and moves take the bookkeeping (open frames included), the stream
  // pointers and the settings, never the subscription nor output waiting in a
  // batch: a new copy is not subscribed and has nothing waiting, and an
  // assigned tracker keeps the subscription and the batch it had.
  ZELMatPerformanceTracker(const ZELMatPerformanceTracker&) = default;
  ZELMatPerformanceTracker(ZELMatPerformanceTracker&&) = default;
  ZELMatPerformanceTracker& operator=(const ZELMatPerformanceTracker&) = default;
  ZELMatPerformanceTracker& operator=(ZELMatPerformanceTracker&&) = default;
  // Writes out what is waiting; open frames are dropped unreported; the
  // topic is left.
  ~ZELMatPerformanceTracker() override;

  // Collects the output and writes it out once `records` records wait
  // (each JSON record, "Recurrence depth" line and readable statistic counts
  // as one; 0 counts as 1) or once
  // `interval` has passed since the last write-out, whichever comes first,
  // and at the moments listed above. Writes out what waits and goes back to
  // writing every record at once when `records` is 1.
  void setBatchedFlush(std::chrono::milliseconds interval, std::uint64_t records);
  // Writes out and flushes what is waiting now; nothing when nothing waits.
  void flush();

  // Adds "start_time" and "thread" to the statistic records (see above).
  void setWriteStartTimes(bool writeStartTimes);

 private:
  // The output waiting for its write-out. Never copied or moved with the
  // tracker, so that no output is written twice or lost.
  struct Batch {
    Batch() = default;
    Batch(const Batch&) {}
    Batch& operator=(const Batch&) { return *this; }
    std::string output;  // for _outputStream
    std::string report;  // for _reportStream when it is another stream
    // The two texts as a crash handler sees them (ZELMatCrashReport.h).
    ZELMatPendingOutput pendingOutput, pendingReport;
    std::uint64_t records = 0;
    std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
  };

  using AggregatorMap = std::unordered_map<FrameId, ZELMatFramePerformanceAggregator>;

  // The entry of the last frame closed, kept for the next frame to open, so
  // that a frame costs no allocation for its aggregator. Never copied.
  struct SpareEntry {
    SpareEntry() = default;
    SpareEntry(const SpareEntry&) {}
    SpareEntry& operator=(const SpareEntry&) { return *this; }
    AggregatorMap::node_type node;
  };

  void StartMessageBroadcast() override;
  void EndMessageBroadcast() override;
  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override;

  void openFrame(const ZELMatFrameTopicMessage& message);
  void collectContent(const ZELMatFrameTopicMessage& message);
  void closeFrame(const ZELMatFrameTopicMessage& message);
  // A pointer to an element of one of the tracker's maps, whose elements
  // stay where they are, kept to spare a lookup per message. A copy of the
  // tracker has maps of its own, so a copy starts empty and looks up.
  template <class T>
  struct EntryCache {
    EntryCache() = default;
    explicit EntryCache(T* element) : entry(element) {}
    EntryCache(const EntryCache&) {}
    EntryCache& operator=(const EntryCache&) {
      entry = nullptr;
      return *this;
    }
    T* entry = nullptr;
  };
  // A count per code point, and the entry of the last code point asked
  // for: frames of one code point mostly come in a row.
  using CountByCodePoint = std::unordered_map<CodePointId, std::uint64_t>;
  struct LastCount {
    // The entry of `id` in `counts`, made at 0 when it is new (and
    // then `made` set to true).
    std::uint64_t& of(CountByCodePoint& counts, CodePointId id, bool* made = nullptr) {
      if (count.entry && codePoint == id) return *count.entry;
      const auto [entry, inserted] = counts.try_emplace(id, 0);
      if (made) *made = inserted;
      codePoint = id;
      count.entry = &entry->second;
      return entry->second;
    }
    CodePointId codePoint{0};
    EntryCache<std::uint64_t> count;
  };
  // An open frame.
  struct OpenFrame {
    FrameId id;
    CodePointId codePoint;
    EntryCache<ZELMatFramePerformanceAggregator> aggregator;  // its entry in _aggregatorByFrame
    EntryCache<std::uint64_t> openCount;                      // its code point's entry in openCountByCodePoint
  };
  // The frames of one thread.
  struct ThreadFrames {
    std::uint64_t thread;
    std::stack<OpenFrame, std::vector<OpenFrame>> idCallStack;  // open frames, innermost on top
    std::optional<FrameId> firstFrameSeen;                      // the first frame whose OpenFrame reached the tracker
    CountByCodePoint openCountByCodePoint;                      // frames open now; 0 as good as none
    LastCount lastOpenCount;                                    // of the thread's last OpenFrame
  };
  // The aggregator of `frameId` when it is the thread's innermost open frame
  // and its entry is known, else null.
  ZELMatFramePerformanceAggregator* innermostAggregator(ThreadFrames& thread, FrameId frameId) const;
  // The calling thread's frames.
  ThreadFrames& currentThread();
  // The frames of thread `me`, added when it is new.
  [[gnu::noinline]] ThreadFrames& findThread(std::uint64_t me);
  // True for a frame without aggregator that was opened on `thread` before
  // the first frame this tracker saw there: its messages are leftovers of
  // an earlier time.
  bool isLeftover(const ThreadFrames& thread, FrameId frameId) const;

  // One piece of output for `stream` (nothing when it is null), counting as
  // `records` records, appended by `append(std::string&)` straight into the
  // batch, or into _lineBuffer and written with a flush at once.
  template <class Append>
  void emit(std::ostream* stream, std::uint64_t records, Append&& append);
  // Writes `text` to `stream`, unless that stream has failed; a stream that
  // fails now is marked and reported.
  void writeTo(std::ostream* stream, std::string_view text, bool flush);
  void writeOutBatch();
  // Writes the batch out when its time has come.
  void writeOutBatchWhenDue();

  // Frames opened so far; only grows. A code point is in it from its first
  // frame on, which is when its record is written.
  CountByCodePoint _callCountByCodePoint;
  LastCount _lastCallCount;  // of the last OpenFrame
  AggregatorMap _aggregatorByFrame;
  // Two open frames have had one identifier (fed by hand): they share its
  // aggregator, so none is reached through its open frame any more.
  bool _sharedAggregators = false;
  std::vector<ThreadFrames> _threads;  // one per thread seen; few
  std::size_t _lastThread = 0;         // the index in _threads of the last thread served
  std::ostream* _outputStream;         // JSON records; not owned, may be null
  std::string _lineBuffer;             // scratch for the text of one write, kept for its capacity

  std::ostream* _reportStream;  // readable report; not owned, may be null
  bool _outputFailed = false;
  bool _reportFailed = false;

  bool _batched = false;
  std::chrono::milliseconds _batchInterval{0};
  std::uint64_t _batchRecords = 1;
  Batch _batch;

  SpareEntry _spareEntry;
  // The local-time text of the readable reports' last start second.
  ZELMatLocalTimeCache _startTimes;

  bool _writeStartTimes = false;
};
