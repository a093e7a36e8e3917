// ZELMatSaturatingMath: arithmetic on times that cannot overflow.
//
// The records come from files, so any number may stand in them; sums of
// times saturate at the limits of a signed 64-bit count instead of wrapping:
//
//   mat::report::saturatingAdd(INT64_MAX, 1) == INT64_MAX
//   mat::report::saturatingSub(INT64_MIN, 1) == INT64_MIN
#pragma once

#include <cstdint>
#include <limits>

namespace mat::report {

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

}  // namespace mat::report
