// zelmat-report: reading a tracker's JSON records, the per-code-point table,
// the folded stacks, and the command line (exit status, messages, options).
//
// The recorded runs in report_fixtures/ are written by hand in the tracker's
// record format. nested_recursion.jsonl is
//   frame 0 main                      content 1000
//     frame 1 parse                   300
//       frame 2 fact                  200
//         frame 3 fact                120
//           frame 4 fact              50
//     frame 5 parse                   100
//       frame 6 (unnamed, util.cpp:99) 30
//     frame 7 fact                    60
//     frame 8 (unnamed)               no statistic
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ReportReading.h"
#include "model/ZELMatCodePointSummary.h"
#include "views/ZELMatSummaryTable.h"
#include "model/ZELMatSummarySink.h"
#include "views/ZELMatFoldedStackTree.h"
#include "reader/ZELMatFrameStream.h"
#include "ZELMatRecordText.h"
#include "model/ZELMatRecordTypes.h"
#include "ZELMatTestSupport.h"

namespace {

using mat::report::testing::Diagnostic;
using mat::report::testing::ReportReading;
using ::testing::HasSubstr;

// Declared here because the stream tests read fixtures with it long before its definition, which
// stands with the command-line helpers. Both must stay in this unnamed namespace, or calls would
// find two different functions.
std::string slurp(const std::filesystem::path& path);

// ZELMAT_TEST_SOURCE_DIR comes from outside this file and must be a string literal: the
// DirectoryFails case pastes it between two other literals.
std::string fixturePath(const std::string& name) {
  return std::string(ZELMAT_TEST_SOURCE_DIR) + "/report_fixtures/" + name;
}

// Reads the whole text as a single run, so line numbers in the diagnostics count from the start of
// `text`. Use streamRuns() where several runs must pass through one stream.
ReportReading readText(const std::string& text, mat::report::ReadOptions options = {}) {
  return ReportReading::ofText(text, options);
}

// The file is opened in binary mode, so line ends reach the stream as they are stored. A fixture
// that cannot be opened adds a failure naming its path but does not stop the test.
ReportReading readFixture(const std::string& name, mat::report::ReadOptions options = {}) {
  return ReportReading::ofFile(fixturePath(name), options);
}

// Uses the default format, which cuts names to 60 columns; a test of whole names has to call
// formatSummaryTable itself with nameColumns 0.
std::string table(const ReportReading& log) { return log.table(); }
std::string folded(const ReportReading& log) { return log.folded(); }

// Records in the tracker's format; names are given already JSON-escaped.
namespace records = zelmat::test::records;
// The defaults put a code point at a.cpp:1, which is the location seen in most expected tables
// below. Code points that differ only in their function name still get rows of their own, as zeta,
// alpha and idle do in the tie test.
std::string codePointRecord(std::uint64_t id, const std::string& functionJson, const std::string& fileJson = "a.cpp",
                            std::int64_t line = 1) {
  return records::codePoint(id, functionJson, fileJson, line);
}
// The mother comes first, then the child: hierarchyRecord(0, 1) hangs frame 1 below frame 0.
// std::nullopt declares a root frame, which differs from writing no hierarchy record at all: that
// also ends in a root, but with a diagnostic.
std::string hierarchyRecord(std::optional<std::uint64_t> mother, std::uint64_t child) {
  return records::hierarchy(mother, child);
}
// The frame's own identifier comes first and its code point's second; both are plain integers, so
// swapping them compiles and gives other frames.
std::string frameRecord(std::uint64_t id, std::uint64_t codePoint) { return records::frame(id, codePoint); }
// Takes the numbers as text, so that a test can write values an std::int64_t could not carry, such
// as 1.5 or 9223372036854775808.
std::string durationRecord(const std::string& elapsed, const std::string& cpu) {
  return records::duration(elapsed, cpu);
}
// The opening phase is fixed at 3 us elapsed and 1 us CPU, the closing phase at 2 and 1. Only the
// content time enters totals and self times, but the 5 us besides matter at the edge of the 64-bit
// range and show up in the expected CSV rows. Left at its default, the content CPU time gives a
// share of 0.0%.
std::string statisticRecord(std::uint64_t frame, std::int64_t contentElapsed, std::int64_t contentCpu = 0) {
  return records::statistic(frame, 1, records::duration(3, 1), records::duration(contentElapsed, contentCpu),
                            records::duration(2, 1));
}
// Ends the last line too. As long as no element holds a line end itself, element i becomes line i
// + 1, which is what the expected diagnostics count on.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// An unknown identifier adds a failure and yields an empty frame, so the checks that follow
// compare against defaults instead of stopping the test.
const mat::report::testing::KeptFrame& frameById(const ReportReading& log, std::uint64_t id) { return log.frame(id); }

// Totals add up the content of all timed calls, nested ones included: fact has 200 + 120 + 50 + 60
// = 430 over 4 calls, a mean of 107.5. Self times do not overlap: fact has 80 + 70 + 50 + 60 =
// 260, and the column sums to main's 1000. The last row has 2 calls but 1 timed, because frame 8
// has no statistic.
constexpr const char* kRecordedTable =
    "function  location       calls  timed  total_us  mean_us  max_us    cpu  self_us  recursion\n"
    "main      main.cpp:10        1      1      1000   1000.0    1000  80.0%      540          0\n"
    "fact      math.cpp:7         4      4       430    107.5     200  83.7%      260          2\n"
    "parse     parser.cpp:42      2      2       400    200.0     300  75.0%      170          0\n"
    "-         util.cpp:99        2      1        30     30.0      30   0.0%       30          0\n";

// Frames with the same stack share a line: main;parse is frame 1 with 300 - 200 and frame 5 with
// 100 - 30, together 170. A function without a name appears by its location. The untimed frame 8
// leaves no line of its own.
constexpr const char* kRecordedStacks =
    "main 540\n"
    "main;fact 60\n"
    "main;parse 170\n"
    "main;parse;fact 80\n"
    "main;parse;fact;fact 70\n"
    "main;parse;fact;fact;fact 50\n"
    "main;parse;util.cpp:99 30\n";

// With no rows, the columns are just as wide as their titles, two spaces apart. An input without
// records has to print this header and not nothing.
constexpr const char* kEmptyTable =
    "function  location  calls  timed  total_us  mean_us  max_us  cpu  self_us  recursion\n";

// ---------------------------------------------------------------------------
// The recorded run

TEST(ReportRecordedRun, GivesTheTableSortedByTotalTime) {
  const auto log = readFixture("nested_recursion.jsonl");
  // Checked before the table, so that a fixture line the reader refuses is shown by its message
  // and not only as a wrong figure.
  EXPECT_THAT(log.diagnostics(), ::testing::IsEmpty());
  EXPECT_EQ(table(log), kRecordedTable);
}

// Besides the exact text, this checks the rule that makes folded stacks usable as parts of a
// whole: self times neither overlap nor leave gaps, as long as no child takes longer than its
// mother.
TEST(ReportRecordedRun, GivesTheFoldedStacksWhoseSumIsTheRootContentTime) {
  const auto log = readFixture("nested_recursion.jsonl");
  EXPECT_EQ(folded(log), kRecordedStacks);

  // 540 + 60 + 170 + 80 + 70 + 50 + 30 = 1000, the content time of frame 0. The elapsed time of
  // the opening and closing phases is in no stack.
  std::int64_t sum = 0;
  for (const auto& stack : log.foldedStacks()) sum += stack.selfTime;
  EXPECT_EQ(sum, 1000) << "every microsecond of the root's content belongs to exactly one stack";
}

TEST(ReportRecordedRun, SelfTimeIsContentMinusTheDirectChildrensContent) {
  const auto log = readFixture("nested_recursion.jsonl");
  // main: its children parse (300), parse (100) and fact (60); the unnamed
  // frame 8 has no statistic and takes nothing away. The grandchildren
  // are not subtracted again.
  EXPECT_EQ(frameById(log, 0).selfTime, 1000 - 300 - 100 - 60);
  // Only frame 2 is a direct child of frame 1. Taking away frames 3 and 4 as well would count
  // their time twice, since it already lies within frame 2's 200.
  EXPECT_EQ(frameById(log, 1).selfTime, 300 - 200);
  EXPECT_EQ(frameById(log, 2).selfTime, 200 - 120);
  EXPECT_EQ(frameById(log, 4).selfTime, 50) << "a leaf's self time is its content time";
  // An untimed frame has no self time at all, which must stay distinct from a measured zero.
  EXPECT_EQ(frameById(log, 8).selfTime, std::nullopt);

  // Depth counts ancestors of the same code point only: fact under parse is
  // 0, and the lone fact under main is 0 again after the recursion closed.
  EXPECT_EQ(frameById(log, 2).recursionDepth, 0u);
  // Frame 3's stack is main;parse;fact;fact, so one ancestor shares its code point; frame 4 has
  // two such ancestors. The deepest value, 2, is what the table's recursion column shows for fact.
  EXPECT_EQ(frameById(log, 3).recursionDepth, 1u);
  EXPECT_EQ(frameById(log, 4).recursionDepth, 2u);
  // Frame 7 lies directly under main. A depth that counted earlier calls of fact, instead of the
  // ancestors open above the frame, would not be 0 here.
  EXPECT_EQ(frameById(log, 7).recursionDepth, 0u);
}

// The result must equal the same constants as the run in order, so sums, stacks and the order of
// rows may not depend on when a frame is settled.
TEST(ReportRecordedRun, RecordsInAnyOrderGiveTheSameReport) {
  // Resolution waits for the whole input, so a run whose lines are reversed
  // (statistics before their frames, frames before their code points) reads
  // the same.
  std::ifstream in(fixturePath("nested_recursion.jsonl"));
  std::vector<std::string> lines;
  // Inserting at the front reverses the lines as they are read. std::getline drops the line ends
  // and joinLines() puts them back.
  for (std::string line; std::getline(in, line);) lines.insert(lines.begin(), line);
  const auto log = readText(joinLines(lines));
  EXPECT_THAT(log.diagnostics(), ::testing::IsEmpty());
  EXPECT_EQ(table(log), kRecordedTable);
  EXPECT_EQ(folded(log), kRecordedStacks);
}

// ---------------------------------------------------------------------------
// Bad input: each case's message names its line, and the good records
// around it are still reported.

struct BadInputCase {
  // Becomes the suffix of the test's name through the generator at the end of the instantiation,
  // so it must be unique in the suite and made of letters and digits.
  const char* name;
  std::vector<std::string> lines;
  // Compared as a whole, with messages word for word. List them by line number: ReportReading
  // sorts by line, whereas the stream may find a problem on an early line only at the end of the
  // input.
  std::vector<Diagnostic> expected;
  // Counts settled frames that carry a statistic. A frame may survive without one: in
  // TruncatedRecord frame 0 is kept, but its statistic was the broken line, so the count is 0.
  std::size_t timedFrames;  // frames with a statistic that survive
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInputCase. Failures then print the case's name instead of the object's raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

class ReportBadInput : public ::testing::TestWithParam<BadInputCase> {};

// One body serves all cases, so a new kind of bad line needs only a new entry below. Each entry
// must include at least one record that is kept, or hasReport() would be false.
TEST_P(ReportBadInput, IsReportedWithItsLineAndTheRestIsKept) {
  const auto& c = GetParam();
  const auto log = readText(joinLines(c.lines));
  EXPECT_EQ(log.diagnostics(), c.expected);
  std::size_t timed = 0;
  // frames() also holds settled frames without a statistic; these are passed over here, so a lost
  // statistic shows up even when its frame was kept.
  for (const auto& frame : log.frames()) timed += frame.statistic ? 1 : 0;
  EXPECT_EQ(timed, c.timedFrames);
  EXPECT_TRUE(log.hasReport());
}

const std::string kMain = codePointRecord(0, "main");

INSTANTIATE_TEST_SUITE_P(
    Lines, ReportBadInput,
    ::testing::Values(
        BadInputCase{
            "NotJson",
            {kMain, "Recurrence depth: 0", hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 10)},
            {{2,
              "not valid JSON: The JSON document has an improper structure: missing or superfluous commas, "
              "braces, missing keys, etc.; line skipped"}},
            1},
        BadInputCase{"TruncatedRecord",
                     {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0),
                      R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":0,)"},
                     {{4,
                       "not valid JSON: The JSON document has an improper structure: missing or superfluous commas, "
                       "braces, missing keys, etc.; line skipped"}},
                     0},
        BadInputCase{
            "JsonButNotARecord",
            {"[1,2]", R"({"type":7,"content":{}})", R"({"type":"FrameHierarchy","content":[]})", kMain},
            {{1, R"(not a record: expected a JSON object with a string "type" and an object "content"; line skipped)"},
             {2, R"(not a record: expected a JSON object with a string "type" and an object "content"; line skipped)"},
             {3, R"(not a record: expected a JSON object with a string "type" and an object "content"; line skipped)"}},
            0},
        BadInputCase{"UnknownType",
                     {kMain, R"({"type":"ZELMatFrameTimer","content":{"id":0}})", hierarchyRecord(std::nullopt, 0),
                      frameRecord(0, 0), statisticRecord(0, 10)},
                     {{2, R"(unknown record type "ZELMatFrameTimer"; line skipped)"}},
                     1},
        // Task links and trace lines are records of their own that no table
        // reads; a link to a frame that the run never describes leaves its
        // frame a root, with a warning.
        BadInputCase{
            "LinkAndTraceLineRecords",
            {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0),
             R"({"type":"ZELMatFrameLink","content":{"frame_id":0,"linked_frame_id":7}})",
             R"({"type":"ZELMatTraceLine","content":{"thread":1,"time_us":5,"channel":"mat_apply","level":"INFO","text":"x"}})",
             statisticRecord(0, 10)},
            {{4,
              "warning: frame 0 is linked to frame 7, which no record of the run describes; such a frame stays a "
              "root of its thread (told once per run)"}},
            1},
        BadInputCase{
            "DurationOutsideAStatistic",
            {durationRecord("1", "1"), kMain},
            {{1, R"(a "mat::clock::TimerDuration" record stands only inside a statistic record; line skipped)"}},
            0},
        BadInputCase{
            "MissingOrMistypedFields",
            {kMain, R"({"type":"ZELMatFrameDescriptor","content":{"id":1}})",
             R"({"type":"ZELMatFrameDescriptor","content":{"id":-1,"code_point_id":0}})",
             R"({"type":"ZELMatCodePointDescriptor","content":{"id":5,"function_name":7,"file_name":"a","line_number":1}})",
             R"({"type":"FrameHierarchy","content":{"mother_id":"0","child_id":1}})", hierarchyRecord(std::nullopt, 0),
             frameRecord(0, 0),
             // A time of 1.5 and a time beyond the signed range are not microsecond counts.
             R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":0,"call_number":1,"opening_phase":)" +
                 durationRecord("1", "0") + R"(,"content_phase":)" + durationRecord("1.5", "0") +
                 R"(,"closing_phase":)" + durationRecord("1", "0") + "}}",
             R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":0,"call_number":1,"opening_phase":)" +
                 durationRecord("1", "0") + R"(,"content_phase":)" + durationRecord("5", "0") + R"(,"closing_phase":)" +
                 durationRecord("1", "9223372036854775808") + "}}",
             R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":0,"call_number":1,"opening_phase":{"elapsedTime":1,"cpuTime":0}}})"},
            {{2,
              R"("ZELMatFrameDescriptor" record: field "code_point_id" is missing or not an unsigned integer; line skipped)"},
             {3, R"("ZELMatFrameDescriptor" record: field "id" is missing or not an unsigned integer; line skipped)"},
             {4,
              R"("ZELMatCodePointDescriptor" record: field "function_name" is missing or not a string; line skipped)"},
             {5,
              R"("FrameHierarchy" record: field "mother_id" is missing or not an unsigned integer or null; line skipped)"},
             {8,
              R"("ZELMatFramePerformanceStatistic" record: field "content_phase.elapsedTime" is missing or not a signed integer; line skipped)"},
             {9,
              R"("ZELMatFramePerformanceStatistic" record: field "closing_phase.cpuTime" is a number out of the range of a 64-bit signed integer; line skipped)"},
             {10,
              R"("ZELMatFramePerformanceStatistic" record: field "opening_phase" is missing or not a "mat::clock::TimerDuration" record; line skipped)"}},
            0},
        BadInputCase{"StatisticOfAFrameNeverDescribed",
                     {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(9, 20),
                      statisticRecord(0, 10)},
                     {{4, R"(statistic for frame 9, which no "ZELMatFrameDescriptor" record describes; line skipped)"}},
                     1},
        BadInputCase{
            "FrameOfACodePointNeverDescribed",
            {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), hierarchyRecord(0, 1), frameRecord(1, 4),
             statisticRecord(1, 5), statisticRecord(0, 10)},
            {{4,
              R"("FrameHierarchy" record for frame 1, which no "ZELMatFrameDescriptor" record describes; line skipped)"},
             {5,
              R"(frame 1 belongs to code point 4, which no "ZELMatCodePointDescriptor" record describes; line skipped)"},
             {6, R"(statistic for frame 1, which no "ZELMatFrameDescriptor" record describes; line skipped)"}},
            1},
        BadInputCase{"Duplicates",
                     {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), codePointRecord(0, "main"),
                      codePointRecord(0, "other"), frameRecord(0, 0), hierarchyRecord(std::nullopt, 0),
                      statisticRecord(0, 10), statisticRecord(0, 99)},
                     {{5, R"(code point 0 described again differently (first at line 1); line skipped)"},
                      {6, R"(frame 0 described again (first at line 3); line skipped)"},
                      {7, R"(frame 0 has a second "FrameHierarchy" record (first at line 2); line skipped)"},
                      {9, R"(frame 0 has a second statistic record, after its frame was settled; line skipped)"}},
                     1},
        BadInputCase{
            "MissingHierarchyOrMother",
            {kMain, frameRecord(0, 0), hierarchyRecord(7, 1), frameRecord(1, 0), statisticRecord(0, 10),
             statisticRecord(1, 10)},
            {{2, R"(frame 0 has no "FrameHierarchy" record; taken as a root frame)"},
             {3, R"(mother frame 7 of frame 1 has no "ZELMatFrameDescriptor" record; frame 1 taken as a root frame)"}},
            2},
        // A number that no 64-bit integer or double holds, a nesting deeper
        // than the limit: one message each, and the record before is kept.
        BadInputCase{
            "NumbersOutOfRangeAndDeepNesting",
            {kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 10), "[1e999]",
             std::string(100, '[') + std::string(100, ']'),
             R"({"type":"FrameHierarchy","content":{"mother_id":18446744073709551616,"child_id":1}})"},
            {{5, "not valid JSON: Problem while parsing a number; line skipped"},
             {6, "nested deeper than 64 levels; line skipped"},
             {7,
              R"("FrameHierarchy" record: field "mother_id" is a number out of the range of a 64-bit unsigned integer; line skipped)"}},
            1},
        BadInputCase{
            "FieldsInAnyOrderAndUnknownFieldsAreRead",
            {kMain, R"({"content":{"child_id":0,"extra":[1,{"a":null}],"mother_id":null},"type":"FrameHierarchy"})",
             frameRecord(0, 0), statisticRecord(0, 10)},
            {},
            1},
        BadInputCase{"HierarchyLoop",
                     {kMain, hierarchyRecord(2, 1), frameRecord(1, 0), hierarchyRecord(1, 2), frameRecord(2, 0),
                      hierarchyRecord(2, 3), frameRecord(3, 0), statisticRecord(3, 5)},
                     {{2, R"("FrameHierarchy" records loop back to frame 1; frame 1 taken as a root frame)"}},
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// The diagnostic itself is checked by the HierarchyLoop case above; this test looks at the figures
// after the cut. Without the cut, following mothers from frame 3 would never reach a root.
TEST(ReportHierarchy, ALoopIsCutOpenIntoATree) {
  // Frames 1 and 2 name each other as mother, 3 hangs below 2; once the loop
  // is cut at frame 1, the stacks are those of the chain 1 > 2 > 3.
  const auto log =
      readText(joinLines({codePointRecord(0, "f"), hierarchyRecord(2, 1), frameRecord(1, 0), hierarchyRecord(1, 2),
                          frameRecord(2, 0), hierarchyRecord(2, 3), frameRecord(3, 0), statisticRecord(1, 50),
                          statisticRecord(2, 30), statisticRecord(3, 10)}));
  // Frame 1 has 50 - 30 = 20, frame 2 has 30 - 10 = 20 and frame 3 keeps its 10. Frame 2 is no
  // longer the mother of frame 1, so frame 1's 50 is not taken from it.
  EXPECT_EQ(folded(log), "f 20\nf;f 20\nf;f;f 10\n");
  // Frames 1 and 2 are both ancestors with the same code point as frame 3, hence 2.
  EXPECT_EQ(frameById(log, 3).recursionDepth, 2u);
}

TEST(ReportHierarchy, EachStackIsFollowedByTheStacksThatExtendIt) {
  // "f;g" extends "f" and comes before "f2", although ';' sorts after '2'.
  const auto log = readText(
      joinLines({codePointRecord(0, "r"), codePointRecord(1, "f2"), codePointRecord(2, "f"), codePointRecord(3, "g"),
                 hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), hierarchyRecord(0, 1), frameRecord(1, 1),
                 hierarchyRecord(0, 2), frameRecord(2, 2), hierarchyRecord(2, 3), frameRecord(3, 3),
                 statisticRecord(3, 1), statisticRecord(2, 3), statisticRecord(1, 5), statisticRecord(0, 20)}));
  // r keeps 20 - 5 - 3 = 12 and f keeps 3 - 1 = 2. Sorting whole lines as text would put "r;f2"
  // before "r;f;g", because '2' is less than ';'; the expected order is that of a walk down the
  // tree.
  EXPECT_EQ(folded(log), "r 12\nr;f 2\nr;f;g 1\nr;f2 5\n");
}

