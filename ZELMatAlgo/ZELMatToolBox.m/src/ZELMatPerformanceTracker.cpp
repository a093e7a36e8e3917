// The tracker's handling of frame messages: hierarchy, call numbers,
// recurrence depths, aggregation, and the JSON and readable outputs.
//
// Every output is written in place into the thread's batch, or into its line
// buffer and handed on in one piece to its stream, so a frame costs no stream
// formatting, no copy of its text and, once the buffers have grown, no
// allocation for it. The rare records built by appending to a string (a code
// point's, a link's, a trace line's) are copied in.
#include "ZELMatPerformanceTracker.h"

#include "ZELMatTaskLinkState.h"
#include "ZELMatTextBuffer.h"
#include "FLPMLogLineTap.h"

#include <time.h>

#include <chrono>
#include <array>
#include <iostream>
#include <memory>
#include <ostream>

#include <streambuf>
#include <utility>

#include "ZELMatDecimalText.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatPendingOutput.h"
#include "ZELMatRecordLayout.h"
#include "ZELMatThreadNumber.h"
#include "ZELOmxAssert.h"

namespace {

constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker";

// Microseconds since 1970 of an instant in 100 ns ticks, rounded down.
std::int64_t microsecondsOf(const mat::clock::WallTimePoint& instant) {
  const std::int64_t ticks = instant.ticks();
  return ticks >= 0 ? ticks / 10 : -((-ticks + 9) / 10);
}

// The clock of the batches' age, read as every frame closes: the monotonic
// clock's coarse reading where there is one, which costs a few nanoseconds
// against some tens for an exact reading, and lags the exact clock by less
// than its resolution (a scheduler tick). A batch is due once its age on
// this clock reaches the interval plus that resolution (_batchDueNs): never
// before the interval has passed, at most two resolutions after.
std::int64_t nanosecondsOf(const timespec& value) {
  return static_cast<std::int64_t>(value.tv_sec) * 1'000'000'000 + value.tv_nsec;
}

std::int64_t batchClockNanoseconds() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) [[likely]]
    return nanosecondsOf(now);
#endif
  // Where the coarse clock is missing its resolution below is 0, and the
  // exact clock stands in for it.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t batchClockResolution() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0) return nanosecondsOf(resolution);
#endif
  return 0;
}

// A record built by `append(std::string&)` in `scratch`, then copied to
// `out`: for the records whose strings are escaped as they are appended.
template <class Append>
void appendBuilt(std::string& scratch, ZELMatTextBuffer& out, Append&& append) {
  scratch.clear();
  append(scratch);
  out.append(scratch);
}

// One line to standard error's buffer itself: std::cerr would first flush
// the std::cout tied to it, which may be the very stream that failed, and
// throw or fail before the line is out.
void writeToStandardError(const std::string& line) {
  try {
    if (std::streambuf* buffer = std::cerr.rdbuf()) {
      buffer->sputn(line.data(), static_cast<std::streamsize>(line.size()));
      buffer->pubsync();
    }
  } catch (...) {
    // A buffer of standard error that throws: nothing is left to tell.
  }
}

}  // namespace

// The output of one thread waiting for its write-out. Never copied with
// the tracker, so that no output is written twice or lost.
struct ZELMatPerformanceTracker::Batch {
  Batch();
  ~Batch();
  ZELMatTextBuffer output;  // for _outputStream
  ZELMatTextBuffer report;  // for _reportStream when it is another stream
  // The two texts as a crash handler sees them (ZELMatCrashReport.h).
  std::unique_ptr<ZELMatPendingOutput> pendingOutput, pendingReport;
  std::uint64_t records = 0;
  std::int64_t lastWrite = batchClockNanoseconds();  // on the batches' clock
};

