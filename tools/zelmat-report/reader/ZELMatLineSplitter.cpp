// Cutting a stream into lines of bounded length.
#include "reader/ZELMatLineSplitter.h"

#include <algorithm>
#include <cstring>
#include <istream>

namespace mat::report {

namespace {
// Reads of this size at least; the buffer starts there and grows only for a
// longer line.
constexpr std::size_t kChunk = std::size_t{64} << 10;
}  // namespace

ZELMatLineSplitter::ZELMatLineSplitter(std::istream& in, std::size_t maxLineBytes)
    : _in(in), _maxLineBytes(maxLineBytes), _buffer(kChunk) {}

bool ZELMatLineSplitter::fill() {
  if (_eof) return false;
  if (_begin > 0) {
    // Keep the unfinished line at the front.
    std::memmove(_buffer.data(), _buffer.data() + _begin, _end - _begin);
    _end -= _begin;
    _begin = 0;
  }
  if (_buffer.size() - _end < kChunk / 2) {
    // Room for the longest line kept plus one chunk, and no more.
    _buffer.resize(std::min(_buffer.size() * 2, _maxLineBytes + kChunk + 1));
  }
  _in.read(_buffer.data() + _end, static_cast<std::streamsize>(_buffer.size() - _end));
  const auto got = static_cast<std::size_t>(_in.gcount());
  _end += got;
  if (!_in) {
    _eof = true;
    _failed = _in.bad();
  }
  return got > 0 || !_eof;
}

ZELMatLineSplitter::Status ZELMatLineSplitter::next(std::string_view& line) {
  if (_skipping) {
    // The rest of a line already named as too long, up to its end.
    for (;;) {
      const void* end = _begin < _end ? std::memchr(_buffer.data() + _begin, '\n', _end - _begin) : nullptr;
      if (end != nullptr) {
        _begin = static_cast<std::size_t>(static_cast<const char*>(end) - _buffer.data()) + 1;
        _skipping = false;
        break;
      }
      _skipped += _end - _begin;
      _begin = _end = 0;
      if (_skipped > kGiveUpFactor * _maxLineBytes) {
        _skipping = false;
        _eof = true;
        return Status::Unending;
      }
      if (!fill() && _end == 0) {
        _skipping = false;
        return Status::End;
      }
    }
  }
  std::size_t searched = _begin;
  for (;;) {
    const char* start = _buffer.data() + searched;
    const void* found = searched < _end ? std::memchr(start, '\n', _end - searched) : nullptr;
    if (found != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - _buffer.data());
      if (at - _begin > _maxLineBytes) {
        _begin = at + 1;
        return Status::TooLong;
      }
      line = std::string_view(_buffer.data() + _begin, at - _begin);
      _begin = at + 1;
      return Status::Line;
    }
    if (_end - _begin > _maxLineBytes) {
      // Too long already: named now, its text dropped, and the rest of it
      // skipped by the next call, so that input without line ends (a device
      // of zeros) is named at once rather than read silently.
      _skipped = _end - _begin;
      _begin = _end = 0;
      _skipping = true;
      return Status::TooLong;
    }
    const std::size_t kept = _end - _begin;
    if (!fill()) {
      if (_end == _begin) return Status::End;
      // The last line has no line end.
      line = std::string_view(_buffer.data() + _begin, _end - _begin);
      _begin = _end;
      _lastUnended = true;
      return Status::Line;
    }
    searched = _begin + kept;
  }
}

}  // namespace mat::report
