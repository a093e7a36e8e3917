// The crash report, seen from outside: each case runs zelmat-crash-probe in a
// fresh process that sets up frames on two threads, unfinished trace lines
// (held back behind another thread's line on standard output) and batches
// waiting, then crashes; the case checks how the process died,
// the report on standard error, and what the trace file, the records and
// the timeline kept.
//
// Under AddressSanitizer the probe is told to leave the fatal signals alone
// (handle_segv=0 and its kin), as a host with a handler of its own does;
// everything else about the run stays the same.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ReportMissingTool.h"
#include "ZELMatSpeedscope.h"
#include "ZELMatTestSupport.h"

namespace {

using zelmat::test::Slurp;

struct ProbeRun {
  bool signalled = false;
  int signal = 0;     // WTERMSIG when signalled
  int exitCode = -1;  // WEXITSTATUS otherwise
  std::string out, err, trace, records, timeline;
};

class CrashProbe : public testing::Test {
 protected:
  // Runs the probe with `operations`; `crashReport` null leaves
  // ZELMatCrashReport unset. The trace goes to the case's trace file, or
  // to standard output.
  ProbeRun run(const char* crashReport, std::vector<std::string> operations, bool traceToFile = true) {
    std::vector<std::string> env = {"ZELMatTrace=mat_apply mat_cache", "TZ=UTC0"};
    if (traceToFile) env.push_back("ZELMatTrace_out=" + (dir / "trace.log").string());
    if (crashReport) env.push_back(std::string("ZELMatCrashReport=") + crashReport);
    std::string asan = "ASAN_OPTIONS=";
    if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(inherited) + ":";
    // The probe leaves its scene to the end of the process.
    asan +=
        "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1"
        ":detect_leaks=0";
    env.push_back(asan);
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);

    std::vector<std::string> args = {ZELMAT_CRASH_PROBE};
    for (std::string& op : operations) {
      if (op == "scene") op = "scene=" + dir.string();
      args.push_back(op);
    }
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    const zelmat::test::SpawnResult ended = zelmat::test::SpawnProgram(args, env, outPath, errPath);
    ProbeRun result;
    if (!ended.started) {
      ADD_FAILURE() << "cannot start " << args[0];
      return result;
    }
    // A handler that never lets the signal go on (a lock it waits for ever)
    // fails its case by name, not only by the wrong signal.
    if (ended.timedOut) ADD_FAILURE() << "the probe did not end within 30 s";
    result.signalled = ended.signal != 0;
    result.signal = ended.signal;
    result.exitCode = ended.exitCode;
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    result.trace = Slurp(dir / "trace.log");
    result.records = Slurp(dir / "records.jsonl");
    result.timeline = Slurp(dir / "timeline.json");
    return result;
  }

  const zelmat::test::TempFolder folder{"zelmat-crash"};
  const std::filesystem::path dir = folder.path();
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The trace lines without their 21-character time stamp; other lines as they are.
std::vector<std::string> withoutStamps(const std::string& trace) {
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(trace))
    lines.push_back(line.size() > 21 && line[0] == '[' && line[20] == ']' ? line.substr(21) : line);
  return lines;
}

// The report with each "open N us" replaced by "open * us" and each
// "(system thread N)" by "(system thread *)".
std::vector<std::string> reportOf(const std::string& text) {
  static const std::regex open(", open [0-9]+ us");
  static const std::regex systemId(R"(\(system thread [0-9]+\))");
  std::vector<std::string> report;
  for (const std::string& line : linesStartingWith(text, "ZELMatToolBox: "))
    report.push_back(std::regex_replace(std::regex_replace(line, open, ", open * us"), systemId, "(system thread *)"));
  return report;
}

