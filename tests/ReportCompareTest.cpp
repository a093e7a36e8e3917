// zelmat-report --compare: the rank test and percentiles against worked
// numbers, the matching and verdicts of two runs recorded through the
// toolbox with scripted timer readings, and the command line's gate.
//
// The recorded runs have known content times (microseconds):
//   base(i)   = 1000 + (37 i mod 100), i = 0 .. n-1: spread over 1000 .. 1099
//   other(i)  = 1000 + (53 i + 11 mod 100): another draw of the same spread
//   slower(i) = base(i) * 1.3,  faster(i) = base(i) * 0.7
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatRankTest.h"
#include "ZELMatRecordLog.h"
#include "ZELMatRunComparison.h"
#include "ZELMatTestSupport.h"

namespace {

using mat::report::ZELMatComparisonOptions;
using mat::report::ZELMatComparisonRow;
using mat::report::ZELMatRankTest;
using mat::report::ZELMatRunComparison;
using mat::report::ZELMatVerdict;
using ::testing::HasSubstr;
using Side = ZELMatRunComparison::Side;
using Times = std::vector<std::int64_t>;

// ---------------------------------------------------------------------------
// The rank test

struct RankCase {
  const char* name;
  Times first;
  Times second;
  ZELMatRankTest::Method method;
  double u;
  double pValue;
  bool exact;
};
void PrintTo(const RankCase& c, std::ostream* out) { *out << c.name; }

class RankTestWorkedNumbers : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankTestWorkedNumbers, GiveTheUStatisticAndTwoSidedPValue) {
  const RankCase& c = GetParam();
  const ZELMatRankTest test = ZELMatRankTest::run(c.first, c.second, c.method);
  EXPECT_DOUBLE_EQ(test.u, c.u);
  EXPECT_NEAR(test.pValue, c.pValue, 1e-9);
  EXPECT_EQ(test.exact, c.exact);

  // The other order gives U' = n1 n2 - U and the same p-value.
  const ZELMatRankTest swapped = ZELMatRankTest::run(c.second, c.first, c.method);
  EXPECT_DOUBLE_EQ(swapped.u, static_cast<double>(c.first.size() * c.second.size()) - c.u);
  EXPECT_NEAR(swapped.pValue, c.pValue, 1e-9);
}

constexpr auto kAuto = ZELMatRankTest::Method::automatic;
constexpr auto kNormal = ZELMatRankTest::Method::normal;

