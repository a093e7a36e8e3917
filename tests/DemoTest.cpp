// The demo program, run as a user runs it: its options, its trace lines, a
// report whose JSON records and readable statistics agree with each other on
// both frame topics, its timeline as the viewers read it, the sample of its
// output that docs/demo.md shows, and what the guides quote of the demo's
// code points and of the report tool's tables of its runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ReportMissingTool.h"
#include "ZELMatSpeedscope.h"
#include "demo_check/TimelineCheck.h"

namespace {

#ifdef ZELMAT_DEMO
// Path of the demo program, defined by the build. Without the macro the pointer is null, so the
// file still compiles and the Demo fixture skips its tests.
constexpr const char* kDemo = ZELMAT_DEMO;
#else
constexpr const char* kDemo = nullptr;
#endif
#ifdef ZELMAT_REPORT
// Null when the build gives no report tool. Only the tests that run that tool check this pointer
// and skip themselves; the others need just the demo.
constexpr const char* kReport = ZELMAT_REPORT;
#else
constexpr const char* kReport = nullptr;
#endif

struct DemoRun {
  // Stays -1 when the pipe cannot be opened, and is -1 too when the shell process itself ends by a
  // signal instead of exiting, so no such run can pass for a success.
  int exitCode = -1;
  std::string output;  // standard output, or what `redirections` send to it
};

// Runs `command` through the shell and collects its standard output.
DemoRun runCommand(const std::string& command) {
  DemoRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // Reads until the end of the output before pclose: closing earlier would cut off a program that
  // is still writing. Appending by length keeps zero bytes that a C string would stop at.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs the demo through the shell with `arguments` (and `environment`
// assignments before it) and the shell `redirections` after them; trace
// switches of the caller's environment are cleared first.
DemoRun runDemo(const std::string& arguments, const std::string& environment = "",
                const std::string& redirections = "2>/dev/null") {
  // `env` handles its -u options before the assignments that follow, so a switch passed in
  // `environment` survives the clearing. The demo's path is quoted here, but `arguments` goes to
  // the shell as it is, so callers quote the file names in it. kDemo must not be null, which the
  // fixture's skip ensures.
  return runCommand("env -u ZELMatTrace -u ZELMatTrace_lvl -u ZELMatTrace_out " + environment + " '" + kDemo + "' " +
                    arguments + " " + redirections);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, not an error. The callers notice it later,
  // for example when checkReport finds no opened frame.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline is still returned, and a final newline adds no empty line, so
  // empty text gives no lines at all.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What checkReport gathers about one frame from its hierarchy, descriptor and statistic records,
// under the frame's id.
struct Frame {
  std::uint64_t codePoint = 0;
  // Empty for a root frame, whose hierarchy record has a null mother_id.
  std::optional<std::uint64_t> mother;
  int hierarchyRecords = 0;
  int statistics = 0;
  // Keeps 0 until a statistic arrives. Expected call numbers start at 1, so a frame without a
  // statistic fails that comparison as well.
  std::int64_t callNumber = 0;
};

// Checks that the records describe one consistent run in which every frame
// is reported, and that the readable report tells the same story.
void checkReport(const std::vector<std::string>& recordLines, const std::vector<std::string>& reportLines) {
  // The function works in two passes: the records are read in file order, which fills these tables
  // and checks what must come before what, then the totals and the readable report are checked
  // against them. A failed ASSERT leaves only this function; the calling test goes on.
  std::map<std::uint64_t, std::string> functionOfCodePoint;
  std::map<std::tuple<std::string, std::int64_t, std::string>, int> codePointsOfPlace;
  std::map<std::uint64_t, Frame> frames;
  std::vector<std::uint64_t> openingOrder;
  std::vector<std::uint64_t> statisticOrder;
  // The hierarchy record still waiting for its frame: the outer optional tells whether there is
  // one, the pair holds mother and child, and the inner optional is empty when the child is a
  // root.
  std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>> pendingHierarchy;

  for (const std::string& line : recordLines) {
    // Adds the record's text to any failure in this round of the loop, so the messages below need
    // not repeat it.
    SCOPED_TRACE(line);
    const nlohmann::json record = nlohmann::json::parse(line);
    const std::string type = record.at("type");
    const nlohmann::json& content = record.at("content");
    if (type == "ZELMatCodePointDescriptor") {
      // emplace leaves an id that is already there alone and returns false, which is how a second
      // description of a code point shows.
      EXPECT_TRUE(functionOfCodePoint.emplace(content.at("id"), content.at("function_name")).second)
          << "code point described twice";
      ++codePointsOfPlace[{content.at("file_name"), content.at("line_number"), content.at("function_name")}];
    } else if (type == "FrameHierarchy") {
      ASSERT_FALSE(pendingHierarchy) << "two hierarchy records in a row";
      std::optional<std::uint64_t> mother;
      if (!content.at("mother_id").is_null()) mother = content.at("mother_id").get<std::uint64_t>();
      pendingHierarchy.emplace(mother, content.at("child_id").get<std::uint64_t>());
    } else if (type == "ZELMatFrameDescriptor") {
      // Each frame record follows its hierarchy record.
      ASSERT_TRUE(pendingHierarchy);
      const std::uint64_t id = content.at("id");
      // The hierarchy record names the child before the child's own descriptor arrives, so the two
      // ids must agree.
      EXPECT_EQ(pendingHierarchy->second, id);
      ASSERT_FALSE(frames.count(id)) << "frame recorded twice";
      Frame& frame = frames[id];
      frame.codePoint = content.at("code_point_id");
      EXPECT_TRUE(functionOfCodePoint.count(frame.codePoint)) << "code point not described before its frame";
      frame.mother = pendingHierarchy->first;
      frame.hierarchyRecords = 1;
      if (frame.mother) {
        // Since each mother must already be in `frames` when its child is added, the chains of
        // mothers cannot form a loop. The walk that computes the depths below relies on this to
        // end.
        ASSERT_TRUE(frames.count(*frame.mother)) << "mother is not an earlier frame of the run";
        // A statistic marks the frame's closing, so a mother that already has one could not still
        // be around a frame that opens now.
        EXPECT_EQ(frames[*frame.mother].statistics, 0) << "mother already closed";
      }
      // Uses up the hierarchy record, so the next frame descriptor needs one of its own and two
      // hierarchy records in a row are noticed.
      pendingHierarchy.reset();
      openingOrder.push_back(id);
    } else if (type == "ZELMatFramePerformanceStatistic") {
      const std::uint64_t id = content.at("frame_id");
      ASSERT_TRUE(frames.count(id)) << "statistic of an unknown frame";
      Frame& frame = frames[id];
      // Counted instead of flagged, so that both a missing and a repeated statistic fail the check
      // for exactly one after the loop.
      ++frame.statistics;
      frame.callNumber = content.at("call_number");
      for (const char* phase : {"opening_phase", "content_phase", "closing_phase"}) {
        EXPECT_EQ(content.at(phase).at("type"), "mat::clock::TimerDuration");
        // Read as signed numbers: a negative duration stays negative and fails here. Zero is
        // accepted, as a phase can be shorter than the clock's unit.
        EXPECT_GE(content.at(phase).at("content").at("elapsedTime").get<std::int64_t>(), 0);
        EXPECT_GE(content.at(phase).at("content").at("cpuTime").get<std::int64_t>(), 0);
      }
      statisticOrder.push_back(id);
    } else {
      ADD_FAILURE() << "unknown record type " << type;
    }
  }
  // Without this a run that recorded nothing would pass, since the loops below would have nothing
  // to check.
  ASSERT_FALSE(openingOrder.empty());

  // One code point per place in the source: two would count the calls of
  // one place apart and show it twice in the report.
  for (const auto& [place, count] : codePointsOfPlace)
    EXPECT_EQ(count, 1) << std::get<0>(place) << ":" << std::get<1>(place) << " " << std::get<2>(place);

  // One statistic per frame, the last one of the run included.
  for (const auto& [id, frame] : frames) {
    EXPECT_EQ(frame.hierarchyRecords, 1);
    EXPECT_EQ(frame.statistics, 1) << "frame " << id;
  }

  // Call numbers of each code point are 1..n in opening order.
  std::map<std::uint64_t, std::int64_t> callsSoFar;
  for (std::uint64_t id : openingOrder) {
    const Frame& frame = frames[id];
    // A code point's counter starts at 0 and is raised before use. If frames of code points A, B,
    // A open in this order, the expected call numbers are 1, 1, 2.
    const std::int64_t expected = ++callsSoFar[frame.codePoint];
    EXPECT_EQ(frame.callNumber, expected) << "frame " << id;
  }

  // The readable report: per statistic, in the same order, the depth (the
  // frames of the same code point around it) and the same call number.
  std::vector<std::int64_t> depths, reportedFrames, reportedCalls;
  for (const std::string& line : reportLines) {
    // Each substr offset is the length of the prefix tested on the same statement, 18, 42 and 17
    // characters, so a prefix and its number must be changed together. stoll stops at the first
    // character after the digits.
    if (line.rfind("Recurrence depth: ", 0) == 0) depths.push_back(std::stoll(line.substr(18)));
    if (line.rfind("ZELMatFramePerformanceStatistic for frame ", 0) == 0)
      reportedFrames.push_back(std::stoll(line.substr(42)));
    if (line.rfind("    Call number: ", 0) == 0) reportedCalls.push_back(std::stoll(line.substr(17)));
  }
  // The three lists are read side by side by index below, so their lengths must match before the
  // loop starts.
  ASSERT_EQ(reportedFrames.size(), statisticOrder.size());
  ASSERT_EQ(depths.size(), statisticOrder.size());
  ASSERT_EQ(reportedCalls.size(), statisticOrder.size());
  bool recursionShown = false;
  for (std::size_t i = 0; i < statisticOrder.size(); ++i) {
    const std::uint64_t id = statisticOrder[i];
    EXPECT_EQ(reportedFrames[i], static_cast<std::int64_t>(id));
    EXPECT_EQ(reportedCalls[i], frames[id].callNumber);
    std::int64_t sameCodePointAround = 0;
    // Climbs from the frame to its root and counts the ancestors with the same code point. With
    // three frames of one code point nested in each other, the outermost gets depth 0, the next 1
    // and the innermost 2; ancestors of other code points in between add nothing.
    for (auto mother = frames[id].mother; mother; mother = frames[*mother].mother)
      if (frames[*mother].codePoint == frames[id].codePoint) ++sameCodePointAround;
    EXPECT_EQ(depths[i], sameCodePointAround) << "frame " << id;
    recursionShown = recursionShown || sameCodePointAround > 0;
  }
  EXPECT_TRUE(recursionShown) << "the demo shows no recursion";

  // A code point called several times in a row: three sibling frames, one
  // after the other.
  bool threeInARow = false;
  // Looks at every three consecutive openings, starting at index 2 so that i - 2 is valid. A child
  // opened between two siblings breaks the row, as it stands in the opening order too, and equal
  // mothers keep recursive calls from counting as a row.
  for (std::size_t i = 2; i < openingOrder.size(); ++i) {
    const Frame& a = frames[openingOrder[i - 2]];
    const Frame& b = frames[openingOrder[i - 1]];
    const Frame& c = frames[openingOrder[i]];
    threeInARow = threeInARow || (a.codePoint == b.codePoint && b.codePoint == c.codePoint && a.mother == b.mother &&
                                  b.mother == c.mother);
  }
  EXPECT_TRUE(threeInARow) << "the demo calls no code point three times in a row";
}

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so the bodies can use kDemo without
    // testing it again.
    if (!kDemo) GTEST_SKIP() << "the demo program is not built";
  }
};

}  // namespace

