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
//
// A report of many pieces is cheaper written through a TextCursor: it makes
// room for the most the caller can write once, then writes the pieces and
// numbers straight into it, with no check of the string's capacity per
// piece, and appends what was written in one piece when it goes:
//
//   {
//     mat::text::TextCursor cursor(line, 64);   // at most 64 characters follow
//     cursor << "frame " << std::uint64_t{7} << '\n';
//   }                                           // line ends "frame 7\n"
//
// Functions that write a piece take the TextWriter beneath it, so that the
// same piece can be written in place into a ZELMatTextBuffer
// (ZELMatTextBuffer.h), which spares the copy from the stack.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Each library or program that uses the helper keeps its own copy, called
// directly rather than through the dynamic linker's tables: reports call it
// a score of times per frame.
#if defined(__GNUC__) && !defined(_WIN32)
#define ZELMAT_DECIMAL_TEXT_LOCAL __attribute__((visibility("hidden")))
#else
#define ZELMAT_DECIMAL_TEXT_LOCAL
#endif

namespace mat::text {

namespace detail {

// The decimal digits of 0 to 99, two by two.
ZELMAT_DECIMAL_TEXT_LOCAL inline constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// How many digits `value` has (1 for 0): the bit length gives the power of
// ten below it, one comparison the rest, without a division.
ZELMAT_DECIMAL_TEXT_LOCAL inline unsigned decimalLength(std::uint64_t value) {
  static constexpr std::uint64_t powers[20] = {1ULL,
                                               10ULL,
                                               100ULL,
                                               1000ULL,
                                               10000ULL,
                                               100000ULL,
                                               1000000ULL,
                                               10000000ULL,
                                               100000000ULL,
                                               1000000000ULL,
                                               10000000000ULL,
                                               100000000000ULL,
                                               1000000000000ULL,
                                               10000000000000ULL,
                                               100000000000000ULL,
                                               1000000000000000ULL,
                                               10000000000000000ULL,
                                               100000000000000000ULL,
                                               1000000000000000000ULL,
                                               10000000000000000000ULL};
  // 1233 / 4096 is just above log10(2): the guess is the bit length's power
  // of ten, never above the value's. Setting the lowest bit makes 0 count as
  // 1 and changes no other length (the powers from 10 on are even).
  const std::uint64_t odd = value | 1;
  const unsigned guess = static_cast<unsigned>(std::bit_width(odd)) * 1233 >> 12;
  return guess + (odd >= powers[guess] ? 1 : 0);
}

// Writes the digits of `value` at `at` and returns the end: two digits a
// step, from the last.
ZELMAT_DECIMAL_TEXT_LOCAL inline char* writeDecimal(char* at, std::uint64_t value) {
  char* const end = at + decimalLength(value);
  char* digit = end;
  while (value >= 100) {
    const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    digit -= 2;
    std::memcpy(digit, kTwoDigits + pair, 2);
  }
  if (value >= 10) {
    std::memcpy(digit - 2, kTwoDigits + static_cast<std::size_t>(value) * 2, 2);
  } else {
    digit[-1] = static_cast<char>('0' + value);
  }
  return end;
}

ZELMAT_DECIMAL_TEXT_LOCAL inline char* writeDecimal(char* at, std::int64_t value) {
  if (value >= 0) return writeDecimal(at, static_cast<std::uint64_t>(value));
  *at = '-';
  // The magnitude in unsigned arithmetic: the most negative value has no
  // positive counterpart.
  return writeDecimal(at + 1, std::uint64_t{0} - static_cast<std::uint64_t>(value));
}

}  // namespace detail

ZELMAT_DECIMAL_TEXT_LOCAL inline void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, detail::writeDecimal(digits, value));
}

ZELMAT_DECIMAL_TEXT_LOCAL inline void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, detail::writeDecimal(digits, value));
}

// Writes pieces and numbers at a place whose room its owner made
// beforehand, without a check per piece. The caller must not write more
// than that room.
class ZELMAT_DECIMAL_TEXT_LOCAL TextWriter {
 public:
  explicit TextWriter(char* at) : _at(at) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Room for a number of either kind.
  static constexpr std::size_t digits = 20;

  TextWriter& operator<<(std::string_view text) {
    std::memcpy(_at, text.data(), text.size());
    _at += text.size();
    return *this;
  }
  TextWriter& operator<<(char c) {
    *_at++ = c;
    return *this;
  }
  // Durations are mostly a few microseconds: one digit skips the general
  // conversion.
  TextWriter& operator<<(std::int64_t value) {
    if (static_cast<std::uint64_t>(value) < 10) [[likely]] {
      *_at++ = static_cast<char>('0' + value);
      return *this;
    }
    _at = detail::writeDecimal(_at, value);
    return *this;
  }
  TextWriter& operator<<(std::uint64_t value) {
    if (value < 10) {
      *_at++ = static_cast<char>('0' + value);
      return *this;
    }
    _at = detail::writeDecimal(_at, value);
    return *this;
  }
  // A text that nearly always has `size` characters: that size is copied as
  // a constant, without a call.
  template <std::size_t size>
  TextWriter& writeMostlyOfSize(std::string_view text) {
    if (text.size() != size) [[unlikely]]
      return *this << text;
    std::memcpy(_at, text.data(), size);
    _at += size;
    return *this;
  }

  // Where the next character goes.
  char* at() const { return _at; }
  // Takes over what `local` wrote after at(): see LocalTextWriter.
  void advanceTo(char* end) { _at = end; }

 protected:
  char* _at;
};

// A TextWriter of a writing function's own, started where `out` stands and
// handed back to it at the end of the scope. Every character written may
// alias any object, the writer's own position included, so a position kept
// in a writer that others can see is stored and loaded again around each
// piece; this one's address stays in the function (its helpers inlined), so
// its position stays in a register.
class ZELMAT_DECIMAL_TEXT_LOCAL LocalTextWriter : public TextWriter {
 public:
  explicit LocalTextWriter(TextWriter& out) : TextWriter(out.at()), _out(out) {}
  ~LocalTextWriter() { _out.advanceTo(_at); }

 private:
  TextWriter& _out;
};

// A TextWriter at the end of a string.
class ZELMAT_DECIMAL_TEXT_LOCAL TextCursor : public TextWriter {
 public:
  // A room of up to `local` characters is made on the stack and appended to
  // the string in one piece at the end: making it in the string would fill
  // it with zeros first.
  TextCursor(std::string& out, std::size_t most) : TextWriter(_local), _out(out) {
    if (most > local) {
      const std::size_t start = out.size();
      out.resize(start + most);
      _at = out.data() + start;
    }
    _begin = _at;
  }
  ~TextCursor() {
    if (_begin == _local)
      _out.append(_local, static_cast<std::size_t>(_at - _local));
    else
      _out.resize(static_cast<std::size_t>(_at - _out.data()));
  }

 private:
  static constexpr std::size_t local = 1024;

  std::string& _out;
  char* _begin;
  char _local[local];
};

}  // namespace mat::text