// Each thread's system id as the report's headings give it, by the report's
// thread number (the first line's crashing thread included).
std::map<std::string, std::set<std::string>> systemIdsOf(const std::string& report) {
  static const std::regex named(R"(thread ([0-9]+) \(system thread ([0-9]+)\))");
  std::map<std::string, std::set<std::string>> ids;
  for (const std::string& line : linesStartingWith(report, "ZELMatToolBox: ")) {
    std::smatch match;
    if (std::regex_search(line, match, named)) ids[match[1]].insert(match[2]);
  }
  return ids;
}

// The system ids the probe reported for its threads: "main" and "worker".
std::map<std::string, std::string> probeSystemIds(const std::string& err) {
  std::map<std::string, std::string> ids;
  for (const std::string& line : linesStartingWith(err, "system thread ")) {
    std::istringstream words(line.substr(14));
    std::string who, id;
    words >> who >> id;
    ids[who] = id;
  }
  return ids;
}

// The figure of the report line that starts with `start`, or -1.
long long openMicroseconds(const std::string& report, const std::string& start) {
  static const std::regex open(", open ([0-9]+) us");
  for (const std::string& line : linesStartingWith(report, start)) {
    std::smatch match;
    if (std::regex_search(line, match, open)) return std::stoll(match[1]);
  }
  return -1;
}

struct CrashCase {
  const char* name;
  const char* kind;
  int signal;
  const char* signalName;
  int thread;            // the crashing thread
  bool siteListed;       // whether the frame crashSite is open and listed
  const char* siteMark;  // what follows its open time
  bool siteRecorded;     // whether the tracker got its opening
};
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// The report with the crashing thread's frames first.
std::vector<std::string> expectedReport(const CrashCase& c) {
  std::vector<std::string> mainFrames = {"ZELMatToolBox: thread 1 (system thread *), open frames, outermost first:",
                                         "ZELMatToolBox:   mainOuter (probe/scene.cpp:10), open * us",
                                         "ZELMatToolBox:   mainInner (probe/scene.cpp:30), open * us"};
  if (c.siteListed)
    mainFrames.push_back(std::string("ZELMatToolBox:   crashSite (probe/scene.cpp:60), open * us") + c.siteMark);
  const std::vector<std::string> workerFrames = {
      "ZELMatToolBox: thread 2 (system thread *), open frames, outermost first:",
      "ZELMatToolBox:   workerOuter (probe/scene.cpp:40), open * us",
      "ZELMatToolBox:   workerInner (probe/scene.cpp:50), open * us"};
  std::vector<std::string> report = {std::string("ZELMatToolBox: fatal signal ") + c.signalName + " (" +
                                     std::to_string(c.signal) + ") on thread " + std::to_string(c.thread) +
                                     " (system thread *)"};
  const auto& first = c.thread == 1 ? mainFrames : workerFrames;
  const auto& second = c.thread == 1 ? workerFrames : mainFrames;
  report.insert(report.end(), first.begin(), first.end());
  report.insert(report.end(), second.begin(), second.end());
  return report;
}

// The JSON records of one type.
std::vector<nlohmann::json> recordsOfType(const std::string& records, const std::string& type) {
  std::vector<nlohmann::json> found;
  for (const std::string& line : linesOf(records)) {
    const nlohmann::json record = nlohmann::json::parse(line);  // throws on a cut line
    if (record["type"] == type) found.push_back(record["content"]);
  }
  return found;
}

class CrashCases : public CrashProbe, public testing::WithParamInterface<CrashCase> {};

const CrashCase kCrashCases[] = {
    {"NullWrite", "null", SIGSEGV, "SIGSEGV", 1, true, "", true},
    {"Abort", "abort", SIGABRT, "SIGABRT", 1, true, "", true},
    {"StackOverflow", "overflow", SIGSEGV, "SIGSEGV", 1, true, "", true},
    {"StackOverflowOnTheWorker", "worker-overflow", SIGSEGV, "SIGSEGV", 2, false, "", false},
    // The crashing thread holds the broadcasts' lock. The immediate topic's
    // hook crashes before the tracker, on the accurate topic, hears of the
    // frame's opening; at its closing the tracker had the opening.
    {"NullWriteInsideASubscribersHookAtTheOpening", "hook", SIGSEGV, "SIGSEGV", 1, true, ", being opened", false},
    {"NullWriteInsideASubscribersHookAtTheClosing", "hook-close", SIGSEGV, "SIGSEGV", 1, true, ", being closed", true},
};

