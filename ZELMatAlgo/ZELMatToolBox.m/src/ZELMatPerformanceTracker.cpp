// The tracker's handling of frame messages: hierarchy, call numbers,
// recurrence depths, aggregation, and the JSON and readable outputs.
//
// Every output is assembled in _lineBuffer and handed on in one piece, to its
// stream or to the batch, so a frame costs no stream formatting and, once the
// buffers have grown, no allocation for its text.
#include "ZELMatPerformanceTracker.h"

#include <iostream>
#include <ostream>

#include <streambuf>

#include "ZELMatDecimalText.h"
#include "ZELMatErrorMonad.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatUnit.h"
#include "ZELOmxAssert.h"

namespace {

constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker";

// Microseconds since 1970 of an instant in 100 ns ticks, rounded down.
std::int64_t microsecondsOf(const mat::clock::WallTimePoint& instant) {
  const std::int64_t ticks = instant.ticks();
  return ticks >= 0 ? ticks / 10 : -((-ticks + 9) / 10);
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

ZELMatPerformanceTracker::ZELMatPerformanceTracker() : ZELMatPerformanceTracker(&std::cout, &std::cout) {}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(std::ostream* outputStream)
    : ZELMatPerformanceTracker(outputStream, &std::cout) {}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(std::ostream* outputStream, std::ostream* reportStream)
    : _outputStream(outputStream), _reportStream(reportStream) {}

ZELMatPerformanceTracker::~ZELMatPerformanceTracker() { writeOutBatch(); }

void ZELMatPerformanceTracker::setBatchedFlush(std::chrono::milliseconds interval, std::uint64_t records) {
  writeOutBatch();
  _batchRecords = records == 0 ? 1 : records;
  _batchInterval = interval;
  _batched = _batchRecords > 1;
  _batch.lastWrite = std::chrono::steady_clock::now();
}

void ZELMatPerformanceTracker::flush() { writeOutBatch(); }

void ZELMatPerformanceTracker::setWriteStartTimes(bool writeStartTimes) { _writeStartTimes = writeStartTimes; }

void ZELMatPerformanceTracker::StartMessageBroadcast() {}

void ZELMatPerformanceTracker::EndMessageBroadcast() {
  // The end of a measured run: its last frame has just been reported.
  if (_batched && mat::frame::getAccurateTopic().isReleasingOnRequest()) writeOutBatch();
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
  if (isOutput) _outputFailed = true;
  if (isReport) _reportFailed = true;
  const char* what = isOutput && isReport ? "its JSON records and readable report"
                     : isOutput           ? "its JSON records"
                                          : "its readable report";
  writeToStandardError(std::string("ZELMatPerformanceTracker: the stream of ") + what +
                       " failed while writing; the tracker writes nothing more to it.\n");
}

template <class Append>
void ZELMatPerformanceTracker::emit(std::ostream* stream, std::uint64_t records, Append&& append) {
  if (!stream) return;
  if (!_batched) {
    _lineBuffer.clear();
    append(_lineBuffer);
    writeTo(stream, _lineBuffer, true);
    return;
  }
  // Straight into the batch. On a stream shared by records and report, the
  // report waits in the records' text, so both keep their order.
  const bool isOutput = stream == _outputStream;
  std::string& text = isOutput ? _batch.output : _batch.report;
  ZELMatPendingOutput& pending = isOutput ? _batch.pendingOutput : _batch.pendingReport;
  pending.beginChange();
  append(text);
  pending.publish((isOutput ? _outputFailed : _reportFailed) ? nullptr : stream, text);
  _batch.records += records;
  if (_batch.records >= _batchRecords) writeOutBatch();
}

void ZELMatPerformanceTracker::writeOutBatchWhenDue() {
  // Once per closed frame: the clock costs as much as a record.
  if (_batched && _batch.records > 0 && std::chrono::steady_clock::now() - _batch.lastWrite >= _batchInterval)
    writeOutBatch();
}

void ZELMatPerformanceTracker::writeOutBatch() {
  _batch.records = 0;
  _batch.lastWrite = std::chrono::steady_clock::now();
  if (_batch.output.empty() && _batch.report.empty()) return;
  // A crash in the middle of the write-out must not write the batch twice,
  // nor this write-out what a crash has written.
  _batch.pendingOutput.beginChange();
  _batch.pendingReport.beginChange();
  writeTo(_outputStream, _batch.pendingOutput.takeUnsaved(_batch.output), true);
  writeTo(_reportStream, _batch.pendingReport.takeUnsaved(_batch.report), true);
  _batch.output.clear();
  _batch.report.clear();
  _batch.pendingOutput.publish(_outputStream, _batch.output);
  _batch.pendingReport.publish(_reportStream, _batch.report);
}

// --- messages ----------------------------------------------------------------

void ZELMatPerformanceTracker::ReceiveMessage(const ZELMatFrameTopicMessage& message) {
  switch (message.eventType) {
    case ZELMatFrameEventType::OpenFrame:
      openFrame(message);
      break;
    case ZELMatFrameEventType::CloseFrame:
      closeFrame(message);
      break;
    default:
      collectContent(message);
      break;
  }
}

// Every message asks; the same thread as the last one is the rule.
inline ZELMatPerformanceTracker::ThreadFrames& ZELMatPerformanceTracker::currentThread() {
  const std::uint64_t me = mat::frame::threadNumber();
  if (_lastThread < _threads.size() && _threads[_lastThread].thread == me) [[likely]]
    return _threads[_lastThread];
  return findThread(me);
}

ZELMatPerformanceTracker::ThreadFrames& ZELMatPerformanceTracker::findThread(std::uint64_t me) {
  for (_lastThread = 0; _lastThread < _threads.size(); ++_lastThread)
    if (_threads[_lastThread].thread == me) return _threads[_lastThread];
  return _threads.emplace_back(ThreadFrames{me, {}, {}, {}, {}});
}

void ZELMatPerformanceTracker::openFrame(const ZELMatFrameTopicMessage& message) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();
  ThreadFrames& thread = currentThread();
  auto& _idCallStack = thread.idCallStack;

  // Frames of one code point mostly come in a row: the last one's entry is
  // kept. The count goes up below, after the records, as it always did.
  bool firstOfItsCodePoint = false;
  std::uint64_t& callCount = _lastCallCount.of(_callCountByCodePoint, codePointId, &firstOfItsCodePoint);
  std::optional<FrameId> mother;
  if (!_idCallStack.empty()) mother = _idCallStack.top().id;
  _idCallStack.push({frameId, codePointId, {}, {}});

  // The code point's record, the hierarchy record and the frame record leave
  // in one write.
  emit(_outputStream, firstOfItsCodePoint ? 3 : 2, [&](std::string& out) {
    if (firstOfItsCodePoint) {
      mat::json::appendCodePointDescriptorRecord(out, *frame.getCodePointDescriptor());
      out += '\n';
    }
    mat::json::appendFrameHierarchyRecord(out, mother, frameId);
    out += '\n';
    mat::json::appendFrameDescriptorRecord(out, frame);
    out += '\n';
  });

  if (!thread.firstFrameSeen) thread.firstFrameSeen = frameId;
  const std::uint64_t callNumber = ++callCount;
  std::uint64_t* const openCount = &thread.lastOpenCount.of(thread.openCountByCodePoint, codePointId);
  ++*openCount;
  OpenFrame& opened = _idCallStack.top();
  opened.openCount.entry = openCount;
  // A frame already known under this id keeps its aggregator.
  if (_spareEntry.node.empty()) {
    const auto [entry, inserted] =
        _aggregatorByFrame.try_emplace(frameId, message, static_cast<std::int64_t>(callNumber));
    if (inserted)
      opened.aggregator.entry = &entry->second;
    else
      _sharedAggregators = true;
  } else {
    _spareEntry.node.key() = frameId;
    _spareEntry.node.mapped().restart(message, static_cast<std::int64_t>(callNumber));
    auto result = _aggregatorByFrame.insert(std::move(_spareEntry.node));
    if (result.inserted) {
      opened.aggregator.entry = &result.position->second;
    } else {
      _sharedAggregators = true;
      // Not taken: kept for the next frame, without this one's messages.
      _spareEntry.node = std::move(result.node);
      _spareEntry.node.mapped().messages().clear();
    }
  }
}

ZELMatFramePerformanceAggregator* ZELMatPerformanceTracker::innermostAggregator(ThreadFrames& thread,
                                                                                FrameId frameId) const {
  if (_sharedAggregators || thread.idCallStack.empty()) return nullptr;
  OpenFrame& innermost = thread.idCallStack.top();
  return innermost.id == frameId ? innermost.aggregator.entry : nullptr;
}

bool ZELMatPerformanceTracker::isLeftover(const ThreadFrames& thread, FrameId frameId) const {
  // A thread's frame identifiers grow in the order its frames are opened, so
  // every frame it opened after the first one seen has a larger identifier.
  if (thread.firstFrameSeen && frameId.value() >= thread.firstFrameSeen->value()) return false;
  return _aggregatorByFrame.find(frameId) == _aggregatorByFrame.end();
}

void ZELMatPerformanceTracker::collectContent(const ZELMatFrameTopicMessage& message) {
  const FrameId frameId = message.frameDescriptor->getId();
  ThreadFrames& thread = currentThread();
  if (isLeftover(thread, frameId)) return;
  ZELMatFramePerformanceAggregator* aggregator = innermostAggregator(thread, frameId);
  if (!aggregator) {
    const auto found = _aggregatorByFrame.find(frameId);
    if (found == _aggregatorByFrame.end()) {
      ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
      return;
    }
    aggregator = &found->second;
  }
  aggregator->messages().push_back(message);
}

void ZELMatPerformanceTracker::closeFrame(const ZELMatFrameTopicMessage& message) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();
  ThreadFrames& thread = currentThread();
  auto& _idCallStack = thread.idCallStack;
  if (isLeftover(thread, frameId)) return;

