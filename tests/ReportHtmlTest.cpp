// zelmat-report --html: the data the page is written with (stacks, table
// rows, timeline, comparison), the page's text, the command line, and the
// page itself in headless Chromium.
//
// The browser tests run tests/node-browser/check-page.mjs (playwright-core,
// installed by scripts/install-deps.sh) on a page and judge what it reports.
// They are skipped, with the reason, when node, playwright-core or Chromium
// is missing or Chromium cannot start (with CI=true they fail instead). The screenshots they take are left in
// the build's tests/report-html/ folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <random>
#include <mutex>
#include <chrono>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "FLPMLog.h"
#include "ReportMissingTool.h"
#include "ZELMatChannelStreams.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTaskLink.h"
#include "ZELMatTaskPool.h"
#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatSummarySink.h"
#include "reader/ZELMatFrameStream.h"
#include "ZELMatRecordText.h"
#include "views/ZELMatHtmlReport.h"
#include "model/ZELMatRunComparison.h"
#include "ZELMatTestSupport.h"

// Trace channels of the linked runs below, named as two of the library's.
enum class PageBus { mat_apply, mat_cache };
template <>
struct FLPMEnumNames<PageBus> {
  static constexpr std::string_view typeName = "PageBus";
  static constexpr std::array<std::string_view, 2> names = {"mat_apply", "mat_cache"};
};

namespace {

using mat::report::CodePoint;
using mat::report::HtmlReportOptions;
using mat::report::SettledFrame;
using mat::report::ZELMatCodePointSummary;
using mat::report::ZELMatHtmlReport;
using nlohmann::json;
using ::testing::HasSubstr;
using zelmat::test::RunProgram;
using zelmat::test::Slurp;

namespace fs = std::filesystem;

const fs::path kOutputDir = fs::path(ZELMAT_TEST_BINARY_DIR) / "report-html";

fs::path fixturePath(const std::string& name) { return fs::path(ZELMAT_TEST_SOURCE_DIR) / "report_fixtures" / name; }

// A folder of its own for each test, in the build tree, kept for a look
// after the run.
fs::path testDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const auto dir = kOutputDir / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The page's data object, taken back out of the page.
json pageData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"zelmat-data\">\n";
  const auto from = page.find(open);
  if (from == std::string::npos) {
    ADD_FAILURE() << "no data element in the page";
    return {};
  }
  const auto start = from + open.size();
  const auto end = page.find("</script>", start);
  return json::parse(page.substr(start, end - start));
}

// The frames of a record file, read line by line with a general JSON parser
// and none of the tool's reader, so that a fault of the frame stream cannot
// cancel out between the page and what it is checked against. The file must
// be in the order a tracker writes (a mother's records before her children's).
struct RecordedFrame {
  std::uint64_t id = 0;
  std::uint64_t codePoint = 0;
  std::optional<std::size_t> mother;  // index in `frames`
  std::optional<std::uint64_t> link;  // the frame that linked it, by identifier
  std::optional<std::int64_t> content;
  std::int64_t childContent = 0;  // of its children on its own thread
  std::optional<std::int64_t> start;
  std::int64_t length = 0;  // opening, content and closing
  std::uint64_t thread = 0;
};
struct RecordedLine {
  std::uint64_t thread = 0;
  std::int64_t time = 0;
  std::string channel, level, text;
};
struct RecordedRun {
  std::map<std::uint64_t, std::tuple<std::string, std::string, std::int64_t>> codePoints;
  std::vector<RecordedFrame> frames;
  std::map<std::uint64_t, std::size_t> indexOf;  // frame identifier to index in `frames`
  std::vector<RecordedLine> lines;
};

RecordedRun readRecords(const fs::path& file) {
  RecordedRun run;
  auto& indexOf = run.indexOf;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const json record = json::parse(line);
    const auto& type = record["type"];
    const auto& c = record["content"];
    if (type == "ZELMatCodePointDescriptor") {
      run.codePoints[c["id"]] = {c["function_name"], c["file_name"], c["line_number"]};
    } else if (type == "FrameHierarchy") {
      indexOf[c["child_id"]] = run.frames.size();
      RecordedFrame frame;
      frame.id = c["child_id"];
      if (!c["mother_id"].is_null()) frame.mother = indexOf.at(c["mother_id"]);
      run.frames.push_back(frame);
    } else if (type == "ZELMatFrameDescriptor") {
      run.frames.at(indexOf.at(c["id"])).codePoint = c["code_point_id"];
    } else if (type == "ZELMatFramePerformanceStatistic") {
      auto& frame = run.frames.at(indexOf.at(c["frame_id"]));
      frame.content = c["content_phase"]["content"]["elapsedTime"].get<std::int64_t>();
      if (frame.mother) run.frames[*frame.mother].childContent += *frame.content;
      if (c.contains("start_time")) {
        frame.start = c["start_time"].get<std::int64_t>();
        frame.thread = c["thread"];
        for (const char* phase : {"opening_phase", "content_phase", "closing_phase"}) {
          frame.length += c[phase]["content"]["elapsedTime"].get<std::int64_t>();
        }
      }
    } else if (type == "ZELMatFrameLink") {
      run.frames.at(indexOf.at(c["frame_id"])).link = c["linked_frame_id"].get<std::uint64_t>();
    } else if (type == "ZELMatTraceLine") {
      run.lines.push_back({c["thread"], c["time_us"], c["channel"], c["level"], c["text"]});
    }
  }
  return run;
}

// Every frame of a file through a page and through the plain table's sink,
// and the file's frames read on their own, for the figures the page is
// checked against.
struct ReadRun {
  RecordedRun records;
  std::vector<ZELMatCodePointSummary> table;
  mat::report::ZELMatPlaceTable places;  // of the table
  json data;
  std::string page;
};

ReadRun readThroughPage(const std::vector<fs::path>& files, HtmlReportOptions options = {}) {
  ReadRun result;
  ZELMatHtmlReport page(options);
  mat::report::ZELMatFrameStream stream(page);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(stream.readRun(in, file.filename().string()));
  }
  EXPECT_EQ(stream.diagnosticCount(), 0u);
  result.records = readRecords(files.front());
  mat::report::ZELMatSummarySink sums;
  mat::report::ZELMatFrameStream plain(sums);
  std::ifstream in(files.front(), std::ios::binary);
  plain.readRun(in, files.front().filename().string());
  result.table = sums.summaries(plain.places());
  result.places = plain.places();
  std::ostringstream out;
  page.writePage(out, stream.places());
  result.page = out.str();
  result.data = pageData(result.page);
  return result;
}

// Stacks as lists of table rows from the root, with calls, total and self.
struct StackFigures {
  std::uint64_t calls = 0;
  std::int64_t total = 0;
  std::int64_t self = 0;
  std::int64_t linked = 0;  // of `total`, in frames under the stack through a link
  friend bool operator==(const StackFigures&, const StackFigures&) = default;
};
using Stacks = std::map<std::vector<std::int64_t>, StackFigures>;

void PrintTo(const StackFigures& f, std::ostream* out) {
  *out << "{" << f.calls << ", " << f.total << ", " << f.self << ", " << f.linked << "}";
}

// The stacks of the recorded frames, worked out from their mothers and,
// with `followLinks`, a linked root under the whole stack of the frame that
// linked it; each code point named by the page's row of its function, file
// and line. Own work is of the frame's own thread.
Stacks stacksOfRecords(const RecordedRun& run, const json& data, bool followLinks = false) {
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::int64_t> rowOfPlace;
  for (std::size_t r = 0; r < data["codePoints"].size(); ++r) {
    const auto& row = data["codePoints"][r];
    rowOfPlace.try_emplace({row["function"], row["file"], row["line"]}, static_cast<std::int64_t>(r));
  }
  // A link may name a frame recorded later (of another thread).
  std::vector<std::optional<std::vector<std::int64_t>>> pathOf(run.frames.size());
  const auto above = [&](const RecordedFrame& frame) -> std::optional<std::size_t> {
    if (frame.mother) return frame.mother;
    if (followLinks && frame.link && run.indexOf.contains(*frame.link)) return run.indexOf.at(*frame.link);
    return std::nullopt;
  };
  const std::function<const std::vector<std::int64_t>&(std::size_t)> path =
      [&](std::size_t i) -> const std::vector<std::int64_t>& {
    if (!pathOf[i]) {
      const auto up = above(run.frames[i]);
      std::vector<std::int64_t> p = up ? path(*up) : std::vector<std::int64_t>{};
      p.push_back(rowOfPlace.at(run.codePoints.at(run.frames[i].codePoint)));
      pathOf[i] = std::move(p);
    }
    return *pathOf[i];
  };
  Stacks stacks;
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    const auto& frame = run.frames[i];
    auto& figures = stacks[path(i)];
    ++figures.calls;
    if (frame.content) {
      figures.total += *frame.content;
      figures.self += *frame.content - frame.childContent;
      if (!frame.mother && above(frame)) figures.linked += *frame.content;
    }
  }
  return stacks;
}