TEST_P(CrashCases, DiesOfItsSignalAfterSavingTheTraceTheBatchesAndReportingTheOpenFrames) {
  const CrashCase& c = GetParam();
  const ProbeRun run = this->run("1", {"scene", std::string("crash=") + c.kind});

  ASSERT_TRUE(run.signalled) << "exit code " << run.exitCode << "\n" << run.err;
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_EQ(reportOf(run.err), expectedReport(c)) << run.err;

  // Each thread's system id is the one the thread itself read.
  const std::map<std::string, std::string> probeIds = probeSystemIds(run.err);
  ASSERT_EQ(probeIds.size(), 2u) << run.err;
  const std::map<std::string, std::set<std::string>> ids = systemIdsOf(run.err);
  EXPECT_EQ(
      ids, (std::map<std::string, std::set<std::string>>{{"1", {probeIds.at("main")}}, {"2", {probeIds.at("worker")}}}))
      << run.err;
  // The report does not wait for the broadcast the crashing thread is in:
  // the frame it crashed in has been open for well under the fifth of a
  // second that such a wait took (its true figure is some microseconds).
  if (c.siteListed) {
    EXPECT_LT(openMicroseconds(run.err, "ZELMatToolBox:   crashSite"), 100000) << run.err;
  }

  // Every trace line, each on a line of its own: the finished ones as they
  // ended, then the unfinished line of each thread, oldest thread first; then
  // the same report.
  std::vector<std::string> trace = {"[INFO---][MAT_APPLY] : before the crash",
                                    "[INFO---][MAT_CACHE] : worker held line", "[INFO---][MAT_APPLY] : main open tail",
                                    "[INFO---][MAT_CACHE] : worker open"};
  for (const std::string& line : expectedReport(c)) trace.push_back(line);
  std::vector<std::string> traceSeen = withoutStamps(run.trace);
  for (std::string& line : traceSeen)
    if (line.rfind("ZELMatToolBox: ", 0) == 0) line = reportOf(line).front();
  EXPECT_EQ(traceSeen, trace) << run.trace;
  EXPECT_EQ(run.trace.back(), '\n');

  // The tracker's batch: every frame opened has its records, every frame
  // closed (the three steps) its statistic; the readable report of each
  // closed step reached standard output.
  std::vector<std::string> opened;
  for (const nlohmann::json& frame : recordsOfType(run.records, "ZELMatFrameDescriptor"))
    opened.push_back(std::to_string(frame["id"].get<std::uint64_t>()));
  EXPECT_EQ(opened.size(), c.siteRecorded ? 8u : 7u) << run.records;
  const auto statistics = recordsOfType(run.records, "ZELMatFramePerformanceStatistic");
  ASSERT_EQ(statistics.size(), 3u) << run.records;
  for (std::size_t i = 0; i < statistics.size(); ++i) EXPECT_EQ(statistics[i]["call_number"], i + 1);
  EXPECT_EQ(linesStartingWith(run.out, "Recurrence depth: 0").size(), 3u) << run.out;

  // The timeline's batch: the bracket, the time base and the three steps,
  // each a whole event.
  const std::vector<std::string> events = linesOf(run.timeline);
  ASSERT_EQ(events.size(), 5u) << run.timeline;
  EXPECT_EQ(events[0], "[");
  std::size_t steps = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    std::string event = events[i];
    if (i + 1 < events.size()) {
      ASSERT_EQ(event.back(), ',') << event;
      event.pop_back();
    }
    const nlohmann::json parsed = nlohmann::json::parse(event);
    if (parsed["name"] == "step") ++steps;
  }
  EXPECT_EQ(steps, 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashCases, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// The timeline a crash leaves, without its closing bracket, opens in the
// viewer's own importer: the three closed steps, and no warning.
TEST_F(CrashProbe, TheCrashedTimelineOpensInTheViewer) {
  const ProbeRun run = this->run("1", {"scene", "crash=null"});
  ASSERT_TRUE(run.signalled) << run.err;
  const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope((dir / "timeline.json").string());
  if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
  ASSERT_EQ(imported.status, 0) << imported.errors << run.timeline;
  ASSERT_TRUE(imported.shown.is_object()) << imported.errors;
  const nlohmann::json& profiles = imported.shown;
  EXPECT_EQ(profiles.at("warnings"), nlohmann::json::array()) << profiles.dump(1);
  ASSERT_EQ(profiles.at("profiles").size(), 1u) << profiles.dump(1);
  const nlohmann::json& frames = profiles.at("profiles")[0].at("frames");
  ASSERT_EQ(frames.size(), 1u) << profiles.dump(1);
  EXPECT_EQ(frames[0].get<std::string>().rfind("step ", 0), 0u) << profiles.dump(1);
}

// Without the variable nothing is installed, and a crash loses what the
// report would have saved: the batches and the unfinished lines.
TEST_F(CrashProbe, WithoutTheVariableNothingIsInstalledAndTheCrashKeepsItsOldEnd) {
  for (const char* value : {static_cast<const char*>(nullptr), "0", "", "true"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    const ProbeRun run = this->run(value, {"dispositions", "scene", "crash=null"});
    ASSERT_TRUE(run.signalled) << run.err;
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(linesStartingWith(run.out, "SIG"),
              (std::vector<std::string>{"SIGSEGV default", "SIGBUS default", "SIGFPE default", "SIGILL default",
                                        "SIGABRT default"}));
    EXPECT_EQ(run.err.find("ZELMatToolBox:"), std::string::npos) << run.err;
    EXPECT_EQ(run.records, "");
    EXPECT_EQ(run.trace.find("main open tail"), std::string::npos) << run.trace;
    EXPECT_EQ(run.trace.find("worker open"), std::string::npos) << run.trace;
  }
}

TEST_F(CrashProbe, TheVariableOrTheCallInstallsTheHandlers) {
  const std::vector<std::string> handled = {"SIGSEGV handled", "SIGBUS handled", "SIGFPE handled", "SIGILL handled",
                                            "SIGABRT handled"};
  const ProbeRun byVariable = run("1", {"dispositions"});
  EXPECT_EQ(byVariable.exitCode, 0) << byVariable.err;
  EXPECT_EQ(linesStartingWith(byVariable.out, "SIG"), handled);

  const ProbeRun byCall = run(nullptr, {"install", "install", "dispositions"});
  EXPECT_EQ(byCall.exitCode, 0) << byCall.err;
  EXPECT_EQ(linesStartingWith(byCall.out, "installed").size(), 2u) << byCall.out;
  EXPECT_EQ(linesStartingWith(byCall.out, "SIG"), handled);
}

// A handler installed before the crash report still gets the signal, after
// the report, and decides how the process ends, as it did without it.
TEST_F(CrashProbe, TheHandlerInstalledBeforeRunsAfterTheReport) {
  for (const auto& [kind, number] : {std::pair<std::string, int>{"null", SIGSEGV}, {"abort", SIGABRT}}) {
    SCOPED_TRACE(kind);
    const ProbeRun run = this->run(nullptr, {"own-handler", "install", "scene", "crash=" + kind});
    EXPECT_FALSE(run.signalled);
    EXPECT_EQ(run.exitCode, 42) << run.err;
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("probe handler ") + (number < 10 ? "0" : "") + std::to_string(number))
        << run.err;
    EXPECT_EQ(reportOf(run.err).size(), expectedReport(kCrashCases[0]).size()) << run.err;
  }
}

// A thread's frames past the 64th are counted, not listed.
TEST_F(CrashProbe, DeepFramesPastTheListedOnesAreCounted) {
  const ProbeRun run = this->run("1", {"scene", "crash=deep"});
  ASSERT_TRUE(run.signalled) << run.err;
  const std::vector<std::string> report = reportOf(run.err);
  // The signal, thread 1's heading, 64 frames, the count; then thread 2.
  ASSERT_EQ(report.size(), 1u + 1u + 64u + 1u + 3u) << run.err;
  EXPECT_EQ(report[5], "ZELMatToolBox:   deep (probe/scene.cpp:70), open * us");
  EXPECT_EQ(report[65], "ZELMatToolBox:   deep (probe/scene.cpp:70), open * us");
  // mainOuter, mainInner, crashSite and 70 deep frames: 73 open.
  EXPECT_EQ(report[66], "ZELMatToolBox:   ... and 9 more, not listed");
  EXPECT_EQ(report[67], "ZELMatToolBox: thread 2 (system thread *), open frames, outermost first:");
}

// A trace on standard output: the lines in C's buffer and the held ones
// reach it, in order; the report goes to standard error only.
TEST_F(CrashProbe, ATraceOnStandardOutputKeepsItsTailAndHeldLines) {
  const ProbeRun run = this->run("1", {"scene", "crash=null"}, false);
  ASSERT_TRUE(run.signalled) << run.err;
  std::vector<std::string> trace;
  for (const std::string& line : withoutStamps(run.out))
    if (line.rfind("[INFO---]", 0) == 0) trace.push_back(line);
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "[INFO---][MAT_APPLY] : before the crash", "[INFO---][MAT_APPLY] : main open tail",
                       "[INFO---][MAT_CACHE] : worker held line", "[INFO---][MAT_CACHE] : worker open"}))
      << run.out;
  EXPECT_EQ(reportOf(run.out), std::vector<std::string>{});
  EXPECT_EQ(reportOf(run.err), expectedReport(kCrashCases[0])) << run.err;
}