Times range(std::int64_t from, std::int64_t to) {
  Times values;
  for (std::int64_t v = from; v <= to; ++v) values.push_back(v);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    ByHand, RankTestWorkedNumbers,
    ::testing::Values(
        // Every value of the first below every value of the second: no pair
        // x > y, U = 0. Of the C(6,3) = 20 equally likely splits only this one
        // and its mirror (U = 9) are that extreme: p = 2/20.
        RankCase{"SeparatedExact", {1, 2, 3}, {4, 5, 6}, kAuto, 0.0, 0.1, true},
        // Ranks 1, 3, 5: rank sum 9, U = 9 - 3*4/2 = 3, |U - 4.5| = 1.5. The
        // counts of U = 0..9 over the 20 splits are 1 1 2 3 3 3 3 2 1 1, and
        // U <= 3 or U >= 6 takes 7 + 7 of them: p = 14/20.
        RankCase{"InterleavedExact", {1, 3, 5}, {2, 4, 6}, kAuto, 3.0, 0.7, true},
        // Unequal sizes: U = 0, one split of C(5,2) = 10 on each side: p = 2/10.
        RankCase{"UnequalSizesExact", {1, 2}, {3, 4, 5}, kAuto, 0.0, 0.2, true},
        // Ties: the pooled 1, 2, 2, 2, 3, 4 get ranks 1, 3, 3, 3, 5, 6; the
        // first's rank sum 1 + 3 + 3 = 7, U = 7 - 6 = 1 (the two tied pairs
        // count a half each). Rank sums of the 20 splits: 7 (3 splits: 1 with
        // two of the 2s), 9 (3), 10 (3), 12 (1), 9 (the three 2s), 11 (3),
        // 12 (3), 14 (3: a 2, 3 and 4). As far from the mean 10.5 as 7 are 7
        // and 14: p = 6/20.
        RankCase{"TiesExact", {1, 2, 2}, {2, 3, 4}, kAuto, 1.0, 0.3, true},
        // The same by the normal approximation: one group of t = 3 ties,
        // sigma^2 = 9/12 * (7 - 24/30) = 4.65, z = (|1 - 4.5| - 0.5) / sqrt
        // 4.65 = 1.391217, p = erfc(z / sqrt 2) = 0.164160.
        RankCase{"TiesNormal", {1, 2, 2}, {2, 3, 4}, kNormal, 1.0, 0.16415972847851523, false},
        // 25 + 25 values, too many for the exact table: 0..24 against
        // 10..34. Pairs x > y: 1 + 2 + ... + 14 = 105, ties 15 * 1/2: U =
        // 112.5. Fifteen pairs of ties: sum(t^3 - t) = 90, sigma^2 = 625/12 *
        // (51 - 90/2450) = 2654.3367, z = (200 - 0.5) / 51.52026 = 3.872263,
        // p = 1.078293e-4.
        RankCase{"LargeSamplesNormal", range(0, 24), range(10, 34), kAuto, 112.5, 1.078293307480265e-4, false},
        // All values equal: no evidence either way.
        RankCase{"AllTiedExact", {5, 5, 5}, {5, 5, 5, 5}, kAuto, 6.0, 1.0, true},
        RankCase{"AllTiedNormal", {5, 5, 5}, {5, 5, 5, 5}, kNormal, 6.0, 1.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RankTest, AnEmptySampleGivesNoEvidence) {
  const Times some{1, 2, 3};
  for (const auto& [first, second] : {std::pair{Times{}, some}, std::pair{some, Times{}}, std::pair{Times{}, Times{}}}) {
    const ZELMatRankTest test = ZELMatRankTest::run(first, second);
    EXPECT_EQ(test.pValue, 1.0);
    EXPECT_EQ(test.u, 0.0);
  }
}

TEST(RankTest, ExactAndNormalAgreeAtTheLimitOfTheExactTable) {
  // 20 + 20 values, the largest pooled size with the exact table; the two
  // ways agree to within what the approximation is worth there.
  Times first, second;
  for (int i = 0; i < 20; ++i) {
    first.push_back(1000 + (37 * i) % 100);
    second.push_back(1020 + (53 * i + 11) % 100);
  }
  const ZELMatRankTest exact = ZELMatRankTest::run(first, second);
  const ZELMatRankTest normal = ZELMatRankTest::run(first, second, kNormal);
  ASSERT_TRUE(exact.exact);
  EXPECT_EQ(exact.u, normal.u);
  EXPECT_NEAR(exact.pValue, normal.pValue, 0.01);
  EXPECT_LT(exact.pValue, 0.5);
}

TEST(Percentile, InterpolatesLinearlyBetweenTheNearestRanks) {
  struct Case {
    Times sorted;
    double percent;
    double expected;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3, 4}, 50, 2.5},             // h = 1.5: between 2 and 3
           {{1, 2, 3, 4}, 90, 3.7},             // h = 2.7
           {{1, 2, 3, 4}, 0, 1},                // smallest
           {{1, 2, 3, 4}, 100, 4},              // largest
           {{10, 20, 30, 40, 50}, 50, 30},      // odd count: the middle value
           {{10, 20, 30, 40, 50}, 99, 49.6},    // h = 3.96
           {{7}, 90, 7},                        // one value
           {{-5, 5}, 50, 0},                    // negative times are values too
       }) {
    EXPECT_DOUBLE_EQ(mat::report::percentile(c.sorted, c.percent), c.expected) << c.percent;
  }
}

// ---------------------------------------------------------------------------
// Runs recorded through the toolbox

std::int64_t base(int i) { return 1000 + (37 * i) % 100; }
std::int64_t other(int i) { return 1000 + (53 * i + 11) % 100; }
std::int64_t slower(int i) { return base(i) * 13 / 10; }
std::int64_t faster(int i) { return base(i) * 7 / 10; }

struct Planned {
  ZELMatCodePoint* codePoint;
  int frames;
  std::function<std::int64_t(int)> contentTime;
};

