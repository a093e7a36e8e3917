// Small helpers shared by zelmat-report's reader, tables and folded stacks:
// arithmetic on times that cannot overflow, the display forms of names, and
// the column layout of the tables.
//
// The records come from files, so any number may stand in them; sums of
// times saturate at the limits of a signed 64-bit count instead of wrapping:
//
//   mat::report::saturatingAdd(INT64_MAX, 1) == INT64_MAX
//
// Names are printed as they were recorded, except that control characters
// (a line end in a name would break the table and the folded lines) are shown
// as JSON escapes, and folded stacks write ';', their frame separator, as ','.
//
//   mat::report::displayName("a\nb") == "a\\nb"
//   mat::report::foldedName("f() [with T = int; U = char]") == "f() [with T = int, U = char]"
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

// `name` with every control character written as its JSON escape.
std::string displayName(std::string_view name);

// displayName(name) with every ';' written as ','.
std::string foldedName(std::string_view name);

// Width of `text` on a terminal: UTF-8 continuation bytes take no column of
// their own.
std::size_t displayColumns(std::string_view text);

// `rows` as lines of columns separated by two blanks, each column as wide as
// its widest cell (in UTF-8 characters, not bytes); the first `leftAligned`
// columns are aligned left, the others right. Every row has the same number
// of cells.
std::string alignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t leftAligned);

}  // namespace mat::report
