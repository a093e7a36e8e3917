// Per-code-point sums of settled frames, over one run or several.
#include "ZELMatCodePointTable.h"

#include <algorithm>

#include "ZELMatRankTest.h"
#include "ZELMatReportText.h"

namespace mat::report {

// Sums frames into rows that outlive the runs they came from. Each code point is tied to a row by
// its place, and its frames then find that row through the code point's address. Those addresses
// and the count of repeated places belong to one run and are dropped when the run number changes,
// while the rows and the map from place to row stay.
void ZELMatCodePointTable::startRun(std::size_t run) {
  // The code points of the run before are gone; their addresses may be reused.
  _run = run;
  _rowOfCodePoint.clear();
  _placesInRun.clear();
  _lastPoint = nullptr;
}

// Call it once per code point and run: a second call for the same point counts as another code
// point at that place.
void ZELMatCodePointTable::codePoint(std::size_t run, const CodePoint& point) {
  if (run != _run) startRun(run);
  // Starts at 0 for a new place. Two code points at one place get keys ending in 0 and 1, hence
  // two rows; in the next run the first described there returns to row 0's key.
  std::size_t& sameBefore = _placesInRun[{point.functionName, point.fileName, point.lineNumber}];
  const auto [it, inserted] =
      _rowOfPlace.try_emplace({point.functionName, point.fileName, point.lineNumber, sameBefore}, _rows.size());
  ++sameBefore;
  if (inserted) {
    ZELMatCodePointSummary row;
    // The row keeps the id from the run that first met the place.
    row.codePointId = point.id;
    row.functionName = point.functionName;
    row.fileName = point.fileName;
    row.lineNumber = point.lineNumber;
    _rows.push_back(std::move(row));
  }
  _rowOfCodePoint[&point] = it->second;
}

void ZELMatCodePointTable::frame(const SettledFrame& frame) {
  if (frame.run != _run) startRun(frame.run);
  addFrame(*frame.codePoint, frame.recursionDepth, frame.statistic, frame.selfTime);
}

void ZELMatCodePointTable::addFrame(const CodePoint& point, std::uint64_t recursionDepth,
                                    const std::optional<FrameStatistic>& statistic,
                                    std::optional<std::int64_t> selfTime) {
  // Consecutive frames of one code point skip the hash lookup.
  if (&point != _lastPoint) {
    auto it = _rowOfCodePoint.find(&point);
    if (it == _rowOfCodePoint.end()) {
      codePoint(_run, point);
      it = _rowOfCodePoint.find(&point);
    }
    _lastPoint = &point;
    _lastRow = it->second;
  }
  ZELMatCodePointSummary& row = _rows[_lastRow];
  ++row.calls;
  row.deepestRecurrence = std::max(row.deepestRecurrence, recursionDepth);
  if (!statistic) return;
  const PhaseDuration& content = statistic->content;
  row.maxTime = row.timedCalls == 0 ? content.elapsedTime : std::max(row.maxTime, content.elapsedTime);
  ++row.timedCalls;
  row.totalTime = saturatingAdd(row.totalTime, content.elapsedTime);
  row.totalCpuTime = saturatingAdd(row.totalCpuTime, content.cpuTime);
  // A missing self time counts as 0 here.
  row.selfTime = saturatingAdd(row.selfTime, selfTime.value_or(0));
  if (_withPercentiles) {
    // Rows may have been added since the last timed frame; resizing keeps the times already
    // stored.
    _contentTimes.resize(_rows.size());
    _contentTimes[_lastRow].push_back(content.elapsedTime);
  }
}

std::vector<ZELMatCodePointSummary> ZELMatCodePointTable::summaries() const {
  std::vector<ZELMatCodePointSummary> rows = _rows;
  for (std::size_t i = 0; i < _contentTimes.size(); ++i) {
    std::vector<std::int64_t> times = _contentTimes[i];
    if (times.empty()) continue;
    std::sort(times.begin(), times.end());
    // Has to happen before the sort, while index i still means the same row in both lists.
    rows[i].contentPercentiles = {percentile(times, 50), percentile(times, 90), percentile(times, 99)};
  }
  sortSummaries(rows);
  return rows;
}

}  // namespace mat::report
