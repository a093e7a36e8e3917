// ZELMatCodePointSummary: the figures of one code point over all its frames,
// and the table that zelmat-report prints of them.
//
//   mat::report::ZELMatCodePointSums sums;         // the sink that sums them
//   ... a ZELMatFrameStream feeds `sums` ...
//   std::cout << mat::report::formatSummaryTable(sums.summaries());   // largest total first
//
// All times are microseconds of the content phase of the frames. Only frames
// with a statistic ("timed" frames) add to the times; a frame whose statistic
// is missing still counts as a call. With recursion, `totalTime` counts an
// inner frame's time again in each enclosing frame of the same code point,
// while `selfTime` counts every microsecond once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mat::report {

struct ZELMatCodePointSummary {
  std::uint64_t codePointId = 0;
  std::string functionName;
  std::string fileName;
  std::int64_t lineNumber = 0;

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
// file name, line and identifier.
void sortSummaries(std::vector<ZELMatCodePointSummary>& summaries);

struct SummaryTableFormat {
  // Widest function and location shown, in characters; 0 shows them whole.
  // A longer function name keeps its first kNameColumns - 1 characters and
  // ends in "…"; a longer location keeps its last ones (the file name and
  // line) after a leading "…".
  static constexpr std::size_t kNameColumns = 60;
  std::size_t nameColumns = kNameColumns;
  // Adds the columns p50_us, p90_us and p99_us (contentPercentiles) after max_us.
  bool percentiles = false;
};

// The table: a header line and one line per summary, columns separated by two
// blanks, names left-aligned and figures right-aligned (widths count UTF-8
// characters, not bytes). An empty function name shows as "-", as does a
// mean, maximum or CPU share that does not exist.
std::string formatSummaryTable(const std::vector<ZELMatCodePointSummary>& summaries,
                               const SummaryTableFormat& format = {});

}  // namespace mat::report
