// zelmat-crash-probe: runs the operations given as arguments, in order, and
// usually ends by crashing. What the probe reports goes to standard output,
// one line per report; the crash report goes to standard error.
//
//   ZELMatCrashReport=1 ZELMatTrace="mat_apply mat_cache" ZELMatTrace_out=trace.log
//       zelmat-crash-probe scene=/tmp/case crash=null     (one command line)
//
// Operations:
//   install        mat::diagnostics::installCrashReport(); reports "installed"
//                  or the error
//   dispositions   reports "SIGSEGV default" or "SIGSEGV handled", and so on
//                  for SIGBUS, SIGFPE, SIGILL and SIGABRT
//   own-handler    installs a handler of the probe's own for SIGSEGV and
//                  SIGABRT, which writes "probe handler N" to standard error
//                  and ends the process with exit status 42 (_exit)
//   own-handler=exit  the same, ending it with exit(): the tracker and the
//                  timeline writer are destroyed, the trace file closed
//   scene=DIR      a tracker (records to DIR/records.jsonl, the readable
//                  report to standard output) and a timeline writer (to
//                  DIR/timeline.json), both batching for an hour, on the
//                  accurate topic; on the main thread mainOuter holds three
//                  closed step frames and the open mainInner; a worker thread
//                  holds workerOuter > workerInner open; the main thread
//                  leaves the trace line "main open tail" open on mat_apply,
//                  then the worker writes the line "worker held line" (held
//                  back behind it on standard output) and leaves "worker
//                  open" open on mat_cache
//   crash=KIND     null (a write through a null pointer), abort, overflow (a
//                  recursion without end), hook (a null write inside a
//                  frame-topic subscriber's hook, which holds the broadcasts'
//                  lock, as crashSite opens) or hook-close (the same as
//                  crashSite closes), inside the frame crashSite; deep (a
//                  null write in 70 frames nested inside crashSite);
//                  worker-overflow: the scene's worker recurses without end;
//                  or stacked: the functions stackedOuter and stackedInner,
//                  each in a frame of its own name, the inner one writing
//                  through a null pointer (for a debugger's backtrace)
//   stacked-worker a thread that runs stackedWorker, in a frame of that name,
//                  until the process ends
// The scene, stacked and stacked-worker report the system id of each thread
// they make frames on, on standard error ("system thread main 4711",
// "system thread worker 4712").
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <sys/types.h>

#include "ZELMatCrashReport.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTrace.h"
#include "ZELMatTraceEventWriter.h"