TEST_F(Demo, AccurateTopicWithJsonFileGivesAConsistentReport) {
  const std::string jsonPath = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-accurate.jsonl";
  // Removes the file of an earlier run; otherwise a demo that wrote no records could pass on the
  // old ones.
  std::remove(jsonPath.c_str());
  const DemoRun run = runDemo("--json='" + jsonPath + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::vector<std::string> reportLines = splitLines(run.output);
  // With the records sent to a file, no line on standard output may start with a brace, the mark
  // by which the immediate topic's test tells records from report lines.
  for (const std::string& line : reportLines) EXPECT_NE(line.rfind("{", 0), 0u) << "a record on standard output";
  checkReport(splitLines(readFile(jsonPath)), reportLines);

  // The held-back CloseFrame of the first section's root frame is released
  // before the second heading: its report comes under its own heading.
  const std::size_t firstRoot = run.output.find("    Function: applyMaterialsSection in ");
  const std::size_t secondHeading = run.output.find("== PLM path services on a sample product ==");
  ASSERT_NE(firstRoot, std::string::npos);
  // Both positions must be found before they are compared: a missing heading gives npos, the
  // largest value, and the comparison would then hold for no reason.
  ASSERT_NE(secondHeading, std::string::npos);
  EXPECT_LT(firstRoot, secondHeading);
}

TEST_F(Demo, ImmediateTopicOnStandardOutputReportsEveryFrame) {
  const DemoRun run = runDemo("--topic=immediate");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> records, report;
  // Without --json the records share standard output with the readable report. Splitting by the
  // first character keeps the order within each kind, and checkReport needs no order between the
  // two kinds.
  for (const std::string& line : splitLines(run.output)) (line.rfind("{", 0) == 0 ? records : report).push_back(line);
  checkReport(records, report);
}

TEST_F(Demo, FailingStandardOutputIsAFailedRun) {
  // Linux's /dev/full accepts being opened and fails each write as if the disk were full, so the
  // demo meets the error while writing and not at its start.
  if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  for (const char* topic : {"--topic=accurate", "--topic=immediate"}) {
    SCOPED_TRACE(topic);
    // The order of the redirections matters: standard error is first sent to the pipe, then
    // standard output alone to /dev/full. The other way round both would go to /dev/full and the
    // message would be lost.
    const DemoRun run = runDemo(topic, "", "2>&1 >/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("zelmat-demo: cannot write the report to standard output"), std::string::npos)
        << run.output;
  }
}

// --crash: the report on standard error lists the frames open at the fork,
// outermost first, and the demo dies of SIGSEGV (status 128 + 11 in the shell).
TEST_F(Demo, CrashShowsTheOpenFramesAndDiesOfItsSignal) {
  // The double quotes let the shell put the inherited options first, so that the added ones win
  // and AddressSanitizer leaves the signal to the demo. The redirection applies to the demo only;
  // the echo after it still writes to the pipe. Since the shell's own exit code is then that of
  // echo, the demo's end is read from the "status" line.
  const DemoRun run = runDemo("--crash", "ASAN_OPTIONS=\"${ASAN_OPTIONS}:handle_segv=0:allow_user_segv_handler=1\"",
                              "2>&1 >/dev/null; echo \"status $?\"");
  // The open times and the system thread ids differ from run to run, so they are masked before the
  // lines are compared.
  const std::regex open(", open [0-9]+ us$"), systemId(R"( \(system thread [0-9]+\))");
  std::vector<std::string> report;
  for (const std::string& line : splitLines(run.output))
    if (line.rfind("ZELMatToolBox: ", 0) == 0 || line.rfind("status ", 0) == 0)
      report.push_back(std::regex_replace(std::regex_replace(line, open, ", open * us"), systemId, ""));
  const std::string applyToPart = "ZELMatToolBox:   applyToPart (demo/ZELMatDemo.cpp:";
  // Seven lines: the signal, the heading of thread 1, four open frames and the shell's status.
  ASSERT_EQ(report.size(), 7u) << run.output;
  EXPECT_EQ(report[0], "ZELMatToolBox: fatal signal SIGSEGV (11) on thread 1");
  EXPECT_EQ(report[1], "ZELMatToolBox: thread 1, open frames, outermost first:");
  // Compared by prefix up to the colon, so that moving code inside the demo's source does not
  // break the test.
  EXPECT_EQ(report[2].rfind("ZELMatToolBox:   applyMaterialsSection (demo/ZELMatDemo.cpp:", 0), 0u) << report[2];
  // The bicycle, its frame, the fork.
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(report[i].rfind(applyToPart, 0), 0u) << report[i];
  EXPECT_EQ(report[6], "status 139");
}

TEST_F(Demo, TraceChannelsShowWhenSwitchedOn) {
  // Sending the records to /dev/null leaves only the readable report and the trace on standard
  // output.
  const DemoRun quiet = runDemo("--topic=immediate --json=/dev/null");
  ASSERT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output.find("][MAT_"), std::string::npos) << "trace lines without ZELMatTrace";

  const DemoRun traced = runDemo("--topic=immediate --json=/dev/null", "ZELMatTrace=ALL");
  ASSERT_EQ(traced.exitCode, 0);
  // The number of spaces after the colon shows the nesting: one at the outermost level and two
  // more for each enclosing guard, so three spaces mean one guard around the line and five mean
  // two.
  for (const char* expected :
       {"[INFO---][MAT_APPLY] : >> applyToPart\n",
        // one indentation unit per enclosing guard
        "[INFO---][MAT_APPLY] :   >> applyToPart\n", "[INFO---][MAT_APPLY] :     << applyToPart\n",
        "][MAT_VISU] : refresh pass 3\n", "[WARNING][MAT_APPLY] :", "[VERBOSE][MAT_APPLY] :", "[INFO---][MAT_CACHE] :",
        "[INFO---][MAT_COMMAND] : >> Apply materials\n"})
    EXPECT_NE(traced.output.find(expected), std::string::npos) << expected;

  // The channel is named in lower case here and its lines still show it as MAT_VISU. The second
  // check makes sure that naming one channel does not switch on another.
  const DemoRun infoOnly = runDemo("--topic=immediate --json=/dev/null", "ZELMatTrace=mat_visu ZELMatTrace_lvl=Info");
  EXPECT_NE(infoOnly.output.find("][MAT_VISU] : refresh pass 1\n"), std::string::npos);
  EXPECT_EQ(infoOnly.output.find("][MAT_APPLY]"), std::string::npos);
}

TEST_F(Demo, PathServicesSectionParsesRanksCompletesAndDumpsInsideFrames) {
  const DemoRun run = runDemo("--topic=immediate --json=/dev/null");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Many of these texts end in a newline, so they match only if the printed line stops there; a
  // longer path or a larger count would not pass.
  for (const char* expected :
       {"  a face: Alias=Bike->Alias=Drivetrain.1->Alias=Drivetrain->Alias=Gearbox.1->Alias=Gearbox->Alias=Shaft.1->"
        "Alias=Shaft->Alias=ShaftRep.1->Alias=ShaftRep->Alias=PartBody->Alias=Pad.1->Alias=Face.1\n",
        "  an instance: Alias=Bike->Alias=Drivetrain.1->Alias=Drivetrain->Alias=Gearbox.1->Alias=Gearbox->"
        "Alias=Shaft.1->Alias=Shaft\n",
        "the core rule prefers the feature (it reaches deeper), the cove rule the instance (it stops higher)",
        "completed from the root (result 0):\nDump ZELPathElement : \nPath Size : 4\n",
        "- Obj : Alias=Shaft.1 (ZELPLMOccurrence)\n", "- Path Instance(s) : 3\n", "- Target : Alias=Face.1\n",
        // the path services run inside frames of their own
        "    Function: parseSelection in demo/ZELMatDemo.cpp:", "    Function: completePathElem in",
        "    Function: dumpObjectInContext in"})
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected;
}

// The demo's timeline on each topic, beside its JSON records.
class DemoTimeline : public Demo, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Demo::SetUp();
    // The base's skip returns only from the base's SetUp. Without this test the code below would
    // go on and build a command from a null kDemo.
    if (IsSkipped()) return;
    // One pair of files per test: CTest runs the tests of this suite at once.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name contains a slash, as in "SomeTest/accurate", which would name a
    // folder that does not exist. It becomes "SomeTest-accurate".
    for (char& c : test)
      if (c == '/') c = '-';
    const std::string base = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-timeline-" + test;
    jsonPath = base + ".jsonl";
    timelinePath = base + ".trace.json";
    // One run writes both files, so the records and the timeline describe the same frames and can
    // be compared one to one.
    const DemoRun run = runDemo(std::string("--topic=") + GetParam() + " --json='" + jsonPath + "' --trace-events='" +
                                timelinePath + "'");
    // A failed ASSERT in SetUp also keeps the test's body from running, so no body reads the files
    // of a failed run.
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  std::string jsonPath, timelinePath;
};