  // Frames of this code point that stay open around this one.
  ZELMatErrorMonad<std::uint64_t> openCount = [&]() -> ZELMatErrorMonad<std::uint64_t> {
    // An entry at 0 stays, for the next frame of the code point, and counts
    // as no entry at all.
    std::uint64_t* count = nullptr;
    if (!_idCallStack.empty() && _idCallStack.top().id == frameId && _idCallStack.top().codePoint == codePointId)
      count = _idCallStack.top().openCount.entry;
    if (!count) {
      const auto entry = thread.openCountByCodePoint.find(codePointId);
      if (entry != thread.openCountByCodePoint.end()) count = &entry->second;
    }
    if (!count || *count == 0) return ZELMatErrorMonad<std::uint64_t>::fromError("Key not found");
    return --*count;
  }();
  const std::int64_t depth = openCount.match([](std::uint64_t count) { return static_cast<std::int64_t>(count); },
                                             [](const ZELMatError&) { return std::int64_t{-1}; });
  emit(_reportStream, 1, [depth](std::string& out) {
    mat::text::TextCursor cursor(out, 20 + mat::text::TextCursor::digits);
    cursor << "Recurrence depth: " << depth << '\n';
  });

  if (_idCallStack.empty()) {
    ZELOmxAssertImpl("!_idCallStack.empty()", kSourcePath, __LINE__, 0);
    return;
  }
  if (!(_idCallStack.top().id == frameId)) {
    ZELOmxAssertImpl("_idCallStack.top() == frameId", kSourcePath, __LINE__, 0);
    return;
  }
  ZELMatFramePerformanceAggregator* const known = innermostAggregator(thread, frameId);
  _idCallStack.pop();

