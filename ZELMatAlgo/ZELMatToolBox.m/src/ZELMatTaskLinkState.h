// What the frame subscribers of the library ask about task links, on the
// thread that delivers a frame's message. Internal to the library.
//
// All of it answers from the calling thread's frame state: a subscriber
// asks while the frame it is told about is being opened or closed on that
// thread, inside the frame's constructor or destructor.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZELMatTaskLink.h"

namespace mat::frame::detail {

// Set once a link to an open frame has been taken in this process: until
// then nobody needs to ask the questions below.
extern std::atomic<bool> linksTaken;
inline bool anyLinkTaken() { return linksTaken.load(std::memory_order_relaxed); }

// The link of frame `frameId` when the calling thread is opening it now as
// a linked frame (an outermost frame inside a task scope); else empty.
ZELMatTaskLink linkOfFrameBeingOpened(std::uint64_t frameId);

// Whether `frameId` is the calling thread's innermost open frame and a link
// to it has been taken.
bool isLinkedTo(std::uint64_t frameId);

}  // namespace mat::frame::detail
