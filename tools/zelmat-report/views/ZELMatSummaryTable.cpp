// The plain report's table of code points.
#include "views/ZELMatSummaryTable.h"

#include <string>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatDisplayName.h"
#include "model/ZELMatPlaceTable.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

// Builds a header row and one row of text cells per summary, in the order given, and leaves widths
// and padding to alignColumns. Names come from looking up each summary's place in `places`, so
// both must stem from the same numbering. Names are cut before alignment, so a long one cannot
// widen its column past the limit.
std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries, const ZELMatPlaceTable& places,
                               const SummaryTableFormat& format) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back(
      {"function", "location", "calls", "timed", "total_us", "mean_us", "max_us", "cpu", "self_us", "recursion"});
  for (const ZELMatCodePointSummary& s : summaries) {
    const auto mean = s.meanTime();
    const auto cpu = s.cpuShare();
    const Place& place = places.place(s.place);
    rows.push_back(
        {fitName(place.functionName.empty() ? "-" : displayName(place.functionName), format.nameColumns, false),
         fitName(displayName(place.fileName) + ":" + std::to_string(place.lineNumber), format.nameColumns, true),
         std::to_string(s.calls), std::to_string(s.timedCalls), std::to_string(s.totalTime), oneDecimal(mean),
         s.timedCalls > 0 ? std::to_string(s.maxTime) : "-", oneDecimal(cpu, "%"), std::to_string(s.selfTime),
         std::to_string(s.deepestRecurrence)});
    if (format.percentiles) {
      const auto& p = s.contentPercentiles;
      // Index 7 is the cell after max_us, so the percentiles push cpu and the later cells right.
      rows.back().insert(rows.back().begin() + 7,
                         {p ? oneDecimal((*p)[0]) : "-", p ? oneDecimal((*p)[1]) : "-", p ? oneDecimal((*p)[2]) : "-"});
    }
  }
  // The header takes its three names at the same index 7; otherwise titles and figures would stand
  // in different columns.
  if (format.percentiles) rows.front().insert(rows.front().begin() + 7, {"p50_us", "p90_us", "p99_us"});

  return alignColumns(rows, 2);
}

}  // namespace mat::report
