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

#include <algorithm>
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

#include "ReportMissingTool.h"
#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "reader/ZELMatFrameStream.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatSampleTests.h"
#include "ZELMatRecordText.h"
#include "model/ZELMatRunComparison.h"
#include "views/ZELMatComparisonTable.h"
#include "ZELMatTestSupport.h"

namespace {

using mat::report::ZELMatComparisonOptions;
using mat::report::ZELMatComparisonRow;
using mat::report::ZELMatMannWhitneyTest;
using mat::report::ZELMatRunComparison;
using mat::report::ZELMatVerdict;
using ::testing::HasSubstr;
using Side = ZELMatRunComparison::Side;
using Times = std::vector<std::int64_t>;

// The names of a row, from the comparison's places.
std::string functionOf(const ZELMatRunComparison& comparison, const ZELMatComparisonRow& row) {
  return comparison.places().place(row.place()).functionName;
}
std::optional<std::int64_t> lineOf(const ZELMatRunComparison& comparison,
                                   const std::optional<mat::report::PlaceId>& place) {
  if (!place) return std::nullopt;
  return comparison.places().place(*place).lineNumber;
}

// ---------------------------------------------------------------------------
// The rank test

struct RankCase {
  const char* name;
  Times first;
  Times second;
  ZELMatMannWhitneyTest::Method method;
  double u;
  double pValue;
  bool exact;
};
void PrintTo(const RankCase& c, std::ostream* out) { *out << c.name; }

class CompareRankTestWorkedNumbers : public ::testing::TestWithParam<RankCase> {};

TEST_P(CompareRankTestWorkedNumbers, GiveTheUStatisticAndTwoSidedPValue) {
  const RankCase& c = GetParam();
  const ZELMatMannWhitneyTest test = ZELMatMannWhitneyTest::run(c.first, c.second, c.method);
  EXPECT_DOUBLE_EQ(test.u, c.u);
  EXPECT_NEAR(test.pValue, c.pValue, 1e-9);
  EXPECT_EQ(test.exact, c.exact);

  // The other order gives U' = n1 n2 - U and the same p-value.
  const ZELMatMannWhitneyTest swapped = ZELMatMannWhitneyTest::run(c.second, c.first, c.method);
  EXPECT_DOUBLE_EQ(swapped.u, static_cast<double>(c.first.size() * c.second.size()) - c.u);
  EXPECT_NEAR(swapped.pValue, c.pValue, 1e-9);
}

constexpr auto kAuto = ZELMatMannWhitneyTest::Method::automatic;
constexpr auto kNormal = ZELMatMannWhitneyTest::Method::normal;

Times range(std::int64_t from, std::int64_t to) {
  Times values;
  for (std::int64_t v = from; v <= to; ++v) values.push_back(v);
  return values;
}

INSTANTIATE_TEST_SUITE_P(ByHand, CompareRankTestWorkedNumbers,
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
                             RankCase{"LargeSamplesNormal", range(0, 24), range(10, 34), kAuto, 112.5,
                                      1.078293307480265e-4, false},
                             // All values equal: no evidence either way.
                             RankCase{"AllTiedExact", {5, 5, 5}, {5, 5, 5, 5}, kAuto, 6.0, 1.0, true},
                             RankCase{"AllTiedNormal", {5, 5, 5}, {5, 5, 5, 5}, kNormal, 6.0, 1.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareRankTest, AnEmptySampleGivesNoEvidence) {
  const Times some{1, 2, 3};
  for (const auto& [first, second] :
       {std::pair{Times{}, some}, std::pair{some, Times{}}, std::pair{Times{}, Times{}}}) {
    const ZELMatMannWhitneyTest test = ZELMatMannWhitneyTest::run(first, second);
    EXPECT_EQ(test.pValue, 1.0);
    EXPECT_EQ(test.u, 0.0);
  }
}

TEST(CompareRankTest, ExactAndNormalAgreeAtTheLimitOfTheExactTable) {
  // 20 + 20 values, the largest pooled size with the exact table; the two
  // ways agree to within what the approximation is worth there.
  Times first, second;
  for (int i = 0; i < 20; ++i) {
    first.push_back(1000 + (37 * i) % 100);
    second.push_back(1020 + (53 * i + 11) % 100);
  }
  const ZELMatMannWhitneyTest exact = ZELMatMannWhitneyTest::run(first, second);
  const ZELMatMannWhitneyTest normal = ZELMatMannWhitneyTest::run(first, second, kNormal);
  ASSERT_TRUE(exact.exact);
  EXPECT_EQ(exact.u, normal.u);
  EXPECT_NEAR(exact.pValue, normal.pValue, 0.01);
  EXPECT_LT(exact.pValue, 0.5);
}

TEST(ComparePercentile, InterpolatesLinearlyBetweenTheNearestRanks) {
  struct Case {
    Times sorted;
    double percent;
    double expected;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3, 4}, 50, 2.5},           // h = 1.5: between 2 and 3
           {{1, 2, 3, 4}, 90, 3.7},           // h = 2.7
           {{1, 2, 3, 4}, 0, 1},              // smallest
           {{1, 2, 3, 4}, 100, 4},            // largest
           {{10, 20, 30, 40, 50}, 50, 30},    // odd count: the middle value
           {{10, 20, 30, 40, 50}, 99, 49.6},  // h = 3.96
           {{7}, 90, 7},                      // one value
           {{-5, 5}, 50, 0},                  // negative times are values too
           {{1, 2, 2, 2, 9}, 60, 2},          // h = 2.4: within a run of ties
           {{1, 2, 2, 2, 9}, 80, 3.4},        // h = 3.2: from the last tie to 9
           {{1, 2, 2, 2, 9}, 90, 6.2},        // h = 3.6
       }) {
    // The sample held as distinct values with counts, added in any order.
    mat::report::ZELMatSampleCounts counts;
    for (auto it = c.sorted.rbegin(); it != c.sorted.rend(); ++it) counts.add(*it);
    EXPECT_EQ(counts.size(), c.sorted.size());
    EXPECT_DOUBLE_EQ(mat::report::percentile(counts.counts(), c.percent), c.expected) << c.percent;
  }
  // Past its buffer, and merged: the counts of every value added.
  mat::report::ZELMatSampleCounts many, more;
  for (int i = 0; i < 5000; ++i) many.add((i * 7919) % 37);
  for (int i = 0; i < 37; ++i) more.add(i);
  many.merge(more);
  ASSERT_EQ(many.counts().size(), 37u);
  EXPECT_EQ(many.size(), 5037u);
  for (const auto& [value, count] : many.counts()) EXPECT_EQ(count, (5000 + 36 - value) / 37 + 1) << value;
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

