// The system clock reading and the local-time printing of instants.
#include "FLPMLogLocalTime.h"
#include "WallTimePoint.h"
#include "ZELSysClock.h"

namespace mat::clock {

WallTimePoint WallTimePoint::now() { return WallTimePoint(ZELSysClock::NowTicks()); }

std::ostream& operator<<(std::ostream& out, const WallTimePoint& instant) {
  // The same text as the trace line head's stamp and the readable
  // statistic's start times, with a blank between date and time.
  char text[FLPMLogLocalTime::capacity];
  const std::size_t length = FLPMLogLocalTime::format(instant.ticks() / ZELSysClock::TicksPerSecond, ' ', text, false);
  return out.write(text, static_cast<std::streamsize>(length));
}

}  // namespace mat::clock
