// Samples of times as sorted distinct values with counts.
#include "model/ZELMatSampleCounts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace mat::report {

// Both inputs must be strictly ascending by value; the result is too, since equal values become
// one entry with their counts added. It leaves _size alone, which add() and merge() keep.
void ZELMatSampleCounts::mergeSorted(std::span<const ValueCount> other) {
  std::vector<ValueCount> merged;
  merged.reserve(_counts.size() + other.size());
  auto a = _counts.begin();
  auto b = other.begin();
  while (a != _counts.end() || b != other.end()) {
    if (b == other.end() || (a != _counts.end() && a->first < b->first)) {
      merged.push_back(*a++);
    } else if (a == _counts.end() || b->first < a->first) {
      merged.push_back(*b++);
    } else {
      merged.emplace_back(a->first, a->second + b->second);
      ++a;
      ++b;
    }
  }
  _counts = std::move(merged);
}

// Sorting puts equal values side by side, so each stretch becomes one entry: 120, 98, 120 gives
// {98, 1}, {120, 2}.
void ZELMatSampleCounts::fold() {
  if (_buffer.empty()) return;
  std::sort(_buffer.begin(), _buffer.end());
  std::vector<ValueCount> runs;
  for (std::size_t i = 0; i < _buffer.size();) {
    std::size_t end = i + 1;
    while (end < _buffer.size() && _buffer[end] == _buffer[i]) ++end;
    runs.emplace_back(_buffer[i], end - i);
    i = end;
  }
  _buffer.clear();
  mergeSorted(runs);
}

void ZELMatSampleCounts::merge(const ZELMatSampleCounts& other) {
  fold();
  // `other` is const and may still hold unfolded values, so a copy is folded in its place.
  ZELMatSampleCounts copy = other;
  copy.fold();
  mergeSorted(copy._counts);
  _size += other._size;
}

void ZELMatSampleCounts::clear() {
  // clear() alone keeps the capacity, hence the request to release it.
  _counts.clear();
  _counts.shrink_to_fit();
  _buffer.clear();
  _buffer.shrink_to_fit();
  _size = 0;
}

double percentile(std::span<const ValueCount> counts, double percent) {
  std::uint64_t size = 0;
  for (const auto& [value, count] : counts) size += count;
  if (size == 0) return 0.0;
  const double h = static_cast<double>(size - 1) * std::clamp(percent, 0.0, 100.0) / 100.0;
  const auto below = static_cast<std::uint64_t>(std::floor(h));
  // The values at ranks `below` and `below + 1` (from 0).
  std::uint64_t seen = 0;
  std::size_t i = 0;
  while (seen + counts[i].second <= below) seen += counts[i++].second;
  const double low = static_cast<double>(counts[i].first);
  if (below + 1 >= size) return low;
  // For {98, 1}, {101, 1}, {120, 2} at 50 percent, h = 1.5 and seen = 1: rank 2 falls past 101, so
  // high = 120 and the result is 110.5.
  const double high = below + 1 < seen + counts[i].second ? low : static_cast<double>(counts[i + 1].first);
  return low + (h - static_cast<double>(below)) * (high - low);
}

}  // namespace mat::report
