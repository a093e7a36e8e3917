// FLPMLogLocalTime: the text of one second as local calendar time, shared by
// every printer of an instant (the trace line head, WallTimePoint's printer,
// the readable frame statistic's start times), so that they agree, also on a
// second that the platform cannot convert.
//
//   char text[FLPMLogLocalTime::capacity];
//   FLPMLogLocalTime::format(1683200039, '@', text, true);   // 19: "2023-05-04@17:03:59" in zone XYZ-5:30
//   FLPMLogLocalTime::format(seconds, ' ', text, false);     // "2023-05-04 17:03:59", "10000-01-01 00:00:00"
//
// The text is year-month-day, the separator, then hour:minute:second, each
// zero-padded ("%F", separator, "%T"); no terminator is written. One rule for
// every printer:
//   - a second that the platform cannot convert to local time gives the
//     template "YYYY-MM-DD" separator "hh:mm:ss", never a made-up date such
//     as the zeroed calendar's "1900-01-00";
//   - a local year below 1000 (negative ones included) gives the template
//     too: "%F" would print it with fewer than four digits, a text no reader
//     of these dates takes for one;
//   - a year above 9999 is written in full, except with `fixedWidth`, whose
//     text is always 19 characters (the trace line head): there it gives the
//     template.
// Four-digit years are formatted here, without strftime, which costs more than
// the rest of a readable statistic.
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
    if (!ZELSysClock::ToLocalTime(static_cast<std::time_t>(seconds), &local) || local.tm_year < 1000 - 1900 ||
        (fixedWidth && local.tm_year > 9999 - 1900)) {
      std::memcpy(text, "YYYY-MM-DD@hh:mm:ss", size);
      text[10] = separator;
      return size;
    }
    if (local.tm_year > 9999 - 1900) {
      const std::size_t length = std::strftime(text, capacity, "%F@%T", &local);
      text[length - 9] = separator;  // before "hh:mm:ss"
      return length;
    }
    const int year = local.tm_year + 1900;
    twoDigits(text, year / 100);
    twoDigits(text + 2, year % 100);
    text[4] = '-';
    twoDigits(text + 5, local.tm_mon + 1);
    text[7] = '-';
    twoDigits(text + 8, local.tm_mday);
    text[10] = separator;
    twoDigits(text + 11, local.tm_hour);
    text[13] = ':';
    twoDigits(text + 14, local.tm_min);
    text[16] = ':';
    twoDigits(text + 17, local.tm_sec);
    return size;
  }

 private:
  // The conversion keeps every field in its range (a leap second is 60).
  static void twoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
  }
};