TEST_P(DemoTimeline, NestsAsTheRecordsSayWithOneSlicePerFrame) {
  // (function, mother's function) of every frame, from the records...
  std::map<std::uint64_t, std::string> functionOfCodePoint, functionOfFrame;
  std::map<std::uint64_t, std::optional<std::uint64_t>> motherOfFrame;
  // A multiset, since the same function is called several times under the same mother: a set would
  // hide a missing or a doubled slice. Names are compared instead of ids, with an empty mother's
  // name for a root on both sides.
  std::multiset<std::pair<std::string, std::string>> recorded;
  // Holds the mother from the latest hierarchy record until the frame descriptor after it takes
  // it. That the two belong together is checked by checkReport in other tests, not here.
  std::optional<std::uint64_t> pendingMother;
  for (const std::string& line : splitLines(readFile(jsonPath))) {
    const auto record = nlohmann::json::parse(line);
    const auto& content = record["content"];
    if (record["type"] == "ZELMatCodePointDescriptor") functionOfCodePoint[content["id"]] = content["function_name"];
    if (record["type"] == "FrameHierarchy")
      pendingMother =
          content["mother_id"].is_null() ? std::nullopt : std::optional<std::uint64_t>(content["mother_id"]);
    if (record["type"] == "ZELMatFrameDescriptor") {
      functionOfFrame[content["id"]] = functionOfCodePoint[content["code_point_id"]];
      motherOfFrame[content["id"]] = pendingMother;
    }
  }
  for (const auto& [frame, mother] : motherOfFrame)
    recorded.emplace(functionOfFrame[frame], mother ? functionOfFrame[*mother] : "");

  // ... and from the timeline as a viewer nests its slices.
  const std::string text = readFile(timelinePath);
  const auto slices = timeline_check::frameSlices(nlohmann::json::parse(text));
  // For each slice, the index in `slices` of the slice around it, or nothing for a root.
  const auto mothers = timeline_check::expectProperNesting(slices);
  std::multiset<std::pair<std::string, std::string>> drawn;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    EXPECT_FALSE(slices[i].args.contains("unfinished")) << slices[i].name << ": the run's frames all close";
    EXPECT_EQ(slices[i].args.at("file"), "demo/ZELMatDemo.cpp");
    drawn.emplace(slices[i].name, mothers[i] ? slices[*mothers[i]].name : "");
  }
  // Two empty multisets would compare equal, so an empty run has to be ruled out first.
  EXPECT_FALSE(recorded.empty());
  EXPECT_EQ(drawn, recorded);
}

