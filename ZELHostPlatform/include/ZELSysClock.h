// The system clock and local-time conversion, as the host platform offers them.
//
//   std::int64_t ticks = ZELSysClock::NowTicks();   // 100 ns ticks since 1970-01-01 UTC
//   std::tm local;
//   ZELSysClock::ToLocalTime(ticks / 10'000'000, &local);
//
// Tests may replace the clock (ZELHostTesting.h).
#pragma once

#include <cstdint>
#include <ctime>

#include "ZELHostTypes.h"

namespace ZELSysClock {
inline constexpr std::int64_t TicksPerSecond = 10'000'000;

// The current time, in 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
ExportedByZELHostPlatform std::int64_t NowTicks();

// Whole seconds since the epoch to local broken-down time (the process's time
// zone and daylight rule apply). Returns false when the conversion fails.
ExportedByZELHostPlatform bool ToLocalTime(std::time_t seconds, std::tm* out);
}  // namespace ZELSysClock