  const auto aggregator = known ? _aggregatorByFrame.end() : _aggregatorByFrame.find(frameId);
  if (!known && aggregator == _aggregatorByFrame.end()) {
    ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
    return;
  }
  ZELMatFramePerformanceAggregator& frameAggregator = known ? *known : aggregator->second;
  frameAggregator.messages().push_back(message);

  const ZELMatErrorMonad<ZELMatFramePerformanceStatistic> statistic = frameAggregator.generateStatistic();

  emit(_reportStream, 1, [this, &statistic](std::string& out) {
    statistic.match([this, &out](const ZELMatFramePerformanceStatistic& s) { s.appendPrettyDisplay(out, _startTimes); },
                    [&out](const ZELMatError&) { out += "ERROR"; });
    // The readable text ends with its own line end, so an empty line follows.
    out += '\n';
  });

  // Written only when the statistic exists.
  (void)statistic.map([this, &thread](const ZELMatFramePerformanceStatistic& s) {
    emit(_outputStream, 1, [&](std::string& out) {
      if (_writeStartTimes)
        mat::json::appendFramePerformanceStatisticRecord(
            out, s, {microsecondsOf(s.openingFramePhase().startTime()), thread.thread});
      else
        mat::json::appendFramePerformanceStatisticRecord(out, s);
      out += '\n';
    });
    return ZELMatUnit{};
  });

  // Kept for the next frame; its messages go now, the descriptor they share
  // with the frame when the entry is reused.
  _spareEntry.node = known ? _aggregatorByFrame.extract(frameId) : _aggregatorByFrame.extract(aggregator);
  _spareEntry.node.mapped().messages().clear();
  writeOutBatchWhenDue();
}
