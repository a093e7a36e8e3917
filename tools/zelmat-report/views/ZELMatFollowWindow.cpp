// Windowed per-code-point sums of a followed run, and their table.
#include "model/ZELMatDisplayName.h"
#include "views/ZELMatFollowWindow.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "model/ZELMatSaturatingMath.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

// Maps a time to a histogram bin: small times have a bin each, larger ones share 16 bins per power
// of two. For 100, the power is 6 and the four bits after the leading one are 9, so the bin is
// kFollowExactBelow + 16 + 9.
std::size_t followBin(std::int64_t time) {
  // Zero and negative times share bin 0, which also keeps the logarithm below from seeing a value
  // without a set bit.
  if (time <= 0) return 0;
  const auto value = static_cast<std::uint64_t>(time);
  if (value < kFollowExactBelow) return static_cast<std::size_t>(value);
  const int power = 63 - std::countl_zero(value);  // 5..62
  const auto sixteenth = static_cast<std::size_t>((value >> (power - 4)) & 15);
  return kFollowExactBelow + static_cast<std::size_t>(power - 5) * 16 + sixteenth;
}

// The reverse of followBin(), giving the largest time of the bin, so a percentile is never shown
// too low. Bin kFollowExactBelow + 25 has width 4 and starts at 25 * 4 = 100, so 100 to 103 all
// come back as 103: less than a sixteenth too high.
std::int64_t followBinValue(std::size_t bin) {
  if (bin < kFollowExactBelow) return static_cast<std::int64_t>(bin);
  const std::size_t power = 5 + (bin - kFollowExactBelow) / 16;
  const std::uint64_t width = std::uint64_t{1} << (power - 4);
  const std::uint64_t low = (16 + (bin - kFollowExactBelow) % 16) * width;
  return static_cast<std::int64_t>(low + (width - 1));
}

// The window is split into kBuckets slices of time. The minimum of 1 ns keeps advance() from
// dividing by zero when the window is shorter than kBuckets nanoseconds.
ZELMatFollowWindow::ZELMatFollowWindow(std::chrono::nanoseconds window)
    : _bucketWidth(std::max<std::chrono::nanoseconds>(window / kBuckets, std::chrono::nanoseconds(1))) {}

ZELMatFollowWindow::~ZELMatFollowWindow() = default;

// The epoch is the number of the current slice, and frame() files its counts under it, so call
// this before passing on frames of a later time. An earlier `now` leaves it unchanged.
void ZELMatFollowWindow::advance(std::chrono::nanoseconds now) { _epoch = std::max(_epoch, now / _bucketWidth); }

void ZELMatFollowWindow::newRun() { runStart(_run + 1, {}); }

// Rows are found by the address of their code point, which means nothing across runs, so all of
// them go. The cached pair must go too, since _lastRow would point into a deleted row. The epoch
// stays, as time runs on.
void ZELMatFollowWindow::runStart(std::size_t run, std::string_view) {
  _run = run;
  _frames = 0;
  _rows.clear();
  _rowOf.clear();
  _lastPoint = nullptr;
  _lastRow = nullptr;
}

// Creates the row as soon as the point is announced, so a point without frames is listed too, with
// zero counts.
void ZELMatFollowWindow::codePoint(std::size_t, const CodePoint& point) { rowOf(point); }

ZELMatFollowWindow::Row& ZELMatFollowWindow::rowOf(const CodePoint& point) {
  // Successive frames often share a code point, and this spares them the map lookup.
  if (&point == _lastPoint) return *_lastRow;
  auto [it, inserted] = _rowOf.try_emplace(&point, nullptr);
  if (inserted) {
    // Each row is allocated on its own, so the pointers kept in _rowOf and _lastRow stay valid as
    // _rows grows.
    _rows.push_back(std::make_unique<Row>());
    _rows.back()->point = point;
    it->second = _rows.back().get();
  }
  _lastPoint = &point;
  _lastRow = it->second;
  return *it->second;
}

