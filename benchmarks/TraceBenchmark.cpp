// Trace streams: what an insertion into a switched-off stream costs, beside a
// bare flag test and a disabled spdlog call (unguarded, and behind spdlog's
// own should_log test); and what an enabled line into the trace file costs,
// beside spdlog's single-threaded file sink with the same line head: a
// constant text, a formatted line (a word, two integers, a floating-point
// value) and a line flushed by std::endl. The
// trace file is a std::ofstream with libstdc++'s buffer of BUFSIZ (8 KiB);
// spdlog's sink writes through a C stream, which the C library would buffer
// in blocks of the file system's block size (4 KiB here) and which is given
// a buffer of BUFSIZ as well: both write the same kind of line with one
// write(2) per 8 KiB.
//
// The enabled benchmarks run in the group "trace", whose process starts with
// ZELMatTrace=mat_cache and ZELMatTrace_out=<scratch>/trace.log (see
// ZELMatBenchmarkGroups.h); the disabled one in "main", where the trace is
// off. Each refuses to run (skipped with a message) in a process configured
// otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "ZELMatBenchmarkSupport.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTrace.h"
#include "ZELMatTraceEventWriter.h"

#ifdef ZELMAT_BENCH_HAVE_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#endif

// The bare flag of the floor. External linkage, so that the compiler cannot
// prove it constant.
bool zelmatBenchBareFlag = false;
int zelmatBenchBareFlagHits = 0;

namespace {

// Insertions per iteration: enough to leave the loop's own cost out of the
// per-insertion figure. Between two insertions the compiler must assume that
// memory changed, so every flag is read again, as in real code where the
// trace sits among other work.
constexpr int kInsertions = 16;

// 59 characters; the newline makes the 60th.
constexpr const char kLine[] = "cache entry 0042 rebuilt from the material library, 17 refs";
static_assert(sizeof kLine - 1 == 59);

// A file of this process in the suite's scratch folder (or /tmp).
std::string ScratchFile(const char* name) {
  const char* scratch = std::getenv("ZELMAT_BENCH_SCRATCH");
  return std::string(scratch && *scratch ? scratch : "/tmp") + "/" + name + "-" +
         std::to_string(static_cast<long>(getpid())) + ".log";
}

void PerInsertion(benchmark::State& state) {
  state.counters["elements"] = kInsertions;
  state.counters["per_insertion"] =
      benchmark::Counter(kInsertions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

[[gnu::noinline]] void CountBareFlagHit() { ++zelmatBenchBareFlagHits; }

// The floor and the disabled insertion are loops of a few instructions; one
// that straddles a cache line runs at half speed here, so that where the
// linker happens to put them would decide the ratio. Both start on a line.
[[gnu::aligned(64)]] void BM_BareFlagTest(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kInsertions; ++i) {
      // Shaped like a gated insertion: a call when the flag is set.
      if (zelmatBenchBareFlag) CountBareFlagHit();
      benchmark::ClobberMemory();
    }
  }
  PerInsertion(state);
}
ZELMAT_BENCHMARK(BM_BareFlagTest);

[[gnu::aligned(64)]] void BM_TraceDisabledInsertion(benchmark::State& state) {
  if (mat_cache::verbose.enabled) {
    state.SkipWithError("mat_cache::verbose is on in this process (ZELMatTrace is set)");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kInsertions; ++i) {
      mat_cache::verbose << 42;
      benchmark::ClobberMemory();
    }
  }
  PerInsertion(state);
}
ZELMAT_BENCHMARK(BM_TraceDisabledInsertion);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_TraceDisabledInsertion", "BM_BareFlagTest", 1.5);

