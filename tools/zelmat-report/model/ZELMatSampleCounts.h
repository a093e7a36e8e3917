// ZELMatSampleCounts: a sample of times held as its distinct values, each
// with its count, so that its memory grows with the distinct times rather
// than with the frames. Timer readings are whole microseconds, and the
// frames of one code point take a few thousand distinct times at most
// however many of them there are.
//
//   mat::report::ZELMatSampleCounts times;
//   for (const auto t : {120, 98, 120, 101}) times.add(t);
//   times.size();                        // 4
//   times.counts();                      // {98, 1}, {101, 1}, {120, 2}
//   mat::report::percentile(times.counts(), 50.0);   // 110.5
//
// Values are taken in a buffer and folded into the sorted counts when the
// buffer is as long as the counts (at least kMinimumBuffer), so that adding
// n values costs O(n log n) in all and the buffer stays under half of the
// memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace mat::report {

// A distinct value and how many times the sample holds it.
using ValueCount = std::pair<std::int64_t, std::uint64_t>;

class ZELMatSampleCounts {
 public:
  static constexpr std::size_t kMinimumBuffer = 1024;

  void add(std::int64_t value) {
    _buffer.push_back(value);
    ++_size;
    if (_buffer.size() >= std::max(kMinimumBuffer, _counts.size())) fold();
  }

  // Adds every value of `other`.
  void merge(const ZELMatSampleCounts& other);

  // The distinct values in ascending order with their counts; valid until
  // the next add() or merge().
  std::span<const ValueCount> counts() {
    fold();
    return _counts;
  }

  std::uint64_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  void clear();

 private:
  void fold();
  void mergeSorted(std::span<const ValueCount> other);

  std::vector<ValueCount> _counts;
  std::vector<std::int64_t> _buffer;
  std::uint64_t _size = 0;
};

// The `percent`-th percentile (0 to 100) of the sample whose sorted distinct
// values with their counts are `counts`, by linear interpolation between the
// two nearest ranks of the values written out in order x[0] <= ... <=
// x[n - 1]: with h = (n - 1) * percent / 100, the value x[floor h] +
// (h - floor h) * (x[floor h + 1] - x[floor h]). The 50th percentile is the
// median (the mean of the two middle values for an even count); the 0th and
// 100th are the smallest and the largest value; an empty sample gives 0.
double percentile(std::span<const ValueCount> counts, double percent);

}  // namespace mat::report
