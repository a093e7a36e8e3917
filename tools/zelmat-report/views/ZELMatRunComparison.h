// ZELMatRunComparison: the content times of the code points of two runs (a
// base and a new one), compared code point by code point, with a verdict
// for each that a CI job can gate on.
//
//   mat::report::ZELMatRunComparison comparison;
//   mat::report::ZELMatPlaceTable places;     // one numbering of places for both sides
//   mat::report::ZELMatFrameStream base(comparison.sink(ZELMatRunComparison::Side::base), &places);
//   base.readRun(baseFile, "base.jsonl");  base.finish();
//   mat::report::ZELMatFrameStream next(comparison.sink(ZELMatRunComparison::Side::next), &places);
//   next.readRun(newFile, "new.jsonl");    next.finish();
//   const auto rows = comparison.rows();                  // default alpha and threshold
//   std::cout << mat::report::formatComparisonTable(rows);
//   return mat::report::comparisonExitStatus(rows);       // 3 when a code point got slower
//
// Each side may be fed the frames of several runs; their samples are pooled.
// A code point is named by (function, file, line), so the same code point of
// different runs or processes is one code point whatever its identifiers.
//
// Matching. A code point of the base run matches the new run's code point
// with the same (function, file, line). Of the code points left over, one of
// the base and one of the new run with the same (function, file) also match,
// as a line that moved, provided neither run has another left-over code point
// with that (function, file); everything else is on one side only.
//
// Verdict, on the content elapsed times of the frames with a statistic:
// - `too few`: either side has fewer than `minimumFrames` of them (a code
//   point on one side only has none on the other);
// - `slower` / `faster`: the two-sided Mann-Whitney U test (ZELMatMannWhitneyTest)
//   gives p < alpha, and the median moved up / down by at least `threshold`
//   percent of the base median;
// - `same`: otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ZELMatFrameSink.h"
#include "ZELMatRankStatistics.h"

namespace mat::report {

struct ZELMatComparisonOptions {
  double alpha = 0.05;           // significance level of the test
  double thresholdPercent = 5.0; // smallest change of the median, percent of the base median
  std::uint64_t minimumFrames = 8;
};

enum class ZELMatVerdict { slower, faster, same, tooFew };

// "slower", "faster", "same" or "too few".
const char* verdictName(ZELMatVerdict verdict);

// The figures of a code point on one side of the comparison.
struct ZELMatSideFigures {
  std::optional<std::int64_t> lineNumber;  // empty when the code point is not on this side
  std::uint64_t calls = 0;                 // frames
  std::uint64_t timed = 0;                 // of them, frames with a statistic
  std::optional<double> p50;               // content time percentiles of the timed frames,
  std::optional<double> p90;               // empty when none is timed
};

struct ZELMatComparisonRow {
  std::string functionName;
  std::string fileName;
  ZELMatSideFigures base;
  ZELMatSideFigures next;
  // 100 (new median - base median) / base median; empty when a side has no
  // timed frame or the base median is 0.
  std::optional<double> changePercent;
  // Present when both sides have enough timed frames for a verdict.
  std::optional<ZELMatMannWhitneyTest> test;
  ZELMatVerdict verdict = ZELMatVerdict::tooFew;
};

class ZELMatRunComparison {
 public:
  enum class Side { base, next };

  ZELMatRunComparison();
  ~ZELMatRunComparison();
  ZELMatRunComparison(const ZELMatRunComparison&) = delete;
  ZELMatRunComparison& operator=(const ZELMatRunComparison&) = delete;

  // The consumer of one side's frames. It stays valid as long as the
  // comparison; every frame it receives counts as a call of its code point,
  // and its content elapsed time joins the sample when it has a statistic.
  ZELMatFrameSink& sink(Side side);

  // One row per code point present on either side (described, or with a
  // frame), `slower` first, then `faster`, `same` and `too few`, each group
  // by function, file and line. Sorts the samples in place (they are kept
  // once, not copied), hence not const; it may be called again, with other
  // options, and feeding more frames afterwards is fine.
  std::vector<ZELMatComparisonRow> rows(const ZELMatComparisonOptions& options = {});

 private:
  class Collector;
  std::unique_ptr<Collector> _base;
  std::unique_ptr<Collector> _next;
};

// Exit status of zelmat-report --compare when some row is `slower`.
inline constexpr int kSlowerExitStatus = 3;

// kSlowerExitStatus when a row is `slower`, else 0.
int comparisonExitStatus(const std::vector<ZELMatComparisonRow>& rows);

// The line of `row`'s code point: "10", or "10->12" for a line that moved
// ("0" when neither side has the code point).
std::string comparisonLine(const ZELMatComparisonRow& row);

// The table: a header line and one line per row, columns as in
// ZELMatCodePointSummary's table. A line that moved shows as "file:10->12".
std::string formatComparisonTable(const std::vector<ZELMatComparisonRow>& rows);

// The comparison as one JSON document (with a line end): the options, the
// rows in order and the number of rows of each verdict.
std::string formatComparisonJson(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options);

}  // namespace mat::report
