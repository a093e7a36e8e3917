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
#include "ZELMatPendingOutput.h"
#include "ZELMatTaskLinkState.h"
#include "FLPMLogLineTap.h"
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

constexpr std::string_view kLineStart = ",\n";

}  // namespace

ZELMatTraceEventWriter::ThreadTrack::ThreadTrack(std::uint64_t thread)
    : ThreadPart(thread), pending(std::make_unique<ZELMatPendingOutput>()) {}
ZELMatTraceEventWriter::ThreadTrack::~ThreadTrack() = default;

ZELMatTraceEventWriter::ZELMatTraceEventWriter(std::ostream& output) : ZELMatTraceEventWriter(output, Options()) {}

ZELMatTraceEventWriter::ZELMatTraceEventWriter(std::ostream& output, const Options& options)
    : _output(output), _options(options), _processId(currentProcessId()) {
  if (_options.batchEvents == 0) _options.batchEvents = 1;
  // Flushed at once: a run killed before its first batch still leaves a
  // file that loads, as an empty timeline.
  _output.write(kDocumentStart.data(), static_cast<std::streamsize>(kDocumentStart.size()));
  _output.flush();
  if (_options.traceLines) _lineTaker = std::make_unique<FLPMLogScopedLineTaker<ZELMatTraceEventWriter>>(*this);
}

ZELMatTraceEventWriter::~ZELMatTraceEventWriter() {
  try {
    finish();
  } catch (...) {
    // A stream that throws on failure must not end the process from here.
  }
}

std::shared_ptr<ZELMatConcurrentFrameSubscriber::ThreadPart> ZELMatTraceEventWriter::makeThreadPart(
    std::uint64_t thread) {
  return std::make_shared<ThreadTrack>(thread);
}

void ZELMatTraceEventWriter::threadEnded(ThreadPart& part) {
  auto& track = static_cast<ThreadTrack&>(part);
  try {
    if (!track.batch.empty()) {
      track.pending->beginChange();
      const PublishAtEnd publish{*track.pending, _output, track.batch};
      (void)writeBatch(track);
    }
  } catch (const std::ios_base::failure&) {
  }
  // Its open frames are ended by finish(), on the thread's own track.
  if (!track.openFrames.empty()) {
    auto kept = std::make_shared<ThreadTrack>(track.thread());
    kept->openFrames = std::move(track.openFrames);
    kept->nextTicks = track.nextTicks;
    _endedTracks.push_back(std::move(kept));
  }
}

void ZELMatTraceEventWriter::finish() {
  if (_finished.exchange(true)) return;
  _lineTaker.reset();  // no trace line reaches a track from here on
  // Set first: whatever the stream does below, the document is not ended
  // twice. No other thread is in the hooks once the parts are handed over.
  std::vector<std::shared_ptr<ThreadPart>> parts = stopReceiving();
  {
    const std::lock_guard<std::mutex> lock(partsMutex());
    for (std::shared_ptr<ThreadPart>& ended : _endedTracks) parts.push_back(std::move(ended));
    _endedTracks.clear();
  }
  std::string tail;
  for (const std::shared_ptr<ThreadPart>& part : parts) {
    auto& track = static_cast<ThreadTrack&>(*part);
    track.pending->beginChange();
    const PublishAtEnd publish{*track.pending, _output, track.batch};
    // Innermost first, so that each still-open frame ends after those inside it.
    for (auto record = track.openFrames.rbegin(); record != track.openFrames.rend(); ++record)
      appendEvent(track, *record, nullptr);
    track.openFrames.clear();
    // What a crash handler has written already is not written again.
    const std::string_view unsaved = track.pending->takeUnsaved(track.batch);
    if (unsaved.size() < track.batch.size()) markLinesOut();
    tail.append(unsaved);
    track.batch.clear();
  }
  {
    // Slices linked to frames whose slice is not in the timeline (opened
    // before the writer joined) are written without their flows.
    const std::lock_guard<std::mutex> lock(_sharedMutex);
    for (auto& [frame, slices] : _waitingFlows)
      for (const LinkedSlice& slice : slices) tail += slice.event;
    _waitingFlows.clear();
  }
  const std::lock_guard<std::mutex> lock(_streamMutex);
  writeLines(tail);
  _output.write(kDocumentEnd.data(), static_cast<std::streamsize>(kDocumentEnd.size()));
  _output.flush();
}

std::vector<ZELMatTraceEventWriter::OpenFrameRecord>::iterator ZELMatTraceEventWriter::findOpenFrame(
    ThreadTrack& track, ZELMatId<mat::FrameDescriptor> frameId) {
  std::vector<OpenFrameRecord>& frames = track.openFrames;
  const auto found = std::find_if(frames.rbegin(), frames.rend(),
                                  [frameId](const OpenFrameRecord& r) { return r.frame->getId() == frameId; });
  return found == frames.rend() ? frames.end() : std::prev(found.base());
}