namespace {

constexpr const char* kFile = "probe/scene.cpp";

// The writers are destroyed at exit (by a handler that calls exit()); the
// frames stay open: they are never closed.
struct Scene {
  std::ofstream records, timelineFile;
  std::unique_ptr<ZELMatPerformanceTracker> tracker;
  std::unique_ptr<ZELMatTraceEventWriter> timeline;
};
std::atomic<bool> g_workerOverflows{false};
int recurse(int depth);

ZELMatCodePoint& codePoint(const char* name, int line) {
  // One code point per name, made on first use and kept.
  static std::vector<std::unique_ptr<ZELMatCodePoint>> points;
  for (const auto& point : points)
    if (point->getDescriptor()->getFunctionName() == name) return *point;
  return *points.emplace_back(std::make_unique<ZELMatCodePoint>(kFile, line, name));
}

void setUpScene(const std::string& dir) {
  static Scene scene;
  scene.records.open(dir + "/records.jsonl");
  scene.timelineFile.open(dir + "/timeline.json");
  scene.tracker = std::make_unique<ZELMatPerformanceTracker>(&scene.records, &std::cout);
  scene.tracker->setBatchedFlush(std::chrono::hours(1), 1000000);
  scene.tracker->subscribeTo(mat::frame::getAccurateTopic());
  ZELMatTraceEventWriter::Options options;
  options.batchEvents = 1000000;
  options.batchInterval = std::chrono::hours(1);
  scene.timeline = std::make_unique<ZELMatTraceEventWriter>(scene.timelineFile, options);
  scene.timeline->subscribeTo(mat::frame::getAccurateTopic());

  std::cerr << "system thread main " << ::gettid() << std::endl;
  new ZELMatFrame(codePoint("mainOuter", 10));
  for (int step = 0; step < 3; ++step) ZELMatFrame frame(codePoint("step", 20));
  new ZELMatFrame(codePoint("mainInner", 30));

  mat_apply::info << "before the crash" << std::endl;
  mat_apply::info << "main open tail";

  static std::atomic<bool> ready{false};
  std::thread([] {
    ZELMatFrame outer(codePoint("workerOuter", 40));
    ZELMatFrame inner(codePoint("workerInner", 50));
    std::cerr << "system thread worker " << ::gettid() << std::endl;
    mat_cache::info << "worker held line" << std::endl;
    mat_cache::info << "worker open";
    ready.store(true);
    while (!g_workerOverflows.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::cout << recurse(0);
  }).detach();
  while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

volatile int g_never = 0;

int recurse(int depth) {
  volatile char pad[256];
  pad[depth % 256] = static_cast<char>(depth);
  if (g_never == 1) return 0;
  return recurse(depth + 1) + pad[(depth + 1) % 256];
}

// The address the compiler cannot see to be null.
volatile std::uintptr_t g_nowhere = 0;

// The undefined behaviour sanitizer would stop the store before it faults.
__attribute__((no_sanitize("undefined"))) void nullWrite() { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }

// `count` frames of `deep`, one inside the other, then a null write.
void openDeepThenCrash(int count) {
  ZELMatFrame frame(codePoint("deep", 70));
  if (count > 1) openDeepThenCrash(count - 1);
  nullWrite();
}

// Crashes in its hook on the first message of `event` about a frame of
// `crashSite`.
struct CrashingSubscriber
    : ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
  explicit CrashingSubscriber(ZELMatFrameEventType crashOn) : event(crashOn) {}
  void ReceiveMessage(const ZELMatFrameTopicMessage& message) override {
    if (message.eventType == event &&
        message.frameDescriptor->getCodePointDescriptor()->getFunctionName() == "crashSite")
      nullWrite();
  }
  ZELMatFrameEventType event;
};

// Frames on the stack of functions of the same names, for a debugger to
// show them.
[[gnu::noinline]] void stackedInner() {
  ZELMatFrame frame(codePoint("stackedInner", 90));
  nullWrite();
  std::cout << "no crash" << std::endl;
}
[[gnu::noinline]] void stackedOuter() {
  ZELMatFrame frame(codePoint("stackedOuter", 80));
  stackedInner();
  std::cout << "no crash" << std::endl;
}
[[gnu::noinline]] void stackedWorker(std::atomic<bool>& ready) {
  ZELMatFrame frame(codePoint("stackedWorker", 100));
  std::cerr << "system thread worker " << ::gettid() << std::endl;
  ready.store(true);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void crash(std::string_view kind) {
  std::cout.flush();
  if (kind == "hook" || kind == "hook-close") {
    static CrashingSubscriber subscriber(kind == "hook" ? ZELMatFrameEventType::OpenFrame
                                                        : ZELMatFrameEventType::CloseFrameContent);
    subscriber.subscribeTo(mat::frame::getImmediateTopic());
    ZELMatFrame site(codePoint("crashSite", 60));
    return;
  }
  if (kind == "stacked") {
    std::cerr << "system thread main " << ::gettid() << std::endl;
    stackedOuter();
    return;
  }
  if (kind == "worker-overflow") {
    g_workerOverflows.store(true);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ZELMatFrame site(codePoint("crashSite", 60));
  if (kind == "deep") openDeepThenCrash(70);
  if (kind == "null") nullWrite();
  if (kind == "abort") std::abort();
  if (kind == "overflow") std::cout << recurse(0);
}

bool g_handlerExits = false;

extern "C" void probeHandler(int signal) {
  char line[] = "probe handler 00\n";
  line[14] = static_cast<char>('0' + signal / 10);
  line[15] = static_cast<char>('0' + signal % 10);
  (void)!::write(STDERR_FILENO, line, sizeof line - 1);
  // As some hosts' crash tooling does: the static objects are destroyed.
  if (g_handlerExits) std::exit(42);
  ::_exit(42);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view op = argv[i];
    if (op == "install") {
      const auto installed = mat::diagnostics::installCrashReport();
      std::cout << (installed.isValue() ? "installed" : installed.error().message.ConvertToChar()) << std::endl;
    } else if (op == "dispositions") {
      const std::pair<int, const char*> signals[] = {
          {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}};
      for (const auto& [number, name] : signals) {
        struct sigaction current {};
        ::sigaction(number, nullptr, &current);
        const bool isDefault = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        std::cout << name << (isDefault ? " default" : " handled") << std::endl;
      }
    } else if (op == "own-handler" || op == "own-handler=exit") {
      g_handlerExits = op == "own-handler=exit";
      std::signal(SIGSEGV, probeHandler);
      std::signal(SIGABRT, probeHandler);
    } else if (op == "stacked-worker") {
      static std::atomic<bool> ready{false};
      std::thread(stackedWorker, std::ref(ready)).detach();
      while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (op.rfind("scene=", 0) == 0) {
      setUpScene(std::string(op.substr(6)));
    } else if (op.rfind("crash=", 0) == 0) {
      crash(op.substr(6));
      std::cout << "no crash" << std::endl;
      return 1;
    } else {
      std::cerr << "unknown operation " << op << std::endl;
      return 2;
    }
  }
  return 0;
}
