// ZELMatPerformancePhaseDescriptor: one timed phase of a frame (opening,
// content or closing): the instant it began and how long it took.
//
// A phase is described by the event that opens it (its instant) and the
// event that ends it (its duration); ZELMatFramePerformanceAggregator builds
// the three phases of a frame that way.
//
//   ZELMatPerformancePhaseDescriptor content(mat::clock::WallTimePoint(1'000), {7, 3});
//   content.endTime();          // tick 1'070: start + 7 us; the CPU time takes no part
//
// The end time is derived, never stored, so it always agrees with the start
// and the elapsed time.
#pragma once

#include "TimerDuration.h"
#include "WallTimePoint.h"

class ZELMatPerformancePhaseDescriptor {
 public:
  ZELMatPerformancePhaseDescriptor(const mat::clock::WallTimePoint& startTime,
                                   const mat::clock::TimerDuration& duration)
      : _startTime(startTime), _duration(duration) {}
  ZELMatPerformancePhaseDescriptor(const ZELMatPerformancePhaseDescriptor&) = default;
  ZELMatPerformancePhaseDescriptor(ZELMatPerformancePhaseDescriptor&&) = default;
  ZELMatPerformancePhaseDescriptor& operator=(const ZELMatPerformancePhaseDescriptor&) = default;
  ZELMatPerformancePhaseDescriptor& operator=(ZELMatPerformancePhaseDescriptor&&) = default;
  ~ZELMatPerformancePhaseDescriptor() = default;

  const mat::clock::WallTimePoint& startTime() const { return _startTime; }
  const mat::clock::TimerDuration& duration() const { return _duration; }
  // The start advanced by the elapsed time.
  mat::clock::WallTimePoint endTime() const { return _startTime + _duration; }

 private:
  mat::clock::WallTimePoint _startTime;
  mat::clock::TimerDuration _duration;
};
