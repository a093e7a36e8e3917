// The shared state of the trace output and the rare paths of its writer:
// bytes held back while another thread's line is open, their hand-over, a
// thread's exit, and the report of a failing trace file (FLPMLogThreads.h).
#include "FLPMLogThreads.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace FLPMLogDetail {
constinit thread_local FLPMLogThread thisThread{};
constinit std::atomic<std::uint64_t> bufferGenerations{1};
constinit FLPMLogShared shared{};
}  // namespace FLPMLogDetail

namespace {
using FLPMLogDetail::shared;

constinit std::atomic<std::uint64_t> g_serials{0};

// A line state for threads whose exit handling has run, when they write to
// a buffer of another home thread.
constinit thread_local FLPMLogLineState t_lateLine{};

// The trace files that can be named in a failure report.
struct NamedFile {
  std::ios* output = nullptr;
  char* path = nullptr;
  bool reported = false;
};
constinit NamedFile g_files[8]{};

void writeChunk(FLPMLogHeld& held) {
  std::streambuf* out = held._output->rdbuf();
  if (!out) return;
  if (shared._dangling == held._output && shared._danglingSerial != held._serial) {
    out->sputc('\n');
    shared._dangling = nullptr;
  }
  const auto size = static_cast<std::streamsize>(held._bytes.size());
  if (out->sputn(held._bytes.data(), size) < size) FLPMLogWriter::noteFailure(*held._output);
  if (held._flush && out->pubsync() == -1) FLPMLogWriter::noteFailure(*held._output);
  // Bytes held back end inside a line when the line went on after a flush
  // (its next bytes follow in the next chunk) or when their thread ended.
  if (held._bytes.empty()) return;
  if (held._bytes.back() != '\n') {
    shared._dangling = held._output;
    shared._danglingSerial = held._serial;
  } else if (shared._dangling == held._output && shared._danglingSerial == held._serial) {
    shared._dangling = nullptr;
  }
}

void writeAll(FLPMLogHeld* held) {
  while (held) {
    FLPMLogHeld* next = held->_next;
    writeChunk(*held);
    delete held;
    held = next;
  }
}

void drainWaiting() {
  FLPMLogHeld* waiting = shared._waiting;
  shared._waiting = shared._waitingTail = nullptr;
  shared._waitingBytes = 0;
  writeAll(waiting);
}

void appendWaiting(FLPMLogHeld* first, FLPMLogHeld* last) {
  if (!first) return;
  for (FLPMLogHeld* held = first; held; held = held->_next) shared._waitingBytes += held->_bytes.size();
  if (shared._waitingTail) {
    shared._waitingTail->_next = first;
  } else {
    shared._waiting = first;
  }
  shared._waitingTail = last;
}

void moveHeldToWaiting(FLPMLogThread& thread) {
  appendWaiting(thread._held, thread._heldTail);
  thread._held = thread._heldTail = nullptr;
}

// The thread's held bytes go out now; it owns the outputs if one of its
// lines is still open there.
void handHeld(FLPMLogThread& thread) {
  FLPMLogHeld* held = thread._held;
  thread._held = thread._heldTail = nullptr;
  writeAll(held);
  if (thread._openLines == 0) return;
  if (thread._exited) {
    shared._dangling = thread._openOutput;
    shared._danglingSerial = thread._serial;
  } else {
    shared._owner = &thread;
  }
}

FLPMLogHeld& heldFor(FLPMLogThread& thread, std::ios& output) {
  if (thread._heldTail && thread._heldTail->_output == &output && !thread._heldTail->_flush)
    return *thread._heldTail;
  auto* held = new FLPMLogHeld;
  held->_output = &output;
  held->_serial = thread._serial;
  if (thread._heldTail) {
    thread._heldTail->_next = held;
  } else {
    thread._held = held;
  }
  thread._heldTail = held;
  return *held;
}

// Too much is waiting behind an open line: end it, so that the others can
// go on; its thread continues it under a new head.
void breakOwnersLine() {
  FLPMLogThread& owner = *shared._owner;
  if (owner._openOutput) {
    if (std::streambuf* out = owner._openOutput->rdbuf()) out->sputc('\n');
  }
  ++owner._breaks;
  owner._openLines = 0;
  shared._owner = nullptr;
  drainWaiting();
}

// Runs when a thread that has traced ends.
struct ThreadEnd {
  ~ThreadEnd() {
    FLPMLogThread& thread = FLPMLogDetail::thisThread;
    FLPMLogLock lock;
    thread._exited = true;
    if (thread._held) {
      if (!shared._owner || shared._owner == &thread) {
        handHeld(thread);
      } else {
        moveHeldToWaiting(thread);
      }
    }
    if (shared._owner == &thread) {
      shared._owner = nullptr;
      // Its open line stays open; the next line of another thread there
      // begins on a line of its own.
      shared._dangling = thread._openOutput;
      shared._danglingSerial = thread._serial;
      drainWaiting();
    }
    thread._openLines = 0;
    shared.dropBias(thread);
    delete thread._foreignLines;
    thread._foreignLines = nullptr;
  }
};

// A memory barrier on every running thread of the process, for the lock's
// bias; registered once before the bias is first given.
bool registerProcessBarrier() {
  static const bool registered =
      ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

bool processBarrier() { return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0; }
}  // namespace

void FLPMLogShared::settleBias(FLPMLogThread& thread) {
  FLPMLogThread* const biased = _bias.load(std::memory_order_acquire);
  if (!biased) {
    if (_biasable && !thread._exited) {
      if (registerProcessBarrier()) {
        _bias.store(&thread, std::memory_order_relaxed);
      } else {
        _biasable = false;
      }
    }
    return;
  }
  if (biased == &thread) return;
  // A second thread: the bias goes for good. After the barrier the biased
  // thread either shows that it is in, or sees the bias gone and queues on
  // `_locked`.
  _biasable = false;
  _bias.store(nullptr, std::memory_order_relaxed);
  if (!processBarrier()) std::abort();  // registered above, so it cannot fail
  while (biased->_inBiased.load(std::memory_order_acquire)) std::this_thread::yield();
}

void FLPMLogThread::start() {
  _serial = g_serials.fetch_add(1, std::memory_order_relaxed) + 1;
  static thread_local ThreadEnd end;
  (void)&end;
}

FLPMLogLineState& FLPMLogThread::foreignLine(const void* buffer, std::uint64_t generation) {
  if (_exited) return t_lateLine;
  if (!_foreignLines) _foreignLines = new std::vector<FLPMLogForeignLine>;
  for (FLPMLogForeignLine& entry : *_foreignLines) {
    if (entry.buffer != buffer) continue;
    if (entry.generation != generation) entry = FLPMLogForeignLine{buffer, generation, {}};
    return entry.line;
  }
  _foreignLines->push_back(FLPMLogForeignLine{buffer, generation, {}});
  return _foreignLines->back().line;
}

std::streamsize FLPMLogWriter::writeContended(FLPMLogThread& thread, FLPMLogLineState& line,
                                              std::string_view prefix, std::ios& output, std::streambuf& out,
                                              const char* text, std::streamsize count) {
  const bool outputsFree = !shared._owner || shared._owner == &thread;
  if (outputsFree) {
    if (thread._held) handHeld(thread);
    if (!thread._exited) return write(thread, line, prefix, output, out, text, count);
    // After its exit handling a thread still writes at once, but never
    // holds the others up: an open line it leaves is only marked.
    endDangling(output, out, thread._serial);
    const std::streamsize taken = putRuns(StreamSink{&out}, line, prefix, text, count);
    if (taken < count) noteFailure(output);
    if (!line.at_line_start) {
      shared._dangling = &output;
      shared._danglingSerial = thread._serial;
    } else if (shared._dangling == &output) {
      shared._dangling = nullptr;
    }
    return taken;
  }
  // Another thread's line is open: hold these characters back, in order,
  // until this thread's lines are complete, then queue them behind it.
  if (!line.at_line_start && line._lineBreaks != thread._breaks) line.at_line_start = true;
  const bool wasOpen = !line.at_line_start;
  FLPMLogHeld& held = heldFor(thread, output);
  putRuns(HeldSink{&held._bytes}, line, prefix, text, count);
  countLine(thread, line, output, wasOpen);
  if (thread._openLines == 0 || thread._exited) moveHeldToWaiting(thread);
  if (shared._waitingBytes > FLPMLogShared::heldLimit) breakOwnersLine();
  return count;
}

void FLPMLogWriter::holdFlush(FLPMLogThread& thread, std::ios& output) {
  if (!shared._owner || shared._owner == &thread) {
    handHeld(thread);
    return;
  }
  // The flush follows this thread's characters that are still held back;
  // with none, it waits behind the others' lines on its own.
  const bool holding = thread._held != nullptr;
  heldFor(thread, output)._flush = true;
  if (!holding) moveHeldToWaiting(thread);
}

void FLPMLogWriter::endDangling(std::ios& output, std::streambuf& out, std::uint64_t serial) {
  if (shared._dangling != &output) return;
  // The thread that left the line goes on with it itself, as its owner.
  if (shared._danglingSerial != serial) out.sputc('\n');
  shared._dangling = nullptr;
}

void FLPMLogWriter::release() {
  shared._owner = nullptr;
  drainWaiting();
}

void FLPMLogWriter::handOverAll() {
  if (!shared._waiting) return;
  if (shared._owner) {
    breakOwnersLine();
  } else {
    drainWaiting();
  }
}

void FLPMLogWriter::noteFailure(std::ios& output) {
  for (NamedFile& file : g_files) {
    if (file.output != &output || file.reported) continue;
    file.reported = true;
    const int error = errno;
    std::cerr << "Error writing FLPLog output file : " << file.path;
    if (error != 0) std::cerr << " (" << std::strerror(error) << ")";
    std::cerr << std::endl;
  }
}

void FLPMLogWriter::registerFile(std::ios* output, const char* path) {
  for (NamedFile& file : g_files) {
    if (file.output) continue;
    file.output = output;
    file.path = ::strdup(path);
    file.reported = false;
    return;
  }
}

void FLPMLogWriter::unregisterFile(std::ios* output) {
  for (NamedFile& file : g_files) {
    if (file.output != output) continue;
    std::free(file.path);
    file = NamedFile{};
  }
}