// The frames of a recorded run, handed to one side of `comparison` by a
// stream of its own (each with its own numbering of places).
void feed(ZELMatRunComparison& comparison, Side side, const std::string& records) {
  mat::report::ZELMatFrameStream stream(comparison.sink(side));
  std::istringstream in(records);
  ASSERT_TRUE(stream.readRun(in, "run"));
  EXPECT_EQ(stream.diagnosticCount(), 0u);
}

class CompareRecordedRuns : public ::testing::Test {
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

  static const ZELMatComparisonRow& row(const ZELMatRunComparison& comparison,
                                        const std::vector<ZELMatComparisonRow>& rows, const std::string& function) {
    for (const auto& r : rows) {
      if (functionOf(comparison, r) == function) return r;
    }
    ADD_FAILURE() << "no row " << function;
    static const ZELMatComparisonRow none;
    return none;
  }
};

TEST_F(CompareRecordedRuns, TheRecordsHoldTheScriptedContentTimes) {
  struct ContentTimes : mat::report::ZELMatFrameSink {
    Times times;
    void frame(const mat::report::SettledFrame& f) override { times.push_back(f.statistic->content.elapsedTime); }
  } sink;
  mat::report::ZELMatFrameStream stream(sink);
  std::istringstream in(recordRun({{&applyAll, 3, slower}}));
  ASSERT_TRUE(stream.readRun(in, "run"));
  EXPECT_EQ(sink.times, (Times{slower(0), slower(1), slower(2)}));
}

TEST_F(CompareRecordedRuns, EachCodePointGetsTheVerdictOfItsDistribution) {
  ZELMatRunComparison comparison;
  feed(comparison, Side::base, baseRun());
  feed(comparison, Side::next, newRun());
  const auto rows = comparison.rows();
  ASSERT_EQ(rows.size(), 6u);

  struct Expected {
    const char* function;
    ZELMatVerdict verdict;
  };
  // Slower first, then missing (gone from the new run), faster, same and too few.
  const std::vector<Expected> expected{
      {"applyToPart", ZELMatVerdict::slower}, {"fillLegacyCache", ZELMatVerdict::missing},
      {"loadLibrary", ZELMatVerdict::faster}, {"applyMaterials", ZELMatVerdict::same},
      {"refreshView", ZELMatVerdict::same},   {"exportSession", ZELMatVerdict::tooFew}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(functionOf(comparison, rows[i]), expected[i].function) << i;
    EXPECT_EQ(rows[i].verdict, expected[i].verdict) << expected[i].function;
  }

  // base(i) over 20 frames: median (1044 + 1048) / 2 = 1046; 30 % slower:
  // the median of base(i) * 13 / 10 is (1357 + 1362) / 2 = 1359.5.
  const auto& slow = row(comparison, rows, "applyToPart");
  EXPECT_DOUBLE_EQ(*slow.content.base.p50, 1046.0);
  EXPECT_DOUBLE_EQ(*slow.content.next.p50, 1359.5);
  EXPECT_NEAR(*slow.content.changePercent, 30.0, 0.1);
  ASSERT_TRUE(slow.content.test);
  // Every new frame slower than every base frame: U = 20 * 20, and of the
  // C(40, 20) splits only this one and its mirror are that far out.
  EXPECT_EQ(slow.content.test->u, 400.0);
  EXPECT_TRUE(slow.content.test->exact);
  EXPECT_DOUBLE_EQ(*slow.content.pValue, 2.0 / 137846528820.0);
  // Four code points tested: Holm multiplies the smallest p by 4.
  EXPECT_DOUBLE_EQ(*slow.content.adjustedPValue, 4 * 2.0 / 137846528820.0);
  // Root frames without children: their own work is their content.
  EXPECT_EQ(slow.self.base.p50, slow.content.base.p50);
  EXPECT_EQ(slow.self.verdict, ZELMatVerdict::slower);
  EXPECT_NEAR(*row(comparison, rows, "loadLibrary").content.changePercent, -30.0, 0.1);

  // Another draw of the same spread: no evidence of a change.
  EXPECT_GT(*row(comparison, rows, "applyMaterials").content.pValue, 0.5);

  // The line moved, and only one code point of that function and file is
  // left on each side: one row, both lines.
  const auto& moved = row(comparison, rows, "refreshView");
  EXPECT_EQ(lineOf(comparison, moved.basePlace), 20);
  EXPECT_EQ(lineOf(comparison, moved.nextPlace), 24);
  EXPECT_EQ(mat::report::comparisonLine(moved, comparison.places()), "20->24");
  EXPECT_EQ(moved.base.timed, 20u);
  EXPECT_EQ(moved.next.timed, 20u);

  // Only in the base run; too few frames on both sides.
  const auto& gone = row(comparison, rows, "fillLegacyCache");
  EXPECT_EQ(gone.base.timed, 20u);
  EXPECT_FALSE(gone.nextPlace);
  EXPECT_EQ(gone.next.calls, 0u);
  EXPECT_FALSE(gone.content.changePercent);
  EXPECT_FALSE(gone.content.test);
  const auto& rare = row(comparison, rows, "exportSession");
  EXPECT_EQ(rare.base.timed, 5u);
  EXPECT_FALSE(rare.content.test);

  EXPECT_EQ(mat::report::comparisonExitStatus(rows, {}), mat::report::kMissingExitStatus);
  EXPECT_EQ(mat::report::comparisonExitStatus(rows, {.allowMissing = true}), mat::report::kSlowerExitStatus);
}

