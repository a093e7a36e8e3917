// The file behind a standard stream buffer, for the rare writes that must go
// around the stream: a crash handler that may neither allocate nor take the
// stream's locks writes the bytes still waiting in memory straight to the
// file with write(2).
//
//   const int fd = FLPMLogFileDescriptorOf(file.rdbuf());  // beforehand: may call the runtime
//   ...
//   const FLPMLogPutArea::Bytes waiting = FLPMLogPutArea::of(*file.rdbuf());  // in the handler
//   FLPMLogWriteFully(fd, waiting.begin, waiting.size());
//
// Only the file buffers of the standard library in use are known: a
// std::filebuf (std::ofstream) and the buffers of std::cout, std::cerr and
// std::clog while they are synchronised with C's standard streams. Any other
// buffer (a string stream, a buffer of one's own) has no descriptor: -1.
#pragma once

#include <cerrno>
#include <cstddef>
#include <streambuf>

#include <unistd.h>

#include "FLPMLogPutArea.h"

#if defined(__GLIBCXX__)
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <fstream>
#endif

namespace FLPMLogDetail {
#if defined(__GLIBCXX__)
// The library keeps a file buffer's descriptor in a protected member; a
// derived class may name it.
struct FileBufferAccess : std::filebuf {
  static int descriptor(std::filebuf& buffer) { return (buffer.*&FileBufferAccess::_M_file).fd(); }
};
#endif
}  // namespace FLPMLogDetail

// The descriptor of the file that `buffer` writes to, or -1 when unknown (or
// the file is not open). Not async-signal-safe: call it beforehand.
inline int FLPMLogFileDescriptorOf(std::streambuf* buffer) {
#if defined(__GLIBCXX__)
  if (auto* file = dynamic_cast<std::filebuf*>(buffer))
    return file->is_open() ? FLPMLogDetail::FileBufferAccess::descriptor(*file) : -1;
  if (auto* standard = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(buffer))
    return standard->file() ? ::fileno(standard->file()) : -1;
#else
  (void)buffer;
#endif
  return -1;
}

// write(2) until all of `size` bytes are out or the file refuses them.
// Async-signal-safe.
inline void FLPMLogWriteFully(int fd, const char* data, std::size_t size) {
  while (fd >= 0 && size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}
