// The pipe check of the trace file's opening and the stream buffer of a
// closed trace file (FLPMLogTraceFile.h).
#include "FLPMLogTraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Never destroyed either: a late line may reach it at any moment of the
// process's end.
std::streambuf& FLPMLogDetail::discardBuffer() {
  alignas(DiscardBuffer) static unsigned char storage[sizeof(DiscardBuffer)];
  static DiscardBuffer* const buffer = new (storage) DiscardBuffer;
  return *buffer;
}

FLPMLogDetail::PipeWriter::PipeWriter(const char* path) {
  struct stat status;
  // Anything else (a missing file, a regular file, a device) goes to the
  // stream's own open, which never waits for it.
  if (::stat(path, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  _descriptor = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Other failures (no permission) make the stream's own open fail at once.
  _noReader = _descriptor < 0 && errno == ENXIO;
}

FLPMLogDetail::PipeWriter::~PipeWriter() {
  if (_descriptor >= 0) ::close(_descriptor);
}
