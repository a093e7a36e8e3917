// The pipe check of the trace file's opening (FLPMLogTraceFile.h).
#include "FLPMLogTraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