TEST_F(CompareRecordedRuns, ARunComparedWithItselfIsTheSameEverywhere) {
  const std::string run = recordRun({{&applyAll, 20, base}, {&applyOne, 30, slower}, {&loadLibrary, 8, faster}});
  ZELMatRunComparison comparison;
  feed(comparison, Side::base, run);
  feed(comparison, Side::next, run);
  const auto rows = comparison.rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.verdict, ZELMatVerdict::same) << functionOf(comparison, r);
    EXPECT_EQ(*r.content.changePercent, 0.0);
    EXPECT_EQ(*r.content.pValue, 1.0);
    EXPECT_EQ(*r.self.adjustedPValue, 1.0);
  }
  EXPECT_EQ(mat::report::comparisonExitStatus(rows, {}), 0);
}

TEST_F(CompareRecordedRuns, AlphaAndThresholdDecideBetweenSlowerAndSame) {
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
           {{.alpha = 0.05, .thresholdPercent = 1.0, .minimumFrames = 41},
            ZELMatVerdict::tooFew,
            ZELMatVerdict::tooFew},
       }) {
    const auto rows = comparison.rows(c.options);
    EXPECT_EQ(row(comparison, rows, "applyMaterials").verdict, c.by20)
        << c.options.alpha << " " << c.options.thresholdPercent << " " << c.options.minimumFrames;
    EXPECT_EQ(row(comparison, rows, "applyToPart").verdict, c.by30)
        << c.options.alpha << " " << c.options.thresholdPercent << " " << c.options.minimumFrames;
  }
}

// ---------------------------------------------------------------------------
// Matching without recorded runs: code points fed straight to the sides.

struct Timed {
  std::int64_t content;
  std::int64_t self;
};

// `times(i)` for frames i = 0 .. frames - 1 of `point` on one side.
void feedTimed(ZELMatRunComparison& comparison, Side side, const mat::report::CodePoint& point, int frames,
               const std::function<Timed(int)>& times) {
  static mat::report::ZELMatPlaceTable places;
  mat::report::CodePoint placed = point;
  placed.place = places.intern(point.functionName, point.fileName, point.lineNumber);
  for (int i = 0; i < frames; ++i) {
    mat::report::SettledFrame frame;
    frame.codePoint = &placed;
    frame.statistic = mat::report::FrameStatistic{};
    frame.statistic->content.elapsedTime = times(i).content;
    frame.selfTime = times(i).self;
    comparison.sink(side).frame(frame);
  }
}

// Frames of `point` with content times content, content + 1, ... and no children.
void feedFrames(ZELMatRunComparison& comparison, Side side, const mat::report::CodePoint& point, int frames,
                std::int64_t content) {
  feedTimed(comparison, side, point, frames, [content](int i) { return Timed{content + i, content + i}; });
}

TEST(CompareMatching, AMovedLineMatchesOnlyWhenItIsUnambiguous) {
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
    const auto line = [&](const std::optional<mat::report::PlaceId>& place) {
      const auto number = lineOf(comparison, place);
      return number ? std::to_string(*number) : std::string("-");
    };
    shown.push_back(functionOf(comparison, r) + " " + comparison.places().place(r.place()).fileName + ":" +
                    line(r.basePlace) + "->" + line(r.nextPlace) + " " + mat::report::verdictName(r.verdict));
  }
  // A base code point left without a match has lost its frames: missing.
  EXPECT_THAT(shown, ::testing::ElementsAre("draw view.cpp:10->- missing", "draw view.cpp:30->- missing",
                                            "pick view.cpp:5->6 same", "draw view.cpp:-->12 too few",
                                            "draw view.cpp:-->33 too few", "pick select.cpp:-->5 too few"));
}

// ---------------------------------------------------------------------------
// Own work, the floor and runs: frames fed straight to the sides, each with
// its content and self time as the stream settles them.

const mat::report::CodePoint kCaller{1, "apply", "apply.cpp", 10, 0};
const mat::report::CodePoint kCallee{2, "draw", "draw.cpp", 20, 0};

// 200 frames of `apply`, each calling `draw` ten times; own work spread over
// a few microseconds around its level.
void feedCallTree(ZELMatRunComparison& comparison, Side side, std::int64_t callerOwn, std::int64_t calleeOwn) {
  const auto spread = [](int i) { return static_cast<std::int64_t>((i * 7) % 5); };
  feedTimed(comparison, side, kCallee, 2000, [&](int i) {
    const std::int64_t own = calleeOwn + spread(i);
    return Timed{own, own};
  });
  feedTimed(comparison, side, kCaller, 200, [&](int i) {
    const std::int64_t own = callerOwn + spread(i);
    return Timed{own + 10 * (calleeOwn + 2), own};
  });
}

TEST(CompareOwnWork, TheVerdictSaysWhetherACodePointOrOnlyItsCalleesMoved) {
  struct Case {
    const char* name;
    std::int64_t callerOwn, calleeOwn;  // of the new side; the base has 100 and 40
    ZELMatVerdict caller, callee;
    int ownGate, contentGate;  // exit status under each gate
    double thresholdPercent = 5.0;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing moved", 100, 40, ZELMatVerdict::same, ZELMatVerdict::same, 0, 0},
           // The callee 25 % slower: the caller's content grows by 100 us, its own work does not.
           {"the callee got slower", 100, 50, ZELMatVerdict::slowerInCallees, ZELMatVerdict::slower, 3, 3},
           {"the caller's own work got slower", 130, 40, ZELMatVerdict::slower, ZELMatVerdict::same, 3, 3},
           {"the callee got faster", 100, 30, ZELMatVerdict::fasterInCallees, ZELMatVerdict::faster, 0, 0},
           // Each call 1 us longer, under the floor; ten of them move the caller by 10 us (2.3 %).
           {"the callee moved under the floor", 100, 41, ZELMatVerdict::slowerInCallees, ZELMatVerdict::same, 0, 3,
            1.0},
       }) {
    ZELMatRunComparison comparison;
    feedCallTree(comparison, Side::base, 100, 40);
    feedCallTree(comparison, Side::next, c.callerOwn, c.calleeOwn);
    ZELMatComparisonOptions options;
    options.thresholdPercent = c.thresholdPercent;
    const auto rows = comparison.rows(options);
    ASSERT_EQ(rows.size(), 2u) << c.name;
    const auto& caller = functionOf(comparison, rows[0]) == "apply" ? rows[0] : rows[1];
    const auto& callee = functionOf(comparison, rows[0]) == "apply" ? rows[1] : rows[0];
    EXPECT_EQ(mat::report::verdictName(caller.verdict), std::string(mat::report::verdictName(c.caller))) << c.name;
    EXPECT_EQ(mat::report::verdictName(callee.verdict), std::string(mat::report::verdictName(c.callee))) << c.name;
    EXPECT_EQ(mat::report::comparisonExitStatus(rows, options), c.ownGate) << c.name;
    ZELMatComparisonOptions content = options;
    content.gate = mat::report::ZELMatGateBasis::content;
    EXPECT_EQ(mat::report::comparisonExitStatus(comparison.rows(content), content), c.contentGate) << c.name;
  }
}