TEST(ReportReader, BlankLinesAndCarriageReturnsAreIgnoredButCounted) {
  // Line ends written in text mode on the host's platform are "\r\n".
  const std::string text = kMain + "\r\n\r\n   \t\r\n" + hierarchyRecord(std::nullopt, 0) + "\r\n" + frameRecord(0, 0) +
                           "\r\n" + "oops\r\n" + statisticRecord(0, 10);  // no final line end
  const auto log = readText(text);
  // An assertion and not an expectation, because the next lines index the first element.
  ASSERT_EQ(log.diagnostics().size(), 1u);
  // The three lines before the hierarchy record are kMain, one that is empty and one of spaces and
  // a tab. The blank ones are passed over but keep their numbers, so the bad line is the sixth.
  EXPECT_EQ(log.diagnostics()[0].line, 6u);
  // The parser's own reason stands between the two; its words are the parser's.
  EXPECT_THAT(log.diagnostics()[0].message,
              ::testing::AllOf(::testing::StartsWith("not valid JSON: "), ::testing::EndsWith("; line skipped")));
  ASSERT_EQ(log.frames().size(), 1u);
  EXPECT_TRUE(log.frames()[0].statistic.has_value()) << "the last line has no line end";
  EXPECT_EQ(log.recordLineCount(), 5u);
}

