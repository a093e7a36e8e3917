// ZELMatTraceEventWriter: a subscriber of a frame topic that writes the run
// as a timeline in the Trace Event Format (its JSON Array Format), which
// Perfetto's UI (https://ui.perfetto.dev), chrome://tracing and speedscope
// open as the frames of each thread, nested.
//
// Subscribe it to one of the two frame topics, best while none of that
// topic's frames is open (frames already open when it joins are left out),
// and while no other thread opens or closes frames.
// Each frame becomes one complete event when it closes; events reach the
// stream in batches; finish() (or destruction) writes the last batch and the
// closing bracket:
//
//   std::ofstream file("run.trace.json");               // declared first: outlives the writer
//   ZELMatTraceEventWriter writer(file);                // writes [ and flushes
//   writer.subscribeTo(mat::frame::getAccurateTopic());
//   {
//     ZELMatFrame frame(applyCodePoint);
//     apply();
//   }
//   mat::frame::releaseHeldBackEvent();                 // the accurate topic's last CloseFrame
//   writer.finish();                                    // last batch, ] and a flush
//
// On the accurate topic the CloseFrame of the run's last frame is held back
// until another frame event comes: call mat::frame::releaseHeldBackEvent() at
// the end of every measured run, before finish(), or that frame is written
// as unfinished.
//
// The file is a bare JSON array, one event per line:
//
//   [
//   {"name":"time base","ph":"i","s":"t","ts":0,"pid":4711,"tid":1,"args":{"unix_time_us":1681722303000000.5}},
//   {"name":"applyToPart","cat":"ZELMatFrame","ph":"X","ts":40.5,"dur":120,"pid":4711,"tid":1,
//    "args":{"file":"materials/Apply.cpp","line":58}},
//   ...
//   ]
//
// (the frame event shown wrapped). The fields of a frame event:
//   name  the code point's function, or "<file>:<line>" when it has none;
//   cat   always "ZELMatFrame";
//   ts    microseconds since the time base, one decimal when the clock's
//         100 ns ticks are not a whole microsecond. The time base is the
//         OpenFrame time of the first frame the writer saw; the "time base"
//         instant event at ts 0 gives it in microseconds since 1970-01-01 UTC.
//         Times stay small so that readers holding them as doubles keep
//         their 100 ns steps apart;
//   dur   microseconds from ts to the frame's end (see nesting below);
//   pid   the process id; tid a small number per thread (1 for the first
//         thread that opened a frame seen by any writer, then 2, ...), taken
//         from the thread that delivered the frame's OpenFrame;
//   args  the code point's file and line only, the same for every call, so
//         that viewers which tell frames apart by name and args (speedscope)
//         merge the calls of one function. Options::callDetails adds the
//         frame id, the call number (per code point from 1, counting every
//         frame of it this writer saw open, recursive ones included) and the
//         elapsed and CPU microseconds of each phase the topic reported; that
//         splits such viewers' frames per call.
// Names and files are escaped as JSON requires ( " \ and control
// characters), and bytes that are not UTF-8 become U+FFFD (one per maximal
// ill-formed subpart), so the file is valid UTF-8 JSON whatever the names.
//
// Nesting rule. On each thread every slice of the timeline lies inside the
// slice of the frame that was open around it, and a later sibling starts
// after the earlier one ends: any two slices are disjoint or one holds the
// other, on both topics and with real clocks. This holds by construction:
// the frame messages of a thread reach the writer in nested order (the
// accurate topic delays some, but never reorders an OpenFrame or CloseFrame
// past another), and the writer gives each opening and closing of a thread a
// time strictly later, by at least 100 ns, than the one before it:
//   start = max(OpenFrame time, previous time of the thread + 0.1 us)
//   end   = max(start + measured duration, previous time of the thread + 0.1 us)
// where the measured duration is the frame's CloseFrame event time minus its
// OpenFrame event time (the sum of its phases on the accurate topic; on the
// immediate topic the closing times build on the accurate opening, so it is
// a little more). A slice thus keeps the duration its topic measured unless
// a frame inside it, or the one before it, ends later; the wall clock that
// stamps openings and the timer that measures durations can then never make
// slices cross, and no two times of a thread are equal, so no viewer has to
// guess an order.
//
// Batches and a killed run. Events wait in the writer until Options::
// batchEvents of them are there, or until one arrives batchInterval or more
// after the first of the batch; the batch then goes to the stream in one
// write, followed by a flush, as does the opening bracket at construction.
// A process killed at any moment therefore leaves the bracket and every
// batch written before the kill, each event whole and on its own line; the
// closing bracket is missing, which the JSON Array Format allows (Perfetto's
// UI and chrome://tracing load such a file as it stands). Lost are the
// events of the last batch not yet written and the frames still open; should
// the kill cut a write short, the last line is incomplete and a viewer wants
// it deleted. When the crash report is installed (ZELMatCrashReport.h), a
// crash writes the waiting batch to a stream that is a file (a std::ofstream)
// before the process dies, so only the frames still open are lost.
//
// Frames still open at finish() are written then, innermost first, ending at
// the event time of the last message received for them (within the nesting
// rule), with "unfinished":true in args. Messages of frames this writer
// never saw open are ignored: on the accurate topic a writer that joins
// after earlier frames receives their held-back OpenFrameContent or
// CloseFrame, which is harmless.
//
// Failure mode: the stream is not owned and must outlive the writer, whose
// destructor still writes to it. The writer does not look at the stream's
// state: check it after finish() (a full disk shows there, not here). A
// stream set to throw does not throw through a frame: the writer's hooks run
// inside frame destructors, so they keep the stream's exception to
// themselves (the stream stays bad), and so does the writer's destructor;
// only finish() lets it through.
//
// Task links (ZELMatTaskLink.h) are flows from the slice of the frame that
// handed work over to each linked frame's slice: a "ph":"s" event on the
// first and a "ph":"f","bp":"e" event on the second, each with the ts, pid,
// tid and cat of its slice, named "link", with the linked frame's id as the
// flow's id. The browsers' trace engines take the first slice of a flow in
// the file as its start, so a linked frame's slice (led by its two flow
// events) waits in the writer until the linking frame's slice is out, and a
// batch that holds the slice of a frame that a link named is written at
// once. A frame linked to one opened before the writer joined gets no flow.
//
// With Options::traceLines each trace line that ends on a thread is an
// instant event on that thread's track at the time it ended, named by
// channel and level, its text without the line head in args:
//   {"name":"mat_apply INFO","cat":"ZELMatTraceLine","ph":"i","s":"t","ts":61.2,
//    "pid":4711,"tid":2,"args":{"text":"painted face 4"}}
//
// Cost: one small record per open frame, one event text appended to the
// batch when it closes, one write and one flush per batch. Nothing is kept of
// a frame once it is closed (with callDetails, a call count per code point).
//
// Threads: each thread gets a track of its own, nested by construction as
// above, however the frames of several threads interleave. The writer takes
// the frame messages of several threads at once
// (ZELMatConcurrentFrameSubscriber.h): each thread keeps its open frames, its
// clock and its batch in a part of the writer of its own, with no lock that
// another thread's frames take; a batch goes to the stream whole, under one
// short lock, so the lines of several threads interleave batch by batch. A
// batch that comes due while another thread writes the stream stays with
// its thread and leaves when a later frame of that thread closes (once it
// holds kWaitingBatches batches' events, the thread waits for the stream),
// so a frame's phases do not include another thread's write. The
// time base is set once, by the first OpenFrame of any thread. A thread that
// ends writes out its batch; its frames still open stay for finish(). The
// destructor and finish() first leave the topic and wait until no other
// thread is in the writer's hooks, so a writer may end while other threads
// still open frames (a writer in static storage at the end of the process):
// their later frames are not in the timeline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TimerDuration.h"
#include "ZELMatConcurrentFrameSubscriber.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatId.h"
#include "ZELMatSharedRef.h"
#include "ZELMatSubscriber.h"
#include "ZELMatTopicContractTerms.h"

