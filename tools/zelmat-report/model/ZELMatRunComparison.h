// ZELMatRunComparison: the code points of two sides (a base and a new build,
// one or more runs each) compared code point by code point, in their content
// time and in their own work, with a verdict for each that a CI job can gate
// on.
//
//   mat::report::ZELMatPlaceTable places;     // one numbering of places for both sides and the page
//   mat::report::ZELMatRunComparison comparison(&places);
//   mat::report::ZELMatFrameStream base(comparison.sink(ZELMatRunComparison::Side::base), &places);
//   base.readRun(baseFile, "base.jsonl");
//   mat::report::ZELMatFrameStream next(comparison.sink(ZELMatRunComparison::Side::next), &places);
//   next.readRun(newFile, "new.jsonl");
//   const auto rows = comparison.rows();                  // default options
//   std::cout << mat::report::formatComparisonTable(rows, places, {});   // views/ZELMatComparisonTable.h
//   return mat::report::comparisonExitStatus(rows, {});   // 3 when slower, 4 when frames went missing
//
// Each side may be fed the frames of several runs (runStart() to runEnd());
// their samples are pooled, and each run's median of every code point is
// kept as well. A code point is its place (function, file, line), so the
// same code point of different runs or processes is one code point whatever
// its identifiers, and whatever ZELMatPlaceTable each side was read with.
// The rows name their places by number in the comparison's table,
// places(): the one it was given, or else its own.
//
// Matching. A code point of the base matches the new side's code point at
// the same place. Of the code points left over, one of the
// base and one of the new side with the same (function, file) also match, as
// a line that moved, provided neither side has another left-over code point
// with that (function, file); everything else is on one side only.
//
// Two measures of every frame with a statistic are compared: its content
// elapsed time, which includes its callees, and its own work (content time
// minus the content time of its direct children). For each measure:
// - the raw p-value is the two-sided Mann-Whitney U test of the pooled
//   frames (ZELMatMannWhitneyTest); with 3 runs or more on both sides it is
//   instead Welch's t-test of the runs' medians, since frames of one process
//   share its machine's state and are not independent draws;
// - the p-values of the code points tested are adjusted for their number
//   (Holm's step-down by default, which bounds the chance of any false
//   `slower` over the whole family by alpha; Benjamini-Hochberg or none on
//   request);
// - the measure's verdict is `slower` / `faster` when the adjusted p < alpha
//   and the median moved up / down by at least `thresholdPercent` of the base
//   median and by at least `minChangeUs`; `too few` when a side has fewer than
//   `minimumFrames` timed frames; `same` otherwise.
// The row's verdict, in order: `missing` when the base has at least
// `minimumFrames` timed frames and the new side none, `fewer` when the new
// side has under a tenth as many per run; else the own-work verdict, or, when
// the own work is the same, `slower in callees` / `faster in callees` after
// the content verdict.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSampleTests.h"

namespace mat::report {

// How the p-values of the code points tested are adjusted for their number.
enum class ZELMatCorrection { holm, benjaminiHochberg, none };

// What the gate (the summary and the exit status) follows: each code point's
// own work, or its content time (callees included).
enum class ZELMatGateBasis { ownWork, content };

struct ZELMatComparisonOptions {
  double alpha = 0.05;            // significance level, of the whole family with Holm
  double thresholdPercent = 5.0;  // smallest change of the median, percent of the base median
  std::uint64_t minimumFrames = 8;
  // Smallest change of the median, microseconds: the timer ticks in whole
  // microseconds, so a median moves by one tick through rounding alone.
  double minChangeUs = 2.0;
  ZELMatCorrection correction = ZELMatCorrection::holm;
  ZELMatGateBasis gate = ZELMatGateBasis::ownWork;
  bool allowMissing = false;  // `missing` and `fewer` do not fail the gate
};

// In the order the rows are sorted.
enum class ZELMatVerdict { slower, missing, fewer, faster, slowerInCallees, fasterInCallees, same, tooFew };

// Every verdict, in its order.
inline constexpr std::array kVerdicts{
    ZELMatVerdict::slower,          ZELMatVerdict::missing,         ZELMatVerdict::fewer, ZELMatVerdict::faster,
    ZELMatVerdict::slowerInCallees, ZELMatVerdict::fasterInCallees, ZELMatVerdict::same,  ZELMatVerdict::tooFew};

// "slower", "missing", "fewer", "faster", "slower in callees", "faster in
// callees", "same" or "too few".
const char* verdictName(ZELMatVerdict verdict);

// "holm", "bh" or "none"; "own" or "content".
const char* correctionName(ZELMatCorrection correction);
const char* gateBasisName(ZELMatGateBasis basis);

// The figures of a code point on one side of the comparison.
struct ZELMatSideFigures {
  std::uint64_t calls = 0;  // frames
  std::uint64_t timed = 0;  // of them, frames with a statistic
  std::uint64_t runs = 0;   // runs of the side with a timed frame of it
};

// Percentiles of one measure on one side; empty when no frame is timed.
struct ZELMatSidePercentiles {
  std::optional<double> p50;
  std::optional<double> p90;
};

// One measure (content or own work) of a code point, both sides.
struct ZELMatMeasureComparison {
  ZELMatSidePercentiles base;
  ZELMatSidePercentiles next;
  // 100 (new median - base median) / base median; empty when a side has no
  // timed frame or the base median is 0.
  std::optional<double> changePercent;
  // The rank test of the pooled frames, when both sides have enough of them.
  std::optional<ZELMatMannWhitneyTest> test;
  // Welch's test of the runs' medians, with 3 runs or more on each side.
  std::optional<double> runPValue;
  std::optional<double> pValue;                   // raw: runPValue when present, else test->pValue
  std::optional<double> adjustedPValue;           // after the correction for the family tested
  ZELMatVerdict verdict = ZELMatVerdict::tooFew;  // slower, faster, same or too few
};

struct ZELMatComparisonRow {
  // The code point's place on each side, in the comparison's places(); empty
  // on a side that lacks it, never on both. The two differ in their line
  // alone, for a line that moved.
  std::optional<PlaceId> basePlace;
  std::optional<PlaceId> nextPlace;

