// ZELMatLineSplitter: a text stream cut into lines of bounded length, the
// first layer of the record reader.
//
//   mat::report::ZELMatLineSplitter lines(in, 16 << 20);
//   std::string_view line;
//   for (auto status = lines.next(line); status != mat::report::ZELMatLineSplitter::Status::End;
//        status = lines.next(line)) {
//     if (status == mat::report::ZELMatLineSplitter::Status::TooLong) ...   // named, its text dropped
//   }
//   if (lines.failed()) ...          // an input error, not the end
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace mat::report {

// Lines of a stream, each at most `maxLineBytes` long (without its "\n"); a
// longer line is named as soon as it passes the limit and then skipped to its
// end without being kept. A line still without an end kGiveUpFactor times the
// limit further on ends the input: what has no line ends is not text. The
// memory used is about twice the longest line kept, and never more than the
// limit allows.
class ZELMatLineSplitter {
 public:
  enum class Status { Line, TooLong, Unending, End };

  static constexpr std::size_t kGiveUpFactor = 64;

  ZELMatLineSplitter(std::istream& in, std::size_t maxLineBytes);

  // The next line (valid until the next call), a line too long (its text is
  // dropped; the next call skips the rest of it), a line that never ends
  // (the input is given up; End follows), or the end of the input.
  Status next(std::string_view& line);

  // Reading stopped on an input error rather than at the end.
  bool failed() const { return _failed; }

  // The last line given had no line end: the input stopped inside it.
  bool lastLineUnended() const { return _lastUnended; }

 private:
  bool fill();  // reads more after the kept bytes; false at the end

  std::istream& _in;
  std::size_t _maxLineBytes;
  std::vector<char> _buffer;
  std::size_t _begin = 0;
  std::size_t _end = 0;
  bool _eof = false;
  bool _failed = false;
  bool _lastUnended = false;
  bool _skipping = false;    // in the rest of a line too long
  std::size_t _skipped = 0;  // bytes of it skipped so far
};

}  // namespace mat::report
