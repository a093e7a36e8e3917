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
// Threads. The tracker takes the frame messages of several threads at once
// (ZELMatConcurrentFrameSubscriber.h): each thread's messages are handled by
// that thread, on a part of the tracker of its own (its call stack, its
// batch, its scratch text), with no lock that another thread's frames take,
// so parallel frames are measured without waiting for one another. What the
// threads share is the call count of each code point (an atomic counter,
// found through the thread's own table) and the streams, each written under
// a short lock of its own per write (the records and the report of two
// threads may be written at once). Each frame's records and readable report are
// written whole: a thread's output leaves in whole pieces, its batch in one
// write per stream, so the frames of several threads interleave on a stream
// frame by frame, each thread's in its own order. When a thread ends, its
// part writes out what it has waiting and is freed.
//
// Writing. By default every record and every readable report is written and
// flushed at once, so that what was written survives a crash. With
// setBatchedFlush() the tracker collects its output and writes it out when
// the given number of records is waiting or the given time has passed since
// it last wrote (checked as each frame closes, on a clock of a few
// milliseconds' resolution that every frame can afford: a batch leaves
// never before its time, and at most two such steps after), at flush(), at the end of the
// broadcast that delivers a held-back event released by
// mat::frame::releaseHeldBackEvent(), and at its destruction: the same bytes
// in the same order, on each stream, in far fewer writes. Each thread has a
// batch of its own, counted and timed on its own; flush(), a released
// held-back event and the destruction write out the batches of every
// thread, and a thread that ends writes out its own. A batch that comes due
// while another thread writes its stream stays with its thread and leaves
// at a later message of that thread (once it holds kWaitingBatches batches'
// records, the thread waits for the stream), so that a frame's phases do
// not include another thread's write. When the crash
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
// Off by default: the statistic records then end after "closing_phase".
//
// Task links. A frame linked to another (ZELMatTaskLink.h) gets one record
// more, after its hierarchy and frame records; it stays a root of its own
// thread:
//
//   {"type":"ZELMatFrameLink","content":{"frame_id":9,"linked_frame_id":7}}
//
// Trace lines. With setTraceLines(true) every trace line that ends, on any
// thread, is written among that thread's records, with the instant it ended
// (microseconds since 1970, UTC) and its text without the line head (a
// line longer than FLPMLogLineTap::maxText bytes cut, ending in "[...]"):
//
//   {"type":"ZELMatTraceLine","content":{"thread":2,"time_us":1681722303000120,
//    "channel":"mat_apply","level":"INFO","text":"painted face 4"}}
//
// (shown wrapped). The statistics ignore them.
//
// A failing stream. A stream that throws on failure, or that ends up failed
// after a write, is written no more: the tracker says so on standard error,
// once per stream (straight into standard error's buffer, so that a failed
// std::cout tied to std::cerr cannot swallow the line), and keeps its
// bookkeeping (hierarchy, call numbers, depths), so that its report on the
// other stream stays complete. No exception leaves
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
// Settings (setBatchedFlush(), setWriteStartTimes()) are changed while no
// other thread opens frames. Fed from a topic of one's own
// (ZELMatPublishingTopic), the messages of each thread are handled on that
// thread's part, as from the frame topics. The destructor first leaves the
// topic and waits until no other thread is inside the tracker's hooks, so a
// tracker may be destroyed while other threads still open frames (a tracker
// in static storage at the end of the process): their later frames are not
// reported.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZELMatConcurrentFrameSubscriber.h"
#include "ZELMatFramePerformanceAggregator.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatId.h"
#include "ZELMatLocalTimeCache.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatPendingOutput;
class ZELMatTextBuffer;
struct FLPMLogTracedLine;
template <class Owner>
class FLPMLogScopedLineTaker;

class ZELMatPerformanceTracker : public ZELMatConcurrentFrameSubscriber {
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
  // batch: a new copy is not subscribed and has nothing waiting. An assigned
  // tracker takes the stream pointers, the settings and the call counts, and
  // keeps its subscription, its threads' bookkeeping and its batches.
  // Copy a tracker while no other thread feeds either.
  ZELMatPerformanceTracker(const ZELMatPerformanceTracker& other);
  ZELMatPerformanceTracker(ZELMatPerformanceTracker&& other) : ZELMatPerformanceTracker(other) {}
  ZELMatPerformanceTracker& operator=(const ZELMatPerformanceTracker& other);
  ZELMatPerformanceTracker& operator=(ZELMatPerformanceTracker&& other) { return *this = other; }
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

  // While set, every trace line that ends, on any thread, is written as a
  // "ZELMatTraceLine" record among that thread's records (see above). Off
  // by default; copies of the tracker do not take lines.
  void setTraceLines(bool traceLines);

 private:
  // The output of one thread waiting for its write-out (defined with the
  // tracker's code, as its text buffers are the library's own).
  struct Batch;

  using AggregatorMap = std::unordered_map<FrameId, ZELMatFramePerformanceAggregator>;
  // The call count of each code point, over all threads; its elements stay
  // where they are, so each thread keeps pointers to them.
  using CallCounts = std::unordered_map<CodePointId, std::atomic<std::uint64_t>>;

  // A pointer to an element of one of the tracker's maps, whose elements
  // stay where they are, kept to spare a lookup per message.
  template <class T>
  struct EntryCache {
    T* entry = nullptr;
  };
  // A count per code point, and the entry of the last code point asked
  // for: frames of one code point mostly come in a row.
  using CountByCodePoint = std::unordered_map<CodePointId, std::uint64_t>;
  struct LastCount {
    // The entry of `id` in `counts`, made at 0 when it is new.
    std::uint64_t& of(CountByCodePoint& counts, CodePointId id) {
      if (count.entry && codePoint == id) return *count.entry;
      const auto entry = counts.try_emplace(id, 0).first;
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
    EntryCache<std::uint64_t> openCount;  // its code point's entry in openCountByCodePoint
  };
  // The aggregation of one open frame in its thread's slot of its depth
  // (defined with the tracker's code).
  struct FrameSlot;
  // The tracker's part of one thread (defined with the tracker's code).
  struct ThreadFrames;

