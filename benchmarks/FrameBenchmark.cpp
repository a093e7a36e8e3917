// Frames: one frame opened and closed with nobody subscribed, with a
// performance tracker on the immediate topic and with one on the accurate
// topic, beside their floor, six timer readings in a row; and the same frame
// with the timer in wall-only mode.
//
// A frame starts a host timer (which reads both clocks) and takes six
// readings, so with the default timer its cost is mostly seven calls of the
// CPU-time clock, a system call each. The floor "timer start and six
// readings" is that part alone; the frame's own work is what lies beyond it.
// Groups (ZELMatBenchmarkGroups.h):
//   main       no subscriber; immediate tracker; the default timer
//   accurate   the tracker on the accurate topic, subscribed while the
//              process's group is registered, before any frame ran: the
//              accurate topic always holds back the CloseFrame of the last
//              frame, which a tracker subscribed later would get first
//   wall-only  ZELHOST_TIMER_WALL_ONLY=1: a reading is one monotonic clock read
// The trackers write their JSON records into a null stream, and std::cout,
// which gets their readable report, is pointed at a null buffer while the
// loop runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>

#include "VEMSysTimer.h"
#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatBenchmarkSupport.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"

namespace {

using zelmat::bench::CoutSilenced;
using zelmat::bench::NullBuffer;

ZELMatCodePoint& BenchCodePoint() {
  static ZELMatCodePoint point(__FILE__, __LINE__, "BM_Frame");
  return point;
}

bool NobodySubscribed() {
  return mat::frame::getImmediateTopic().numberOfContractees() == 0 &&
         mat::frame::getAccurateTopic().numberOfContractees() == 0;
}

// --- floor -----------------------------------------------------------------

void SixTimerReadings(benchmark::State& state) {
  VEMSysTimer timer;
  std::int64_t elapsed = 0, cpu = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) timer.GetTime(&elapsed, &cpu);
    benchmark::DoNotOptimize(elapsed);
    benchmark::DoNotOptimize(cpu);
  }
}

// What a frame's timer itself costs: its start (a reading of both clocks)
// and its six readings. Everything a frame costs beyond this is the frame's
// own work.
void TimerStartAndSixReadings(benchmark::State& state) {
  std::int64_t elapsed = 0, cpu = 0;
  for (auto _ : state) {
    VEMSysTimer timer;
    for (int i = 0; i < 6; ++i) timer.GetTime(&elapsed, &cpu);
    benchmark::DoNotOptimize(elapsed);
    benchmark::DoNotOptimize(cpu);
  }
}

void BM_TimerStartAndSixReadings(benchmark::State& state) {
  if (VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("the timer is in wall-only mode in this process");
    return;
  }
  TimerStartAndSixReadings(state);
}
ZELMAT_BENCHMARK(BM_TimerStartAndSixReadings);

void BM_SixTimerReadings(benchmark::State& state) {
  if (VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("the timer is in wall-only mode in this process");
    return;
  }
  SixTimerReadings(state);
}
ZELMAT_BENCHMARK(BM_SixTimerReadings);

// --- frames ------------------------------------------------------------------

void OpenAndCloseFrames(benchmark::State& state) {
  ZELMatCodePoint& here = BenchCodePoint();
  for (auto _ : state) {
    ZELMatFrame frame(here);
    benchmark::ClobberMemory();
  }
}

void BM_FrameNoSubscriber(benchmark::State& state) {
  if (!NobodySubscribed() || VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs empty frame topics and the default timer");
    return;
  }
  OpenAndCloseFrames(state);
}
ZELMAT_BENCHMARK(BM_FrameNoSubscriber);
ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_SixTimerReadings", 1.2);
ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_TimerStartAndSixReadings", 0);

void BM_FrameImmediateTracker(benchmark::State& state) {
  NullBuffer null;
  std::ostream records(&null);
  ZELMatPerformanceTracker tracker(&records);
  tracker.subscribeTo(mat::frame::getImmediateTopic());
  CoutSilenced quiet(null);
  OpenAndCloseFrames(state);
}
ZELMAT_BENCHMARK(BM_FrameImmediateTracker);
ZELMAT_BENCH_COMPARE("BM_FrameImmediateTracker", "BM_FrameNoSubscriber", 0);

// One tracker for the whole process, subscribed before its first frame.
struct AccurateRig {
  AccurateRig() { tracker.subscribeTo(mat::frame::getAccurateTopic()); }
  NullBuffer null;
  std::ostream records{&null};
  ZELMatPerformanceTracker tracker{&records};
};

AccurateRig& Rig() {
  static AccurateRig rig;
  return rig;
}

void BM_FrameAccurateTracker(benchmark::State& state) {
  AccurateRig& rig = Rig();
  if (!mat::frame::getAccurateTopic().isInContractWith(rig.tracker)) {
    state.SkipWithError("the accurate tracker is not subscribed");
    return;
  }
  CoutSilenced quiet(rig.null);
  OpenAndCloseFrames(state);
}
ZELMAT_BENCH_IN_GROUP("accurate", (void)Rig();
                      zelmat::bench::Register("BM_FrameAccurateTracker", BM_FrameAccurateTracker));
ZELMAT_BENCH_COMPARE("BM_FrameAccurateTracker", "BM_FrameNoSubscriber", 0);

// --- wall-only timer ---------------------------------------------------------

void BM_SixTimerReadingsWallOnly(benchmark::State& state) {
  if (!VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  SixTimerReadings(state);
}

void BM_FrameNoSubscriberWallOnly(benchmark::State& state) {
  if (!NobodySubscribed() || !VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs empty frame topics and ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  OpenAndCloseFrames(state);
}
void BM_TimerStartAndSixReadingsWallOnly(benchmark::State& state) {
  if (!VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  TimerStartAndSixReadings(state);
}

ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_SixTimerReadingsWallOnly", BM_SixTimerReadingsWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only", zelmat::bench::Register("BM_TimerStartAndSixReadingsWallOnly",
                                                           BM_TimerStartAndSixReadingsWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_FrameNoSubscriberWallOnly", BM_FrameNoSubscriberWallOnly));
ZELMAT_BENCH_BOUND("BM_FrameNoSubscriberWallOnly", 400.0);
ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriberWallOnly", "BM_TimerStartAndSixReadingsWallOnly", 0);

}  // namespace
