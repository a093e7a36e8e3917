// Per-code-point figures of a record log and their table.
#include "model/ZELMatDisplayName.h"
#include "views/ZELMatCodePointSummary.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "views/ZELMatTextLayout.h"

namespace mat::report {

// Derives the mean and the CPU share from a summary's sums, orders the summaries and lays them out
// as text. Both derived figures are empty where their divisor would be zero, and the table shows
// that as "-". formatSummaryTable keeps the order it is given, so a caller that wants the largest
// total first sorts beforehand.
std::optional<double> ZELMatCodePointSummary::meanTime() const {
  if (timedCalls == 0) return std::nullopt;
  return static_cast<double>(totalTime) / static_cast<double>(timedCalls);
}

std::optional<double> ZELMatCodePointSummary::cpuShare() const {
  if (totalTime == 0) return std::nullopt;
  return 100.0 * static_cast<double>(totalCpuTime) / static_cast<double>(totalTime);
}

void sortSummaries(std::vector<ZELMatCodePointSummary>& summaries) {
  std::sort(summaries.begin(), summaries.end(), [](const ZELMatCodePointSummary& a, const ZELMatCodePointSummary& b) {
    // Only totalTime has its sides swapped, so times fall while names, lines and identifiers rise.
    // Totals 900 and 400 put 900 first; the identifier at the end settles rows that describe the
    // same place.
    return std::tie(b.totalTime, a.functionName, a.fileName, a.lineNumber, a.codePointId) <
           std::tie(a.totalTime, b.functionName, b.fileName, b.lineNumber, b.codePointId);
  });
}

std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries, const SummaryTableFormat& format) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back(
      {"function", "location", "calls", "timed", "total_us", "mean_us", "max_us", "cpu", "self_us", "recursion"});
  for (const ZELMatCodePointSummary& s : summaries) {
    const auto mean = s.meanTime();
    const auto cpu = s.cpuShare();
    rows.push_back({fitName(s.functionName.empty() ? "-" : displayName(s.functionName), format.nameColumns, false),
                    fitName(displayName(s.fileName) + ":" + std::to_string(s.lineNumber), format.nameColumns, true),
                    std::to_string(s.calls), std::to_string(s.timedCalls), std::to_string(s.totalTime),
                    oneDecimal(mean), s.timedCalls > 0 ? std::to_string(s.maxTime) : "-", oneDecimal(cpu, "%"),
                    std::to_string(s.selfTime), std::to_string(s.deepestRecurrence)});
    if (format.percentiles) {
      const auto& p = s.contentPercentiles;
      // Index 7 is the slot after max_us, the seventh cell (index 6). The header gets its three
      // names at the same index below; the two must move together if a column is added before
      // them.
      rows.back().insert(rows.back().begin() + 7,
                         {p ? oneDecimal((*p)[0]) : "-", p ? oneDecimal((*p)[1]) : "-", p ? oneDecimal((*p)[2]) : "-"});
    }
  }
  if (format.percentiles) rows.front().insert(rows.front().begin() + 7, {"p50_us", "p90_us", "p99_us"});

  return alignColumns(rows, 2);
}

}  // namespace mat::report