// The JSON records of a tracker on the immediate topic that saw the planned
// frames, one root frame after the other, code point by code point in turns.
// A frame reads the timer twice when it opens and four times when it closes;
// the first reading at closing is its content time.
std::string recordRun(const std::vector<Planned>& plan) {
  std::ostringstream records;
  zelmat::test::CoutCapture readable;  // the tracker's readable report
  ZELMatPerformanceTracker tracker(&records);
  tracker.subscribeTo(mat::frame::getImmediateTopic());
  int most = 0;
  for (const Planned& p : plan) most = std::max(most, p.frames);
  for (int i = 0; i < most; ++i) {
    for (const Planned& p : plan) {
      if (i >= p.frames) continue;
      const std::int64_t content = p.contentTime(i);
      ZELHostTesting::ScriptTimerReadings({{4, 1}, {0, 0}, {content, content / 2}, {3, 1}, {0, 0}, {0, 0}});
      { ZELMatFrame frame(*p.codePoint); }
      EXPECT_EQ(ZELHostTesting::TimerReadingsLeft(), 0u);
    }
  }
  ZELHostTesting::StopTimerScript();
  return records.str();
}

// The frames of a recorded run, handed to one side of `comparison`.
void feed(ZELMatRunComparison& comparison, Side side, const std::string& records) {
  std::istringstream in(records);
  const auto log = mat::report::ZELMatRecordLog::read(in);
  ASSERT_TRUE(log.diagnostics().empty());
  mat::report::ZELMatFrameSink& sink = comparison.sink(side);
  for (const auto& [id, point] : log.codePoints()) sink.codePoint(0, point);
  for (const auto& frame : log.frames()) {
    mat::report::SettledFrame settled;
    settled.id = frame.id;
    settled.codePoint = &log.codePoints().at(frame.codePointId);
    settled.statistic = frame.statistic;
    settled.selfTime = frame.selfTime;
    sink.frame(settled);
  }
}

class RecordedRuns : public ::testing::Test {
 protected:
  void SetUp() override { ZELHostTesting::Reset(); }
  void TearDown() override { ZELHostTesting::Reset(); }

  // The code points of a materials session; `refresh` moved from line 20 to
  // line 24 between the two runs.
  static inline ZELMatCodePoint applyAll{"materials/ApplyMaterial.cpp", 40, "applyMaterials"};
  static inline ZELMatCodePoint applyOne{"materials/ApplyMaterial.cpp", 58, "applyToPart"};
  static inline ZELMatCodePoint loadLibrary{"materials/Library.cpp", 12, "loadLibrary"};
  static inline ZELMatCodePoint legacyCache{"materials/Library.cpp", 77, "fillLegacyCache"};
  static inline ZELMatCodePoint rareCommand{"materials/Session.cpp", 90, "exportSession"};
  static inline ZELMatCodePoint refreshBefore{"materials/View.cpp", 20, "refreshView"};
  static inline ZELMatCodePoint refreshAfter{"materials/View.cpp", 24, "refreshView"};

  static std::string baseRun() {
    return recordRun({{&applyAll, 20, base},
                      {&applyOne, 20, base},
                      {&loadLibrary, 20, base},
                      {&legacyCache, 20, base},
                      {&rareCommand, 5, base},
                      {&refreshBefore, 20, base}});
  }
  static std::string newRun() {
    return recordRun({{&applyAll, 20, other},
                      {&applyOne, 20, slower},
                      {&loadLibrary, 20, faster},
                      {&rareCommand, 5, slower},
                      {&refreshAfter, 20, other}});
  }

  static const ZELMatComparisonRow& row(const std::vector<ZELMatComparisonRow>& rows, const std::string& function) {
    for (const auto& r : rows) {
      if (r.functionName == function) return r;
    }
    ADD_FAILURE() << "no row " << function;
    static const ZELMatComparisonRow none;
    return none;
  }
};

TEST_F(RecordedRuns, TheRecordsHoldTheScriptedContentTimes) {
  std::istringstream in(recordRun({{&applyAll, 3, slower}}));
  const auto log = mat::report::ZELMatRecordLog::read(in);
  ASSERT_EQ(log.frames().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(log.frames()[i].statistic);
    EXPECT_EQ(log.frames()[i].statistic->content.elapsedTime, slower(i));
  }
}

