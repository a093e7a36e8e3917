// Frames on 1, 2, 4 and 8 threads at once, with the wall-only timer (where a
// frame's own work weighs most): with nobody subscribed, with a timeline
// writer and with a performance tracker batched to files, beside the floor
// of the tracker's files on as many threads.
//
// Each thread opens and closes one frame per iteration on the one shared
// code point, as workers running one function do, and times its own loop;
// a row's time is its slowest thread's time per frame (the counter
// "slowest_thread_ns", which the ratio table takes instead of the
// benchmark's own time), so 8 threads that do not slow each other down show
// the time of 1. The benchmarks form the group "threads" (the wall-only
// timer), whose process scripts/bench.sh lets run on as many processors as
// it has threads (ZELMAT_BENCH_THREAD_CPUS, ZELMatBenchmarkMain.cpp).
//
// The writer and the tracker write to real files in the suite's scratch
// folder, emptied whenever they pass 64 MiB, so that the page cache takes
// their text into fresh pages as in a long run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VEMSysTimer.h"
#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatBenchmarkTrackerText.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTaskLink.h"
#include "ZELMatTraceEventWriter.h"

namespace {

ZELMatCodePoint& ThreadsCodePoint() {
  static ZELMatCodePoint point(__FILE__, __LINE__, "BM_FrameThreads");
  return point;
}

// A file stream emptied whenever it has grown past 64 MiB at a flush: the
// writer and the tracker flush after every batch, so the file stays small
// while each byte still goes to a fresh page of the page cache.
class BoundedFileBuffer : public std::filebuf {
 public:
  explicit BoundedFileBuffer(std::string path) : _path(std::move(path)) {
    open(_path, std::ios::out | std::ios::binary | std::ios::trunc);
  }
  ~BoundedFileBuffer() override {
    close();
    std::remove(_path.c_str());
  }
  BoundedFileBuffer(const BoundedFileBuffer&) = delete;
  BoundedFileBuffer& operator=(const BoundedFileBuffer&) = delete;

 protected:
  int sync() override {
    const int synced = std::filebuf::sync();
    if (synced == 0 && seekoff(0, std::ios::cur, std::ios::out) > std::streamoff(64) << 20) {
      if (truncate(_path.c_str(), 0) != 0) return -1;
      seekpos(0, std::ios::out);
    }
    return synced;
  }

