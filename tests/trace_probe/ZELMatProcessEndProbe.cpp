// zelmat-process-end-probe: ends its process the ways a host does, while
// other threads still trace, so that TraceThreadsTest can look at what the
// trace keeps. The trace goes wherever the environment sends it; the probe's
// own complaints go to standard error (nothing there means all went well).
//
//   ZELMatTrace=ALL ZELMatTrace_out=/tmp/t.log zelmat-process-end-probe exit-thread
//
// Modes (the first argument):
//   exit-thread       a detached thread writes "worker N piece1 piece2 N end"
//                     lines on mat_apply::info, each in two pieces, without
//                     end; once 200 are out, main writes "main ends" and
//                     returns while the thread goes on
//   exit-open exit    a thread leaves "worker open" open on mat_cache::info;
//   exit-open return  then main writes the line "main line" on
//                     mat_apply::info and calls std::exit(0), or returns
//   fork=N            a thread writes "worker N piece1 piece2 N end" lines
//                     while main forks N times; before each fork main leaves
//                     "round K open " open (flushed in odd rounds, so that
//                     its start is in the file) and ends it with "closed"
//                     after;
//                     each child opens and closes a frame, writes "child K
//                     frames M" (M: the messages a subscriber of the
//                     immediate topic got for it) and calls std::exit(0).
//                     A child that does not end within 10 s is killed and
//                     reported ("hung K"), as is one that ends otherwise
//                     than with status 0; at the end main writes "parent done"
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatTrace.h"

namespace {

std::atomic<long> g_lines{0};
std::atomic<bool> g_stop{false};

// Lines in two pieces, so that the process may end between them.
void writeWorkerLines() {
  for (long n = 0; !g_stop.load(std::memory_order_relaxed); ++n) {
    mat_apply::info << "worker " << n << " piece1 ";
    mat_apply::info << "piece2 " << n << " end" << std::endl;
    g_lines.store(n + 1, std::memory_order_relaxed);
  }
}

void waitForLines(long count) {
  while (g_lines.load(std::memory_order_relaxed) < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int exitThread() {
  std::thread(writeWorkerLines).detach();
  waitForLines(200);
  mat_apply::info << "main ends" << std::endl;
  return 0;
}

int exitOpen(std::string_view how) {
  static std::atomic<bool> open{false};
  std::thread([] {
    mat_cache::info << "worker open";
    open.store(true);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mat_apply::info << "main line" << std::endl;
  if (how == "exit") std::exit(0);
  return 0;
}

struct MessageCount : ZELMatSubscriber<ZELMatFrameTopicMessage, ZELMatTopicContractTerms<ZELMatFrameTopicMessage>> {
  void ReceiveMessage(const ZELMatFrameTopicMessage&) override { ++messages; }
  long messages = 0;
};

// Waits up to 10 s for `child`; true when it ended with status 0.
bool endsWell(pid_t child, int round) {
  for (int waited = 0; waited < 10000; ++waited) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      std::cerr << "child " << round << " status " << status << std::endl;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cerr << "hung " << round << std::endl;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return false;
}

int forks(int count) {
  static MessageCount counter;
  counter.subscribeTo(mat::frame::getImmediateTopic());
  static ZELMatCodePoint inChild("probe/fork.cpp", 1, "inChild");
  std::thread worker(writeWorkerLines);
  waitForLines(50);
  bool allWell = true;
  for (int round = 0; round < count; ++round) {
    mat_apply::info << "round " << round << " open ";
    if (round % 2 == 1) mat_apply::info << std::flush;
    const pid_t child = ::fork();
    if (child == 0) {
      const long before = counter.messages;
      { ZELMatFrame frame(inChild); }
      mat_apply::info << "child " << round << " frames " << counter.messages - before << std::endl;
      std::exit(0);
    }
    mat_apply::info << "closed" << std::endl;
    if (child < 0) {
      std::cerr << "fork failed" << std::endl;
      allWell = false;
      break;
    }
    allWell = endsWell(child, round) && allWell;
  }
  g_stop.store(true);
  worker.join();
  mat_apply::info << "parent done" << std::endl;
  return allWell ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "exit-thread") return exitThread();
  if (mode == "exit-open" && argc > 2) return exitOpen(argv[2]);
  if (mode.rfind("fork=", 0) == 0) return forks(std::stoi(std::string(mode.substr(5))));
  std::cerr << "usage: zelmat-process-end-probe exit-thread | exit-open exit|return | fork=N" << std::endl;
  return 2;
}
