// ZELMatSummarySink: a frame sink that sums the frames of every code point
// into a ZELMatCodePointSummary, over one run or several.
//
//   mat::report::ZELMatSummarySink table;
//   mat::report::ZELMatFrameStream stream(table);
//   for (const auto& file : files) { std::ifstream in(file, std::ios::binary); stream.readRun(in, file); }
//   std::cout << mat::report::formatSummaryTable(table.summaries(stream.places()), stream.places());
//
// Code points of different runs that describe the same place (function,
// file, line) share one row: a folder of nightly runs of one program gives
// one row per place. Within a run, two code points describing the same place
// stay two rows, as they are two code points of the program. The memory
// used grows with the rows, not with the frames; with percentiles, also with
// the distinct content times of each row (ZELMatSampleCounts).
#pragma once

#include <cstddef>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSampleCounts.h"

namespace mat::report {

class ZELMatSummarySink : public ZELMatFrameSink {
 public:
  // `withPercentiles`: the summaries get their contentPercentiles.
  explicit ZELMatSummarySink(bool withPercentiles = false) : _withPercentiles(withPercentiles) {}

  void codePoint(std::size_t run, const CodePoint& point) override;
  void frame(const SettledFrame& frame) override;

  // One summary per row, sorted as sortSummaries() sorts them by the names
  // in `places`: the table of the stream that fed the sink.
  std::vector<ZELMatCodePointSummary> summaries(const ZELMatPlaceTable& places) const;

 private:
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  std::size_t rowOf(const CodePoint& point);

  std::vector<ZELMatCodePointSummary> _rows;
  bool _withPercentiles = false;
  std::vector<ZELMatSampleCounts> _contentTimes;  // per row, with percentiles only
  std::vector<std::size_t> _rowOfPoint;           // per point, kNoRow for one without a row
  // The frames of one code point often come in a row: its point and row.
  PointId _lastPoint = 0;
  std::size_t _lastRow = kNoRow;
};

}  // namespace mat::report
