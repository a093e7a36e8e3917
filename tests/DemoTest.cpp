// The demo program, run as a user runs it: its options, its trace lines, and
// a report whose JSON records and readable statistics agree with each other
// on both frame topics.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef ZELMAT_DEMO
constexpr const char* kDemo = ZELMAT_DEMO;
#else
constexpr const char* kDemo = nullptr;
#endif

struct DemoRun {
  int exitCode = -1;
  std::string output;  // standard output, and standard error when asked for
};

// Runs the demo through the shell with `arguments` (and `environment`
// assignments before it); trace switches of the caller's environment are
// cleared first.
DemoRun runDemo(const std::string& arguments, const std::string& environment = "", bool withErrors = false) {
  const std::string command = "env -u ZELMatTrace -u ZELMatTrace_lvl -u ZELMatTrace_out " + environment + " '" +
                              kDemo + "' " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
  DemoRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Frame {
  std::uint64_t codePoint = 0;
  std::optional<std::uint64_t> mother;
  int hierarchyRecords = 0;
  int statistics = 0;
  std::int64_t callNumber = 0;
};

// Checks that the records describe one consistent run and that the readable
// report tells the same story. `unreported` names the function of the one
// frame that may lack a statistic (the last one, on the accurate topic).
void checkReport(const std::vector<std::string>& recordLines, const std::vector<std::string>& reportLines,
                 const std::string& unreported) {
  std::map<std::uint64_t, std::string> functionOfCodePoint;
  std::map<std::uint64_t, Frame> frames;
  std::vector<std::uint64_t> openingOrder;
  std::vector<std::uint64_t> statisticOrder;
  std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>> pendingHierarchy;

  for (const std::string& line : recordLines) {
    SCOPED_TRACE(line);
    const nlohmann::json record = nlohmann::json::parse(line);
    const std::string type = record.at("type");
    const nlohmann::json& content = record.at("content");
    if (type == "ZELMatCodePointDescriptor") {
      EXPECT_TRUE(functionOfCodePoint.emplace(content.at("id"), content.at("function_name")).second)
          << "code point described twice";
    } else if (type == "FrameHierarchy") {
      ASSERT_FALSE(pendingHierarchy) << "two hierarchy records in a row";
      std::optional<std::uint64_t> mother;
      if (!content.at("mother_id").is_null()) mother = content.at("mother_id").get<std::uint64_t>();
      pendingHierarchy.emplace(mother, content.at("child_id").get<std::uint64_t>());
    } else if (type == "ZELMatFrameDescriptor") {
      // Each frame record follows its hierarchy record.
      ASSERT_TRUE(pendingHierarchy);
      const std::uint64_t id = content.at("id");
      EXPECT_EQ(pendingHierarchy->second, id);
      ASSERT_FALSE(frames.count(id)) << "frame recorded twice";
      Frame& frame = frames[id];
      frame.codePoint = content.at("code_point_id");
      EXPECT_TRUE(functionOfCodePoint.count(frame.codePoint)) << "code point not described before its frame";
      frame.mother = pendingHierarchy->first;
      frame.hierarchyRecords = 1;
      if (frame.mother) {
        ASSERT_TRUE(frames.count(*frame.mother)) << "mother is not an earlier frame of the run";
        EXPECT_EQ(frames[*frame.mother].statistics, 0) << "mother already closed";
      }
      pendingHierarchy.reset();
      openingOrder.push_back(id);
    } else if (type == "ZELMatFramePerformanceStatistic") {
      const std::uint64_t id = content.at("frame_id");
      ASSERT_TRUE(frames.count(id)) << "statistic of an unknown frame";
      Frame& frame = frames[id];
      ++frame.statistics;
      frame.callNumber = content.at("call_number");
      for (const char* phase : {"opening_phase", "content_phase", "closing_phase"}) {
        EXPECT_EQ(content.at(phase).at("type"), "mat::clock::TimerDuration");
        EXPECT_GE(content.at(phase).at("content").at("elapsedTime").get<std::int64_t>(), 0);
        EXPECT_GE(content.at(phase).at("content").at("cpuTime").get<std::int64_t>(), 0);
      }
      statisticOrder.push_back(id);
    } else {
      ADD_FAILURE() << "unknown record type " << type;
    }
  }
  ASSERT_FALSE(openingOrder.empty());

  // One statistic per frame, but for the one frame allowed to miss it.
  for (const auto& [id, frame] : frames) {
    EXPECT_EQ(frame.hierarchyRecords, 1);
    if (frame.statistics == 0 && !unreported.empty() && id == openingOrder.back()) {
      EXPECT_EQ(functionOfCodePoint[frame.codePoint], unreported);
      EXPECT_FALSE(frame.mother);
      continue;
    }
    EXPECT_EQ(frame.statistics, 1) << "frame " << id;
  }
  if (!unreported.empty()) {
    EXPECT_EQ(frames[openingOrder.back()].statistics, 0);
  }

  // Call numbers of each code point are 1..n in opening order.
  std::map<std::uint64_t, std::int64_t> callsSoFar;
  for (std::uint64_t id : openingOrder) {
    const Frame& frame = frames[id];
    const std::int64_t expected = ++callsSoFar[frame.codePoint];
    if (frame.statistics) {
      EXPECT_EQ(frame.callNumber, expected) << "frame " << id;
    }
  }

  // The readable report: per statistic, in the same order, the depth (the
  // frames of the same code point around it) and the same call number.
  std::vector<std::int64_t> depths, reportedFrames, reportedCalls;
  for (const std::string& line : reportLines) {
    if (line.rfind("Recurrence depth: ", 0) == 0) depths.push_back(std::stoll(line.substr(18)));
    if (line.rfind("ZELMatFramePerformanceStatistic for frame ", 0) == 0)
      reportedFrames.push_back(std::stoll(line.substr(42)));
    if (line.rfind("    Call number: ", 0) == 0) reportedCalls.push_back(std::stoll(line.substr(17)));
  }
  ASSERT_EQ(reportedFrames.size(), statisticOrder.size());
  ASSERT_EQ(depths.size(), statisticOrder.size());
  ASSERT_EQ(reportedCalls.size(), statisticOrder.size());
  bool recursionShown = false;
  for (std::size_t i = 0; i < statisticOrder.size(); ++i) {
    const std::uint64_t id = statisticOrder[i];
    EXPECT_EQ(reportedFrames[i], static_cast<std::int64_t>(id));
    EXPECT_EQ(reportedCalls[i], frames[id].callNumber);
    std::int64_t sameCodePointAround = 0;
    for (auto mother = frames[id].mother; mother; mother = frames[*mother].mother)
      if (frames[*mother].codePoint == frames[id].codePoint) ++sameCodePointAround;
    EXPECT_EQ(depths[i], sameCodePointAround) << "frame " << id;
    recursionShown = recursionShown || sameCodePointAround > 0;
  }
  EXPECT_TRUE(recursionShown) << "the demo shows no recursion";

  // A code point called several times in a row: three sibling frames, one
  // after the other.
  bool threeInARow = false;
  for (std::size_t i = 2; i < openingOrder.size(); ++i) {
    const Frame& a = frames[openingOrder[i - 2]];
    const Frame& b = frames[openingOrder[i - 1]];
    const Frame& c = frames[openingOrder[i]];
    threeInARow = threeInARow || (a.codePoint == b.codePoint && b.codePoint == c.codePoint &&
                                  a.mother == b.mother && b.mother == c.mother);
  }
  EXPECT_TRUE(threeInARow) << "the demo calls no code point three times in a row";
}

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kDemo) GTEST_SKIP() << "the demo program is not built";
  }
};

}  // namespace

