// ZELMatFrameTimerHandler: the timing part of a ZELMatFrame.
//
// It owns the frame's host timer (started on construction) and knows where
// to leave the frame's last reading for the accurate topic. Each reading
// covers the time since the previous one, so the frame and the dispatcher add
// readings up phase by phase. Only ZELMatFrame and the dispatcher use it.
//
// The destructor takes one more reading into the accurate topic's buffer: it
// covers the frame's own teardown after the dispatcher's last call, which is
// part of the delayed CloseFrame's duration. The buffer is the frame's
// thread's own (ZELMatFrameThreadState.h).
#pragma once

#include "TimerDuration.h"
#include "VEMSysTimer.h"

class ZELMatFrame;
class ZELMatFrameMessageDispatcher;

class ZELMatFrameTimerHandler {
 private:
  friend class ZELMatFrame;
  friend class ZELMatFrameMessageDispatcher;

  ZELMatFrameTimerHandler() : _ptrAccurateTopicTimerDurationBuffer(nullptr) {}
  ~ZELMatFrameTimerHandler();
  ZELMatFrameTimerHandler(const ZELMatFrameTimerHandler&) = delete;
  ZELMatFrameTimerHandler& operator=(const ZELMatFrameTimerHandler&) = delete;

  // The time since the previous reading; a field the timer leaves unwritten
  // stays 0.
  mat::clock::TimerDuration readTimer() {
    mat::clock::TimerDuration reading;
    _timer.GetTime(&reading.elapsedTime, &reading.cpuTime);
    return reading;
  }

  // Replaces the accurate topic's buffered reading by a new one, once the
  // dispatcher has said where the buffer is.
  void updateTimerDurationBuffer() {
    if (_ptrAccurateTopicTimerDurationBuffer) *_ptrAccurateTopicTimerDurationBuffer = readTimer();
  }

  VEMSysTimer _timer;
  mat::clock::TimerDuration* _ptrAccurateTopicTimerDurationBuffer;
};
