// Following a record file as it grows: POSIX reads from an open descriptor,
// with the file's size and its name's inode compared at each look.
#include "reader/ZELMatGrowingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace mat::report {
namespace {
constexpr std::size_t kChunk = std::size_t{256} << 10;
// Bytes kept of the file's beginning and of what was read last, to tell a
// file rewritten since the last look from one that only grew.
constexpr std::size_t kWitnessBytes = 64;

// The bytes of `fd` at `offset`, as many as `expected` holds, are those.
bool sameBytes(int fd, std::uint64_t offset, const std::string& expected) {
  if (expected.empty()) return true;
  char bytes[kWitnessBytes];
  const ssize_t got = ::pread(fd, bytes, expected.size(), static_cast<off_t>(offset));
  if (got < 0) return true;  // cannot tell: taken as unchanged
  return static_cast<std::size_t>(got) == expected.size() && std::memcmp(bytes, expected.data(), expected.size()) == 0;
}
}  // namespace

ZELMatGrowingFile::ZELMatGrowingFile(std::string path, std::size_t maxLineBytes)
    : _path(std::move(path)), _framer(maxLineBytes), _buffer(kChunk) {}

ZELMatGrowingFile::~ZELMatGrowingFile() { close(); }

bool ZELMatGrowingFile::open() {
  _fd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (_fd < 0) return false;
  struct stat info {};
  if (::fstat(_fd, &info) != 0) {
    close();
    return false;
  }
  _device = info.st_dev;
  _inode = info.st_ino;
  _offset = 0;
  _head.clear();
  _last.clear();
  _replacedSince.reset();
  _sizeWhenOpened = static_cast<std::uint64_t>(info.st_size);
  return true;
}

void ZELMatGrowingFile::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

void ZELMatGrowingFile::remember(const char* data, std::size_t size) {
  if (_head.size() < kWitnessBytes) _head.append(data, std::min(size, kWitnessBytes - _head.size()));
  if (size >= kWitnessBytes) {
    _last.assign(data + size - kWitnessBytes, kWitnessBytes);
  } else {
    _last.append(data, size);
    if (_last.size() > kWitnessBytes) _last.erase(0, _last.size() - kWitnessBytes);
  }
}

void ZELMatGrowingFile::endLine(const Lines& lines) { _framer.end(lines); }

ZELMatGrowingFile::Step ZELMatGrowingFile::read(const Lines& lines, std::size_t maxBytes) {
  Step step;
  const auto fail = [&](const char* what) {
    if (errno != _lastErrno) step.error = std::string(what) + " '" + _path + "': " + std::strerror(errno);
    _lastErrno = errno;
  };
  if (_fd < 0) {
    if (!open()) {
      if (errno != ENOENT) fail("cannot open");
      return step;
    }
  }
  struct stat info {};
  // Shorter than what was read, or, grown again since, with other bytes
  // where its beginning or the last bytes read were: truncated, and written
  // anew from its beginning.
  if (::fstat(_fd, &info) == 0 && (static_cast<std::uint64_t>(info.st_size) < _offset || !sameBytes(_fd, 0, _head) ||
                                   !sameBytes(_fd, _offset - _last.size(), _last))) {
    endLine(lines);
    if (::lseek(_fd, 0, SEEK_SET) == 0) {
      _offset = 0;
      _head.clear();
      _last.clear();
    } else {
      close();
    }
    step.change = Change::truncated;
    return step;
  }
  while (step.bytes < maxBytes) {
    const ssize_t got = ::read(_fd, _buffer.data(), std::min(_buffer.size(), maxBytes - step.bytes));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read");
      break;
    }
    if (got == 0) break;
    _lastErrno = 0;
    const auto size = static_cast<std::size_t>(got);
    _framer.feed(std::string_view(_buffer.data(), size), lines);
    remember(_buffer.data(), size);
    step.bytes += size;
    _offset += static_cast<std::uint64_t>(got);
  }
  if (step.bytes >= maxBytes) return step;  // more may be waiting: the name is looked at when it is read
  // At the end of the open file: has its name moved on to another file? The
  // old file is read on for kReplacedGrace, as its writer may not have
  // reopened the name yet, then left at the first look that reads it to its end.
  struct stat named {};
  if (::stat(_path.c_str(), &named) == 0 && (named.st_ino != _inode || named.st_dev != _device)) {
    const auto now = std::chrono::steady_clock::now();
    if (!_replacedSince) _replacedSince = now;
    if (now - *_replacedSince >= kReplacedGrace) {
      endLine(lines);
      close();
      step.change = Change::replaced;
    }
  } else {
    _replacedSince.reset();
  }
  return step;
}

}  // namespace mat::report
