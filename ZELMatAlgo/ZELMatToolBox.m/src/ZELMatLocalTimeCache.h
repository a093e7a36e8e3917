// ZELMatLocalTimeCache: the local-time text of an instant's whole second
// ("%F %T", as WallTimePoint prints itself), kept for the next instant of the
// same second.
//
// A performance tracker prints three start times for every frame it closes,
// and nearly all of them fall in the second of the one before; converting
// each to local time costs more than the rest of the readable report. A
// tracker keeps one cache for all its reports:
//
//   ZELMatLocalTimeCache startTimes;
//   startTimes.textOf(phase.startTime());   // "2023-04-17 09:05:03": converted
//   startTimes.textOf(next.startTime());    // the same second: the kept text
//
// What the cache assumes: the text of a second does not change while that
// second is the one kept, i.e. the process's time zone does not change, and
// the host's conversion does not start failing, between two instants of one
// second given to the same cache. A new second is always converted again, so
// a change of zone shows from the next second on, and a fresh cache (one per
// call of ZELMatFramePerformanceStatistic::prettyDisplay()) sees every change
// at once. A conversion that failed, shown as the template
// "YYYY-MM-DD hh:mm:ss" (FLPMLogLocalTime.h), is never kept: the next instant
// asks the host again. A template for a year below 1000 is not kept either;
// such an instant only costs a conversion each time.
//
// A small value: copying copies the kept text. Not synchronised: one owner at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FLPMLogLocalTime.h"
#include "WallTimePoint.h"
#include "ZELSysClock.h"

class ZELMatLocalTimeCache {
 public:
  // The longest text textOf() returns.
  static constexpr std::size_t capacity = FLPMLogLocalTime::capacity;

  // The text of `instant`'s second (the ticks divided by the ticks of a
  // second, towards zero, as the instant's printer takes it). The view stays
  // valid until the next call on this cache.
  std::string_view textOf(const mat::clock::WallTimePoint& instant) {
    const std::int64_t second = instant.ticks() / ZELSysClock::TicksPerSecond;
    if (!_kept || second != _second) convert(second);
    return std::string_view(_text, _length);
  }

 private:
  void convert(std::int64_t second) {
    _length = FLPMLogLocalTime::format(second, ' ', _text, false);
    _second = second;
    // The template starts with 'Y': a failed conversion, or a year that no
    // four-digit date shows; either is asked again next time.
    _kept = _text[0] != 'Y';
  }

  std::int64_t _second = 0;
  std::size_t _length = 0;
  bool _kept = false;  // _text is the text of _second and may be reused
  char _text[capacity];
};