// What the statistic of an open frame takes of its messages, kept as they
// come, by the rules of ZELMatFramePerformanceAggregator (a statistic for
// exactly OpenFrame, OpenFrameContent, CloseFrameContent, CloseFrame, an
// error for anything else), without the messages themselves: of their
// descriptors only the first message's serves.
struct ZELMatPerformanceTracker::FrameSlot {
  // Starts over with a frame's first message. A descriptor that a frame
  // topic delivered (`lasting`) is borrowed: its frame holds it until its
  // CloseFrame has been delivered. Any other is held until finish().
  void start(const ZELMatFrameTopicMessage& first, std::int64_t number, bool lasting) {
    descriptor = first.frameDescriptor.get();
    if (!lasting) held.emplace(first.frameDescriptor);
    callNumber = number;
    count = 0;
    keep(first);
  }
  void keep(const ZELMatFrameTopicMessage& message) {
    if (count < kFrameMessages) events[count] = {message.eventType, message.duration, message.eventTime};
    ++count;
  }
  bool isValid() const { return ZELMatFramePerformanceAggregator::isWholeFrame(events, count); }
  // When isValid(): the statistic, its descriptor borrowed.
  ZELMatFramePerformanceStatistic statistic() const {
    return ZELMatFramePerformanceAggregator::wholeFrameStatistic(ZELMatFramePerformanceAggregator::unowned(descriptor),
                                                                 callNumber, events);
  }
  // The frame has closed.
  void finish() { held.reset(); }
  // The same frame as an aggregator of the map (or of a copy of the
  // tracker): the messages it kept, or as many when there were more (which
  // only makes the statistic an error, as those would).
  ZELMatFramePerformanceAggregator toAggregator() const {
    const ZELMatSharedRef<ZELMatFrameDescriptor> shared =
        held ? *held : ZELMatFramePerformanceAggregator::unowned(descriptor);
    auto messageOf = [&](const Event& event) {
      return ZELMatFrameTopicMessage(event.eventType, shared, event.duration, event.eventTime);
    };
    ZELMatFramePerformanceAggregator aggregator(messageOf(events[0]), callNumber);
    for (std::size_t at = 1; at < count; ++at)
      aggregator.messages().push_back(messageOf(events[at < kFrameMessages ? at : 0]));
    return aggregator;
  }

  static constexpr std::size_t kFrameMessages = ZELMatFramePerformanceAggregator::kEventsOfAFrame;
  struct Event {
    ZELMatFrameEventType eventType = ZELMatFrameEventType::OpenFrame;
    mat::clock::TimerDuration duration;
    mat::clock::WallTimePoint eventTime{};
  };
  ZELMatFrameDescriptor* descriptor = nullptr;
  std::optional<ZELMatSharedRef<ZELMatFrameDescriptor>> held;
  std::int64_t callNumber = 0;
  std::size_t count = 0;  // messages kept, and any beyond a frame's
  std::array<Event, kFrameMessages> events;
};

// The tracker's part of one thread.
struct ZELMatPerformanceTracker::ThreadFrames : ThreadPart {
  explicit ThreadFrames(std::uint64_t thread) : ThreadPart(thread) {}
  // The bookkeeping of `other` (a copy of the tracker), without its batch.
  void copyBookkeeping(const ThreadFrames& other);

  std::vector<OpenFrame> idCallStack;     // open frames, innermost last
  std::optional<FrameId> firstFrameSeen;  // the first frame whose OpenFrame reached the tracker
  CountByCodePoint openCountByCodePoint;  // frames open now; 0 as good as none
  LastCount lastOpenCount;                // of the thread's last OpenFrame
  // The shared call counters this thread has met, and the last one.
  std::unordered_map<CodePointId, std::atomic<std::uint64_t>*> callCounters;
  CodePointId lastCallCodePoint{0};
  std::atomic<std::uint64_t>* lastCallCounter = nullptr;
  // The aggregations of the open frames, one slot per depth, in step with
  // idCallStack: frames on a thread close in the order opposite to their
  // opening, so the slot of a closed frame serves the next frame opened at
  // its depth, and a frame costs neither a search nor an allocation for its
  // aggregation.
  std::vector<FrameSlot> frameSlots;
  // Frames opened in the order of their identifiers (as the frame topics
  // publish them) always find their aggregation in their slot. From the first
  // frame that opens with an identifier no larger than the innermost open
  // one's (fed by hand, perhaps twice the same), the thread's aggregators
  // live in this map by frame identifier instead: two open frames of one
  // identifier share its aggregator there, and none is reached through its
  // open frame any more.
  AggregatorMap aggregatorByFrame;
  bool aggregatorsInMap = false;
  // In the map: the entry of the last frame closed, kept for the next frame
  // to open, so that a frame costs no allocation for its aggregator.
  AggregatorMap::node_type spareEntry;

