// ZELMatFramePerformanceStatistic: the measurement of one frame: its three
// phases (opening, content, closing), the frame it belongs to and its call
// number among the frames of the same code point.
//
// Statistics are made only by ZELMatFramePerformanceAggregator from a whole
// frame's four messages; there is no way to build a half-filled one.
//
//   aggregator.generateStatistic().map([](const ZELMatFramePerformanceStatistic& s) {
//     std::cout << s.prettyDisplay();                      // the readable report
//     return s.contentTime().elapsedTime;                  // the caller's own work, in us
//   });
//
// contentTime() is what the measured code cost; internalTopicDispatchTime()
// is what the instrumentation itself cost around it. Keep them apart when
// reading figures: on the accurate topic the second includes the delivery of
// the frame's delayed events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TimerDuration.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatPerformancePhaseDescriptor.h"
#include "ZELMatSharedRef.h"

class ZELMatFramePerformanceAggregator;
class ZELMatLocalTimeCache;
class ZELMatPerformanceTracker;
namespace mat::text {
class TextWriter;
}

class ZELMatFramePerformanceStatistic {
 public:
  // Copying and moving are the same: every field is copied (the frame
  // descriptor is shared).
  ZELMatFramePerformanceStatistic(const ZELMatFramePerformanceStatistic&) = default;
  ZELMatFramePerformanceStatistic& operator=(const ZELMatFramePerformanceStatistic&) = default;
  ~ZELMatFramePerformanceStatistic() = default;

  const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor() const { return _frameDescriptor; }
  std::int64_t callNumber() const { return _callNumber; }
  const ZELMatPerformancePhaseDescriptor& openingFramePhase() const { return _openingPhase; }
  const ZELMatPerformancePhaseDescriptor& frameContentPhase() const { return _contentPhase; }
  const ZELMatPerformancePhaseDescriptor& closingFramePhase() const { return _closingPhase; }

  // The duration of the content phase.
  mat::clock::TimerDuration contentTime() const { return _contentPhase.duration(); }
  // Opening plus closing: the instrumentation's time before and after the
  // content.
  mat::clock::TimerDuration internalTopicDispatchTime() const {
    return _openingPhase.duration() + _closingPhase.duration();
  }

  // The readable report, fifteen lines, each ended by a line end:
  //
  //   ZELMatFramePerformanceStatistic for frame 7
  //       Function: applyMaterial in materials.cpp:31
  //       Call number: 1
  //       Opening frame phase:
  //           Start time: 2023-04-17 09:05:03
  //           Elapsed time: 15 us
  //           CPU Time: 3 us
  //       Frame content phase:
  //       ...                                  (same three lines, twice more)
  //
  // Start times are local time to the whole second, converted afresh for
  // every call.
  std::string prettyDisplay() const;
  // The same text, appended to `out`.
  void appendPrettyDisplay(std::string& out) const;

 private:
  friend class ZELMatFramePerformanceAggregator;
  friend class ZELMatPerformanceTracker;

  // The same text, the start times taken from `startTimes`, which a tracker
  // keeps from one report to the next (ZELMatLocalTimeCache.h says what that
  // assumes).
  void appendPrettyDisplay(std::string& out, ZELMatLocalTimeCache& startTimes) const;
  // The same text written in place, into a room of at least
  // prettyDisplayMost() characters (ZELMatDecimalText.h).
  void writePrettyDisplay(mat::text::TextWriter& out, ZELMatLocalTimeCache& startTimes) const;
  std::size_t prettyDisplayMost() const;
  // The part of the text that only the code point decides (its function,
  // file and line, with the fixed text around them), for a writer that
  // composes it once per code point; and the text written with that part
  // given, into a room of prettyDisplayMost(codePointPart) characters.
  static void appendCodePointPart(std::string& out, const ZELMatCodePointDescriptor& codePoint);
  void writePrettyDisplay(mat::text::TextWriter& out, ZELMatLocalTimeCache& startTimes,
                          std::string_view codePointPart) const;
  static std::size_t prettyDisplayMost(std::string_view codePointPart);

  ZELMatFramePerformanceStatistic(const ZELMatSharedRef<ZELMatFrameDescriptor>& frameDescriptor,
                                  std::int64_t callNumber, const ZELMatPerformancePhaseDescriptor& openingPhase,
                                  const ZELMatPerformancePhaseDescriptor& contentPhase,
                                  const ZELMatPerformancePhaseDescriptor& closingPhase)
      : _frameDescriptor(frameDescriptor),
        _callNumber(callNumber),
        _openingPhase(openingPhase),
        _contentPhase(contentPhase),
        _closingPhase(closingPhase) {}

  ZELMatSharedRef<ZELMatFrameDescriptor> _frameDescriptor;
  std::int64_t _callNumber;
  ZELMatPerformancePhaseDescriptor _openingPhase;
  ZELMatPerformancePhaseDescriptor _contentPhase;
  ZELMatPerformancePhaseDescriptor _closingPhase;
};
