// The stand-in's clocks: the system clock with local-time conversion, the
// interval timer VEMSysTimer, and their test seams.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <time.h>

#include "VEMSysTimer.h"
#include "ZELHostTesting.h"
#include "ZELSysClock.h"

namespace ZELHostTestingDetail {
ZELHostTesting::AssertionHook& Hook();
}

namespace {
std::function<std::int64_t()>& ClockOverride() {
  static std::function<std::int64_t()> clock;
  return clock;
}
bool g_clockOverridden = false;  // avoids a std::function test on the hot path
bool g_localTimeFails = false;

// Once scripted is set, GetTime uses this queue instead of the real clocks, even after the
// readings run out.
struct TimerScript {
  bool scripted = false;
  std::deque<std::pair<std::int64_t, std::int64_t>> readings;
  std::size_t taken = 0;
};
TimerScript& Script() {
  static TimerScript script;
  return script;
}

// -1: not decided yet, 0: wall and CPU time, 1: wall time only.
std::atomic<int> g_wallOnly{-1};

bool WallOnly() {
  int mode = g_wallOnly.load(std::memory_order_relaxed);
  if (mode < 0) {
    const char* env = std::getenv("ZELHOST_TIMER_WALL_ONLY");
    mode = (env && std::strcmp(env, "1") == 0) ? 1 : 0;
    int expected = -1;
    // Stores the environment's choice only if the mode is still -1, so a concurrent SetWallOnly is
    // not overwritten; the reload then returns whichever value won.
    g_wallOnly.compare_exchange_strong(expected, mode);
    mode = g_wallOnly.load(std::memory_order_relaxed);
  }
  return mode == 1;
}

std::int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
// This clock belongs to the calling thread, so CPU differences are meaningful only when a timer is
// created and read on the same thread.
std::int64_t ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

namespace ZELSysClock {
// Ticks are 100 ns long, 10,000,000 to the second, counted from the system clock's epoch. An
// override's value is returned unchanged.
std::int64_t NowTicks() {
  if (g_clockOverridden) return ClockOverride()();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(now).count();
}

bool ToLocalTime(std::time_t seconds, std::tm* out) {
  return out && !g_localTimeFails && localtime_r(&seconds, out) != nullptr;
}
}  // namespace ZELSysClock

// Readings are kept in nanoseconds and reported in whole microseconds; the
// reference point advances by the reported amount only, so that rounding
// never loses time across readings.
VEMSysTimer::VEMSysTimer() : _lastWallNs(0), _lastCpuNs(0) {
  // GetTime ignores the reference points while a script is active, so they stay 0.
  if (Script().scripted) return;
  _lastWallNs = MonotonicNs();
  _lastCpuNs = WallOnly() ? 0 : ThreadCpuNs();
}

void VEMSysTimer::GetTime(std::int64_t* elapsedMicroseconds, std::int64_t* cpuMicroseconds) {
  TimerScript& script = Script();
  if (script.scripted) {
    // An exhausted script reports 0 for both times and leaves taken unchanged.
    std::pair<std::int64_t, std::int64_t> reading{0, 0};
    if (!script.readings.empty()) {
      reading = script.readings.front();
      script.readings.pop_front();
      ++script.taken;
    }
    if (elapsedMicroseconds) *elapsedMicroseconds = reading.first;
    if (cpuMicroseconds) *cpuMicroseconds = reading.second;
    return;
  }
  const std::int64_t wall = MonotonicNs();
  // With 2,700 ns elapsed, 2 is reported and the reference moves by 2,000 ns; the other 700 ns
  // count towards the next reading.
  const std::int64_t wallUs = (wall - _lastWallNs) / 1000;
  _lastWallNs += wallUs * 1000;
  if (elapsedMicroseconds) *elapsedMicroseconds = wallUs;
  // In wall-only mode *cpuMicroseconds is not written, so the caller's value stays as it was.
  if (WallOnly()) return;
  const std::int64_t cpu = ThreadCpuNs();
  const std::int64_t cpuUs = (cpu - _lastCpuNs) / 1000;
  _lastCpuNs += cpuUs * 1000;
  if (cpuMicroseconds) *cpuMicroseconds = cpuUs;
}

// Replaces any earlier decision, including the one taken from the environment.
void VEMSysTimer::SetWallOnly(bool wallOnly) { g_wallOnly.store(wallOnly ? 1 : 0); }
bool VEMSysTimer::IsWallOnly() { return WallOnly(); }

namespace ZELHostTesting {
void SetSystemClock(std::function<std::int64_t()> clock) {
  // The flag is taken before the move, which leaves clock in an unspecified state. An empty
  // function restores the real clock.
  g_clockOverridden = static_cast<bool>(clock);
  ClockOverride() = std::move(clock);
}
void ScriptTimerReadings(const std::vector<std::pair<std::int64_t, std::int64_t>>& readings) {
  TimerScript& script = Script();
  script.scripted = true;
  // Readings are added behind those still queued. An empty list still switches scripting on.
  script.readings.insert(script.readings.end(), readings.begin(), readings.end());
}
std::size_t TimerReadingsLeft() { return Script().readings.size(); }
std::size_t TimerReadingsTaken() { return Script().taken; }
bool TimerIsScripted() { return Script().scripted; }
void StopTimerScript() {
  Script().scripted = false;
  Script().readings.clear();
  Script().taken = 0;
}
void SetLocalTimeFailing(bool failing) { g_localTimeFails = failing; }
void SetAssertionHook(AssertionHook hook) { ZELHostTestingDetail::Hook() = std::move(hook); }
// Restores the clock, local time, timer script and assertion hook; the wall-only mode keeps its
// current setting.
void Reset() {
  SetSystemClock({});
  SetLocalTimeFailing(false);
  StopTimerScript();
  SetAssertionHook({});
}
}  // namespace ZELHostTesting
