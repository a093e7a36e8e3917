// Floors: what the platform charges for the operations every toolbox cost is
// built from (clock reads, a small allocation, a character stream). The
// toolbox's own benchmarks are compared against these; the floors closer to
// one subsystem live beside it (seven timer readings in FrameBenchmark.cpp, the
// bare flag test in TraceBenchmark.cpp).
#include <benchmark/benchmark.h>

#include <ctime>
#include <ostream>
#include <streambuf>

#include "ZELMatBenchmarkGroups.h"

namespace {

void BM_MonotonicClockRead(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
ZELMAT_BENCHMARK(BM_MonotonicClockRead);

void BM_ThreadCpuClockRead(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
ZELMAT_BENCHMARK(BM_ThreadCpuClockRead);

void BM_NewDelete64(benchmark::State& state) {
  for (auto _ : state) {
    char* p = new char[64];
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}
ZELMAT_BENCHMARK(BM_NewDelete64);

// A stream buffer without a put area: every character goes through overflow.
class CountingBuf : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
};

void BM_SixtyCharLineThroughOneCharStreambuf(benchmark::State& state) {
  CountingBuf buf;
  std::ostream out(&buf);
  const char* line = "0123456789012345678901234567890123456789012345678901234567\n";  // 59 + newline
  for (auto _ : state) {
    out << line;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(buf.count);
}
ZELMAT_BENCHMARK(BM_SixtyCharLineThroughOneCharStreambuf);

}  // namespace
