// FLPMLogLocalTime: the text of one second as local calendar time, shared by
// every printer of an instant (the trace line head, WallTimePoint's printer),
// so that they agree, also on a second that the platform cannot convert.
//
//   char text[FLPMLogLocalTime::capacity];
//   FLPMLogLocalTime::format(1683200039, '@', text, true);   // 19: "2023-05-04@17:03:59" in zone XYZ-5:30
//   FLPMLogLocalTime::format(seconds, ' ', text, false);     // "2023-05-04 17:03:59", "10000-01-01 00:00:00"
//
// The text is year-month-day, the separator, then hour:minute:second, each
// zero-padded ("%F", separator, "%T"); no terminator is written. When the
// platform cannot convert the second to local time, the text is the template
// "YYYY-MM-DD" separator "hh:mm:ss" instead, never a made-up date such as
// the zeroed calendar's "1900-01-00". With `fixedWidth` the text is always
// 19 characters: a local year outside 1000..9999, whose text would be cut
// or longer, gives the template as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "ZELSysClock.h"

struct FLPMLogLocalTime {
  static constexpr std::size_t size = 19;  // of a four-digit year, and of the template
  static constexpr std::size_t capacity = 40;

  // Writes the text of `seconds` (whole seconds since the epoch) to `text`
  // and returns its length.
  static std::size_t format(std::int64_t seconds, char separator, char (&text)[capacity], bool fixedWidth) {
    std::tm local{};
    std::size_t length = 0;
    if (ZELSysClock::ToLocalTime(static_cast<std::time_t>(seconds), &local) &&
        (!fixedWidth || (local.tm_year >= 1000 - 1900 && local.tm_year <= 9999 - 1900))) {
      length = std::strftime(text, capacity, "%F@%T", &local);
    }
    if (length < size || (fixedWidth && length != size)) {
      std::memcpy(text, "YYYY-MM-DD@hh:mm:ss", size);
      length = size;
    }
    text[length - 9] = separator;  // before "hh:mm:ss"
    return length;
  }
};