class ZELMatPendingOutput;
struct FLPMLogTracedLine;
template <class Owner>
class FLPMLogScopedLineTaker;

class ZELMatTraceEventWriter : public ZELMatConcurrentFrameSubscriber {
 public:
  struct Options {
    // A batch goes to the stream when it holds this many frame events (0
    // counts as 1: every event at once; the time base rides along)...
    std::size_t batchEvents = 512;
    // ... or when an event arrives this long after the batch's first one.
    std::chrono::milliseconds batchInterval{100};
    // Frame id, call number and phase durations in each event's args.
    bool callDetails = false;
    // Each trace line that ends on a thread as an instant event on that
    // thread's track (see above).
    bool traceLines = false;
  };

  // Writes the opening [ to `output` and flushes it; `output` must outlive
  // the writer. Not subscribed yet.
  explicit ZELMatTraceEventWriter(std::ostream& output);
  ZELMatTraceEventWriter(std::ostream& output, const Options& options);

  // One writer per document: a copy would close the same array twice.
  ZELMatTraceEventWriter(const ZELMatTraceEventWriter&) = delete;
  ZELMatTraceEventWriter& operator=(const ZELMatTraceEventWriter&) = delete;

  // finish(), if not done yet; an exception from the stream is swallowed
  // here, so call finish() yourself to see it.
  ~ZELMatTraceEventWriter() override;

