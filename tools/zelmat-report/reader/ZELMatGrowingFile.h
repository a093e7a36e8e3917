// ZELMatGrowingFile: a record file read while a tracker is still writing it,
// the way `tail -F` follows a file: what was appended since the last look,
// cut into complete lines, and word of the file being truncated or replaced
// (a new run).
//
//   mat::report::ZELMatGrowingFile file("host.jsonl", mat::report::ZELMatFrameStream::kMaxLineBytes);
//   mat::report::ZELMatGrowingFile::Lines lines{
//       .line = [&](std::string_view l) { stream.readLine(l); },
//       .longLine = [&] { stream.skipLongLine(); },
//       .unending = [&] { stream.unendingLine(); }};
//   for (;;) {
//     const auto step = file.read(lines, 1 << 20);
//     if (step.change == mat::report::ZELMatGrowingFile::Change::truncated) { stream.endRun(); stream.beginRun(...); }
//     if (step.bytes == 0) sleep a while;           // the writer pauses
//   }
//   file.endLine(lines);                            // the last line stays incomplete: hand it over
//
// A line is handed over once its "\n" has been read; the bytes of a line
// still being written wait for the rest, so a writer caught in the middle of
// a record is not taken for a bad line. Only endLine() hands over such a
// line, at the end of reading, and read() does at the end of a run (the file
// truncated or replaced), as the tracker will never finish it then.
//
// The file need not exist yet: read() opens it once it does. It is
// truncated when it becomes shorter than what was read of it, or when its
// first bytes or the last bytes read are no longer what they were (it was
// truncated and has grown again since the last look). It is replaced when
// its name leads to another file (another inode) for kReplacedGrace: the old
// file is read until then, as its writer may still be writing it, and is
// left at the first look after that which reads it to its end. A file
// whose name was removed is read on, as a writer may still hold it open.
// Lines are cut by a ZELMatLineFramer: one longer than `maxLineBytes` is
// reported to `longLine` once and skipped to its end without being kept, so
// memory stays bounded by that limit, and one without an end for
// ZELMatLineFramer::kGiveUpFactor times the limit is reported to `unending`,
// the rest of that run ignored (a new run, the file truncated or replaced,
// is read again).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "reader/ZELMatLineFramer.h"

namespace mat::report {

class ZELMatGrowingFile {
 public:
  static constexpr std::chrono::milliseconds kReplacedGrace{1000};

  // Where the lines go (ZELMatLineFramer cuts them).
  using Lines = ZELMatLineFramer::Lines;

  enum class Change {
    none,
    truncated,  // shorter than what was read: read again from its beginning
    replaced,   // the name leads to another file now: that one is read from its beginning
  };

  struct Step {
    std::size_t bytes = 0;         // bytes read by this call
    Change change = Change::none;  // the run ended before those bytes; the next call reads the new one
    std::string error;             // a read or open failure other than "no such file", once per kind
  };

  ZELMatGrowingFile(std::string path, std::size_t maxLineBytes);
  ~ZELMatGrowingFile();
  ZELMatGrowingFile(const ZELMatGrowingFile&) = delete;
  ZELMatGrowingFile& operator=(const ZELMatGrowingFile&) = delete;

  // Reads at most `maxBytes` appended since the last call and hands each
  // complete line to `lines`. On a truncation or replacement it first hands
  // over what is left of the old file (its unfinished line too), then
  // returns with `change` set, having read nothing of the new one.
  Step read(const Lines& lines, std::size_t maxBytes);

  // Hands over the unfinished last line, if any.
  void endLine(const Lines& lines);

  bool isOpen() const { return _fd >= 0; }
  // Bytes read of the current file so far, and its size when it was opened.
  std::uint64_t offset() const { return _offset; }
  std::uint64_t sizeWhenOpened() const { return _sizeWhenOpened; }

 private:
  bool open();
  void close();
  void remember(const char* data, std::size_t size);  // the witness bytes of what was read

  std::string _path;
  ZELMatLineFramer _framer;
  int _fd = -1;
  dev_t _device = 0;
  ino_t _inode = 0;
  std::uint64_t _offset = 0;
  std::uint64_t _sizeWhenOpened = 0;
  std::string _head;                                                    // the file's first bytes, as read
  std::string _last;                                                    // the last bytes read, up to _offset
  std::optional<std::chrono::steady_clock::time_point> _replacedSince;  // the name first seen elsewhere
  int _lastErrno = 0;  // of the last failure reported, so that each is said once
  std::vector<char> _buffer;
};

}  // namespace mat::report