TEST(CompareFloor, AMoveOfTheMedianUnderTheFloorIsNeverAVerdict) {
  // 1 us at the median before, 2 us after: +100 %, beyond any doubt, and one
  // tick of the timer.
  ZELMatRunComparison comparison;
  const auto at = [](std::int64_t median) {
    return [median](int i) { return Timed{median + (i % 3 == 0 ? 1 : 0), median + (i % 3 == 0 ? 1 : 0)}; };
  };
  feedTimed(comparison, Side::base, kCallee, 1000, at(1));
  feedTimed(comparison, Side::next, kCallee, 1000, at(2));
  struct Case {
    double minChangeUs;
    ZELMatVerdict verdict;
  };
  for (const Case& c : std::vector<Case>{{2.0, ZELMatVerdict::same},
                                         {1.0, ZELMatVerdict::slower},
                                         {0.0, ZELMatVerdict::slower},
                                         {1.5, ZELMatVerdict::same}}) {
    ZELMatComparisonOptions options;
    options.minChangeUs = c.minChangeUs;
    const auto rows = comparison.rows(options);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(*rows[0].self.adjustedPValue, 1e-10);
    EXPECT_EQ(rows[0].verdict, c.verdict) << c.minChangeUs;
  }
}

TEST(CompareRuns, WithThreeRunsASideTheVerdictWeighsTheSpreadBetweenRuns) {
  // Frames tight around each run's level, 50 a run.
  const auto runs = [](ZELMatRunComparison& comparison, Side side, const std::vector<std::int64_t>& levels) {
    for (std::size_t r = 0; r < levels.size(); ++r) {
      comparison.sink(side).runStart(r, "run");
      feedTimed(comparison, side, kCallee, 50, [&](int i) { return Timed{levels[r] + i % 3, levels[r] + i % 3}; });
      comparison.sink(side).runEnd(r, {});
    }
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> base, next;
    ZELMatVerdict verdict;
    bool runTest;
  };
  for (const Case& c : std::vector<Case>{
           // The new runs lie within the spread of the base runs: the pooled
           // frames alone would call this 10 % slower.
           {"runs that vary", {100, 120, 80}, {130, 90, 110}, ZELMatVerdict::same, true},
           {"every run 20 % slower", {100, 102, 98}, {120, 122, 118}, ZELMatVerdict::slower, true},
           // Two runs a side: the frames are pooled, and the output says so.
           {"two runs a side", {100, 120}, {130, 110}, ZELMatVerdict::slower, false},
       }) {
    ZELMatRunComparison comparison;
    runs(comparison, Side::base, c.base);
    runs(comparison, Side::next, c.next);
    const auto rows = comparison.rows();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].verdict, c.verdict) << c.name;
    EXPECT_EQ(rows[0].self.runPValue.has_value(), c.runTest) << c.name;
    EXPECT_EQ(rows[0].base.runs, c.base.size()) << c.name;
    EXPECT_LT(rows[0].self.test->pValue, 1e-6) << c.name << ": the pooled frames differ every time";
    const std::string note =
        mat::report::runVarianceNote(comparison.runCount(Side::base), comparison.runCount(Side::next));
    EXPECT_THAT(note, HasSubstr(c.runTest ? "is accounted for" : "is not accounted for")) << c.name;
  }
}

TEST(CompareRuns, ThreeBaseRunsAgainstOneAreNotFewer) {
  // Per run, the new side has as many frames as each base run.
  ZELMatRunComparison comparison;
  for (std::size_t r = 0; r < 3; ++r) {
    comparison.sink(Side::base).runStart(r, "base");
    feedTimed(comparison, Side::base, kCallee, 30, [](int i) { return Timed{100 + i % 7, 100 + i % 7}; });
    comparison.sink(Side::base).runEnd(r, {});
  }
  feedTimed(comparison, Side::next, kCallee, 30, [](int i) { return Timed{100 + i % 7, 100 + i % 7}; });
  EXPECT_EQ(comparison.rows()[0].verdict, ZELMatVerdict::same);
  // Two frames where a run had thirty: fewer.
  ZELMatRunComparison cut;
  feedTimed(cut, Side::base, kCallee, 30, [](int i) { return Timed{100 + i % 7, 100 + i % 7}; });
  feedTimed(cut, Side::next, kCallee, 2, [](int i) { return Timed{100 + i % 7, 100 + i % 7}; });
  EXPECT_EQ(cut.rows()[0].verdict, ZELMatVerdict::fewer);
}

// ---------------------------------------------------------------------------
// The command line

using zelmat::test::RunResult;
using zelmat::test::Slurp;

// The recorded runs as files, written once for all command-line cases.
class CompareCommand : public CompareRecordedRuns {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zelmat-compare-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    _dir = dir;
    ZELHostTesting::Reset();
    const std::string baseRecords = baseRun();
    write("base.jsonl", baseRecords);
    write("new.jsonl", newRun());
    // The same spread everywhere, another draw of it.
    write("equal.jsonl", recordRun({{&applyAll, 20, other},
                                    {&applyOne, 20, other},
                                    {&loadLibrary, 20, other},
                                    {&legacyCache, 20, other},
                                    {&rareCommand, 5, other},
                                    {&refreshBefore, 20, other}}));
    // The runs of each side split over two files.
    write("base1.jsonl", recordRun({{&applyAll, 10, base}, {&applyOne, 10, base}, {&loadLibrary, 10, base}}));
    write("base2.jsonl", recordRun({{&applyAll, 10, [](int i) { return base(i + 10); }},
                                    {&applyOne, 10, [](int i) { return base(i + 10); }},
                                    {&loadLibrary, 10, [](int i) { return base(i + 10); }}}));
    write("new1.jsonl", recordRun({{&applyAll, 10, other}, {&applyOne, 10, slower}}));
    write("new2.jsonl", recordRun({{&applyAll, 10, [](int i) { return other(i + 10); }},
                                   {&applyOne, 10, [](int i) { return slower(i + 10); }},
                                   {&loadLibrary, 20, faster}}));
    write("short.jsonl", recordRun({{&applyAll, 20, other},
                                    {&applyOne, 1, base},
                                    {&loadLibrary, 20, base},
                                    {&legacyCache, 20, base},
                                    {&rareCommand, 5, base},
                                    {&refreshBefore, 20, base}}));
    write("garbage.jsonl", "not a record\n");
    write("empty.jsonl", "");
    write("blank.jsonl", "\n  \r\n\n");
    write("bad_line_new.jsonl", "not a record\n" + newRun());

