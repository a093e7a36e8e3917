// mat::clock::WallTimePoint: an instant of wall-clock time, counted in
// 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
//
// A frame reads the clock once, when it is built; its later instants are
// that instant plus elapsed times.
//
//   auto start = mat::clock::WallTimePoint::now();
//   auto later = start + mat::clock::TimerDuration{1'500, 0};   // 15'000 ticks later
//   std::cout << later;                                         // "2023-04-17 09:05:03", local time
#pragma once

#include <cstdint>
#include <ostream>

#include "TimerDuration.h"

namespace mat::clock {

class WallTimePoint {
 public:
  constexpr explicit WallTimePoint(std::int64_t ticks = 0) : _ticks(ticks) {}

  // The system clock's current instant.
  static WallTimePoint now();

  constexpr std::int64_t ticks() const { return _ticks; }

  // Advances by the duration's elapsed time (microseconds x 10 ticks); the
  // CPU time takes no part.
  constexpr WallTimePoint operator+(const TimerDuration& duration) const {
    return WallTimePoint(_ticks + duration.elapsedTime * 10);
  }
  friend constexpr bool operator==(const WallTimePoint&, const WallTimePoint&) = default;

 private:
  std::int64_t _ticks;
};

// Local calendar time of the instant's whole second, as "%F %T"
// (2023-04-17 09:05:03): no fraction, no time zone. A second that the
// platform cannot convert to local time, or whose local year is below 1000,
// prints as the template "YYYY-MM-DD hh:mm:ss", as the trace line head shows
// it; a year above 9999 is written in full (FLPMLogLocalTime.h).
std::ostream& operator<<(std::ostream& out, const WallTimePoint& instant);

}  // namespace mat::clock
