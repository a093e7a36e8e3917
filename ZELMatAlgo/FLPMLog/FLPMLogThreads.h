// How trace lines from several threads reach a shared output whole.
//
// Every trace stream buffer writes through FLPMLogWriter, which keeps these
// rules:
//   - Line state is per thread. A buffer's own members (FLPMLogLineState)
//     are the line state of the thread that constructed it, its home thread;
//     any other thread gets a line state of its own for that buffer, kept in
//     its FLPMLogThread. So each thread's lines carry their own head, and a
//     thread's indentation guards indent only that thread's lines.
//   - Into the trace file, a thread's unfinished lines wait in the thread
//     (FLPMLogPending) and reach the file's stream buffer whole when the
//     thread's last open line ends, in one copy under the lock. Every piece
//     before that costs no lock and no shared state. The bytes, and what the
//     file holds at each flush, are the same as if every character went on
//     at once: nothing but the trace streams writes to that buffer, and a
//     flush hands the unfinished lines on first (and so does the thread's
//     end, the closing of the file and a crash report). A line that has been
//     flushed while open, or that outgrows the thread's buffer, goes on as
//     on standard output, below.
//   - All writing to the outputs happens under one process-wide lock, held
//     for one call of the buffer (one run of characters, one flush, one
//     hand-over of finished lines).
//   - A thread whose line is open in an output (its head and some text went
//     out, its line end not yet) owns the outputs until the line ends. What
//     other threads write meanwhile is held back, in the writing thread's
//     order, and handed on when the owner's line ends: whole lines, never
//     inside another thread's line. On standard output, where a program's
//     own writes mix with the trace, every character goes on at once and
//     this is how lines stay whole.
//
// With one thread nothing is ever held back behind another thread, and the
// bytes and flushes are those of a single thread without any of this.
//
// Limits, so that a thread that leaves a line open cannot hold the others up
// for ever: when more than `heldLimit` bytes are waiting, the owner's open
// line is ended with a line end and its continuation gets a new head; a
// thread that ends with a line open leaves it open (the last line of the
// process keeps its open end), and the next line of another thread on that
// output starts on a new line.
//
// The lock is not recursive: an output's stream buffer (std::cout's, when a
// program replaces it) must not write to a trace stream itself.
//
// At a crash, FLPMLogWriter::saveAtCrash() writes out what the outputs have
// not received yet (FLPMLogCrashSave.cpp, ZELMatCrashReport.h). At a fork,
// the child starts with the lock free and nothing of the parent's waiting,
// and a line open in a trace file is ended first, so that both processes
// write whole lines to it (FLPMLogThreads.cpp).
//
//   FLPMLogThread& thread = FLPMLogThread::current();
//   FLPMLogLineState& line = thread.lineOf(buffer, home, generation);
//   FLPMLogLock lock;
//   FLPMLogWriter::write(thread, line, prefix, output, *output.rdbuf(), "text\n", 5);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FLPMLogLocalTime.h"
#include "FLPMLogPutArea.h"
#include "ZELSysClock.h"

#ifndef ExportedByZELMatToolBox
#define ExportedByZELMatToolBox __attribute__((visibility("default")))
#endif

// The structs of this header are plain records whose members the writer
// and the trace stream buffers (FLPMLogBuffer.h) read and set directly, so
// their members are public and in plain lower camel case, without the
// leading underscore of a class's own members. One name differs:
// `at_line_start`, the name under which a trace stream buffer publishes its
// line state.

// The line state of one thread on one trace stream buffer.
struct FLPMLogLineState {
  // The next character begins a line and gets the line head first.
  bool at_line_start = true;
  // Indentation units (two spaces each) of the lines begun from now on;
  // changed only by the channel's IndentScopeGuard.
  std::uint32_t indent = 0;
  // Work area of the line head's time stamp; "[" stays, the rest is
  // rewritten for each line. No terminator.
  char timestamp[21] = {'[', 'Y', 'Y', 'Y', 'Y', '-', 'M', 'M', '-', 'D', 'D',
                        '@', 'h', 'h', ':', 'm', 'm', ':', 's', 's', ']'};
  // The second whose text `timestamp` holds.
  std::int64_t stampSecond = std::numeric_limits<std::int64_t>::min();
  // The owner's break count when this line was begun (FLPMLogThread::breaks).
  std::uint64_t lineBreaks = 0;
};

