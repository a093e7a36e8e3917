// ZELMatFrameMessageValidator: tells whether a sequence of frame events is
// exactly one whole frame (OpenFrame, OpenFrameContent, CloseFrameContent,
// CloseFrame, and nothing else).
//
// Feed the events in arrival order, end the feed, then ask. An event out of
// order is no error: it turns the validator Invalid for good, and the caller
// reads the verdict.
//
//   ZELMatFrameMessageValidator v;
//   for (const auto& m : messages) v.feed(m.eventType);
//   if (!v.endFeed()) report("incomplete or disordered frame");
//
// Forgetting endFeed() leaves isInValidFinalState() false even for a whole
// frame; after endFeed() further events are refused (feed returns false).
#pragma once

#include <cstdint>

#include "ZELMatFrameEventType.h"

class ZELMatFrameMessageValidator {
 public:
  enum class InternalState : std::uint8_t {
    Initial = 0,        // nothing seen yet
    FrameOpened = 1,    // OpenFrame seen
    ContentOpened = 2,  // then OpenFrameContent
    ContentClosed = 3,  // then CloseFrameContent
    FrameClosed = 4,    // then CloseFrame: the valid final state
    Invalid = 5,        // an event out of order; absorbing
  };

  struct StateTransition {
    ZELMatFrameEventType expectedEvent;
    InternalState nextState;
  };

  ZELMatFrameMessageValidator() = default;
  ZELMatFrameMessageValidator(const ZELMatFrameMessageValidator&) = default;
  ZELMatFrameMessageValidator& operator=(const ZELMatFrameMessageValidator&) = default;
  ZELMatFrameMessageValidator& operator=(ZELMatFrameMessageValidator&&) = default;

  // Takes one event; false when the feed has already been ended.
  bool feed(ZELMatFrameEventType event) {
    if (_feedEnded) return false;
    const auto state = static_cast<std::uint8_t>(_internalState);
    // The states before the last event: one look-up, inline. The others
    // (done, invalid, or a corrupted value) take the long way.
    if (state < 4) [[likely]] {
      const StateTransition& row = stateTransitions[state];
      _internalState = row.expectedEvent == event ? row.nextState : InternalState::Invalid;
    } else {
      _updateState();
    }
    return true;
  }
  // Ends the feed; true when the events made one whole frame.
  bool endFeed();
  bool isInInvalidState() const { return _internalState == InternalState::Invalid; }
  bool isInValidFinalState() const { return _feedEnded && _internalState == InternalState::FrameClosed; }

 private:
  // An event after the close, or in a state past the four: Invalid for good.
  void _updateState();

  // Row i: the event expected in state i and the state it leads to.
  static constexpr StateTransition stateTransitions[4] = {
      {ZELMatFrameEventType::OpenFrame, InternalState::FrameOpened},
      {ZELMatFrameEventType::OpenFrameContent, InternalState::ContentOpened},
      {ZELMatFrameEventType::CloseFrameContent, InternalState::ContentClosed},
      {ZELMatFrameEventType::CloseFrame, InternalState::FrameClosed},
  };

  bool _feedEnded = false;
  InternalState _internalState = InternalState::Initial;
};
