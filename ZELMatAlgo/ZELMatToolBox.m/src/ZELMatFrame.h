// ZELMatFrame: the scoped measuring object of the frame instrumentation.
//
// Construct one on a code point when entering the measured place; its
// destruction marks the exit. The frame times its phases with its own timer
// and reports OpenFrame and OpenFrameContent from its constructor,
// CloseFrameContent and CloseFrame from its destructor, through the process's
// ZELMatFrameMessageDispatcher to the immediate and accurate topics.
//
//   static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
//   {
//     ZELMatFrame frame(here);
//     compute();
//   }
//
// Frames nest as scopes, and the frames of one thread at a time are
// published: while frames of one thread are open, a frame opened on another
// thread is not published at all (it only starts its timer), and the first
// such frame of the process says so in one line on standard error. Once no
// frame is open, any thread may open frames. A frame opened or closed from
// inside a hook of a frame-topic subscriber is not supported: it breaks the
// dispatcher's one-delayed-event invariant, which ends the process through
// the assertion service.
#pragma once

#include <optional>

#include "WallTimePoint.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameTimerHandler.h"
#include "ZELMatSharedRef.h"

class ZELMatFrameMessageDispatcher;

class ZELMatFrame : public ZELMatFrameTimerHandler {
 public:
  explicit ZELMatFrame(ZELMatCodePoint& codePoint);
  ~ZELMatFrame();
  ZELMatFrame(const ZELMatFrame&) = delete;
  ZELMatFrame& operator=(const ZELMatFrame&) = delete;

 private:
  friend class ZELMatFrameMessageDispatcher;

  mat::clock::WallTimePoint _timeAtCreation;
  // Empty for a frame that is not published.
  std::optional<ZELMatSharedRef<ZELMatFrameDescriptor>> _frameDescriptor;
};
