// ZELMatLineFramer: bytes in, lines out: the one place where the reader cuts
// its input into lines of bounded length, fed piece by piece by whoever
// reads the bytes (a whole file, or a file that grows while it is read).
//
//   mat::report::ZELMatLineFramer framer(mat::report::ZELMatFrameStream::kMaxLineBytes);
//   const mat::report::ZELMatLineFramer::Lines lines{
//       .line = [&](std::string_view l) { stream.readLine(l); },
//       .longLine = [&] { stream.skipLongLine(); },
//       .unending = [&] { stream.unendingLine(); }};
//   while (more bytes) framer.feed(bytes, lines);
//   const bool unended = framer.end(lines);   // the last line, had it no "\n"
//
// A line is handed over once its "\n" has come, without it. A line longer
// than the limit is named once (longLine) as soon as its bytes pass the
// limit, and skipped to its end without being kept; a line still without an
// end kGiveUpFactor times the limit further on makes the framer give up
// (unending): what has no line ends is not text, and the bytes after are
// ignored until end(). The memory used is the unfinished line, bounded by
// the limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mat::report {

class ZELMatLineFramer {
 public:
  static constexpr std::size_t kGiveUpFactor = 64;

  // Where the lines go. `line` gets a line without its "\n", valid during the call.
  struct Lines {
    std::function<void(std::string_view)> line;
    std::function<void()> longLine;
    std::function<void()> unending = {};  // may be empty: the rest is ignored all the same
  };

  explicit ZELMatLineFramer(std::size_t maxLineBytes) : _maxLineBytes(maxLineBytes) {}

  // Hands over every line that `bytes` ends.
  void feed(std::string_view bytes, const Lines& lines);

  // The input ends (or a new one begins): hands over the unfinished line, if
  // any and not too long, and starts afresh. Returns whether there was one.
  bool end(const Lines& lines);

  // The input was given up (a line without an end): nothing more is handed
  // over until end().
  bool gaveUp() const { return _gaveUp; }

 private:
  std::size_t _maxLineBytes;
  std::string _partial;      // the unfinished line, when it spans pieces
  bool _skipping = false;    // inside a line already named as too long
  std::size_t _skipped = 0;  // bytes of it so far
  bool _gaveUp = false;
};

}  // namespace mat::report