  // Writes the frames still open (marked unfinished), the waiting batch and
  // the closing ], and flushes the stream; then leaves the topic and ignores
  // whatever it is given. Calling it again does nothing.
  void finish();
  bool isFinished() const { return _finished.load(std::memory_order_relaxed); }

 private:
  using CodePointId = ZELMatId<mat::CodePointDescriptor>;
  using Clock = std::chrono::steady_clock;

  // What is known of a frame between its OpenFrame and its CloseFrame.
  struct OpenFrameRecord {
    ZELMatSharedRef<ZELMatFrameDescriptor> frame;
    std::int64_t openTicks;   // OpenFrame event time
    std::int64_t lastTicks;   // event time of the last message received
    std::int64_t startTicks;  // start of the slice, from the time base
    std::uint64_t callNumber;
    std::uint64_t threadNumber;
    mat::clock::TimerDuration opening, content;
    bool hasOpening = false, hasContent = false;
    bool linkedTo = false;                    // a task link to it was taken (ZELMatTaskLink.h)
    std::optional<std::uint64_t> linkedFrom;  // the frame it is linked to
  };
  // Where a flow starts: the slice of a frame that a task link named.
  struct FlowSource {
    std::int64_t startTicks;
    std::uint64_t threadNumber;
  };

  // A thread's part: its open frames, its clock and its batch.
  struct ThreadTrack : ThreadPart {
    explicit ThreadTrack(std::uint64_t thread);
    ~ThreadTrack() override;
    std::vector<OpenFrameRecord> openFrames;  // in order of opening
    // The earliest time, from the time base, that the next opening or
    // closing of the thread may take.
    std::int64_t nextTicks = 0;
    std::string batch;  // events not yet written, each line led by ",\n"; kept for its capacity
    std::unique_ptr<ZELMatPendingOutput> pending;  // the batch as a crash handler sees it
    std::size_t batchEvents = 0;
    Clock::time_point batchStart;
  };

  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override;
  std::shared_ptr<ThreadPart> makeThreadPart(std::uint64_t thread) override;
  void threadEnded(ThreadPart& part) override;

