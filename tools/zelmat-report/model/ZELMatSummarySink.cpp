// Per-code-point sums of settled frames, over one run or several.
#include "model/ZELMatSummarySink.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSampleCounts.h"
#include "model/ZELMatSaturatingMath.h"

namespace mat::report {

// A described code point gets its row here even if no frame of it ever settles; such a row keeps
// zero calls.
void ZELMatSummarySink::codePoint(std::size_t, const CodePoint& point) { (void)rowOf(point); }

std::size_t ZELMatSummarySink::rowOf(const CodePoint& point) {
  // Points index this vector directly: point 5 on an empty one grows it to 6 slots, with 0 to 4
  // left at kNoRow.
  if (_rowOfPoint.size() <= point.point) _rowOfPoint.resize(std::size_t{point.point} + 1, kNoRow);
  std::size_t& row = _rowOfPoint[point.point];
  if (row == kNoRow) {
    row = _rows.size();
    ZELMatCodePointSummary summary;
    // Later code points that share this point find the row made, so it keeps the identifier of the
    // first.
    summary.codePointId = point.id;
    summary.place = point.place;
    summary.point = point.point;
    _rows.push_back(std::move(summary));
  }
  return row;
}

void ZELMatSummarySink::frame(const SettledFrame& frame) {
  const CodePoint& point = *frame.codePoint;
  // _lastPoint starts at 0, which may be a real point, so only _lastRow tells that no frame came
  // before.
  if (_lastRow == kNoRow || point.point != _lastPoint) {
    _lastRow = rowOf(point);
    _lastPoint = point.point;
  }
  ZELMatCodePointSummary& row = _rows[_lastRow];
  ++row.calls;
  row.deepestRecurrence = std::max(row.deepestRecurrence, frame.recursionDepth);
  if (!frame.statistic) return;
  const PhaseDuration& content = frame.statistic->content;
  // Must run before timedCalls is raised: the first timed call sets the maximum, later ones
  // compete with it.
  row.maxTime = row.timedCalls == 0 ? content.elapsedTime : std::max(row.maxTime, content.elapsedTime);
  ++row.timedCalls;
  row.totalTime = saturatingAdd(row.totalTime, content.elapsedTime);
  row.totalCpuTime = saturatingAdd(row.totalCpuTime, content.cpuTime);
  row.selfTime = saturatingAdd(row.selfTime, frame.selfTime.value_or(0));
  if (_withPercentiles) {
    // Rows added after the last timed frame have no entry here, so this vector may be shorter than
    // _rows.
    _contentTimes.resize(_rows.size());
    _contentTimes[static_cast<std::size_t>(&row - _rows.data())].add(content.elapsedTime);
  }
}

std::vector<ZELMatCodePointSummary> ZELMatSummarySink::summaries(const ZELMatPlaceTable& places) const {
  std::vector<ZELMatCodePointSummary> rows = _rows;
  for (std::size_t i = 0; i < _contentTimes.size(); ++i) {
    if (_contentTimes[i].empty()) continue;
    ZELMatSampleCounts times = _contentTimes[i];
    const auto counts = times.counts();
    rows[i].contentPercentiles = {percentile(counts, 50), percentile(counts, 90), percentile(counts, 99)};
  }
  // Sorting comes last, since _contentTimes matches the rows only in the order they were made.
  sortSummaries(rows, places);
  return rows;
}

}  // namespace mat::report
