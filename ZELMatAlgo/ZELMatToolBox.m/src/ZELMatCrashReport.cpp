// The crash report's installation, its signal stacks and its handler.
//
// Everything the handler touches is prepared beforehand: the previous
// handlers, the trace file's descriptor, the thread records of the open
// frames (ZELMatFrameThreadRecord.h), the trace output's held lines
// (FLPMLogThreads.h) and the pending batches (ZELMatPendingOutput.h). The
// handler itself formats numbers by hand into a buffer on its stack and
// writes with write(2).
#include "ZELMatCrashReport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "FLPMLogStreamFile.h"
#include "FLPMLogThreads.h"
#include "FLPMLogTraceFile.h"
#include "ZELMatCodePointDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameThreadRecord.h"
#include "ZELMatInitPriority.h"
#include "ZELMatPendingOutput.h"
#include "ZELMatRetry.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatTrace.h"
#include "ZELSysClock.h"

// The handler's one way into the dispatcher: stopping other threads'
// broadcasts while it reads the subscribers' batches, when that needs no
// waiting. The crashing thread may itself be inside a broadcast (a hook that
// faults), so the handler never waits for one to end; the batches are
// versioned (ZELMatPendingOutput.h), so one changed meanwhile is skipped.
class ZELMatCrashReportAccess {
 public:
  // True when the broadcasts are now stopped, until resumeBroadcasts().
  static bool tryStopBroadcasts() { return broadcastMutex().try_lock(); }
  static void resumeBroadcasts() { broadcastMutex().unlock(); }

 private:
  static std::mutex& broadcastMutex() { return ZELMatFrameMessageDispatcher::getInstance()._broadcastMutex.mutex; }
};

namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

constexpr std::size_t kStackSize = 64 * 1024;

std::mutex g_installMutex;
std::atomic<bool> g_installed{false};
struct sigaction g_previous[kSignalCount];
std::atomic<int> g_traceFd{-1};
// The kernel's id of the thread that is writing the report; 0 before.
std::atomic<pid_t> g_reporter{0};

// --- signal stacks -------------------------------------------------------------

// The calling thread's alternate signal stack, when the crash report made it.
struct SignalStack {
  void* memory = nullptr;

  SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one of its own
    void* mapped = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = mapped;
    stack.ss_size = kStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(mapped, kStackSize);
      return;
    }
    memory = mapped;
  }
  ~SignalStack() {
    if (!memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, kStackSize);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;
};

void prepareThread() {
  if (!g_installed.load(std::memory_order_acquire)) return;
  thread_local SignalStack stack;
  (void)stack;
}

// --- the report ------------------------------------------------------------------

// One line of the report, built on the handler's stack. Text past its end
// is cut.
class Line {
 public:
  Line& text(const char* s) {
    while (s && *s && _size < sizeof _bytes) _bytes[_size++] = *s++;
    return *this;
  }
  Line& number(std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && _size < sizeof _bytes) _bytes[_size++] = digits[--count];
    return *this;
  }
  // Ends the line and writes it to standard error and the trace file.
  void write() {
    if (_size >= sizeof _bytes) _size = sizeof _bytes - 1;
    _bytes[_size++] = '\n';
    FLPMLogWriteFully(STDERR_FILENO, _bytes, _size);
    FLPMLogWriteFully(g_traceFd.load(std::memory_order_relaxed), _bytes, _size);
    _size = 0;
  }

 private:
  char _bytes[512];
  std::size_t _size = 0;
};

constexpr const char* kTag = "ZELMatToolBox: ";

struct ThreadWalk {
  std::uint64_t only;   // the thread whose frames are written
  std::uint64_t above;  // or: find the smallest thread number above this
  std::uint64_t next;   // ... found here (0: none)
  std::int64_t nowTicks;
  bool anyFrame;
};

void findNextThread(void* context, const mat::frame::detail::OpenFrameView& frame) {
  auto& walk = *static_cast<ThreadWalk*>(context);
  walk.anyFrame = true;
  const std::uint64_t thread = frame.threadNumber;
  if (thread > walk.above && thread != walk.only && (walk.next == 0 || thread < walk.next)) walk.next = thread;
}

// "thread N (system thread T)": the report's number and the kernel's id,
// which debuggers show (a core dump's "LWP T").
Line& threadName(Line& line, std::uint64_t number, std::uint64_t systemId) {
  return line.text("thread ").number(number).text(" (system thread ").number(systemId).text(")");
}

void writeFrame(void* context, const mat::frame::detail::OpenFrameView& frame) {
  using Change = mat::frame::detail::OpenFrameView::Change;
  const auto& walk = *static_cast<const ThreadWalk*>(context);
  if (frame.threadNumber != walk.only) return;
  Line line;
  if (frame.level == 0)
    threadName(line.text(kTag), frame.threadNumber, frame.systemThreadId)
        .text(", open frames, outermost first:")
        .write();
  line.text(kTag).text("  ");
  if (const ZELMatCodePointDescriptor* place = frame.codePoint) {
    const std::string& function = place->getFunctionName();
    line.text(function.empty() ? "?" : function.c_str()).text(" (").text(place->getFileName().c_str()).text(":");
    const std::int64_t lineNumber = place->getLineNumber();
    if (lineNumber < 0) line.text("-");
    line.number(lineNumber < 0 ? 0 - static_cast<std::uint64_t>(lineNumber) : static_cast<std::uint64_t>(lineNumber));
    line.text(")");
  } else {
    line.text("?");
  }
  const std::int64_t open = walk.nowTicks - frame.openedAtTicks;
  line.text(", open ").number(open > 0 ? static_cast<std::uint64_t>(open / 10) : 0).text(" us");
  // The signal came while the frame's subscribers were being told.
  if (frame.change == Change::opening) line.text(", being opened");
  if (frame.change == Change::closing) line.text(", being closed");
  line.write();
  const std::uint32_t listed = mat::frame::detail::ThreadRecord::kListedFrames;
  if (frame.level + 1 == listed && frame.openFrames > listed)
    line.text(kTag).text("  ... and ").number(frame.openFrames - listed).text(" more, not listed").write();
}

