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
// Frames nest as scopes on each thread, and every thread's frames are
// published: a frame's mother is the innermost frame open on its own thread,
// and a thread's outermost frame is a root (ZELMatFrameMessageDispatcher.h
// says how threads share the subscribers). A frame is closed on the thread
// that opened it. A frame opened or closed from inside a hook of a
// frame-topic subscriber is not supported: the process ends through the
// assertion service with a message naming the frame's code point. A frame
// still open when its thread ends is never reported.
//
// The constructor is [[nodiscard]]: `ZELMatFrame{here};` would measure
// nothing (the temporary ends at once), and the compiler says so.
#pragma once

#include <optional>

#include "WallTimePoint.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameTimerHandler.h"
#include "ZELMatSharedRef.h"

class ZELMatFrameMessageDispatcher;
class ZELMatFrameThreadState;

class ZELMatFrame : public ZELMatFrameTimerHandler {
 public:
  [[nodiscard]] explicit ZELMatFrame(ZELMatCodePoint& codePoint);
  ~ZELMatFrame();
  ZELMatFrame(const ZELMatFrame&) = delete;
  ZELMatFrame& operator=(const ZELMatFrame&) = delete;

 private:
  friend class ZELMatFrameMessageDispatcher;

  mat::clock::WallTimePoint _timeAtCreation;
  // Set once the frame is built.
  std::optional<ZELMatSharedRef<ZELMatFrameDescriptor>> _frameDescriptor;
  ZELMatFrameThreadState* _thread = nullptr;  // of the thread that opened the frame
};