void ZELMatFollowWindow::frame(const SettledFrame& frame) {
  // While counting is off a frame leaves no trace, not even in the run's totals; codePoint() still
  // adds rows.
  if (!_counting) return;
  ++_frames;
  Row& row = rowOf(*frame.codePoint);
  ++row.calls;
  // The buckets form a ring: epochs that are kBuckets apart share a slot, and the epoch stored in
  // the bucket tells whose counts it holds.
  Bucket& bucket = row.buckets[static_cast<std::size_t>(_epoch % static_cast<std::int64_t>(kBuckets))];
  if (bucket.epoch != _epoch) {
    // The bucket's time has left the window: it starts over for this one.
    bucket.epoch = _epoch;
    bucket.calls = bucket.timedCalls = 0;
    bucket.totalTime = 0;
    // The array is zeroed rather than freed, so a busy row does not allocate again for every
    // slice.
    if (bucket.histogram) bucket.histogram->fill(0);
  }
  ++bucket.calls;
  // A frame without a statistic counts as a call but not as a timed one, so it does not pull down
  // the mean or the percentile.
  if (!frame.statistic) return;
  const std::int64_t time = frame.statistic->content.elapsedTime;
  row.totalTime = saturatingAdd(row.totalTime, time);
  ++bucket.timedCalls;
  bucket.totalTime = saturatingAdd(bucket.totalTime, time);
  // Allocated at the bucket's first timed frame, so idle points cost little memory; make_unique
  // starts the counts at zero.
  if (!bucket.histogram) bucket.histogram = std::make_unique<std::array<std::uint32_t, kBins>>();
  ++(*bucket.histogram)[followBin(time)];
}

