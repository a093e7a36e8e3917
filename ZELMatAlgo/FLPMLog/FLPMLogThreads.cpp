// The shared state of the trace output and the rare paths of its writer:
// bytes held back while another thread's line is open, their hand-over, a
// thread's exit, a fork, and the report of a failing trace file
// (FLPMLogThreads.h).
#include "FLPMLogThreads.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include <pthread.h>

#include "FLPMLogRegistry.h"
#include "FLPMLogStreamFile.h"
#include "ZELMatGrowOnlyList.h"

namespace FLPMLogDetail {
constinit thread_local FLPMLogThread thisThread{};
constinit std::atomic<std::uint64_t> bufferGenerations{1};
constinit FLPMLogShared shared{};
constinit std::atomic<void (*)()> threadStartHook{nullptr};
constinit NamedFile files[8]{};
constinit ZELMatGrowOnlyList<ThreadLink> threadLinks;

FLPMLogThread* nextThread(std::uint64_t after) {
  FLPMLogThread* next = nullptr;
  for (const ThreadLink* link = threadLinks.first(); link; link = link->next) {
    FLPMLogThread* thread = link->thread.load(std::memory_order_acquire);
    if (!thread || thread->serial <= after) continue;
    if (!next || thread->serial < next->serial) next = thread;
  }
  return next;
}
}  // namespace FLPMLogDetail

namespace {
// The shared state and the registry (FLPMLogRegistry.h).
using namespace FLPMLogDetail;

constinit std::atomic<std::uint64_t> g_serials{0};

// A line state for threads whose exit handling has run, when they write to
// a buffer of another home thread.
constinit thread_local FLPMLogLineState t_lateLine{};

ThreadLink* linkThread(FLPMLogThread& thread) {
  ThreadLink& link = threadLinks.take();
  link.thread.store(&thread, std::memory_order_release);
  return &link;
}

// Whole lines of the thread `serial` (the last may be open) into `output`,
// after a line end when another thread left a line open there.
void writeLinesOf(std::ios& output, std::streambuf& out, std::uint64_t serial, const char* bytes, std::size_t size) {
  if (shared.dangling == &output && shared.danglingSerial != serial) {
    out.sputc('\n');
    shared.dangling = nullptr;
  }
  const auto count = static_cast<std::streamsize>(size);
  if (out.sputn(bytes, count) < count) FLPMLogWriter::noteFailure(output);
  // Bytes held back end inside a line when the line went on after a flush
  // (its next bytes follow in the next chunk) or when their thread ended.
  if (size == 0) return;
  if (bytes[size - 1] != '\n') {
    shared.dangling = &output;
    shared.danglingSerial = serial;
  } else if (shared.dangling == &output && shared.danglingSerial == serial) {
    shared.dangling = nullptr;
  }
}

void writeChunk(FLPMLogHeld& held) {
  std::streambuf* out = held.output->rdbuf();
  if (!out) return;
  if (held.bytes.empty()) {
    if (shared.dangling == held.output && shared.danglingSerial != held.serial) {
      out->sputc('\n');
      shared.dangling = nullptr;
    }
  } else {
    writeLinesOf(*held.output, *out, held.serial, held.bytes.data(), held.bytes.size());
  }
  if (held.flush && out->pubsync() == -1) FLPMLogWriter::noteFailure(*held.output);
}

void writeAll(FLPMLogHeld* held) {
  while (held) {
    FLPMLogHeld* next = held->next;
    writeChunk(*held);
    delete held;
    held = next;
  }
}

void drainWaiting() {
  FLPMLogHeld* waiting = shared.waiting;
  shared.waiting = shared.waitingTail = nullptr;
  shared.waitingBytes = 0;
  writeAll(waiting);
}

void appendWaiting(FLPMLogHeld* first, FLPMLogHeld* last) {
  if (!first) return;
  for (FLPMLogHeld* held = first; held; held = held->next) shared.waitingBytes += held->bytes.size();
  if (shared.waitingTail) {
    shared.waitingTail->next = first;
  } else {
    shared.waiting = first;
  }
  shared.waitingTail = last;
}

void moveHeldToWaiting(FLPMLogThread& thread) {
  appendWaiting(thread.held, thread.heldTail);
  thread.held = thread.heldTail = nullptr;
}

// The thread's held bytes go out now; it owns the outputs if one of its
// lines is still open there.
void handHeld(FLPMLogThread& thread) {
  FLPMLogHeld* held = thread.held;
  thread.held = thread.heldTail = nullptr;
  writeAll(held);
  if (thread.openLines == 0) return;
  if (thread.exited) {
    shared.dangling = thread.openOutput;
    shared.danglingSerial = thread.serial;
  } else {
    shared.owner = &thread;
  }
}

FLPMLogHeld& heldFor(FLPMLogThread& thread, std::ios& output) {
  if (thread.heldTail && thread.heldTail->output == &output && !thread.heldTail->flush) return *thread.heldTail;
  auto* held = new FLPMLogHeld;
  held->output = &output;
  held->serial = thread.serial;
  if (thread.heldTail) {
    thread.heldTail->next = held;
  } else {
    thread.held = held;
  }
  thread.heldTail = held;
  return *held;
}

// Too much is waiting behind an open line: end it, so that the others can
// go on; its thread continues it under a new head.
void breakOwnersLine() {
  FLPMLogThread& owner = *shared.owner;
  if (owner.openOutput) {
    if (std::streambuf* out = owner.openOutput->rdbuf()) out->sputc('\n');
  }
  ++owner.breaks;
  owner.openLines = 0;
  // Its continuation may wait in its pending lines again, to go on whole.
  owner.direct.store(owner.held || owner.exited, std::memory_order_release);
  shared.owner = nullptr;
  drainWaiting();
}

// Runs when a thread that has traced ends.
struct ThreadEnd {
  ThreadLink* link = nullptr;
  ~ThreadEnd() {
    FLPMLogThread& thread = FLPMLogDetail::thisThread;
    FLPMLogLock lock;
    if (thread.pending) {
      // Its unfinished lines go on as open lines of its own, which the code
      // below leaves open.
      FLPMLogWriter::handOnLocked(thread);
      delete thread.pending;
      thread.pending = nullptr;
    }
    thread.exited = true;
    thread.direct.store(true, std::memory_order_relaxed);
    if (thread.held) {
      if (!shared.owner || shared.owner == &thread) {
        handHeld(thread);
      } else {
        moveHeldToWaiting(thread);
      }
    }
    if (shared.owner == &thread) {
      shared.owner = nullptr;
      // Its open line stays open; the next line of another thread there
      // begins on a line of its own.
      shared.dangling = thread.openOutput;
      shared.danglingSerial = thread.serial;
      drainWaiting();
    }
    thread.openLines = 0;
    delete thread.foreignLines;
    thread.foreignLines = nullptr;
    // Nothing is held back any more: what it held now waits in the shared list.
    if (link) {
      link->thread.store(nullptr, std::memory_order_release);
      link->inUse.store(false, std::memory_order_release);
    }
  }
};
}  // namespace

