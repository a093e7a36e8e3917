// ZELMatSummaryTable: the table that zelmat-report prints of the
// per-code-point figures, one line per ZELMatCodePointSummary.
//
//   std::cout << mat::report::formatSummaryTable(sums.summaries(places), places);
//   std::cout << mat::report::formatSummaryTable(rows, places, {.nameColumns = 0, .percentiles = true});
//
// `places` is the table of the stream that fed the rows: the names come from
// there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatPlaceTable.h"

namespace mat::report {

struct SummaryTableFormat {
  // Widest function and location shown, in characters; 0 shows them whole.
  // A longer function name keeps its first kNameColumns - 1 characters and
  // ends in "…"; a longer location keeps its last ones (the file name and
  // line) after a leading "…".
  static constexpr std::size_t kNameColumns = 60;
  std::size_t nameColumns = kNameColumns;
  // Adds the columns p50_us, p90_us and p99_us (contentPercentiles) after max_us.
  bool percentiles = false;
};

// The table: a header line and one line per summary, columns separated by two
// blanks, names left-aligned and figures right-aligned (widths count UTF-8
// characters, not bytes). An empty function name shows as "-", as does a
// mean, maximum or CPU share that does not exist.
std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries, const ZELMatPlaceTable& places,
                               const SummaryTableFormat& format = {});

}  // namespace mat::report
