// ZELMatRecordTypes: what zelmat-report's model is made of, as the reader
// takes it out of a performance tracker's JSON records: code points and the
// statistics of frames, shared by the line parser, the frame stream and the
// views.
//
// A tracker writes one record per line: a "ZELMatCodePointDescriptor" before
// the first frame of each code point, a "FrameHierarchy" and a
// "ZELMatFrameDescriptor" when a frame opens, and a
// "ZELMatFramePerformanceStatistic" (with its three nested
// "mat::clock::TimerDuration" phases) when it closes:
//
//   mat::report::CodePoint point;      // id, functionName, fileName, lineNumber, place, point
//   mat::report::FrameStatistic stat;  // callNumber, opening, content, closing
//   stat.content.elapsedTime;          // microseconds of the content phase
//
// Times are microseconds as the records give them; the reader checks their
// range, not their sense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mat::report {

// Stable number of a place (function, file, line) in a ZELMatPlaceTable: the
// same place gets the same number in every run and file read through that
// table.
using PlaceId = std::uint32_t;

// Dense number of a code point of the model: a place and its occurrence in
// its run (two code points of one run may stand at one place), numbered from
// 0 in a ZELMatPlaceTable. Every view keys its rows by it: the code points of
// several runs at one place and occurrence are one point.
using PointId = std::uint32_t;

struct CodePoint {
  std::uint64_t id = 0;
  std::string functionName;
  std::string fileName;
  std::int64_t lineNumber = 0;
  std::size_t recordLine = 0;
  PlaceId place = 0;  // set by the stream when the code point is described
  // Code points of the same run at the same place described before this
  // one (two code points of a program may stand at one place): 0 for most.
  std::uint32_t placeOccurrence = 0;
  PointId point = 0;  // (place, placeOccurrence) as a number, set with them
};

// Microseconds of one phase of a frame.
struct PhaseDuration {
  std::int64_t elapsedTime = 0;
  std::int64_t cpuTime = 0;
};

struct FrameStatistic {
  std::int64_t callNumber = 0;
  PhaseDuration opening;
  PhaseDuration content;
  PhaseDuration closing;
  std::size_t recordLine = 0;
};

// A trace line that a tracker took while it listened ("ZELMatTraceLine"):
// the line's text without its head, on the thread and at the time it ended.
// The table and the comparison ignore them; the page places them on its
// timeline.
struct TraceLine {
  std::uint64_t thread = 0;  // small thread number, as the frames' records give it
  std::int64_t timeUs = 0;   // microseconds since 1970 UTC
  std::string channel;       // "mat_apply", ...
  std::string level;         // "INFO", ...
  std::string text;          // as the record gives it (a very long line ends in its cut mark)
  std::size_t recordLine = 0;
};

struct ReadOptions {
  // Skip, without a diagnostic, every line whose first non-blank character
  // is not '{': the readable report and "Recurrence depth: " lines that share
  // standard output with the records when a tracker writes there.
  bool ignoreText = false;
  // Keep each thread's stacks as they are: a frame linked to a frame of
  // another thread ("ZELMatFrameLink") stays a root of its own thread's
  // stacks, instead of standing under the stack of the frame that linked it.
  bool threadsApart = false;
};

}  // namespace mat::report