TEST_F(Demo, AccurateTopicWithJsonFileGivesAConsistentReport) {
  const std::string jsonPath = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-accurate.jsonl";
  std::remove(jsonPath.c_str());
  const DemoRun run = runDemo("--json='" + jsonPath + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  std::ifstream file(jsonPath);
  std::stringstream records;
  records << file.rdbuf();
  const std::vector<std::string> reportLines = splitLines(run.output);
  for (const std::string& line : reportLines) EXPECT_NE(line.rfind("{", 0), 0u) << "a record on standard output";
  checkReport(splitLines(records.str()), reportLines, "releaseDelayedCloseFrame");
}

TEST_F(Demo, ImmediateTopicOnStandardOutputReportsEveryFrame) {
  const DemoRun run = runDemo("--topic=immediate");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> records, report;
  for (const std::string& line : splitLines(run.output)) (line.rfind("{", 0) == 0 ? records : report).push_back(line);
  checkReport(records, report, "");
}

TEST_F(Demo, TraceChannelsShowWhenSwitchedOn) {
  const DemoRun quiet = runDemo("--topic=immediate --json=/dev/null");
  ASSERT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output.find("][MAT_"), std::string::npos) << "trace lines without ZELMatTrace";

  const DemoRun traced = runDemo("--topic=immediate --json=/dev/null", "ZELMatTrace=ALL");
  ASSERT_EQ(traced.exitCode, 0);
  for (const char* expected : {"[INFO---][MAT_APPLY] : >> applyToPart\n",
                               // one indentation unit per enclosing guard
                               "[INFO---][MAT_APPLY] :   >> applyToPart\n",
                               "[INFO---][MAT_APPLY] :     << applyToPart\n", "][MAT_VISU] : refresh pass 3\n",
                               "[WARNING][MAT_APPLY] :", "[VERBOSE][MAT_APPLY] :", "[INFO---][MAT_CACHE] :",
                               "[INFO---][MAT_COMMAND] : >> Apply materials\n"})
    EXPECT_NE(traced.output.find(expected), std::string::npos) << expected;

  const DemoRun infoOnly = runDemo("--topic=immediate --json=/dev/null", "ZELMatTrace=mat_visu ZELMatTrace_lvl=Info");
  EXPECT_NE(infoOnly.output.find("][MAT_VISU] : refresh pass 1\n"), std::string::npos);
  EXPECT_EQ(infoOnly.output.find("][MAT_APPLY]"), std::string::npos);
}