  // The record of the open frame `frameId` of `track`, or end(); the
  // innermost frames are at the back, where closing frames are found.
  static std::vector<OpenFrameRecord>::iterator findOpenFrame(ThreadTrack& track,
                                                              ZELMatId<mat::FrameDescriptor> frameId);
  // Appends the event of `record` to the batch of `track`; `closing` is null
  // for a frame still open.
  void appendEvent(ThreadTrack& track, const OpenFrameRecord& record, const mat::clock::TimerDuration* closing);
  void appendTimeBase(std::string& out, std::int64_t baseTicks, std::uint64_t threadNumber);
  // The time base, set by the first OpenFrame of any thread at `ticks`,
  // whose instant event then leads that thread's batch.
  std::int64_t baseTicks(ThreadTrack& track, std::int64_t ticks, std::uint64_t threadNumber);
  std::uint64_t nextCallNumber(CodePointId codePoint);
  // The event of `record` has just been appended to the batch of `track`
  // from `from` on. Places it among the flows: a viewer reads a flow from
  // the first of its slices in the file, so a linked frame's slice waits
  // until the slice of the frame it is linked to is out (in the same batch,
  // before it, or written to the stream already), and then follows its flow
  // events. With `writeOut`, a batch that now holds the slice of a frame
  // named by a link is written at once, so that later slices of other
  // threads follow it in the file.
  void placeInFlows(ThreadTrack& track, const OpenFrameRecord& record, std::size_t from, bool writeOut);
  struct LinkedSlice;
  // Appends, under _sharedMutex, what waited for the slice of `frameId` to
  // be out; true when the batch must be written before later slices.
  bool releaseWaitingSlices(ThreadTrack& track, std::uint64_t frameId, bool linkedTo, const FlowSource& source);
  // The instant event of a trace line that ended on the calling thread.
  void takeTraceLine(const FLPMLogTracedLine& line);
  // Runs `change(track)` on the calling thread's track, under its lock, and
  // publishes what it added; nothing once finished. A stream that throws
  // keeps its bad state for the caller to see.
  template <class Change>
  void changeOwnTrack(Change&& change);
  friend class FLPMLogScopedLineTaker<ZELMatTraceEventWriter>;
  void appendFlowEvent(std::string& out, char phase, std::uint64_t flowId, std::int64_t ticks,
                       std::uint64_t threadNumber);
  // Hands the batch of `track` to the stream in one write and flushes it.
  // Whether a write-out inside a frame waits for the stream while another
  // thread writes it.
  enum class Waiting { Always, Never };
  // A batch waits for a busy stream once it holds this many batches' events.
  static constexpr std::size_t kWaitingBatches = 8;
  // Writes the batch of `track` out; with Waiting::Never, nothing (and
  // false) while another thread writes the stream.
  bool writeBatch(ThreadTrack& track, Waiting waiting = Waiting::Always);
  // Writes the batch of `track` out once it holds enough events or is old
  // enough, after an event was added to it.
  void writeBatchWhenDue(ThreadTrack& track);
  // Writes `text`, lines led by ",\n", to the stream, the very first line
  // without its comma; under _streamMutex.
  void writeLines(std::string_view text);
  // A crash handler has written lines of a batch.
  void markLinesOut();

  std::ostream& _output;  // not owned
  Options _options;
  std::mutex _streamMutex;  // one batch at a time on the stream
  bool _wroteLine = false;  // under _streamMutex: whether a line is out
  std::mutex _sharedMutex;  // the time base and the call counts
  std::atomic<bool> _hasBase{false};
  std::int64_t _baseTicks = 0;                                           // OpenFrame time of the first frame
  std::unordered_map<CodePointId, std::uint64_t> _callCountByCodePoint;  // with callDetails only
  // Flows, by the linking frame's id (under _sharedMutex): the slices of
  // the frames links named, once out, and the slices of linked frames that
  // wait for the slice of the frame they are linked to.
  std::unordered_map<std::uint64_t, FlowSource> _flowSources;
  struct LinkedSlice {
    std::uint64_t frameId;
    FlowSource source;
    bool linkedTo;
    std::string event;  // its line, led by ",\n"
  };
  std::unordered_map<std::uint64_t, std::vector<LinkedSlice>> _waitingFlows;
  // Parts of threads that ended with frames open, kept for finish().
  std::vector<std::shared_ptr<ThreadPart>> _endedTracks;  // under partsMutex()
  std::int64_t _processId;
  // The smallest id of the frames seen opening: a link to a frame below it
  // names one opened before the writer joined, whose slice never comes.
  static constexpr std::uint64_t kNoFrame = ~std::uint64_t{0};
  std::atomic<std::uint64_t> _firstFrameId{kNoFrame};
  void noteFrameSeen(std::uint64_t frameId);
  std::atomic<bool> _finished{false};
  std::unique_ptr<FLPMLogScopedLineTaker<ZELMatTraceEventWriter>>
      _lineTaker;  // with Options::traceLines, until finish()
};