TEST_F(RecordedRuns, EachCodePointGetsTheVerdictOfItsDistribution) {
  ZELMatRunComparison comparison;
  feed(comparison, Side::base, baseRun());
  feed(comparison, Side::next, newRun());
  const auto rows = comparison.rows();
  ASSERT_EQ(rows.size(), 6u);

  struct Expected {
    const char* function;
    ZELMatVerdict verdict;
  };
  // Slower first, then faster, same and too few.
  const std::vector<Expected> expected{{"applyToPart", ZELMatVerdict::slower},
                                       {"loadLibrary", ZELMatVerdict::faster},
                                       {"applyMaterials", ZELMatVerdict::same},
                                       {"refreshView", ZELMatVerdict::same},
                                       {"exportSession", ZELMatVerdict::tooFew},
                                       {"fillLegacyCache", ZELMatVerdict::tooFew}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].functionName, expected[i].function) << i;
    EXPECT_EQ(rows[i].verdict, expected[i].verdict) << expected[i].function;
  }

  // base(i) over 20 frames: median (1044 + 1048) / 2 = 1046; 30 % slower:
  // the median of base(i) * 13 / 10 is (1357 + 1362) / 2 = 1359.5.
  const auto& slow = row(rows, "applyToPart");
  EXPECT_DOUBLE_EQ(*slow.base.p50, 1046.0);
  EXPECT_DOUBLE_EQ(*slow.next.p50, 1359.5);
  EXPECT_NEAR(*slow.changePercent, 30.0, 0.1);
  ASSERT_TRUE(slow.test);
  EXPECT_LT(slow.test->pValue, 1e-6);
  EXPECT_EQ(slow.test->u, 400.0);  // every new frame slower than every base frame
  EXPECT_NEAR(*row(rows, "loadLibrary").changePercent, -30.0, 0.1);

  // Another draw of the same spread: no evidence of a change.
  EXPECT_GT(row(rows, "applyMaterials").test->pValue, 0.5);

  // The line moved, and only one code point of that function and file is
  // left on each side: one row, both lines.
  const auto& moved = row(rows, "refreshView");
  EXPECT_EQ(moved.base.lineNumber, 20);
  EXPECT_EQ(moved.next.lineNumber, 24);
  EXPECT_EQ(moved.base.timed, 20u);
  EXPECT_EQ(moved.next.timed, 20u);

  // Only in the base run; too few frames on both sides.
  const auto& gone = row(rows, "fillLegacyCache");
  EXPECT_EQ(gone.base.timed, 20u);
  EXPECT_FALSE(gone.next.lineNumber);
  EXPECT_EQ(gone.next.calls, 0u);
  EXPECT_FALSE(gone.changePercent);
  EXPECT_FALSE(gone.test);
  const auto& rare = row(rows, "exportSession");
  EXPECT_EQ(rare.base.timed, 5u);
  EXPECT_FALSE(rare.test);

  EXPECT_EQ(mat::report::comparisonExitStatus(rows), mat::report::kSlowerExitStatus);
}

TEST_F(RecordedRuns, ARunComparedWithItselfIsTheSameEverywhere) {
  const std::string run = recordRun({{&applyAll, 20, base}, {&applyOne, 30, slower}, {&loadLibrary, 8, faster}});
  ZELMatRunComparison comparison;
  feed(comparison, Side::base, run);
  feed(comparison, Side::next, run);
  const auto rows = comparison.rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.verdict, ZELMatVerdict::same) << r.functionName;
    EXPECT_EQ(*r.changePercent, 0.0);
    EXPECT_EQ(r.test->pValue, 1.0);
  }
  EXPECT_EQ(mat::report::comparisonExitStatus(rows), 0);
}