// Reads the same fixture twice, strictly and leniently. The strict pass has to complain, or the
// lenient one would prove nothing about ignored text.
TEST(ReportReader, IgnoreTextSkipsTheReadableReportBetweenTheRecords) {
  const auto strict = readFixture("tracker_stdout.txt");
  ASSERT_FALSE(strict.diagnostics().empty());
  // The diagnostics are sorted by line, so the front one is the first bad line of the file and not
  // merely the first one found.
  EXPECT_EQ(strict.diagnostics().front().line, 7u) << "\"Recurrence depth: 0\" is not a record";

  const auto lenient = readFixture("tracker_stdout.txt", {.ignoreText = true});
  EXPECT_THAT(lenient.diagnostics(), ::testing::IsEmpty());
  EXPECT_EQ(folded(lenient), "load 150\nload;decode 250\n");
  // The option may only silence the text between the records; no figure may change with it.
  EXPECT_EQ(table(lenient), table(strict)) << "the records themselves are read alike";
}

// hasReport() tells an empty input, which is a valid report without rows, from an input where no
// line could be used. The command line turns the second into exit status 1, as the
// NoValidRecordFails case checks.
TEST(ReportReader, NothingToReportOnlyWhenRecordLinesWereThereAndNoneWasKept) {
  EXPECT_TRUE(readText("").hasReport());
  EXPECT_TRUE(readText("\n  \n").hasReport());
  EXPECT_TRUE(readText(kMain + "\n").hasReport()) << "a code point alone is a report, with no calls";
  EXPECT_FALSE(readText("x\n").hasReport());
  // The statistic is well-formed JSON of a known type, so being readable is not enough: it must
  // belong to a frame that was described.
  EXPECT_FALSE(readText("x\n" + statisticRecord(0, 1) + "\n").hasReport()) << "a statistic of no frame is not kept";
  // Text skipped on request leaves no record line: the report is empty, not missing.
  EXPECT_TRUE(readText("Recurrence depth: 0\n", {.ignoreText = true}).hasReport());
}

// ---------------------------------------------------------------------------
// Names: JSON escapes are decoded, and the printed forms keep the table and
// the folded lines intact.

struct NameCase {
  const char* name;
  // Put into the JSON as it stands: a backslash meant for the name has to be written escaped here,
  // and once decoded it must equal decodedFunction.
  std::string functionJson;
  std::string fileJson;
  // What the reader must hold in memory after decoding. It can contain a real newline or control
  // byte, which the printed forms below must not.
  std::string decodedFunction;
  std::string decodedFile;
  // Includes the padding between the cells, counted in characters: the function column is at least
  // 8 wide, as its title is, and two spaces follow, so "-" is followed by 9 spaces and a name of
  // three characters by 7.
  std::string tableCells;  // the function and location cells as printed
  // The case's only frame is a root, so this is one name and not a path; a ';' in it would wrongly
  // split it.
  std::string foldedStack;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// Sets the decoded value and the two printed forms side by side, because each treats special
// characters by its own rules.
class ReportNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReportNames, AreReadBackAndPrinted) {
  const auto& c = GetParam();
  const auto log = readText(joinLines({codePointRecord(0, c.functionJson, c.fileJson, 10),
                                       hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 5)}));
  ASSERT_THAT(log.diagnostics(), ::testing::IsEmpty());
  // The assertion above has to hold first: at() throws if the code point record was refused.
  EXPECT_EQ(log.codePoints().at(0).functionName, c.decodedFunction);
  EXPECT_EQ(log.codePoints().at(0).fileName, c.decodedFile);
  // The leading newline ties the cells to the start of a row, and the two trailing spaces to the
  // end of the location column, so extra padding before the cells or a longer location does not
  // pass unnoticed.
  EXPECT_THAT(table(log), HasSubstr("\n" + c.tableCells + "  "));
  EXPECT_EQ(folded(log), c.foldedStack + " 5\n");
}