Stacks stacksOfPage(const json& data) {
  Stacks stacks;
  std::vector<std::vector<std::int64_t>> pathOf;
  for (const auto& node : data["stacks"]["nodes"]) {
    const auto mother = node[0].get<std::int64_t>();
    EXPECT_LT(mother, static_cast<std::int64_t>(pathOf.size())) << "a stack before its mother";
    pathOf.push_back(mother < 0 ? std::vector<std::int64_t>{} : pathOf[static_cast<std::size_t>(mother)]);
    pathOf.back().push_back(node[1].get<std::int64_t>());
    const std::int64_t linked = node.size() > 5 ? node[5].get<std::int64_t>() : 0;
    EXPECT_TRUE(stacks.emplace(pathOf.back(), StackFigures{node[2], node[3], node[4], linked}).second)
        << "a stack twice";
  }
  return stacks;
}

// The demo's run, recorded once per test process. The tests run as processes
// of their own at the same time, and a test reads its run more than once:
// each process keeps a file of its own, removed when it ends.
fs::path demoRun() {
  struct Recorded {
    fs::path file = kOutputDir / ("demo-run." + std::to_string(::getpid()) + ".jsonl");
    Recorded() {
      fs::create_directories(kOutputDir);
      EXPECT_EQ(RunProgram(ZELMAT_DEMO_EXECUTABLE, {"--json=" + file.string()}).status, 0);
    }
    ~Recorded() { fs::remove(file); }
  };
  static const Recorded recorded;
  return recorded.file;
}

// ---- the data of the page -------------------------------------------------------

class PageOfRecordedRun : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path file() const {
    const std::string name = GetParam();
    return name == "demo" ? demoRun() : fixturePath(name);
  }
};

TEST_P(PageOfRecordedRun, HasOneStackPerPathOfFramesWithTheirFigures) {
  const auto run = readThroughPage({file()});
  const auto expected = stacksOfRecords(run.records, run.data);
  EXPECT_EQ(stacksOfPage(run.data), expected);
  EXPECT_EQ(run.data["stacks"]["count"], expected.size());
  EXPECT_EQ(run.data["stacks"]["omitted"], 0);
  EXPECT_EQ(run.data["frames"], run.records.frames.size());
}