// A handler installed before that ends the process with exit() destroys the
// tracker and the timeline writer and closes the trace file: what the crash
// report wrote is not written a second time.
TEST_F(CrashProbe, AnExitAfterTheReportWritesNothingTwice) {
  const ProbeRun run = this->run(nullptr, {"own-handler=exit", "install", "scene", "crash=null"});
  EXPECT_EQ(run.exitCode, 42) << run.err;

  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(run.trace, "main open tail"), 1u) << run.trace;
  EXPECT_EQ(count(run.trace, "worker held line"), 1u) << run.trace;
  EXPECT_EQ(count(run.trace, "fatal signal"), 1u) << run.trace;
  EXPECT_EQ(recordsOfType(run.records, "ZELMatFramePerformanceStatistic").size(), 3u) << run.records;
  EXPECT_EQ(recordsOfType(run.records, "ZELMatFrameDescriptor").size(), 8u) << run.records;
  EXPECT_EQ(count(run.out, "Recurrence depth: 0"), 3u) << run.out;
  // The writer's end came after the crash: the open frames as unfinished
  // slices, and the closing bracket.
  EXPECT_EQ(count(run.timeline, "\"name\":\"step\""), 3u) << run.timeline;
  EXPECT_EQ(count(run.timeline, "\"unfinished\":true"), 5u) << run.timeline;
  EXPECT_TRUE(nlohmann::json::accept(run.timeline)) << run.timeline;
}