// Bytes of one thread for one output, held back while another thread's line
// is open.
struct FLPMLogHeld {
  FLPMLogHeld* next = nullptr;
  std::ios* output = nullptr;
  std::uint64_t serial = 0;  // the writing thread
  bool flush = false;        // the output is flushed after these bytes
  std::string bytes;
};

// The unfinished lines of one thread for the trace file, head included,
// waiting until the thread's last open line there ends. Written by its
// thread alone, without the lock, only ever past `size`; the closing file
// and a crash handler read the bytes below `size` (FLPMLogThreads.cpp,
// FLPMLogCrashSave.cpp).
struct FLPMLogPending {
  static constexpr std::uint32_t capacity = 4000;

  explicit FLPMLogPending(std::ios* file) : output(file) {}

  std::ios* const output;              // the trace file these lines are for
  std::atomic<std::uint32_t> size{0};  // bytes in `bytes`
  std::uint32_t lines = 0;             // lines begun in them and not ended
  bool gone = false;                   // written elsewhere (file closed, crash): drop them
  char bytes[capacity];
};

// What one thread knows of its trace output. Trivially destructible, so that
// it stays usable after the thread's exit handling has run (a trace written
// from a destructor at exit still works).
struct FLPMLogThread {
  std::uint64_t serial;     // 1, 2, ... never reused; 0 until first used
  bool exited;              // the exit handling has run
  std::uint32_t openLines;  // lines of this thread begun and not ended
  std::uint64_t breaks;     // times another thread ended this thread's open line
  std::ios* openOutput;     // where its latest open line stands
  FLPMLogHeld* held;        // held back bytes, oldest first
  FLPMLogHeld* heldTail;
  std::vector<struct FLPMLogForeignLine>* foreignLines;  // line states on buffers of other home threads
  FLPMLogPending* pending;                               // its lines for the trace file, once it has traced there
  // Its writes take the lock: a line of it is open in an output, bytes of it
  // are held back, or it has ended. Set by the thread, and under the lock by
  // the thread that ends its open line (released after the line's break
  // count, so that the thread sees both when it writes without the lock).
  std::atomic<bool> direct;

  // The calling thread's record.
  static FLPMLogThread& current();

  // The calling thread's line state on a buffer: the buffer's own members
  // for its home thread, else one of this thread's own, created at line
  // start with no indentation. `generation` tells a buffer from an earlier
  // one at the same address.
  FLPMLogLineState& lineOf(FLPMLogLineState& bufferLine, std::uint64_t home, std::uint64_t generation);

  // This thread's pending lines when they may take text for `output` without
  // the lock, else null.
  FLPMLogPending* pendingFor(const std::ios& output) const {
    return !direct.load(std::memory_order_acquire) && pending && pending->output == &output ? pending : nullptr;
  }

  ExportedByZELMatToolBox void start();
  ExportedByZELMatToolBox FLPMLogLineState& foreignLine(const void* buffer, std::uint64_t generation);
};

struct FLPMLogForeignLine {
  const void* buffer;
  std::uint64_t generation;
  FLPMLogLineState line;
};

namespace FLPMLogDetail {
extern ExportedByZELMatToolBox constinit thread_local FLPMLogThread thisThread
    __attribute__((tls_model("initial-exec")));
// A number per buffer, so that a buffer is told from a destroyed one whose
// address it took over.
extern ExportedByZELMatToolBox constinit std::atomic<std::uint64_t> bufferGenerations;
}  // namespace FLPMLogDetail

inline FLPMLogThread& FLPMLogThread::current() {
  FLPMLogThread& thread = FLPMLogDetail::thisThread;
  if (thread.serial == 0) [[unlikely]]
    thread.start();
  return thread;
}