TEST_P(PageOfRecordedRun, HasTheRowsOfThePlainTableInItsOrder) {
  const auto run = readThroughPage({file()});
  const auto& rows = run.data["codePoints"];
  ASSERT_EQ(rows.size(), run.table.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& s = run.table[r];
    const auto& place = run.places.place(s.place);
    SCOPED_TRACE(place.functionName);
    EXPECT_EQ(rows[r]["function"], place.functionName);
    EXPECT_EQ(rows[r]["file"], place.fileName);
    EXPECT_EQ(rows[r]["line"], place.lineNumber);
    EXPECT_EQ(rows[r]["calls"], s.calls);
    EXPECT_EQ(rows[r]["timed"], s.timedCalls);
    EXPECT_EQ(rows[r]["total"], s.totalTime);
    EXPECT_EQ(rows[r]["self"], s.selfTime);
    EXPECT_EQ(rows[r]["recursion"], s.deepestRecurrence);
    // No timed frame: no mean, no maximum, no CPU share, as "-" in the table.
    EXPECT_EQ(rows[r]["mean"].is_null(), !s.meanTime().has_value());
    EXPECT_EQ(rows[r]["max"].is_null(), s.timedCalls == 0);
    EXPECT_EQ(rows[r]["cpu"].is_null(), !s.cpuShare().has_value());
    if (s.meanTime()) {
      EXPECT_DOUBLE_EQ(rows[r]["mean"].get<double>(), *s.meanTime());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PageOfRecordedRun, ::testing::Values("nested_recursion.jsonl", "demo"),
                         [](const auto& info) {
                           return std::string(info.param) == "demo" ? "Demo" : "NestedRecursion";
                         });

TEST(HtmlPageData, SeveralRunsAddUpOnTheSameStacks) {
  const auto once = readThroughPage({fixturePath("nested_recursion.jsonl")});
  const auto twice = readThroughPage({fixturePath("nested_recursion.jsonl"), fixturePath("nested_recursion.jsonl")});
  auto doubled = stacksOfPage(once.data);
  for (auto& [stack, figures] : doubled) figures = {2 * figures.calls, 2 * figures.total, 2 * figures.self};
  EXPECT_EQ(stacksOfPage(twice.data), doubled);
  EXPECT_EQ(twice.data["runs"], json::array({"nested_recursion.jsonl", "nested_recursion.jsonl"}));
}

// A frame that never closed (a run cut short) has no own work, though its
// children have their time: its stack's own work is 0, not less.
TEST(HtmlPageData, AFrameThatNeverClosedHasNoOwnWork) {
  namespace records = zelmat::test::records;
  const auto closed = [](std::uint64_t id, std::int64_t content) {
    return records::statistic(id, 1, records::duration(1, 1), records::duration(content, content),
                              records::duration(1, 1)) +
           "\n";
  };
  const fs::path file = testDir() / "open-mother.jsonl";
  std::ofstream(file, std::ios::binary) << records::codePoint(0, "f0", "t.cpp", 1) << "\n"
                                        << records::codePoint(1, "f1", "t.cpp", 2)
                                        << "\n"
                                        // Frame 0 of f0 closes around frame 1; frame 2 of f0 never closes
                                        // around frames 3 and 4 of f1.
                                        << records::hierarchy(std::nullopt, 0) << "\n"
                                        << records::frame(0, 0) << "\n"
                                        << records::hierarchy(0, 1) << "\n"
                                        << records::frame(1, 1) << "\n"
                                        << closed(1, 30) << closed(0, 100) << records::hierarchy(std::nullopt, 2)
                                        << "\n"
                                        << records::frame(2, 0) << "\n"
                                        << records::hierarchy(2, 3) << "\n"
                                        << records::frame(3, 1) << "\n"
                                        << closed(3, 20) << records::hierarchy(2, 4) << "\n"
                                        << records::frame(4, 1) << "\n"
                                        << closed(4, 5);
  const auto run = readThroughPage({file});
  // [mother, row, calls, total, self], the rows by total time: f0 first.
  EXPECT_EQ(run.data["stacks"]["nodes"], json::parse("[[-1,0,2,100,70],[0,1,3,55,55]]"));
}

TEST(HtmlPageData, BeyondTheBoundKeepsTheLongestStacksWithTheirMothers) {
  HtmlReportOptions options;
  options.maxStacks = 3;
  const auto run = readThroughPage({fixturePath("nested_recursion.jsonl")}, options);
  const auto all = stacksOfRecords(run.records, run.data);
  const auto kept = stacksOfPage(run.data);
  // main 1000, main;parse 400, main;parse;fact 200 (of 8 stacks).
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::int64_t> totals;
  for (const auto& [stack, figures] : kept) {
    EXPECT_EQ(figures, all.at(stack));
    totals.push_back(figures.total);
  }
  std::sort(totals.begin(), totals.end());
  EXPECT_EQ(totals, (std::vector<std::int64_t>{200, 400, 1000}));
  EXPECT_EQ(run.data["stacks"]["count"], 8);
  EXPECT_EQ(run.data["stacks"]["omitted"], 5);
  // What hangs directly under a kept stack, each microsecond once:
  // fact;fact 120 under main;parse;fact, util 30, main;fact 60, main;util 0.
  EXPECT_EQ(run.data["stacks"]["omittedTime"], 210);
}

TEST(HtmlPageData, NamesCannotBreakOutOfTheDataElement) {
  const std::string hostile = "</script><script>alert(1)</script> \"q\" \\ <!-- \xff";
  const std::string records = "{\"type\":\"ZELMatCodePointDescriptor\",\"content\":{\"id\":0,\"function_name\":" +
                              json(std::string("</script><script>alert(1)</script> \"q\" \\ <!-- ")).dump() +
                              ",\"file_name\":\"a.cpp\",\"line_number\":1}}\n"
                              "{\"type\":\"FrameHierarchy\",\"content\":{\"mother_id\":null,\"child_id\":0}}\n"
                              "{\"type\":\"ZELMatFrameDescriptor\",\"content\":{\"id\":0,\"code_point_id\":0}}\n";
  ZELMatHtmlReport page;
  mat::report::ZELMatFrameStream stream(page);
  std::istringstream in(records);
  stream.readRun(in, hostile);
  std::ostringstream out;
  page.writePage(out, stream.places());
  const std::string text = out.str();
  // The page's own two script elements end, nothing else does.
  std::size_t ends = 0;
  for (auto at = text.find("</script"); at != std::string::npos; at = text.find("</script", at + 1)) ++ends;
  EXPECT_EQ(ends, 2u);
  EXPECT_EQ(text.find("<!-- \\"), std::string::npos);
  const auto data = pageData(text);
  EXPECT_EQ(data["codePoints"][0]["function"], "</script><script>alert(1)</script> \"q\" \\ <!-- ");
  // The ill-formed byte of the run's name is replaced, so the page stays UTF-8.
  EXPECT_EQ(data["runs"][0], "</script><script>alert(1)</script> \"q\" \\ <!-- \xEF\xBF\xBD");
}

// ---- timeline ---------------------------------------------------------------------

// Frames handed to the page by hand, as the stream hands them over.
class HandFed {
 public:
  HandFed() {
    for (const std::uint64_t id : {0, 1, 2}) {
      const char* names[] = {"f0", "f1", "f2"};
      _points.push_back(CodePoint{id, names[id], "t.cpp", static_cast<std::int64_t>(10 * id + 1), 0});
      _places.locate(_points.back());  // each at a place and point of its own: f0 at 0
    }
  }
  const mat::report::ZELMatPlaceTable& places() const { return _places; }
  // A frame whose stack is `stack` (code points 0..2 from the root).
  void frame(ZELMatHtmlReport& page, std::uint64_t id, const std::vector<int>& stack, std::int64_t start,
             std::int64_t content, std::optional<std::uint64_t> thread, std::size_t run = 0) {
    std::vector<const CodePoint*> points;
    for (const int p : stack) points.push_back(&_points[static_cast<std::size_t>(p)]);
    mat::report::FrameStatistic statistic;
    statistic.opening = {1, 1};
    statistic.content = {content, content};
    statistic.closing = {2, 2};
    SettledFrame f;
    f.run = run;
    f.runName = run == 0 ? "first" : "second";
    f.id = id;
    f.codePoint = points.back();
    f.stack = points;
    f.threadStack = points.size();
    f.statistic = statistic;
    f.selfTime = content;
    f.startTimeUs = start;
    f.thread = thread;
    page.frame(f);
  }

 private:
  std::vector<CodePoint> _points;
  mat::report::ZELMatPlaceTable _places;
};

json timelineOf(const ZELMatHtmlReport& page, const mat::report::ZELMatPlaceTable& places) {
  return json::parse(page.dataJson(places))["timeline"];
}

TEST(HtmlTimeline, OneLanePerThreadFromTheEarliestFrame) {
  ZELMatHtmlReport page;
  HandFed fed;
  fed.frame(page, 1, {0, 1}, 1'000'100, 50, 1);
  fed.frame(page, 0, {0}, 1'000'000, 400, 1);
  fed.frame(page, 2, {2}, 1'000'050, 30, 2);
  const auto timeline = timelineOf(page, fed.places());
  ASSERT_EQ(timeline["threads"].size(), 2u);
  EXPECT_EQ(timeline["threads"][0]["name"], "thread 1");
  EXPECT_EQ(timeline["threads"][1]["name"], "thread 2");
  // [start, opening, content, closing, depth, row], ordered by start.
  EXPECT_EQ(timeline["threads"][0]["spans"], json::parse("[[0,1,400,2,0,0],[100,1,50,2,1,1]]"));
  EXPECT_EQ(timeline["threads"][1]["spans"], json::parse("[[50,1,30,2,0,2]]"));
  // The rows are the table's, largest total first: f0, f1, f2.
}

TEST(HtmlTimeline, NoStartTimesNoTimeline) {
  ZELMatHtmlReport page;
  mat::report::ZELMatFrameStream stream(page);
  std::ifstream in(fixturePath("nested_recursion.jsonl"), std::ios::binary);
  stream.readRun(in, "run");
  EXPECT_TRUE(timelineOf(page, stream.places()).is_null());
}

struct ThinningCase {
  const char* name;
  std::size_t maxSpans;
  std::size_t width;
  std::vector<std::int64_t> contents;  // one root frame each, one after the other
  std::vector<std::int64_t> shown;     // content times of the spans kept
};
void PrintTo(const ThinningCase& c, std::ostream* out) { *out << c.name; }

class HtmlTimelineThinning : public ::testing::TestWithParam<ThinningCase> {};

TEST_P(HtmlTimelineThinning, KeepsTheLongestFramesThatShow) {
  const auto& c = GetParam();
  HtmlReportOptions options;
  options.maxTimelineSpans = c.maxSpans;
  options.timelineWidth = c.width;
  ZELMatHtmlReport page(options);
  HandFed fed;
  std::int64_t start = 0;
  for (std::size_t i = 0; i < c.contents.size(); ++i) {
    fed.frame(page, i, {0}, start, c.contents[i], 7);
    start += c.contents[i] + 3;
  }
  const auto lane = timelineOf(page, fed.places())["threads"][0];
  std::vector<std::int64_t> shown;
  for (const auto& span : lane["spans"]) shown.push_back(span[2]);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(lane["frames"], c.contents.size());
  EXPECT_EQ(lane["omitted"], c.contents.size() - c.shown.size());
}

std::vector<std::int64_t> shuffledRange(std::int64_t n) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1);
  // A fixed interleaving: long and short frames alternate through the run.
  std::vector<std::int64_t> mixed;
  for (std::size_t i = 0, j = values.size() - 1; i <= j && j < values.size(); ++i, --j) {
    mixed.push_back(values[i]);
    if (i != j) mixed.push_back(values[j]);
  }
  return mixed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlTimelineThinning,
    ::testing::Values(
        // Whole run 1000 µs over 10 pixels: frames under 100 µs do not show.
        ThinningCase{"ShorterThanAPixel", 100, 10, {497, 50, 97, 244}, {97, 244, 497}},
        ThinningCase{"OverTheBoundTheLongest", 2, 2000, {30, 10, 50, 20, 40}, {40, 50}},
        // Many more frames than the bound: the memory is thinned while
        // reading, the result is the same.
        ThinningCase{"ThinnedWhileReading", 5, 1000000, shuffledRange(1000), {996, 997, 998, 999, 1000}},
        ThinningCase{
            "ThinnedWhileReadingEqualLengths", 5, 1000000, std::vector<std::int64_t>(300, 9), {9, 9, 9, 9, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlPageData, ADeepChainOfStacksAndTheBoundOnEqualTimes) {
  // 3000 stacks, one inside the other, each of 1 µs: more stacks than the
  // first size of the page's index holds, and a bound that cuts among equals.
  constexpr int kDepth = 3000;
  for (const std::size_t bound : {std::size_t{50000}, std::size_t{100}}) {
    HtmlReportOptions options;
    options.maxStacks = bound;
    ZELMatHtmlReport page(options);
    HandFed fed;
    std::vector<int> stack;
    for (int d = 0; d < kDepth; ++d) stack.push_back(d % 3);
    for (int d = kDepth - 1; d >= 0; --d) {  // children settle first
      fed.frame(page, static_cast<std::uint64_t>(d), std::vector<int>(stack.begin(), stack.begin() + d + 1), d, 1, 1);
    }
    const auto data = json::parse(page.dataJson(fed.places()));
    const auto& nodes = data["stacks"]["nodes"];
    const auto kept = std::min<std::size_t>(bound, kDepth);
    ASSERT_EQ(nodes.size(), kept) << "bound " << bound;
    // The outermost ones stay, each under the one before it; the own work
    // of each is its time less its child's, all of it for the innermost.
    for (std::size_t i = 0; i < kept; ++i) {
      const int self = i + 1 == static_cast<std::size_t>(kDepth) ? 1 : 0;
      EXPECT_EQ(nodes[i], json::array({static_cast<std::int64_t>(i) - 1, i % 3, 1, 1, self})) << i;
    }
    EXPECT_EQ(data["stacks"]["count"], kDepth);
    EXPECT_EQ(data["stacks"]["omitted"], kDepth - kept);
    EXPECT_EQ(data["stacks"]["omittedTime"], kept < kDepth ? 1 : 0);
  }
}

// ---- many code points -----------------------------------------------------------------

// f0 (1000 µs) holding f1 (300) and f2 (50) on thread 1, f2 (20) alone on
// thread 2: the table's rows are f0, f1, f2 by total time.
std::string pageOfThreeCodePoints(std::size_t maxCodePoints) {
  HtmlReportOptions options;
  options.maxCodePoints = maxCodePoints;
  ZELMatHtmlReport page(options);
  HandFed fed;
  fed.frame(page, 1, {0, 1}, 10, 300, 1);
  fed.frame(page, 2, {0, 2}, 400, 50, 1);
  fed.frame(page, 0, {0}, 0, 1000, 1);
  fed.frame(page, 3, {2}, 200, 20, 2);
  std::ostringstream out;
  page.writePage(out, fed.places());
  return out.str();
}

struct CodePointBoundCase {
  const char* name;
  std::size_t maxCodePoints;
  std::vector<std::string> rows;         // functions in the table, in its order
  std::vector<std::vector<int>> stacks;  // kept stacks as rows from the root
  std::vector<std::size_t> laneSpans;    // timeline frames kept per thread
  std::int64_t omittedStackTime;
};
void PrintTo(const CodePointBoundCase& c, std::ostream* out) { *out << c.name; }

class HtmlCodePointBound : public ::testing::TestWithParam<CodePointBoundCase> {};

TEST_P(HtmlCodePointBound, KeepsTheRowsWithTheMostTimeAndSaysWhatIsLeftOut) {
  const auto& c = GetParam();
  const auto page = pageOfThreeCodePoints(c.maxCodePoints);
  const auto data = pageData(page);
  std::vector<std::string> rows;
  for (const auto& row : data["codePoints"]) rows.push_back(row["function"]);
  EXPECT_EQ(rows, c.rows);

  std::vector<std::vector<int>> stacks;
  for (const auto& node : data["stacks"]["nodes"]) {
    const auto mother = node[0].get<std::int64_t>();
    stacks.push_back(mother < 0 ? std::vector<int>{} : stacks[static_cast<std::size_t>(mother)]);
    stacks.back().push_back(node[1].get<int>());
  }
  EXPECT_EQ(stacks, c.stacks);
  EXPECT_EQ(data["stacks"]["count"], 4);
  EXPECT_EQ(data["stacks"]["omitted"], 4 - c.stacks.size());
  EXPECT_EQ(data["stacks"]["omittedTime"], c.omittedStackTime);

  std::vector<std::size_t> laneSpans;
  for (const auto& lane : data["timeline"]["threads"]) {
    laneSpans.push_back(lane["spans"].size());
    EXPECT_EQ(lane["omitted"], lane["frames"].get<std::size_t>() - lane["spans"].size());
    for (const auto& span : lane["spans"]) EXPECT_LT(span[5].get<std::size_t>(), rows.size());
  }
  EXPECT_EQ(laneSpans, c.laneSpans);

  const auto left = 3 - c.rows.size();
  if (left == 0) {
    // A run that fits gets the page it always got: no note, no extra data.
    EXPECT_EQ(page, pageOfThreeCodePoints(50000));
    EXPECT_FALSE(data.contains("codePointsOmitted"));
    EXPECT_FALSE(data.contains("roots"));
    EXPECT_EQ(page.find("table-omitted"), std::string::npos);
    EXPECT_EQ(page.find("@@ZELMAT_"), std::string::npos);
    return;
  }
  // Own work of the rows left out: f2's 70 µs, and f1's 300 with it.
  const std::int64_t leftSelf = left == 1 ? 70 : 370;
  EXPECT_EQ(data["codePointsOmitted"], json({{"count", left}, {"self", leftSelf}}));
  // The run's root frames, whatever the page keeps of them.
  EXPECT_EQ(data["roots"], json({{"calls", 2}, {"codePoints", 3}, {"total", 1020}}));
  std::ostringstream note;
  note << "The table lists the " << c.rows.size() << " code points with the most total time, of 3 in this page's runs. "
       << "The other " << left << ", with " << leftSelf << " µs of own work (" << (left == 1 ? "6.9" : "36.3")
       << "% of the time in root frames), are left out";
  EXPECT_THAT(page, HasSubstr(note.str()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlCodePointBound,
    ::testing::Values(CodePointBoundCase{"AllFit", 3, {"f0", "f1", "f2"}, {{0}, {0, 1}, {0, 2}, {2}}, {3, 1}, 0},
                      // f2's stacks go with its row: the one under f0 counts as time left
                      // out of the flame graph, the root one too.
                      CodePointBoundCase{"OneLeftOut", 2, {"f0", "f1"}, {{0}, {0, 1}}, {2, 0}, 70},
                      CodePointBoundCase{"OnlyTheLongest", 1, {"f0"}, {{0}}, {1, 0}, 370}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- command line --------------------------------------------------------------------

TEST(HtmlCommand, WritesTheWholePageOrFailsAsDocumented) {
  const auto dir = testDir();
  const auto input = fixturePath("nested_recursion.jsonl").string();
  const auto page = dir / "page.html";

  auto r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", page.string(), input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto text = Slurp(page);
  EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(text.find("@@ZELMAT_"), std::string::npos) << "a marker left in the page";
  EXPECT_THAT(text, HasSubstr("<style>\n/* Style of the zelmat-report page."));
  EXPECT_EQ(pageData(text)["codePoints"].size(), 4u);
  // Nothing to fetch: no address of another file or host anywhere.
  for (const char* reference : {"src=", "href=", "http:", "https:", "@import", "url("}) {
    EXPECT_EQ(text.find(reference), std::string::npos) << reference;
  }

  r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {input, "--html"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("option '--html' needs a value"));

  r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", (dir / "no-such-folder" / "page.html").string(), input});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot write"));
}

TEST(HtmlCommand, ComparisonWritesTheNewRunsPageWithVerdictsAndKeepsTheGate) {
  const auto dir = testDir();
  const auto base = fixturePath("nested_recursion.jsonl").string();
  const auto next = demoRun().string();
  const auto page = dir / "difference.html";
  const auto r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--compare", "--html", page.string(), base, next});
  const auto plain = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--compare", base, next});
  EXPECT_EQ(r.status, plain.status) << r.err;
  EXPECT_EQ(r.out, plain.out) << "the table on standard output stays as it is";
  const auto data = pageData(Slurp(page));
  ASSERT_TRUE(data["comparison"].is_object());
  EXPECT_EQ(data["comparison"]["base"], fixturePath("nested_recursion.jsonl").string());
  // One comparison row per line of the plain table but its heading and the
  // summary (a blank line, two lines, and the base's frame 8 that never
  // closed: a run cut short) after it.
  EXPECT_THAT(plain.out, HasSubstr("\nbase run cut short: 1 frame open at its end"));
  EXPECT_EQ(data["comparison"]["rows"].size(),
            static_cast<std::size_t>(std::count(plain.out.begin(), plain.out.end(), '\n') - 5));
  // The page is the new run's: the demo's code points, each with the
  // verdict of its comparison row (none of them is in the base run).
  ASSERT_FALSE(data["codePoints"].empty());
  for (const auto& cp : data["codePoints"]) {
    EXPECT_THAT(cp["file"].get<std::string>(), HasSubstr("ZELMatDemo"));
    EXPECT_EQ(cp["verdict"], "too few") << cp["function"];
  }
}

// ---- in the browser ------------------------------------------------------------------

struct BrowserCheck {
  std::optional<json> result;  // empty: no browser could start
  std::string skipReason;
};

// Runs check-page.mjs on `page` with the further arguments `extra`.
BrowserCheck checkInBrowser(const fs::path& page, const fs::path& screenshot, const std::vector<std::string>& extra) {
  if (std::system("command -v node > /dev/null 2>&1") != 0) return {std::nullopt, "node is not on PATH"};
  const fs::path script = fs::path(ZELMAT_TEST_SOURCE_DIR) / "node-browser" / "check-page.mjs";
  std::vector<std::string> args{script.string(), "--page", page.string(), "--screenshot", screenshot.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // node from PATH: the shell that runs the line looks it up.
  const auto r = RunProgram("node", args);
  if (r.status == 77) return {std::nullopt, r.err};
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return {json::object(), ""};
  return {json::parse(r.out), ""};
}

std::vector<std::int64_t> nodesOf(const json& boxes, bool withRoot = false) {
  std::vector<std::int64_t> nodes;
  for (const auto& box : boxes) {
    if (withRoot || box["node"].get<std::int64_t>() >= 0) nodes.push_back(box["node"]);
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::vector<std::int64_t> numbers(const json& texts) {
  std::vector<std::int64_t> values;
  for (const auto& t : texts) values.push_back(std::stoll(t.get<std::string>()));
  return values;
}

TEST(HtmlInBrowser, DemoPageDrawsZoomsSortsAndSearches) {
  const auto dir = testDir();
  const auto page = dir / "demo.html";
  const auto r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", page.string(), demoRun().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto data = pageData(Slurp(page));
  const auto& nodes = data["stacks"]["nodes"];
  const auto& rows = data["codePoints"];

  // Zoom into the first stack below a root stack that has stacks of its own
  // under it; the page must then show it, its ancestors and its subtree only.
  std::vector<std::vector<std::int64_t>> children(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i][0] >= 0) children[nodes[i][0].get<std::size_t>()].push_back(static_cast<std::int64_t>(i));
  }
  std::optional<std::int64_t> target;
  for (std::size_t i = 0; i < nodes.size() && !target; ++i) {
    if (nodes[i][0] >= 0 && !children[i].empty()) target = static_cast<std::int64_t>(i);
  }
  ASSERT_TRUE(target) << "the demo's run has no stack three deep";
  std::vector<std::int64_t> zoomView{-1};
  for (auto i = *target; i >= 0; i = nodes[static_cast<std::size_t>(i)][0]) zoomView.push_back(i);
  for (std::vector<std::int64_t> todo = children[static_cast<std::size_t>(*target)]; !todo.empty();) {
    const auto i = todo.back();
    todo.pop_back();
    zoomView.push_back(i);
    for (const auto c : children[static_cast<std::size_t>(i)]) todo.push_back(c);
  }
  std::sort(zoomView.begin(), zoomView.end());

  // Search for the function of that stack.
  const std::string function = rows[nodes[static_cast<std::size_t>(*target)][1].get<std::size_t>()]["function"];
  std::vector<std::int64_t> matching;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (rows[nodes[i][1].get<std::size_t>()]["function"].get<std::string>().find(function) != std::string::npos) {
      matching.push_back(static_cast<std::int64_t>(i));
    }
  }

  const auto check = checkInBrowser(page, dir / "demo.png", {"--zoom", std::to_string(*target), "--search", function});
  if (!check.result) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + check.skipReason);
  const auto& seen = *check.result;
  std::cout << "screenshot: " << (dir / "demo.png").string() << '\n';
  EXPECT_GT(fs::file_size(dir / "demo.png"), 1000u);

  EXPECT_EQ(seen["errors"], json::array());
  EXPECT_EQ(seen["requests"], json::array()) << "the page loaded something";
  EXPECT_EQ(seen["rows"], rows.size());

  std::vector<std::int64_t> all(nodes.size());
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(nodesOf(seen["boxes"]), all) << "one box per stack";

  const auto& tip = seen["tooltip"];
  const auto& tipNode = nodes[tip["node"].get<std::size_t>()];
  const auto& tipRow = rows[tipNode[1].get<std::size_t>()];
  EXPECT_TRUE(tip["visible"].get<bool>());
  const std::string tipText = tip["text"];
  EXPECT_THAT(tipText, HasSubstr(tipRow["function"].get<std::string>()));
  EXPECT_THAT(tipText,
              HasSubstr(tipRow["file"].get<std::string>() + ":" + std::to_string(tipRow["line"].get<std::int64_t>())));
  EXPECT_THAT(tipText, HasSubstr("calls" + std::to_string(tipNode[2].get<std::int64_t>())));
  // Total and self in microseconds, exact even where also shown rounded.
  EXPECT_THAT(tipText, HasSubstr(std::to_string(tipNode[3].get<std::int64_t>()) + " µs, "));
  EXPECT_THAT(tipText, ::testing::EndsWith(std::to_string(tipNode[4].get<std::int64_t>()) + " µs"));

  EXPECT_EQ(nodesOf(seen["zoomed"], true), zoomView);
  for (const auto& box : seen["zoomed"]) {
    if (box["node"] == *target) {
      EXPECT_NEAR(box["width"].get<double>(), seen["flameWidth"].get<double>(), 2.0);
    }
  }
  EXPECT_EQ(nodesOf(seen["afterRootClick"]), all) << "a click on the root zooms out";
  EXPECT_EQ(nodesOf(seen["afterReset"]), all) << "the reset control zooms out";
  EXPECT_EQ(seen["search"]["matches"], json(matching));

  EXPECT_EQ(seen["initialSort"]["total"], "descending");
  const auto calls = numbers(seen["callsFirstClick"]["values"]);
  EXPECT_TRUE(std::is_sorted(calls.rbegin(), calls.rend())) << "first click: largest first";
  EXPECT_EQ(seen["callsFirstClick"]["sort"]["calls"], "descending");
  const auto callsAgain = numbers(seen["callsSecondClick"]["values"]);
  EXPECT_TRUE(std::is_sorted(callsAgain.begin(), callsAgain.end())) << "second click: smallest first";
  EXPECT_EQ(seen["callsSecondClick"]["sort"]["calls"], "ascending");
  const auto names = seen["functionClick"]["values"].get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), rows.size());
}

// A generated run with many more code points than the table keeps: the
// page stays small, lists the bound's rows with a note of the others, and
// draws its flame graph.
TEST(HtmlInBrowser, RunOfVeryManyCodePointsStaysSmallAndSaysWhatItLeftOut) {
  const auto dir = testDir();
  const auto run = dir / "wide.jsonl";
  ASSERT_EQ(RunProgram(ZELMAT_MAKE_RUN_EXECUTABLE, {"--frames", "60000", "--code-points", "60000", "--calls", "even",
                                                    "--max-depth", "16", "--seed", "3", "--out", run.string()})
                .status,
            0);
  const auto page = dir / "wide.html";
  const auto r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", page.string(), run.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  // Totals per place, read with none of the tool's reader.
  const auto records = readRecords(run);
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::int64_t> totals;
  for (const auto& frame : records.frames) {
    totals[records.codePoints.at(frame.codePoint)] += frame.content.value_or(0);
  }
  ASSERT_GT(totals.size(), 20000u) << "the generator met too few code points to show the bound";

  const auto text = Slurp(page);
  EXPECT_LT(text.size(), 2'000'000u) << "the page grows with the code points";
  const auto data = pageData(text);
  const auto& rows = data["codePoints"];
  ASSERT_EQ(rows.size(), 2000u);
  EXPECT_EQ(data["codePointsOmitted"]["count"], totals.size() - 2000);
  // The rows kept are those with the most time: none left out has more.
  std::int64_t leastKept = std::numeric_limits<std::int64_t>::max();
  for (const auto& row : rows) {
    const auto total = row["total"].get<std::int64_t>();
    EXPECT_EQ(totals.at({row["function"], row["file"], row["line"]}), total);
    leastKept = std::min(leastKept, total);
    totals.erase({row["function"], row["file"], row["line"]});
  }
  for (const auto& [place, total] : totals) EXPECT_LE(total, leastKept) << std::get<0>(place);
  for (const auto& node : data["stacks"]["nodes"]) EXPECT_LT(node[1].get<std::size_t>(), rows.size());

  // The page's figures are the run's, whatever it leaves out: its root time
  // that of the root frames of --rows, the kept rows' own work and the note's
  // adding up to it, the stacks left out holding no more than it.
  const auto frameRows = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--rows", run.string()});
  ASSERT_EQ(frameRows.status, 0) << frameRows.err;
  std::int64_t rootTime = 0;
  std::uint64_t rootCalls = 0;
  {
    std::istringstream lines(frameRows.out);
    for (std::string line; std::getline(lines, line);) {
      const auto row = json::parse(line);
      if (!row["mother_id"].is_null()) continue;
      ++rootCalls;
      if (!row["content_elapsed_us"].is_null()) rootTime += row["content_elapsed_us"].get<std::int64_t>();
    }
  }
  EXPECT_EQ(data["roots"], json({{"calls", rootCalls}, {"codePoints", totals.size() + 2000}, {"total", rootTime}}));
  std::int64_t keptSelf = 0, keptRootTime = 0;
  for (const auto& row : rows) keptSelf += row["self"].get<std::int64_t>();
  EXPECT_EQ(keptSelf + data["codePointsOmitted"]["self"].get<std::int64_t>(), rootTime);
  for (const auto& node : data["stacks"]["nodes"]) {
    if (node[0].get<std::int64_t>() < 0) keptRootTime += node[3].get<std::int64_t>();
  }
  ASSERT_LT(keptRootTime, rootTime - rootTime / 5)
      << "the page should leave out much of the root time to show the fault";
  EXPECT_LE(data["stacks"]["omittedTime"].get<std::int64_t>(), rootTime);
  EXPECT_GE(data["stacks"]["omittedTime"].get<std::int64_t>() + keptRootTime, rootTime);

  const auto check = checkInBrowser(page, dir / "wide.png", {});
  if (!check.result) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + check.skipReason);
  const auto& seen = *check.result;
  EXPECT_EQ(seen["errors"], json::array());
  EXPECT_EQ(seen["rows"], 2000);
  // Drawn: the root box is the run's root time, so the kept root stacks
  // take their share of its width, not all of it.
  double rootBoxes = 0;
  for (const auto& box : seen["boxes"]) {
    const auto node = box["node"].get<std::int64_t>();
    if (node >= 0 && data["stacks"]["nodes"][static_cast<std::size_t>(node)][0].get<std::int64_t>() < 0) {
      rootBoxes += box["width"].get<double>();
    }
  }
  const double flameWidth = seen["flameWidth"].get<double>();
  EXPECT_LT(rootBoxes / flameWidth, 0.9) << "the kept root stacks fill the root box as if they were all of it";
  std::int64_t widestRoot = -1;
  double widestRootWidth = 0;
  for (const auto& box : seen["boxes"]) {
    const auto node = box["node"].get<std::int64_t>();
    if (node >= 0 && data["stacks"]["nodes"][static_cast<std::size_t>(node)][0].get<std::int64_t>() < 0 &&
        box["width"].get<double>() > widestRootWidth) {
      widestRoot = node;
      widestRootWidth = box["width"].get<double>();
    }
  }
  ASSERT_GE(widestRoot, 0);
  EXPECT_NEAR(
      widestRootWidth / flameWidth,
      data["stacks"]["nodes"][static_cast<std::size_t>(widestRoot)][3].get<double>() / static_cast<double>(rootTime),
      0.002);
  // The tooltip's share of the widest box is of the run's root time.
  ASSERT_TRUE(seen["tooltip"].is_object());
  const auto& widest = data["stacks"]["nodes"][seen["tooltip"]["node"].get<std::size_t>()];
  char share[32];
  std::snprintf(share, sizeof share, "%.1f%% of all", 100.0 * widest[3].get<double>() / static_cast<double>(rootTime));
  EXPECT_THAT(seen["tooltip"]["text"].get<std::string>(), HasSubstr(share));
  ASSERT_TRUE(seen["tableNote"].is_string()) << "no visible note of the code points left out";
  EXPECT_THAT(
      seen["tableNote"].get<std::string>(),
      HasSubstr("The other " + std::to_string(data["codePointsOmitted"]["count"].get<std::size_t>()) + ", with "));
  EXPECT_THAT(seen["flameNote"].get<std::string>(), HasSubstr("stacks, the shortest"));
  std::vector<std::int64_t> all(data["stacks"]["nodes"].size());
  std::iota(all.begin(), all.end(), 0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(nodesOf(seen["boxes"]), all) << "one box per stack kept";
}

// A comparison's page with start times: the difference colours, the
// comparison table and the timeline lanes.
TEST(HtmlInBrowser, DifferenceViewAndTimeline) {
  const auto dir = testDir();
  ZELMatHtmlReport report;
  HandFed fed;
  // Thread 1: f0 holding f1 and f2; thread 2: f1 alone.
  fed.frame(report, 1, {0, 1}, 10, 300, 1);
  fed.frame(report, 2, {0, 2}, 400, 500, 1);
  fed.frame(report, 0, {0}, 0, 1000, 1);
  fed.frame(report, 3, {1}, 200, 600, 2);
  // Each row at the place of the code point it names (f0 at place 0), named
  // by the page's places.
  auto row = [](const std::string& function, mat::report::ZELMatVerdict verdict) {
    mat::report::ZELMatComparisonRow r;
    r.nextPlace = r.basePlace = static_cast<mat::report::PlaceId>(function[1] - '0');
    r.base.timed = r.next.timed = 10;
    r.content.base.p50 = 100.0;
    r.content.next.p50 = verdict == mat::report::ZELMatVerdict::slower ? 150.0 : 60.0;
    r.content.changePercent = 100.0 * (*r.content.next.p50 - *r.content.base.p50) / *r.content.base.p50;
    r.verdict = verdict;
    return r;
  };
  // f0 is slower only through its callee f1: a pale colour of its own, so
  // that the strong colour points at f1.
  report.setComparison({row("f1", mat::report::ZELMatVerdict::slower), row("f2", mat::report::ZELMatVerdict::faster),
                        row("f0", mat::report::ZELMatVerdict::slowerInCallees)},
                       "base.jsonl", {});
  const auto page = dir / "difference.html";
  {
    std::ofstream out(page, std::ios::binary);
    report.writePage(out, fed.places());
  }
  const auto data = pageData(Slurp(page));
  ASSERT_EQ(data["codePoints"].size(), 3u);

  const auto check = checkInBrowser(page, dir / "difference.png", {});
  if (!check.result) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + check.skipReason);
  const auto& seen = *check.result;
  EXPECT_EQ(seen["errors"], json::array());

  // Boxes coloured by their code point's verdict: slower red, faster blue,
  // slower only in its callees pale purple, none of them the grey of `same`.
  std::map<std::string, std::set<std::string>> colours;
  for (const auto& box : seen["boxes"]) {
    const auto node = box["node"].get<std::int64_t>();
    if (node < 0) continue;
    const auto& cp = data["codePoints"][data["stacks"]["nodes"][static_cast<std::size_t>(node)][1].get<std::size_t>()];
    colours[cp["verdict"].is_null() ? "none" : cp["verdict"].get<std::string>()].insert(box["background"]);
  }
  EXPECT_EQ(colours["slower"], std::set<std::string>{"rgb(215, 48, 39)"});
  EXPECT_EQ(colours["faster"], std::set<std::string>{"rgb(44, 123, 182)"});
  EXPECT_EQ(colours["slower in callees"], std::set<std::string>{"rgb(194, 165, 207)"});

  ASSERT_TRUE(seen["comparison"].is_object());
  EXPECT_EQ(seen["comparison"]["rows"].size(), 3u);
  // The raw p beside the adjusted one, for both measures.
  EXPECT_EQ(seen["comparison"]["headings"],
            json::array({"function", "location", "base_timed", "new_timed", "base_p50", "new_p50", "change", "p",
                         "p_adj", "base_self", "new_self", "self_change", "self_p", "self_p_adj", "verdict"}));

  // Coloured by function instead, no box keeps a verdict's colour.
  for (const auto& box : seen["comparison"]["boxesByName"]) {
    EXPECT_NE(box["background"], "rgb(215, 48, 39)");
    EXPECT_NE(box["background"], "rgb(44, 123, 182)");
  }

  ASSERT_TRUE(seen["timeline"].is_object());
  EXPECT_EQ(seen["timeline"]["lanes"], json::array({"thread 1 · 3 frames", "thread 2 · 1 frame"}));
  EXPECT_EQ(seen["timeline"]["spans"], 4);
  EXPECT_EQ(seen["timeline"]["range"], "0 µs to 1.00 ms from the first frame");
  // Thread 2's frame: 200 µs from the first, 603 µs long (opening, content,
  // closing), with a margin of 2 % on each side.
  EXPECT_EQ(seen["timeline"]["rangeAfterClick"], "188 µs to 815 µs from the first frame");
}

// ---- a run that hands work across threads, with trace lines ------------------------------

// The trace streams of PageBus, switched on (into a file of this process)
// before they are made.
struct PageTrace {
  static PageTrace& get() {
    static PageTrace* trace = [] {
      static const fs::path file = kOutputDir / ("page-trace." + std::to_string(::getpid()) + ".log");
      fs::create_directories(kOutputDir);
      ::setenv("PageBus", "ALL", 1);
      ::setenv("PageBus_lvl", "Verbose", 1);
      ::setenv("PageBus_out", file.c_str(), 1);
      std::atexit([] { fs::remove(file); });
      return new PageTrace;
    }();
    return *trace;
  }
  zelmat::test::ChannelStreams<PageBus, PageBus::mat_apply> apply;
  zelmat::test::ChannelStreams<PageBus, PageBus::mat_cache> cache;
};

ZELMatCodePoint applyCommand("materials/Command.cpp", 10, "applyCommand");
ZELMatCodePoint paintPart("materials/Paint.cpp", 20, "paintPart");
ZELMatCodePoint paintFace("materials/Paint.cpp", 30, "paintFace");
ZELMatCodePoint saveResult("materials/Store.cpp", 40, "saveResult");

// A command hands parts to paint to a pool of 8 threads, in random trees
// (a task hands more parts on, from its own frame or the one inside it), and
// some painted parts to a second pool to save; every frame writes trace
// lines, the command more than a tooltip lists. The tracker's records (with
// start times and trace lines) go to `file`.
void recordLinkedRun(const fs::path& file, unsigned seed) {
  PageTrace& trace = PageTrace::get();
  std::ofstream records(file, std::ios::binary);
  ZELMatPerformanceTracker tracker(&records, nullptr);
  tracker.setWriteStartTimes(true);
  tracker.setTraceLines(true);
  tracker.subscribeTo(mat::frame::getImmediateTopic());
  using namespace std::chrono_literals;
  {
    zelmat::test::TaskPool savers(2);
    zelmat::test::TaskPool painters(8);
    std::function<void(ZELMatTaskLink, int, unsigned)> paint = [&](ZELMatTaskLink link, int depth, unsigned s) {
      ZELMatTaskScope scope(link);
      std::mt19937 random(s);
      ZELMatFrame part(paintPart);
      const ZELMatTaskLink own = ZELMatTaskLink::here();
      trace.apply.info << "painting part " << s % 1000 << " at depth " << depth << std::endl;
      ZELMatFrame face(paintFace);
      std::this_thread::sleep_for(1ms + std::chrono::microseconds(random() % 2000));
      trace.cache.verbose << "face of part " << s % 1000 << " cached" << std::endl;
      const ZELMatTaskLink from = random() % 2 ? own : ZELMatTaskLink::here();
      const unsigned children = depth < 2 ? 1 + random() % 3 : 0;
      for (unsigned i = 0; i < children; ++i) {
        painters.submit(
            [&paint, from, depth, next = static_cast<unsigned>(random())] { paint(from, depth + 1, next); });
      }
      if (depth == 1) {
        savers.submit([&trace, from] {
          ZELMatTaskScope saving(from);
          ZELMatFrame save(saveResult);
          std::this_thread::sleep_for(2ms);
          trace.cache.warning << "saved a painted part" << std::endl;
        });
      }
    };
    ZELMatFrame command(applyCommand);
    trace.apply.info << "apply: 4 parts to paint" << std::endl;
    const ZELMatTaskLink link = ZELMatTaskLink::here();
    for (unsigned i = 0; i < 4; ++i) {
      painters.submit([&paint, link, s = seed + i] { paint(link, 0, s); });
      trace.apply.verbose << "handed part " << i << " over" << std::endl;
    }
    // Six lines well inside the command's frame: the page's end of a frame is
    // its phases rounded down to microseconds, so a line written in its last
    // microseconds may fall after it.
    trace.apply.verbose << "waiting for the painters" << std::endl;
    painters.waitIdle();  // the painters hand parts to the savers, never the other way
    savers.waitIdle();
    trace.apply.info << "apply: all parts painted" << std::endl;
    trace.apply.info << "apply: done" << std::endl;
  }
  tracker.flush();
}

// Where each recorded frame stands on the page's timeline: (lane, index).
using SpanAt = std::pair<std::size_t, std::size_t>;
std::map<std::size_t, SpanAt> spansOfRecords(const RecordedRun& run, const json& timeline, std::int64_t origin) {
  std::map<std::pair<std::string, std::int64_t>, std::vector<SpanAt>> byStart;  // (lane name, start)
  const auto& threads = timeline["threads"];
  for (std::size_t l = 0; l < threads.size(); ++l) {
    for (std::size_t k = 0; k < threads[l]["spans"].size(); ++k) {
      byStart[{threads[l]["name"].get<std::string>(), threads[l]["spans"][k][0].get<std::int64_t>()}].push_back({l, k});
    }
  }
  std::map<std::size_t, SpanAt> at;
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    const auto& f = run.frames[i];
    if (!f.start) continue;
    auto& candidates = byStart[{"thread " + std::to_string(f.thread), *f.start - origin}];
    // Frames of one thread starting in the same microsecond: the outer first.
    EXPECT_FALSE(candidates.empty()) << "frame " << f.id << " not on the page";
    if (candidates.empty()) continue;
    at[i] = candidates.front();
    candidates.erase(candidates.begin());
  }
  return at;
}

