// Frames: one frame opened and closed with nobody subscribed, with a
// performance tracker on the immediate topic and with one on the accurate
// topic, beside their floor, the seven timer readings a frame takes; and the
// same frames with the timer in wall-only mode.
//
// A frame reads the real-time clock once (its instant), starts a host timer
// (which reads both clocks) and takes six readings, so with the default timer
// its cost is mostly seven calls of the CPU-time clock, a system call each.
// The floors "seven timer readings" and "timer start and six readings" are
// those clock reads alone, the real-time one included; the frame's own work
// is what lies beyond them. The frame benchmarks time the whole frame, from
// its construction to the end of its destruction, subscribers' work included;
// the file trackers leave out the emptying of their files now and then.
//
// Trackers are measured writing into null buffers (the tracker's own work)
// and writing their JSON records and readable report to two real files, as
// users run them: with the default flush after every record, and with
// batched flushing (at most every 100 ms or 1,000 records). Beside the
// batched one, the floor of its files: the same text written to the same
// files in the same blocks, without frames or tracker; and the frame
// topics' delivery to a subscriber that receives concurrently and does
// nothing.
// Frames on several threads are FrameThreadsBenchmark.cpp's.
// Groups (ZELMatBenchmarkGroups.h):
//   main       no subscriber; immediate tracker; the default timer
//   accurate   the tracker on the accurate topic, subscribed while the
//              process's group is registered, before any frame ran: the
//              accurate topic always holds back the CloseFrame of the last
//              frame, which a tracker subscribed later would get first
//   wall-only  ZELHOST_TIMER_WALL_ONLY=1: a reading is one monotonic clock read
// The null-buffer trackers write their JSON records into a null stream, and
// std::cout, which gets their readable report, is pointed at a null buffer
// while the loop runs. The file trackers write to files in the suite's
// scratch folder, emptied outside the timed part now and then.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "VEMSysTimer.h"
#include "WallTimePoint.h"
#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatBenchmarkSupport.h"
#include "ZELMatBenchmarkTrackerText.h"
#include "ZELMatCodePoint.h"
#include "ZELMatConcurrentFrameSubscriber.h"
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

// True when nobody listens to the frame topics and the timer is in the mode
// the benchmark measures; otherwise the benchmark is skipped with a word.
bool ReadyForFrames(benchmark::State& state, bool wallOnly) {
  if (NobodySubscribed() && VEMSysTimer::IsWallOnly() == wallOnly) return true;
  state.SkipWithError(wallOnly ? "needs empty frame topics and ZELHOST_TIMER_WALL_ONLY=1"
                               : "needs empty frame topics and the default timer");
  return false;
}

// --- floor -----------------------------------------------------------------
//
// The floors take every clock read a frame takes: the frame's wall-clock
// instant (one read of the real-time clock, when it is built) and its
// timer's. They leave out everything else a frame does (the code point, the
// descriptor, the messages, the topics).

// Seven readings of one timer, and the frame's instant.
void SevenTimerReadings(benchmark::State& state) {
  VEMSysTimer timer;
  std::int64_t elapsed = 0, cpu = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mat::clock::WallTimePoint::now());
    for (int i = 0; i < 7; ++i) timer.GetTime(&elapsed, &cpu);
    benchmark::DoNotOptimize(elapsed);
    benchmark::DoNotOptimize(cpu);
  }
}

// What a frame's clocks cost exactly: its instant, its timer's start (a
// reading of both clocks) and its six readings. Everything a frame costs
// beyond this is the frame's own work.
void TimerStartAndSixReadings(benchmark::State& state) {
  std::int64_t elapsed = 0, cpu = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mat::clock::WallTimePoint::now());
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

void BM_SevenTimerReadings(benchmark::State& state) {
  if (VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("the timer is in wall-only mode in this process");
    return;
  }
  SevenTimerReadings(state);
}
ZELMAT_BENCHMARK(BM_SevenTimerReadings);

// --- frames ------------------------------------------------------------------

// One frame built and destroyed per iteration, on one code point: the clock
// reads, the descriptor, the dispatcher and every subscriber's work. Leaves
// out the code point's creation (made once, before the loop).
void OpenAndCloseFrames(benchmark::State& state) {
  ZELMatCodePoint& here = BenchCodePoint();
  for (auto _ : state) {
    ZELMatFrame frame(here);
    benchmark::ClobberMemory();
  }
}

void BM_FrameNoSubscriber(benchmark::State& state) {
  if (!ReadyForFrames(state, false)) return;
  OpenAndCloseFrames(state);
}
ZELMAT_BENCHMARK(BM_FrameNoSubscriber);
ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_SevenTimerReadings", 1.2);
ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_TimerStartAndSixReadings", 0);

// The tracker's own work, its text included, written into null buffers:
// leaves out what the files cost.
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

// A file of this process in the suite's scratch folder (or /tmp).
std::string FramesScratchPath(const char* name) {
  const char* folder = std::getenv("ZELMAT_BENCH_SCRATCH");
  return std::string(folder && *folder ? folder : "/tmp") + "/frames-" + name + "-" +
         std::to_string(static_cast<long>(getpid())) + ".txt";
}

