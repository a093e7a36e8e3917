// ZELMatCodePointSums: a frame sink that sums the frames of every code point
// into a ZELMatCodePointSummary, over one run or several.
//
//   mat::report::ZELMatCodePointSums table;
//   mat::report::ZELMatFrameStream stream(table);
//   for (const auto& file : files) { std::ifstream in(file, std::ios::binary); stream.readRun(in, file); }
//   stream.finish();
//   std::cout << mat::report::formatSummaryTable(table.summaries());
//
// Code points of different runs that describe the same place (function,
// file, line) share one row: a folder of nightly runs of one program gives
// one row per place. Within a run, two code points describing the same place
// stay two rows, as they are two code points of the program. The memory
// used grows with the rows, not with the frames; with percentiles, also with
// the distinct content times of each row (ZELMatSampleCounts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "views/ZELMatCodePointSummary.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatSampleCounts.h"

namespace mat::report {

class ZELMatCodePointSums : public ZELMatFrameSink {
 public:
  // `withPercentiles`: the summaries get their contentPercentiles.
  explicit ZELMatCodePointSums(bool withPercentiles = false) : _withPercentiles(withPercentiles) {}

  void codePoint(std::size_t run, const CodePoint& point) override;
  void frame(const SettledFrame& frame) override;

  // One summary per row, sorted as sortSummaries() sorts them.
  std::vector<ZELMatCodePointSummary> summaries() const;

 private:
  std::size_t rowOf(const CodePoint& point);

  std::vector<ZELMatCodePointSummary> _rows;
  bool _withPercentiles = false;
  std::vector<ZELMatSampleCounts> _contentTimes;  // per row, with percentiles only
  // Per place: its rows, the n-th for the code points of a run whose
  // placeOccurrence is n.
  std::vector<std::vector<std::size_t>> _rowsOfPlace;
  // The frames of one code point often come in a row: its place, number and row.
  PlaceId _lastPlace = 0;
  std::uint32_t _lastOccurrence = 0;
  std::size_t _lastRow = static_cast<std::size_t>(-1);
};

}  // namespace mat::report