  // The slot of a frame opening at `depth` (the number of frames open around
  // it).
  FrameSlot& slotAt(std::size_t depth) {
    if (depth == frameSlots.size()) [[unlikely]]
      frameSlots.emplace_back();
    return frameSlots[depth];
  }
  // In the map: the aggregator of a frame opening, made or restarted with
  // its first message; null when the map knows the frame already.
  ZELMatFramePerformanceAggregator* startInMap(FrameId frameId, const ZELMatFrameTopicMessage& message,
                                               std::int64_t callNumber);
  // The open frames' aggregators (all but the innermost `skipped`) move to
  // the map, which serves every frame of the thread from then on.
  void moveAggregatorsToMap(std::size_t skipped) {
    for (std::size_t at = 0; at + skipped < idCallStack.size(); ++at) {
      aggregatorByFrame.try_emplace(idCallStack[at].id, frameSlots[at].toAggregator());
      frameSlots[at].finish();
    }
    aggregatorsInMap = true;
  }
  // The readable reports' part of each code point
  // (ZELMatFramePerformanceStatistic::appendCodePointPart()), composed once,
  // and the last one asked for.
  std::string_view codePointPart(const ZELMatCodePointDescriptor& codePoint) {
    const CodePointId id = codePoint.getId();
    if (lastPart && lastPartCodePoint == id) [[likely]]
      return *lastPart;
    std::string& part = codePointParts[id];
    if (part.empty()) ZELMatFramePerformanceStatistic::appendCodePointPart(part, codePoint);
    lastPartCodePoint = id;
    lastPart = &part;
    return part;
  }
  std::unordered_map<CodePointId, std::string> codePointParts;
  CodePointId lastPartCodePoint{0};
  const std::string* lastPart = nullptr;
  ZELMatTextBuffer lineBuffer;  // the text of one write, unbatched; kept for its room
  std::string scratch;          // a record built by appending, before it joins its text
  // The local-time text of the readable reports' last start second.
  ZELMatLocalTimeCache startTimes;
  Batch batch;
};

ZELMatPerformanceTracker::Batch::Batch()
    : pendingOutput(std::make_unique<ZELMatPendingOutput>()), pendingReport(std::make_unique<ZELMatPendingOutput>()) {}
ZELMatPerformanceTracker::Batch::~Batch() = default;

ZELMatPerformanceTracker::ZELMatPerformanceTracker() : ZELMatPerformanceTracker(&std::cout, &std::cout) {}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(std::ostream* outputStream)
    : ZELMatPerformanceTracker(outputStream, &std::cout) {}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(std::ostream* outputStream, std::ostream* reportStream)
    : _outputStream(outputStream), _reportStream(reportStream) {
  receiveOnThreadParts();
}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(const ZELMatPerformanceTracker& other)
    : ZELMatConcurrentFrameSubscriber(), _outputStream(nullptr), _reportStream(nullptr) {
  receiveOnThreadParts();
  copySettingsAndCountsOf(other);
  auto& source = const_cast<ZELMatPerformanceTracker&>(other);
  source.forEachThreadPart([this](ThreadPart& part) {
    auto copy = std::make_shared<ThreadFrames>(part.thread());
    copy->copyBookkeeping(static_cast<const ThreadFrames&>(part));
    adoptThreadPart(std::move(copy));
  });
}

ZELMatPerformanceTracker& ZELMatPerformanceTracker::operator=(const ZELMatPerformanceTracker& other) {
  if (this != &other) copySettingsAndCountsOf(other);
  return *this;
}

void ZELMatPerformanceTracker::copySettingsAndCountsOf(const ZELMatPerformanceTracker& other) {
  _outputStream = other._outputStream;
  _reportStream = other._reportStream;
  _outputFailed = other._outputFailed;
  _reportFailed = other._reportFailed;
  _outputFailedSeen = other._outputFailedSeen.load();
  _reportFailedSeen = other._reportFailedSeen.load();
  _batched = other._batched.load();
  _batchIntervalMs = other._batchIntervalMs.load();
  _batchDueNs = other._batchDueNs.load();
  _batchRecords = other._batchRecords.load();
  _writeStartTimes = other._writeStartTimes.load();
  auto& source = const_cast<ZELMatPerformanceTracker&>(other);
  const std::scoped_lock lock(_callCountMutex, source._callCountMutex);
  for (auto& [codePoint, count] : _callCountByCodePoint) count = 0;
  for (const auto& [codePoint, count] : source._callCountByCodePoint) _callCountByCodePoint[codePoint] = count.load();
}

