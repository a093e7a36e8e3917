// The trace event writer: frame records, the times of the slices, the text
// of each complete event and the batches that carry them to the stream.
//
// Events are assembled in _batch and handed to the stream one batch at a
// time, in one write followed by a flush: a closed frame costs no stream
// formatting and, once the batch has grown, no allocation, and a killed
// process leaves whole events behind.
#include "ZELMatTraceEventWriter.h"

#include <algorithm>
#include <ios>
#include <ostream>
#include <string_view>

#include "ZELMatCodePointDescriptor.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatThreadNumber.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::string_view kDocumentStart = "[";
constexpr std::string_view kDocumentEnd = "\n]\n";

std::int64_t currentProcessId() {
#if defined(_WIN32)
  return static_cast<std::int64_t>(_getpid());
#else
  return static_cast<std::int64_t>(getpid());
#endif
}

// 100 ns ticks as microseconds: a whole number, or one decimal when the ticks
// are not a whole microsecond, so no precision of the clock is lost.
void appendTicksAsMicroseconds(std::string& out, std::int64_t ticks) {
  const bool negative = ticks < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
  if (negative) out += '-';
  mat::json::appendInteger(out, magnitude / 10);
  if (const std::uint64_t tenth = magnitude % 10) {
    out += '.';
    out += static_cast<char>('0' + tenth);
  }
}

void appendPhase(std::string& out, const char* key, const mat::clock::TimerDuration& duration) {
  out += ",\"";
  out += key;
  out += "\":{\"elapsed_us\":";
  mat::json::appendInteger(out, duration.elapsedTime);
  out += ",\"cpu_us\":";
  mat::json::appendInteger(out, duration.cpuTime);
  out += '}';
}

// `text` as a JSON string of valid UTF-8: the tracker's records keep names
// byte for byte, but a timeline must load in strict parsers.
void appendUtf8String(std::string& out, std::string_view text) {
  std::string repaired;
  mat::json::appendString(out, mat::json::repairUtf8(text, repaired) ? std::string_view(repaired) : text);
}

// Publishes the batch for a crash however the change of it ends.
struct PublishAtEnd {
  ZELMatPendingOutput& pending;
  std::ostream& output;
  const std::string& batch;
  ~PublishAtEnd() { pending.publish(&output, batch); }
};

}  // namespace

ZELMatTraceEventWriter::ZELMatTraceEventWriter(std::ostream& output) : ZELMatTraceEventWriter(output, Options()) {}

ZELMatTraceEventWriter::ZELMatTraceEventWriter(std::ostream& output, const Options& options)
    : _output(output), _options(options), _processId(currentProcessId()) {
  if (_options.batchEvents == 0) _options.batchEvents = 1;
  // Flushed at once: a run killed before its first batch still leaves a
  // file that loads, as an empty timeline.
  _output.write(kDocumentStart.data(), static_cast<std::streamsize>(kDocumentStart.size()));
  _output.flush();
}

ZELMatTraceEventWriter::~ZELMatTraceEventWriter() {
  try {
    finish();
  } catch (...) {
    // A stream that throws on failure must not end the process from here.
  }
}

void ZELMatTraceEventWriter::finish() {
  if (_finished) return;
  // Set first: whatever the stream does below, the document is not ended twice.
  _finished = true;
  _pending.beginChange();
  const PublishAtEnd publish{_pending, _output, _batch};
  (void)resignateContract();
  // Innermost first, so that each still-open frame ends after those inside it.
  for (auto record = _openFrames.rbegin(); record != _openFrames.rend(); ++record) appendEvent(*record, nullptr);
  _openFrames.clear();
  _batch.append(kDocumentEnd);
  writeBatch();
}

void ZELMatTraceEventWriter::StartMessageBroadcast() {}

void ZELMatTraceEventWriter::EndMessageBroadcast() {}

std::vector<ZELMatTraceEventWriter::OpenFrameRecord>::iterator ZELMatTraceEventWriter::findOpenFrame(
    ZELMatId<mat::FrameDescriptor> frameId) {
  const auto found = std::find_if(_openFrames.rbegin(), _openFrames.rend(),
                                  [frameId](const OpenFrameRecord& r) { return r.frame->getId() == frameId; });
  return found == _openFrames.rend() ? _openFrames.end() : std::prev(found.base());
}

std::int64_t& ZELMatTraceEventWriter::nextTicksOf(std::uint64_t threadNumber) {
  for (ThreadClock& clock : _threadClocks)
    if (clock.threadNumber == threadNumber) return clock.nextTicks;
  return _threadClocks.emplace_back(ThreadClock{threadNumber, 0}).nextTicks;
}

