// ZELMatFrameSink: what every view of zelmat-report is, the consumer of the
// frames that the frame stream settles, one at a time, run after run.
//
// A view is a small class that keeps only its own sums:
//
//   struct CountCalls : mat::report::ZELMatFrameSink {
//     std::map<mat::report::PlaceId, std::uint64_t> calls;
//     void frame(const mat::report::SettledFrame& f) override { ++calls[f.codePoint->place]; }
//   } sink;
//
// The stream calls, for each run: runStart(), then codePoint() and frame()
// as the records come, then runEnd(). Every call of one run lies between its
// runStart() and its runEnd(); runs never overlap. Several views are fed by
// one stream through a ZELMatFrameTee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/ZELMatRecordTypes.h"

namespace mat::report {

// A frame whose figures are final. The pointers and spans are valid during
// the call to ZELMatFrameSink::frame only.
struct SettledFrame {
  std::size_t run = 0;                    // index of the run (input file), from 0
  std::string_view runName;               // the run's name (file name or --run NAME)
  std::uint64_t id = 0;                   // frame identifier within its run
  const CodePoint* codePoint = nullptr;   // never null; codePoint->place is its place
  std::optional<std::uint64_t> motherId;  // empty for a root frame
  // The frame, of the same run and perhaps of another thread, that handed
  // this frame's work over ("ZELMatFrameLink"); empty when none did. A
  // linked frame is a root of its own thread (motherId is empty).
  std::optional<std::uint64_t> linkedId;
  // Code points from the root frame down to this frame (this frame last).
  // Across links: a linked frame's stack begins with the whole stack of the
  // frame that linked it, unless ReadOptions::threadsApart is set.
  std::span<const CodePoint* const> stack;
  // How many entries at the end of `stack` are frames of this frame's own
  // thread (the frame, its mother and so on up to its thread's root): all
  // of `stack` but for a linked root's part, the depth on its thread's lane.
  std::size_t threadStack = 0;
  // How many leading entries of `stack` are those of the frame that the same
  // stream settled just before this one (0 for the first frame of a run):
  // consecutive frames share most of their stack, so a view that keeps what
  // it found for the last stack looks up only the rest (ZELMatStackTree).
  std::size_t sharedStack = 0;
  std::uint64_t recursionDepth = 0;         // ancestors of the same code point
  std::optional<FrameStatistic> statistic;  // empty when the frame never closed
  // Content time minus the content times of the direct child frames that
  // have a statistic: the frame's own work. Present exactly when `statistic` is.
  std::optional<std::int64_t> selfTime;
  // The content time of the direct child frames that have a statistic, with
  // or without one of this frame's own.
  std::int64_t childContent = 0;
  // Present when the records carry them (a tracker that writes start times).
  std::optional<std::int64_t> startTimeUs;  // opening, microseconds since 1970 UTC
  std::optional<std::uint64_t> thread;      // small thread number of the frame
  // Line of the frame's "ZELMatFrameDescriptor" record, from 1.
  std::size_t recordLine = 0;
};

// What the reading of one run found; given complete to runEnd().
struct RunReading {
  std::string name;
  std::size_t lineCount = 0;        // lines read, blank ones included
  std::size_t recordLineCount = 0;  // lines taken as records (not blank, not skipped as text)
  std::size_t keptRecordCount = 0;  // records that were kept
  std::size_t frameCount = 0;       // frames handed to the sink
  bool readFailed = false;          // reading stopped on an input error rather than at the end
  // Frames whose statistic record never came: those a tracker still had
  // open where the input ends (a run cut short, or one still being written).
  std::size_t openAtEnd = 0;
  // The input ends inside a line that is not a valid record: its writer
  // stopped in the middle of it.
  bool lastLineTorn = false;

  // Something can be reported: some record was kept, or the input held no
  // record line at all (an empty report is a true report of empty input).
  bool hasReport() const { return keptRecordCount > 0 || recordLineCount == 0; }
};

class ZELMatFrameSink {
 public:
  virtual ~ZELMatFrameSink() = default;

  // A run begins: `run` counts the runs of the stream from 0. Caches of the
  // run before (code point addresses) are stale from here on.
  virtual void runStart(std::size_t /*run*/, std::string_view /*name*/) {}

  // A code point described for the first time in a run (or described anew
  // for the frames that follow, by a later run in the same input). Its
  // address stays valid, and is the one that the run's frames point to,
  // until the run's runEnd().
  virtual void codePoint(std::size_t /*run*/, const CodePoint& /*point*/) {}

  virtual void frame(const SettledFrame& frame) = 0;

  // A trace line that the run's tracker took, in the order of the records.
  virtual void traceLine(std::size_t /*run*/, const TraceLine& /*line*/) {}

  // Every frame of the run has been handed over; `reading` says what was read.
  virtual void runEnd(std::size_t /*run*/, const RunReading& /*reading*/) {}
};

}  // namespace mat::report
