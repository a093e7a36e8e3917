// The frame-event state machine.
#include "ZELMatFrameMessageValidator.h"

#include "ZELOmxAssert.h"

bool ZELMatFrameMessageValidator::endFeed() {
  const bool closed = _internalState == InternalState::FrameClosed;
  _feedEnded = true;
  return closed;
}

void ZELMatFrameMessageValidator::_updateState() {
  // feed() takes the four states before the close itself.
  if (_internalState == InternalState::Invalid) return;
  // Only a corrupted object can hold a value beyond the six states.
  if (_internalState != InternalState::FrameClosed)
    ZELOmxAssertImpl("static_cast<std::uint8_t>(_internalState) < 4",
                     "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameMessageValidator", __LINE__, 0);
  _internalState = InternalState::Invalid;  // anything after the fourth event spoils the frame
}