// Merges each row's buckets into one set of window figures. It changes nothing in the window, so
// it can be called at any moment between frames.
std::vector<ZELMatFollowRow> ZELMatFollowWindow::rows(
    const std::unordered_map<const CodePoint*, std::uint64_t>& openFrames) const {
  std::vector<ZELMatFollowRow> out;
  out.reserve(_rows.size());
  // The window holds the current slice and the kBuckets - 1 before it: with 10 buckets and epoch
  // 12, epochs 3 to 12.
  const std::int64_t oldest = _epoch - static_cast<std::int64_t>(kBuckets) + 1;
  std::array<std::uint64_t, kBins> merged{};
  for (const auto& [point, row] : _rowOf) {
    ZELMatFollowRow r;
    r.point = row->point;
    if (const auto open = openFrames.find(point); open != openFrames.end()) r.openFrames = open->second;
    r.calls = row->calls;
    r.totalTime = row->totalTime;
    std::uint64_t timed = 0;
    merged.fill(0);
    for (const Bucket& b : row->buckets) {
      // Buckets are cleared only when a frame reuses them, so a quiet point still holds old
      // counts, which must be passed over here.
      if (b.epoch < oldest || b.epoch > _epoch) continue;
      r.windowCalls += b.calls;
      timed += b.timedCalls;
      r.windowTotalTime = saturatingAdd(r.windowTotalTime, b.totalTime);
      if (b.histogram) {
        for (std::size_t i = 0; i < kBins; ++i) merged[i] += (*b.histogram)[i];
      }
    }
    // Without a timed frame in the window there is nothing to divide by, and windowP90 stays
    // empty, which the table shows as "-".
    if (timed > 0) {
      r.windowMeanTime = static_cast<double>(r.windowTotalTime) / static_cast<double>(timed);
      // Nearest rank: the smallest time with at least 90 % of the frames at or below it.
      const std::uint64_t rank = (timed * 9 + 9) / 10;
      // The rank is nine tenths of the timed frames, rounded up: 9 for 10 frames, 10 for 11. Bins
      // run from short to long times, so the first one whose running count reaches the rank holds
      // the percentile.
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
  // `a` and `b` change sides for the two times, which puts the largest first, while names, line
  // and id ascend. These later keys give rows with equal times a settled order, so they don't jump
  // about between refreshes.
  std::sort(out.begin(), out.end(), [](const ZELMatFollowRow& a, const ZELMatFollowRow& b) {
    return std::tie(b.windowTotalTime, b.totalTime, a.point.functionName, a.point.fileName, a.point.lineNumber,
                    a.point.id) < std::tie(a.windowTotalTime, a.totalTime, b.point.functionName, b.point.fileName,
                                           b.point.lineNumber, b.point.id);
  });
  return out;
}

// Lays out the rows from the code points they carry, so it needs no table of places.
std::string formatFollowTable(const std::vector<ZELMatFollowRow>& rows, const FollowTableFormat& format) {
  std::vector<std::vector<std::string>> cells;
  const auto line = [&](std::string function, std::string location, std::vector<std::string> figures) {
    std::vector<std::string> cellsOfLine;
    if (format.showFunction) cellsOfLine.push_back(std::move(function));
    if (format.showLocation) cellsOfLine.push_back(std::move(location));
    cellsOfLine.insert(cellsOfLine.end(), std::make_move_iterator(figures.begin()),
                       std::make_move_iterator(figures.end()));
    cells.push_back(std::move(cellsOfLine));
  };
  line("function", "location", {"open", "win_calls", "win_total_us", "win_mean_us", "win_p90_us", "calls", "total_us"});
  const std::size_t shown = format.maxRows == 0 ? rows.size() : std::min(rows.size(), format.maxRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const ZELMatFollowRow& r = rows[i];
    const CodePoint& p = r.point;
    line(fitName(p.functionName.empty() ? "-" : displayName(p.functionName), format.nameColumns, false),
         fitName(displayName(p.fileName) + ":" + std::to_string(p.lineNumber), format.nameColumns, true),
         {std::to_string(r.openFrames), std::to_string(r.windowCalls), std::to_string(r.windowTotalTime),
          oneDecimal(r.windowMeanTime), r.windowP90 ? std::to_string(*r.windowP90) : "-", std::to_string(r.calls),
          std::to_string(r.totalTime)});
  }
  return alignColumns(cells, (format.showFunction ? 1 : 0) + (format.showLocation ? 1 : 0));
}

// Formats and measures repeatedly, narrowing the names before giving up a column. Only the rows
// that `maxRows` lets through decide the starting width, so a long name further down has no
// effect.
std::string formatFollowTableToWidth(const std::vector<ZELMatFollowRow>& rows, std::size_t columns,
                                     std::size_t maxRows) {
  constexpr std::size_t kNarrowest = 8;
  std::size_t longest = kNarrowest;
  // Cutting starts from the longest name shown, so that each step cuts.
  for (std::size_t i = 0; i < rows.size() && (maxRows == 0 || i < maxRows); ++i) {
    const CodePoint& p = rows[i].point;
    const std::size_t location = characterCount(displayName(p.fileName)) + 1 + std::to_string(p.lineNumber).size();
    longest = std::max({longest, characterCount(displayName(p.functionName)), location});
  }
  longest = std::min<std::size_t>(longest, FollowTableFormat{}.nameColumns);
  const auto widest = [](const std::string& text) {
    std::size_t most = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      most = std::max(most, characterCount(std::string_view(text).substr(start, end - start)));
      start = end + 1;
    }
    return most;
  };
  FollowTableFormat format{.nameColumns = longest, .maxRows = maxRows};
  std::string table;
  // The names shown are cut as much as needed, down to kNarrowest; when even
  // that is too wide, the location goes, then the function.
  for (bool* shown : {static_cast<bool*>(nullptr), &format.showLocation, &format.showFunction}) {
    if (shown != nullptr) *shown = false;
    format.nameColumns = longest;
    table = formatFollowTable(rows, format);
    // Each step takes the excess off the name columns at once, so a few
    // steps reach the width.
    for (std::size_t width = widest(table); width > columns && format.nameColumns > kNarrowest; width = widest(table)) {
      const std::size_t names = (format.showFunction ? 1 : 0) + (format.showLocation ? 1 : 0);
      const std::size_t excess = (width - columns + names - 1) / std::max<std::size_t>(names, 1);
      // With one name column the whole excess comes off it: 90 characters for 80 take a name of 25
      // to 15, and one of 15 to the minimum of 8.
      format.nameColumns = format.nameColumns > kNarrowest + excess ? format.nameColumns - excess : kNarrowest;
      table = formatFollowTable(rows, format);
    }
    if (widest(table) <= columns) break;
  }
  return table;
}

}  // namespace mat::report
