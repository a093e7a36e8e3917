// ZELMatFramePerformanceAggregator: collects the messages of one frame as
// they arrive and, once the frame is whole, turns them into its statistic.
//
// It is built from the frame's first message (normally OpenFrame) and its
// call number; the owner appends each later message of the frame, in arrival
// order, to messages(). The statistic exists only for exactly OpenFrame,
// OpenFrameContent, CloseFrameContent, CloseFrame; anything else (a message
// missing, out of order, repeated or extra) gives an error value instead:
//
//   ZELMatFramePerformanceAggregator frame(openMessage, 1);
//   frame.messages().push_back(contentOpened);
//   frame.messages().push_back(contentClosed);
//   frame.generateStatistic();          // error: the CloseFrame has not come yet
//   frame.messages().push_back(closed);
//   frame.generateStatistic();          // the statistic
//
// generateStatistic() never changes the aggregator; ask as often as needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZELMatErrorMonad.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameEventType.h"
#include "ZELMatFramePerformanceStatistic.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatPerformancePhaseDescriptor.h"
#include "ZELMatSharedRef.h"

class ZELMatFramePerformanceAggregator {
 public:
  // Keeps a copy of the first message and shares its frame descriptor; the
  // message is not checked.
  ZELMatFramePerformanceAggregator(const ZELMatFrameTopicMessage& firstMessage, std::int64_t callNumber);
  ZELMatFramePerformanceAggregator(const ZELMatFramePerformanceAggregator&) = default;
  // Takes the messages over; the source keeps its frame descriptor and is
  // left with no message.
  ZELMatFramePerformanceAggregator(ZELMatFramePerformanceAggregator&& other) noexcept;
  ZELMatFramePerformanceAggregator& operator=(const ZELMatFramePerformanceAggregator&) = default;
  ZELMatFramePerformanceAggregator& operator=(ZELMatFramePerformanceAggregator&& other) noexcept;
  ~ZELMatFramePerformanceAggregator() = default;

  // Starts over for another frame, as if built from these arguments, but
  // keeps the storage of the message list.
  void restart(const ZELMatFrameTopicMessage& firstMessage, std::int64_t callNumber);

  std::int64_t callNumber() const { return _callNumber; }
  const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor() const { return _frameDescriptor; }

  // The frame's messages in arrival order, the first one included. The owner
  // appends the later messages here.
  std::vector<ZELMatFrameTopicMessage>& messages() { return _messages; }
  const std::vector<ZELMatFrameTopicMessage>& messages() const { return _messages; }

  // True when the messages are exactly one frame's four events in order.
  bool isValid() const;

  // The statistic of the frame, or the error "An error in the pipeline of
  // messages have occurred" when isValid() does not hold.
  ZELMatErrorMonad<ZELMatFramePerformanceStatistic> generateStatistic() const;

 private:
  friend class ZELMatPerformanceTracker;

  // For an owner that keeps every message of the frame here for as long as
  // the aggregator keeps its descriptor (the tracker): appends the message
  // with its descriptor borrowed from the aggregator when it is the
  // aggregator's, so that keeping and dropping it touches no shared count.
  // Such a message must not leave the aggregator. Built in its place: a
  // message built aside and copied in is read back in wider pieces than it
  // was written, which the processor cannot forward from its stores.
  void keepBorrowed(const ZELMatFrameTopicMessage& message);
  // restart(), the first message kept borrowed.
  void restartBorrowing(const ZELMatFrameTopicMessage& firstMessage, std::int64_t callNumber);
  // `descriptor` without a share of its ownership: a borrowed descriptor.
  static ZELMatSharedRef<ZELMatFrameDescriptor> unowned(ZELMatFrameDescriptor* descriptor);
  // The statistic with its descriptor borrowed from the aggregator: it must
  // not outlive the aggregator's hold on that descriptor.
  ZELMatErrorMonad<ZELMatFramePerformanceStatistic> borrowedStatistic() const;
  ZELMatErrorMonad<ZELMatFramePerformanceStatistic> statisticOf(
      const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor) const;

  // The rules of the statistic, for the messages here and for the tracker's
  // own record of an open frame's events: `events` (indexable, each with an
  // eventType, a duration and an eventTime) of which `count` came.
  // A whole frame: exactly OpenFrame, OpenFrameContent, CloseFrameContent,
  // CloseFrame, the one sequence that takes a frame's message validator
  // (ZELMatFrameMessageValidator.h) from its start to its valid final state.
  static constexpr std::size_t kEventsOfAFrame = 4;
  template <class Events>
  static bool isWholeFrame(const Events& events, std::size_t count) {
    return count == kEventsOfAFrame && events[0].eventType == ZELMatFrameEventType::OpenFrame &&
           events[1].eventType == ZELMatFrameEventType::OpenFrameContent &&
           events[2].eventType == ZELMatFrameEventType::CloseFrameContent &&
           events[3].eventType == ZELMatFrameEventType::CloseFrame;
  }
  // A whole frame's statistic: each phase starts at the event that opens it
  // and lasts what the event that ends it carries.
  template <class Events>
  static ZELMatFramePerformanceStatistic wholeFrameStatistic(
      const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor, std::int64_t callNumber, const Events& events) {
    return ZELMatFramePerformanceStatistic(frameDescriptor, callNumber,
                                           ZELMatPerformancePhaseDescriptor(events[0].eventTime, events[1].duration),
                                           ZELMatPerformancePhaseDescriptor(events[1].eventTime, events[2].duration),
                                           ZELMatPerformancePhaseDescriptor(events[2].eventTime, events[3].duration));
  }

  std::int64_t _callNumber;
  ZELMatSharedRef<ZELMatFrameDescriptor> _frameDescriptor;
  std::vector<ZELMatFrameTopicMessage> _messages;
};