// speedscope imports `path` without a warning into one profile whose frames
// are the demo's functions, each once: the calls of a function are merged.
void expectMergedInSpeedscope(const std::string& path, const std::set<std::string>& functions) {
  const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope(path);
  if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
  ASSERT_EQ(imported.status, 0) << imported.errors;
  ASSERT_TRUE(imported.shown.is_object()) << imported.errors;
  const nlohmann::json& shown = imported.shown;
  EXPECT_EQ(shown.at("warnings"), nlohmann::json::array()) << shown.dump(1);
  ASSERT_EQ(shown.at("profiles").size(), 1u) << shown.dump(1);
  // A multiset, so that a function which the importer shows as two frames is counted twice and
  // fails the comparison; a set would hide calls that were not merged.
  std::multiset<std::string> frameFunctions;
  for (const auto& frame : shown.at("profiles")[0].at("frames")) {
    // A timeline's frame is keyed "name {args}"; a folded stack's by name.
    const std::string key = frame.get<std::string>();
    // Keeps what stands before the first space: "applyToPart {...}" gives "applyToPart". A name
    // without a space gives npos as the length, which keeps it whole.
    frameFunctions.insert(key.substr(0, key.find(' ')));
  }
  EXPECT_EQ(frameFunctions, std::multiset<std::string>(functions.begin(), functions.end())) << shown.dump(1);
}