  // The place that names the row: the base side's, else the new side's.
  PlaceId place() const { return basePlace ? *basePlace : nextPlace.value_or(0); }
  ZELMatSideFigures base;
  ZELMatSideFigures next;
  ZELMatMeasureComparison content;
  ZELMatMeasureComparison self;
  ZELMatVerdict verdict = ZELMatVerdict::tooFew;
};

// A run that ended before its frames did: frames still open at its end
// beyond those the other side's runs leave open (0 when not so), or a last
// line the writer stopped in the middle of. A run cut short fails the gate as
// missing frames do.
struct ZELMatCutRun {
  const char* side = "new";  // "base" or "new"
  std::string name;
  std::uint64_t openFrames = 0;
  bool lastLineTorn = false;
};

class ZELMatRunComparison {
 public:
  enum class Side { base, next };

  // Runs each side needs for the test of the runs' medians.
  static constexpr std::size_t kRunsForRunTest = 3;

  // The places of both sides are numbered in `places` when one is given (the
  // table the streams of both sides and the page are read with, so that the
  // rows' places are theirs), else in the comparison's own table. `places`
  // must outlive the comparison.
  explicit ZELMatRunComparison(ZELMatPlaceTable* places = nullptr);
  ~ZELMatRunComparison();
  ZELMatRunComparison(const ZELMatRunComparison&) = delete;
  ZELMatRunComparison& operator=(const ZELMatRunComparison&) = delete;

  // The consumer of one side's frames. It stays valid as long as the
  // comparison; every frame it receives counts as a call of its code point,
  // and its content and self times join the samples when it has a statistic.
  // Frames fed outside runStart() and runEnd() count as one run.
  ZELMatFrameSink& sink(Side side);

  // Runs of a side that had frames.
  std::size_t runCount(Side side) const;

  // One row per code point present on either side (described, or with a
  // frame), in the order of ZELMatVerdict, each group by function, file and
  // line (the base side's line, for a line that moved). Ends the run being fed and folds the samples into their counts
  // (kept once, not copied), hence not const; it may be called again, with
  // other options, and frames fed afterwards make a new run.
  std::vector<ZELMatComparisonRow> rows(const ZELMatComparisonOptions& options = {});

  // The runs of both sides, read to their ends, that were cut short; the
  // open frames of a run count against the most that a run of the other
  // side leaves open.
  std::vector<ZELMatCutRun> cutRuns() const;

  // The table of the rows' places, which names them. The comparison's own
  // table goes with it: a caller that keeps the rows longer gives a table.
  const ZELMatPlaceTable& places() const { return *_places; }

 private:
  class Collector;
  std::unique_ptr<ZELMatPlaceTable> _ownPlaces;  // when none was given
  ZELMatPlaceTable* _places;                     // the places of both sides, numbered alike
  std::unique_ptr<Collector> _base;
  std::unique_ptr<Collector> _next;
};

// Exit status of zelmat-report --compare when the gate finds a code point
// slower, and when one went missing or lost most of its frames.
inline constexpr int kSlowerExitStatus = 3;
inline constexpr int kMissingExitStatus = 4;

// The rows of each verdict, in the order of kVerdicts.
std::array<std::uint64_t, kVerdicts.size()> verdictCounts(const std::vector<ZELMatComparisonRow>& rows);

// The code points whose gated measure (options.gate) was tested: the family
// its p-values were adjusted over.
std::size_t testedCount(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options);

// kMissingExitStatus when a run was cut short or a row is `missing` or
// `fewer` (unless options.allowMissing), else kSlowerExitStatus when a row is
// `slower` (or, with the content gate, `slower in callees`), else 0.
int comparisonExitStatus(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options,
                         const std::vector<ZELMatCutRun>& cut = {});

}  // namespace mat::report