TEST_F(RecordedRuns, AlphaAndThresholdDecideBetweenSlowerAndSame) {
  // 40 frames a side, the new ones 20 or 30 us longer: about 2 and 3 % of
  // the base median. The rank test finds both (p about 0.006 and 1e-4).
  auto shifted = [](std::int64_t by) { return [by](int i) { return base(i) + by; }; };
  const std::string baseRecords = recordRun({{&applyAll, 40, base}, {&applyOne, 40, base}});
  const std::string newRecords = recordRun({{&applyAll, 40, shifted(20)}, {&applyOne, 40, shifted(30)}});
  ZELMatRunComparison comparison;
  feed(comparison, Side::base, baseRecords);
  feed(comparison, Side::next, newRecords);

  struct Case {
    ZELMatComparisonOptions options;
    ZELMatVerdict by20;
    ZELMatVerdict by30;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ZELMatVerdict::same, ZELMatVerdict::same},  // both below 5 % of the median
           {{.alpha = 0.05, .thresholdPercent = 2.5}, ZELMatVerdict::same, ZELMatVerdict::slower},
           {{.alpha = 0.05, .thresholdPercent = 1.0}, ZELMatVerdict::slower, ZELMatVerdict::slower},
           {{.alpha = 0.001, .thresholdPercent = 1.0}, ZELMatVerdict::same, ZELMatVerdict::slower},
           {{.alpha = 0.05, .thresholdPercent = 1.0, .minimumFrames = 41}, ZELMatVerdict::tooFew,
            ZELMatVerdict::tooFew},
       }) {
    const auto rows = comparison.rows(c.options);
    EXPECT_EQ(row(rows, "applyMaterials").verdict, c.by20)
        << c.options.alpha << " " << c.options.thresholdPercent << " " << c.options.minimumFrames;
    EXPECT_EQ(row(rows, "applyToPart").verdict, c.by30)
        << c.options.alpha << " " << c.options.thresholdPercent << " " << c.options.minimumFrames;
  }
}

// ---------------------------------------------------------------------------
// Matching without recorded runs: code points fed straight to the sides.

void feedFrames(ZELMatRunComparison& comparison, Side side, const mat::report::CodePoint& point, int frames,
                std::int64_t content) {
  for (int i = 0; i < frames; ++i) {
    mat::report::SettledFrame frame;
    frame.codePoint = &point;
    frame.statistic = mat::report::FrameStatistic{};
    frame.statistic->content.elapsedTime = content + i;
    comparison.sink(side).frame(frame);
  }
}

TEST(RunComparisonMatching, AMovedLineMatchesOnlyWhenItIsUnambiguous) {
  using mat::report::CodePoint;
  // draw() has two code points in view.cpp; both lines moved in the new run,
  // so which went where is not known. pick() moved one line alone.
  const CodePoint draw10{1, "draw", "view.cpp", 10, 0}, draw30{2, "draw", "view.cpp", 30, 0};
  const CodePoint draw12{1, "draw", "view.cpp", 12, 0}, draw33{2, "draw", "view.cpp", 33, 0};
  const CodePoint pick5{3, "pick", "view.cpp", 5, 0}, pick6{3, "pick", "view.cpp", 6, 0};
  const CodePoint pickOther{4, "pick", "select.cpp", 5, 0};
  ZELMatRunComparison comparison;
  feedFrames(comparison, Side::base, draw10, 10, 100);
  feedFrames(comparison, Side::base, draw30, 10, 100);
  feedFrames(comparison, Side::next, draw12, 10, 100);
  feedFrames(comparison, Side::next, draw33, 10, 100);
  feedFrames(comparison, Side::base, pick5, 10, 100);
  feedFrames(comparison, Side::next, pick6, 10, 100);
  feedFrames(comparison, Side::next, pickOther, 10, 100);

  std::vector<std::string> shown;
  for (const auto& r : comparison.rows()) {
    shown.push_back(r.functionName + " " + r.fileName + ":" +
                    (r.base.lineNumber ? std::to_string(*r.base.lineNumber) : "-") + "->" +
                    (r.next.lineNumber ? std::to_string(*r.next.lineNumber) : "-") + " " +
                    mat::report::verdictName(r.verdict));
  }
  EXPECT_THAT(shown, ::testing::ElementsAre("pick view.cpp:5->6 same", "draw view.cpp:10->- too few",
                                            "draw view.cpp:-->12 too few", "draw view.cpp:30->- too few",
                                            "draw view.cpp:-->33 too few", "pick select.cpp:-->5 too few"));
}

}  // namespace