 private:
  std::string _path;
};

std::string ThreadsScratchPath(const char* name) {
  const char* folder = std::getenv("ZELMAT_BENCH_SCRATCH");
  return std::string(folder && *folder ? folder : "/tmp") + "/threads-" + name + "-" +
         std::to_string(static_cast<long>(getpid())) + ".txt";
}

enum class Listener { Nobody, Timeline, Tracker, TrackerTextAlone };

// What the threads of one run share: the subscriber and its files, and
// each thread's time per frame.
struct ThreadRun {
  explicit ThreadRun(int threads) : perThread(static_cast<std::size_t>(threads), 0.0), finished(threads) {}
  BoundedFileBuffer recordsFile{ThreadsScratchPath("records")};
  BoundedFileBuffer reportFile{ThreadsScratchPath("report")};
  std::ostream records{&recordsFile};
  std::ostream report{&reportFile};
  std::unique_ptr<ZELMatPerformanceTracker> tracker;
  std::unique_ptr<ZELMatTraceEventWriter> writer;
  // The tracker's text of a batch of frames, for the floor, and the lock
  // its writes take, as the tracker's batches take the tracker's.
  std::string recordsBatch, reportBatch;
  std::mutex filesMutex, reportMutex;
  std::vector<double> perThread;
  std::barrier<> finished;
  ZELMatTaskLink link;  // of the linked rows: a frame of the first thread
};

constexpr std::uint64_t kFramesPerBatch = 200;

bool NobodyOnTheFrameTopics() {
  return mat::frame::getImmediateTopic().numberOfContractees() == 0 &&
         mat::frame::getAccurateTopic().numberOfContractees() == 0;
}

// With `linked`, every frame of every thread is linked to one frame of the
// first thread, as the tasks of a pool are to the command that handed them
// out (ZELMatTaskLink.h).
void FramesOnThreads(benchmark::State& state, Listener listener, bool linked = false) {
  // Made by the first thread before its loop: the others enter theirs only
  // once every thread has reached it. Ended once every thread has
  // published its last held-back event.
  static std::unique_ptr<ThreadRun> run;
  if (state.thread_index() == 0) {
    if (!NobodyOnTheFrameTopics() || !VEMSysTimer::IsWallOnly()) {
      state.SkipWithError("needs empty frame topics and ZELHOST_TIMER_WALL_ONLY=1");
    } else {
      run = std::make_unique<ThreadRun>(state.threads());
      switch (listener) {
        case Listener::Nobody:
          break;
        case Listener::Timeline:
          run->writer = std::make_unique<ZELMatTraceEventWriter>(run->records);
          run->writer->subscribeTo(mat::frame::getImmediateTopic());
          break;
        case Listener::Tracker:
          run->tracker = std::make_unique<ZELMatPerformanceTracker>(&run->records, &run->report);
          run->tracker->setBatchedFlush(std::chrono::milliseconds(100), 1'000);
          run->tracker->subscribeTo(mat::frame::getImmediateTopic());
          break;
        case Listener::TrackerTextAlone:
          zelmat::bench::TrackerTextOfFrames(ThreadsCodePoint(), kFramesPerBatch, run->recordsBatch, run->reportBatch);
          break;
      }
      if (linked) {
        ZELMatFrame command(ThreadsCodePoint());
        run->link = ZELMatTaskLink::here();
      }
    }
  }
  ZELMatCodePoint& here = ThreadsCodePoint();
  // The link is taken before the other threads enter their loops (see above).
  std::optional<ZELMatTaskScope> scope;
  if (linked && run) scope.emplace(run->link);
  std::chrono::steady_clock::time_point start;
  std::uint64_t frames = 0;
  if (listener == Listener::TrackerTextAlone) {
    for (auto _ : state) {
      if (frames++ == 0) start = std::chrono::steady_clock::now();
      if (frames % kFramesPerBatch == 0) {
        {
          const std::lock_guard<std::mutex> lock(run->filesMutex);
          run->records.write(run->recordsBatch.data(), static_cast<std::streamsize>(run->recordsBatch.size()));
          run->records.flush();
        }
        const std::lock_guard<std::mutex> lock(run->reportMutex);
        run->report.write(run->reportBatch.data(), static_cast<std::streamsize>(run->reportBatch.size()));
        run->report.flush();
      }
    }
  } else {
    for (auto _ : state) {
      if (frames++ == 0) start = std::chrono::steady_clock::now();
      ZELMatFrame frame(here);
      benchmark::ClobberMemory();
    }
  }
  const auto end = std::chrono::steady_clock::now();
  if (!run) return;
  run->perThread[static_cast<std::size_t>(state.thread_index())] =
      frames ? static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
                   static_cast<double>(frames)
             : 0.0;
  mat::frame::releaseHeldBackEvent();
  run->finished.arrive_and_wait();
  if (state.thread_index() != 0) return;
  state.counters["slowest_thread_ns"] = *std::max_element(run->perThread.begin(), run->perThread.end());
  if (run->writer) run->writer->finish();
  run.reset();
}

void BM_FrameThreadsNoSubscriberWallOnly(benchmark::State& state) { FramesOnThreads(state, Listener::Nobody); }
void BM_FrameThreadsTimelineWallOnly(benchmark::State& state) { FramesOnThreads(state, Listener::Timeline); }
void BM_FrameThreadsTrackerToFilesBatchedWallOnly(benchmark::State& state) {
  FramesOnThreads(state, Listener::Tracker);
}
// The floor of the tracker's files on as many threads: each thread writes
// the text of 200 frames every 200 iterations, under one lock, to the same
// two files, in the blocks a batched tracker writes; no frame, no tracker.
void BM_TrackerTextToFilesThreadsWallOnly(benchmark::State& state) {
  FramesOnThreads(state, Listener::TrackerTextAlone);
}

// The same, every frame linked: one link record, or one flow, more per frame.
void BM_FrameThreadsLinkedTimelineWallOnly(benchmark::State& state) {
  FramesOnThreads(state, Listener::Timeline, true);
}
void BM_FrameThreadsLinkedTrackerToFilesBatchedWallOnly(benchmark::State& state) {
  FramesOnThreads(state, Listener::Tracker, true);
}

void OnThreads(benchmark::internal::Benchmark* benchmark) { benchmark->Threads(1)->Threads(2)->Threads(4)->Threads(8); }

ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_FrameThreadsNoSubscriberWallOnly",
                                                         BM_FrameThreadsNoSubscriberWallOnly)
                                     ->Apply(OnThreads));
ZELMAT_BENCH_IN_GROUP(
    "threads",
    zelmat::bench::Register("BM_FrameThreadsTimelineWallOnly", BM_FrameThreadsTimelineWallOnly)->Apply(OnThreads));
ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_FrameThreadsTrackerToFilesBatchedWallOnly",
                                                         BM_FrameThreadsTrackerToFilesBatchedWallOnly)
                                     ->Apply(OnThreads));
ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_FrameThreadsLinkedTimelineWallOnly",
                                                         BM_FrameThreadsLinkedTimelineWallOnly)
                                     ->Apply(OnThreads));
ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_FrameThreadsLinkedTrackerToFilesBatchedWallOnly",
                                                         BM_FrameThreadsLinkedTrackerToFilesBatchedWallOnly)
                                     ->Apply(OnThreads));
ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_TrackerTextToFilesThreadsWallOnly",
                                                         BM_TrackerTextToFilesThreadsWallOnly)
                                     ->Apply(OnThreads));

