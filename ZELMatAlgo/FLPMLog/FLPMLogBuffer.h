// FLPMLogBuffer<E, L, C, Lv>: the stream buffer of one trace stream (channel C
// of the channel enumeration E, level Lv of the level enumeration L). It keeps
// nothing: each character goes on at once to the channel's output (standard
// output or the trace file, FLPMLogChannelConfig.h), and the first character
// of every line is preceded by the line head
//
//   [2023-05-04@17:03:59][INFO---][MAT_CACHE] : <two spaces per indent>
//
// i.e. the local time of that first character to the second, then `prefix`,
// then the indentation. A line head is written only when a character of the
// next line arrives, so output that ends with a newline ends there.
//
// There is no put area, so the standard stream machinery hands every
// character to overflow() one at a time; a flush of the stream reaches the
// output through sync(). A channel without output (its trace file could not
// be opened) refuses every character, which puts the writing stream into its
// bad state:
//
//   mat_undo::error << "lost" << std::endl;   // nothing written; badbit set
//
// Not synchronised: a buffer, its line state and the shared output must be
// used from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <streambuf>
#include <string_view>

#include "FLPMEnumReflect.h"
#include "FLPMLogChannelConfig.h"
#include "ZELSysClock.h"

namespace FLPMLogDetail {
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "[" level tag "][" CHANNEL "] : ", the level tag being the upper-case level
// name padded with '-' to seven characters.
template <typename E, typename L, E Channel, L Level>
struct Prefix {
  static constexpr std::string_view levelName = FLPMEnumReflect<L>::name(Level);
  static constexpr std::string_view channelName = FLPMEnumReflect<E>::name(Channel);
  static constexpr std::size_t tagSize = levelName.size() < 7 ? 7 : levelName.size();
  static constexpr std::size_t size = 1 + tagSize + 2 + channelName.size() + 4;
  static constexpr std::array<char, size> text = [] {
    std::array<char, size> out{};
    std::size_t at = 0;
    out[at++] = '[';
    for (char c : levelName) out[at++] = upper(c);
    for (std::size_t pad = levelName.size(); pad < tagSize; ++pad) out[at++] = '-';
    out[at++] = ']';
    out[at++] = '[';
    for (char c : channelName) out[at++] = upper(c);
    for (char c : std::string_view{"] : "}) out[at++] = c;
    return out;
  }();
};
}  // namespace FLPMLogDetail

template <typename E, typename L, E Channel, L Level>
class FLPMLogBuffer : public std::streambuf {
  using Config = FLPMLogChannelConfig<E, Channel>;

 public:
  static constexpr std::string_view prefix{FLPMLogDetail::Prefix<E, L, Channel, Level>::text.data(),
                                           FLPMLogDetail::Prefix<E, L, Channel, Level>::size};

  FLPMLogBuffer() = default;
  FLPMLogBuffer(const FLPMLogBuffer&) = delete;
  FLPMLogBuffer& operator=(const FLPMLogBuffer&) = delete;
  ~FLPMLogBuffer() override = default;

  // The next character begins a line and gets the line head first.
  bool at_line_start = true;
  // Indentation units (two spaces each) of the lines begun from now on;
  // changed only by the channel's IndentScopeGuard.
  std::uint32_t indent = 0;
  // Work area of the line head's time stamp; "[" stays, the rest is
  // rewritten for each line. No terminator.
  char timestamp[21] = {'[', 'Y', 'Y', 'Y', 'Y', '-', 'M', 'M', '-', 'D', 'D',
                        '@', 'h', 'h', ':', 'm', 'm', ':', 's', 's', ']'};

 protected:
  int_type overflow(int_type c) override {
    Config& config = Config::record;
    if (!config.loaded) [[unlikely]]
      return loadAndOverflow(c);
    if (!config.output) return traits_type::eof();
    std::streambuf* out = config.outputState->rdbuf();
    if (!out) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    const char character = traits_type::to_char_type(c);
    if (at_line_start) [[unlikely]]
      return startLine(*out, character);
    // Not at a line start: only a newline changes the line state.
    if (character == '\n') at_line_start = true;
    return out->sputc(character);
  }

  int sync() override {
    Config& config = Config::record;
    if (!config.loaded) Config::load();
    if (!config.output) return 0;
    std::streambuf* out = config.output->rdbuf();
    if (!out) return 0;
    return out->pubsync();
  }

 private:
  static constexpr std::int64_t noSecond = std::numeric_limits<std::int64_t>::min();
  static constexpr char templateStamp[] = "YYYY-MM-DD@hh:mm:ss";

  // The rare paths of overflow() are out of line, so that the path every
  // other character takes needs no stack frame: its register saves would be
  // stores and loads around each character.
  [[gnu::noinline]] int_type loadAndOverflow(int_type c) {
    Config::load();
    return FLPMLogBuffer::overflow(c);
  }

  // The first character of a line, with its head.
  [[gnu::noinline]] int_type startLine(std::streambuf& out, char character) {
    writeHead(out);
    at_line_start = character == '\n';
    return out.sputc(character);
  }

  void writeHead(std::streambuf& out) {
    stampNow();
    out.sputn(timestamp, sizeof timestamp);
    out.sputn(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    for (std::uint32_t unit = 0; unit < indent; ++unit) out.sputn("  ", 2);
  }

  // The stamp of the current second. Lines come in bursts, so the text is
  // formatted once per second of the clock and reused until it moves on.
  void stampNow() {
    const std::int64_t second = ZELSysClock::NowTicks() / ZELSysClock::TicksPerSecond;  // towards zero
    if (second == _stampSecond) return;
    _stampSecond = second;
    // Formatted aside, so that a time the stamp cannot show (a year outside
    // 1000..9999, whose text would be cut or shifted, or a failed conversion)
    // leaves the template in place rather than a wrong or stale stamp; the
    // head keeps its length either way.
    std::tm local{};
    char text[20];
    if (ZELSysClock::ToLocalTime(static_cast<std::time_t>(second), &local) && local.tm_year >= 1000 - 1900 &&
        local.tm_year <= 9999 - 1900 && std::strftime(text, sizeof text, "%F@%T", &local) == 19) {
      std::memcpy(timestamp + 1, text, 19);
    } else {
      std::memcpy(timestamp + 1, templateStamp, 19);
    }
    timestamp[20] = ']';
  }

  std::int64_t _stampSecond = noSecond;
};