// --- fork ------------------------------------------------------------------

namespace {

// The child of fork() has one thread, the one that forked, and a copy of the
// parent's memory taken while the lock was held (so between two calls of the
// writer). Everything that waits to be written there belongs to the parent,
// which writes it: the other threads' records and pending lines, the bytes
// held back behind an open line, the characters in each trace file's buffer.
// The child forgets them (the memory is the parent's copy, left as it is)
// and its thread begins each of its lines afresh, under a head of its own.
//
// A trace file is shared with the child, which writes to it at once. A line
// whose start is already in a trace file (flushed while open, or left by a
// thread that ended) would take the child's lines into its middle, so it is
// ended before the fork, as a line is when too much waits behind it (its
// thread goes on with it under a new head), and the file is flushed: from
// there on, both processes write whole lines only.
void beforeFork() {
  shared.lock();
  for (const NamedFile& file : files) {
    if (!file.output) continue;
    std::ios& output = *file.output;
    const FLPMLogThread* owner = shared.owner;
    const bool ownerOpen = owner && owner->openLines > 0 && owner->openOutput == &output;
    if (!ownerOpen && shared.dangling != &output) continue;
    std::streambuf* out = output.rdbuf();
    if (!out) continue;
    if (ownerOpen) {
      breakOwnersLine();
    } else {
      out->sputc('\n');
      shared.dangling = nullptr;
    }
    if (out->pubsync() == -1) FLPMLogWriter::noteFailure(output);
  }
}

void afterForkInParent() { shared.unlock(); }

void afterForkInChild() {
  FLPMLogThread& self = FLPMLogDetail::thisThread;
  for (ThreadLink* link = threadLinks.first(); link; link = link->next) {
    if (link->thread.load(std::memory_order_relaxed) == &self || !link->inUse.load(std::memory_order_relaxed)) continue;
    link->thread.store(nullptr, std::memory_order_relaxed);
    link->inUse.store(false, std::memory_order_release);
  }
  shared.owner = nullptr;
  shared.waiting = shared.waitingTail = nullptr;
  shared.waitingBytes = 0;
  shared.dangling = nullptr;
  shared.danglingSerial = 0;
  if (self.pending) {
    self.pending->size.store(0, std::memory_order_relaxed);
    self.pending->lines = 0;
  }
  self.held = self.heldTail = nullptr;
  self.openLines = 0;
  self.openOutput = nullptr;
  ++self.breaks;  // every line it had open starts again
  self.direct.store(self.exited, std::memory_order_relaxed);
  for (NamedFile& file : files) {
    if (!file.output) continue;
    if (std::streambuf* buffer = file.output->rdbuf()) FLPMLogPutArea::discard(*buffer);
  }
  shared.unlock();
}

struct ForkHandlers {
  ForkHandlers() { ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }
} g_forkHandlers;
}  // namespace