std::set<std::string> recordedFunctions(const std::string& jsonPath) {
  // A set, so a function with several code points is expected only once, as the importer merges by
  // function.
  std::set<std::string> functions;
  for (const std::string& line : splitLines(readFile(jsonPath))) {
    const auto record = nlohmann::json::parse(line);
    if (record["type"] == "ZELMatCodePointDescriptor") functions.insert(record["content"]["function_name"]);
  }
  return functions;
}

TEST_P(DemoTimeline, SpeedscopeImportsItMergingTheCallsOfEachFunction) {
  const std::set<std::string> functions = recordedFunctions(jsonPath);
  // Makes sure the run contains the functions whose repeated calls give the importer something to
  // merge; without them the comparison would prove little.
  EXPECT_TRUE(functions.count("refreshViewer") && functions.count("applyToPart") && functions.count("parseSelection"))
      << "the demo calls these several times";
  expectMergedInSpeedscope(timelinePath, functions);
}

TEST_P(DemoTimeline, SpeedscopeImportsTheReportsFoldedStacksMergingTheCallsOfEachFunction) {
  // The fixture's skip covers only the demo; this test needs the report tool as well.
  if (!kReport) GTEST_SKIP() << "zelmat-report is not built";
  const std::string foldedPath = jsonPath + ".folded";
  const DemoRun folded = runCommand("'" + std::string(kReport) + "' --folded '" + jsonPath + "' >'" + foldedPath + "'");
  ASSERT_EQ(folded.exitCode, 0);
  expectMergedInSpeedscope(foldedPath, recordedFunctions(jsonPath));
}

