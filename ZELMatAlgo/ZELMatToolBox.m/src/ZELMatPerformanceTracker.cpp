// The tracker's handling of frame messages: hierarchy, call numbers,
// recurrence depths, aggregation, and the JSON and readable outputs.
//
// Every output is assembled in _lineBuffer and handed to its stream in one
// write, so a frame costs no stream formatting and, once the buffer has
// grown, no allocation for its text.
#include "ZELMatPerformanceTracker.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <ostream>

#include "ZELMatErrorMonad.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatUnit.h"
#include "ZELOmxAssert.h"

namespace {

constexpr const char* kSourcePath = "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatPerformanceTracker";

void writeAndFlush(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace

ZELMatPerformanceTracker::ZELMatPerformanceTracker() : ZELMatPerformanceTracker(&std::cout) {}

ZELMatPerformanceTracker::ZELMatPerformanceTracker(std::ostream* outputStream) : _outputStream(outputStream) {}

ZELMatPerformanceTracker::~ZELMatPerformanceTracker() = default;

void ZELMatPerformanceTracker::StartMessageBroadcast() {}

void ZELMatPerformanceTracker::EndMessageBroadcast() {}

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

void ZELMatPerformanceTracker::openFrame(const ZELMatFrameTopicMessage& message) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();

  // The code point's record, the hierarchy record and the frame record leave
  // in one write.
  _lineBuffer.clear();
  if (_describedCodePoints.insert(codePointId).second && _outputStream) {
    mat::json::appendCodePointDescriptorRecord(_lineBuffer, *frame.getCodePointDescriptor());
    _lineBuffer += '\n';
  }

  std::optional<FrameId> mother;
  if (!_idCallStack.empty()) mother = _idCallStack.top();
  _idCallStack.push(frameId);

  if (_outputStream) {
    mat::json::appendFrameHierarchyRecord(_lineBuffer, mother, frameId);
    _lineBuffer += '\n';
    mat::json::appendFrameDescriptorRecord(_lineBuffer, frame);
    _lineBuffer += '\n';
    writeAndFlush(*_outputStream, _lineBuffer);
  }

  if (!_firstFrameSeen) _firstFrameSeen = frameId;
  const std::uint64_t callNumber = ++_callCountByCodePoint[codePointId];
  ++_openCountByCodePoint[codePointId];
  // A frame already known under this id keeps its aggregator.
  _aggregatorByFrame.try_emplace(frameId, message, static_cast<std::int64_t>(callNumber));
}

bool ZELMatPerformanceTracker::isLeftover(FrameId frameId) const {
  // Frame identifiers grow in the order frames are opened, so every frame
  // opened after the first one seen has a larger identifier.
  if (_firstFrameSeen && frameId.value() >= _firstFrameSeen->value()) return false;
  return _aggregatorByFrame.find(frameId) == _aggregatorByFrame.end();
}

void ZELMatPerformanceTracker::collectContent(const ZELMatFrameTopicMessage& message) {
  const FrameId frameId = message.frameDescriptor->getId();
  if (isLeftover(frameId)) return;
  const auto aggregator = _aggregatorByFrame.find(frameId);
  if (aggregator == _aggregatorByFrame.end()) {
    ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
    return;
  }
  aggregator->second.messages().push_back(message);
}

void ZELMatPerformanceTracker::closeFrame(const ZELMatFrameTopicMessage& message) {
  const ZELMatFrameDescriptor& frame = *message.frameDescriptor;
  const FrameId frameId = frame.getId();
  const CodePointId codePointId = frame.getCodePointDescriptor()->getId();
  if (isLeftover(frameId)) return;

  // Frames of this code point that stay open around this one.
  ZELMatErrorMonad<std::uint64_t> openCount = [&]() -> ZELMatErrorMonad<std::uint64_t> {
    const auto entry = _openCountByCodePoint.find(codePointId);
    if (entry == _openCountByCodePoint.end()) return ZELMatErrorMonad<std::uint64_t>::fromError("Key not found");
    const std::uint64_t remaining = --entry->second;
    if (remaining == 0) _openCountByCodePoint.erase(entry);
    return remaining;
  }();
  const std::int64_t depth = openCount.match([](std::uint64_t count) { return static_cast<std::int64_t>(count); },
                                             [](const ZELMatError&) { return std::int64_t{-1}; });
  _lineBuffer.assign("Recurrence depth: ");
  mat::json::appendInteger(_lineBuffer, depth);
  _lineBuffer += '\n';
  writeAndFlush(std::cout, _lineBuffer);

  if (_idCallStack.empty()) {
    ZELOmxAssertImpl("!_idCallStack.empty()", kSourcePath, __LINE__, 0);
    return;
  }
  if (!(_idCallStack.top() == frameId)) {
    ZELOmxAssertImpl("_idCallStack.top() == frameId", kSourcePath, __LINE__, 0);
    return;
  }
  _idCallStack.pop();

  const auto aggregator = _aggregatorByFrame.find(frameId);
  if (aggregator == _aggregatorByFrame.end()) {
    ZELOmxAssertImpl("false", kSourcePath, __LINE__, 0);
    return;
  }
  aggregator->second.messages().push_back(message);

  const ZELMatErrorMonad<ZELMatFramePerformanceStatistic> statistic = aggregator->second.generateStatistic();

  // The readable text ends with its own line end, so an empty line follows.
  std::string report = statistic.map([](const ZELMatFramePerformanceStatistic& s) { return s.prettyDisplay(); })
                           .match([](std::string&& text) { return std::move(text); },
                                  [](ZELMatError&&) { return std::string("ERROR"); });
  report += '\n';
  writeAndFlush(std::cout, report);

  if (_outputStream) {
    (void)statistic.map([this](const ZELMatFramePerformanceStatistic& s) {
      _lineBuffer.clear();
      mat::json::appendFramePerformanceStatisticRecord(_lineBuffer, s);
      _lineBuffer += '\n';
      writeAndFlush(*_outputStream, _lineBuffer);
      return ZELMatUnit{};
    });
  }

  _aggregatorByFrame.erase(aggregator);
}
