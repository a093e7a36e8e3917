// FLPMLogTraceFile<E>: the one trace file of the channel enumeration E, shared
// by every channel of E whose output is the file.
//
// The holder starts empty. The first channel configuration that finds a file
// named in <E>_out opens it (FLPMLogChannelConfig::load); later channels reuse
// the open stream. Destroying the holder flushes and closes the file, so
// characters that no flush pushed out still reach it at unloading.
//
//   auto& file = FLPMLogTraceFile<ZELMatTrace>::instance;
//   std::ostream* out = file.stream();          // null until a channel opened it
//   if (!out) out = file.open("/tmp/trace.log"); // null: not opened, nothing kept
//
// The holder also keeps the standard streams alive: it is constructed before
// and destroyed after every trace stream of E, and those may write to
// std::cout while they are constructed. For ZELMatTrace the holder is defined
// with the trace-file initialisation priority (ZELMatInitPriority.h); other
// enumerations get the generic definition below, initialised with the
// program's other statics.
#pragma once

#include <fstream>
#include <ios>
#include <memory>
#include <ostream>

template <typename E>
class FLPMLogTraceFile {
 public:
  FLPMLogTraceFile() = default;
  FLPMLogTraceFile(const FLPMLogTraceFile&) = delete;
  FLPMLogTraceFile& operator=(const FLPMLogTraceFile&) = delete;
  ~FLPMLogTraceFile() {
    if (_file) {
      _file->flush();
      _file->close();
    }
  }

  // The open trace file stream, or null when no channel has opened it.
  std::ostream* stream() const { return _file.get(); }

  // Opens the file for writing in binary mode (newlines reach it unchanged),
  // creating it or emptying an existing one; other handles and processes may
  // keep using the file meanwhile. Null when it cannot be opened: the failed
  // stream is discarded, so a later call tries again.
  std::ostream* open(const char* path) {
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file->is_open()) return nullptr;
    _file = std::move(file);
    return _file.get();
  }

  static FLPMLogTraceFile instance;

 private:
  std::ios_base::Init _standardStreams;
  std::unique_ptr<std::ofstream> _file;
};

template <typename E>
FLPMLogTraceFile<E> FLPMLogTraceFile<E>::instance;
