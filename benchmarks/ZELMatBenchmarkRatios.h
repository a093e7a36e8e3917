// Comparisons printed after a benchmark run: the measured benchmark's time
// divided by its baseline's, against a target ratio (0: no target).
//
//   ZELMAT_BENCH_COMPARE("BM_FrameNoSubscriber", "BM_SixTimerReadings", 1.2);
#pragma once

#include <string>
#include <vector>

namespace zelmat::bench {

struct Comparison {
  std::string measured;
  std::string baseline;
  double target;
};

inline std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> all;
  return all;
}

struct RegisterComparison {
  RegisterComparison(std::string measured, std::string baseline, double target) {
    Comparisons().push_back({std::move(measured), std::move(baseline), target});
  }
};

}  // namespace zelmat::bench

#define ZELMAT_BENCH_CONCAT2(a, b) a##b
#define ZELMAT_BENCH_CONCAT(a, b) ZELMAT_BENCH_CONCAT2(a, b)
#define ZELMAT_BENCH_COMPARE(measured, baseline, target)                                         \
  static ::zelmat::bench::RegisterComparison ZELMAT_BENCH_CONCAT(zelmatCompare, __LINE__)(measured, \
                                                                                          baseline, target)
