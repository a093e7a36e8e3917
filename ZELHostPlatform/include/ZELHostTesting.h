// Test seams of the host stand-in: a replaceable system clock, a failing
// local-time conversion, scripted timer readings and a hook on the assertion
// services.
//
//   ZELHostTesting::SetSystemClock([] { return std::int64_t{16'830'000'000'000'000}; });
//   ZELHostTesting::ScriptTimerReadings({{15, 3}, {120, 94}});   // next two GetTime calls
//   ...
//   ZELHostTesting::Reset();
//
// The seams are process-wide and not synchronised; use them from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ZELHostTypes.h"

namespace ZELHostTesting {
// Replaces the system clock (100 ns ticks since the epoch); an empty function
// restores the real clock.
ExportedByZELHostPlatform void SetSystemClock(std::function<std::int64_t()> clock);

// While failing, every ZELSysClock::ToLocalTime returns false, as the
// platform does for a second its calendar cannot hold.
ExportedByZELHostPlatform void SetLocalTimeFailing(bool failing);

// While scripted, each VEMSysTimer::GetTime takes the next (elapsed, cpu)
// pair from the script, whatever timer it is called on; an exhausted script
// gives (0, 0). Appends to the current script and turns scripting on.
ExportedByZELHostPlatform void ScriptTimerReadings(const std::vector<std::pair<std::int64_t, std::int64_t>>& readings);
// Readings still in the script, and readings taken from it so far.
ExportedByZELHostPlatform std::size_t TimerReadingsLeft();
ExportedByZELHostPlatform std::size_t TimerReadingsTaken();
ExportedByZELHostPlatform bool TimerIsScripted();
// Stops scripting and empties the script.
ExportedByZELHostPlatform void StopTimerScript();

// Called by ZELOmxAssertImpl, ZELFatalError and NullPointerAssertion with the
// line they are about to print, before they abort. A hook may throw to turn
// the abort into an exception (fuzzers and recovery tests); if it returns, the
// process aborts as usual.
using AssertionHook = std::function<void(const char* line)>;
ExportedByZELHostPlatform void SetAssertionHook(AssertionHook hook);

// Restores the real clock and local-time conversion, stops timer scripting
// and removes the hook.
ExportedByZELHostPlatform void Reset();
}  // namespace ZELHostTesting
