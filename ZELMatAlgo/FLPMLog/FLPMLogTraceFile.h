// FLPMLogTraceFile<E>: the one trace file of the channel enumeration E, shared
// by every channel of E whose output is the file.
//
// The holder starts empty. The first channel configuration that finds a file
// named in <E>_out opens it (FLPMLogChannelConfig::load); later channels reuse
// the open stream. Destroying the holder flushes and closes the file, so
// characters that no flush pushed out still reach it at unloading.
//
//   auto& file = FLPMLogTraceFile<ZELMatTrace>::instance();
//   std::ostream* out = file.stream();          // null until a channel opened it
//   if (!out) out = file.open("/tmp/trace.log"); // null: not opened, nothing kept
//
// The holder is a function-local static, made on the first call of
// instance(): every channel's load() calls it first, so it exists before
// any stream of E reaches it, whatever the order of the program's static
// initialisation, and it is destroyed after every stream constructed before
// that call ended, which is all of them. It also keeps the standard streams
// alive for as long: streams may write to std::cout while they are
// constructed.
//
// The first failure to write or flush the file (a full disk, /dev/full) is
// reported once on standard error, naming the file:
//   Error writing FLPLog output file : /dev/full (No space left on device)
//
// Opening never waits. A named pipe that no process reads would hold an
// ordinary open (and so the loading of the library, before main) until a
// reader comes; such a pipe is a file that cannot be opened. A pipe that has
// a reader opens as usual, and writes to it wait for the reader as writes to
// any pipe do.
#pragma once

#include <fstream>
#include <ios>
#include <memory>
#include <ostream>

#include "FLPMLogThreads.h"

namespace FLPMLogDetail {
// Looks at a path before it is opened for writing: when it names a pipe,
// opens a writing end without waiting and keeps it until destroyed. While it
// is held, the pipe's reader cannot see the end of its input, so an ordinary
// open made meanwhile finds the reader still there and does not wait.
class PipeWriter {
 public:
  ExportedByZELMatToolBox explicit PipeWriter(const char* path);
  ExportedByZELMatToolBox ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // The path names a pipe that no process has open for reading.
  bool hasNoReader() const { return _noReader; }

 private:
  int _descriptor = -1;
  bool _noReader = false;
};
}  // namespace FLPMLogDetail

template <typename E>
class FLPMLogTraceFile {
 public:
  FLPMLogTraceFile() = default;
  FLPMLogTraceFile(const FLPMLogTraceFile&) = delete;
  FLPMLogTraceFile& operator=(const FLPMLogTraceFile&) = delete;
  ~FLPMLogTraceFile() {
    if (!_file) return;
    // Threads may still be writing while the process ends.
    FLPMLogLock lock;
    FLPMLogWriter::handOverAll();
    FLPMLogWriter::handOnUnwritten(*_file);
    _file->flush();
    if (_file->fail()) FLPMLogWriter::noteFailure(*_file);
    FLPMLogWriter::unregisterFile(_file.get());
    _file->close();
  }

  static FLPMLogTraceFile& instance() {
    static FLPMLogTraceFile holder;
    return holder;
  }

  // The open trace file stream, or null when no channel has opened it.
  std::ostream* stream() const { return _file.get(); }

  // Opens the file for writing in binary mode (newlines reach it unchanged),
  // creating it or emptying an existing one; other handles and processes may
  // keep using the file meanwhile. Null when it cannot be opened, a pipe
  // without a reader included: the failed stream is discarded, so a later
  // call tries again.
  std::ostream* open(const char* path) {
    const FLPMLogDetail::PipeWriter pipe(path);
    if (pipe.hasNoReader()) return nullptr;
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file->is_open()) return nullptr;
    _file = std::move(file);
    FLPMLogLock lock;
    FLPMLogWriter::registerFile(_file.get(), path);
    return _file.get();
  }

 private:
  std::ios_base::Init _standardStreams;
  std::unique_ptr<std::ofstream> _file;
};