void FLPMLogThread::start() {
  serial = g_serials.fetch_add(1, std::memory_order_relaxed) + 1;
  static thread_local ThreadEnd end;
  if (!end.link) end.link = linkThread(*this);
  if (void (*hook)() = FLPMLogDetail::threadStartHook.load(std::memory_order_acquire)) hook();
}

FLPMLogLineState& FLPMLogThread::foreignLine(const void* buffer, std::uint64_t generation) {
  if (exited) return t_lateLine;
  if (!foreignLines) foreignLines = new std::vector<FLPMLogForeignLine>;
  for (FLPMLogForeignLine& entry : *foreignLines) {
    if (entry.buffer != buffer) continue;
    if (entry.generation != generation) entry = FLPMLogForeignLine{buffer, generation, {}};
    return entry.line;
  }
  foreignLines->push_back(FLPMLogForeignLine{buffer, generation, {}});
  return foreignLines->back().line;
}

std::streamsize FLPMLogWriter::writeContended(FLPMLogThread& thread, FLPMLogLineState& line, std::string_view prefix,
                                              std::ios& output, std::streambuf& out, const char* text,
                                              std::streamsize count) {
  const bool outputsFree = !shared.owner || shared.owner == &thread;
  if (outputsFree) {
    if (thread.held) handHeld(thread);
    if (!thread.exited) return write(thread, line, prefix, output, out, text, count);
    // After its exit handling a thread still writes at once, but never
    // holds the others up: an open line it leaves is only marked.
    endDangling(output, out, thread.serial);
    const std::streamsize taken = putRuns(StreamSink{&out}, line, prefix, text, count);
    if (taken < count) noteFailure(output);
    if (!line.at_line_start) {
      shared.dangling = &output;
      shared.danglingSerial = thread.serial;
    } else if (shared.dangling == &output) {
      shared.dangling = nullptr;
    }
    return taken;
  }
  // Another thread's line is open: hold these characters back, in order,
  // until this thread's lines are complete, then queue them behind it.
  if (!line.at_line_start && line.lineBreaks != thread.breaks) line.at_line_start = true;
  const bool wasOpen = !line.at_line_start;
  FLPMLogHeld& held = heldFor(thread, output);
  putRuns(HeldSink{&held.bytes}, line, prefix, text, count);
  countLine(thread, line, output, wasOpen);
  if (thread.openLines == 0 || thread.exited) moveHeldToWaiting(thread);
  if (shared.waitingBytes > FLPMLogShared::heldLimit) breakOwnersLine();
  return count;
}

bool FLPMLogWriter::handOnLocked(FLPMLogThread& thread) {
  FLPMLogPending& pending = *thread.pending;
  const std::uint32_t size = pending.size.load(std::memory_order_relaxed);
  pending.size.store(0, std::memory_order_relaxed);
  // Dropped bytes leave their lines open, as their line states say, so that
  // the count meets zero again when those lines end.
  if (size == 0 || pending.gone) return true;
  const std::uint32_t lines = pending.lines;
  pending.lines = 0;
  std::ios& output = *pending.output;
  thread.openLines += lines;
  if (lines > 0) thread.openOutput = &output;
  if (shared.owner && shared.owner != &thread) {
    // Behind another thread's open line, as any write of this thread would be.
    heldFor(thread, output).bytes.append(pending.bytes, size);
    if (thread.openLines == 0) moveHeldToWaiting(thread);
    if (shared.waitingBytes > FLPMLogShared::heldLimit) breakOwnersLine();
    return true;
  }
  if (thread.held) handHeld(thread);
  std::streambuf* out = output.rdbuf();
  if (!out) return false;
  if (shared.dangling == &output) endDangling(output, *out, thread.serial);
  const bool written = StreamSink{out}.put(pending.bytes, size) == size;
  if (!written) noteFailure(output);
  if (thread.openLines > 0) {
    shared.owner = &thread;
  } else {
    shared.owner = nullptr;
    if (shared.waiting) release();
  }
  return written;
}

