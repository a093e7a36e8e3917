// The text a batched performance tracker writes for a number of frames, for
// the benchmarks that measure what writing that text costs without frames
// or tracker (the floors of the trackers writing to files).
//
//   std::string records, report;
//   zelmat::bench::TrackerTextOfFrames(here, 200, records, report);   // 200 frames' records and report
#pragma once

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"

namespace zelmat::bench {

// The records and the readable report of `frames` frames of `here`, as a
// tracker batched on the immediate topic writes them once the code point is
// known (its first frame's text, which describes the code point, is left out).
// Runs frames on the calling thread while nobody else is subscribed.
inline void TrackerTextOfFrames(ZELMatCodePoint& here, std::uint64_t frames, std::string& records,
                                std::string& report) {
  std::ostringstream recordsText, reportText;
  {
    ZELMatPerformanceTracker tracker(&recordsText, &reportText);
    tracker.setBatchedFlush(std::chrono::milliseconds(100), 1'000);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    { ZELMatFrame first(here); }
    tracker.flush();
    recordsText.str("");
    reportText.str("");
    for (std::uint64_t i = 0; i < frames; ++i) ZELMatFrame frame(here);
  }
  records = recordsText.str();
  report = reportText.str();
}

}  // namespace zelmat::bench