// The two outputs escape differently. A newline becomes the two characters \n in both, since it
// would break a row or a stack line in two. A semicolon stays in the table but becomes a comma in
// a folded name, where it separates callers from callees. An empty function name is "-" in the
// table, next to its location, while the folded line uses the location itself.
INSTANTIATE_TEST_SUITE_P(
    Escapes, ReportNames,
    ::testing::Values(NameCase{"QuotesAndBackslashes", R"(say \"hi\")", R"(C:\\src\\a.cpp)", R"(say "hi")",
                               R"(C:\src\a.cpp)", R"(say "hi"  C:\src\a.cpp:10)", R"(say "hi")"},
                      NameCase{"EmptyFunctionIsNamedByLocation", "", R"(C:\\src\\a.cpp)", "", R"(C:\src\a.cpp)",
                               R"(-         C:\src\a.cpp:10)", R"(C:\src\a.cpp:10)"},
                      NameCase{"ControlCharacters", R"(a\nb\u0001)", R"(x\ty.cpp)", "a\nb\x01", "x\ty.cpp",
                               R"(a\nb\u0001  x\ty.cpp:10)", R"(a\nb\u0001)"},
                      NameCase{"SemicolonInAFoldedName", "f() [with T = int; U = char]", "t.h",
                               "f() [with T = int; U = char]", "t.h", "f() [with T = int; U = char]  t.h:10",
                               "f() [with T = int, U = char]"},
                      // Escaped or not, UTF-8 names come out as UTF-8, padded by characters, not bytes.
                      NameCase{"NonAsciiAsUtf8", R"(\u00e9t\u00e9)", "caf\xc3\xa9.cpp", "\xc3\xa9t\xc3\xa9",
                               "caf\xc3\xa9.cpp", "\xc3\xa9t\xc3\xa9       caf\xc3\xa9.cpp:10", "\xc3\xa9t\xc3\xa9"},
                      // A path in a legacy code page (Latin-1 here) is not UTF-8: the record
                      // is still read, each ill-formed byte shown as U+FFFD.
                      NameCase{"LegacyCodePageBytesAreReplaced", "g\xe9", "C:\\\\J\\\\r\xf4me\\\\m.cpp",
                               "g\xef\xbf\xbd", "C:\\J\\r\xef\xbf\xbdme\\m.cpp",
                               "g\xef\xbf\xbd        C:\\J\\r\xef\xbf\xbdme\\m.cpp:10", "g\xef\xbf\xbd"},
                      // A cut sequence (the first two bytes of the euro sign) is one
                      // ill-formed subpart, one U+FFFD, as the toolbox's writers count it.
                      NameCase{"ACutSequenceIsOneReplacement", "a\xe2\x82z", "m.cpp", "a\xef\xbf\xbdz", "m.cpp",
                               "a\xef\xbf\xbdz       m.cpp:10", "a\xef\xbf\xbdz"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Figures at the edges

TEST(ReportFigures, ExtremeTimesSaturateInsteadOfWrapping) {
  // The largest content time whose frame's phases (3 and 2 us besides) still fit.
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max() - 5;
  // Two separate roots of the same code point, so that their times meet in one row: neither is a
  // child whose time would be taken from the other.
  const auto log =
      readText(joinLines({kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), hierarchyRecord(std::nullopt, 1),
                          frameRecord(1, 0), statisticRecord(0, kLargest), statisticRecord(1, kLargest)}));
  const auto rows = log.summaries();
  ASSERT_EQ(rows.size(), 1u);
  // The true sum is twice kLargest, far beyond the signed 64-bit range; a plain addition would
  // overflow, which is undefined behaviour in C++. One microsecond more in either frame would
  // instead have it refused, as 3 + content + 2 would no longer fit.
  EXPECT_EQ(rows[0].totalTime, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rows[0].selfTime, std::numeric_limits<std::int64_t>::max());
}

TEST(ReportFigures, AChildLongerThanItsMotherGivesANegativeSelfTimeButAZeroStack) {
  const auto log =
      readText(joinLines({kMain, codePointRecord(1, "child"), hierarchyRecord(std::nullopt, 0), frameRecord(0, 0),
                          hierarchyRecord(0, 1), frameRecord(1, 1), statisticRecord(1, 120), statisticRecord(0, 100)}));
  // 100 - 120. The frame keeps the negative number, so the oddity stays visible.
  EXPECT_EQ(frameById(log, 0).selfTime, -20);
  // A folded stack carries no negative weight, so main is written with 0. The stacks then sum to
  // 120 and not to the root's 100: the sum rule of the recorded run does not hold for such input.
  EXPECT_EQ(folded(log), "main 0\nmain;child 120\n");
}

TEST(ReportFigures, UntimedCodePointsShowDashesAndTiesSortByName) {
  // Equal totals fall back to the function name; a code point without any
  // timed frame has no mean, maximum or CPU share.
  const auto log = readText(joinLines(
      {codePointRecord(0, "zeta"), codePointRecord(1, "alpha"), codePointRecord(2, "idle"),
       hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), hierarchyRecord(std::nullopt, 1), frameRecord(1, 1),
       hierarchyRecord(std::nullopt, 2), frameRecord(2, 2), statisticRecord(0, 40, 10), statisticRecord(1, 40, 30)}));
  // The CPU share is content CPU over content elapsed time: 30 / 40 for alpha and 10 / 40 for
  // zeta. Zeta's record comes first and it still prints second, so the name settles the tie and
  // not the input order. For idle, total and self time are 0, but the figures that would need a
  // division or a timed call are dashes.
  EXPECT_EQ(table(log),
            "function  location  calls  timed  total_us  mean_us  max_us    cpu  self_us  recursion\n"
            "alpha     a.cpp:1       1      1        40     40.0      40  75.0%       40          0\n"
            "zeta      a.cpp:1       1      1        40     40.0      40  25.0%       40          0\n"
            "idle      a.cpp:1       1      0         0        -       -      -        0          0\n");
}

// ---------------------------------------------------------------------------
// The stream: frames handed over one by one, several runs

// What a sink was handed, frame by frame.
struct SeenFrame {
  // Needed beside `id`, because identifiers start afresh in each run and are unique only within
  // one.
  std::size_t run;
  std::uint64_t id;
  std::optional<std::uint64_t> motherId;
  // Starts at the root and ends with the frame's own function, so it is never shorter than one
  // entry's name.
  std::string stack;  // function names joined by ';'
  std::uint64_t recursionDepth;
  std::optional<std::int64_t> selfTime;
  // Absent unless the statistic record carried a start time; the same goes for `thread`.
  std::optional<std::int64_t> startTimeUs;
  std::optional<std::uint64_t> thread;
};

// Overrides just the frame callback and leaves the sink's other callbacks at their defaults. It
// copies the names into strings, so what it kept holds no pointer to the stream's code points.
struct RecordingSink : mat::report::ZELMatFrameSink {
  std::vector<SeenFrame> frames;
  void frame(const mat::report::SettledFrame& f) override {
    std::string stack;
    // Joins the raw function names. Unlike in the folded output, a function without a name adds an
    // empty part here and not its location.
    for (const auto* point : f.stack) stack += (stack.empty() ? "" : ";") + point->functionName;
    frames.push_back({f.run, f.id, f.motherId, stack, f.recursionDepth, f.selfTime, f.startTimeUs, f.thread});
  }
};

// Bundles the sink with the diagnostics so that both outlive the stream that filled them.
struct StreamedRun {
  RecordingSink sink;
  std::vector<mat::report::StreamDiagnostic> diagnostics;
};

// Reads each text as one run.
std::unique_ptr<StreamedRun> streamRuns(const std::vector<std::string>& runs) {
  // The stream is built on a reference to this sink. On the heap the sink keeps its address when
  // the result is returned.
  auto result = std::make_unique<StreamedRun>();
  mat::report::ZELMatFrameStream stream(result->sink);
  // One stream reads all the texts, so state carried wrongly from one run to the next would show.
  // A new stream for each text would hide it.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::istringstream in(runs[i]);
    stream.readRun(in, "run" + std::to_string(i));
  }
  // Has to be taken before the return, because the stream and its list end with this function.
  result->diagnostics = stream.diagnostics();
  return result;
}

// Checks the order of delivery that sinks build on: a frame comes once its own figures are
// complete, and self time needs the children's content first.
TEST(ReportStream, HandsOverChildrenBeforeTheirMotherWithTheirStack) {
  const auto streamed = streamRuns({slurp(fixturePath("nested_recursion.jsonl"))});
  const auto& frames = streamed->sink.frames;
  // All nine frames are handed over, including frame 8, which has no statistic.
  ASSERT_EQ(frames.size(), 9u);
  std::set<std::uint64_t> settled;
  for (const auto& f : frames) {
    // When a frame arrives, its mother must not be among those already seen. Roots have no mother
    // and pass.
    EXPECT_FALSE(f.motherId && settled.contains(*f.motherId)) << "frame " << f.id << " after its mother";
    settled.insert(f.id);
  }
  const auto innermost = std::find_if(frames.begin(), frames.end(), [](const SeenFrame& f) { return f.id == 4; });
  // Stops the test here if frame 4 is missing, since the next lines dereference the iterator.
  ASSERT_NE(innermost, frames.end());
  EXPECT_EQ(innermost->stack, "main;parse;fact;fact;fact");
  EXPECT_EQ(innermost->recursionDepth, 2u);
  EXPECT_EQ(frames.back().id, 0u) << "the root comes last";
  EXPECT_EQ(frames.back().selfTime, 540);
  EXPECT_FALSE(frames.back().startTimeUs.has_value()) << "the tracker wrote no start times";
}