std::int64_t ZELMatTraceEventWriter::baseTicks(ThreadTrack& track, std::int64_t ticks, std::uint64_t threadNumber) {
  if (_hasBase.load(std::memory_order_acquire)) [[likely]]
    return _baseTicks;
  const std::lock_guard<std::mutex> lock(_sharedMutex);
  if (!_hasBase.load(std::memory_order_relaxed)) {
    _baseTicks = ticks;
    // The document's first line: without a comma, so that a crash that
    // saves this batch alone leaves valid JSON (writeLines() adds the comma
    // should another thread's batch get out first).
    appendTimeBase(track.batch, ticks, threadNumber);
    track.batch.erase(track.batch.rfind(kLineStart), 1);
    _hasBase.store(true, std::memory_order_release);
  }
  return _baseTicks;
}

std::uint64_t ZELMatTraceEventWriter::nextCallNumber(CodePointId codePoint) {
  const std::lock_guard<std::mutex> lock(_sharedMutex);
  return ++_callCountByCodePoint[codePoint];
}

template <class Change>
void ZELMatTraceEventWriter::changeOwnTrack(Change&& change) {
  if (_finished.load(std::memory_order_relaxed)) return;
  ThreadPart* const part = threadPart();
  if (!part) return;
  auto& track = static_cast<ThreadTrack&>(*part);
  const std::lock_guard<ThreadPart> lock(track);
  track.pending->beginChange();
  const PublishAtEnd publish{*track.pending, _output, track.batch};
  // The hooks run inside frame constructors and destructors and at the end
  // of trace lines, where an exception would end the process.
  try {
    change(track);
  } catch (const std::ios_base::failure&) {
  }
}

void ZELMatTraceEventWriter::ReceiveMessage(const ZELMatFrameTopicMessage& message) {
  changeOwnTrack([&](ThreadTrack& track) {
    const auto frameId = message.frameDescriptor->getId();
    const auto record = findOpenFrame(track, frameId);
    const std::int64_t ticks = message.eventTime.ticks();
    if (message.eventType == ZELMatFrameEventType::OpenFrame) {
      if (record != track.openFrames.end()) return;  // already open: the first OpenFrame counts
      if (_firstFrameId.load(std::memory_order_relaxed) > frameId.value()) [[unlikely]]
        noteFrameSeen(frameId.value());
      const std::uint64_t threadNumber = mat::frame::threadNumber();
      const std::int64_t base = baseTicks(track, ticks, threadNumber);
      const std::int64_t start = std::max(ticks - base, track.nextTicks);
      track.nextTicks = start + 1;
      const std::uint64_t callNumber =
          _options.callDetails ? nextCallNumber(message.frameDescriptor->getCodePointDescriptor()->getId()) : 0;
      track.openFrames.push_back(OpenFrameRecord{
          message.frameDescriptor, ticks, ticks, start, callNumber, threadNumber, {}, {}, false, false, false, {}});
      if (mat::frame::detail::anyLinkTaken()) [[unlikely]] {
        const ZELMatTaskLink link = mat::frame::detail::linkOfFrameBeingOpened(frameId.value());
        track.openFrames.back().linkedFrom = link.frameId();
      }
      return;
    }

    // A frame opened before this writer saw it: nothing to add it to.
    if (record == track.openFrames.end()) return;
    record->lastTicks = ticks;
    switch (message.eventType) {
      case ZELMatFrameEventType::OpenFrameContent:
        record->opening = message.duration;
        record->hasOpening = true;
        break;
      case ZELMatFrameEventType::CloseFrameContent:
        record->content = message.duration;
        record->hasContent = true;
        // Asked while the frame is still the thread's innermost one.
        if (mat::frame::detail::anyLinkTaken()) [[unlikely]]
          record->linkedTo = mat::frame::detail::isLinkedTo(frameId.value());
        break;
      case ZELMatFrameEventType::CloseFrame:
        appendEvent(track, *record, &message.duration);
        track.openFrames.erase(record);
        writeBatchWhenDue(track);
        break;
      default:
        break;  // not a frame event: only its time is kept
    }
  });
}