void ZELMatPerformanceTracker::ThreadFrames::copyBookkeeping(const ThreadFrames& other) {
  idCallStack = other.idCallStack;
  firstFrameSeen = other.firstFrameSeen;
  openCountByCodePoint = other.openCountByCodePoint;
  // The copy keeps its aggregators in the map: pointers into the other's
  // slots and maps are not kept, the copy looks up.
  aggregatorByFrame = other.aggregatorByFrame;
  if (!other.aggregatorsInMap)
    for (std::size_t at = 0; at < other.idCallStack.size(); ++at)
      aggregatorByFrame.try_emplace(other.idCallStack[at].id, other.frameSlots[at].toAggregator());
  for (OpenFrame& frame : idCallStack) frame.openCount.entry = nullptr;
  aggregatorsInMap = true;
}

ZELMatPerformanceTracker::~ZELMatPerformanceTracker() {
  _lineTaker.reset();  // no trace line reaches a part from here on
  // No other thread is in the hooks from here on.
  for (const std::shared_ptr<ThreadPart>& part : stopReceiving()) {
    const std::lock_guard<ThreadPart> lock(*part);
    (void)writeOutBatch(static_cast<ThreadFrames&>(*part));
  }
}

std::shared_ptr<ZELMatConcurrentFrameSubscriber::ThreadPart> ZELMatPerformanceTracker::makeThreadPart(
    std::uint64_t thread) {
  return std::make_shared<ThreadFrames>(thread);
}

void ZELMatPerformanceTracker::threadEnded(ThreadPart& part) { (void)writeOutBatch(static_cast<ThreadFrames&>(part)); }

void ZELMatPerformanceTracker::setBatchedFlush(std::chrono::milliseconds interval, std::uint64_t records) {
  writeOutAllBatches();
  _batchRecords = records == 0 ? 1 : records;
  _batchIntervalMs = interval.count();
  const std::int64_t intervalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
  _batchDueNs = intervalNs <= 0 ? 0 : intervalNs + batchClockResolution();
  _batched = _batchRecords > 1;
  forEachThreadPart(
      [](ThreadPart& part) { static_cast<ThreadFrames&>(part).batch.lastWrite = batchClockNanoseconds(); });
}

void ZELMatPerformanceTracker::flush() { writeOutAllBatches(); }

void ZELMatPerformanceTracker::setWriteStartTimes(bool writeStartTimes) { _writeStartTimes = writeStartTimes; }

void ZELMatPerformanceTracker::EndMessageBroadcast() {
  // The end of a measured run: its last frame has just been reported.
  if (_batched.load(std::memory_order_relaxed) && mat::frame::getAccurateTopic().isReleasingOnRequest())
    writeOutAllBatches();
}

// --- output ------------------------------------------------------------------

void ZELMatPerformanceTracker::writeTo(std::ostream* stream, std::string_view text, bool flush) {
  if (!stream || text.empty()) return;
  const bool isOutput = stream == _outputStream, isReport = stream == _reportStream;
  if ((isOutput && _outputFailed) || (isReport && _reportFailed)) return;
  try {
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    if (flush) stream->flush();
    if (!stream->fail()) return;
  } catch (...) {
    // A stream set to throw: the failure is handled below like any other.
  }
  if (isOutput) _outputFailed = true, _outputFailedSeen = true;
  if (isReport) _reportFailed = true, _reportFailedSeen = true;
  const char* what = isOutput && isReport ? "its JSON records and readable report"
                     : isOutput           ? "its JSON records"
                                          : "its readable report";
  writeToStandardError(std::string("ZELMatPerformanceTracker: the stream of ") + what +
                       " failed while writing; the tracker writes nothing more to it.\n");
}