bool FLPMLogWriter::handOnContended(FLPMLogThread& thread) {
  const bool written = handOnLocked(thread);
  settle(thread);
  return written;
}

std::streamsize FLPMLogWriter::holdOverflow(FLPMLogThread& thread, FLPMLogLineState& line, std::string_view prefix,
                                            const char* text, std::streamsize count) {
  FLPMLogLock lock;
  std::ios& output = *thread.pending->output;
  handOnLocked(thread);
  std::streambuf* out = output.rdbuf();
  const std::streamsize taken = out ? write(thread, line, prefix, output, *out, text, count) : 0;
  settle(thread);
  return taken;
}

FLPMLogPending* FLPMLogWriter::makePending(FLPMLogThread& thread, std::ios& output) {
  FLPMLogLock lock;
  if (!thread.pending && !thread.exited) thread.pending = new FLPMLogPending(&output);
  return thread.pendingFor(output);
}

void FLPMLogWriter::handOnUnwritten(std::ios& output) {
  std::streambuf* out = output.rdbuf();
  if (!out) return;
  // Oldest thread first: what it holds back behind another thread's line,
  // then its pending lines. Each thread's pending bytes below their
  // published size are complete, whatever it appends meanwhile; its held
  // bytes change only under the lock, which is held here.
  for (FLPMLogThread* next = nextThread(0); next; next = nextThread(next->serial)) {
    FLPMLogHeld** link = &next->held;
    next->heldTail = nullptr;
    while (FLPMLogHeld* held = *link) {
      if (held->output != &output) {
        next->heldTail = held;
        link = &held->next;
        continue;
      }
      *link = held->next;
      writeChunk(*held);
      delete held;
    }
    FLPMLogPending* pending = next->pending;
    if (!pending || pending->gone || pending->output != &output) continue;
    pending->gone = true;
    const std::uint32_t size = pending->size.load(std::memory_order_acquire);
    if (size > 0) writeLinesOf(output, *out, next->serial, pending->bytes, size);
  }
}

void FLPMLogWriter::holdFlush(FLPMLogThread& thread, std::ios& output) {
  if (!shared.owner || shared.owner == &thread) {
    handHeld(thread);
    return;
  }
  // The flush follows this thread's characters that are still held back;
  // with none, it waits behind the others' lines on its own.
  const bool holding = thread.held != nullptr;
  heldFor(thread, output).flush = true;
  if (!holding) moveHeldToWaiting(thread);
}

void FLPMLogWriter::endDangling(std::ios& output, std::streambuf& out, std::uint64_t serial) {
  if (shared.dangling != &output) return;
  // The thread that left the line goes on with it itself, as its owner.
  if (shared.danglingSerial != serial) out.sputc('\n');
  shared.dangling = nullptr;
}

void FLPMLogWriter::release() {
  shared.owner = nullptr;
  drainWaiting();
}

void FLPMLogWriter::handOverAll() {
  if (!shared.waiting) return;
  if (shared.owner) {
    breakOwnersLine();
  } else {
    drainWaiting();
  }
}

void FLPMLogWriter::noteFailure(std::ios& output) {
  for (NamedFile& file : files) {
    if (file.output != &output || file.reported) continue;
    file.reported = true;
    const int error = errno;
    std::cerr << "Error writing FLPLog output file : " << file.path;
    if (error != 0) std::cerr << " (" << std::strerror(error) << ")";
    std::cerr << std::endl;
  }
}

void FLPMLogWriter::registerFile(std::ios* output, const char* path) {
  for (NamedFile& file : files) {
    if (file.output) continue;
    file.output = output;
    file.path = ::strdup(path);
    file.reported = false;
    file.fd = FLPMLogFileDescriptorOf(output->rdbuf());
    return;
  }
}

void FLPMLogWriter::unregisterFile(std::ios* output) {
  for (NamedFile& file : files) {
    if (file.output != output) continue;
    std::free(file.path);
    file = NamedFile{};
  }
}
