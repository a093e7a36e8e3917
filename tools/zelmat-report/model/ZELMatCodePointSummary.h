// ZELMatCodePointSummary: the figures of one code point over all its
// frames, a row of the report's table (views/ZELMatSummaryTable.h prints them).
//
//   mat::report::ZELMatSummarySink sums;         // the sink that sums them
//   mat::report::ZELMatFrameStream stream(sums);  // ... which feeds `sums` ...
//   for (const auto& row : sums.summaries(stream.places())) row.meanTime();   // largest total first
//   stream.places().place(row.place).functionName;   // the row's names
//
// All times are microseconds of the content phase of the frames. Only frames
// with a statistic ("timed" frames) add to the times; a frame whose statistic
// is missing still counts as a call. With recursion, `totalTime` counts an
// inner frame's time again in each enclosing frame of the same code point,
// while `selfTime` counts every microsecond once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {

struct ZELMatCodePointSummary {
  std::uint64_t codePointId = 0;  // of the first code point of the row
  PlaceId place = 0;              // the row's place
  PointId point = 0;              // and point (the place and its occurrence in a run)

  std::uint64_t calls = 0;              // frames of the code point
  std::uint64_t timedCalls = 0;         // of them, frames with a statistic
  std::int64_t totalTime = 0;           // sum of content elapsed times
  std::int64_t maxTime = 0;             // largest content elapsed time; 0 when untimed
  std::int64_t totalCpuTime = 0;        // sum of content CPU times
  std::int64_t selfTime = 0;            // sum of the frames' self times
  std::uint64_t deepestRecurrence = 0;  // most ancestors of a frame of the same code point
  // 50th, 90th and 99th percentiles of the content elapsed times (linear
  // interpolation, see percentile() in ZELMatSampleCounts.h); only when asked for and timed.
  std::optional<std::array<double, 3>> contentPercentiles;

  // totalTime / timedCalls; empty when no frame is timed.
  std::optional<double> meanTime() const;
  // 100 × totalCpuTime / totalTime; empty when totalTime is 0.
  std::optional<double> cpuShare() const;
};

// Sorts `summaries` by total time (largest first), then by function name,
// file name and line of their places in `places`, then by identifier.
void sortSummaries(std::vector<ZELMatCodePointSummary>& summaries, const ZELMatPlaceTable& places);

}  // namespace mat::report
