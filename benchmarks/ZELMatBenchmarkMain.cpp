// Entry point of zelmat-benchmarks: runs every benchmark group in a process
// of its own, then prints each registered comparison as the ratio of a
// measured cost to its peer or floor.
//
//   zelmat-benchmarks                                # full run with the ratio table
//   zelmat-benchmarks --benchmark_min_time=0.001     # quick smoke run (CI)
//   zelmat-benchmarks --benchmark_filter=Topic       # the usual Google Benchmark flags
//
// Why processes: the trace configuration is read while the library loads and
// the timer's wall-only switch at its first use (ZELMatBenchmarkGroups.h).
// Started without ZELMAT_BENCH_GROUP, the program is the parent: it checks
// the flags, then re-executes /proc/self/exe once per group of kGroups with
// that group's environment (the caller's own trace and timer variables are
// removed first, so a trace switched on in the shell cannot leak into the
// measurements), passes every argument on, and prints the table from the
// timings the children leave in a scratch folder. A --benchmark_out=FILE
// becomes FILE.<group> per child.
//
// Started with ZELMAT_BENCH_GROUP=<group>, the program runs that group in
// place with the environment it was given, which is what a profiler wants:
//
//   ZELMAT_BENCH_GROUP=wall-only ZELHOST_TIMER_WALL_ONLY=1 perf record -g zelmat-benchmarks
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZELMatBenchmarkGroups.h"
#include "ZELMatBenchmarkRatios.h"

extern char** environ;

namespace {

struct GroupSpec {
  const char* name;
  const char* purpose;
  // Variables set for the group; "{scratch}" stands for the scratch folder.
  std::vector<std::pair<const char*, const char*>> environment;
};

const std::vector<GroupSpec> kGroups = {
    {"main", "trace off, timer with wall and CPU time", {}},
    {"trace",
     "channel mat_cache on, trace file in the scratch folder",
     {{"ZELMatTrace", "mat_cache"}, {"ZELMatTrace_out", "{scratch}/trace.log"}}},
    {"wall-only", "timer in wall-only mode", {{"ZELHOST_TIMER_WALL_ONLY", "1"}}},
    {"accurate", "a tracker on the accurate topic subscribed before the process's first frame", {}},
    {"report", "zelmat-report's reader on a run that the process's own frames wrote", {}},
    {"threads", "frames on several threads, timer in wall-only mode", {{"ZELHOST_TIMER_WALL_ONLY", "1"}}},
};

// The group whose benchmarks run several threads: it runs on the processors
// that ZELMAT_BENCH_THREAD_CPUS lists ("2,3,4" or "2-9"), when it is set,
// rather than on those the suite was started on (scripts/bench.sh pins the
// suite to one processor and lists eight others here).
constexpr const char* kThreadsGroup = "threads";

// Variables the parent never hands down as they are.
const std::set<std::string> kControlled = {
    "ZELMatTrace",        "ZELMatTrace_lvl",    "ZELMatTrace_out",      "ZELHOST_TIMER_WALL_ONLY",
    "ZELMAT_BENCH_GROUP", "ZELMAT_BENCH_TIMES", "ZELMAT_BENCH_SCRATCH", "ZELMAT_BENCH_CONTEXT"};

const GroupSpec* FindGroup(const std::string& name) {
  for (const auto& g : kGroups)
    if (name == g.name) return &g;
  return nullptr;
}

// The console reporter, which also keeps each benchmark's time for the
// table: with repetitions the fastest of them ("min", ZELMatBenchmarkGroups.h),
// else the one run. The fastest repetition is the estimate least disturbed by
// the rest of the machine, and both sides of every ratio get the same
// treatment; the console shows the median and the spread beside it.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter(OutputOptions options, bool printContext, std::string group)
      : ConsoleReporter(options), _printContext(printContext), _group(std::move(group)) {}

  bool ReportContext(const Context& context) override {
    bool ok = true;
    if (_printContext) {
      // The machine context goes where the table goes; standard error is the
      // parent's to replay after the child has ended.
      std::ostream& errors = GetErrorStream();
      SetErrorStream(&GetOutputStream());
      ok = ConsoleReporter::ReportContext(context);
      SetErrorStream(&errors);
    }
    // One width for every group, so that the children's tables line up.
    name_field_width_ = std::max<std::size_t>(context.name_field_width, 56);
    const GroupSpec* spec = FindGroup(_group);
    std::printf("\n== group %s: %s\n", _group.c_str(), spec ? spec->purpose : "?");
    std::fflush(stdout);
    return ok;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type == Run::RT_Aggregate && !fastest) continue;
      if (!fastest && _fastest.count(name)) continue;
      if (fastest) _fastest.insert(name);
      zelmat::bench::Timing timing;
      timing.nanoseconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      const auto elements = run.counters.find("elements");
      if (elements != run.counters.end()) timing.elements = elements->second.value;
      // A benchmark on several threads gives its slowest thread's time per iteration.
      const auto slowest = run.counters.find("slowest_thread_ns");
      if (slowest != run.counters.end() && slowest->second.value > 0) timing.nanoseconds = slowest->second.value;
      timings[name] = timing;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  zelmat::bench::Timings timings;

 private:
  bool _printContext;
  std::string _group;
  std::set<std::string> _fastest;
};