template <class Append>
void ZELMatPerformanceTracker::emit(ThreadFrames& thread, std::ostream* stream, std::uint64_t records,
                                    Append&& append) {
  if (!stream) return;
  // On a stream shared by records and report, the report waits in the
  // records' text, so both keep their order.
  const bool isOutput = stream == _outputStream;
  if (!_batched.load(std::memory_order_relaxed)) {
    // Under the streams' lock, taken for the whole message (ReceiveMessage).
    thread.lineBuffer.clear();
    append(thread.lineBuffer);
    writeTo(stream, thread.lineBuffer.view(), true);
    return;
  }
  Batch& batch = thread.batch;
  ZELMatTextBuffer& text = isOutput ? batch.output : batch.report;
  ZELMatPendingOutput& pending = isOutput ? *batch.pendingOutput : *batch.pendingReport;
  pending.beginChange();
  append(text);
  const bool failed = (isOutput ? _outputFailedSeen : _reportFailedSeen).load(std::memory_order_relaxed);
  pending.publish(failed ? nullptr : stream, text.view());
  batch.records += records;
}

inline void ZELMatPerformanceTracker::endOfMessage(ThreadFrames& thread) {
  // Inside a frame the batch leaves only if its streams are free: it waits
  // for another thread's write only once it has grown to kWaitingBatches
  // batches, which bounds what a thread holds.
  const std::uint64_t records = thread.batch.records, due = _batchRecords.load(std::memory_order_relaxed);
  if (records >= due) (void)writeOutBatch(thread, records >= kWaitingBatches * due ? Waiting::Always : Waiting::Never);
}

inline void ZELMatPerformanceTracker::writeOutBatchWhenDue(ThreadFrames& thread) {
  // Once per closed frame, on the cheap clock.
  if (_batched.load(std::memory_order_relaxed) && thread.batch.records > 0 &&
      batchClockNanoseconds() - thread.batch.lastWrite >= _batchDueNs.load(std::memory_order_relaxed))
    (void)writeOutBatch(thread, Waiting::Never);
}

void ZELMatPerformanceTracker::writeOutAllBatches() {
  forEachThreadPart([this](ThreadPart& part) { (void)writeOutBatch(static_cast<ThreadFrames&>(part)); });
}

bool ZELMatPerformanceTracker::writeOutText(std::mutex& streamMutex, std::ostream* stream, ZELMatTextBuffer& text,
                                            ZELMatPendingOutput& pending, Waiting waiting) {
  if (text.empty()) return true;
  std::unique_lock<std::mutex> lock(streamMutex, std::defer_lock);
  if (waiting == Waiting::Never) {
    if (!lock.try_lock()) return false;
  } else {
    lock.lock();
  }
  // A crash in the middle of the write-out must not write the text twice,
  // nor this write-out what a crash has written.
  pending.beginChange();
  writeTo(stream, pending.takeUnsaved(text.view()), true);
  lock.unlock();
  text.clear();
  pending.publish(stream, text.view());
  return true;
}

bool ZELMatPerformanceTracker::writeOutBatch(ThreadFrames& thread, Waiting waiting) {
  Batch& batch = thread.batch;
  // One stream at a time: the two files take two threads' batches at once.
  const bool output = writeOutText(_streamMutex, _outputStream, batch.output, *batch.pendingOutput, waiting);
  const bool report = writeOutText(_reportMutex, _reportStream, batch.report, *batch.pendingReport, waiting);
  if (!output || !report) return false;
  batch.records = 0;
  batch.lastWrite = batchClockNanoseconds();
  return true;
}

// --- messages ----------------------------------------------------------------

void ZELMatPerformanceTracker::ReceiveMessage(const ZELMatFrameTopicMessage& message) {
  if (ThreadPart* const part = threadPart()) handleMessage(static_cast<ThreadFrames&>(*part), message, false);
}

void ZELMatPerformanceTracker::receiveOn(ThreadPart& part, const ZELMatFrameTopicMessage& message) {
  handleMessage(static_cast<ThreadFrames&>(part), message, true);
}

