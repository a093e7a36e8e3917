// FLPMLogBuffer<E, L, C, Lv>: the stream buffer of one trace stream (channel C
// of the channel enumeration E, level Lv of the level enumeration L). It
// keeps no put area: each character goes on to the channel's output (standard
// output or the trace file, FLPMLogChannelConfig.h), and the first character
// of every line is preceded by the line head
//
//   [2023-05-04@17:03:59][INFO---][MAT_CACHE] : <two spaces per indent>
//
// i.e. the local time of that first character to the second, then `prefix`,
// then the indentation. A line head is written only when a character of the
// next line arrives, so output that ends with a newline ends there.
//
// The stream hands text to xsputn(), single characters to overflow(), and
// the text it formats itself to putText(), putWord() and putChar(); the
// buffer passes each run up to a line end on in one call; a flush of the
// stream reaches the output through sync(). A channel without output (its trace file could not
// be opened) refuses every character, which puts the writing stream into its
// bad state:
//
//   mat_undo::error << "lost" << std::endl;   // nothing written; badbit set
//
// Any number of threads may write: each has its own line state on the
// buffer, and its lines reach the output whole (FLPMLogThreads.h). Into the
// trace file, a thread's unfinished lines wait in the thread and go on when
// they end or at a flush: the same bytes at the same flushes, with one lock
// per line instead of one per insertion. On standard output every character
// goes on at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>

#include "FLPMEnumReflect.h"
#include "FLPMLogChannelConfig.h"
#include "FLPMLogLineTap.h"
#include "FLPMLogThreads.h"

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
  // The level's name in upper case, unpadded: how line takers see it.
  static constexpr std::array<char, levelName.size()> levelUpper = [] {
    std::array<char, levelName.size()> out{};
    for (std::size_t at = 0; at < levelName.size(); ++at) out[at] = upper(levelName[at]);
    return out;
  }();
};
}  // namespace FLPMLogDetail

template <typename E, typename L, E Channel, L Level>
class FLPMLogBuffer : public std::streambuf, public FLPMLogLineState {
  using Config = FLPMLogChannelConfig<E, Channel>;

 public:
  static constexpr std::string_view prefix{FLPMLogDetail::Prefix<E, L, Channel, Level>::text.data(),
                                           FLPMLogDetail::Prefix<E, L, Channel, Level>::size};

  // The constructing thread is the buffer's home thread: its line state is
  // the buffer's own members (at_line_start, indent, timestamp).
  FLPMLogBuffer()
      : _home(FLPMLogThread::current().serial),
        _generation(FLPMLogDetail::bufferGenerations.fetch_add(1, std::memory_order_relaxed)) {}
  FLPMLogBuffer(const FLPMLogBuffer&) = delete;
  FLPMLogBuffer& operator=(const FLPMLogBuffer&) = delete;
  ~FLPMLogBuffer() override = default;