// The name given here is the part after the slash in the test's full name, which SetUp turns into
// part of the file names.
INSTANTIATE_TEST_SUITE_P(Topics, DemoTimeline, ::testing::Values("accurate", "immediate"),
                         [](const auto& info) { return std::string(info.param); });

// Times, dates and durations, which differ from run to run.
std::string withoutTimes(const std::string& text) {
  // Accepts both an @ and a space between date and time. The expressions are static, so they are
  // compiled once and not at each call.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d[@ ]\d\d:\d\d:\d\d)");
  static const std::regex duration(R"((Elapsed time|CPU Time): -?\d+ us)");
  // Only the number is replaced and the label is kept through $1: "CPU Time: 15 us" becomes "CPU
  // Time: <n> us". A missing or renamed label therefore still shows as a difference.
  return std::regex_replace(std::regex_replace(text, stamp, "<time>"), duration, "$1: <n> us");
}

TEST_F(Demo, SampleInTheDocsComesFromARealRun) {
  const std::string root = std::string(ZELMAT_TEST_SOURCE_DIR) + "/..";
  // Standard error is merged in, so the script's own messages appear in the failure text and any
  // unexpected one makes the comparison fail.
  const DemoRun sample = runCommand("bash '" + root + "/demo/sample.sh' '" + kDemo + "' 2>&1");
  ASSERT_EQ(sample.exitCode, 0) << sample.output;
  const std::string doc = readFile(root + "/docs/demo.md");
  // Left without its closing mark, so further words may follow in the same comment. The compared
  // text runs from here through the end marker, so the script has to print both markers as well.
  const std::string begin = "<!-- demo sample: begin";
  const std::string end = "<!-- demo sample: end -->\n";
  const std::size_t from = doc.find(begin), to = doc.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << "no sample in docs/demo.md";
  const std::string inDocs = doc.substr(from, to + end.size() - from);
  // Checks that the quoted part holds a real report, which a match between two nearly empty texts
  // would not show.
  EXPECT_NE(inDocs.find("Function: applyToPart in demo/ZELMatDemo.cpp:"), std::string::npos);
  // Only times are masked. Line numbers of code points still count, so moving code in the demo's
  // source makes the sample stale too.
  EXPECT_EQ(withoutTimes(inDocs), withoutTimes(sample.output))
      << "docs/demo.md is stale: bash demo/sample.sh --update build/release/demo/zelmat-demo";
}

