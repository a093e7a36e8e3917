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
// There is no put area: the stream hands text to xsputn(), single characters
// to overflow(), and the buffer passes each run up to a line end on to the
// output at once, in one call; a flush of the stream reaches the output
// through sync(). A channel without output (its trace file could not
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
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      // Nothing is written and the line state stays, but the output is
      // still looked up first, as for any other character.
      if (!Config::record.loaded) Config::load();
      return traits_type::eof();
    }
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
  }

  // Each run of characters up to and including a line end goes on in one
  // call, after the line head when the run begins a line: the same bytes as
  // one character at a time, without a virtual call per character.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    Config& config = Config::record;
    if (!config.loaded) [[unlikely]]
      Config::load();
    if (!config.output) return 0;
    std::streambuf* out = config.outputState->rdbuf();
    if (!out) return 0;
    std::streamsize done = 0;
    while (done < count) {
      const char* run = text + done;
      const void* end = std::memchr(run, '\n', static_cast<std::size_t>(count - done));
      const std::streamsize length = end ? static_cast<const char*>(end) - run + 1 : count - done;
      if (at_line_start) [[unlikely]]
        writeHead(*out);
      const std::streamsize taken = out->sputn(run, length);
      if (taken < length) [[unlikely]] {
        // As if offered one by one: the refused character has set the line
        // state, and the stream stops there.
        at_line_start = run[taken] == '\n';
        return done + taken;
      }
      at_line_start = run[length - 1] == '\n';
      done += length;
    }
    return count;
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

  // Stamp, prefix and up to this many indentation units go on in one call.
  static constexpr std::uint32_t headIndentUnits = 16;

  [[gnu::noinline]] void writeHead(std::streambuf& out) {
    stampNow();
    char head[sizeof timestamp + prefix.size() + 2 * headIndentUnits];
    std::memcpy(head, timestamp, sizeof timestamp);
    std::memcpy(head + sizeof timestamp, prefix.data(), prefix.size());
    const std::uint32_t inHead = indent < headIndentUnits ? indent : headIndentUnits;
    std::memset(head + sizeof timestamp + prefix.size(), ' ', 2 * inHead);
    out.sputn(head, static_cast<std::streamsize>(sizeof timestamp + prefix.size() + 2 * inHead));
    for (std::uint32_t unit = inHead; unit < indent; ++unit) out.sputn("  ", 2);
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
