// FLPMLog<E, C, L>: a trace stream, the standard output stream of channel C
// (of the channel enumeration E) at level L. The library's 36 streams
// (mat_undo::verbose ... mat_command::error, ZELMatTrace.h) are its only
// instances.
//
// Its insertion operators are gated: on a disabled stream they return at once
// and the inserted value is never formatted, so a trace left in the code
// costs one flag test.
//
//   mat_cache::info << "rebuilt " << count << " entries" << std::endl;
//   if (mat_cache::verbose.enabled) mat_cache::verbose << expensiveSummary() << std::endl;
//
// The gate belongs to FLPMLog's own operators only. Writing through a
// reference to the std::ostream base reaches the buffer whatever the flag
// says, which prints fully headed lines from a disabled stream:
//
//   std::ostream& raw = mat_cache::info;
//   raw << "always written\n";                 // bypasses the gate
//
// `enabled` is fixed when the stream is constructed, from its channel's
// configuration (FLPMLogChannelConfig.h), and never changes. Destroying the
// stream does not flush it. Any thread may write to it (FLPMLogBuffer.h).
//
// Text, characters and numbers inserted through the gated operators are
// formatted by the stream itself while its format is the default one (no
// flag but skipws and dec, no width, precision 6, the classic locale, no tied
// stream, its own buffer, good state): the same bytes as the standard
// insertion writes then, integers in decimal and floating point as "%.6g",
// without the trip through the locale's facets. Any other setting takes the
// standard insertion, so what a user sets on the stream is honoured as on any
// std::ostream.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <ios>
#include <limits>
#include <locale>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "FLPMLogBuffer.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogLevel.h"

namespace FLPMLogDetail {
// Values that the stream formats itself in its default format: text,
// single characters, integers (not bool, not the character types, which
// insert as characters) and floating point.
template <typename T>
concept PlainText = std::is_same_v<T, char> || std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    (std::is_array_v<T>&& std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);
template <typename T>
concept PlainNumber = (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                       !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char> &&
                       !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                       !std::is_same_v<T, char32_t>) ||
                      std::is_floating_point_v<T>;

// `value` as "%.6g" writes it, the stream's default format for floating
// point; returns the length written to `out`. The usual trace figure has a
// short decimal form (0.25, 1500, 3.5e+12). When that form has at most six
// significant digits and the value is normal, the exact value lies within a
// part in 10^16 of it, far closer than half a step of six digits, so "%.6g"
// shows those digits, laid out in "%g" style; only the others pay for
// rounding to six digits.
inline std::size_t formatDefaultFloat(double value, char (&out)[64]) {
  // Most figures are a few decimals between 0.0001 and 999999 (0.25,
  // 17.5): found by trying n / 10^k for the fewest decimals k. The division
  // is correctly rounded, so a match means that the decimal n / 10^k is the
  // short form of the value, and "%g" writes it in fixed form.
  const double magnitude = value < 0 ? -value : value;
  if (magnitude >= 1e-4 && magnitude < 1e6) {
    static constexpr double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    for (std::size_t decimals = 0; decimals < std::size(powers); ++decimals) {
      const double scaled = magnitude * powers[decimals];
      if (scaled >= 1e6) break;  // more than six significant digits
      const auto n = static_cast<std::uint64_t>(scaled + 0.5);
      if (static_cast<double>(n) / powers[decimals] != magnitude) continue;
      char digits[24];
      const auto digitsEnd = std::to_chars(digits, digits + sizeof digits, n).ptr;
      const auto count = static_cast<std::size_t>(digitsEnd - digits);
      std::size_t length = 0;
      if (value < 0) out[length++] = '-';
      if (count <= decimals) {
        out[length++] = '0';
        out[length++] = '.';
        for (std::size_t zero = count; zero < decimals; ++zero) out[length++] = '0';
        std::memcpy(out + length, digits, count);
        return length + count;
      }
      std::memcpy(out + length, digits, count - decimals);
      length += count - decimals;
      if (decimals > 0) {
        out[length++] = '.';
        std::memcpy(out + length, digits + count - decimals, decimals);
        length += decimals;
      }
      return length;
    }
  }
  char shortest[32];
  const char* end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
  const char* at = shortest;
  const bool negative = *at == '-';
  if (negative) ++at;
  const char* e = static_cast<const char*>(std::memchr(at, 'e', static_cast<std::size_t>(end - at)));
  char digits[20];
  std::size_t count = 0;
  if (e) {
    for (const char* c = at; c < e && count < sizeof digits; ++c)
      if (*c != '.') digits[count++] = *c;
  }
  const bool subnormal =
      value != 0 && value > -std::numeric_limits<double>::min() && value < std::numeric_limits<double>::min();
  if (!e || count > 6 || subnormal) {
    // Not finite ("inf", "nan", as "%g" writes them), more digits than six,
    // or a subnormal value, whose short form can be far from its exact value
    // (5e-324 is 4.94066e-324): rounded as printf rounds.
    return static_cast<std::size_t>(std::to_chars(out, out + sizeof out, value, std::chars_format::general, 6).ptr -
                                    out);
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 6) {
    // "%g" writes these in scientific form, as the shortest form already is.
    std::memcpy(out, shortest, static_cast<std::size_t>(end - shortest));
    return static_cast<std::size_t>(end - shortest);
  }
  std::size_t length = 0;
  if (negative) out[length++] = '-';
  if (exponent < 0) {
    out[length++] = '0';
    out[length++] = '.';
    for (int zero = -1; zero > exponent; --zero) out[length++] = '0';
    for (std::size_t d = 0; d < count; ++d) out[length++] = digits[d];
    return length;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  for (std::size_t d = 0; d < whole; ++d) out[length++] = d < count ? digits[d] : '0';
  if (count > whole) {
    out[length++] = '.';
    for (std::size_t d = whole; d < count; ++d) out[length++] = digits[d];
  }
  return length;
}

// The locale every stream starts with (the global locale is the classic one
// until a program changes it).
inline const std::locale& classicLocale() {
  // Never destroyed: threads may still write while the process ends.
  static const std::locale* const classic = new std::locale(std::locale::classic());
  return *classic;
}
}  // namespace FLPMLogDetail

template <typename E, E Channel, FLPMLogLevel Level>
class FLPMLog : private FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>, public std::ostream {
  using Buffer = FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>;
  using Config = FLPMLogChannelConfig<E, Channel>;

