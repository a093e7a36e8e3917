// The trace event writer: frame records, call numbers, and the text of each
// complete event.
//
// Every event is assembled in _eventText and handed to the stream in one
// write, without flush, so a closed frame costs no stream formatting and,
// once the buffer has grown, no allocation for its text.
#include "ZELMatTraceEventWriter.h"

#include <algorithm>
#include <atomic>
#include <ios>
#include <ostream>

#include "ZELMatCodePointDescriptor.h"
#include "ZELMatJsonRecordWriter.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char kDocumentStart[] = "{\"traceEvents\":[";
constexpr const char kDocumentEnd[] = "\n]}\n";

std::int64_t currentProcessId() {
#if defined(_WIN32)
  return static_cast<std::int64_t>(_getpid());
#else
  return static_cast<std::int64_t>(getpid());
#endif
}

// Small, stable thread numbers read better in a viewer than system thread
// ids, and do not depend on the platform.
std::uint64_t currentThreadNumber() {
  static std::atomic<std::uint64_t> nextNumber{1};
  thread_local const std::uint64_t number = nextNumber.fetch_add(1, std::memory_order_relaxed);
  return number;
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

}  // namespace

ZELMatTraceEventWriter::ZELMatTraceEventWriter(std::ostream& output)
    : _output(output), _processId(currentProcessId()) {
  _output.write(kDocumentStart, sizeof kDocumentStart - 1);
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
  (void)resignateContract();
  for (const OpenFrameRecord& record : _openFrames) writeEvent(record, nullptr, true);
  _openFrames.clear();
  _output.write(kDocumentEnd, sizeof kDocumentEnd - 1);
  _output.flush();
}

void ZELMatTraceEventWriter::StartMessageBroadcast() {}

void ZELMatTraceEventWriter::EndMessageBroadcast() {}

std::vector<ZELMatTraceEventWriter::OpenFrameRecord>::iterator ZELMatTraceEventWriter::findOpenFrame(
    ZELMatId<mat::FrameDescriptor> frameId) {
  const auto found = std::find_if(_openFrames.rbegin(), _openFrames.rend(),
                                  [frameId](const OpenFrameRecord& r) { return r.frame->getId() == frameId; });
  return found == _openFrames.rend() ? _openFrames.end() : std::prev(found.base());
}

void ZELMatTraceEventWriter::ReceiveMessage(const ZELMatFrameTopicMessage& message) {
  if (_finished) return;
  const auto frameId = message.frameDescriptor->getId();
  const auto record = findOpenFrame(frameId);

  if (message.eventType == ZELMatFrameEventType::OpenFrame) {
    if (record != _openFrames.end()) return;  // already open: the first OpenFrame counts
    const std::uint64_t callNumber = ++_callCountByCodePoint[message.frameDescriptor->getCodePointDescriptor()->getId()];
    const std::int64_t ticks = message.eventTime.ticks();
    _openFrames.push_back(OpenFrameRecord{message.frameDescriptor, ticks, ticks, callNumber, currentThreadNumber(),
                                          {}, {}});
    return;
  }

  // A frame opened before this writer saw it: nothing to add it to.
  if (record == _openFrames.end()) return;
  record->lastTicks = message.eventTime.ticks();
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
      // The hook runs inside the frame's destructor, where an exception
      // would end the process: a stream that throws keeps its bad state for
      // the caller to see instead.
      try {
        writeEvent(*record, &message.duration, false);
      } catch (const std::ios_base::failure&) {
      }
      _openFrames.erase(record);
      break;
    default:
      break;  // not a frame event: only its time is kept
  }
}

void ZELMatTraceEventWriter::writeEvent(const OpenFrameRecord& record, const mat::clock::TimerDuration* closing,
                                        bool unfinished) {
  const ZELMatFrameDescriptor& frame = *record.frame;
  const ZELMatCodePointDescriptor& codePoint = *frame.getCodePointDescriptor();

  _eventText.assign(_wroteEvent ? ",\n" : "\n");
  _eventText += "{\"name\":";
  if (!codePoint.getFunctionName().empty()) {
    mat::json::appendString(_eventText, codePoint.getFunctionName());
  } else {
    std::string place = codePoint.getFileName();
    place += ':';
    mat::json::appendInteger(place, codePoint.getLineNumber());
    mat::json::appendString(_eventText, place);
  }
  _eventText += ",\"cat\":\"ZELMatFrame\",\"ph\":\"X\",\"ts\":";
  appendTicksAsMicroseconds(_eventText, record.startTicks);
  _eventText += ",\"dur\":";
  // A viewer rejects a negative duration; only inconsistent clocks make one.
  appendTicksAsMicroseconds(_eventText, std::max<std::int64_t>(record.lastTicks - record.startTicks, 0));
  _eventText += ",\"pid\":";
  mat::json::appendInteger(_eventText, _processId);
  _eventText += ",\"tid\":";
  mat::json::appendInteger(_eventText, record.threadNumber);
  _eventText += ",\"args\":{\"file\":";
  mat::json::appendString(_eventText, codePoint.getFileName());
  _eventText += ",\"line\":";
  mat::json::appendInteger(_eventText, codePoint.getLineNumber());
  _eventText += ",\"frame_id\":";
  mat::json::appendInteger(_eventText, frame.getId().value());
  _eventText += ",\"call_number\":";
  mat::json::appendInteger(_eventText, record.callNumber);
  if (record.hasOpening) appendPhase(_eventText, "opening_phase", record.opening);
  if (record.hasContent) appendPhase(_eventText, "content_phase", record.content);
  if (closing) appendPhase(_eventText, "closing_phase", *closing);
  if (unfinished) _eventText += ",\"unfinished\":true";
  _eventText += "}}";

  _output.write(_eventText.data(), static_cast<std::streamsize>(_eventText.size()));
  _wroteEvent = true;
}
