// Per-code-point figures of a record log and their table.
#include "ZELMatCodePointSummary.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "ZELMatReportText.h"

namespace mat::report {

// Turns a record log into one summary per code point and lays the summaries out as a text table. A
// row is made for each code point first, then each frame is added to its row, and sorting comes
// last because the map from id to row index holds only for the unsorted order. Mean and CPU share
// are worked out on demand from the sums and are empty when their divisor is zero, which the table
// shows as "-".
std::optional<double> ZELMatCodePointSummary::meanTime() const {
  if (timedCalls == 0) return std::nullopt;
  return static_cast<double>(totalTime) / static_cast<double>(timedCalls);
}

// A percentage, not a fraction: 300 of CPU time in a total of 400 gives 75.0. It is also empty
// when timed calls add up to zero.
std::optional<double> ZELMatCodePointSummary::cpuShare() const {
  if (totalTime == 0) return std::nullopt;
  return 100.0 * static_cast<double>(totalCpuTime) / static_cast<double>(totalTime);
}

// Code points without frames keep a row with no calls. A frame whose code point id is not in the
// log makes at() throw std::out_of_range.
std::vector<ZELMatCodePointSummary> summariseCodePoints(const ZELMatRecordLog& log) {
  std::vector<ZELMatCodePointSummary> summaries;
  std::unordered_map<std::uint64_t, std::size_t> indexOf;
  for (const auto& [id, codePoint] : log.codePoints()) {
    indexOf.emplace(id, summaries.size());
    ZELMatCodePointSummary summary;
    summary.codePointId = id;
    summary.functionName = codePoint.functionName;
    summary.fileName = codePoint.fileName;
    summary.lineNumber = codePoint.lineNumber;
    summaries.push_back(std::move(summary));
  }

  for (const Frame& frame : log.frames()) {
    ZELMatCodePointSummary& summary = summaries[indexOf.at(frame.codePointId)];
    ++summary.calls;
    summary.deepestRecurrence = std::max(summary.deepestRecurrence, frame.recursionDepth);
    // A frame without a statistic still counts as a call and towards the recursion depth, but adds
    // nothing to the times.
    if (!frame.statistic) continue;
    const PhaseDuration& content = frame.statistic->content;
    // The first timed frame sets the maximum outright, so this has to run before timedCalls is
    // incremented.
    summary.maxTime = summary.timedCalls == 0 ? content.elapsedTime : std::max(summary.maxTime, content.elapsedTime);
    ++summary.timedCalls;
    summary.totalTime = saturatingAdd(summary.totalTime, content.elapsedTime);
    summary.totalCpuTime = saturatingAdd(summary.totalCpuTime, content.cpuTime);
    // Relies on selfTime being set for every frame that has a statistic.
    summary.selfTime = saturatingAdd(summary.selfTime, *frame.selfTime);
  }

  std::sort(summaries.begin(), summaries.end(), [](const ZELMatCodePointSummary& a, const ZELMatCodePointSummary& b) {
    // The totals are swapped between the sides, which puts the largest first: a total of 500 sorts
    // before 200. The other keys ascend and settle ties, down to the id.
    return std::tie(b.totalTime, a.functionName, a.fileName, a.lineNumber, a.codePointId) <
           std::tie(a.totalTime, b.functionName, b.fileName, b.lineNumber, b.codePointId);
  });
  return summaries;
}

namespace {

std::string oneDecimal(double value, const char* suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%s", value, suffix);
  return text;
}

}  // namespace

std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries) {
  std::vector<std::vector<std::string>> rows;
  // The headings and the cells pushed below must keep the same order and number.
  rows.push_back({"function", "location", "calls", "timed", "total_us", "mean_us", "max_us", "cpu", "self_us",
                  "recursion"});
  for (const ZELMatCodePointSummary& s : summaries) {
    const auto mean = s.meanTime();
    const auto cpu = s.cpuShare();
    rows.push_back({s.functionName.empty() ? "-" : displayName(s.functionName),
                    displayName(s.fileName) + ":" + std::to_string(s.lineNumber),
                    std::to_string(s.calls),
                    std::to_string(s.timedCalls),
                    std::to_string(s.totalTime),
                    mean ? oneDecimal(*mean, "") : "-",
                    s.timedCalls > 0 ? std::to_string(s.maxTime) : "-",
                    cpu ? oneDecimal(*cpu, "%") : "-",
                    std::to_string(s.selfTime),
                    std::to_string(s.deepestRecurrence)});
  }

  return alignColumns(rows, 2);
}

}  // namespace mat::report
