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

// Each library or program that uses the helper keeps its own copy, called
// directly rather than through the dynamic linker's tables: reports call it
// a score of times per frame.
#if defined(__GNUC__) && !defined(_WIN32)
#define ZELMAT_DECIMAL_TEXT_LOCAL __attribute__((visibility("hidden")))
#else
#define ZELMAT_DECIMAL_TEXT_LOCAL
#endif

namespace mat::text {

ZELMAT_DECIMAL_TEXT_LOCAL inline void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

ZELMAT_DECIMAL_TEXT_LOCAL inline void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace mat::text
