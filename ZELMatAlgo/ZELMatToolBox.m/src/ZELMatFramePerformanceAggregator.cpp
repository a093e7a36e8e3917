// Validation of a frame's message sequence and the split of its four
// messages into the opening, content and closing phases.
#include "ZELMatFramePerformanceAggregator.h"

#include <utility>

#include "ZELMatFrameMessageValidator.h"

namespace {
// A whole frame: OpenFrame, OpenFrameContent, CloseFrameContent, CloseFrame.
constexpr std::size_t kMessagesOfAFrame = 4;
}  // namespace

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

bool ZELMatFramePerformanceAggregator::isValid() const {
  ZELMatFrameMessageValidator validator;
  for (const ZELMatFrameTopicMessage& message : _messages) (void)validator.feed(message.eventType);
  (void)validator.endFeed();
  // The count is a second, independent condition on top of the validator.
  return validator.isInValidFinalState() && _messages.size() == kMessagesOfAFrame;
}

ZELMatErrorMonad<ZELMatFramePerformanceStatistic> ZELMatFramePerformanceAggregator::generateStatistic() const {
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
      _frameDescriptor, _callNumber, ZELMatPerformancePhaseDescriptor(opened.eventTime, contentOpened.duration),
      ZELMatPerformancePhaseDescriptor(contentOpened.eventTime, contentClosed.duration),
      ZELMatPerformancePhaseDescriptor(contentClosed.eventTime, closed.duration));
}
