// Entry point of zelmat-benchmarks: runs the benchmarks, then prints each
// registered comparison as the ratio of a measured cost to its peer or floor.
//
//   zelmat-benchmarks                       # full run with the ratio table
//   zelmat-benchmarks --benchmark_min_time=0.01   # quick smoke run (CI)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ZELMatBenchmarkRatios.h"

namespace {

// Keeps the per-iteration real time of every run, besides the normal output.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-58s %-44s %9s %8s\n", "measured", "against", "ratio", "target");
  for (const auto& c : zelmat::bench::Comparisons()) {
    auto m = reporter.times.find(c.measured);
    auto b = reporter.times.find(c.baseline);
    if (m == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
    const double ratio = m->second / b->second;
    const char* verdict = c.target <= 0 ? "" : (ratio <= c.target ? "met" : "MISSED");
    std::printf("%-58s %-44s %8.2fx %6.2fx %s\n", c.measured.c_str(), c.baseline.c_str(), ratio, c.target, verdict);
  }
  return 0;
}