struct OptionCase {
  const char* name;
  const char* arguments;
  int exitCode;
  // A piece of text that must appear somewhere in the joined standard output and standard error.
  const char* says;
  // Lets the test framework show the case's name in its messages; without it the structure would
  // be printed as raw bytes.
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class DemoOptions : public Demo, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DemoOptions, ExplainAndRefuse) {
  const DemoRun run = runDemo(GetParam().arguments, "", "2>&1");
  // The cases expect three codes: 0 for help, 2 for an option that is unknown or has a bad value,
  // and 1 when a file cannot be written.
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
  EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Options, DemoOptions,
    ::testing::Values(OptionCase{"Help", "--help", 0, "--topic=immediate"},
                      OptionCase{"HelpNamesJson", "-h", 0, "--json=FILE"},
                      OptionCase{"UnknownOption", "--verbose", 2, "unknown option '--verbose'"},
                      OptionCase{"UnknownTopic", "--topic=sideways", 2, "unknown topic 'sideways'"},
                      OptionCase{"EmptyJsonName", "--json=", 2, "--json needs a file name"},
                      OptionCase{"UnwritableJson", "--json=/nonexistent-dir/run.jsonl", 1, "cannot write"},
                      OptionCase{"HelpNamesTimeline", "--help", 0, "--trace-events=FILE"},
                      OptionCase{"EmptyTimelineName", "--trace-events=", 2, "--trace-events needs a file name"},
                      OptionCase{"UnwritableTimeline", "--trace-events=/nonexistent-dir/t.json", 1,
                                 "cannot write the timeline"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what the guides quote of demo runs ------------------------------------

// A table of the report tool, as printed or as quoted in a guide: its heading
// split into columns, and its rows of the demo's code points by function.
struct QuotedTable {
  std::string where;  // "docs/x.md:12" for a quote, the command for a real table
  std::vector<std::string> heading;
  // Each row is stored under its function name and again with all its columns, the name included,
  // so that row[c] stands under heading[c].
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  // Splits at any run of white space, so two tables that differ only in their column widths give
  // the same words.
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The tables in `lines` (a heading "function  location ..." and the rows
// after it whose location is in the demo's source); with `fencedOnly`, only
// those inside ``` blocks.
std::vector<QuotedTable> tablesIn(const std::vector<std::string>& lines, const std::string& where, bool fencedOnly) {
  std::vector<QuotedTable> tables;
  bool fenced = false;
  // The table that rows are being added to, or null outside one. It points into `tables`, whose
  // elements can move when it grows, so it is set again right after each push_back.
  QuotedTable* open = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Any line that starts with the fence toggles the state, whether or not a language name
    // follows. It also closes the open table, so rows never cross from one block into another.
    if (lines[i].rfind("```", 0) == 0) {
      fenced = !fenced;
      open = nullptr;
      continue;
    }
    if (fencedOnly && !fenced) continue;
    const std::vector<std::string> columns = words(lines[i]);
    if (columns.size() > 2 && columns[0] == "function" && columns[1] == "location") {
      tables.push_back({where + ":" + std::to_string(i + 1), columns, {}});
      open = &tables.back();
    } else if (open && columns.size() > 2 && columns[1].rfind("demo/ZELMatDemo.cpp:", 0) == 0) {
      open->rows.emplace_back(columns[0], columns);
    } else {
      // Any other line ends the table, including a blank one and a row whose location is outside
      // the demo's source.
      open = nullptr;
    }
  }
  // Drops the tables without a row of the demo, such as a guide's example from another program,
  // since nothing here could confirm them.
  std::erase_if(tables, [](const QuotedTable& t) { return t.rows.empty(); });
  return tables;
}

TEST_F(Demo, GuidesQuoteTheDemosCodePointsAndTheToolsTablesOfItsRuns) {
  if (!kReport) GTEST_SKIP() << "zelmat-report is not built";
  const std::string base = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-quoted-base.jsonl";
  const std::string next = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-quoted-new.jsonl";
  // Two separate runs, because the comparison table needs an old and a new record file. Their
  // output is thrown away; only the files matter.
  ASSERT_EQ(runDemo("--json='" + base + "'", "", ">/dev/null 2>&1").exitCode, 0);
  ASSERT_EQ(runDemo("--json='" + next + "'", "", ">/dev/null 2>&1").exitCode, 0);

  std::set<std::string> codePoints;  // "function demo/ZELMatDemo.cpp:line"
  for (const std::string& line : splitLines(readFile(base))) {
    const auto record = nlohmann::json::parse(line);
    if (record["type"] != "ZELMatCodePointDescriptor") continue;
    const auto& c = record["content"];
    // The key has the form "function file:line", the same form that is built from the two groups
    // of the quote's expression below.
    codePoints.insert(c["function_name"].get<std::string>() + " " + c["file_name"].get<std::string>() + ":" +
                      std::to_string(c["line_number"].get<int>()));
  }
  ASSERT_FALSE(codePoints.empty());

  // The tables the tool prints of these runs, one of each kind.
  const std::string report = "'" + std::string(kReport) + "' ";
  std::vector<QuotedTable> printed;
  for (const std::string& arguments :
       {"'" + base + "'", "--compare '" + base + "' '" + next + "'", "--follow '" + base + "' --until-idle 0.2"}) {
    const DemoRun run = runCommand(report + arguments + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << arguments << "\n" << run.output;
    std::vector<QuotedTable> tables = tablesIn(splitLines(run.output), arguments, false);
    ASSERT_FALSE(tables.empty()) << arguments << "\n" << run.output;
    // Keeps the last table when a command prints several.
    printed.push_back(tables.back());
  }

  // Columns that count frames are the same in every run of the demo.
  const std::set<std::string> counts = {"calls", "timed", "base_timed", "new_timed", "open", "win_calls", "recursion"};
  // Recognizes three ways to quote a code point: "applyToPart in demo/ZELMatDemo.cpp:12",
  // "applyToPart (demo/ZELMatDemo.cpp:12)" and, as in the tables, the name and the location with
  // at least two spaces between them. A single space is not taken as a quote.
  const std::regex quotedCodePoint(R"(([A-Za-z_]\w*)(?: in | *\(|  +)(demo/ZELMatDemo\.cpp:\d+))");
  const std::filesystem::path root = std::filesystem::path(ZELMAT_TEST_SOURCE_DIR).parent_path();
  std::vector<std::filesystem::path> guides = {root / "README.md"};
  // Looks only at the files directly in docs, not in folders below it, and adds them to the
  // README.
  for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") guides.push_back(entry.path());

  int quotes = 0;
  for (const auto& guide : guides) {
    const std::string name = std::filesystem::relative(guide, root).string();
    const std::vector<std::string> lines = splitLines(readFile(guide.string()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // One line can quote several code points, so each match is visited. The matches refer to the
      // text of lines[i], which must stay unchanged during the loop.
      for (std::sregex_iterator m(lines[i].begin(), lines[i].end(), quotedCodePoint), last; m != last; ++m) {
        ++quotes;
        EXPECT_TRUE(codePoints.count((*m)[1].str() + " " + (*m)[2].str()))
            << name << ":" << i + 1 << " quotes " << (*m)[1] << " at " << (*m)[2]
            << ", which is no code point of the demo";
      }
    }
    for (const QuotedTable& quoted : tablesIn(lines, name, true)) {
      // The heading decides which kind of table a quote is: it must have the same column names in
      // the same order as one of the printed tables.
      const auto same = std::find_if(printed.begin(), printed.end(),
                                     [&](const QuotedTable& t) { return t.heading == quoted.heading; });
      ASSERT_TRUE(same != printed.end()) << quoted.where
                                         << ": the tool prints no table with this heading of a demo run";
      for (const auto& quotedRow : quoted.rows) {
        const std::string& function = quotedRow.first;
        const std::vector<std::string>& row = quotedRow.second;
        // Rows are found by function name alone, so that a wrong location is reported below as a
        // difference in that column and not as a missing row.
        const auto real =
            std::find_if(same->rows.begin(), same->rows.end(), [&](const auto& r) { return r.first == function; });
        ASSERT_TRUE(real != same->rows.end()) << quoted.where << ": no row " << function << " in " << same->where;
        // Starts at 1 because column 0, the function, was used to find the row. The three limits
        // keep the index inside the heading and both rows if one of them is shorter.
        for (std::size_t c = 1; c < quoted.heading.size() && c < row.size() && c < real->second.size(); ++c) {
          // The location in column 1 is compared in every table, the others only if they count
          // frames. Under "function location calls" all of them are checked, while a column of
          // measured times is passed over.
          if (c != 1 && !counts.count(quoted.heading[c])) continue;
          EXPECT_EQ(row[c], real->second[c]) << quoted.where << ": " << function << ", " << quoted.heading[c];
        }
      }
    }
  }
  // If the expression stopped matching the guides, the loop above would check no quoted code point
  // and still pass; this makes that case fail.
  EXPECT_GT(quotes, 0) << "the guides quote no code point of the demo";
}