void ZELMatPerformanceTracker::handleMessage(ThreadFrames& thread, const ZELMatFrameTopicMessage& message,
                                             bool fromFrameTopic) {
  if (!thread.tryLock()) [[unlikely]]
    thread.lock();
  const std::lock_guard<ThreadPart> lock(thread, std::adopt_lock);
  struct EndOfMessage {
    ZELMatPerformanceTracker& tracker;
    ThreadFrames& thread;
    ~EndOfMessage() { tracker.endOfMessage(thread); }
  };
  auto handle = [&] {
    const EndOfMessage end{*this, thread};
    switch (message.eventType) {
      case ZELMatFrameEventType::OpenFrame:
        openFrame(thread, message, fromFrameTopic);
        break;
      case ZELMatFrameEventType::CloseFrame:
        closeFrame(thread, message);
        break;
      default:
        collectContent(thread, message);
        break;
    }
  };
  // Batched, a thread's output leaves in whole batches, checked between
  // messages. Written record by record, each flushed at once, the streams
  // are held for the whole message, so that another thread's output never
  // splits a frame's.
  if (_batched.load(std::memory_order_relaxed)) [[likely]] {
    handle();
    return;
  }
  const std::lock_guard<std::mutex> outputStream(_streamMutex);
  const std::lock_guard<std::mutex> reportStream(_reportMutex);
  handle();
}

std::atomic<std::uint64_t>& ZELMatPerformanceTracker::callCounter(ThreadFrames& thread, CodePointId codePoint,
                                                                  bool& first) {
  first = false;
  if (thread.lastCallCounter && thread.lastCallCodePoint == codePoint) [[likely]]
    return *thread.lastCallCounter;
  std::atomic<std::uint64_t>*& known = thread.callCounters[codePoint];
  if (!known) {
    const std::lock_guard<std::mutex> lock(_callCountMutex);
    const auto [entry, inserted] = _callCountByCodePoint.try_emplace(codePoint, 0);
    first = inserted;
    known = &entry->second;
  }
  thread.lastCallCodePoint = codePoint;
  thread.lastCallCounter = known;
  return *known;
}

void ZELMatPerformanceTracker::openFrame(ThreadFrames& thread, const ZELMatFrameTopicMessage& message,
                                         bool fromFrameTopic) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();
  auto& _idCallStack = thread.idCallStack;

  // Frames of one code point mostly come in a row: the last one's counter is
  // kept.
  bool firstOfItsCodePoint = false;
  std::atomic<std::uint64_t>& callCount = callCounter(thread, codePointId, firstOfItsCodePoint);
  std::optional<FrameId> mother;
  const std::size_t depth = _idCallStack.size();
  if (depth != 0) mother = _idCallStack.back().id;
  _idCallStack.push_back({frameId, codePointId, {}});

  // The code point's record, the hierarchy record and the frame record leave
  // in one write.
  emit(thread, _outputStream, firstOfItsCodePoint ? 3 : 2, [&](ZELMatTextBuffer& out) {
    if (firstOfItsCodePoint)
      appendBuilt(thread.scratch, out, [&](std::string& record) {
        mat::json::appendCodePointDescriptorRecord(record, *frame.getCodePointDescriptor());
        record += '\n';
      });
    ZELMatTextBuffer::Cursor cursor(out,
                                    mat::json::kFrameHierarchyRecordMost + mat::json::kFrameDescriptorRecordMost + 2);
    mat::json::writeFrameHierarchyRecord(cursor, mother, frameId);
    cursor << '\n';
    mat::json::writeFrameDescriptorRecord(cursor, frame);
    cursor << '\n';
  });
  if (mat::frame::detail::anyLinkTaken()) [[unlikely]]
    writeLinkRecord(thread, frameId);

  if (!thread.firstFrameSeen) thread.firstFrameSeen = frameId;
  const std::uint64_t callNumber = callCount.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t* const openCount = &thread.lastOpenCount.of(thread.openCountByCodePoint, codePointId);
  ++*openCount;
  _idCallStack.back().openCount.entry = openCount;
  if (!thread.aggregatorsInMap) {
    if (!mother || mother->value() < frameId.value()) [[likely]] {
      thread.slotAt(depth).start(message, static_cast<std::int64_t>(callNumber), fromFrameTopic);
      return;
    }
    thread.moveAggregatorsToMap(1);
  }
  thread.startInMap(frameId, message, static_cast<std::int64_t>(callNumber));
}

ZELMatFramePerformanceAggregator* ZELMatPerformanceTracker::ThreadFrames::startInMap(
    FrameId frameId, const ZELMatFrameTopicMessage& message, std::int64_t callNumber) {
  // A frame already known under this id keeps its aggregator.
  if (spareEntry.empty()) {
    const auto [entry, inserted] = aggregatorByFrame.try_emplace(frameId, message, callNumber);
    return inserted ? &entry->second : nullptr;
  }
  spareEntry.key() = frameId;
  spareEntry.mapped().restartBorrowing(message, callNumber);
  auto result = aggregatorByFrame.insert(std::move(spareEntry));
  if (result.inserted) return &result.position->second;
  // Not taken: kept for the next frame, without this one's messages.
  spareEntry = std::move(result.node);
  spareEntry.mapped().messages().clear();
  return nullptr;
}