 public:
  // The buffer base would make these names ambiguous; they mean the stream's.
  using std::ostream::char_type;
  using std::ostream::getloc;
  using std::ostream::imbue;
  using std::ostream::int_type;
  using std::ostream::off_type;
  using std::ostream::pos_type;
  using std::ostream::traits_type;

  FLPMLog() : Buffer(), std::ostream(static_cast<Buffer*>(this)), enabled(channelWritesLevel()) {}
  FLPMLog(const FLPMLog&) = delete;
  FLPMLog& operator=(const FLPMLog&) = delete;
  ~FLPMLog() override = default;

  template <typename T>
  requires requires(std::ostream& out, T&& value) { out << std::forward<T>(value); }
  FLPMLog& operator<<(T&& value) {
    if (enabled) {
      // Numbers by value: a reference would make the caller store each one
      // before testing the flag.
      if constexpr (FLPMLogDetail::PlainNumber<std::remove_cvref_t<T>>)
        insertNumber(static_cast<std::remove_cvref_t<T>>(value));
      else
        insert(std::forward<T>(value));
    }
    return *this;
  }
  FLPMLog& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (enabled) manipulator(*this);
    return *this;
  }
  FLPMLog& operator<<(std::ios& (*manipulator)(std::ios&)) {
    if (enabled) manipulator(*this);
    return *this;
  }
  FLPMLog& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    if (enabled) manipulator(*this);
    return *this;
  }

  const bool enabled;

 private:
  friend struct FLPMLogAccess;

  // Out of line, so that a disabled insertion stays a flag test with
  // nothing around it in the caller's loop.
  template <typename T>
  [[gnu::noinline]] void insert(T&& value) {
    using Value = std::remove_cvref_t<T>;
    if constexpr (FLPMLogDetail::PlainText<Value> || FLPMLogDetail::PlainNumber<Value>) {
      if (inDefaultFormat()) [[likely]] {
        insertPlain(value);
        return;
      }
    }
    static_cast<std::ostream&>(*this) << std::forward<T>(value);
  }
  template <typename V>
  [[gnu::noinline]] void insertNumber(V value) {
    if (inDefaultFormat()) [[likely]] {
      insertPlain(value);
      return;
    }
    static_cast<std::ostream&>(*this) << value;
  }

  // The state in which the standard insertion of text or a number writes
  // exactly what insertPlain() writes, and does nothing else (no flush of a
  // tied stream, no flush after the insertion, no padding).
  bool inDefaultFormat() const {
    const std::ostream& out = *this;
    return out.rdstate() == std::ios::goodbit && out.flags() == (std::ios::skipws | std::ios::dec) &&
           out.width() == 0 && out.precision() == 6 && !out.tie() && out.rdbuf() == static_cast<const Buffer*>(this) &&
           classicLocale(out);
  }
  static bool classicLocale(const std::ostream& out) {
#if defined(__GLIBCXX__)
    // Without copying the locale, and without the call of its comparison: a
    // locale is a pointer to its shared implementation, and the same pointer
    // is the same locale. Another pointer may still name an equal locale;
    // such a stream takes the standard insertion, which writes the same.
    const std::locale& mine = out._M_getloc();
    static_assert(sizeof(std::locale) == sizeof(void*));
    return std::memcmp(&mine, &FLPMLogDetail::classicLocale(), sizeof(std::locale)) == 0;
#else
    return out.getloc() == FLPMLogDetail::classicLocale();
#endif
  }

  template <typename V>
  void insertPlain(const V& value) {
    if constexpr (std::is_same_v<V, char>) {
      if (Buffer::putChar(value) != 1) [[unlikely]]
        static_cast<std::ostream&>(*this).setstate(std::ios::badbit);
    } else if constexpr (FLPMLogDetail::PlainText<V>) {
      if constexpr (std::is_pointer_v<V> || std::is_array_v<V>) {
        const char* text = value;
        if (!text) [[unlikely]] {
          // As the standard insertion of a null pointer does.
          static_cast<std::ostream&>(*this).setstate(std::ios::badbit);
          return;
        }
        putPlain(text, std::strlen(text));
      } else {
        putPlain(value.data(), value.size());
      }
    } else if constexpr (std::is_same_v<V, long double>) {
      char digits[64];
      const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
      putPlain(digits, static_cast<std::size_t>(result.ptr - digits));
    } else if constexpr (std::is_floating_point_v<V>) {
      // A float is written as the double it converts to.
      char digits[64];
      putNumber(digits, FLPMLogDetail::formatDefaultFloat(static_cast<double>(value), digits));
    } else {
      // Integers narrower than long are written as long, as the standard
      // insertion does; decimal either way.
      char digits[Buffer::wordSize];
      const auto result = std::to_chars(digits, digits + sizeof digits, value);
      putNumber(digits, static_cast<std::size_t>(result.ptr - digits));
    }
  }

  void putPlain(const char* text, std::size_t count) {
    const auto size = static_cast<std::streamsize>(count);
    if (Buffer::putText(text, size) != size) [[unlikely]]
      static_cast<std::ostream&>(*this).setstate(std::ios::badbit);
  }
  // A formatted number: no line end, at most wordSize characters, in an
  // array of at least that size.
  void putNumber(const char* digits, std::size_t count) {
    if (Buffer::putWord(digits, count) != static_cast<std::streamsize>(count)) [[unlikely]]
      static_cast<std::ostream&>(*this).setstate(std::ios::badbit);
  }

  static bool channelWritesLevel() {
    if (!Config::record.loaded) Config::load();
    return Config::record.enabled && Config::record.level <= Level;
  }
};

// The buffer behind a stream, for the channel's indentation guard (which
// alone changes `indent`) and for diagnostics that inspect the line state.
struct FLPMLogAccess {
  // The buffer itself; its line state members are those of its home thread.
  template <typename E, E Channel, FLPMLogLevel Level>
  static FLPMLogBuffer<E, FLPMLogLevel, Channel, Level>& buffer(FLPMLog<E, Channel, Level>& log) {
    return log;
  }
  // The calling thread's line state on the stream.
  template <typename E, E Channel, FLPMLogLevel Level>
  static FLPMLogLineState& line(FLPMLog<E, Channel, Level>& log) {
    return buffer(log).lineOfThisThread();
  }
};
