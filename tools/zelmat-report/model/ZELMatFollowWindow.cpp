// Windowed per-code-point sums of a followed run.
#include "model/ZELMatFollowWindow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSaturatingMath.h"

namespace mat::report {

// Sums each code point's frames over the run and in a ring of time buckets. advance() sets the
// current epoch, frame() adds to that epoch's bucket, and rows() merges the buckets still inside
// the window and sorts the result. Times are counted in histogram bins chosen by followBin(), and
// followBinValue() turns a bin back into a time for the p90.
std::size_t followBin(std::int64_t time) {
  if (time <= 0) return 0;
  const auto value = static_cast<std::uint64_t>(time);
  if (value < kFollowExactBelow) return static_cast<std::size_t>(value);
  const int power = 63 - std::countl_zero(value);  // 5..62
  // For 100 the power is 6 and 100 >> 2 is 25, whose low four bits are 9, so the bin is 32 + 16 +
  // 9 = 57.
  const auto sixteenth = static_cast<std::size_t>((value >> (power - 4)) & 15);
  return kFollowExactBelow + static_cast<std::size_t>(power - 5) * 16 + sixteenth;
}

std::int64_t followBinValue(std::size_t bin) {
  if (bin < kFollowExactBelow) return static_cast<std::int64_t>(bin);
  const std::size_t power = 5 + (bin - kFollowExactBelow) / 16;
  const std::uint64_t width = std::uint64_t{1} << (power - 4);
  // Bin 57 has power 6, width 4 and low 25 * 4 = 100, so it stands for 103, the last of 100 to
  // 103.
  const std::uint64_t low = (16 + (bin - kFollowExactBelow) % 16) * width;
  return static_cast<std::int64_t>(low + (width - 1));
}

// A window under kBuckets nanoseconds would divide to a width of zero, by which advance() would
// then divide.
ZELMatFollowWindow::ZELMatFollowWindow(std::chrono::nanoseconds window)
    : _bucketWidth(std::max<std::chrono::nanoseconds>(window / kBuckets, std::chrono::nanoseconds(1))) {}

ZELMatFollowWindow::~ZELMatFollowWindow() = default;

void ZELMatFollowWindow::advance(std::chrono::nanoseconds now) { _epoch = std::max(_epoch, now / _bucketWidth); }

void ZELMatFollowWindow::newRun() { runStart(_run + 1, {}); }

void ZELMatFollowWindow::runStart(std::size_t run, std::string_view) {
  _run = run;
  _frames = 0;
  // _rowOf holds bare pointers to the rows that _rows owns, so both are cleared together. The
  // epoch and the counting switch carry over.
  _rows.clear();
  _rowOf.clear();
}

// Gives a described code point its row at once, so that it is listed with zero calls before any
// frame of it settles.
void ZELMatFollowWindow::codePoint(std::size_t, const CodePoint& point) { rowOf(point); }

ZELMatFollowWindow::Row& ZELMatFollowWindow::rowOf(const CodePoint& point) {
  if (_rowOf.size() <= point.point) _rowOf.resize(std::size_t{point.point} + 1, nullptr);
  Row*& row = _rowOf[point.point];
  if (row == nullptr) {
    // Each row is its own allocation, so the pointers kept in _rowOf stay good when _rows grows.
    _rows.push_back(std::make_unique<Row>());
    _rows.back()->point = point.point;
    _rows.back()->codePointId = point.id;
    row = _rows.back().get();
  }
  return *row;
}

void ZELMatFollowWindow::frame(const SettledFrame& frame) {
  if (!_counting) return;
  ++_frames;
  Row& row = rowOf(*frame.codePoint);
  ++row.calls;
  // With ten buckets, epoch 12 falls in slot 2 as epoch 2 did; the epoch stored in the bucket
  // tells the two apart.
  Bucket& bucket = row.buckets[static_cast<std::size_t>(_epoch % static_cast<std::int64_t>(kBuckets))];
  if (bucket.epoch != _epoch) {
    // The bucket's time has left the window: it starts over for this one.
    bucket.epoch = _epoch;
    bucket.calls = bucket.timedCalls = 0;
    bucket.totalTime = 0;
    if (bucket.histogram) bucket.histogram->fill(0);
  }
  ++bucket.calls;
  if (!frame.statistic) return;
  const std::int64_t time = frame.statistic->content.elapsedTime;
  row.totalTime = saturatingAdd(row.totalTime, time);
  ++bucket.timedCalls;
  bucket.totalTime = saturatingAdd(bucket.totalTime, time);
  if (!bucket.histogram) bucket.histogram = std::make_unique<std::array<std::uint32_t, kBins>>();
  ++(*bucket.histogram)[followBin(time)];
}

std::vector<ZELMatFollowRow> ZELMatFollowWindow::rows(
    const ZELMatPlaceTable& places, const std::unordered_map<PointId, std::uint64_t>& openFrames) const {
  std::vector<ZELMatFollowRow> out;
  out.reserve(_rows.size());
  const std::int64_t oldest = _epoch - static_cast<std::int64_t>(kBuckets) + 1;
  std::array<std::uint64_t, kBins> merged{};
  for (const auto& row : _rows) {
    ZELMatFollowRow r;
    r.point = row->point;
    r.codePointId = row->codePointId;
    if (const auto open = openFrames.find(row->point); open != openFrames.end()) r.openFrames = open->second;
    r.calls = row->calls;
    r.totalTime = row->totalTime;
    std::uint64_t timed = 0;
    merged.fill(0);
    for (const Bucket& b : row->buckets) {
      // frame() resets a bucket only when its slot is used again, so an idle code point still
      // holds old ones, skipped here: at epoch 12, those before 3.
      if (b.epoch < oldest || b.epoch > _epoch) continue;
      r.windowCalls += b.calls;
      timed += b.timedCalls;
      r.windowTotalTime = saturatingAdd(r.windowTotalTime, b.totalTime);
      if (b.histogram) {
        for (std::size_t i = 0; i < kBins; ++i) merged[i] += (*b.histogram)[i];
      }
    }
    if (timed > 0) {
      r.windowMeanTime = static_cast<double>(r.windowTotalTime) / static_cast<double>(timed);
      // Nearest rank: the smallest time with at least 90 % of the frames at or below it.
      const std::uint64_t rank = (timed * 9 + 9) / 10;
      std::uint64_t seen = 0;
      for (std::size_t i = 0; i < kBins; ++i) {
        seen += merged[i];
        if (seen >= rank) {
          r.windowP90 = followBinValue(i);
          break;
        }
      }
    }
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [&](const ZELMatFollowRow& a, const ZELMatFollowRow& b) {
    const Place& x = places.placeOfPoint(a.point);
    const Place& y = places.placeOfPoint(b.point);
    return std::tie(b.windowTotalTime, b.totalTime, x.functionName, x.fileName, x.lineNumber, a.codePointId) <
           std::tie(a.windowTotalTime, a.totalTime, y.functionName, y.fileName, y.lineNumber, b.codePointId);
  });
  return out;
}

}  // namespace mat::report