void ZELMatTraceEventWriter::takeTraceLine(const FLPMLogTracedLine& line) {
  changeOwnTrack([&](ThreadTrack& track) {
    const std::uint64_t threadNumber = mat::frame::threadNumber();
    const std::int64_t base = baseTicks(track, line.endTicks, threadNumber);
    if (track.batchEvents++ == 0) track.batchStart = Clock::now();
    std::string& out = track.batch;
    out += kLineStart;
    out += "{\"name\":";
    std::string name(line.channel);
    name += ' ';
    name += line.level;
    mat::json::appendString(out, name);
    out += ",\"cat\":\"ZELMatTraceLine\",\"ph\":\"i\",\"s\":\"t\",\"ts\":";
    appendTicksAsMicroseconds(out, line.endTicks - base);
    out += ",\"pid\":";
    mat::json::appendInteger(out, _processId);
    out += ",\"tid\":";
    mat::json::appendInteger(out, threadNumber);
    out += ",\"args\":{\"text\":";
    std::string text(line.text);
    if (line.cut) text += FLPMLogLineTap::cutMark;
    appendUtf8String(out, text);
    out += "}}";
    writeBatchWhenDue(track);
  });
}

void ZELMatTraceEventWriter::writeBatchWhenDue(ThreadTrack& track) {
  // Inside a frame the batch leaves only if the stream is free, unless it
  // has grown to kWaitingBatches batches (which bounds what a thread holds):
  // a frame never waits for another thread's write.
  if (track.batchEvents >= _options.batchEvents || Clock::now() - track.batchStart >= _options.batchInterval)
    (void)writeBatch(track,
                     track.batchEvents >= kWaitingBatches * _options.batchEvents ? Waiting::Always : Waiting::Never);
}

void ZELMatTraceEventWriter::appendTimeBase(std::string& out, std::int64_t baseTicks, std::uint64_t threadNumber) {
  out += kLineStart;
  out += "{\"name\":\"time base\",\"ph\":\"i\",\"s\":\"t\",\"ts\":0,\"pid\":";
  mat::json::appendInteger(out, _processId);
  out += ",\"tid\":";
  mat::json::appendInteger(out, threadNumber);
  out += ",\"args\":{\"unix_time_us\":";
  appendTicksAsMicroseconds(out, baseTicks);
  out += "}}";
}

void ZELMatTraceEventWriter::appendEvent(ThreadTrack& track, const OpenFrameRecord& record,
                                         const mat::clock::TimerDuration* closing) {
  const ZELMatFrameDescriptor& frame = *record.frame;
  const ZELMatCodePointDescriptor& codePoint = *frame.getCodePointDescriptor();

  const std::size_t eventStart = track.batch.size();
  std::int64_t& next = track.nextTicks;
  const std::int64_t end = std::max(record.startTicks + (record.lastTicks - record.openTicks), next);
  next = end + 1;

  if (track.batchEvents++ == 0) track.batchStart = Clock::now();
  std::string& out = track.batch;
  out += kLineStart;
  out += "{\"name\":";
  if (!codePoint.getFunctionName().empty()) {
    appendUtf8String(out, codePoint.getFunctionName());
  } else {
    std::string place = codePoint.getFileName();
    place += ':';
    mat::json::appendInteger(place, codePoint.getLineNumber());
    appendUtf8String(out, place);
  }
  out += ",\"cat\":\"ZELMatFrame\",\"ph\":\"X\",\"ts\":";
  appendTicksAsMicroseconds(out, record.startTicks);
  out += ",\"dur\":";
  appendTicksAsMicroseconds(out, end - record.startTicks);
  out += ",\"pid\":";
  mat::json::appendInteger(out, _processId);
  out += ",\"tid\":";
  mat::json::appendInteger(out, record.threadNumber);
  out += ",\"args\":{\"file\":";
  appendUtf8String(out, codePoint.getFileName());
  out += ",\"line\":";
  mat::json::appendInteger(out, codePoint.getLineNumber());
  if (_options.callDetails) {
    out += ",\"frame_id\":";
    mat::json::appendInteger(out, frame.getId().value());
    out += ",\"call_number\":";
    mat::json::appendInteger(out, record.callNumber);
    if (record.hasOpening) appendPhase(out, "opening_phase", record.opening);
    if (record.hasContent) appendPhase(out, "content_phase", record.content);
    if (closing) appendPhase(out, "closing_phase", *closing);
  }
  if (!closing) out += ",\"unfinished\":true";
  out += "}}";
  if (mat::frame::detail::anyLinkTaken()) [[unlikely]]
    placeInFlows(track, record, eventStart, closing != nullptr);
}