  // The calling thread's line state on this buffer (its indentation is what
  // the channel's guards change).
  FLPMLogLineState& lineOfThisThread() { return FLPMLogThread::current().lineOf(*this, _home, _generation); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      // Nothing is written and the line state stays.
      if (!Config::record.loaded) Config::load();
      return traits_type::eof();
    }
    const char character = traits_type::to_char_type(c);
    return putText(&character, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override { return putText(text, count); }

  int sync() override {
    Config& config = Config::record;
    if (!config.loaded) Config::load();
    FLPMLogThread& thread = FLPMLogThread::current();
    FLPMLogLock lock;
    if (!config.output) return 0;
    std::ios& output = *config.outputState;
    std::streambuf* out = output.rdbuf();
    if (!out) return 0;
    FLPMLogWriter::enter(thread, output);
    const int result = FLPMLogWriter::flush(thread, output, *out);
    FLPMLogWriter::settle(thread);
    return result;
  }

 protected:
  // The stream's formatted numbers: at most wordSize characters, none of
  // them a line end, read from an array of wordSize characters. Into a line
  // already open in the thread's pending lines they go as one copy of a
  // fixed size; else as putText().
  static constexpr std::size_t wordSize = 32;
  [[gnu::always_inline]] std::streamsize putWord(const char* digits, std::size_t count) {
    const Config& config = Config::record;
    if (config.traceFile) [[likely]] {  // loaded
      FLPMLogThread& thread = FLPMLogThread::current();
      FLPMLogLineState& line = thread.lineOf(*this, _home, _generation);
      if (FLPMLogPending* pending = thread.pendingFor(*config.outputState)) [[likely]] {
        const std::uint32_t size = pending->size.load(std::memory_order_relaxed);
        if (!line.at_line_start && line.lineBreaks == thread.breaks && size + wordSize <= FLPMLogPending::capacity)
            [[likely]] {
          std::memcpy(pending->bytes + size, digits, wordSize);
          pending->size.store(size + static_cast<std::uint32_t>(count), std::memory_order_release);
          if (FLPMLogLineTap::active.load(std::memory_order_relaxed)) [[unlikely]]
            tap(digits, static_cast<std::streamsize>(count));
          return static_cast<std::streamsize>(count);
        }
      }
    }
    return putText(digits, static_cast<std::streamsize>(count));
  }
  // One character, the same way; a line end that ends the thread's last
  // open line hands its lines on.
  [[gnu::always_inline]] std::streamsize putChar(char c) {
    const Config& config = Config::record;
    if (config.traceFile) [[likely]] {
      FLPMLogThread& thread = FLPMLogThread::current();
      FLPMLogLineState& line = thread.lineOf(*this, _home, _generation);
      if (FLPMLogPending* pending = thread.pendingFor(*config.outputState)) [[likely]] {
        const std::uint32_t size = pending->size.load(std::memory_order_relaxed);
        if (!line.at_line_start && line.lineBreaks == thread.breaks && size < FLPMLogPending::capacity) [[likely]] {
          pending->bytes[size] = c;
          pending->size.store(size + 1, std::memory_order_release);
          if (FLPMLogLineTap::active.load(std::memory_order_relaxed)) [[unlikely]]
            tap(&c, 1);
          if (c != '\n') return 1;
          line.at_line_start = true;
          if (--pending->lines > 0) return 1;
          return FLPMLogWriter::handOn(thread) ? 1 : 0;
        }
      }
    }
    return putText(&c, 1);
  }

  // Hands `count` characters on to the output; how many were taken. The
  // stream calls it directly for text it formats itself (FLPMLog.h). Not
  // `put`: the stream derives from this buffer too, and a second `put` would
  // make std::ostream::put ambiguous on every trace stream.
  std::streamsize putText(const char* text, std::streamsize count) {
    Config& config = Config::record;
    if (!config.loaded) [[unlikely]]
      Config::load();
    FLPMLogThread& thread = FLPMLogThread::current();
    FLPMLogLineState& line = thread.lineOf(*this, _home, _generation);
    if (config.traceFile) [[likely]] {
      FLPMLogPending* pending = thread.pendingFor(*config.outputState);
      if (!thread.pending && !thread.exited) [[unlikely]]
        pending = FLPMLogWriter::makePending(thread, *config.outputState);
      if (pending) [[likely]]
        return tapped(text, FLPMLogWriter::hold(thread, *pending, line, prefix, text, count));
    }
    FLPMLogLock lock;
    if (!config.output) return 0;
    std::ios& output = *config.outputState;
    std::streambuf* out = output.rdbuf();
    if (!out) return 0;
    FLPMLogWriter::enter(thread, output);
    const std::streamsize taken = FLPMLogWriter::write(thread, line, prefix, output, *out, text, count);
    FLPMLogWriter::settle(thread);
    return tapped(text, taken);
  }

 private:
  using Names = FLPMLogDetail::Prefix<E, L, Channel, Level>;

  // The calling thread's text of its line on this buffer, for the line
  // takers (FLPMLogLineTap.h); kept only while one is registered.
  static std::string& tappedLine() {
    thread_local std::string line;
    return line;
  }
  [[gnu::noinline]] static void tap(const char* text, std::streamsize count) {
    if (count <= 0) return;
    FLPMLogLineTap::take(tappedLine(), Names::channelName,
                         std::string_view(Names::levelUpper.data(), Names::levelUpper.size()), text,
                         static_cast<std::size_t>(count));
  }
  // `taken` characters of `text` went to the output.
  static std::streamsize tapped(const char* text, std::streamsize taken) {
    if (FLPMLogLineTap::active.load(std::memory_order_relaxed)) [[unlikely]]
      tap(text, taken);
    return taken;
  }

  const std::uint64_t _home;
  const std::uint64_t _generation;
};