    ZELHostTesting::Reset();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(_dir); }

  static std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The first `lines` lines of `text`, with their line ends.
  static std::string firstLines(const std::string& text, std::size_t lines) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines && end < text.size(); ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
  }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream(_dir / name, std::ios::binary) << text;
  }

 public:
  static std::string path(const std::string& name) { return (_dir / name).string(); }

  // Runs the tool with `args`; a word "@NAME" is the path of the recorded
  // file NAME.
  static RunResult run(std::vector<std::string> args, const std::string& input = "") {
    for (auto& arg : args) {
      if (arg.starts_with("@")) arg = path(arg.substr(1));
    }
    return zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, args, input);
  }

 private:
  static inline std::filesystem::path _dir;
};

// The verdict column of the table's line of `function`.
std::string verdictInTable(const std::string& table, const std::string& function) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(function + " ")) continue;
    for (const char* words : {"too few", "slower in callees", "faster in callees"}) {
      if (line.ends_with(words)) return words;
    }
    return line.substr(line.find_last_of(' ') + 1);
  }
  return "no line";
}

TEST_F(CompareCommand, GatesExactlyWhenACodePointGotSlower) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::pair<std::string, std::string>> verdicts;  // function, verdict
  };
  for (const Case& c : std::vector<Case>{
           // fillLegacyCache is gone from the new run: the gate fails for that first.
           {{"--compare", "@base.jsonl", "@new.jsonl"},
            4,
            {{"applyToPart", "slower"},
             {"loadLibrary", "faster"},
             {"applyMaterials", "same"},
             {"refreshView", "same"},
             {"exportSession", "too few"},
             {"fillLegacyCache", "missing"}}},
           {{"--compare", "--allow-missing", "@base.jsonl", "@new.jsonl"},
            3,
            {{"applyToPart", "slower"}, {"fillLegacyCache", "missing"}}},
           // A new run cut short: under a tenth of the base's frames.
           {{"--compare", "@base.jsonl", "@short.jsonl"}, 4, {{"applyToPart", "fewer"}, {"applyMaterials", "same"}}},
           {{"--compare", "--allow-missing", "@base.jsonl", "@short.jsonl"}, 0, {{"applyToPart", "fewer"}}},
           {{"--compare", "@base.jsonl", "@equal.jsonl"},
            0,
            {{"applyToPart", "same"}, {"loadLibrary", "same"}, {"applyMaterials", "same"}, {"refreshView", "same"}}},
           {{"@new.jsonl", "--compare", "@new.jsonl"}, 0, {{"applyToPart", "same"}, {"loadLibrary", "same"}}},
           // Faster is not a regression.
           {{"--compare", "@new.jsonl", "@base.jsonl"}, 3, {{"applyToPart", "faster"}, {"loadLibrary", "slower"}}},
           // Several files a side are pooled.
           {{"--compare", "@base1.jsonl", "@base2.jsonl", "--to", "@new1.jsonl", "@new2.jsonl"},
            3,
            {{"applyToPart", "slower"}, {"loadLibrary", "faster"}, {"applyMaterials", "same"}}},
           // A threshold above the 30 % change lets it pass.
           {{"--compare", "--allow-missing", "--threshold", "31", "@base.jsonl", "@new.jsonl"},
            0,
            {{"applyToPart", "same"}, {"loadLibrary", "same"}}},
           {{"--compare", "--allow-missing", "--threshold=29", "--alpha=0.01", "@base.jsonl", "@new.jsonl"},
            3,
            {{"applyToPart", "slower"}}},
           // The new run on standard input.
           {{"--compare", "--allow-missing", "@base.jsonl", "-"}, 3, {{"applyToPart", "slower"}}},
           // A bad line is reported and the rest compared.
           {{"--compare", "--allow-missing", "@base.jsonl", "@bad_line_new.jsonl"}, 3, {{"applyToPart", "slower"}}},
       }) {
    const std::string input = c.args.back() == "-" ? Slurp(path("new.jsonl")) : "";
    const RunResult r = run(c.args, input);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.out << r.err;
    if (c.args.back() == "@bad_line_new.jsonl") {
      EXPECT_THAT(r.err, ::testing::StartsWith(path("bad_line_new.jsonl") + ":1: "));
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(r.out.starts_with("function ")) << r.out;
    for (const auto& [function, verdict] : c.verdicts) {
      EXPECT_EQ(verdictInTable(r.out, function), verdict) << function << "\n" << r.out;
    }
  }
}