void writeThreadFrames(ThreadWalk& walk, std::uint64_t thread) {
  walk.only = thread;
  mat::frame::detail::forEachOpenFrame(writeFrame, &walk);
}

// `nowTicks`: the instant of the signal, which the open times run up to.
void writeReport(int signal, const char* name, std::int64_t nowTicks) {
  Line line;
  const std::uint64_t crashing = mat::frame::threadNumber();
  line.text(kTag).text("fatal signal ").text(name).text(" (").number(static_cast<std::uint64_t>(signal));
  threadName(line.text(") on "), crashing, static_cast<std::uint64_t>(::gettid())).write();

  ThreadWalk walk{crashing, 0, 0, nowTicks, false};
  writeThreadFrames(walk, crashing);
  // The other threads in increasing order: one walk finds the next number.
  for (std::uint64_t above = 0;;) {
    walk.only = crashing;
    walk.above = above;
    walk.next = 0;
    mat::frame::detail::forEachOpenFrame(findNextThread, &walk);
    if (walk.next == 0) break;
    above = walk.next;
    writeThreadFrames(walk, above);
  }
  if (!walk.anyFrame) line.text(kTag).text("no frames open").write();
}

std::size_t indexOf(int signal) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i].number == signal) return i;
  return 0;
}

// Puts back the handler in place before and has the signal delivered to it
// again: a fault comes back when its instruction runs again on return, a
// signal that was sent is sent once more (blocked until the return).
void passOn(int signal, const siginfo_t* info) {
  struct sigaction previous = g_previous[indexOf(signal)];
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  ::sigaction(signal, &previous, nullptr);
  if (!info || info->si_code <= 0) ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const pid_t self = ::gettid();
  pid_t none = 0;
  if (!g_reporter.compare_exchange_strong(none, self)) {
    // A fault inside the report gives it up; a second thread that crashes
    // waits for the first to end the process, and ends it itself if the
    // first never does.
    if (none != self) mat::detail::retryEveryMillisecond(5000, [] { return false; });
    passOn(signal, info);
    errno = savedErrno;
    return;
  }
  const std::int64_t signalTicks = ZELSysClock::NowTicks();
  const bool broadcastsStopped = ZELMatCrashReportAccess::tryStopBroadcasts();
  FLPMLogWriter::saveAtCrash();
  ZELMatPendingOutput::writeAllAtCrash();
  writeReport(signal, kSignals[indexOf(signal)].name, signalTicks);
  // Let go for a handler installed before, which may trace or end the
  // process with exit(); what was saved is not written again then.
  FLPMLogWriter::endCrashSave();
  if (broadcastsStopped) ZELMatCrashReportAccess::resumeBroadcasts();
  passOn(signal, info);
  errno = savedErrno;
}

// Reads ZELMatCrashReport while the library loads, after the trace streams
// (so the trace file is open); takes the handlers out when it is unloaded,
// before anything they reach is destroyed.
struct InstallAtLoad {
  InstallAtLoad() {
    const char* value = std::getenv("ZELMatCrashReport");
    if (!value || std::strcmp(value, "1") != 0) return;
    const ZELMatErrorMonad<ZELMatUnit> installed = mat::diagnostics::installCrashReport();
    if (!installed.isValue()) std::cerr << kTag << installed.error().message.ConvertToChar() << std::endl;
  }
  ~InstallAtLoad() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_installed.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      if (::sigaction(kSignals[i].number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
          current.sa_sigaction == onFatalSignal)
        ::sigaction(kSignals[i].number, &g_previous[i], nullptr);
    }
    FLPMLogDetail::threadStartHook.store(nullptr, std::memory_order_release);
    g_installed.store(false, std::memory_order_release);
  }
} g_installAtLoad ZELMAT_INIT_PRIORITY(ZELMAT_INIT_PRIORITY_CRASH_REPORT);

}  // namespace

namespace mat::diagnostics {

ZELMatErrorMonad<ZELMatUnit> installCrashReport() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installed.load(std::memory_order_relaxed)) return ZELMatUnit{};

  if (const std::ostream* trace = FLPMLogTraceFile<ZELMatTrace>::instance().stream())
    g_traceFd.store(FLPMLogFileDescriptorOf(trace->rdbuf()), std::memory_order_relaxed);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Stored where the handler finds them as each is replaced: a signal may
  // come at once.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i].number, &action, &g_previous[i]) == 0) continue;
    const int error = errno;
    while (i-- > 0) ::sigaction(kSignals[i].number, &g_previous[i], nullptr);
    return ZELMatErrorMonad<ZELMatUnit>::fromError(std::string("the crash report could not be installed: ") +
                                                   std::strerror(error));
  }

  ZELMatPendingOutput::activate();
  g_installed.store(true, std::memory_order_release);
  FLPMLogDetail::threadStartHook.store(prepareThread, std::memory_order_release);
  prepareThread();
  return ZELMatUnit{};
}

bool isCrashReportInstalled() { return g_installed.load(std::memory_order_acquire); }

void prepareThreadForCrashReport() { prepareThread(); }

}  // namespace mat::diagnostics