TEST_F(Demo, PathServicesSectionParsesRanksCompletesAndDumpsInsideFrames) {
  const DemoRun run = runDemo("--topic=immediate --json=/dev/null");
  ASSERT_EQ(run.exitCode, 0) << run.output;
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

TEST_F(Demo, TimelineHoldsOneEventPerFrameOfTheRecords) {
  const std::string jsonPath = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-timeline.jsonl";
  const std::string timelinePath = std::string(ZELMAT_TEST_BINARY_DIR) + "/demo-timeline.trace.json";
  const DemoRun run = runDemo("--topic=immediate --json='" + jsonPath + "' --trace-events='" + timelinePath + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  std::set<std::uint64_t> recordedFrames;
  std::ifstream records(jsonPath);
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::json::parse(line);
    if (record["type"] == "ZELMatFrameDescriptor") recordedFrames.insert(record["content"]["id"].get<std::uint64_t>());
  }
  std::ifstream timelineFile(timelinePath);
  const auto timeline = nlohmann::json::parse(timelineFile);
  std::set<std::uint64_t> timelineFrames;
  for (const auto& event : timeline.at("traceEvents")) {
    EXPECT_EQ(event.at("ph"), "X");
    EXPECT_FALSE(event.at("args").contains("unfinished")) << "every frame closes on the immediate topic";
    timelineFrames.insert(event.at("args").at("frame_id").get<std::uint64_t>());
  }
  EXPECT_FALSE(recordedFrames.empty());
  EXPECT_EQ(timelineFrames, recordedFrames);
}

struct OptionCase {
  const char* name;
  const char* arguments;
  int exitCode;
  const char* says;
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class DemoOptions : public Demo, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DemoOptions, ExplainAndRefuse) {
  const DemoRun run = runDemo(GetParam().arguments, "", true);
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