// A run cut short is named and fails the gate, whatever its verdicts: a
// third of a generated run (frames nested up to 12 deep) has enough frames
// of most code points to pass for the whole.
TEST_F(CompareCommand, ARunCutShortFailsTheGate) {
  for (const auto& [name, seed] : {std::pair("gen_base.jsonl", "1"), std::pair("gen_new.jsonl", "2")}) {
    ASSERT_EQ(
        zelmat::test::RunProgram(ZELMAT_MAKE_RUN_EXECUTABLE, {"--frames", "30000", "--code-points", "50", "--seed", "3",
                                                              "--timing-seed", seed, "--out", path(name)})
            .status,
        0);
  }
  const std::string base = Slurp(path("gen_base.jsonl")), next = Slurp(path("gen_new.jsonl"));
  const std::string nextThird = firstLines(next, lineCount(next) / 3);
  write("cut.jsonl", nextThird + next.substr(nextThird.size(), 30));
  write("open.jsonl", nextThird);
  write("open_base.jsonl", firstLines(base, lineCount(base) / 3));
  write("torn_base.jsonl", base + "{\"type\":\"FrameHier");
  // Frames open at the end of the new third (none is open at the end of a whole run).
  const auto openAtEnd = [](const std::string& records) {
    ZELMatRunComparison counting;
    mat::report::ZELMatFrameStream stream(counting.sink(Side::next));
    std::istringstream in(records);
    stream.readRun(in, "open");
    return stream.runs()[0].openAtEnd;
  };
  const std::size_t open = openAtEnd(nextThird);
  const std::size_t baseOpen = openAtEnd(Slurp(path("open_base.jsonl")));
  ASSERT_GT(open, 1u);
  ASSERT_GT(baseOpen, 1u);
  const std::string frames = std::to_string(open) + " frames open at its end";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string note;  // the line of the summary; empty: none
  };
  for (const Case& c : std::vector<Case>{
           {{"--compare", "@gen_base.jsonl", "@cut.jsonl"},
            4,
            "new run cut short: " + frames + ", its last line torn (" + path("cut.jsonl") + ")"},
           {{"--compare", "@gen_base.jsonl", "@open.jsonl"},
            4,
            "new run cut short: " + frames + " (" + path("open.jsonl") + ")"},
           {{"--compare", "--allow-missing", "@gen_base.jsonl", "@cut.jsonl"},
            0,
            "new run cut short: " + frames + ", its last line torn (" + path("cut.jsonl") + ")"},
           // The base side is checked as well.
           {{"--compare", "@torn_base.jsonl", "@gen_new.jsonl"},
            4,
            "base run cut short: its last line torn (" + path("torn_base.jsonl") + ")"},
           // Both written by trackers still running, at the same point: the
           // open frames are those of the program, not a cut.
           {{"--compare", "@open_base.jsonl", "@open_base.jsonl"}, 0, ""},
           // One still running against a whole run: the frames it still has
           // open are frames the other side closed, as in a cut.
           {{"--compare", "@open_base.jsonl", "@gen_new.jsonl"},
            4,
            "base run cut short: " + std::to_string(baseOpen) + " frames open at its end (" + path("open_base.jsonl") +
                ")"},
       }) {
    const RunResult r = run(c.args);
    const std::string what = ::testing::PrintToString(c.args) + "\n" + r.out + r.err;
    EXPECT_EQ(r.status, c.status) << what;
    if (c.note.empty()) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("cut short"))) << what;
    } else {
      // Named on the line after the counts, before the gate's.
      EXPECT_THAT(r.out, HasSubstr(" too few\n" + c.note + "\ngate: ")) << what;
    }
  }
  const RunResult json = run({"--compare", "--json", "@gen_base.jsonl", "@cut.jsonl"});
  EXPECT_EQ(json.status, 4);
  const auto document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["cut_runs"],
            nlohmann::json::parse(R"([{"last_line_torn":true,"open_frames":)" + std::to_string(open) + R"(,"run":")" +
                                  path("cut.jsonl") + R"(","side":"new"}])"));
}

// The messages of a file come in the order of its lines, those that only
// the end of the run reveals included.
TEST_F(CompareCommand, MessagesComeInLineOrder) {
  // Cut after a frame's hierarchy record, in its frame record: the end of
  // the run finds the hierarchy record without its frame.
  const std::string records = newRun();
  std::string head;
  for (std::size_t lines = 30;
       !head.ends_with("}}\n") || head.rfind("FrameHierarchy") < head.rfind('\n', head.size() - 2); ++lines) {
    head = firstLines(records, lines);
  }
  write("cut_flat.jsonl", "not a record\n" + head + "{\"type\":\"ZELMatFrameDescriptor\",\"con");
  const RunResult r = run({"--compare", "@equal.jsonl", "@cut_flat.jsonl"});
  std::vector<std::size_t> lines;
  std::istringstream err(r.err);
  const std::string prefix = path("cut_flat.jsonl") + ":";
  for (std::string line; std::getline(err, line);) {
    if (line.starts_with(prefix)) lines.push_back(std::stoul(line.substr(prefix.size())));
  }
  EXPECT_EQ(lines.size(), 3u) << r.err;
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << r.err;
}

TEST_F(CompareCommand, TheTableShowsBothSidesFiguresAndAMovedLine) {
  const RunResult r = run({"--compare", "@base.jsonl", "@new.jsonl"});
  EXPECT_TRUE(
      r.out.starts_with("function         location                        base_timed  new_timed  base_p50  "
                        "new_p50  change        p    p_adj  base_self  new_self  self_change   self_p  "
                        "self_p_adj  verdict\n"))
      << r.out;
  // base(i) over 20 frames: p50 1046; the smallest p of four tested, times 4.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("applyToPart +materials/ApplyMaterial.cpp:58 +20 +20 +1046.0 +1359.5 "
                                              "+\\+30.0% +1.5e-11 +5.8e-11 +1046.0 +1359.5 +\\+30.0% +1.5e-11 "
                                              "+5.8e-11 +slower\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("refreshView +materials/View.cpp:20->24 +20 +20 "));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("fillLegacyCache +materials/Library.cpp:77 +20 +0 +1046.0 +- +- +- +- "
                                              "+1046.0 +- +- +- +- +missing\n"));
  EXPECT_TRUE(
      r.out.ends_with("\n1 slower, 1 missing, 0 fewer, 1 faster, 0 slower in callees, 0 faster in callees, "
                      "2 same, 1 too few\n"
                      "gate: own work, p adjusted by Holm over 4 code points; run-to-run variance is not "
                      "accounted for: 1 base and 1 new runs, 3 a side needed\n"))
      << r.out;
}