  void EndMessageBroadcast() override;
  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override;
  void receiveOn(ThreadPart& part, const ZELMatFrameTopicMessage& message) override;
  // A message of `thread`; `fromFrameTopic`: delivered by a frame topic,
  // whose frames hold their descriptor until their CloseFrame is delivered.
  void handleMessage(ThreadFrames& thread, const ZELMatFrameTopicMessage& message, bool fromFrameTopic);
  std::shared_ptr<ThreadPart> makeThreadPart(std::uint64_t thread) override;
  void threadEnded(ThreadPart& part) override;

  void openFrame(ThreadFrames& thread, const ZELMatFrameTopicMessage& message, bool fromFrameTopic);
  // The link record of `frameId` when the thread opens it as a linked frame
  // (ZELMatTaskLink.h).
  void writeLinkRecord(ThreadFrames& thread, FrameId frameId);
  void collectContent(ThreadFrames& thread, const ZELMatFrameTopicMessage& message);
  void closeFrame(ThreadFrames& thread, const ZELMatFrameTopicMessage& message);
  // A closed frame's readable statistic and statistic record; or "ERROR"
  // in the report when its messages made no whole frame.
  void writeStatistic(ThreadFrames& thread, const ZELMatFramePerformanceStatistic& statistic);
  void writeNoStatistic(ThreadFrames& thread);
  // The call counter of `codePoint`, made (and `first` set) when it is new
  // to the tracker.
  std::atomic<std::uint64_t>& callCounter(ThreadFrames& thread, CodePointId codePoint, bool& first);
  // The slot of the open frame `frameId` of `thread`, or null; while the
  // thread's aggregators are in their slots.
  static FrameSlot* slotOf(ThreadFrames& thread, FrameId frameId);
  // True for a frame without aggregator that was opened on `thread` before
  // the first frame this tracker saw there: its messages are leftovers of
  // an earlier time.
  static bool isLeftover(const ThreadFrames& thread, FrameId frameId);

  // One piece of output of `thread` for `stream` (nothing when it is null),
  // counting as `records` records, appended by `append(ZELMatTextBuffer&)`
  // straight into the thread's batch, or into its line buffer and written
  // with a flush at once.
  template <class Append>
  void emit(ThreadFrames& thread, std::ostream* stream, std::uint64_t records, Append&& append);
  // Writes `text` to `stream`, unless that stream has failed; a stream that
  // fails now is marked and reported. Under the stream's lock.
  void writeTo(std::ostream* stream, std::string_view text, bool flush);
  // Whether a write-out inside a frame waits for a stream that another
  // thread is writing.
  enum class Waiting { Always, Never };
  // A batch waits for busy streams once it holds this many batches' records.
  static constexpr std::uint64_t kWaitingBatches = 8;
  // Writes the batch of `thread` out, and resets its count and age; with
  // Waiting::Never, a stream another thread writes keeps its text waiting
  // and the call returns false.
  bool writeOutBatch(ThreadFrames& thread, Waiting waiting = Waiting::Always);
  // One stream's text of a batch, written and emptied; false, the text kept,
  // when `streamMutex` is taken and `waiting` says not to wait for it.
  bool writeOutText(std::mutex& streamMutex, std::ostream* stream, ZELMatTextBuffer& text, ZELMatPendingOutput& pending,
                    Waiting waiting);
  // Writes the batch out once it holds enough records, after each message
  // (inline, as is the next: each runs once per message or frame).
  inline void endOfMessage(ThreadFrames& thread);
  // Writes the batch of every thread out (each under its lock).
  void writeOutAllBatches();
  // Writes the batch out when its time has come.
  inline void writeOutBatchWhenDue(ThreadFrames& thread);
  void copySettingsAndCountsOf(const ZELMatPerformanceTracker& other);
  // The record of a trace line that ended on the calling thread.
  void takeTraceLine(const FLPMLogTracedLine& line);
  friend class FLPMLogScopedLineTaker<ZELMatPerformanceTracker>;

  // Frames opened so far, per code point; only grows. A code point is in it
  // from its first frame on, which is when its record is written.
  CallCounts _callCountByCodePoint;
  std::mutex _callCountMutex;   // guards the map itself (its counters are atomic)
  std::ostream* _outputStream;  // JSON records; not owned, may be null
  std::ostream* _reportStream;  // readable report; not owned, may be null
  // One write at a time on each stream: _streamMutex for the records (and
  // the report when it shares their stream), _reportMutex for a report of
  // its own; written record by record, a message holds both, in that order.
  std::mutex _streamMutex;
  std::mutex _reportMutex;
  bool _outputFailed = false;  // under _streamMutex
  bool _reportFailed = false;  // under _reportMutex, or _streamMutex on a shared stream
  std::atomic<bool> _outputFailedSeen{false}, _reportFailedSeen{false};  // for the batches' crash copies

  std::atomic<bool> _batched{false};
  std::atomic<std::int64_t> _batchIntervalMs{0};
  // The age at which a batch is due on the batches' clock (see the code).
  std::atomic<std::int64_t> _batchDueNs{0};
  std::atomic<std::uint64_t> _batchRecords{1};
  std::atomic<bool> _writeStartTimes{false};
  // Registered while trace lines are taken; last, so that it goes first.
  std::unique_ptr<FLPMLogScopedLineTaker<ZELMatPerformanceTracker>> _lineTaker;
};
