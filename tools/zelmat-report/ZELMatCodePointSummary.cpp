// Per-code-point figures of a record log and their table.
#include "ZELMatCodePointSummary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "ZELMatCodePointTable.h"
#include "ZELMatReportText.h"

namespace mat::report {

std::optional<double> ZELMatCodePointSummary::meanTime() const {
  if (timedCalls == 0) return std::nullopt;
  return static_cast<double>(totalTime) / static_cast<double>(timedCalls);
}

std::optional<double> ZELMatCodePointSummary::cpuShare() const {
  if (totalTime == 0) return std::nullopt;
  return 100.0 * static_cast<double>(totalCpuTime) / static_cast<double>(totalTime);
}

std::vector<ZELMatCodePointSummary> summariseCodePoints(const ZELMatRecordLog& log) {
  ZELMatCodePointTable table;
  for (const auto& [id, codePoint] : log.codePoints()) table.codePoint(0, codePoint);
  for (const Frame& frame : log.frames()) {
    table.addFrame(log.codePoints().at(frame.codePointId), frame.recursionDepth, frame.statistic, frame.selfTime);
  }
  return table.summaries();
}

void sortSummaries(std::vector<ZELMatCodePointSummary>& summaries) {
  std::sort(summaries.begin(), summaries.end(), [](const ZELMatCodePointSummary& a, const ZELMatCodePointSummary& b) {
    return std::tie(b.totalTime, a.functionName, a.fileName, a.lineNumber, a.codePointId) <
           std::tie(a.totalTime, b.functionName, b.fileName, b.lineNumber, b.codePointId);
  });
}

namespace {

// Width on a terminal: UTF-8 continuation bytes take no column of their own.
std::size_t columnsOf(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return columns;
}

// Byte offset of the character after the first `columns` characters.
std::size_t prefixBytes(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == columns) return i;
      ++seen;
    }
  }
  return text.size();
}

// `text` cut to `columns` characters, the cut marked by an ellipsis at its
// end (or, with `keepEnd`, at its start).
std::string fitted(std::string text, std::size_t columns, bool keepEnd) {
  if (columns == 0) return text;
  const std::size_t have = columnsOf(text);
  if (have <= columns) return text;
  const std::string ellipsis = "\xE2\x80\xA6";  // U+2026
  if (columns == 1) return ellipsis;
  if (keepEnd) return ellipsis + text.substr(prefixBytes(text, have - (columns - 1)));
  text.resize(prefixBytes(text, columns - 1));
  return text + ellipsis;
}

std::string oneDecimal(double value, const char* suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%s", value, suffix);
  return text;
}

}  // namespace

std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries,
                               const SummaryTableFormat& format) {
  constexpr std::size_t kColumns = 10;
  constexpr std::size_t kTextColumns = 2;  // function and location are left-aligned
  using Row = std::array<std::string, kColumns>;
  std::vector<Row> rows;
  rows.push_back({"function", "location", "calls", "timed", "total_us", "mean_us", "max_us", "cpu", "self_us",
                  "recursion"});
  for (const ZELMatCodePointSummary& s : summaries) {
    const auto mean = s.meanTime();
    const auto cpu = s.cpuShare();
    rows.push_back({fitted(s.functionName.empty() ? "-" : displayName(s.functionName), format.nameColumns, false),
                    fitted(displayName(s.fileName) + ":" + std::to_string(s.lineNumber), format.nameColumns, true),
                    std::to_string(s.calls),
                    std::to_string(s.timedCalls),
                    std::to_string(s.totalTime),
                    mean ? oneDecimal(*mean, "") : "-",
                    s.timedCalls > 0 ? std::to_string(s.maxTime) : "-",
                    cpu ? oneDecimal(*cpu, "%") : "-",
                    std::to_string(s.selfTime),
                    std::to_string(s.deepestRecurrence)});
  }

  std::array<std::size_t, kColumns> width{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], columnsOf(row[c]));
  }
  std::string table;
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::string padding(width[c] - columnsOf(row[c]), ' ');
      if (c > 0) table += "  ";
      table += c < kTextColumns ? row[c] + padding : padding + row[c];
    }
    table += '\n';
  }
  return table;
}

}  // namespace mat::report
