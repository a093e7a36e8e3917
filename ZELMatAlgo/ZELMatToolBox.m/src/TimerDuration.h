// mat::clock::TimerDuration: the wall-clock (elapsed) time and the CPU time
// of one interval, in signed 64-bit microseconds.
//
// The field order is fixed: elapsed time first, CPU time second, as the host
// timer reports them and as the JSON records write them.
//
//   mat::clock::TimerDuration opening{30, 10}, closing{12, 4};
//   auto overhead = opening + closing;       // {42, 14}
#pragma once

#include <cstdint>

namespace mat::clock {

class TimerDuration {
 public:
  constexpr TimerDuration() = default;
  constexpr TimerDuration(std::int64_t elapsed, std::int64_t cpu) : elapsedTime(elapsed), cpuTime(cpu) {}

  std::int64_t elapsedTime = 0;  // microseconds of wall-clock time
  std::int64_t cpuTime = 0;      // microseconds of CPU time

  // Field-by-field sum.
  friend constexpr TimerDuration operator+(const TimerDuration& a, const TimerDuration& b) {
    return TimerDuration(a.elapsedTime + b.elapsedTime, a.cpuTime + b.cpuTime);
  }
  friend constexpr bool operator==(const TimerDuration&, const TimerDuration&) = default;
};

}  // namespace mat::clock
