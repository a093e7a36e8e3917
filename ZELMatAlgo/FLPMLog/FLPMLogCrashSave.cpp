// The trace output's part of a crash report: FLPMLogWriter::saveAtCrash()
// writes out, with write(2) and without allocating, what the outputs have
// not received yet, and endCrashSave() lets go of the lock it took
// (FLPMLogThreads.h, ZELMatCrashReport.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <iostream>
#include <streambuf>

#include <unistd.h>

#include "FLPMLogPutArea.h"
#include "FLPMLogRegistry.h"
#include "FLPMLogStreamFile.h"
#include "FLPMLogThreads.h"
#include "ZELMatRetry.h"

namespace {
// The shared state and the registry (FLPMLogRegistry.h).
using namespace FLPMLogDetail;

// Where the held-back bytes of one output go at a crash, and whether the
// last byte written there left a line open.
struct CrashOutput {
  const std::ios* output;
  int fd;
  bool lineOpen;
};

// Whether saveAtCrash() took the lock, for endCrashSave() to let it go.
bool g_lockedAtCrash = false;

void writeAtCrash(CrashOutput& target, const char* data, std::size_t size) {
  if (size == 0) return;
  FLPMLogWriteFully(target.fd, data, size);
  target.lineOpen = data[size - 1] != '\n';
}

void writeHeldAtCrash(CrashOutput* outputs, std::size_t count, const FLPMLogHeld* held) {
  // A list may be cut short by a crash in the middle of its change: bounded.
  for (std::size_t chunks = 0; held && chunks < 100000; held = held->next, ++chunks) {
    for (std::size_t i = 0; i < count; ++i) {
      if (outputs[i].output != held->output || outputs[i].fd < 0) continue;
      if (outputs[i].lineOpen) writeAtCrash(outputs[i], "\n", 1);
      writeAtCrash(outputs[i], held->bytes.data(), held->bytes.size());
    }
  }
}

}  // namespace

void FLPMLogWriter::saveAtCrash() {
  // A call holds the lock for one run of characters: another thread lets it
  // go soon, but if the crashing thread holds it, it is not waited for at
  // all, and even another thread's is not waited for long.
  const bool mine = shared.holder.load(std::memory_order_relaxed) == &FLPMLogDetail::thisThread;
  if (!mine)
    g_lockedAtCrash = mat::detail::retryEveryMillisecond(
        200, [] { return !shared.locked.exchange(true, std::memory_order_acquire); });

  // Standard output's C buffer first: trace lines written to std::cout wait
  // there. Its lock is recursive, so a crash inside a write by this thread
  // does not stop the flush; one held by another thread does.
  if (::ftrylockfile(stdout) == 0) {
    ::fflush_unlocked(stdout);
    ::funlockfile(stdout);
  }

  const std::ios* standardOutput = &std::cout;
  CrashOutput outputs[1 + sizeof files / sizeof files[0]];
  std::size_t count = 0;
  const FLPMLogThread* owner = shared.owner;
  const auto leftOpen = [owner](const std::ios* output) {
    return (owner && owner->openLines > 0 && owner->openOutput == output) || shared.dangling == output;
  };
  outputs[count++] = CrashOutput{standardOutput, STDOUT_FILENO, leftOpen(standardOutput)};
  for (const NamedFile& file : files) {
    if (!file.output || file.fd < 0) continue;
    CrashOutput& target = outputs[count++];
    target = CrashOutput{file.output, file.fd, leftOpen(file.output)};
    if (std::streambuf* buffer = file.output->rdbuf()) {
      const FLPMLogPutArea::Bytes waiting = FLPMLogPutArea::of(*buffer);
      writeAtCrash(target, waiting.begin, waiting.size());
      FLPMLogPutArea::discard(*buffer);
    }
  }

  // Complete lines first, in the order they were written; then what each
  // thread holds behind its own open line.
  writeHeldAtCrash(outputs, count, shared.waiting);
  for (const ThreadLink* link = threadLinks.first(); link; link = link->next) {
    if (FLPMLogThread* thread = link->thread.load(std::memory_order_acquire)) {
      writeHeldAtCrash(outputs, count, thread->held);
      thread->held = thread->heldTail = nullptr;
    }
  }
  // Then the unfinished lines each thread keeps for a trace file, oldest
  // thread first.
  for (FLPMLogThread* next = nextThread(0); next; next = nextThread(next->serial)) {
    if (!next->pending) continue;
    FLPMLogPending& pending = *next->pending;
    if (pending.gone) continue;
    pending.gone = true;
    const std::uint32_t size = pending.size.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count && size > 0; ++i) {
      if (outputs[i].output != pending.output || outputs[i].fd < 0) continue;
      if (outputs[i].lineOpen) writeAtCrash(outputs[i], "\n", 1);
      writeAtCrash(outputs[i], pending.bytes, size);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (outputs[i].lineOpen && outputs[i].fd >= 0) writeAtCrash(outputs[i], "\n", 1);
  }
  // Written: should the process go on to a normal end (a handler installed
  // before that calls exit()), nothing is written twice. The chunks are
  // left, not freed.
  shared.waiting = shared.waitingTail = nullptr;
  shared.waitingBytes = 0;
}

void FLPMLogWriter::endCrashSave() {
  if (g_lockedAtCrash) shared.unlock();
  g_lockedAtCrash = false;
}