// Both fields are optional in the record: here they are present, while the recorded run above has
// neither and must be read just as well.
TEST(ReportStream, ReadsTheStartTimeAndThreadOfAStatisticWhenPresent) {
  std::string statistic = statisticRecord(0, 10);
  // The record's text ends in two closing braces, the content's and the record's own. Inserting
  // two characters before the end puts the new fields inside the content object.
  statistic.insert(statistic.size() - 2, R"(,"start_time":1766448000123456,"thread":3)");
  const auto streamed =
      streamRuns({joinLines({kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statistic})});
  EXPECT_THAT(streamed->diagnostics, ::testing::IsEmpty());
  ASSERT_EQ(streamed->sink.frames.size(), 1u);
  EXPECT_EQ(streamed->sink.frames[0].startTimeUs, 1766448000123456);
  EXPECT_EQ(streamed->sink.frames[0].thread, 3u);
}

// The tracker's order, and the same records shuffled and reversed, give the
// same table and stacks: out of order, frames wait for what they miss.
TEST(ReportStream, AGeneratedRunInAnyOrderGivesTheSameReport) {
  // An array and not a pointer to a literal, because mkdtemp writes the name it has chosen over
  // the X characters.
  char pattern[] = "/tmp/zelmat-make-run-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir(pattern);
  // The paths stand in single quotes because std::system hands the line to a shell, which would
  // otherwise split them at spaces. The fixed --seed asks for the same run each time.
  const std::string command = "'" + std::string(ZELMAT_MAKE_RUN_EXECUTABLE) +
                              "' --frames 3000 --code-points 40 --max-depth 10 --seed 5 --out '" +
                              (dir / "run.jsonl").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string inOrder = slurp(dir / "run.jsonl");
  // The text is in memory by now, so the directory can go before the checks, and a failing one
  // leaves no files behind.
  std::filesystem::remove_all(dir);

  std::vector<std::string> lines;
  std::istringstream split(inOrder);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // 3000 frames with a hierarchy, a frame and a statistic record each make 9000 lines; the code
  // points come on top. A generator that left out a kind of record would fall short here.
  ASSERT_GT(lines.size(), 9000u);
  std::vector<std::string> shuffled = lines;
  // The fixed seed keeps a failure repeatable with the same standard library. The result may not
  // depend on which order comes out.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const std::vector<std::string> reversed(lines.rbegin(), lines.rend());

  // Uses EXPECT and not ASSERT inside, because GoogleTest's fatal assertions return without a
  // value and so do not compile in a lambda that returns a string.
  const auto report = [](const std::string& text) {
    const auto log = readText(text);
    EXPECT_THAT(log.diagnostics(), ::testing::IsEmpty());
    EXPECT_EQ(log.frames().size(), 3000u);
    return table(log) + folded(log);
  };
  // There is no hand-written table for a generated run: the reading in the tracker's own order is
  // the reference for the other two.
  const std::string expected = report(inOrder);
  EXPECT_EQ(report(joinLines(shuffled)), expected);
  EXPECT_EQ(report(joinLines(reversed)), expected);
}

// ---------------------------------------------------------------------------
// Frames of several threads, their records interleaved

// three_threads.jsonl: main (frame 0) runs work (2, then 6) on one thread;
// two workers each run job (1 and 4) with a step inside (3 and 5), their
// outermost frames roots while main is open. Each frame is settled when its
// statistic comes, whatever the other threads have open.
TEST(ReportThreads, InterleavedFramesAreSettledAsTheirStatisticsCome) {
  const auto streamed = streamRuns({slurp(fixturePath("three_threads.jsonl"))});
  EXPECT_THAT(streamed->diagnostics, ::testing::IsEmpty());
  std::vector<std::uint64_t> order;
  std::map<std::uint64_t, std::string> stacks;
  // The order and the stacks are collected apart, so that a wrong nesting and a wrong moment of
  // settling fail as separate checks.
  for (const auto& f : streamed->sink.frames) {
    order.push_back(f.id);
    stacks[f.id] = f.stack;
  }
  // Frame 6 of the main thread comes between jobs 1 and 4 of the workers, and the steps 3 and 5
  // before the jobs that hold them. A single stack of open frames shared by the threads could not
  // produce this order.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 5, 1, 6, 4, 0}));
  EXPECT_EQ(stacks[5], "job;step") << "a worker's frame nests under its own thread's root";
  EXPECT_EQ(stacks[6], "main;work");

  const auto log = readFixture("three_threads.jsonl");
  // main;work is 300 + 200 from frames 2 and 6, which leaves main 500 of its 1000. The jobs start
  // at the root, so their time lies beside main's and is not part of it.
  EXPECT_EQ(folded(log), "job 100\njob;step 140\nmain 500\nmain;work 500\n");
  EXPECT_EQ(log.frame(0).selfTime, 1000 - 300 - 200) << "another thread's frames are not main's children";
}

// The views that sum by stack trust each frame's sharedStack: the part of
// its stack that the frame before had. It must never claim more than that,
// in order, interleaved across threads, out of order, or across runs.
TEST(ReportStream, EachFrameSaysOnlyWhatItSharesWithTheFrameBefore) {
  // Checks the claim from outside, by remembering the previous frame's stack and comparing entry
  // by entry. It sets an upper bound only: a frame may claim less than it really shares, and a
  // stream that claimed nothing at all is caught by the `shares` flag of the cases.
  struct SharedStackSink : mat::report::ZELMatFrameSink {
    // Entries are compared by place and occurrence and not by pointer, because these two say
    // whether two stack entries are the same node for a view that sums by stack.
    std::vector<std::pair<mat::report::PlaceId, std::uint32_t>> last;  // the frame before's stack, by point
    // The largest std::size_t stands for "no run yet", so the very first frame takes the new-run
    // branch and must claim 0 as well.
    std::size_t lastRun = static_cast<std::size_t>(-1);
    std::size_t frames = 0, sharedFrames = 0;
    void frame(const mat::report::SettledFrame& f) override {
      ++frames;
      // At a new run the remembered stack is cleared as well, so a non-zero claim also fails the
      // bound below.
      if (f.run != lastRun) {
        EXPECT_EQ(f.sharedStack, 0u) << "the first frame of run " << f.run;
        last.clear();
      }
      // In the recorded run frame 3, with a stack of 4, follows frame 4, with a stack of 5, so it
      // may claim at most 4.
      EXPECT_LE(f.sharedStack, std::min(last.size(), f.stack.size())) << "frame " << f.id;
      // Bounded by both stacks as well as by the claim: a wrong claim is already reported above,
      // and the loop must not read past either end because of it.
      for (std::size_t i = 0; i < std::min({f.sharedStack, last.size(), f.stack.size()}); ++i) {
        EXPECT_EQ(last[i], std::pair(f.stack[i]->place, f.stack[i]->placeOccurrence))
            << "frame " << f.id << " at " << i;
      }
      if (f.sharedStack > 0) ++sharedFrames;
      // Has to come after the comparison, since this replaces the stack that the current frame was
      // measured against.
      last.clear();
      for (const auto* point : f.stack) last.emplace_back(point->place, point->placeOccurrence);
      lastRun = f.run;
    }
  };
  const std::string nested = slurp(fixturePath("nested_recursion.jsonl"));
  std::vector<std::string> lines;
  std::istringstream split(nested);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  const std::vector<std::string> reversed(lines.rbegin(), lines.rend());
  // Whether some frame shares a part: in three_threads.jsonl no frame
  // settles right after a relative of its own thread.
  const std::vector<std::tuple<const char*, std::vector<std::string>, bool>> cases = {
      {"in order", {nested}, true},
      {"threads interleaved", {slurp(fixturePath("three_threads.jsonl"))}, false},
      {"out of order", {joinLines(reversed)}, true},
      {"two runs", {nested, slurp(fixturePath("three_threads.jsonl"))}, true},
  };
  // Each case starts with a new sink and a new stream, but the runs of one case pass through the
  // same stream. That makes "two runs" a test of what happens at the border between them.
  for (const auto& [name, runs, shares] : cases) {
    SCOPED_TRACE(name);
    SharedStackSink sink;
    mat::report::ZELMatFrameStream stream(sink);
    for (const auto& run : runs) {
      std::istringstream in(run);
      stream.readRun(in, name);
    }
    // Without any frame, the checks inside the sink would never have run and the case would pass
    // empty.
    EXPECT_GT(sink.frames, 0u);
    // Guards against a stream that always claims 0, which is correct but useless, and pins down
    // that the interleaved fixture gives no sharing.
    EXPECT_EQ(sink.sharedFrames > 0, shares);
  }
}