// The earliest frame or trace line: the timeline's origin.
std::int64_t originOf(const RecordedRun& run) {
  std::int64_t origin = std::numeric_limits<std::int64_t>::max();
  for (const auto& f : run.frames)
    if (f.start) origin = std::min(origin, *f.start);
  for (const auto& line : run.lines) origin = std::min(origin, line.time);
  return origin;
}

class LinkedRunPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kOutputDir);
    recordLinkedRun(records(), 7);
  }
  static fs::path records() { return kOutputDir / ("linked-run." + std::to_string(::getpid()) + ".jsonl"); }
  static void TearDownTestSuite() {
    // scripts/page-screenshot.sh takes the run from here.
    if (const char* keep = std::getenv("ZELMAT_KEEP_LINKED_RUN")) {
      fs::copy_file(records(), fs::path(keep) / "linked-run.jsonl", fs::copy_options::overwrite_existing);
    }
    fs::remove(records());
  }
};

// The page's data: the stacks through links (or each thread's own with
// threadsApart), each link between the frames' spans, every frame at its
// depth on its own thread, every trace line on its thread's lane.
TEST_F(LinkedRunPage, DataFollowsTheLinksAndPlacesTheLines) {
  const auto run = readRecords(records());
  std::size_t links = 0;
  std::set<std::uint64_t> threads;
  for (const auto& f : run.frames) {
    links += f.link ? 1 : 0;
    threads.insert(f.thread);
  }
  ASSERT_GE(links, 12u) << "the seeds give bushy trees";
  ASSERT_GE(threads.size(), 9u) << "the command's thread and at least 8 others";

  const auto page = readThroughPage({records()});
  EXPECT_EQ(stacksOfPage(page.data), stacksOfRecords(page.records, page.data, true));
  // The command's stack holds the parts painted and the parts saved, through links.
  bool savedUnderTheCommand = false;
  for (const auto& [path, figures] : stacksOfPage(page.data)) {
    const auto name = [&](std::int64_t row) { return page.data["codePoints"][row]["function"].get<std::string>(); };
    EXPECT_EQ(name(path.front()), "applyCommand") << "a root that is not the command: links not followed";
    savedUnderTheCommand |= name(path.back()) == "saveResult" && path.size() >= 4;
  }
  EXPECT_TRUE(savedUnderTheCommand);

  // --threads-apart: each thread's roots stay roots; the timeline still
  // draws the links.
  const auto dir = testDir();
  const auto apartPage = dir / "apart.html";
  const auto r =
      RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", apartPage.string(), "--threads-apart", records().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto apart = pageData(Slurp(apartPage));
  EXPECT_EQ(stacksOfPage(apart), stacksOfRecords(run, apart, false));
  EXPECT_EQ(apart["timeline"]["links"], page.data["timeline"]["links"]);

  const auto& timeline = page.data["timeline"];
  const auto origin = originOf(run);
  const auto at = spansOfRecords(run, timeline, origin);
  std::set<std::vector<std::size_t>> expected;
  for (const auto& [i, span] : at) {
    const auto& f = run.frames[i];
    std::size_t depth = 0;
    for (auto m = f.mother; m; m = run.frames[*m].mother) ++depth;
    EXPECT_EQ(timeline["threads"][span.first]["spans"][span.second][4], depth) << "frame " << f.id;
    if (f.link) {
      const auto& from = at.at(run.indexOf.at(*f.link));
      expected.insert({from.first, from.second, span.first, span.second});
    }
  }
  EXPECT_EQ(expected.size(), links);
  EXPECT_EQ(timeline["links"].get<std::set<std::vector<std::size_t>>>(), expected);
  EXPECT_EQ(timeline["linksOmitted"], 0);

  std::map<std::string, std::multiset<std::tuple<std::int64_t, std::string, std::string, std::string>>> lines, shown;
  for (const auto& line : run.lines) {
    lines["thread " + std::to_string(line.thread)].insert({line.time - origin, line.channel, line.level, line.text});
  }
  for (const auto& lane : timeline["threads"]) {
    for (const auto& line : lane.value("lines", json::array())) {
      const auto& kind = timeline["lineKinds"][line[1].get<std::size_t>()];
      shown[lane["name"].get<std::string>()].insert({line[0].get<std::int64_t>(), kind[0].get<std::string>(),
                                                     kind[1].get<std::string>(), line[2].get<std::string>()});
    }
  }
  EXPECT_EQ(shown, lines);
  EXPECT_EQ(timeline["traceLines"], json({{"count", run.lines.size()}, {"omitted", 0}}));
  // The table ignores the lines: the same rows as the plain report's.
  ASSERT_EQ(page.data["codePoints"].size(), page.table.size());
  for (std::size_t r = 0; r < page.table.size(); ++r) {
    EXPECT_EQ(page.data["codePoints"][r]["calls"], page.table[r].calls);
    EXPECT_EQ(page.data["codePoints"][r]["self"], page.table[r].selfTime);
  }
}

