// Validation of a frame's message sequence and the split of its four
// messages into the opening, content and closing phases.
#include "ZELMatFramePerformanceAggregator.h"

#include <memory>
#include <utility>

// The result has no control block behind it, so copying or dropping it changes no count and
// deletes nothing. It is usable only while another owner, here the aggregator's _frameDescriptor,
// keeps the descriptor alive.
ZELMatSharedRef<ZELMatFrameDescriptor> ZELMatFramePerformanceAggregator::unowned(ZELMatFrameDescriptor* descriptor) {
  // An aliasing pointer of an empty one.
  return ZELMatSharedRef<ZELMatFrameDescriptor>(
      std::shared_ptr<ZELMatFrameDescriptor>(std::shared_ptr<ZELMatFrameDescriptor>(), descriptor));
}

ZELMatFramePerformanceAggregator::ZELMatFramePerformanceAggregator(const ZELMatFrameTopicMessage& firstMessage,
                                                                   std::int64_t callNumber)
    : _callNumber(callNumber), _frameDescriptor(firstMessage.frameDescriptor) {
  // The whole frame in one allocation.
  _messages.reserve(kEventsOfAFrame);
  _messages.push_back(firstMessage);
}

// The descriptor is copied rather than moved, so messages that borrow it stay backed by a share
// held by their new owner.
ZELMatFramePerformanceAggregator::ZELMatFramePerformanceAggregator(ZELMatFramePerformanceAggregator&& other) noexcept
    : _callNumber(other._callNumber), _frameDescriptor(other._frameDescriptor), _messages(std::move(other._messages)) {
  other._messages.clear();
}

ZELMatFramePerformanceAggregator& ZELMatFramePerformanceAggregator::operator=(
    ZELMatFramePerformanceAggregator&& other) noexcept {
  // Without this test a self-move would reach the clear() below and lose the aggregator's own
  // messages.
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
  // Old messages may still borrow the descriptor given up here; clearing them afterwards does not
  // touch it, since they hold no share to release.
  _frameDescriptor = firstMessage.frameDescriptor;
  _messages.clear();
  // Comes after _frameDescriptor is set, because keepBorrowed() borrows only a descriptor that is
  // the aggregator's.
  keepBorrowed(firstMessage);
}

void ZELMatFramePerformanceAggregator::keepBorrowed(const ZELMatFrameTopicMessage& message) {
  ZELMatFrameDescriptor* const descriptor = message.frameDescriptor.get();
  // A different descriptor has no owner here, so its message is copied with its own share.
  if (descriptor != _frameDescriptor.get()) {
    _messages.push_back(message);
    return;
  }
  _messages.emplace_back(message.eventType, unowned(descriptor), message.duration, message.eventTime);
}

// The count is tested before an element is read, so a shorter list gives false without indexing
// past its end.
bool ZELMatFramePerformanceAggregator::isValid() const { return isWholeFrame(_messages, _messages.size()); }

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
  // If the second, third and fourth messages carry 15, 40 and 5 us, the phases last that long and
  // start at the first, second and third eventTime.
  return wholeFrameStatistic(frameDescriptor, _callNumber, _messages);
}