TEST_F(CompareCommand, JsonIsOneDocumentWithEveryRowAndTheCounts) {
  const RunResult r = run({"--compare", "--json", "@base.jsonl", "@new.jsonl"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "");
  const auto document = nlohmann::json::parse(r.out);
  EXPECT_EQ(document["alpha"], 0.05);
  EXPECT_EQ(document["threshold_percent"], 5.0);
  EXPECT_EQ(document["min_change_us"], 2.0);
  EXPECT_EQ(document["correction"], "holm");
  EXPECT_EQ(document["gate"], "own");
  EXPECT_EQ(document["tested"], 4);
  // Each count in one place: "counts".
  for (const char* key : {"slower", "faster", "same", "too_few", "missing", "fewer"}) {
    EXPECT_FALSE(document.contains(key)) << key;
  }
  EXPECT_EQ(document["counts"]["slower"], 1);
  EXPECT_EQ(document["counts"]["faster"], 1);
  EXPECT_EQ(document["counts"]["same"], 2);
  EXPECT_EQ(document["counts"]["too few"], 1);
  EXPECT_EQ(document["counts"]["missing"], 1);
  EXPECT_EQ(document["counts"]["fewer"], 0);
  EXPECT_EQ(document["cut_runs"], nlohmann::json::array());
  EXPECT_EQ(document["base_runs"], 1);
  EXPECT_THAT(document["run_variance"].get<std::string>(), HasSubstr("not accounted for"));
  ASSERT_EQ(document["code_points"].size(), 6u);
  const auto& slow = document["code_points"][0];
  EXPECT_EQ(slow["function_name"], "applyToPart");
  EXPECT_EQ(slow["file_name"], "materials/ApplyMaterial.cpp");
  EXPECT_EQ(slow["verdict"], "slower");
  EXPECT_EQ(slow["content_verdict"], "slower");
  EXPECT_EQ(slow["self"]["verdict"], "slower");
  EXPECT_EQ(slow["base"]["line_number"], 58);
  EXPECT_EQ(slow["base"]["timed"], 20);
  EXPECT_EQ(slow["base"]["runs"], 1);
  EXPECT_EQ(slow["base"]["p50_us"], 1046.0);
  EXPECT_EQ(slow["base"]["self_p50_us"], 1046.0);
  EXPECT_EQ(slow["new"]["p50_us"], 1359.5);
  EXPECT_EQ(slow["u"], 400.0);
  EXPECT_EQ(slow["exact"], true);
  EXPECT_LT(slow["p_value"].get<double>(), 1e-6);
  EXPECT_DOUBLE_EQ(slow["p_adjusted"].get<double>(), 4 * slow["p_value"].get<double>());
  EXPECT_TRUE(slow["run_p_value"].is_null());
  const auto& gone = document["code_points"][1];
  EXPECT_EQ(gone["function_name"], "fillLegacyCache");
  EXPECT_EQ(gone["verdict"], "missing");
  EXPECT_TRUE(gone["new"]["line_number"].is_null());
  EXPECT_TRUE(gone["p_value"].is_null());
  EXPECT_TRUE(gone["p_adjusted"].is_null());
  EXPECT_TRUE(gone["median_change_percent"].is_null());
}

// Generated runs of one program (one --seed), measured again (another
// --timing-seed): every difference is noise, over about a hundred code
// points tested.
TEST_F(CompareCommand, OverManyCodePointsNoiseDoesNotFailTheGateAndARealSlowdownDoes) {
  const auto generate = [](const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--frames", "100000", "--code-points", "200", "--seed", "1", "--out", path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(zelmat::test::RunProgram(ZELMAT_MAKE_RUN_EXECUTABLE, args).status, 0);
  };
  generate("aa1.jsonl", {"--timing-seed", "1"});
  generate("aa2.jsonl", {"--timing-seed", "2"});
  // Step2 has thousands of frames; its own work 20 % larger.
  generate("slow.jsonl", {"--timing-seed", "2", "--slow", "2", "--slow-percent", "20"});

  const RunResult uncorrected = run({"--compare", "--correction", "none", "@aa1.jsonl", "@aa2.jsonl"});
  EXPECT_EQ(uncorrected.status, 3) << "each code point at alpha on its own: some noise passes for a change";
  const RunResult holm = run({"--compare", "@aa1.jsonl", "@aa2.jsonl"});
  EXPECT_EQ(holm.status, 0) << holm.out;
  EXPECT_THAT(holm.out, ::testing::ContainsRegex("p adjusted by Holm over [0-9]{2,} code points"));

  const RunResult slowed = run({"--compare", "--json", "@aa1.jsonl", "@slow.jsonl"});
  EXPECT_EQ(slowed.status, 3);
  const auto document = nlohmann::json::parse(slowed.out);
  EXPECT_EQ(document["counts"]["slower"], 1);
  const auto& first = document["code_points"][0];
  EXPECT_EQ(first["function_name"], "mat::module2::Step2::run");
  EXPECT_EQ(first["verdict"], "slower");
  EXPECT_GE(first["new"]["timed"].get<int>(), 1000);
  EXPECT_LT(first["self"]["p_adjusted"].get<double>(), 1e-5);
}

// The raw p-values against scipy's Mann-Whitney test, the adjusted ones
// against statsmodels' multipletests, on a generated comparison with one
// code point slowed (tests/ReportCompareReference.py does the checking).
TEST_F(CompareCommand, PValuesAgreeWithTheStatisticsLibraries) {
  for (const auto& [name, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"ref1.jsonl", {"--timing-seed", "1"}}, {"ref2.jsonl", {"--timing-seed", "2", "--slow", "3"}}}) {
    std::vector<std::string> args{"--frames", "30000", "--code-points", "100", "--seed", "3", "--out", path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(zelmat::test::RunProgram(ZELMAT_MAKE_RUN_EXECUTABLE, args).status, 0);
  }
  const auto save = [](const std::string& name, const RunResult& r) {
    EXPECT_TRUE(r.status == 0 || r.status == 3) << name << ": " << r.err;
    write(name, r.out);
    return path(name);
  };
  const std::vector<std::string> files{
      save("ref1.rows", run({"--rows", "@ref1.jsonl"})), save("ref2.rows", run({"--rows", "@ref2.jsonl"})),
      save("holm.json", run({"--compare", "--json", "@ref1.jsonl", "@ref2.jsonl"})),
      save("bh.json", run({"--compare", "--json", "--correction", "bh", "@ref1.jsonl", "@ref2.jsonl"}))};
  // Debian's interpreter, which the packages python3-scipy and
  // python3-statsmodels install into.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args{std::string(ZELMAT_TEST_SOURCE_DIR) + "/ReportCompareReference.py"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult check = zelmat::test::RunProgram(python, args);
  if (check.status == 77) ZELMAT_SKIP_OR_FAIL_IN_CI(check.out);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_THAT(check.out, ::testing::ContainsRegex("[1-9][0-9]* p-values checked against scipy, 0 differences"));
}

TEST_F(CompareCommand, BadCommandLinesAndInputsFailWithTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
  };
  for (const Case& c : std::vector<Case>{
           {{"--compare", "@base.jsonl"}, 2, "--compare takes a base and a new run"},
           {{"--compare", "@base.jsonl", "@new.jsonl", "@equal.jsonl"}, 2, "--compare takes a base and a new run"},
           {{"--compare", "@base.jsonl", "--to"}, 2, "at least one file on each side of '--to'"},
           {{"--compare", "--to", "@new.jsonl"}, 2, "at least one file on each side of '--to'"},
           {{"--compare", "@base.jsonl", "--to", "@new.jsonl", "--to", "@new.jsonl"}, 2, "'--to' given twice"},
           {{"--compare", "--alpha", "0", "@base.jsonl", "@new.jsonl"}, 2, "bad value '0' of '--alpha'"},
           {{"--compare", "--alpha=1.5", "@base.jsonl", "@new.jsonl"}, 2, "bad value '1.5' of '--alpha'"},
           {{"--compare", "--alpha", "nan", "@base.jsonl", "@new.jsonl"}, 2, "bad value 'nan' of '--alpha'"},
           {{"--compare", "--threshold", "-1", "@base.jsonl", "@new.jsonl"}, 2, "bad value '-1' of '--threshold'"},
           {{"--compare", "--threshold", "5%", "@base.jsonl", "@new.jsonl"}, 2, "bad value '5%' of '--threshold'"},
           {{"--compare", "@base.jsonl", "@new.jsonl", "--alpha"}, 2, "'--alpha' needs a value"},
           {{"--compare", "--folded", "@base.jsonl", "@new.jsonl"}, 2, "unknown option '--folded' with --compare"},
           {{"--compare", "-", "-"}, 2, "standard input ('-') can be read only once"},
           {{"--compare", "/nonexistent/base.jsonl", "@new.jsonl"},
            1,
            "cannot open '/nonexistent/base.jsonl': No such file or directory"},
           // A side without a valid record: a build that crashed before writing one.
           {{"--compare", "@base.jsonl", "@garbage.jsonl"}, 1, "garbage.jsonl: no valid record"},
           {{"--compare", "@base.jsonl", "@empty.jsonl"}, 1, "empty.jsonl: no valid record"},
           {{"--compare", "@base.jsonl", "@blank.jsonl"}, 1, "blank.jsonl: no valid record"},
           {{"--compare", "@empty.jsonl", "@new.jsonl"}, 1, "empty.jsonl: no valid record"},
           {{"--compare", "@base.jsonl", "--to", "@empty.jsonl", "@garbage.jsonl"},
            1,
            "garbage.jsonl: no valid record"},
           {{"--compare", "--correction", "bonferroni", "@base.jsonl", "@new.jsonl"},
            2,
            "bad value 'bonferroni' of '--correction' (holm, bh or none)"},
           {{"--compare", "--gate=callees", "@base.jsonl", "@new.jsonl"}, 2, "bad value 'callees' of '--gate'"},
           {{"--compare", "--min-change-us", "-2", "@base.jsonl", "@new.jsonl"},
            2,
            "bad value '-2' of '--min-change-us'"},
           {{"--compare", "@base.jsonl", ZELMAT_TEST_SOURCE_DIR}, 1, "cannot read '" ZELMAT_TEST_SOURCE_DIR "'"},
       }) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.errHas << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.errHas));
    EXPECT_EQ(r.out, "") << c.errHas;
  }
}