// --- threads that come and go ------------------------------------------------

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 if unreadable.
double StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr);
  return 0;
}

// A host that starts a thread per task: range(0) threads, 4 at a time, 3
// frames each, with nobody subscribed or with a tracker (batched to files)
// and a timeline writer. Counters: the wall time per thread over the first
// tenth of the threads and over the last half, their ratio, and how much
// the process's peak resident memory grew over the run (its peak is reset
// first, where the kernel allows it).
void ThreadsComingAndGoing(benchmark::State& state, bool subscribed) {
  if (!NobodyOnTheFrameTopics() || !VEMSysTimer::IsWallOnly()) {
    state.SkipWithError("needs empty frame topics and ZELHOST_TIMER_WALL_ONLY=1");
    return;
  }
  constexpr int kAtOnce = 4, kFrames = 3;
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ThreadRun run(1);
    if (subscribed) {
      run.tracker = std::make_unique<ZELMatPerformanceTracker>(&run.records, &run.report);
      run.tracker->setBatchedFlush(std::chrono::milliseconds(100), 1'000);
      run.tracker->subscribeTo(mat::frame::getImmediateTopic());
      run.writer = std::make_unique<ZELMatTraceEventWriter>(run.records);
      run.writer->subscribeTo(mat::frame::getImmediateTopic());
    }
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double residentBefore = StatusKilobytes("VmRSS");
    std::vector<double> perThread;  // microseconds, one entry per wave
    for (int started = 0; started < threads; started += kAtOnce) {
      const auto begin = std::chrono::steady_clock::now();
      std::vector<std::thread> wave;
      for (int t = 0; t < kAtOnce; ++t)
        wave.emplace_back([] {
          for (int f = 0; f < kFrames; ++f) ZELMatFrame frame(ThreadsCodePoint());
        });
      for (std::thread& thread : wave) thread.join();
      perThread.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
                          kAtOnce);
    }
    const double peak = StatusKilobytes("VmHWM");
    auto mean = [&](std::size_t from, std::size_t to) {
      double sum = 0;
      for (std::size_t i = from; i < to; ++i) sum += perThread[i];
      return to > from ? sum / static_cast<double>(to - from) : 0.0;
    };
    const double firstTenth = mean(0, perThread.size() / 10), lastHalf = mean(perThread.size() / 2, perThread.size());
    state.counters["us_per_thread_first_tenth"] = firstTenth;
    state.counters["us_per_thread_last_half"] = lastHalf;
    state.counters["last_half_vs_first_tenth"] = firstTenth > 0 ? lastHalf / firstTenth : 0;
    state.counters["peak_rss_growth_MB"] = (peak - residentBefore) / 1024;
    if (run.writer) run.writer->finish();
  }
}

void BM_ThreadsComingAndGoingNoSubscriberWallOnly(benchmark::State& state) { ThreadsComingAndGoing(state, false); }
void BM_ThreadsComingAndGoingTrackerAndTimelineWallOnly(benchmark::State& state) { ThreadsComingAndGoing(state, true); }

void ThreadsEver(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("threads")->Arg(4'000)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Iterations(1)->Unit(
      benchmark::kMillisecond);
}

ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_ThreadsComingAndGoingNoSubscriberWallOnly",
                                                         BM_ThreadsComingAndGoingNoSubscriberWallOnly)
                                     ->Apply(ThreadsEver));
ZELMAT_BENCH_IN_GROUP("threads", zelmat::bench::Register("BM_ThreadsComingAndGoingTrackerAndTimelineWallOnly",
                                                         BM_ThreadsComingAndGoingTrackerAndTimelineWallOnly)
                                     ->Apply(ThreadsEver));

// Eight threads against one: the slowest thread's time per frame.
ZELMAT_BENCH_COMPARE("BM_FrameThreadsNoSubscriberWallOnly/threads:8", "BM_FrameThreadsNoSubscriberWallOnly/threads:1",
                     0);
ZELMAT_BENCH_COMPARE("BM_FrameThreadsTimelineWallOnly/threads:8", "BM_FrameThreadsTimelineWallOnly/threads:1", 1.5);
ZELMAT_BENCH_COMPARE("BM_FrameThreadsTrackerToFilesBatchedWallOnly/threads:8",
                     "BM_FrameThreadsTrackerToFilesBatchedWallOnly/threads:1", 3.0);
// How the files alone scale, and what of the tracker on eight threads is theirs.
ZELMAT_BENCH_COMPARE("BM_TrackerTextToFilesThreadsWallOnly/threads:8", "BM_TrackerTextToFilesThreadsWallOnly/threads:1",
                     0);
ZELMAT_BENCH_COMPARE("BM_FrameThreadsTrackerToFilesBatchedWallOnly/threads:8",
                     "BM_TrackerTextToFilesThreadsWallOnly/threads:8", 0);

}  // namespace
