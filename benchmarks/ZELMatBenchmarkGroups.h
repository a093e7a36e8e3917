// Benchmark groups: benchmarks that need a process of their own.
//
// The library reads its trace configuration while it is loaded, and the
// timer reads its wall-only switch at first use, so a benchmark of an enabled
// trace stream or of wall-only frames cannot share a process with the
// benchmarks that need the trace off and the CPU clock on. Likewise the
// accurate frame topic always holds back the last CloseFrame of a process,
// so a tracker on it is only cleanly measured from a process in which no
// frame ran before it subscribed.
//
// The suite's main program (ZELMatBenchmarkMain.cpp) therefore runs every
// group in a child process of its own: it re-executes /proc/self/exe with the
// group's environment (ZELMatBenchmarkGroupsTable in the main program) and
// ZELMAT_BENCH_GROUP=<group>. Benchmarks registered with ZELMAT_BENCHMARK()
// belong to the group "main"; the others name their group here:
//
//   ZELMAT_BENCH_IN_GROUP("trace", zelmat::bench::Register("BM_TraceLineToFile", BM_TraceLineToFile));
//
// The registration runs only in the child of that group, so a benchmark that
// sits in the wrong process never runs at all rather than measuring the
// wrong configuration.
//
// Every benchmark is registered through ZELMAT_BENCHMARK or Register, which
// add the statistic "min" to the usual ones: with repetitions, the ratio
// table compares the fastest repetition of each side (see
// ZELMatBenchmarkMain.cpp).
//
//   ZELMAT_BENCHMARK(BM_TopicBroadcast)->Arg(1);                         // group "main"
//   ZELMAT_BENCH_IN_GROUP("wall-only", zelmat::bench::Register("BM_X", BM_X));
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelmat::bench {

inline double Minimum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

template <class Function>
benchmark::internal::Benchmark* Register(const char* name, Function function) {
  return benchmark::RegisterBenchmark(name, function)->ComputeStatistics("min", Minimum);
}

using GroupRegistration = void (*)();

struct GroupMember {
  std::string group;
  GroupRegistration registration;
};

inline std::vector<GroupMember>& GroupMembers() {
  static std::vector<GroupMember> all;
  return all;
}

struct RegisterInGroup {
  RegisterInGroup(std::string group, GroupRegistration registration) {
    GroupMembers().push_back({std::move(group), registration});
  }
};

// The group this process runs: ZELMAT_BENCH_GROUP, or "main".
inline std::string CurrentGroup() {
  const char* group = std::getenv("ZELMAT_BENCH_GROUP");
  return group && *group ? std::string(group) : std::string("main");
}

}  // namespace zelmat::bench

#define ZELMAT_BENCHMARK(function) BENCHMARK(function)->ComputeStatistics("min", ::zelmat::bench::Minimum)

#define ZELMAT_BENCH_GROUP_CONCAT2(a, b) a##b
#define ZELMAT_BENCH_GROUP_CONCAT(a, b) ZELMAT_BENCH_GROUP_CONCAT2(a, b)
#define ZELMAT_BENCH_IN_GROUP(group, ...) \
  static ::zelmat::bench::RegisterInGroup ZELMAT_BENCH_GROUP_CONCAT(zelmatInGroup, __LINE__)(group, [] { __VA_ARGS__; })
