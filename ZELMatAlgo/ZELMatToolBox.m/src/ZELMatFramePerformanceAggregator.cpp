// Validation of a frame's message sequence and the split of its four
// messages into the opening, content and closing phases.
#include "ZELMatFramePerformanceAggregator.h"

#include <memory>
#include <utility>

namespace {
// A whole frame: OpenFrame, OpenFrameContent, CloseFrameContent, CloseFrame.
constexpr std::size_t kMessagesOfAFrame = 4;
}  // namespace

ZELMatSharedRef<ZELMatFrameDescriptor> ZELMatFramePerformanceAggregator::unowned(ZELMatFrameDescriptor* descriptor) {
  // An aliasing pointer of an empty one.
  return ZELMatSharedRef<ZELMatFrameDescriptor>(
      std::shared_ptr<ZELMatFrameDescriptor>(std::shared_ptr<ZELMatFrameDescriptor>(), descriptor));
}

ZELMatFramePerformanceAggregator::ZELMatFramePerformanceAggregator(const ZELMatFrameTopicMessage& firstMessage,
                                                                   std::int64_t callNumber)
    : _callNumber(callNumber), _frameDescriptor(firstMessage.frameDescriptor) {
  // The whole frame in one allocation.
  _messages.reserve(kMessagesOfAFrame);
  _messages.push_back(firstMessage);
}

ZELMatFramePerformanceAggregator::ZELMatFramePerformanceAggregator(ZELMatFramePerformanceAggregator&& other) noexcept
    : _callNumber(other._callNumber), _frameDescriptor(other._frameDescriptor), _messages(std::move(other._messages)) {
  other._messages.clear();
}

ZELMatFramePerformanceAggregator& ZELMatFramePerformanceAggregator::operator=(
    ZELMatFramePerformanceAggregator&& other) noexcept {
  if (this != &other) {
    _callNumber = other._callNumber;
    _frameDescriptor = other._frameDescriptor;
    _messages = std::move(other._messages);
    other._messages.clear();
  }
  return *this;
}

void ZELMatFramePerformanceAggregator::restart(const ZELMatFrameTopicMessage& firstMessage, std::int64_t callNumber) {
  _callNumber = callNumber;
  _frameDescriptor = firstMessage.frameDescriptor;
  _messages.clear();
  _messages.push_back(firstMessage);
}

void ZELMatFramePerformanceAggregator::restartBorrowing(const ZELMatFrameTopicMessage& firstMessage,
                                                        std::int64_t callNumber) {
  _callNumber = callNumber;
  _frameDescriptor = firstMessage.frameDescriptor;
  _messages.clear();
  keepBorrowed(firstMessage);
}

void ZELMatFramePerformanceAggregator::keepBorrowed(const ZELMatFrameTopicMessage& message) {
  ZELMatFrameDescriptor* const descriptor = message.frameDescriptor.get();
  if (descriptor != _frameDescriptor.get()) {
    _messages.push_back(message);
    return;
  }
  _messages.emplace_back(message.eventType, unowned(descriptor), message.duration, message.eventTime);
}

bool ZELMatFramePerformanceAggregator::isValid() const {
  // The one sequence that takes a frame's message validator
  // (ZELMatFrameMessageValidator.h) from its start to its valid final state
  // in four events; checked as it stands, once per closed frame.
  return _messages.size() == kMessagesOfAFrame && _messages[0].eventType == ZELMatFrameEventType::OpenFrame &&
         _messages[1].eventType == ZELMatFrameEventType::OpenFrameContent &&
         _messages[2].eventType == ZELMatFrameEventType::CloseFrameContent &&
         _messages[3].eventType == ZELMatFrameEventType::CloseFrame;
}

ZELMatErrorMonad<ZELMatFramePerformanceStatistic> ZELMatFramePerformanceAggregator::generateStatistic() const {
  return statisticOf(_frameDescriptor);
}

ZELMatErrorMonad<ZELMatFramePerformanceStatistic> ZELMatFramePerformanceAggregator::borrowedStatistic() const {
  return statisticOf(unowned(_frameDescriptor.get()));
}

ZELMatErrorMonad<ZELMatFramePerformanceStatistic> ZELMatFramePerformanceAggregator::statisticOf(
    const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor) const {
  if (!isValid())
    return ZELMatErrorMonad<ZELMatFramePerformanceStatistic>::fromError(
        "An error in the pipeline of messages have occurred");
  // Each phase starts at the event that opens it and lasts what the event
  // that ends it carries.
  const ZELMatFrameTopicMessage& opened = _messages[0];
  const ZELMatFrameTopicMessage& contentOpened = _messages[1];
  const ZELMatFrameTopicMessage& contentClosed = _messages[2];
  const ZELMatFrameTopicMessage& closed = _messages[3];
  return ZELMatFramePerformanceStatistic(
      frameDescriptor, _callNumber, ZELMatPerformancePhaseDescriptor(opened.eventTime, contentOpened.duration),
      ZELMatPerformancePhaseDescriptor(contentOpened.eventTime, contentClosed.duration),
      ZELMatPerformancePhaseDescriptor(contentClosed.eventTime, closed.duration));
}
