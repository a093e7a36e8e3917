// FLPMLogTraceFile<E>: the one trace file of the channel enumeration E, shared
// by every channel of E whose output is the file.
//
// The holder starts empty. The first channel configuration that finds a file
// named in <E>_out opens it (FLPMLogChannelConfig::load); later channels reuse
// the open stream.
//
//   auto& file = FLPMLogTraceFile<E>::instance();
//   std::ostream* out = file.stream();          // null until a channel opened it
//   if (!out) out = file.open("/tmp/trace.log"); // null: not opened, nothing kept
//
// The holder is made on the first call of instance(): every channel's load()
// calls it first, so it exists before any stream of E reaches it, whatever
// the order of the program's static initialisation. It is never destroyed:
// threads that the program does not join may still write while the process
// ends. Instead, closeForGood() runs at exit where a static holder's
// destructor would have run, after every static object made after the
// holder (every stream of E among them) is gone: it hands on every line the
// threads have ended (lines held back behind another thread's open line
// included, on standard output too), flushes and closes the file, and from
// then on the file's stream drops what reaches it, whole lines at a time,
// without an error. The holder also keeps the standard streams alive until
// then: streams may write to std::cout while they are constructed.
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

#include <cstdlib>
#include <fstream>
#include <ios>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>

#include "FLPMLogThreads.h"

namespace FLPMLogDetail {
// Takes every character and keeps none: the trace file's stream writes here
// once the file is closed for good, so that late lines vanish whole and no
// writer sees a failure.
class DiscardBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};
// The one such buffer, never destroyed.
ExportedByZELMatToolBox std::streambuf& discardBuffer();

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
  // The library never runs it: the holder lives in storage that nothing
  // destroys. A caller that ends a holder itself, to begin a fresh one in its
  // place (a fuzzer's new "load"), gets closeForGood() and the file's stream
  // deleted.
  ~FLPMLogTraceFile() { closeForGood(); }

  static FLPMLogTraceFile& instance() {
    static FLPMLogTraceFile* const holder = make();
    return *holder;
  }

  // Ends the trace of the process (see the header comment); later calls do
  // nothing.
  void closeForGood() {
    {
      FLPMLogLock lock;
      if (_closed) return;
      _closed = true;
      FLPMLogWriter::handOverAll();
      if (_file) {
        FLPMLogWriter::handOnUnwritten(*_file);
        _file->flush();
        if (_file->fail()) FLPMLogWriter::noteFailure(*_file);
        FLPMLogWriter::unregisterFile(_file.get());
        // The stream stays: threads may reach it at any moment.
        static_cast<std::ios&>(*_file).rdbuf(&FLPMLogDetail::discardBuffer());
        _file->close();
      }
    }
    // As the last holder of the standard streams, this flushes std::cout.
    _standardStreams.init.~Init();
  }

  // The open trace file stream, or null when no channel has opened it.
  std::ostream* stream() const { return _file.get(); }

  // Opens the file for writing in binary mode (newlines reach it unchanged),
  // creating it or emptying an existing one; other handles and processes may
  // keep using the file meanwhile. Null when it cannot be opened, a pipe
  // without a reader included: the failed stream is discarded, so a later
  // call tries again.
  std::ostream* open(const char* path) {
    {
      FLPMLogLock lock;
      if (_closed) return nullptr;  // too late: nothing would ever flush it
    }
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
  static FLPMLogTraceFile* make() {
    alignas(FLPMLogTraceFile) static unsigned char storage[sizeof(FLPMLogTraceFile)];
    auto* holder = new (storage) FLPMLogTraceFile;
    std::atexit([] { instance().closeForGood(); });
    return holder;
  }

  // Ended by closeForGood(), not by a destructor.
  union StandardStreams {
    StandardStreams() : init() {}
    ~StandardStreams() {}
    std::ios_base::Init init;
  };
  StandardStreams _standardStreams;
  std::unique_ptr<std::ofstream> _file;
  bool _closed = false;  // under the trace lock
};
