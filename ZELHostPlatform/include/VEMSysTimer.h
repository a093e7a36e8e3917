// VEMSysTimer: the host's interval timer.
//
// Each GetTime reports the wall-clock time and the CPU time, in microseconds,
// spent since the previous reading on the same timer (since its construction
// for the first reading). The wall time comes from a monotonic clock, the CPU
// time from the calling thread's CPU clock.
//
//   VEMSysTimer timer;
//   work();
//   std::int64_t elapsed = 0, cpu = 0;
//   timer.GetTime(&elapsed, &cpu);    // the time of work()
//
// Wall-only mode (SetWallOnly, or the environment variable
// ZELHOST_TIMER_WALL_ONLY=1 read at the first timer construction) skips the
// CPU clock, which costs a system call per reading: the CPU output is then
// left unwritten. Tests can script the readings (ZELHostTesting.h).
#pragma once

#include <cstdint>

#include "ZELHostTypes.h"

class ExportedByZELHostPlatform VEMSysTimer {
 public:
  VEMSysTimer();
  ~VEMSysTimer() = default;
  VEMSysTimer(const VEMSysTimer&) = default;
  VEMSysTimer& operator=(const VEMSysTimer&) = default;

  // Writes the time since the previous reading; a null output is skipped.
  void GetTime(std::int64_t* elapsedMicroseconds, std::int64_t* cpuMicroseconds);

  // Chooses wall-only readings for the whole process (see above).
  static void SetWallOnly(bool wallOnly);
  static bool IsWallOnly();

 private:
  std::int64_t _lastWallNs;
  std::int64_t _lastCpuNs;
};