benchmark::ConsoleReporter::OutputOptions ConsoleOptions() {
  const char* term = std::getenv("TERM");
  const bool color = isatty(STDOUT_FILENO) && term && std::strcmp(term, "dumb") != 0;
  return color ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

// --- child: one group in this process ------------------------------------

// Lets the calling thread, and the threads it starts, run on the processors
// `list` names ("0,2,5-7"). False, with a word, when the list is unreadable
// or refused.
bool RunOn(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    const long first = std::strtol(item.c_str(), &end, 10);
    long last = first;
    if (*end == '-') last = std::strtol(end + 1, &end, 10);
    if (end == item.c_str() || *end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) {
      std::fprintf(stderr, "zelmat-benchmarks: ZELMAT_BENCH_THREAD_CPUS: cannot read '%s'\n", list.c_str());
      return false;
    }
    for (long cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::fprintf(stderr, "zelmat-benchmarks: cannot run on processors %s: %s\n", list.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Whether the run is long enough for its figures to be judged against their
// targets: a --benchmark_min_time below 0.1 s is a quick look (the smoke pass
// of the tests), whose table says "not judged here".
bool JudgedRun(const std::vector<std::string>& arguments) {
  const std::string flag = "--benchmark_min_time=";
  for (const std::string& argument : arguments)
    if (argument.rfind(flag, 0) == 0) return std::strtod(argument.c_str() + flag.size(), nullptr) >= 0.1;
  return true;
}

int RunGroup(int argc, char** argv, const std::string& group) {
  const bool judged = JudgedRun(std::vector<std::string>(argv, argv + argc));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!FindGroup(group)) {
    std::fprintf(stderr, "zelmat-benchmarks: unknown group '%s'\n", group.c_str());
    return 2;
  }
  // BENCHMARK() registrations are the main group's; the other groups keep
  // only their own.
  if (group != "main") benchmark::ClearRegisteredBenchmarks();
  for (const auto& member : zelmat::bench::GroupMembers())
    if (member.group == group) member.registration();

  const char* cpus = std::getenv("ZELMAT_BENCH_THREAD_CPUS");
  if (group == kThreadsGroup && cpus && *cpus) {
    if (!RunOn(cpus)) return 1;
    std::printf("(threads on processors %s)\n", cpus);
  }

  const char* timesPath = std::getenv("ZELMAT_BENCH_TIMES");
  const char* context = std::getenv("ZELMAT_BENCH_CONTEXT");
  const bool standalone = !timesPath || !*timesPath;
  RecordingReporter reporter(ConsoleOptions(), standalone || (context && std::strcmp(context, "1") == 0), group);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);

  if (standalone) {
    zelmat::bench::PrintComparisons(reporter.timings, judged);
    return 0;
  }
  std::ofstream times(timesPath, std::ios::app);
  for (const auto& [name, timing] : reporter.timings)
    times << name << '\t' << timing.nanoseconds << '\t' << timing.elements << '\n';
  return times ? 0 : 1;
}

// --- parent: every group in a child process ------------------------------

std::string Substitute(std::string text, const std::string& scratch) {
  const std::string key = "{scratch}";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + scratch.size()))
    text.replace(at, key.size(), scratch);
  return text;
}

std::vector<std::string> ChildEnvironment(const GroupSpec& group, const std::string& scratch, bool first) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!kControlled.count(text.substr(0, text.find('=')))) env.push_back(text);
  }
  for (const auto& [name, value] : group.environment)
    env.push_back(std::string(name) + "=" + Substitute(value, scratch));
  env.push_back(std::string("ZELMAT_BENCH_GROUP=") + group.name);
  env.push_back("ZELMAT_BENCH_TIMES=" + scratch + "/times.tsv");
  env.push_back("ZELMAT_BENCH_SCRATCH=" + scratch);
  env.push_back(std::string("ZELMAT_BENCH_CONTEXT=") + (first ? "1" : "0"));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Copies the child's standard error to ours, without Google Benchmark's
// complaint about a filter that matches nothing in that group.
void ReplayErrors(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Failed to match any benchmarks against regex", 0) != 0) std::cerr << line << '\n';
  std::cerr.flush();
}

int RunAllGroups(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  benchmark::Initialize(&argc, argv);  // --help ends here; bad flags are refused before any child runs
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelmat-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("zelmat-benchmarks: mkdtemp");
    return 1;
  }
  const std::string scratch = pattern;

  bool failed = false;
  bool first = true;
  for (const auto& group : kGroups) {
    std::vector<std::string> args = arguments;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (args[i].rfind("--benchmark_out=", 0) == 0) args[i] += std::string(".") + group.name;
    std::vector<std::string> env = ChildEnvironment(group, scratch, first);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    const std::string errors = scratch + "/" + group.name + ".stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::fflush(stdout);
    std::cout.flush();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::fprintf(stderr, "zelmat-benchmarks: cannot start group %s: %s\n", group.name, std::strerror(spawned));
      failed = true;
      continue;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ReplayErrors(errors);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (WIFSIGNALED(status))
        std::fprintf(stderr, "zelmat-benchmarks: group %s ended by signal %d\n", group.name, WTERMSIG(status));
      else
        std::fprintf(stderr, "zelmat-benchmarks: group %s failed with status %d\n", group.name, WEXITSTATUS(status));
      failed = true;
    }
    first = false;
  }

  zelmat::bench::Timings timings;
  std::ifstream times(scratch + "/times.tsv");
  std::string line;
  while (std::getline(times, line)) {
    std::istringstream fields(line);
    std::string name, nanoseconds, elements;
    if (std::getline(fields, name, '\t') && std::getline(fields, nanoseconds, '\t') && std::getline(fields, elements))
      timings[name] = {std::strtod(nanoseconds.c_str(), nullptr), std::strtod(elements.c_str(), nullptr)};
  }
  zelmat::bench::PrintComparisons(timings, JudgedRun(arguments));

  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* group = std::getenv("ZELMAT_BENCH_GROUP");
  if (group && *group) return RunGroup(argc, argv, group);
  return RunAllGroups(argc, argv);
}
