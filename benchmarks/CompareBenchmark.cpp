// zelmat-report --compare beyond the reading of its files: the rank test on
// samples of content times, exact and by the normal approximation, beside
// its floor (one sort of the pooled values), and a whole comparison of two
// sides of settled frames beside the per-code-point table fed the same
// frames.
//
// The samples are made up (a fixed linear congruential sequence): the cost
// depends on the sizes and the ties, not on where the values come from.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"
#include "model/ZELMatSummarySink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatSampleTests.h"
#include "model/ZELMatRunComparison.h"

namespace {

// `n` content times around 1000 us, spread over 0..999 more.
std::vector<std::int64_t> Sample(std::size_t n, std::uint64_t seed) {
  std::vector<std::int64_t> values(n);
  std::uint64_t x = seed;
  for (auto& v : values) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    v = 1000 + static_cast<std::int64_t>((x >> 33) % 1000);
  }
  return values;
}

void BM_RankTestExact20And20(benchmark::State& state) {
  const auto first = Sample(20, 1), second = Sample(20, 2);
  for (auto _ : state) benchmark::DoNotOptimize(mat::report::ZELMatMannWhitneyTest::run(first, second).pValue);
}

void BM_RankTestNormal(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto first = Sample(n, 1), second = Sample(n, 2);
  for (auto _ : state) benchmark::DoNotOptimize(mat::report::ZELMatMannWhitneyTest::run(first, second).pValue);
  state.counters["elements"] = static_cast<double>(2 * n);
}

// Samples already in ascending order, as the comparison hands them over.
void BM_RankTestNormalSorted(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto first = Sample(n, 1), second = Sample(n, 2);
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  for (auto _ : state) benchmark::DoNotOptimize(mat::report::ZELMatMannWhitneyTest::run(first, second).pValue);
  state.counters["elements"] = static_cast<double>(2 * n);
}

// The floor of the test: the pooled values copied and sorted once.
void BM_SortPooledSamples(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto first = Sample(n, 1), second = Sample(n, 2);
  for (auto _ : state) {
    std::vector<std::int64_t> pooled(first);
    pooled.insert(pooled.end(), second.begin(), second.end());
    std::sort(pooled.begin(), pooled.end());
    benchmark::DoNotOptimize(pooled.data());
  }
  state.counters["elements"] = static_cast<double>(2 * n);
}

// Two sides of 200 code points with 500 settled frames each.
struct TwoSides {
  std::vector<mat::report::CodePoint> points;
  std::vector<std::vector<std::int64_t>> baseTimes, newTimes;
  mat::report::ZELMatPlaceTable places;

  TwoSides() {
    // Each code point at a place and point of its own, numbered as a stream numbers them.
    for (std::uint64_t i = 0; i < 200; ++i) {
      points.push_back({i, "mat::module::Step" + std::to_string(i) + "::run", "ZELMatAlgo/module/Step.cpp",
                        static_cast<std::int64_t>(10 + i), 0});
      places.locate(points.back());
      baseTimes.push_back(Sample(500, 2 * i + 1));
      newTimes.push_back(Sample(500, 2 * i + 2));
    }
  }

  void feed(mat::report::ZELMatFrameSink& sink, const std::vector<std::vector<std::int64_t>>& times) const {
    mat::report::SettledFrame frame;
    frame.statistic = mat::report::FrameStatistic{};
    frame.selfTime = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      sink.codePoint(0, points[i]);
      frame.codePoint = &points[i];
      for (const std::int64_t t : times[i]) {
        frame.statistic->content.elapsedTime = t;
        sink.frame(frame);
      }
    }
  }
};

void BM_CompareTwoSides(benchmark::State& state) {
  const TwoSides sides;
  for (auto _ : state) {
    mat::report::ZELMatRunComparison comparison;
    sides.feed(comparison.sink(mat::report::ZELMatRunComparison::Side::base), sides.baseTimes);
    sides.feed(comparison.sink(mat::report::ZELMatRunComparison::Side::next), sides.newTimes);
    benchmark::DoNotOptimize(comparison.rows().size());
  }
}

// The table of the same frames, both sides into one table.
void BM_TableOfTwoSides(benchmark::State& state) {
  const TwoSides sides;
  for (auto _ : state) {
    mat::report::ZELMatSummarySink table;
    sides.feed(table, sides.baseTimes);
    sides.feed(table, sides.newTimes);
    benchmark::DoNotOptimize(table.summaries(sides.places).size());
  }
}

}  // namespace

ZELMAT_BENCHMARK(BM_RankTestExact20And20);
ZELMAT_BENCHMARK(BM_RankTestNormal)->Arg(1000)->Arg(100000);
ZELMAT_BENCHMARK(BM_RankTestNormalSorted)->Arg(1000)->Arg(100000);
ZELMAT_BENCHMARK(BM_SortPooledSamples)->Arg(1000)->Arg(100000);
ZELMAT_BENCHMARK(BM_CompareTwoSides)->Unit(benchmark::kMillisecond);
ZELMAT_BENCHMARK(BM_TableOfTwoSides)->Unit(benchmark::kMillisecond);
ZELMAT_BENCH_COMPARE("BM_RankTestNormal/100000", "BM_SortPooledSamples/100000", 2.0);
ZELMAT_BENCH_COMPARE("BM_RankTestNormalSorted/100000", "BM_RankTestNormal/100000", 0.5);
ZELMAT_BENCH_COMPARE("BM_RankTestExact20And20", "BM_RankTestNormal/1000", 0);
ZELMAT_BENCH_COMPARE("BM_CompareTwoSides", "BM_TableOfTwoSides", 0);