// Links and lines beyond the page's bounds are left out, and the page says so.
TEST_F(LinkedRunPage, BeyondItsBoundsThePageKeepsTheFirstLinksAndLines) {
  const auto run = readRecords(records());
  HtmlReportOptions options;
  options.maxTimelineLinks = 3;
  options.maxTraceLines = 5;
  options.traceLineText = 12;
  const auto page = readThroughPage({records()}, options);
  const auto& timeline = page.data["timeline"];
  std::size_t links = 0;
  for (const auto& f : run.frames) links += f.link ? 1 : 0;
  EXPECT_EQ(timeline["links"].size(), 3u);
  EXPECT_EQ(timeline["linksOmitted"], links - 3);
  EXPECT_EQ(timeline["traceLines"], json({{"count", run.lines.size()}, {"omitted", run.lines.size() - 5}}));
  std::multiset<std::string> kept, first;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& text = run.lines[i].text;
    first.insert(text.size() <= 12 ? text : text.substr(0, 12) + "[...]");
  }
  for (const auto& lane : timeline["threads"])
    for (const auto& line : lane.value("lines", json::array())) kept.insert(line[2]);
  EXPECT_EQ(kept, first) << "the first lines the run took, cut";

  const auto dir = testDir();
  {
    std::ofstream out(dir / "bounded.html", std::ios::binary);
    out << page.page;
  }
  const auto check = checkInBrowser(dir / "bounded.html", dir / "bounded.png", {"--links", "1"});
  if (!check.result) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + check.skipReason);
  const auto& seen = *check.result;
  EXPECT_EQ(seen["errors"], json::array());
  const std::string status = seen["timeline"]["detail"]["status"];
  EXPECT_THAT(status,
              HasSubstr(std::to_string(links - 3) + " links join frames that are not both in this page: 3 links are."));
  EXPECT_THAT(status, HasSubstr("The page holds the first 5 of the run's " + std::to_string(run.lines.size()) +
                                " trace lines."));
  EXPECT_EQ(seen["timeline"]["detail"]["links"].size(), 3u);
}

