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
// Frames are opened and closed from one thread at a time and nest as scopes.
// A frame opened or closed from inside a hook of a frame-topic subscriber is
// not supported: it breaks the dispatcher's one-delayed-event invariant,
// which ends the process through the assertion service.
#pragma once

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
  ZELMatSharedRef<ZELMatFrameDescriptor> _frameDescriptor;
};
