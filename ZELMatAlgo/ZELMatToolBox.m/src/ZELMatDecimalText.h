// mat::text::appendDecimal: an integer as plain decimal text at the end of a
// string, whatever the locale and the flags of any stream.
//
// The reports of the toolbox (JSON records, readable statistics) build their
// text in a std::string and write it in one piece; this is how they write
// their numbers:
//
//   std::string line = "Call number: ";
//   mat::text::appendDecimal(line, std::int64_t{-12});   // "Call number: -12"
//
// A minus sign for negative values only, no leading zeros, no grouping.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace mat::text {

inline void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

inline void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace mat::text