bool ZELMatPerformanceTracker::isLeftover(const ThreadFrames& thread, FrameId frameId) {
  // A thread's frame identifiers grow in the order its frames are opened, so
  // every frame it opened after the first one seen has a larger identifier.
  if (thread.firstFrameSeen && frameId.value() >= thread.firstFrameSeen->value()) return false;
  if (!thread.aggregatorsInMap) return slotOf(const_cast<ThreadFrames&>(thread), frameId) == nullptr;
  return thread.aggregatorByFrame.find(frameId) == thread.aggregatorByFrame.end();
}

ZELMatPerformanceTracker::FrameSlot* ZELMatPerformanceTracker::slotOf(ThreadFrames& thread, FrameId frameId) {
  // Mostly the innermost; identifiers are unique among the open frames here.
  for (std::size_t at = thread.idCallStack.size(); at-- > 0;)
    if (thread.idCallStack[at].id == frameId) [[likely]]
      return &thread.frameSlots[at];
  return nullptr;
}

void ZELMatPerformanceTracker::collectContent(ThreadFrames& thread, const ZELMatFrameTopicMessage& message) {
  const FrameId frameId = message.frameDescriptor->getId();
  if (isLeftover(thread, frameId)) return;
  if (!thread.aggregatorsInMap) {
    FrameSlot* const slot = slotOf(thread, frameId);
    if (!slot) {
      ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
      return;
    }
    slot->keep(message);
    return;
  }
  const auto found = thread.aggregatorByFrame.find(frameId);
  if (found == thread.aggregatorByFrame.end()) {
    ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
    return;
  }
  found->second.keepBorrowed(message);
}

void ZELMatPerformanceTracker::closeFrame(ThreadFrames& thread, const ZELMatFrameTopicMessage& message) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();
  auto& _idCallStack = thread.idCallStack;
  if (isLeftover(thread, frameId)) return;

  // Frames of this code point that stay open around this one; -1 when the
  // code point has no frame open (the depth line says so). An entry at 0
  // stays, for the next frame of the code point, and counts as no entry at
  // all.
  const std::int64_t depth = [&]() -> std::int64_t {
    std::uint64_t* count = nullptr;
    if (!_idCallStack.empty() && _idCallStack.back().id == frameId && _idCallStack.back().codePoint == codePointId)
      count = _idCallStack.back().openCount.entry;
    if (!count) {
      const auto entry = thread.openCountByCodePoint.find(codePointId);
      if (entry != thread.openCountByCodePoint.end()) count = &entry->second;
    }
    if (!count || *count == 0) return -1;
    return static_cast<std::int64_t>(--*count);
  }();
  emit(thread, _reportStream, 1, [depth](ZELMatTextBuffer& out) {
    ZELMatTextBuffer::Cursor cursor(out, 20 + mat::text::TextWriter::digits);
    cursor << "Recurrence depth: " << depth << '\n';
  });

  if (_idCallStack.empty()) {
    ZELOmxAssertImpl("!_idCallStack.empty()", kSourcePath, __LINE__, 0);
    return;
  }
  if (!(_idCallStack.back().id == frameId)) {
    ZELOmxAssertImpl("_idCallStack.top() == frameId", kSourcePath, __LINE__, 0);
    return;
  }
  _idCallStack.pop_back();

  if (!thread.aggregatorsInMap) {
    // The slot stays for the next frame at this depth.
    FrameSlot& slot = thread.frameSlots[_idCallStack.size()];
    slot.keep(message);
    if (slot.isValid())
      writeStatistic(thread, slot.statistic());
    else
      writeNoStatistic(thread);
    slot.finish();
  } else {
    AggregatorMap& aggregators = thread.aggregatorByFrame;
    const auto aggregator = aggregators.find(frameId);
    if (aggregator == aggregators.end()) {
      ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
      return;
    }
    aggregator->second.keepBorrowed(message);
    aggregator->second.borrowedStatistic().match(
        [&](const ZELMatFramePerformanceStatistic& s) { writeStatistic(thread, s); },
        [&](const ZELMatError&) { writeNoStatistic(thread); });
    // Kept for the next frame; its messages go now, the descriptor they
    // share with the frame when the entry is reused.
    thread.spareEntry = aggregators.extract(aggregator);
    thread.spareEntry.mapped().messages().clear();
  }
  writeOutBatchWhenDue(thread);
}

