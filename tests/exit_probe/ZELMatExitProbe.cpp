// zelmat-exit-probe: ends a process while detached threads open frames and
// a performance tracker and a timeline writer in static storage listen.
//
//   zelmat-exit-probe FOLDER [batched|unbatched] [MICROSECONDS]
//
// Writes FOLDER/records.json and FOLDER/report.txt (the tracker's, batched
// or record by record, on the accurate topic) and FOLDER/timeline.json (the
// writer's, on the immediate topic); starts two detached threads that open
// nested frames for ever, lets them run MICROSECONDS (1,000 unless given),
// and returns from main: the static objects are destroyed while the
// threads go on. Exit status 0, or 2 for a usage error.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatTraceEventWriter.h"

namespace {

// Declared before the subscribers, so destroyed after them.
std::ofstream records, report, timeline;

ZELMatPerformanceTracker& Tracker() {
  static ZELMatPerformanceTracker tracker(&records, &report);
  return tracker;
}

ZELMatTraceEventWriter& Writer() {
  static ZELMatTraceEventWriter writer(timeline);
  return writer;
}

// The frames as most code marks them: the code points of ZELMAT_FRAME_NAMED
// stay for the threads that open frames after the static objects are gone.
[[noreturn]] void Work() {
  for (;;) {
    ZELMAT_FRAME_NAMED("outer");
    ZELMAT_FRAME_NAMED("inner");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  const std::string folder = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "batched";
  if (mode != "batched" && mode != "unbatched") return 2;
  const long microseconds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1'000;
  records.open(folder + "/records.json", std::ios::binary | std::ios::trunc);
  report.open(folder + "/report.txt", std::ios::binary | std::ios::trunc);
  timeline.open(folder + "/timeline.json", std::ios::binary | std::ios::trunc);
  if (!records || !report || !timeline) return 2;
  if (mode == "batched") Tracker().setBatchedFlush(std::chrono::milliseconds(5), 50);
  Tracker().subscribeTo(mat::frame::getAccurateTopic());
  Writer().subscribeTo(mat::frame::getImmediateTopic());
  for (int t = 0; t < 2; ++t) std::thread(Work).detach();
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  return 0;
}