TEST(ReportStream, EachRunHasItsOwnIdentifiersAndPlacesShareARow) {
  const std::string run = slurp(fixturePath("nested_recursion.jsonl"));
  mat::report::ZELMatSummarySink twoRuns;
  mat::report::ZELMatFrameStream stream(twoRuns);
  // The same text twice, so frame and code point identifiers collide fully; only the separation by
  // run keeps them from being reported as duplicates.
  for (int i = 0; i < 2; ++i) {
    std::istringstream in(run);
    stream.readRun(in, "night" + std::to_string(i));
  }
  EXPECT_THAT(stream.diagnostics(), ::testing::IsEmpty()) << "frame 0 of the second run is its own";
  ASSERT_EQ(stream.runs().size(), 2u);
  EXPECT_EQ(stream.runs()[1].frameCount, 9u);
  const auto rows = twoRuns.summaries();
  // Four places and not eight: rows are joined across runs by place, whereas frames are kept
  // apart.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].functionName, "main");
  EXPECT_EQ(rows[0].calls, 2u);
  // 540 from each run. The calls add up the same way: 1 + 1 for main and 4 + 4 for fact.
  EXPECT_EQ(rows[0].selfTime, 1080);
  EXPECT_EQ(rows[1].functionName, "fact");
  EXPECT_EQ(rows[1].calls, 8u);
}

// Two runs in one file: identifiers start again from 0 and code points are
// described anew; the second run's frames are its own.
TEST(ReportStream, RunsConcatenatedInOneFileAreReadOneAfterTheOther) {
  const std::string first =
      joinLines({kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 10)});
  const std::string second = joinLines(
      {codePointRecord(0, "other"), hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 7)});
  mat::report::ZELMatFoldedStackTree tree;
  mat::report::ZELMatFrameStream stream(tree);
  std::istringstream in(first + second);
  stream.readRun(in, "two");
  // Only the changed name is worth a message. The second frame 0, its hierarchy and its statistic
  // pass without one, although in the Duplicates case such repeats are refused.
  ASSERT_EQ(stream.diagnostics().size(), 1u);
  EXPECT_EQ(stream.diagnostics()[0].line, 5u);
  // The moment decides: in the Duplicates case the differing description comes before frame 0 has
  // its statistic and is skipped, while here frame 0 is already settled and the new description
  // takes over.
  EXPECT_EQ(stream.diagnostics()[0].message,
            "code point 0 described again differently (first at line 1); the frames that follow take the new "
            "description");
  std::ostringstream lines;
  tree.write(lines);
  // The first run's 10 us stay under the old name: a new description does not reach back to frames
  // already handed over.
  EXPECT_EQ(lines.str(), "main 10\nother 7\n");
}

TEST(ReportStream, KeepsABoundedNumberOfDiagnosticsButCountsThemAll) {
  std::string garbage;
  // With <= the loop writes one bad line more than the stream keeps, the smallest input that
  // separates the list from the count.
  for (std::size_t i = 0; i <= mat::report::ZELMatFrameStream::kKeptDiagnostics; ++i) garbage += "x\n";
  RecordingSink sink;
  mat::report::ZELMatFrameStream stream(sink);
  std::istringstream in(garbage);
  stream.readRun(in, "garbage");
  EXPECT_EQ(stream.diagnostics().size(), mat::report::ZELMatFrameStream::kKeptDiagnostics);
  // The count goes on past the kept list, so whoever needs the number of problems must ask
  // diagnosticCount() and not the list's size.
  EXPECT_EQ(stream.diagnosticCount(), mat::report::ZELMatFrameStream::kKeptDiagnostics + 1);
}

TEST(ReportStream, ALineOverTheLimitIsSkippedWithoutBeingKept) {
  // One byte over the limit. The content is nested brackets, which would earn a different message
  // if the line were parsed, so the expected text also shows that the length is judged first.
  const std::string tooLong(mat::report::ZELMatFrameStream::kMaxLineBytes + 1, '[');
  const auto log = readText(
      joinLines({kMain, tooLong, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 10)}));
  EXPECT_EQ(log.diagnostics(),
            (std::vector<Diagnostic>{{2, "line longer than 16777216 bytes (16 MiB); line skipped"}}));
  // The records after the long line are read as usual, so skipping it has to find its line end and
  // carry on from there.
  EXPECT_EQ(folded(log), "main 10\n");
}

TEST(ReportStream, ALineThatNeverEndsIsNamedAtTheLimitAndEndsTheInput) {
  // An endless stream of zero bytes, as a device of zeros gives.
  class Zeros : public std::streambuf {
   public:
    // Counts the bytes handed out so far. It is public because the diagnostic handler below reads
    // it to learn when a message came.
    std::size_t served = 0;

   protected:
    // The stream buffer calls this whenever its chunk is used up. Offering the same chunk again
    // makes the input endless without using memory.
    int_type underflow() override {
      served += sizeof _chunk;
      setg(_chunk, _chunk, _chunk + sizeof _chunk);
      // The value of the next character, a zero byte. It is not the end-of-file value, so the
      // reader never sees an end.
      return 0;
    }

   private:
    // The braces fill it with zeros; the array is 65536 bytes long, the step in which `served`
    // grows.
    char _chunk[1 << 16] = {};
  } zeros;
  std::istream in(&zeros);
  RecordingSink sink;
  mat::report::ZELMatFrameStream stream(sink);
  std::vector<std::pair<std::string, std::size_t>> seen;  // message, bytes read by then
  // Set before readRun(), because the test needs the moment of each message and the stored list
  // would give only the texts afterwards.
  stream.setDiagnosticHandler([&](const mat::report::StreamDiagnostic& d) {
    seen.emplace_back(std::to_string(d.line) + ": " + d.message, zeros.served);
  });
  // False tells the caller that the input was not read to its end. This also shows that the call
  // returns at all on an endless stream.
  EXPECT_FALSE(stream.readRun(in, "zeros"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "1: line longer than 16777216 bytes (16 MiB); line skipped");
  // The first message must come while the line is still being read: fewer than 32 MiB had been
  // served by then, against more than 1 GiB by the second message.
  EXPECT_LT(seen[0].second, 2 * mat::report::ZELMatFrameStream::kMaxLineBytes) << "named as the limit is passed";
  EXPECT_EQ(seen[1].first, "1: no line end in 1073741824 more bytes; the rest of the input is not read");
}

TEST(ReportCommandMessages, ARunOfTheSameMessageIsCutToACount) {
  std::string input;
  for (int i = 0; i < 10; ++i) input += "x\n";
  input += joinLines({kMain, hierarchyRecord(std::nullopt, 0), frameRecord(0, 0), statisticRecord(0, 10), "x", "x"});
  // Standard error is compared as a whole below, so this has to be the real program: cutting
  // repeated messages is part of what it prints.
  const zelmat::test::RunResult r = zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--folded"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "main 10\n");
  const std::string bad =
      ": not valid JSON: The JSON document has an improper structure: missing or superfluous "
      "commas, braces, missing keys, etc.; line skipped\n";
  // Messages in a row, whatever good lines lie between them.
  EXPECT_EQ(r.err, "<stdin>:1" + bad + "<stdin>:2" + bad + "<stdin>:3" + bad +
                       "<stdin>:16: the same message for 9 more lines, from line 4 to this one\n");
  // Another message ends the run.
  const zelmat::test::RunResult two =
      zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--folded"}, input + "{}\n" + input);
  EXPECT_THAT(two.err,
              HasSubstr("<stdin>:16: the same message for 9 more lines, from line 4 to this one\n<stdin>:17: "));
}

// ---------------------------------------------------------------------------
// Names in the table are cut to a width

TEST(ReportTable, LongNamesAreCutWithAnEllipsisUnlessShownWhole) {
  // 104 characters for the function and 109 for the file, well over the 60 columns that the
  // default format allows.
  const std::string longFunction = "ns::" + std::string(100, 'f');
  const std::string longFile = std::string(100, 'd') + "/file.cpp";
  const auto log = readText(joinLines({codePointRecord(0, longFunction, longFile, 7), hierarchyRecord(std::nullopt, 0),
                                       frameRecord(0, 0), statisticRecord(0, 5)}));
  const auto rows = log.summaries();
  const std::string cut = mat::report::formatSummaryTable(rows);
  const std::string ellipsis = "\xE2\x80\xA6";
  // 4 + 55 characters and the ellipsis make 60. The ellipsis takes three bytes but counts as one
  // column. A function loses its end and keeps its namespace.
  EXPECT_THAT(cut, HasSubstr("ns::" + std::string(55, 'f') + ellipsis + "  "));
  // A location is cut at the front, since the file name and the line tell most: the ellipsis, 48
  // letters and the 11 characters of "/file.cpp:7" make 60 again.
  EXPECT_THAT(cut, HasSubstr(ellipsis + std::string(59 - 11, 'd') + "/file.cpp:7"));
  // Zero means no limit here. The --wide option of the command line is checked for the same
  // effect.
  const std::string whole = mat::report::formatSummaryTable(rows, {.nameColumns = 0});
  EXPECT_THAT(whole, HasSubstr(longFunction + "  " + longFile + ":7"));
}

// ---------------------------------------------------------------------------
// The command line

using zelmat::test::RunResult;
std::string slurp(const std::filesystem::path& path) { return zelmat::test::Slurp(path); }

// Runs the tool with `args` (each passed as one word) and `input` on its
// standard input.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = "") {
  // Starts the built program, so option parsing, exit status and the split between standard output
  // and standard error are covered, which ReportReading cannot show.
  return zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, args, input);
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  // The cases use 0 when a report was made, even beside messages about bad lines, 1 when an input
  // cannot be read or holds no valid record, and 2 for a wrong use of the options.
  int status;
  // An empty string is a real expectation, that nothing is printed, and differs from std::nullopt,
  // which leaves the output open to the looser check.
  std::optional<std::string> exactOut;  // else only `outHas` is checked
  std::vector<std::string> outHas;
  // Pieces and not whole texts, because a message may carry words from the parser or the system.
  // The cases for --help and successful runs leave it empty, so a stray warning fails them.
  std::vector<std::string> errHas;  // empty: standard error must be empty
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class ReportCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ReportCommand, ExitsAndPrintsAsDocumented) {
  const auto& c = GetParam();
  const RunResult r = runTool(c.args, c.input);
  // Prints standard error with a wrong status, as the tool's own message usually tells why.
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.exactOut) {
    EXPECT_EQ(r.out, *c.exactOut);
  }
  for (const auto& text : c.outHas) EXPECT_THAT(r.out, HasSubstr(text));
  // With no pieces to look for, the loop below would check nothing, so silence has to be demanded
  // here.
  if (c.errHas.empty()) {
    EXPECT_EQ(r.err, "");
  }
  for (const auto& text : c.errHas) EXPECT_THAT(r.err, HasSubstr(text));
}

