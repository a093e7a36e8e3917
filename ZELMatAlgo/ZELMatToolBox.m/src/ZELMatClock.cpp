// The system clock reading and the local-time printing of instants.
#include <iomanip>

#include "WallTimePoint.h"
#include "ZELSysClock.h"

namespace mat::clock {

WallTimePoint WallTimePoint::now() { return WallTimePoint(ZELSysClock::NowTicks()); }

std::ostream& operator<<(std::ostream& out, const WallTimePoint& instant) {
  const std::time_t seconds = static_cast<std::time_t>(instant.ticks() / ZELSysClock::TicksPerSecond);
  std::tm local{};
  ZELSysClock::ToLocalTime(seconds, &local);
  return out << std::put_time(&local, "%F %T");
}

}  // namespace mat::clock