void ZELMatTraceEventWriter::ReceiveMessage(const ZELMatFrameTopicMessage& message) {
  if (_finished) return;
  _pending.beginChange();
  const PublishAtEnd publish{_pending, _output, _batch};
  const auto frameId = message.frameDescriptor->getId();
  const auto record = findOpenFrame(frameId);
  const std::int64_t ticks = message.eventTime.ticks();

  // The hooks run inside frame constructors and destructors, where an
  // exception would end the process: a stream that throws keeps its bad
  // state for the caller to see instead.
  try {
    if (message.eventType == ZELMatFrameEventType::OpenFrame) {
      if (record != _openFrames.end()) return;  // already open: the first OpenFrame counts
      const std::uint64_t threadNumber = mat::frame::threadNumber();
      if (!_baseTicks) {
        _baseTicks = ticks;
        appendTimeBase(ticks, threadNumber);
      }
      std::int64_t& next = nextTicksOf(threadNumber);
      const std::int64_t start = std::max(ticks - *_baseTicks, next);
      next = start + 1;
      const std::uint64_t callNumber =
          _options.callDetails ? ++_callCountByCodePoint[message.frameDescriptor->getCodePointDescriptor()->getId()]
                               : 0;
      _openFrames.push_back(
          OpenFrameRecord{message.frameDescriptor, ticks, ticks, start, callNumber, threadNumber, {}, {}});
      return;
    }

    // A frame opened before this writer saw it: nothing to add it to.
    if (record == _openFrames.end()) return;
    record->lastTicks = ticks;
    switch (message.eventType) {
      case ZELMatFrameEventType::OpenFrameContent:
        record->opening = message.duration;
        record->hasOpening = true;
        break;
      case ZELMatFrameEventType::CloseFrameContent:
        record->content = message.duration;
        record->hasContent = true;
        break;
      case ZELMatFrameEventType::CloseFrame:
        appendEvent(*record, &message.duration);
        _openFrames.erase(record);
        if (_batchEvents >= _options.batchEvents || Clock::now() - _batchStart >= _options.batchInterval) writeBatch();
        break;
      default:
        break;  // not a frame event: only its time is kept
    }
  } catch (const std::ios_base::failure&) {
  }
}

void ZELMatTraceEventWriter::beginLine() {
  _batch += _wroteLine ? ",\n" : "\n";
  _wroteLine = true;
}

void ZELMatTraceEventWriter::appendTimeBase(std::int64_t baseTicks, std::uint64_t threadNumber) {
  beginLine();
  _batch += "{\"name\":\"time base\",\"ph\":\"i\",\"s\":\"t\",\"ts\":0,\"pid\":";
  mat::json::appendInteger(_batch, _processId);
  _batch += ",\"tid\":";
  mat::json::appendInteger(_batch, threadNumber);
  _batch += ",\"args\":{\"unix_time_us\":";
  appendTicksAsMicroseconds(_batch, baseTicks);
  _batch += "}}";
}

void ZELMatTraceEventWriter::appendEvent(const OpenFrameRecord& record, const mat::clock::TimerDuration* closing) {
  const ZELMatFrameDescriptor& frame = *record.frame;
  const ZELMatCodePointDescriptor& codePoint = *frame.getCodePointDescriptor();

  std::int64_t& next = nextTicksOf(record.threadNumber);
  const std::int64_t end = std::max(record.startTicks + (record.lastTicks - record.openTicks), next);
  next = end + 1;

  if (_batchEvents++ == 0) _batchStart = Clock::now();
  beginLine();
  _batch += "{\"name\":";
  if (!codePoint.getFunctionName().empty()) {
    appendUtf8String(_batch, codePoint.getFunctionName());
  } else {
    std::string place = codePoint.getFileName();
    place += ':';
    mat::json::appendInteger(place, codePoint.getLineNumber());
    appendUtf8String(_batch, place);
  }
  _batch += ",\"cat\":\"ZELMatFrame\",\"ph\":\"X\",\"ts\":";
  appendTicksAsMicroseconds(_batch, record.startTicks);
  _batch += ",\"dur\":";
  appendTicksAsMicroseconds(_batch, end - record.startTicks);
  _batch += ",\"pid\":";
  mat::json::appendInteger(_batch, _processId);
  _batch += ",\"tid\":";
  mat::json::appendInteger(_batch, record.threadNumber);
  _batch += ",\"args\":{\"file\":";
  appendUtf8String(_batch, codePoint.getFileName());
  _batch += ",\"line\":";
  mat::json::appendInteger(_batch, codePoint.getLineNumber());
  if (_options.callDetails) {
    _batch += ",\"frame_id\":";
    mat::json::appendInteger(_batch, frame.getId().value());
    _batch += ",\"call_number\":";
    mat::json::appendInteger(_batch, record.callNumber);
    if (record.hasOpening) appendPhase(_batch, "opening_phase", record.opening);
    if (record.hasContent) appendPhase(_batch, "content_phase", record.content);
    if (closing) appendPhase(_batch, "closing_phase", *closing);
  }
  if (!closing) _batch += ",\"unfinished\":true";
  _batch += "}}";
}

void ZELMatTraceEventWriter::writeBatch() {
  // Emptied first: a stream that throws must not see the batch again.
  std::string batch;
  batch.swap(_batch);
  _batchEvents = 0;
  // What a crash handler has written already is not written again.
  const std::string_view unsaved = _pending.takeUnsaved(batch);
  _output.write(unsaved.data(), static_cast<std::streamsize>(unsaved.size()));
  _output.flush();
  batch.clear();
  _batch.swap(batch);  // keeps the capacity
}