TEST_F(CompareCommand, HelpDescribesTheMethodAndTheGate) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text :
       {"--compare", "Mann-Whitney", "--alpha", "--threshold", "--json", "linear interpolation", "normal", "tie",
        "Exit status 3", "Holm", "own work", "--min-change-us", "Welch", "--allow-missing", "4 when one is missing"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  // Asked for among the comparison's options, it is the same text.
  const RunResult inCompare = run({"--compare", "@base.jsonl", "--help"});
  EXPECT_EQ(inCompare.status, 0);
  EXPECT_EQ(inCompare.out, help.out);
}

// ---------------------------------------------------------------------------
// Percentiles in the plain table

TEST(ReportPercentiles, AreTheColumnsAfterTheMaximum) {
  // The hand-written run of the report's tests: fact's four frames took
  // 200, 120, 50 and 60 us. Sorted 50, 60, 120, 200: p50 at h = 1.5 is 90,
  // p90 at h = 2.7 is 120 + 0.7 * 80 = 176, p99 at h = 2.97 is 197.6.
  // util.cpp:99 has one timed frame, so every percentile is its time.
  const std::string run = std::string(ZELMAT_TEST_SOURCE_DIR) + "/report_fixtures/nested_recursion.jsonl";
  const RunResult r = zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--percentiles", run});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "function  location       calls  timed  total_us  mean_us  max_us  p50_us  p90_us  p99_us    cpu  self_us  "
            "recursion\n"
            "main      main.cpp:10        1      1      1000   1000.0    1000  1000.0  1000.0  1000.0  80.0%      540  "
            "        0\n"
            "fact      math.cpp:7         4      4       430    107.5     200    90.0   176.0   197.6  83.7%      260  "
            "        2\n"
            "parse     parser.cpp:42      2      2       400    200.0     300   200.0   280.0   298.0  75.0%      170  "
            "        0\n"
            "-         util.cpp:99        2      1        30     30.0      30    30.0    30.0    30.0   0.0%       30  "
            "        0\n");

  const RunResult untimed = zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--percentiles"},
                                                     zelmat::test::records::codePoint(1, "idle", "a.cpp", 1) + "\n");
  EXPECT_THAT(untimed.out, HasSubstr("idle      a.cpp:1       0      0         0        -       -       -       -"));

  const RunResult folded = zelmat::test::RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--percentiles", "--folded", run});
  EXPECT_EQ(folded.status, 2);
  EXPECT_THAT(folded.err, HasSubstr("--percentiles adds columns to the table, not to --folded"));
}

}  // namespace