// The page in the browser: the flame graph's boxes of linked stacks inside
// their mothers' boxes, an arrow from each linking frame to the frame it
// linked, a mark per trace line with its text on hover, and each frame's
// tooltip with the lines written on its thread while it was open.
TEST_F(LinkedRunPage, InTheBrowserTheLinksAndLinesAreDrawnWhereTheyBelong) {
  const auto dir = testDir();
  const auto page = dir / "linked.html";
  const auto r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--html", page.string(), records().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto data = pageData(Slurp(page));
  const auto& nodes = data["stacks"]["nodes"];
  const auto& timeline = data["timeline"];

  const auto check = checkInBrowser(page, dir / "linked.png", {"--links", "1"});
  if (!check.result) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + check.skipReason);
  const auto& seen = *check.result;
  EXPECT_EQ(seen["errors"], json::array());

  // Each box below its mother's and within its width; a box per stack.
  std::map<std::int64_t, json> boxOf;
  for (const auto& box : seen["boxes"]) boxOf[box["node"].get<std::int64_t>()] = box;
  ASSERT_EQ(boxOf.size(), nodes.size() + 1) << "a box per stack and the root";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& box = boxOf[static_cast<std::int64_t>(i)];
    const auto& mother = boxOf[nodes[i][0].get<std::int64_t>()];
    EXPECT_NEAR(box["top"].get<double>(), mother["top"].get<double>() + 18, 0.5) << i;
    EXPECT_GE(box["left"].get<double>(), mother["left"].get<double>() - 0.5) << i;
    EXPECT_LE(box["left"].get<double>() + box["width"].get<double>(),
              mother["left"].get<double>() + mother["width"].get<double>() + 0.5)
        << i;
  }

  const auto& detail = seen["timeline"]["detail"];
  // Every link drawn once, from inside the linking frame's box to the left
  // edge of the linked frame's box.
  std::set<std::vector<std::size_t>> drawn;
  for (const auto& link : detail["links"]) {
    const auto split = [](const std::string& key) {
      const auto colon = key.find(':');
      return std::pair<std::size_t, std::size_t>(std::stoul(key.substr(0, colon)), std::stoul(key.substr(colon + 1)));
    };
    const auto [ft, fk] = split(link["from"]);
    const auto [tt, tk] = split(link["to"]);
    EXPECT_TRUE(drawn.insert({ft, fk, tt, tk}).second) << "drawn twice: " << link.dump();
    const auto& a = link["fromBox"];
    const auto& b = link["toBox"];
    const double x1 = link["start"][0], y1 = link["start"][1], x2 = link["end"][0], y2 = link["end"][1];
    EXPECT_GE(x1, a["left"].get<double>() - 0.5) << link.dump();
    EXPECT_LE(x1, a["right"].get<double>() + 0.5) << link.dump();
    EXPECT_GT(y1, a["top"].get<double>()) << link.dump();
    EXPECT_LT(y1, a["bottom"].get<double>()) << link.dump();
    EXPECT_NEAR(x2, b["left"].get<double>(), 0.5) << link.dump();
    EXPECT_GT(y2, b["top"].get<double>()) << link.dump();
    EXPECT_LT(y2, b["bottom"].get<double>()) << link.dump();
  }
  EXPECT_EQ(drawn, timeline["links"].get<std::set<std::vector<std::size_t>>>());
  EXPECT_FALSE(drawn.empty());

  // The marks: every line of a lane in exactly one mark of that lane, the
  // mark where its time is, its tooltip with its text.
  std::map<std::size_t, std::vector<int>> covered;
  for (const auto& mark : detail["marks"]) {
    const auto t = mark["thread"].get<std::size_t>();
    EXPECT_EQ(mark["lane"], std::to_string(t));
    const auto& lines = timeline["threads"][t]["lines"];
    auto& hits = covered[t];
    hits.resize(lines.size());
    const std::string tip = mark["tooltip"].is_string() ? mark["tooltip"].get<std::string>() : "";
    for (auto k = mark["first"].get<std::size_t>(); k <= mark["last"].get<std::size_t>(); ++k) {
      ++hits[k];
      const auto& kind = timeline["lineKinds"][lines[k][1].get<std::size_t>()];
      const std::string text = lines[k][2];
      if (k - mark["first"].get<std::size_t>() < 5) {
        std::string shown = "[";  // appended piece by piece: GCC 12 misreads the chain of + here (-Wrestrict)
        shown.append(kind[1].get<std::string>())
            .append("][")
            .append(kind[0].get<std::string>())
            .append("] ")
            .append(text);
        EXPECT_THAT(tip, HasSubstr(shown));
      }
    }
  }
  for (std::size_t t = 0; t < timeline["threads"].size(); ++t) {
    const auto count = timeline["threads"][t].value("lines", json::array()).size();
    if (count == 0) continue;
    EXPECT_EQ(covered[t], std::vector<int>(count, 1)) << "lane " << t;
  }

  // A frame's tooltip: the lines of its thread while it was open, five at
  // most and a count of the rest.
  std::size_t withLines = 0, cut = 0;
  for (const auto& span : detail["spans"]) {
    if (span["width"].get<double>() < 4) continue;  // too narrow to hover surely
    const std::string key = span["key"];
    const auto t = std::stoul(key.substr(0, key.find(':')));
    const auto& s = timeline["threads"][t]["spans"][std::stoul(key.substr(key.find(':') + 1))];
    const auto from = s[0].get<std::int64_t>();
    const auto to = from + s[1].get<std::int64_t>() + s[2].get<std::int64_t>() + s[3].get<std::int64_t>();
    std::vector<std::string> inside;
    for (const auto& line : timeline["threads"][t].value("lines", json::array())) {
      if (line[0] >= from && line[0] <= to) inside.push_back(line[2]);
    }
    ASSERT_TRUE(span["tooltip"].is_string()) << key;
    const std::string tip = span["tooltip"];
    for (std::size_t k = 0; k < inside.size() && k < 5; ++k) EXPECT_THAT(tip, HasSubstr(inside[k])) << key;
    if (inside.size() > 5) {
      EXPECT_THAT(tip, HasSubstr("… and " + std::to_string(inside.size() - 5) + " more trace lines")) << key;
      ++cut;
    } else {
      EXPECT_THAT(tip, ::testing::Not(HasSubstr("more trace lines"))) << key;
    }
    withLines += inside.empty() ? 0 : 1;
  }
  EXPECT_GE(withLines, 8u);
  EXPECT_EQ(cut, 1u) << "the command's frame holds more lines than a tooltip lists";
}

}  // namespace