void ZELMatTraceEventWriter::appendFlowEvent(std::string& out, char phase, std::uint64_t flowId, std::int64_t ticks,
                                             std::uint64_t threadNumber) {
  // Bound to its slice as the browsers' trace engines bind flows: the same
  // ts, pid, tid and cat; the end binds to the slice enclosing it.
  out += kLineStart;
  out += "{\"name\":\"link\",\"cat\":\"ZELMatFrame\",\"ph\":\"";
  out += phase;
  out += phase == 'f' ? "\",\"bp\":\"e\",\"id\":" : "\",\"id\":";
  mat::json::appendInteger(out, flowId);
  out += ",\"ts\":";
  appendTicksAsMicroseconds(out, ticks);
  out += ",\"pid\":";
  mat::json::appendInteger(out, _processId);
  out += ",\"tid\":";
  mat::json::appendInteger(out, threadNumber);
  out += '}';
}

void ZELMatTraceEventWriter::noteFrameSeen(std::uint64_t frameId) {
  std::uint64_t first = _firstFrameId.load(std::memory_order_relaxed);
  while (first > frameId && !_firstFrameId.compare_exchange_weak(first, frameId, std::memory_order_relaxed)) {
  }
}

void ZELMatTraceEventWriter::placeInFlows(ThreadTrack& track, const OpenFrameRecord& record, std::size_t from,
                                          bool writeOut) {
  // A closed frame that is neither linked nor named by a link has nothing
  // waiting for it: only frames named by a link have waiting slices, and
  // their closing said so. Frames still open at finish() are looked up.
  if (writeOut && !record.linkedFrom && !record.linkedTo) return;
  const std::uint64_t frameId = record.frame->getId().value();
  const FlowSource own{record.startTicks, record.threadNumber};
  const std::lock_guard<std::mutex> lock(_sharedMutex);
  if (record.linkedFrom && *record.linkedFrom >= _firstFrameId.load(std::memory_order_relaxed)) {
    const auto source = _flowSources.find(*record.linkedFrom);
    if (source == _flowSources.end()) {
      _waitingFlows[*record.linkedFrom].push_back(LinkedSlice{frameId, own, record.linkedTo, track.batch.substr(from)});
      track.batch.resize(from);
      return;
    }
    // One flow per link, named by the linked frame.
    std::string flow;
    appendFlowEvent(flow, 's', frameId, source->second.startTicks, source->second.threadNumber);
    appendFlowEvent(flow, 'f', frameId, own.startTicks, own.threadNumber);
    track.batch.insert(from, flow);
  }
  // Held while the batch is written: a slice linked to this one, on
  // another thread, cannot get out before it.
  if (releaseWaitingSlices(track, frameId, record.linkedTo, own) && writeOut) (void)writeBatch(track);
}

bool ZELMatTraceEventWriter::releaseWaitingSlices(ThreadTrack& track, std::uint64_t frameId, bool linkedTo,
                                                  const FlowSource& source) {
  bool released = linkedTo;
  if (linkedTo) _flowSources.emplace(frameId, source);
  const auto waiting = _waitingFlows.find(frameId);
  if (waiting == _waitingFlows.end()) return released;
  std::vector<LinkedSlice> slices = std::move(waiting->second);
  _waitingFlows.erase(waiting);
  for (LinkedSlice& slice : slices) {
    appendFlowEvent(track.batch, 's', slice.frameId, source.startTicks, source.threadNumber);
    appendFlowEvent(track.batch, 'f', slice.frameId, slice.source.startTicks, slice.source.threadNumber);
    track.batch += slice.event;
    releaseWaitingSlices(track, slice.frameId, slice.linkedTo, slice.source);
  }
  return true;
}

void ZELMatTraceEventWriter::markLinesOut() {
  const std::lock_guard<std::mutex> lock(_streamMutex);
  _wroteLine = true;
}

void ZELMatTraceEventWriter::writeLines(std::string_view text) {
  if (text.empty()) return;
  // The first line of the document follows the bracket without a comma,
  // every later one after a comma.
  if (!_wroteLine && text.starts_with(',')) text.remove_prefix(1);
  if (_wroteLine && text.starts_with('\n')) _output.put(',');
  _wroteLine = true;
  _output.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool ZELMatTraceEventWriter::writeBatch(ThreadTrack& track, Waiting waiting) {
  std::unique_lock<std::mutex> lock(_streamMutex, std::defer_lock);
  if (waiting == Waiting::Never) {
    if (!lock.try_lock()) return false;
  } else {
    lock.lock();
  }
  // Emptied first: a stream that throws must not see the batch again.
  std::string batch;
  batch.swap(track.batch);
  track.batchEvents = 0;
  // What a crash handler has written already is not written again.
  const std::string_view unsaved = track.pending->takeUnsaved(batch);
  if (unsaved.size() < batch.size()) _wroteLine = true;
  writeLines(unsaved);
  _output.flush();
  lock.unlock();
  batch.clear();
  track.batch.swap(batch);  // keeps the capacity
  return true;
}
