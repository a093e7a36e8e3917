// Comparisons printed after a benchmark run: the measured benchmark's time
// divided by its baseline's, against a target ratio (0: no target), or the
// measured time against an absolute bound in nanoseconds, or what is left of
// it once the times of other benchmarks are taken off, against such a bound.
//
//   ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_SevenTimerReadings", 1.2);
//   ZELMAT_BENCH_COMPARE_PER_ELEMENT("BM_Parse/depth:16", "BM_Parse/depth:2", 1.5);
//   ZELMAT_BENCH_BOUND("BM_FrameNoSubscriberWallOnly", 400.0);
//   ZELMAT_BENCH_BOUND_LESS("BM_FrameTracked", 150.0, "BM_Frame", "BM_TextAlone");
//
// Per-element comparisons divide each time by the run's "elements" counter
// first (set it with state.counters["elements"] = n, a plain count, not a
// rate): that is how a cost that should grow linearly with a size is checked.
// Names are the benchmark names as printed, arguments included. A comparison
// whose runs are missing (filtered out, skipped, failed) is left out of the
// table. The table never fails a run: the figures are for people to judge.
// A row is judged ("met" or "MISSED") only when it has a target, and only in
// a run long enough to judge (`judged`); a quick run's rows with a target say
// "not judged here".
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zelmat::bench {

struct Comparison {
  std::string measured;
  std::string baseline;  // empty for an absolute bound
  double target;         // a ratio, or nanoseconds for a bound; 0: none
  bool perElement;
  // For a bound: the benchmarks whose times are taken off the measured one.
  std::vector<std::string> less = {};
};

// What a run left for the table: real time per iteration in nanoseconds and
// the "elements" counter (0 when the run has none).
struct Timing {
  double nanoseconds = 0;
  double elements = 0;
};
using Timings = std::map<std::string, Timing>;

inline std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> all;
  return all;
}

struct RegisterComparison {
  RegisterComparison(std::string measured, std::string baseline, double target, bool perElement = false) {
    Comparisons().push_back({std::move(measured), std::move(baseline), target, perElement});
  }
  RegisterComparison(std::string measured, double nanoseconds, std::vector<std::string> less) {
    Comparisons().push_back({std::move(measured), "", nanoseconds, false, std::move(less)});
  }
};

// The verdict of a row: none without a target.
inline const char* Verdict(double value, double target, bool judged) {
  if (target <= 0) return "";
  if (!judged) return "not judged here";
  return value <= target ? "met" : "MISSED";
}

inline void PrintComparisons(const Timings& timings, bool judged = true, std::FILE* out = stdout) {
  std::fprintf(out, "\nRatios (each side: its fastest repetition, or its one run)\n");
  std::fprintf(out, "%-50s %-44s %10s %9s\n", "measured", "against", "ratio", "target");
  for (const auto& c : Comparisons()) {
    const auto m = timings.find(c.measured);
    if (m == timings.end() || m->second.nanoseconds <= 0) continue;
    double measured = m->second.nanoseconds;
    if (c.perElement) {
      if (m->second.elements <= 0) continue;
      measured /= m->second.elements;
    }
    if (c.baseline.empty()) {
      std::string against = c.less.empty() ? "(absolute bound)" : "(bound), less";
      bool complete = true;
      for (const std::string& name : c.less) {
        const auto taken = timings.find(name);
        if (taken == timings.end() || taken->second.nanoseconds <= 0) {
          complete = false;
          break;
        }
        measured -= taken->second.nanoseconds;
        against += " " + name;
      }
      if (!complete) continue;
      const char* verdict = Verdict(measured, c.target, judged);
      if (c.target > 0)
        std::fprintf(out, "%-50s %-44s %8.1fns %7.0fns %s\n", c.measured.c_str(), against.c_str(), measured, c.target,
                     verdict);
      else
        std::fprintf(out, "%-50s %-44s %8.1fns %9s\n", c.measured.c_str(), against.c_str(), measured, "-");
      continue;
    }
    const auto b = timings.find(c.baseline);
    if (b == timings.end() || b->second.nanoseconds <= 0) continue;
    double baseline = b->second.nanoseconds;
    if (c.perElement) {
      if (b->second.elements <= 0) continue;
      baseline /= b->second.elements;
    }
    const double ratio = measured / baseline;
    const char* verdict = Verdict(ratio, c.target, judged);
    if (c.target > 0)
      std::fprintf(out, "%-50s %-44s %9.2fx %8.2fx %s\n", c.measured.c_str(), c.baseline.c_str(), ratio, c.target,
                   verdict);
    else
      std::fprintf(out, "%-50s %-44s %9.2fx %9s\n", c.measured.c_str(), c.baseline.c_str(), ratio, "-");
  }
  std::fflush(out);
}

}  // namespace zelmat::bench

#define ZELMAT_BENCH_CONCAT2(a, b) a##b
#define ZELMAT_BENCH_CONCAT(a, b) ZELMAT_BENCH_CONCAT2(a, b)
#define ZELMAT_BENCH_COMPARE(measured, baseline, target) \
  static ::zelmat::bench::RegisterComparison ZELMAT_BENCH_CONCAT(zelmatCompare, __LINE__)(measured, baseline, target)
#define ZELMAT_BENCH_COMPARE_PER_ELEMENT(measured, baseline, target)                                                  \
  static ::zelmat::bench::RegisterComparison ZELMAT_BENCH_CONCAT(zelmatCompare, __LINE__)(measured, baseline, target, \
                                                                                          true)
#define ZELMAT_BENCH_BOUND(measured, nanoseconds) \
  static ::zelmat::bench::RegisterComparison ZELMAT_BENCH_CONCAT(zelmatCompare, __LINE__)(measured, "", nanoseconds)
#define ZELMAT_BENCH_BOUND_LESS(measured, nanoseconds, ...)                                                      \
  static ::zelmat::bench::RegisterComparison ZELMAT_BENCH_CONCAT(zelmatCompare, __LINE__)(measured, nanoseconds, \
                                                                                          {__VA_ARGS__})