// Opens the two files of a tracker's output, emptied; false, with the
// benchmark skipped, when one of them cannot be opened.
bool OpenEmptied(benchmark::State& state, std::ofstream& records, const std::string& recordsPath, std::ofstream& report,
                 const std::string& reportPath) {
  records.open(recordsPath, std::ios::binary | std::ios::trunc);
  report.open(reportPath, std::ios::binary | std::ios::trunc);
  if (records && report) return true;
  state.SkipWithError("cannot open the tracker's files");
  return false;
}

// A tracker on the immediate topic writing its JSON records and its readable
// report to two files; batched or flushing after every record. Times the
// frame, the tracker and the file streams, with the write(2) calls that
// empty their buffers; leaves out the opening of the files and their
// emptying every 32,768 frames.
void OpenAndCloseFramesTrackedToFiles(benchmark::State& state, bool batched) {
  const std::string recordsPath = FramesScratchPath("records"), reportPath = FramesScratchPath("report");
  {
    std::ofstream records, report;
    if (!OpenEmptied(state, records, recordsPath, report, reportPath)) return;
    ZELMatPerformanceTracker tracker(&records, &report);
    if (batched) tracker.setBatchedFlush(std::chrono::milliseconds(100), 1'000);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    ZELMatCodePoint& here = BenchCodePoint();
    std::uint64_t iteration = 0;
    auto flushBoth = [&] {
      tracker.flush();
      records.flush();
      report.flush();
    };
    for (auto _ : state) {
      { ZELMatFrame frame(here); }
      benchmark::ClobberMemory();
      const std::uint64_t at = iteration++;
      if (!zelmat::bench::KeepFileSmall(state, at, recordsPath.c_str(), flushBoth, [&] { records.seekp(0); }) ||
          !zelmat::bench::KeepFileSmall(state, at, reportPath.c_str(), flushBoth, [&] { report.seekp(0); }))
        break;
    }
    tracker.flush();
    if (!records.flush() || !report.flush()) state.SkipWithError("writing the tracker's files failed");
  }
  std::remove(recordsPath.c_str());
  std::remove(reportPath.c_str());
}

void BM_FrameTrackerToFiles(benchmark::State& state) {
  if (!ReadyForFrames(state, false)) return;
  OpenAndCloseFramesTrackedToFiles(state, false);
}
ZELMAT_BENCHMARK(BM_FrameTrackerToFiles);
ZELMAT_BENCH_COMPARE("BM_FrameTrackerToFiles", "BM_FrameNoSubscriber", 0);

void BM_FrameTrackerToFilesBatched(benchmark::State& state) {
  if (!ReadyForFrames(state, false)) return;
  OpenAndCloseFramesTrackedToFiles(state, true);
}
ZELMAT_BENCHMARK(BM_FrameTrackerToFilesBatched);
// Set from the run of 2026-12-25 (BENCHMARKS.md): the frame is seven CPU-clock reads, whose cost
// varies by machine, and the batched tracker adds about a third of that here.
ZELMAT_BENCH_COMPARE("BM_FrameTrackerToFilesBatched", "BM_FrameNoSubscriber", 1.4);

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

// The tracker on the accurate topic into null buffers; each frame's
// CloseFrame reaches it when the next frame opens, so an iteration measures
// one whole frame's messages all the same.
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

void BM_SevenTimerReadingsWallOnly(benchmark::State& state) {
  if (!VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  SevenTimerReadings(state);
}

void BM_FrameNoSubscriberWallOnly(benchmark::State& state) {
  if (!ReadyForFrames(state, true)) return;
  OpenAndCloseFrames(state);
}
void BM_TimerStartAndSixReadingsWallOnly(benchmark::State& state) {
  if (!VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  TimerStartAndSixReadings(state);
}

void BM_FrameTrackerToFilesWallOnly(benchmark::State& state) {
  if (!ReadyForFrames(state, true)) return;
  OpenAndCloseFramesTrackedToFiles(state, false);
}
void BM_FrameTrackerToFilesBatchedWallOnly(benchmark::State& state) {
  if (!ReadyForFrames(state, true)) return;
  OpenAndCloseFramesTrackedToFiles(state, true);
}

// A subscriber that receives concurrently, as the tracker does, and does
// nothing with its messages but count them under its part's lock: what the
// frame topics' delivery of a frame's four messages costs such a subscriber.
class CountingConcurrentSubscriber final : public ZELMatConcurrentFrameSubscriber {
 public:
  CountingConcurrentSubscriber() { receiveOnThreadParts(); }
  ~CountingConcurrentSubscriber() override { (void)stopReceiving(); }
  CountingConcurrentSubscriber(const CountingConcurrentSubscriber&) = delete;
  CountingConcurrentSubscriber& operator=(const CountingConcurrentSubscriber&) = delete;

 private:
  struct Part : ThreadPart {
    using ThreadPart::ThreadPart;
    std::uint64_t messages = 0;
  };
  std::shared_ptr<ThreadPart> makeThreadPart(std::uint64_t thread) override { return std::make_shared<Part>(thread); }
  void threadEnded(ThreadPart& /*part*/) override {}
  void receiveOn(ThreadPart& part, const ZELMatFrameTopicMessage& /*message*/) override {
    if (!part.tryLock()) part.lock();
    ++static_cast<Part&>(part).messages;
    part.unlock();
  }
  void ReceiveMessage(const ZELMatFrameTopicMessage& /*message*/) override {}
};

void BM_FrameConcurrentSubscriberWallOnly(benchmark::State& state) {
  if (!ReadyForFrames(state, true)) return;
  CountingConcurrentSubscriber subscriber;
  subscriber.subscribeTo(mat::frame::getImmediateTopic());
  OpenAndCloseFrames(state);
}

// The floor of the batched tracker's files: the text a batched tracker
// writes for 200 wall-only frames (its 1,000 records), taken from one
// outside the timed loop, written to the same two files in the same blocks
// every 200 iterations, the files emptied as the tracker's are. Each
// iteration is one frame's share of the stream and kernel work, the page
// cache's copy of the bytes included; no frame, no tracker.
void BM_TrackerTextToFilesWallOnly(benchmark::State& state) {
  if (!ReadyForFrames(state, true)) return;
  constexpr std::uint64_t framesPerBatch = 200;
  std::string recordsBatch, reportBatch;
  zelmat::bench::TrackerTextOfFrames(BenchCodePoint(), framesPerBatch, recordsBatch, reportBatch);
  const std::string recordsPath = FramesScratchPath("records-floor"), reportPath = FramesScratchPath("report-floor");
  {
    std::ofstream records, report;
    if (!OpenEmptied(state, records, recordsPath, report, reportPath)) return;
    auto flushBoth = [&] {
      records.flush();
      report.flush();
    };
    std::uint64_t iteration = 0;
    for (auto _ : state) {
      const std::uint64_t at = iteration++;
      if (at % framesPerBatch == framesPerBatch - 1) {
        records.write(recordsBatch.data(), static_cast<std::streamsize>(recordsBatch.size()));
        records.flush();
        report.write(reportBatch.data(), static_cast<std::streamsize>(reportBatch.size()));
        report.flush();
      }
      if (!zelmat::bench::KeepFileSmall(state, at, recordsPath.c_str(), flushBoth, [&] { records.seekp(0); }) ||
          !zelmat::bench::KeepFileSmall(state, at, reportPath.c_str(), flushBoth, [&] { report.seekp(0); }))
        break;
    }
    if (!records.flush() || !report.flush()) state.SkipWithError("writing the files failed");
  }
  state.counters["bytes_per_frame"] =
      static_cast<double>(recordsBatch.size() + reportBatch.size()) / static_cast<double>(framesPerBatch);
  std::remove(recordsPath.c_str());
  std::remove(reportPath.c_str());
}

ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_SevenTimerReadingsWallOnly", BM_SevenTimerReadingsWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_TrackerTextToFilesWallOnly", BM_TrackerTextToFilesWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only", zelmat::bench::Register("BM_TimerStartAndSixReadingsWallOnly",
                                                           BM_TimerStartAndSixReadingsWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_FrameNoSubscriberWallOnly", BM_FrameNoSubscriberWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only",
                      zelmat::bench::Register("BM_FrameTrackerToFilesWallOnly", BM_FrameTrackerToFilesWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only", zelmat::bench::Register("BM_FrameTrackerToFilesBatchedWallOnly",
                                                           BM_FrameTrackerToFilesBatchedWallOnly));
ZELMAT_BENCH_IN_GROUP("wall-only", zelmat::bench::Register("BM_FrameConcurrentSubscriberWallOnly",
                                                           BM_FrameConcurrentSubscriberWallOnly));
ZELMAT_BENCH_BOUND("BM_FrameNoSubscriberWallOnly", 400.0);

ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriberWallOnly", "BM_SevenTimerReadingsWallOnly", 0);
ZELMAT_BENCH_COMPARE("BM_FrameTrackerToFilesWallOnly", "BM_FrameNoSubscriberWallOnly", 0);
ZELMAT_BENCH_COMPARE("BM_FrameTrackerToFilesBatchedWallOnly", "BM_FrameNoSubscriberWallOnly", 0);
// What of the batched tracker is its files' alone, beside the frame.
ZELMAT_BENCH_COMPARE("BM_TrackerTextToFilesWallOnly", "BM_FrameNoSubscriberWallOnly", 0);
// The tracker's own work: the batched tracker's frame less the frame alone
// and less the kernel's and the streams' share of writing its text. This
// bound replaces the 2.5x ratio of the batched frame to the frame alone.
ZELMAT_BENCH_BOUND_LESS("BM_FrameTrackerToFilesBatchedWallOnly", 150.0, "BM_FrameNoSubscriberWallOnly",
                        "BM_TrackerTextToFilesWallOnly");
// Of that own work, the delivery of the frame's messages alone.
ZELMAT_BENCH_BOUND_LESS("BM_FrameConcurrentSubscriberWallOnly", 0, "BM_FrameNoSubscriberWallOnly");

}  // namespace
