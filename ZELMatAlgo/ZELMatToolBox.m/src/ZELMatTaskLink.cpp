// Task links and task scopes: both read and write the calling thread's
// frame state, so a link costs nothing to any other thread.
#include "ZELMatTaskLink.h"

#include "ZELMatFrameThreadState.h"
#include "ZELMatTaskLinkState.h"
#include "ZELMatThreadNumber.h"

namespace mat::frame::detail {

// Constant-initialised, so code that runs during static initialisation already reads a valid
// false.
constinit std::atomic<bool> linksTaken{false};

ZELMatTaskLink linkOfFrameBeingOpened(std::uint64_t frameId) {
  const ZELMatFrameThreadState* const thread = ZELMatFrameThreadState::currentIfAny();
  // The identifier must match too: a link held for one frame is not given out for another.
  if (!thread || thread->_openingLink.empty() || thread->_openingFrame != frameId) return {};
  return thread->_openingLink;
}

bool isLinkedTo(std::uint64_t frameId) {
  const ZELMatFrameThreadState* const thread = ZELMatFrameThreadState::currentIfAny();
  if (!thread || thread->_openFrames.empty()) return false;
  const auto& innermost = thread->_openFrames.back();
  // Only the innermost entry is compared: with frames 7 and then 8 open, asking about 7 gives
  // false even if a link to 7 was taken.
  return innermost.id == frameId && innermost.linkedTo;
}

}  // namespace mat::frame::detail

ZELMatTaskLink ZELMatTaskLink::here() {
  ZELMatFrameThreadState* const thread = ZELMatFrameThreadState::currentIfAny();
  if (!thread || thread->_openFrames.empty()) return {};
  auto& innermost = thread->_openFrames.back();
  // Kept on the frame's own entry, where isLinkedTo() reads it back.
  innermost.linkedTo = true;
  // Loaded first so that, once the flag is set, later links only read the shared cache line.
  if (!mat::frame::detail::linksTaken.load(std::memory_order_relaxed))
    mat::frame::detail::linksTaken.store(true, std::memory_order_relaxed);
  return ZELMatTaskLink(innermost.id, mat::frame::threadNumber());
}

ZELMatTaskScope::ZELMatTaskScope(const ZELMatTaskLink& link) {
  ZELMatFrameThreadState& thread = ZELMatFrameThreadState::current();
  // Saved before it is overwritten, so that nested scopes unwind in reverse order.
  _previous = thread._scopeLink;
  thread._scopeLink = link;
}

ZELMatTaskScope::~ZELMatTaskScope() {
  // Once ended() is true, current() is not called and no link is put back.
  if (ZELMatFrameThreadState::ended()) return;
  ZELMatFrameThreadState::current()._scopeLink = _previous;
}
