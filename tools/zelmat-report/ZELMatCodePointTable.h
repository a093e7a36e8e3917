// ZELMatCodePointTable: a frame sink that sums the frames of every code point
// into a ZELMatCodePointSummary, over one run or several.
//
//   mat::report::ZELMatCodePointTable table;
//   mat::report::ZELMatFrameStream stream(table);
//   for (const auto& file : files) { std::ifstream in(file, std::ios::binary); stream.readRun(in, file); }
//   stream.finish();
//   std::cout << mat::report::formatSummaryTable(table.summaries());
//
// Code points of different runs that describe the same place (function,
// file, line) share one row: a folder of nightly runs of one program gives
// one row per place. Within a run, two code points describing the same place
// stay two rows, as they are two code points of the program. The memory
// used grows with the rows, not with the frames, unless the table is made
// with percentiles: those keep every timed frame's content time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ZELMatCodePointSummary.h"
#include "ZELMatFrameStream.h"

namespace mat::report {

class ZELMatCodePointTable : public ZELMatFrameSink {
 public:
  // `withPercentiles`: the summaries get their contentPercentiles.
  explicit ZELMatCodePointTable(bool withPercentiles = false) : _withPercentiles(withPercentiles) {}

  void codePoint(std::size_t run, const CodePoint& point) override;
  void frame(const SettledFrame& frame) override;

  // The figures of one frame of `point`, which codePoint() has been told of
  // in the current run. For callers that are not fed by a stream.
  void addFrame(const CodePoint& point, std::uint64_t recursionDepth, const std::optional<FrameStatistic>& statistic,
                std::optional<std::int64_t> selfTime);

  // One summary per row, sorted as summariseCodePoints() sorts them.
  std::vector<ZELMatCodePointSummary> summaries() const;

 private:
  void startRun(std::size_t run);

  std::vector<ZELMatCodePointSummary> _rows;
  bool _withPercentiles = false;
  std::vector<std::vector<std::int64_t>> _contentTimes;  // per row, with percentiles only
  // (function, file, line, how many earlier code points of the run share them) -> row
  std::map<std::tuple<std::string, std::string, std::int64_t, std::size_t>, std::size_t> _rowOfPlace;
  // Rows of the current run's code points; their addresses hold until the run ends.
  std::unordered_map<const CodePoint*, std::size_t> _rowOfCodePoint;
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::size_t> _placesInRun;
  std::size_t _run = 0;
  const CodePoint* _lastPoint = nullptr;  // the frames of one code point often come in a row
  std::size_t _lastRow = 0;
};

}  // namespace mat::report
