// The frame-event state machine.
#include "ZELMatFrameMessageValidator.h"

#include "ZELOmxAssert.h"

const ZELMatFrameMessageValidator::StateTransition ZELMatFrameMessageValidator::stateTransitions[4] = {
    {ZELMatFrameEventType::OpenFrame, InternalState::FrameOpened},
    {ZELMatFrameEventType::OpenFrameContent, InternalState::ContentOpened},
    {ZELMatFrameEventType::CloseFrameContent, InternalState::ContentClosed},
    {ZELMatFrameEventType::CloseFrame, InternalState::FrameClosed},
};

bool ZELMatFrameMessageValidator::endFeed() {
  const bool closed = _internalState == InternalState::FrameClosed;
  _feedEnded = true;
  return closed;
}

void ZELMatFrameMessageValidator::_updateState(ZELMatFrameEventType event) {
  if (_feedEnded) return;
  switch (_internalState) {
    case InternalState::Invalid:
      return;
    case InternalState::FrameClosed:
      _internalState = InternalState::Invalid;  // anything after the fourth event spoils the frame
      return;
    default:
      break;
  }
  // Only a corrupted object can hold a value beyond the six states.
  if (!(static_cast<std::uint8_t>(_internalState) < 4))
    ZELOmxAssertImpl("static_cast<std::uint8_t>(_internalState) < 4",
                     "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameMessageValidator", __LINE__, 0);
  const StateTransition& row = stateTransitions[static_cast<std::uint8_t>(_internalState)];
  _internalState = row.expectedEvent == event ? row.nextState : InternalState::Invalid;
}
