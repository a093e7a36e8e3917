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

// ZELMAT_FRAME() and ZELMAT_FRAME_NAMED(name): mark the enclosing scope in
// one line, with a static code point at this file and line and a frame on
// it until the end of the scope.
//
//   void Model::update() {
//     ZELMAT_FRAME();                       // the function name from __func__
//     ...
//     {
//       ZELMAT_FRAME_NAMED("update/solve");  // a name of the caller's choice
//       solve();
//     }
//   }
//
// The code point is built on the first pass, on the thread that makes that
// pass (a static local), and serves every later pass: a code point built on
// each pass would be a new place each time and grow every tracker's tables.
// It is never destroyed, so that a thread still running at the end of the
// process (a detached one) can open frames on it while the static objects
// are destroyed.
// Code that needs the code point itself (to share it between scopes, or to
// build it at a time of its choosing) writes the two lines out:
//   static ZELMatCodePoint here(__FILE__, __LINE__, __func__);
//   ZELMatFrame frame(here);
// Each use declares names of its own, so several may share a scope, even a
// line; they nest like any frames of one scope, the later one inside.
#define ZELMAT_FRAME() ZELMAT_FRAME_NAMED(__func__)
#define ZELMAT_FRAME_NAMED(name) ZELMAT_FRAME_DETAIL_AT(name, __COUNTER__)
#define ZELMAT_FRAME_DETAIL_AT(name, n)                                    \
  static ZELMatCodePoint& ZELMAT_FRAME_DETAIL_JOIN(zelmatFramePoint_, n) = \
      *new ZELMatCodePoint(__FILE__, __LINE__, name);                      \
  ZELMatFrame ZELMAT_FRAME_DETAIL_JOIN(zelmatFrame_, n)(ZELMAT_FRAME_DETAIL_JOIN(zelmatFramePoint_, n))
#define ZELMAT_FRAME_DETAIL_JOIN(a, b) ZELMAT_FRAME_DETAIL_JOIN2(a, b)
#define ZELMAT_FRAME_DETAIL_JOIN2(a, b) a##b