inline FLPMLogLineState& FLPMLogThread::lineOf(FLPMLogLineState& bufferLine, std::uint64_t home,
                                               std::uint64_t generation) {
  if (home == serial) [[likely]]
    return bufferLine;
  return foreignLine(&bufferLine, generation);
}

// The shared side, all under `locked`.
struct FLPMLogShared {
  std::atomic<bool> locked{false};
  FLPMLogThread* owner = nullptr;  // the thread whose line is open in an output
  FLPMLogHeld* waiting = nullptr;  // complete lines of other threads, oldest first
  FLPMLogHeld* waitingTail = nullptr;
  std::size_t waitingBytes = 0;
  std::ios* dangling = nullptr;      // an output left in the middle of a line ...
  std::uint64_t danglingSerial = 0;  // ... by this thread, which will not end it

  static constexpr std::size_t heldLimit = std::size_t{1} << 20;

  // The thread that holds the lock, for a crash handler to tell whether it
  // is its own (then it does not wait for it).
  std::atomic<const FLPMLogThread*> holder{nullptr};

  void lock() {
    while (locked.exchange(true, std::memory_order_acquire)) [[unlikely]] {
        while (locked.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    holder.store(&FLPMLogDetail::thisThread, std::memory_order_relaxed);
  }
  void unlock() {
    holder.store(nullptr, std::memory_order_relaxed);
    locked.store(false, std::memory_order_release);
  }
};

namespace FLPMLogDetail {
extern ExportedByZELMatToolBox constinit FLPMLogShared shared;
// Called once by every thread when it first traces, when set (the crash
// report prepares the thread's signal stack there).
extern ExportedByZELMatToolBox constinit std::atomic<void (*)()> threadStartHook;
}  // namespace FLPMLogDetail

class FLPMLogLock {
 public:
  FLPMLogLock() { FLPMLogDetail::shared.lock(); }
  ~FLPMLogLock() { FLPMLogDetail::shared.unlock(); }
  FLPMLogLock(const FLPMLogLock&) = delete;
  FLPMLogLock& operator=(const FLPMLogLock&) = delete;
};

// The writing itself. Every function expects the lock to be held.
struct FLPMLogWriter {
  // Writes `count` characters of one stream (its line state `line`, its
  // `prefix`) to `output`, with a line head before the first character of
  // each line; returns how many were taken. Fewer than `count` means that
  // the output refused the next one.
  [[gnu::always_inline]] static std::streamsize write(FLPMLogThread& thread, FLPMLogLineState& line,
                                                      std::string_view prefix, std::ios& output, std::streambuf& out,
                                                      const char* text, std::streamsize count) {
    FLPMLogShared& shared = FLPMLogDetail::shared;
    if ((shared.owner && shared.owner != &thread) || thread.held || thread.exited) [[unlikely]]
      return writeContended(thread, line, prefix, output, out, text, count);
    if (shared.dangling) [[unlikely]]
      endDangling(output, out, thread.serial);
    if (!line.at_line_start && line.lineBreaks != thread.breaks) [[unlikely]]
      line.at_line_start = true;  // another thread ended this line
    const bool wasOpen = !line.at_line_start;
    const std::streamsize taken = putRuns(StreamSink{&out}, line, prefix, text, count);
    if (taken < count) [[unlikely]]
      noteFailure(output);
    countLine(thread, line, output, wasOpen);
    if (thread.openLines > 0) {
      shared.owner = &thread;
    } else {
      shared.owner = nullptr;
      if (shared.waiting) [[unlikely]]
        release();
    }
    return taken;
  }

  // The way into the trace file without the lock: appends `count`
  // characters of one stream (its line state `line`, its `prefix`) to the
  // thread's pending lines, with a line head before the first character of
  // each line, and hands them on once none of them is open any more. What
  // does not fit goes on through the lock, after the pending lines. Returns
  // how many characters were taken.
  [[gnu::always_inline]] static std::streamsize hold(FLPMLogThread& thread, FLPMLogPending& pending,
                                                     FLPMLogLineState& line, std::string_view prefix, const char* text,
                                                     std::streamsize count) {
    std::uint32_t size = pending.size.load(std::memory_order_relaxed);
    if (!line.at_line_start && line.lineBreaks != thread.breaks) [[unlikely]]
      line.at_line_start = true;  // another thread ended this line
    std::streamsize done = 0;
    while (done < count) {
      const char* run = text + done;
      const std::streamsize length = runLength(run, count - done);
      const bool starts = line.at_line_start;
      const std::size_t head = starts ? headSize(line, prefix) : 0;
      if (size + head + static_cast<std::size_t>(length) > FLPMLogPending::capacity) [[unlikely]] {
        pending.size.store(size, std::memory_order_release);
        return done + holdOverflow(thread, line, prefix, run, count - done);
      }
      if (starts) {
        writeHead(pending.bytes + size, line, prefix);
        size += static_cast<std::uint32_t>(head);
        line.lineBreaks = thread.breaks;
      }
      std::memcpy(pending.bytes + size, run, static_cast<std::size_t>(length));
      size += static_cast<std::uint32_t>(length);
      const bool ends = run[length - 1] == '\n';
      line.at_line_start = ends;
      if (starts != ends) {
        if (starts) {
          ++pending.lines;
        } else {
          --pending.lines;
        }
      }
      done += length;
    }
    pending.size.store(size, std::memory_order_release);
    if (pending.lines == 0 && size != 0) return handOn(thread) ? count : 0;
    return count;
  }

  // Takes the lock and hands the thread's finished pending lines on; false
  // when the output refused them.
  [[gnu::always_inline]] static bool handOn(FLPMLogThread& thread) {
    FLPMLogLock lock;
    FLPMLogShared& shared = FLPMLogDetail::shared;
    FLPMLogPending& pending = *thread.pending;
    // Nothing else going on and room in the file's buffer: the usual end of
    // a line, one copy.
    if (!pending.gone && !shared.owner && !shared.dangling && !shared.waiting && !thread.held) [[likely]] {
      const std::uint32_t size = pending.size.load(std::memory_order_relaxed);
      std::streambuf* out = pending.output->rdbuf();
      if (out && FLPMLogPutArea::room(*out) >= size) [[likely]] {
        FLPMLogPutArea::append(*out, pending.bytes, size);
        pending.size.store(0, std::memory_order_relaxed);
        return true;
      }
    }
    return handOnContended(thread);
  }

  // After the lock is taken for `output`: the thread's pending lines for it
  // go on first, so that what follows comes after them.
  static void enter(FLPMLogThread& thread, std::ios& output) {
    FLPMLogPending* pending = thread.pending;
    if (pending && pending->output == &output && pending->size.load(std::memory_order_relaxed) != 0) [[unlikely]]
      handOnLocked(thread);
  }
  // Before the lock is let go: whether the thread's next writes need it.
  static void settle(FLPMLogThread& thread) {
    thread.direct.store(thread.openLines > 0 || thread.held || thread.exited, std::memory_order_relaxed);
  }

  // Flushes `output` for the thread; returns the output's result.
  static int flush(FLPMLogThread& thread, std::ios& output, std::streambuf& out) {
    FLPMLogShared& shared = FLPMLogDetail::shared;
    if ((shared.owner && shared.owner != &thread) || thread.held) [[unlikely]]
      holdFlush(thread, output);
    const int result = out.pubsync();
    if (result == -1) [[unlikely]]
      noteFailure(output);
    return result;
  }

  struct StreamSink {
    std::streambuf* out;
    // Text that fits in the output's put area is copied there, as sputc()
    // does with a character; only the rest goes through sputn() and the
    // buffer's virtual xsputn(). A file stream's buffer takes the same bytes
    // either way; the copy saves two calls per piece of a line.
    std::streamsize put(const char* text, std::streamsize count) const {
      if (FLPMLogPutArea::room(*out) >= count) [[likely]] {
        FLPMLogPutArea::append(*out, text, count);
        return count;
      }
      return out->sputn(text, count);
    }
  };
  struct HeldSink {
    std::string* bytes;
    std::streamsize put(const char* text, std::streamsize count) const {
      bytes->append(text, static_cast<std::size_t>(count));
      return count;
    }
  };

  // Each run of characters up to and including a line end goes on in one
  // call, after the line head when the run begins a line: the same bytes as
  // one character at a time, without a call per character.
  template <class Sink>
  static std::streamsize putRuns(Sink sink, FLPMLogLineState& line, std::string_view prefix, const char* text,
                                 std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
      const char* run = text + done;
      const std::streamsize length = runLength(run, count - done);
      const std::streamsize taken =
          line.at_line_start ? startLine(sink, line, prefix, run, length) : sink.put(run, length);
      if (taken < length) [[unlikely]] {
        // As if offered one by one: the refused character has set the line
        // state, and the stream stops there.
        line.at_line_start = run[taken] == '\n';
        return done + taken;
      }
      line.at_line_start = run[length - 1] == '\n';
      done += length;
    }
    return count;
  }

  // Characters up to and including the first line end, or all of them. The
  // pieces of a formatted line (a number, a blank) are a few characters:
  // scanned here rather than by a call.
  static std::streamsize runLength(const char* run, std::streamsize count) {
    if (count <= 16) {
      for (std::streamsize at = 0; at < count; ++at)
        if (run[at] == '\n') return at + 1;
      return count;
    }
    const void* end = std::memchr(run, '\n', static_cast<std::size_t>(count));
    return end ? static_cast<const char*>(end) - run + 1 : count;
  }

  // The first run of a line, after its head. A short run goes on together
  // with the head, in one call; returns how much of the run was taken.
  template <class Sink>
  [[gnu::noinline]] static std::streamsize startLine(Sink sink, FLPMLogLineState& line, std::string_view prefix,
                                                     const char* run, std::streamsize length) {
    const std::size_t headSize = FLPMLogWriter::headSize(line, prefix);
    char joined[256];
    if (headSize + static_cast<std::size_t>(length) <= sizeof joined) [[likely]] {
      writeHead(joined, line, prefix);
      std::memcpy(joined + headSize, run, static_cast<std::size_t>(length));
      const std::streamsize taken = sink.put(joined, static_cast<std::streamsize>(headSize) + length);
      return taken > static_cast<std::streamsize>(headSize) ? taken - static_cast<std::streamsize>(headSize) : 0;
    }
    stampNow(line);
    sink.put(line.timestamp, sizeof line.timestamp);
    sink.put(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    for (std::uint32_t unit = 0; unit < line.indent; ++unit) sink.put("  ", 2);
    return sink.put(run, length);
  }

  // The line head: time stamp, prefix, indentation.
  static std::size_t headSize(const FLPMLogLineState& line, std::string_view prefix) {
    return sizeof line.timestamp + prefix.size() + 2 * static_cast<std::size_t>(line.indent);
  }
  // Writes the head of a line begun now to `at`, which has room for
  // headSize() characters.
  [[gnu::always_inline]] static void writeHead(char* at, FLPMLogLineState& line, std::string_view prefix) {
    stampNow(line);
    constexpr std::size_t stampSize = sizeof line.timestamp;
    std::memcpy(at, line.timestamp, stampSize);
    std::memcpy(at + stampSize, prefix.data(), prefix.size());
    if (line.indent > 0) std::memset(at + stampSize + prefix.size(), ' ', 2 * static_cast<std::size_t>(line.indent));
  }

  // The stamp of the current second. Lines come in bursts, so the text is
  // formatted once per second of the clock and reused until it moves on.
  static void stampNow(FLPMLogLineState& line) {
    const std::int64_t second = ZELSysClock::NowTicks() / ZELSysClock::TicksPerSecond;  // towards zero
    if (second == line.stampSecond) return;
    line.stampSecond = second;
    char text[FLPMLogLocalTime::capacity];
    FLPMLogLocalTime::format(second, '@', text, true);
    std::memcpy(line.timestamp + 1, text, FLPMLogLocalTime::size);
    line.timestamp[20] = ']';
  }

  static void countLine(FLPMLogThread& thread, FLPMLogLineState& line, std::ios& output, bool wasOpen) {
    const bool isOpen = !line.at_line_start;
    if (isOpen == wasOpen) [[likely]] {
      if (isOpen) thread.openOutput = &output;
      return;
    }
    if (isOpen) {
      ++thread.openLines;
      line.lineBreaks = thread.breaks;
      thread.openOutput = &output;
    } else if (thread.openLines > 0) {
      --thread.openLines;
    }
  }

  // The rare paths, out of line in the library.
  ExportedByZELMatToolBox static std::streamsize writeContended(FLPMLogThread& thread, FLPMLogLineState& line,
                                                                std::string_view prefix, std::ios& output,
                                                                std::streambuf& out, const char* text,
                                                                std::streamsize count);
  ExportedByZELMatToolBox static void holdFlush(FLPMLogThread& thread, std::ios& output);
  // The rare paths of hold(): the pending lines go on under the lock, and
  // the rest of the text after them (returns how much of it was taken).
  ExportedByZELMatToolBox static std::streamsize holdOverflow(FLPMLogThread& thread, FLPMLogLineState& line,
                                                              std::string_view prefix, const char* text,
                                                              std::streamsize count);
  // handOn() when anything else is going on, with the lock held.
  ExportedByZELMatToolBox static bool handOnContended(FLPMLogThread& thread);
  // Hands the thread's pending lines on, the lock held: into the output, or
  // held back behind another thread's open line; lines still open among them
  // stay open there, owned by the thread. False when the output refused them.
  ExportedByZELMatToolBox static bool handOnLocked(FLPMLogThread& thread);
  // A thread's first write to the trace file: its pending lines, bound to
  // that file; returns pendingFor(output).
  ExportedByZELMatToolBox static FLPMLogPending* makePending(FLPMLogThread& thread, std::ios& output);
  // The trace file is about to close (the lock is held): what every thread
  // still keeps for it, held back or pending, is written now, oldest thread
  // first, each thread's text after a line end when the one before left its
  // line open; the threads drop it.
  ExportedByZELMatToolBox static void handOnUnwritten(std::ios& output);

  ExportedByZELMatToolBox static void endDangling(std::ios& output, std::streambuf& out, std::uint64_t serial);
  ExportedByZELMatToolBox static void release();
  // Everything still held back goes out now (an output is about to close):
  // an open line of another thread is ended first.
  ExportedByZELMatToolBox static void handOverAll();
  // A write or flush of `output` failed: if it is a trace file, the first
  // failure of that file is reported on standard error, naming it.
  ExportedByZELMatToolBox static void noteFailure(std::ios& output);
  // Trace files register here so that their failures can be named.
  ExportedByZELMatToolBox static void registerFile(std::ios* output, const char* path);
  ExportedByZELMatToolBox static void unregisterFile(std::ios* output);

  // For a crash handler, with write(2) only and without the lock: the
  // characters waiting in each trace file's buffer (the open end of the
  // last line among them) and in standard output's C buffer, then the lines
  // of other threads held back, in order, then the unfinished lines each
  // thread keeps for a trace file, oldest thread first, each on a line of
  // its own; a line left open is ended; what is written is then forgotten,
  // so that no later flush writes it again. The lock is not waited for when
  // the crashing thread holds it, and for a little when another thread does;
  // when taken, it is kept until endCrashSave(), so that other threads' lines
  // do not mix with the crash report. Lost: the text of a call that is being held back at the crash,
  // and the C buffer of standard output when another thread holds its lock.
  ExportedByZELMatToolBox static void saveAtCrash();
  // Lets the lock go that saveAtCrash() took, for a handler installed before
  // the crash report that writes trace lines of its own.
  ExportedByZELMatToolBox static void endCrashSave();
};
