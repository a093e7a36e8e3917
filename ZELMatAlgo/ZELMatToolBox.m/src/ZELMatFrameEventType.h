// ZELMatFrameEventType: the four events that every frame reports.
//
// They occur in the order OpenFrame, OpenFrameContent, CloseFrameContent,
// CloseFrame. The numeric values are fixed (CloseFrame is 1, not 3): they
// are what the validator's transition table holds, and what a stored or
// logged value means.
//
//   std::cout << ZELMatFrameEventType::CloseFrame;              // "CloseFrame"
//   std::cout << static_cast<ZELMatFrameEventType>(7);          // nothing
#pragma once

#include <cstdint>
#include <ostream>

enum class ZELMatFrameEventType : std::int32_t {
  OpenFrame = 0,          // the frame has been created
  CloseFrame = 1,         // the frame has finished its own closing work
  OpenFrameContent = 2,   // the opening work is done; the measured code starts
  CloseFrameContent = 3,  // the measured code has ended; the closing work starts
};

// The event's name; a value outside the four writes nothing.
std::ostream& operator<<(std::ostream& out, const ZELMatFrameEventType& eventType);