#ifdef ZELMAT_BENCH_HAVE_SPDLOG
// The logger is reached through a shared pointer, as spdlog hands it out.
void BM_SpdlogDisabledCall(benchmark::State& state) {
  auto logger = std::make_shared<spdlog::logger>("MAT_CACHE", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  for (auto _ : state) {
    for (int i = 0; i < kInsertions; ++i) {
      logger->trace(42);
      benchmark::ClobberMemory();
    }
  }
  PerInsertion(state);
}
ZELMAT_BENCHMARK(BM_SpdlogDisabledCall);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_TraceDisabledInsertion", "BM_SpdlogDisabledCall", 1.0);

// The fair peer of a disabled insertion: spdlog's own level test in front of
// the call, as code that cares about a disabled trace writes it.
void BM_SpdlogGuardedDisabledCall(benchmark::State& state) {
  auto logger = std::make_shared<spdlog::logger>("MAT_CACHE", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  for (auto _ : state) {
    for (int i = 0; i < kInsertions; ++i) {
      if (logger->should_log(spdlog::level::trace)) logger->trace(42);
      benchmark::ClobberMemory();
    }
  }
  PerInsertion(state);
}
ZELMAT_BENCHMARK(BM_SpdlogGuardedDisabledCall);
ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_TraceDisabledInsertion", "BM_SpdlogGuardedDisabledCall", 1.0);
#endif

// --- enabled: one line into the trace file --------------------------------
//
// Every enabled benchmark times the whole line as a user writes it: the
// insertions, the line head (clock read, stamp, prefix) and the copy into the
// file stream's buffer, plus its share of the write(2) calls that empty that
// buffer. They leave out the file's opening, and the emptying of the file
// every 32,768 lines (outside the timed part, KeepFileSmall); nothing in the
// loop allocates or builds text that the spdlog side does not pay for too.

// The trace file and its path, or null (with the benchmark skipped) in a
// process that is not configured for the enabled benchmarks.
const char* TraceFilePath(benchmark::State& state) {
  std::ostream* file = FLPMLogTraceFile<ZELMatTrace>::instance().stream();
  const char* path = std::getenv("ZELMatTrace_out");
  if (mat_cache::verbose.enabled && file && path) return path;
  state.SkipWithError("needs ZELMatTrace=mat_cache and ZELMatTrace_out=FILE in the environment");
  return nullptr;
}

// Runs `writeLine(iteration)` once per iteration into the trace file.
template <class WriteLine>
void TraceLinesToFile(benchmark::State& state, WriteLine writeLine) {
  const char* path = TraceFilePath(state);
  if (!path) return;
  std::ostream& file = *FLPMLogTraceFile<ZELMatTrace>::instance().stream();
  std::uint64_t iteration = 0;
  for (auto _ : state) {
    writeLine(iteration);
    if (!zelmat::bench::KeepFileSmall(
            state, iteration++, path, [&] { mat_cache::verbose << std::flush; }, [&] { file.seekp(0); }))
      break;
  }
  mat_cache::verbose << std::flush;
  if (!mat_cache::verbose.good()) state.SkipWithError("the trace stream failed");
}

// The formatted line's figures: two integers and a value with a fraction,
// different on every line. The value is a multiple of 1/4 below 256, which
// the stream's default format (six significant digits) and spdlog's shortest
// form write alike, so both sides write the same bytes.
struct Figures {
  std::uint64_t count;
  std::int64_t refs;
  double ratio;
};
Figures FiguresOf(std::uint64_t iteration) {
  return {iteration, -static_cast<std::int64_t>(iteration % 977), static_cast<double>(iteration & 1023) * 0.25};
}

// A constant text ended by '\n': what the stream adds to the bytes when it
// has nothing to format.
void BM_TraceLineToFile(benchmark::State& state) {
  TraceLinesToFile(state, [](std::uint64_t) { mat_cache::verbose << kLine << '\n'; });
  state.counters["bytes_per_line"] = 21 + 23 + 59 + 1;  // stamp, "[VERBOSE][MAT_CACHE] : ", text, newline
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceLineToFile", BM_TraceLineToFile));

// The line users write most: a word, two integers and a floating-point
// value, ended by '\n' (no flush).
void BM_TraceFormattedLineToFile(benchmark::State& state) {
  TraceLinesToFile(state, [](std::uint64_t iteration) {
    const Figures f = FiguresOf(iteration);
    mat_cache::verbose << "rebuilt " << f.count << ' ' << f.refs << ' ' << f.ratio << '\n';
  });
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceFormattedLineToFile", BM_TraceFormattedLineToFile));

// The formatted line while a batched tracker, or a timeline writer, takes
// every line (setTraceLines(), Options::traceLines): what a line taken costs
// on top of writing it, its record or event text and its share of the
// batches' writes into a stream that discards them.
template <class Taker>
void FormattedLinesTaken(benchmark::State& state) {
  zelmat::bench::NullBuffer null;
  std::ostream sink(&null);
  Taker taker(sink);
  TraceLinesToFile(state, [](std::uint64_t iteration) {
    const Figures f = FiguresOf(iteration);
    mat_cache::verbose << "rebuilt " << f.count << ' ' << f.refs << ' ' << f.ratio << '\n';
  });
}
struct TrackerTakingLines {
  explicit TrackerTakingLines(std::ostream& sink) : tracker(&sink, nullptr) {
    tracker.setBatchedFlush(std::chrono::milliseconds(100), 1'000);
    tracker.setTraceLines(true);
  }
  ZELMatPerformanceTracker tracker;
};
struct TimelineTakingLines {
  explicit TimelineTakingLines(std::ostream& sink) : writer(sink, Options()) {}
  static ZELMatTraceEventWriter::Options Options() {
    ZELMatTraceEventWriter::Options options;
    options.traceLines = true;
    return options;
  }
  ZELMatTraceEventWriter writer;
};
void BM_TraceFormattedLineToFileTakenByTracker(benchmark::State& state) {
  FormattedLinesTaken<TrackerTakingLines>(state);
}
void BM_TraceFormattedLineToFileTakenByTimeline(benchmark::State& state) {
  FormattedLinesTaken<TimelineTakingLines>(state);
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceFormattedLineToFileTakenByTracker",
                                                       BM_TraceFormattedLineToFileTakenByTracker));
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceFormattedLineToFileTakenByTimeline",
                                                       BM_TraceFormattedLineToFileTakenByTimeline));

// The constant line ended by std::endl, as the trace's documentation writes
// it: each line is flushed, so each costs a write(2) of its own.
void BM_TraceEndlLineToFile(benchmark::State& state) {
  TraceLinesToFile(state, [](std::uint64_t) { mat_cache::verbose << kLine << std::endl; });
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceEndlLineToFile", BM_TraceEndlLineToFile));

// The floor of the file part: the same 104 bytes, composed beforehand, in
// one block write to a file stream of the same kind. What the trace line
// costs beyond this is its head and the calls of the stream on the way.
void BM_TraceBytesBlockWrittenToFile(benchmark::State& state) {
  const std::string path = ScratchFile("block");
  std::string line = "[2026-01-01@00:00:00][VERBOSE][MAT_CACHE] : ";
  line += kLine;
  line += '\n';
  {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    std::uint64_t iteration = 0;
    for (auto _ : state) {
      file.write(line.data(), static_cast<std::streamsize>(line.size()));
      if (!zelmat::bench::KeepFileSmall(
              state, iteration++, path.c_str(), [&] { file.flush(); }, [&] { file.seekp(0); }))
        break;
    }
    file.flush();
  }
  std::remove(path.c_str());
  state.counters["bytes_per_line"] = static_cast<double>(line.size());
}
ZELMAT_BENCH_IN_GROUP("trace",
                      zelmat::bench::Register("BM_TraceBytesBlockWrittenToFile", BM_TraceBytesBlockWrittenToFile));
ZELMAT_BENCH_COMPARE("BM_TraceLineToFile", "BM_TraceBytesBlockWrittenToFile", 0);

#ifdef ZELMAT_BENCH_HAVE_SPDLOG
// spdlog's single-threaded file sink with the trace's line head ("[info]"
// for the level tag), flushing never or after every line. What it times
// matches the trace side: formatting, the head, the copy into the C stream's
// buffer and its share of write(2); the logger's and the sink's creation are
// left out.
template <class LogLine>
void SpdlogLinesToFile(benchmark::State& state, const char* name, spdlog::level::level_enum flushOn, LogLine logLine) {
  const std::string path = ScratchFile(name);
  {
    // The trace file's buffer size, set before the first write. The C
    // library takes the size only with a buffer of the caller's: one for
    // the one sink open at a time.
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
      static char buffer[BUFSIZ];
      (void)std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    };
    auto logger = std::make_shared<spdlog::logger>(
        "MAT_CACHE", std::make_shared<spdlog::sinks::basic_file_sink_st>(path, true, handlers));
    logger->set_pattern("[%Y-%m-%d@%H:%M:%S][%l][%n] : %v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(flushOn);
    std::uint64_t iteration = 0;
    // The sink appends, so emptying the file needs no rewind.
    for (auto _ : state) {
      logLine(*logger, iteration);
      if (!zelmat::bench::KeepFileSmall(
              state, iteration++, path.c_str(), [&] { logger->flush(); }, [] {}))
        break;
    }
    logger->flush();
  }
  std::remove(path.c_str());
}

void BM_SpdlogLineToFile(benchmark::State& state) {
  SpdlogLinesToFile(state, "spdlog", spdlog::level::off,
                    [](spdlog::logger& logger, std::uint64_t) { logger.info(kLine); });
  state.counters["bytes_per_line"] = 21 + 6 + 11 + 3 + (sizeof kLine - 1) + 1;  // "[info]" "[MAT_CACHE]" " : "
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_SpdlogLineToFile", BM_SpdlogLineToFile));
ZELMAT_BENCH_COMPARE("BM_TraceLineToFile", "BM_SpdlogLineToFile", 0.6);

void BM_SpdlogFormattedLineToFile(benchmark::State& state) {
  SpdlogLinesToFile(state, "spdlog-formatted", spdlog::level::off, [](spdlog::logger& logger, std::uint64_t iteration) {
    const Figures f = FiguresOf(iteration);
    logger.info("rebuilt {} {} {}", f.count, f.refs, f.ratio);
  });
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_SpdlogFormattedLineToFile", BM_SpdlogFormattedLineToFile));
ZELMAT_BENCH_COMPARE("BM_TraceFormattedLineToFile", "BM_SpdlogFormattedLineToFile", 0.6);

void BM_SpdlogFlushedLineToFile(benchmark::State& state) {
  SpdlogLinesToFile(state, "spdlog-flushed", spdlog::level::trace,
                    [](spdlog::logger& logger, std::uint64_t) { logger.info(kLine); });
}
ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_SpdlogFlushedLineToFile", BM_SpdlogFlushedLineToFile));
ZELMAT_BENCH_COMPARE("BM_TraceEndlLineToFile", "BM_SpdlogFlushedLineToFile", 1.0);
#endif

}  // namespace
