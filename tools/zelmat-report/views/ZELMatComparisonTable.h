// ZELMatComparisonTable: the comparison of two sides as zelmat-report
// prints it: a table with a summary, or one JSON document; and the columns
// of its rows, which the page's difference table shows too.
//
//   const auto rows = comparison.rows(options);
//   const auto& places = comparison.places();   // the names of the rows' places
//   std::cout << mat::report::formatComparisonTable(rows, places, options, baseRuns, nextRuns, comparison.cutRuns());
//   for (const auto& column : mat::report::kComparisonColumns) ... column.key ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRunComparison.h"

namespace mat::report {

// One column of the comparison's rows: its key (the table's heading and the
// page's key), how its figures are shown, and its value of a row: `text`
// for a text column (names taken from the table of the row's places),
// `count` for an integer one, `figure` for the others.
struct ZELMatComparisonColumn {
  enum class Format { text, integer, oneDecimal, percent, twoDigits };
  const char* key;
  Format format;
  std::string (*text)(const ZELMatComparisonRow&, const ZELMatPlaceTable&) = nullptr;
  std::uint64_t (*count)(const ZELMatComparisonRow&) = nullptr;
  std::optional<double> (*figure)(const ZELMatComparisonRow&) = nullptr;
};

// The columns, in their order: function, location, timed frames and the
// content and own work medians of both sides, their changes and p-values,
// and the verdict. Text values are the recorded names, unescaped.
extern const std::array<ZELMatComparisonColumn, 15> kComparisonColumns;

// The name of a figure's format on the page: "integer", "one decimal",
// "percent" or "two digits" (empty for text).
const char* pageFormatName(ZELMatComparisonColumn::Format format);

// "new run cut short: 12 frames open at its end, its last line torn (NAME)".
std::string cutRunNote(const ZELMatCutRun& run);

// The line of `row`'s code point, of its places in `places`: "10", or
// "10->12" for a line that moved.
std::string comparisonLine(const ZELMatComparisonRow& row, const ZELMatPlaceTable& places);

// What the comparison accounts for in the variance of its samples, one
// sentence: the runs' medians when every side has 3 runs or more, else that
// run-to-run variance is not accounted for.
std::string runVarianceNote(std::size_t baseRuns, std::size_t nextRuns);

// The table: a header line, one line per row (named by `places`, the table
// of the rows' places), in kComparisonColumns laid
// out as the plain table is (a line that moved shows as "file:10->12"), then a blank line and the summary: the count of
// each verdict, a line per run cut short (cutRunNote()), the correction and the gate, and runVarianceNote().
std::string formatComparisonTable(const std::vector<ZELMatComparisonRow>& rows, const ZELMatPlaceTable& places,
                                  const ZELMatComparisonOptions& options, std::size_t baseRuns = 1,
                                  std::size_t nextRuns = 1, const std::vector<ZELMatCutRun>& cut = {});

// The comparison as one JSON document (with a line end), named by `places`
// as the table is: the options, the
// rows in order, the number of rows of each verdict (in "counts" only) and
// the runs cut short ("cut_runs").
std::string formatComparisonJson(const std::vector<ZELMatComparisonRow>& rows, const ZELMatPlaceTable& places,
                                 const ZELMatComparisonOptions& options, std::size_t baseRuns = 1,
                                 std::size_t nextRuns = 1, const std::vector<ZELMatCutRun>& cut = {});

}  // namespace mat::report