// Kept as a full path because it is used twice: as the argument and as the prefix that the tool
// puts before the line number in its messages.
const std::string kBadLines = fixturePath("bad_lines.jsonl");
// paintPart (frame 1, 40 us) runs on another thread, linked to applyCommand (frame 0).
const std::string kLinkedRun =
    joinLines({codePointRecord(0, "applyCommand"), codePointRecord(1, "paintPart"), hierarchyRecord(std::nullopt, 0),
               frameRecord(0, 0), hierarchyRecord(std::nullopt, 1), frameRecord(1, 1),
               R"({"type":"ZELMatFrameLink","content":{"frame_id":1,"linked_frame_id":0}})", statisticRecord(1, 40),
               statisticRecord(0, 50)});
const std::string kNoValidRecord = fixturePath("no_valid_record.jsonl");

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportCommand,
    ::testing::Values(
        CommandCase{"TableOfAFile", {fixturePath("nested_recursion.jsonl")}, "", 0, kRecordedTable, {}, {}},
        CommandCase{"FoldedStacksOfStandardInput",
                    {"--folded"},
                    slurp(fixturePath("nested_recursion.jsonl")),
                    0,
                    kRecordedStacks,
                    {},
                    {}},
        CommandCase{
            "DashIsStandardInput", {"-"}, slurp(fixturePath("nested_recursion.jsonl")), 0, kRecordedTable, {}, {}},
        CommandCase{"EmptyInputIsAnEmptyTable", {}, "", 0, kEmptyTable, {}, {}},
        CommandCase{"BlankInputIsAnEmptyTable", {}, "\n\n", 0, kEmptyTable, {}, {}},
        CommandCase{"BadLinesAreNamedAndTheRestReported",
                    {kBadLines},
                    "",
                    0,
                    std::nullopt,
                    {"\nmain      main.cpp:10      1      1      1000"},
                    {kBadLines + ":2: not valid JSON", kBadLines + ":5: unknown record type \"ZELMatFrameTimer\"",
                     kBadLines + ":6: statistic for frame 9"}},
        CommandCase{"StandardInputIsNamedInMessages",
                    {},
                    "x\n" + kMain + "\n",
                    0,
                    std::nullopt,
                    {"main"},
                    {"<stdin>:1: not valid JSON"}},
        CommandCase{"NoValidRecordFails",
                    {kNoValidRecord},
                    "",
                    1,
                    "",
                    {},
                    {kNoValidRecord + ":1: not valid JSON", kNoValidRecord + ":3: statistic for frame 3",
                     "zelmat-report: " + kNoValidRecord + ": no valid record"}},
        CommandCase{"TrackerOutputWithIgnoreText",
                    {"--ignore-text", "--folded", fixturePath("tracker_stdout.txt")},
                    "",
                    0,
                    "load 150\nload;decode 250\n",
                    {},
                    {}},
        CommandCase{"MissingFileFails",
                    {"/nonexistent/run.jsonl"},
                    "",
                    1,
                    "",
                    {},
                    {"zelmat-report: cannot open '/nonexistent/run.jsonl': No such file or directory"}},
        CommandCase{"DirectoryFails",
                    {ZELMAT_TEST_SOURCE_DIR},
                    "",
                    1,
                    "",
                    {},
                    {"zelmat-report: cannot read '" ZELMAT_TEST_SOURCE_DIR "'"}},
        CommandCase{"UnknownOptionFails",
                    {"--flame", fixturePath("nested_recursion.jsonl")},
                    "",
                    2,
                    "",
                    {},
                    {"zelmat-report: unknown option '--flame'", "--help"}},
        CommandCase{"SeveralFilesAreReportedTogether",
                    {fixturePath("nested_recursion.jsonl"), fixturePath("nested_recursion.jsonl")},
                    "",
                    0,
                    std::nullopt,
                    {"\nmain      main.cpp:10        2      2      2000"},
                    {}},
        CommandCase{"AnOutOfRangeNumberIsOneMessageAndTheRestIsReported",
                    {"--folded"},
                    slurp(fixturePath("nested_recursion.jsonl")) + "[1e999]\n",
                    0,
                    kRecordedStacks,
                    {},
                    {"<stdin>:31: not valid JSON: Problem while parsing a number; line skipped\n"}},
        CommandCase{"WideShowsLongNamesWhole",
                    {"--wide"},
                    codePointRecord(0, std::string(70, 'w')) + "\n",
                    0,
                    std::nullopt,
                    {std::string(70, 'w') + "  a.cpp:1"},
                    {}},
        CommandCase{"AMissingFileAmongOthersFails",
                    {fixturePath("nested_recursion.jsonl"), "/nonexistent/b.jsonl"},
                    "",
                    1,
                    "",
                    {},
                    {"cannot open '/nonexistent/b.jsonl'"}},
        CommandCase{"ValueGivenToAFlagFails", {"--wide=yes"}, "", 2, "", {}, {"option '--wide' takes no value"}},
        CommandCase{"DoubleDashEndsTheOptions", {"--", "--folded"}, "", 1, "", {}, {"cannot open '--folded'"}},
        CommandCase{"HelpExplainsTheOptionsAndFigures",
                    {"--help"},
                    "",
                    0,
                    std::nullopt,
                    {"Usage: zelmat-report [OPTION]... [FILE]...", "--folded", "--wide", "--ignore-text", "self_us",
                     "recursion", "16 MiB", "Exit status", "--threads-apart", "linked_id"},
                    {}},
        CommandCase{"FoldedPutsALinkedStackUnderTheLinkingOne",
                    {"--folded"},
                    kLinkedRun,
                    0,
                    "applyCommand 50\napplyCommand;paintPart 40\n",
                    {},
                    {}},
        CommandCase{"ThreadsApartKeepsEachThreadsRoots",
                    {"--folded", "--threads-apart"},
                    kLinkedRun,
                    0,
                    "applyCommand 50\npaintPart 40\n",
                    {},
                    {}},
        CommandCase{"RowsNameTheLinkLast",
                    {"--rows=csv"},
                    kLinkedRun,
                    0,
                    std::nullopt,
                    {",closing_cpu_us,linked_id\n", ",3,1,40,0,2,1,0\n", ",3,1,50,0,2,1,\\N\n"},
                    {}},
        CommandCase{"ThreadsApartGoesWithFoldedOrHtmlOnly",
                    {"--threads-apart"},
                    kLinkedRun,
                    2,
                    "",
                    {},
                    {"zelmat-report: --threads-apart goes with --folded or --html\n"}},
        CommandCase{"ThreadsApartChangesNoRow",
                    {"--rows", "--threads-apart"},
                    kLinkedRun,
                    2,
                    "",
                    {},
                    {"--threads-apart goes with --folded or --html"}},
        CommandCase{"ThreadsApartComparesNothingWithoutAPage",
                    {"--compare", "--threads-apart", "-", "/dev/null"},
                    kLinkedRun,
                    2,
                    "",
                    {},
                    {"--threads-apart goes with --html"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A generated run of 4 threads against its threads read as runs of their
// own: every view gives the same figures, and the stream holds no more than
// the frames open at once.
// ---------------------------------------------------------------------------
// Times that cannot belong to a frame

// main (frame 0, 100 us) holds two frames of child: frame 2 took 30 us,
// frame 1's statistic is `bad` (its line is 8).
std::string runWithABadChild(const std::string& bad) {
  // The bad statistic stands before frame 2 and the mother's statistic, so the test also shows
  // that the records after it are still used. Inserting a line above it would change the number 8
  // that the test expects in the message.
  return joinLines({kMain, codePointRecord(1, "child"), hierarchyRecord(std::nullopt, 0), frameRecord(0, 0),
                    hierarchyRecord(0, 1), frameRecord(1, 1), hierarchyRecord(0, 2), bad, frameRecord(2, 1),
                    statisticRecord(2, 30), statisticRecord(0, 100)});
}

// Unlike statisticRecord(), this leaves all three phases to the caller, so that the fault can be
// put into any one of them.
std::string statisticWithPhases(std::uint64_t frame, const std::string& opening, const std::string& content,
                                const std::string& closing) {
  return records::statistic(frame, 1, opening, content, closing);
}

// These values are well-formed integers, so reading the record succeeds; it is their meaning that
// is refused. The frame itself stays known, and only its times are dropped.
TEST(ReportBadValues, AFrameWhosePhasesCannotBeIsNamedAndLeftOutOfEveryView) {
  const std::string fine = durationRecord("3", "1");
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  struct Case {
    std::string statistic;
    std::string message;
  };
  // In the last case each number fits on its own, but 3 + max + 3 does not. That is another
  // refusal than the "out of the range" message, which concerns a single number that cannot be
  // read.
  for (const Case& c : std::vector<Case>{
           {statisticRecord(1, -5000000), "negative content elapsed time (-5000000 us)"},
           {statisticWithPhases(1, durationRecord("-1", "0"), fine, fine), "negative opening elapsed time (-1 us)"},
           {statisticWithPhases(1, fine, durationRecord("10", "-4"), fine), "negative content CPU time (-4 us)"},
           {statisticWithPhases(1, fine, fine, durationRecord("-2", "0")), "negative closing elapsed time (-2 us)"},
           {statisticWithPhases(1, fine, durationRecord(max, "0"), fine),
            "phases that add up to more microseconds than 64 bits hold"},
       }) {
    const std::string records = runWithABadChild(c.statistic);
    // The exact text of standard error for each view below: one message, once, whichever view is
    // asked for.
    const std::string named = "<stdin>:8: frame 1: " + c.message + "; the frame is left out of the sums\n";

    // The table: frame 1 is a call of child without a time; main's own
    // work is its content less frame 2's alone.
    const RunResult table = runTool({}, records);
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.err, named);
    // child has 2 calls but 1 timed, so its mean is 30 / 1. main has 100 - 30 = 70: had the
    // refused -5000000 been taken away, its self time would have grown to over five million.
    EXPECT_EQ(table.out,
              "function  location  calls  timed  total_us  mean_us  max_us   cpu  self_us  recursion\n"
              "main      a.cpp:1       1      1       100    100.0     100  0.0%       70          0\n"
              "child     a.cpp:1       2      1        30     30.0      30  0.0%       30          0\n");

    const RunResult stacks = runTool({"--folded"}, records);
    EXPECT_EQ(stacks.err, named);
    // Agrees with the table: 70 and 30 add up to main's 100, as the refused time is in neither
    // stack.
    EXPECT_EQ(stacks.out, "main 70\nmain;child 30\n");

    const RunResult rows = runTool({"--rows"}, records);
    EXPECT_EQ(rows.err, named);
    // The refused frame still has its row, with its place, mother and depth, but null stands where
    // the statistic's figures would begin.
    EXPECT_THAT(rows.out, HasSubstr(R"("frame_id":1,"function":"child","file":"a.cpp","line":1,"mother_id":0,)"
                                    R"("depth":0,"call_number":null,)"));

    // Only the message is checked here. The page goes to a fixed name in the temporary directory,
    // so each turn of the loop writes over the one before.
    const RunResult page =
        runTool({"--html", (std::filesystem::temp_directory_path() / "zelmat-bad-values.html").string()}, records);
    EXPECT_EQ(page.err, named);
  }
}

// Generates one run in two shapes, all threads interleaved in a single file and one file for each
// thread, and lets the tests compare the tool's views of both. The run is made once for the suite
// because it is large, so tests may add files to the directory but must not change these.
class ReportThreadedRun : public ::testing::Test {
 protected:
  static constexpr int kThreads = 4;
  // Passed on to the generator and also used in the bound on held frames, so the two cannot drift
  // apart.
  static constexpr std::uint64_t kMaxDepth = 10;

  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zelmat-threads-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Stored in the static member so that the tests and TearDownTestSuite(), which have no object
    // in common, can find the directory.
    dir = pattern;
    const std::string command = "'" + std::string(ZELMAT_MAKE_RUN_EXECUTABLE) +
                                "' --frames 40000 --code-points 30 --max-depth " + std::to_string(kMaxDepth) +
                                " --seed 3 --threads " + std::to_string(kThreads) + " --each-thread '" +
                                (dir / "thread").string() + "' --out '" + (dir / "all.jsonl").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

  static std::string all() { return (dir / "all.jsonl").string(); }
  static std::vector<std::string> each() {
    std::vector<std::string> files;
    // The generator adds the thread's number and the ending to its --each-thread prefix: "thread"
    // becomes thread.0.jsonl up to thread.3.jsonl.
    for (int t = 0; t < kThreads; ++t) files.push_back((dir / ("thread." + std::to_string(t) + ".jsonl")).string());
    return files;
  }
  // Takes the options by value and appends the files, so the caller's list is unchanged and can be
  // used for a second call.
  static std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& files) {
    args.insert(args.end(), files.begin(), files.end());
    return args;
  }

  static inline std::filesystem::path dir;
};

TEST_F(ReportThreadedRun, TheTableAndFoldedStacksAreThoseOfTheThreadsAsRuns) {
  // The empty list is the plain table. For all three views the sums must not depend on whether a
  // thread's frames arrive alone or between those of others.
  for (const std::vector<std::string>& view : {std::vector<std::string>{}, {"--percentiles"}, {"--folded"}}) {
    SCOPED_TRACE(view.empty() ? "table" : view[0]);
    const RunResult interleaved = runTool(with(view, {all()}));
    const RunResult apart = runTool(with(view, each()));
    EXPECT_EQ(interleaved.status, 0);
    EXPECT_EQ(interleaved.err, "");
    // There is no expected text for a generated run; the tool's answer for the separate files
    // serves as the reference.
    EXPECT_EQ(interleaved.out, apart.out);
  }
}

TEST_F(ReportThreadedRun, RowsAreTheThreadsRowsAndThePageHasTheirStacks) {
  // Rows without their run column, as a multiset.
  const auto rows = [](const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    // Keeps the line from the frame_id field on. A line without that field would make substr
    // throw, so rows of another shape cannot pass unseen.
    for (std::string line; std::getline(in, line);) set.insert(line.substr(line.find(",\"frame_id\"")));
    return set;
  };
  const RunResult interleaved = runTool({"--rows", all()});
  EXPECT_EQ(interleaved.err, "");
  EXPECT_EQ(rows(interleaved.out), rows(runTool(with({"--rows"}, each())).out));
  // One row for each frame asked of the generator; otherwise two equally incomplete outputs could
  // still compare equal.
  EXPECT_EQ(rows(interleaved.out).size(), 40000u);

  // Cuts the part from "stacks" up to "timeline" out of the page and compares only that. Both
  // calls write the same page.html, which works because each reads its page back before it
  // returns.
  const auto stacks = [](const std::vector<std::string>& files) {
    const auto page = (dir / "page.html").string();
    EXPECT_EQ(runTool(with({"--html", page}, files)).status, 0);
    const std::string text = slurp(page);
    const auto start = text.find("\"stacks\":");
    return text.substr(start, text.find("\"timeline\"", start) - start);
  };
  EXPECT_EQ(stacks({all()}), stacks(each()));
}

TEST_F(ReportThreadedRun, TheComparisonFindsNoChangeAgainstTheThreadsAsRuns) {
  // The files before --to are one side of the comparison and those after it the other, so one run
  // is set against four.
  const RunResult r = runTool(with({"--compare", all(), "--to"}, each()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The leading newline makes sure that the count is 0 and not the last digit of a number such as
  // 10.
  EXPECT_THAT(r.out, HasSubstr("\n0 slower, 0 missing, 0 fewer, 0 faster, 0 slower in callees, 0 faster in callees, "));
}

TEST_F(ReportThreadedRun, TheStreamHoldsOnlyTheOpenFrames) {
  // This sink keeps all 40000 frames itself. That does not disturb the measurement, since
  // peakHeldFrames() speaks of the stream alone.
  RecordingSink sink;
  mat::report::ZELMatFrameStream stream(sink);
  std::ifstream in(all(), std::ios::binary);
  stream.readRun(in, "all");
  EXPECT_EQ(stream.diagnosticCount(), 0u);
  EXPECT_EQ(sink.frames.size(), 40000u);
  // 4 threads of at most 10 nested frames give 40, against 40000 in the run: the stream's memory
  // follows the nesting and not the length of the input.
  EXPECT_LE(stream.peakHeldFrames(), kThreads * kMaxDepth) << "at most the deepest nesting of each thread at once";
  // More than 10 frames cannot come from a single thread. Without this the bound above would also
  // hold for a file in which the threads simply follow one another.
  EXPECT_GT(stream.peakHeldFrames(), kMaxDepth) << "the threads' frames were open at the same time";
}

}  // namespace