void ZELMatPerformanceTracker::writeStatistic(ThreadFrames& thread, const ZELMatFramePerformanceStatistic& s) {
  // The readable text ends with its own line end, so an empty line follows.
  emit(thread, _reportStream, 1, [&](ZELMatTextBuffer& out) {
    const std::string_view codePointPart = thread.codePointPart(*s.frameDescriptor()->getCodePointDescriptor());
    ZELMatTextBuffer::Cursor cursor(out, ZELMatFramePerformanceStatistic::prettyDisplayMost(codePointPart) + 1);
    s.writePrettyDisplay(cursor, thread.startTimes, codePointPart);
    cursor << '\n';
  });
  emit(thread, _outputStream, 1, [&](ZELMatTextBuffer& out) {
    ZELMatTextBuffer::Cursor cursor(out, mat::json::kFramePerformanceStatisticRecordMost + 1);
    if (_writeStartTimes.load(std::memory_order_relaxed))
      mat::json::writeFramePerformanceStatisticRecord(
          cursor, s, {microsecondsOf(s.openingFramePhase().startTime()), thread.thread()});
    else
      mat::json::writeFramePerformanceStatisticRecord(cursor, s);
    cursor << '\n';
  });
}

void ZELMatPerformanceTracker::writeNoStatistic(ThreadFrames& thread) {
  emit(thread, _reportStream, 1, [](ZELMatTextBuffer& out) { out.append("ERROR\n"); });
}

void ZELMatPerformanceTracker::writeLinkRecord(ThreadFrames& thread, FrameId frameId) {
  const ZELMatTaskLink link = mat::frame::detail::linkOfFrameBeingOpened(frameId.value());
  if (link.empty()) return;
  emit(thread, _outputStream, 1, [&](ZELMatTextBuffer& buffer) {
    appendBuilt(thread.scratch, buffer, [&](std::string& out) {
      out += mat::record::kFrameLinkStart;
      mat::json::appendInteger(out, frameId.value());
      out += mat::record::kLinkedFrameIdField;
      mat::json::appendInteger(out, *link.frameId());
      out += mat::record::kEnd;
      out += '\n';
    });
  });
}

void ZELMatPerformanceTracker::setTraceLines(bool traceLines) {
  if (traceLines == static_cast<bool>(_lineTaker)) return;
  if (traceLines)
    _lineTaker = std::make_unique<FLPMLogScopedLineTaker<ZELMatPerformanceTracker>>(*this);
  else
    _lineTaker.reset();
}

void ZELMatPerformanceTracker::takeTraceLine(const FLPMLogTracedLine& line) {
  ThreadPart* const part = threadPart();
  if (!part) return;
  ThreadFrames& thread = static_cast<ThreadFrames&>(*part);
  const std::lock_guard<ThreadPart> lock(thread);
  std::unique_lock<std::mutex> outputStream;
  if (!_batched.load(std::memory_order_relaxed)) outputStream = std::unique_lock<std::mutex>(_streamMutex);
  emit(thread, _outputStream, 1, [&](ZELMatTextBuffer& buffer) {
    appendBuilt(thread.scratch, buffer, [&](std::string& out) {
      out += mat::record::kTraceLineStart;
      mat::json::appendInteger(out, thread.thread());
      out += mat::record::kTimeUsField;
      mat::json::appendInteger(out, static_cast<std::int64_t>(line.endTicks / 10));
      out += mat::record::kChannelField;
      mat::json::appendString(out, line.channel);
      out += mat::record::kLevelField;
      mat::json::appendString(out, line.level);
      out += mat::record::kTextField;
      if (line.cut) {
        std::string text(line.text);
        text += FLPMLogLineTap::cutMark;
        mat::json::appendString(out, text);
      } else {
        mat::json::appendString(out, line.text);
      }
      out += mat::record::kEnd;
      out += '\n';
    });
  });
  if (outputStream) outputStream.unlock();
  endOfMessage(thread);
}