// The report's threads and frames against a debugger's view of the same
// crash: Debian's gdb reads the core dump, and each thread the report lists
// under its system id has, in gdb's backtrace of that thread (gdb's "LWP"),
// the functions of its open frames, innermost first; the thread that crashed
// is gdb's first.
TEST_F(CrashProbe, TheReportMatchesTheDebuggersBacktracesOfTheCoreDump) {
  if (!std::filesystem::exists("/usr/bin/gdb")) ZELMAT_SKIP_OR_FAIL_IN_CI("gdb is not installed (apt-get install gdb)");
  std::vector<std::string> env = {"ZELMatCrashReport=1", "TZ=UTC0"};
  std::string asan = "ASAN_OPTIONS=";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(inherited) + ":";
  // The sanitizer would take the signal, and would not let the kernel dump.
  asan += "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:disable_coredump=0:abort_on_error=0";
  env.push_back(asan);
  const std::string command = "cd '" + dir.string() + "' && ulimit -c unlimited && exec '" + ZELMAT_CRASH_PROBE +
                              "' stacked-worker crash=stacked";
  const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
  const zelmat::test::SpawnResult ended = zelmat::test::SpawnProgram({"/bin/sh", "-c", command}, env, outPath, errPath);
  const std::string err = Slurp(errPath);
  ASSERT_EQ(ended.signal, SIGSEGV) << err;  // the shell became the probe

  std::filesystem::path core;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("core", 0) == 0) core = entry.path();
  if (core.empty())
    ZELMAT_SKIP_OR_FAIL_IN_CI(
        "no core dump was written (kernel.core_pattern: " + Slurp("/proc/sys/kernel/core_pattern") + ")");

  // The report: each thread's system id and its open frames, outermost first.
  const std::map<std::string, std::string> probeIds = probeSystemIds(err);
  ASSERT_EQ(probeIds.size(), 2u) << err;
  std::map<std::string, std::vector<std::string>> reported;
  static const std::regex heading(R"(ZELMatToolBox: thread \d+ \(system thread (\d+)\), open frames)");
  static const std::regex frame(R"(ZELMatToolBox:   (\w+) \()");
  std::string current;
  for (const std::string& line : linesStartingWith(err, "ZELMatToolBox: ")) {
    std::smatch match;
    if (std::regex_search(line, match, heading)) {
      current = match[1];
    } else if (std::regex_search(line, match, frame)) {
      reported[current].push_back(match[1]);
    }
  }
  EXPECT_EQ(reported,
            (std::map<std::string, std::vector<std::string>>{{probeIds.at("main"), {"stackedOuter", "stackedInner"}},
                                                             {probeIds.at("worker"), {"stackedWorker"}}}))
      << err;

  const zelmat::test::RunResult gdb = zelmat::test::RunProgram(
      "/usr/bin/gdb", {"-batch", "-nx", "-ex", "thread apply all bt", ZELMAT_CRASH_PROBE, core.string()});
  ASSERT_EQ(gdb.status, 0) << gdb.err;
  // gdb's threads: "Thread 2 (Thread 0x7f... (LWP 4712)):" then its frames.
  static const std::regex thread(R"(^Thread (\d+) \(.*LWP (\d+)\))");
  // A frame's function: the name before its arguments, "#3  0x... in NAME (args) at ...", where the
  // release build's names carry their parameter types.
  static const std::regex frameName(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?(.+?) \()");
  static const std::regex function(R"(::(stackedOuter|stackedInner|stackedWorker)(\(.*\))?$)");
  std::map<std::string, std::vector<std::string>> backtraces;
  std::string firstThread, lwp;
  for (const std::string& line : linesOf(gdb.out)) {
    std::smatch match;
    if (std::regex_search(line, match, thread)) {
      lwp = match[2];
      backtraces[lwp];
      if (match[1] == "1") firstThread = lwp;
    } else if (std::smatch name; !lwp.empty() && std::regex_search(line, name, frameName)) {
      const std::string called = name[1];
      if (std::regex_search(called, match, function)) backtraces[lwp].push_back(match[1]);
    }
  }
  EXPECT_EQ(firstThread, probeIds.at("main")) << gdb.out;
  for (const auto& [id, frames] : reported) {
    SCOPED_TRACE("system thread " + id);
    ASSERT_EQ(backtraces.count(id), 1u) << gdb.out;
    EXPECT_EQ(backtraces.at(id), std::vector<std::string>(frames.rbegin(), frames.rend())) << gdb.out;
  }
}

}  // namespace
