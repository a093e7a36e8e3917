// Following a record file as it grows: POSIX reads from an open descriptor,
// with the file's size and its name's inode compared at each look.
#include "ZELMatGrowingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mat::report {
namespace {
constexpr std::size_t kChunk = std::size_t{256} << 10;
}

ZELMatGrowingFile::ZELMatGrowingFile(std::string path, std::size_t maxLineBytes)
    : _path(std::move(path)), _maxLineBytes(maxLineBytes), _buffer(kChunk) {}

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
  _sizeWhenOpened = static_cast<std::uint64_t>(info.st_size);
  return true;
}

void ZELMatGrowingFile::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

void ZELMatGrowingFile::split(const char* data, std::size_t size, const Lines& lines) {
  while (size > 0) {
    const auto* end = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t piece = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    if (_skipping) {
      _skipping = end == nullptr;
    } else if (_partial.size() + piece > _maxLineBytes) {
      lines.longLine();
      _partial.clear();
      _skipping = end == nullptr;
    } else if (end == nullptr) {
      _partial.append(data, piece);
    } else if (_partial.empty()) {
      lines.line(std::string_view(data, piece));  // the common case: no copy
    } else {
      _partial.append(data, piece);
      lines.line(_partial);
      _partial.clear();
    }
    if (end == nullptr) return;
    data += piece + 1;
    size -= piece + 1;
  }
}

void ZELMatGrowingFile::endLine(const Lines& lines) {
  if (!_skipping && !_partial.empty()) lines.line(_partial);
  _partial.clear();
  _skipping = false;
}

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
  if (::fstat(_fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < _offset) {
    // The writer started over in the same file: what was read of the old
    // content is a finished run.
    endLine(lines);
    if (::lseek(_fd, 0, SEEK_SET) == 0) {
      _offset = 0;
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
    split(_buffer.data(), static_cast<std::size_t>(got), lines);
    step.bytes += static_cast<std::size_t>(got);
    _offset += static_cast<std::uint64_t>(got);
  }
  if (step.bytes > 0) return step;
  // At the end of the open file: has its name moved on to another file?
  struct stat named {};
  if (::stat(_path.c_str(), &named) == 0 && (named.st_ino != _inode || named.st_dev != _device)) {
    endLine(lines);
    close();
    step.change = Change::replaced;
  }
  return step;
}

}  // namespace mat::report
