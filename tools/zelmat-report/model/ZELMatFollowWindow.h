// ZELMatFollowWindow: the frame sink of zelmat-report --follow, which sums
// each code point's frames over the whole run and over a sliding window of
// the last seconds, in memory that does not grow with the run's length.
//
//   mat::report::ZELMatFollowWindow window(std::chrono::seconds(10));
//   mat::report::ZELMatFrameStream stream(window);
//   ... stream.beginRun("host.jsonl");
//   window.advance(steadyNow);          // before the lines read at that time
//   stream.readLine(line); ...
//   window.advance(steadyNow);
//   const auto& places = stream.places();
//   std::cout << mat::report::formatFollowTable(window.rows(places, openFrames), places);   //
//   views/ZELMatFollowTable.h
//
// The window is cut into kBuckets buckets of window/kBuckets each; a frame
// lands in the bucket of the time advance() last gave when it settled (for
// a tracker that writes each record as it happens, when the frame closed),
// and a bucket leaves the window whole. Each bucket of a code point holds
// its calls, their total content time and a histogram of those times (bins
// a sixteenth of a power of two wide), from which the window's p90 is read as
// the largest time of its bin: never below the true value and within 1/16
// above it, exact under 32 µs. So the memory is a
// fixed amount per code point (the histograms of the buckets it used),
// whatever the number of frames.
//
// Every run starts afresh (runStart clears the sums). A file truncated or
// replaced while its writer goes on is a new run of the table (newRun())
// while the stream reads on: the code points and open frames described
// before the truncation still hold for the records after it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {

// The figures of one code point, as the follow table shows them. Window
// figures cover the frames settled in the window; `calls` and `totalTime`
// the whole run's.
struct ZELMatFollowRow {
  PointId point = 0;                      // its names: ZELMatPlaceTable::placeOfPoint(point)
  std::uint64_t codePointId = 0;          // of the first code point of the row in the run
  std::uint64_t openFrames = 0;           // frames of the code point open now
  std::uint64_t windowCalls = 0;          // frames settled in the window
  std::int64_t windowTotalTime = 0;       // content time of the timed ones
  std::optional<double> windowMeanTime;   // over the timed ones; empty when none
  std::optional<std::int64_t> windowP90;  // empty when none is timed
  std::uint64_t calls = 0;
  std::int64_t totalTime = 0;
};

class ZELMatFollowWindow : public ZELMatFrameSink {
 public:
  static constexpr std::size_t kBuckets = 10;
  // Bins of the histograms: 0..31 µs one each (with 0 for times <= 0), then
  // sixteen per power of two from 2^5 up to 2^63.
  static constexpr std::size_t kBins = 32 + 58 * 16;

  // `window` > 0.
  explicit ZELMatFollowWindow(std::chrono::nanoseconds window);
  ~ZELMatFollowWindow() override;

  // The time now, on a clock that never goes back (a steady clock); frames
  // settled from here on belong to it. Earlier times are ignored.
  void advance(std::chrono::nanoseconds now);

  // While not counting, frames are read (they hold the stack and the
  // descriptions) but add to no figure: --from-end reads the file's existing
  // records this way.
  void setCounting(bool counting) { _counting = counting; }

  void runStart(std::size_t run, std::string_view name) override;

  // The sums start over as for a run of their own, the stream's run going
  // on: run() counts one more.
  void newRun();
  void codePoint(std::size_t run, const CodePoint& point) override;
  void frame(const SettledFrame& frame) override;

  // The rows of the run's code points, sorted by the window's content time
  // (largest first), then by the whole run's, then by function name, file
  // name and line of their points in `places` (the table of the stream that
  // feeds the window), then by identifier. `openFrames` gives the open
  // frames per code point, by its point.
  std::vector<ZELMatFollowRow> rows(const ZELMatPlaceTable& places,
                                    const std::unordered_map<PointId, std::uint64_t>& openFrames = {}) const;

  std::size_t run() const { return _run; }          // the current run, from 0
  std::uint64_t frames() const { return _frames; }  // frames counted in the run

 private:
  struct Bucket {
    std::int64_t epoch = -1;  // which bucket of time it holds; -1: none yet
    std::uint64_t calls = 0;
    std::uint64_t timedCalls = 0;
    std::int64_t totalTime = 0;
    std::unique_ptr<std::array<std::uint32_t, kBins>> histogram;  // made when first needed
  };
  struct Row {
    PointId point = 0;
    std::uint64_t codePointId = 0;
    std::uint64_t calls = 0;
    std::int64_t totalTime = 0;
    std::array<Bucket, kBuckets> buckets;
  };

  Row& rowOf(const CodePoint& point);

  std::chrono::nanoseconds _bucketWidth;
  std::int64_t _epoch = 0;
  bool _counting = true;
  std::size_t _run = 0;
  std::uint64_t _frames = 0;
  std::vector<std::unique_ptr<Row>> _rows;
  std::vector<Row*> _rowOf;  // per point, null for one without a row in this run
};

// Times below this have a bin each.
inline constexpr std::uint64_t kFollowExactBelow = 32;

// The histogram bin of a content time, and the value it stands for: the
// largest time of the bin, so that a percentile read from the bins is never
// below the true one.
std::size_t followBin(std::int64_t time);
std::int64_t followBinValue(std::size_t bin);

}  // namespace mat::report
