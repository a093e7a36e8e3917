// The readable report of a frame statistic.
//
// The text is assembled in one string with plain decimal numbers; the start
// times are formatted exactly as a WallTimePoint prints itself (whole
// seconds, local time, "%F %T"), without going through a stream, because the
// tracker builds one report for every frame it closes.
#include "ZELMatFramePerformanceStatistic.h"

#include <ctime>
#include <string_view>

#include "ZELMatDecimalText.h"
#include "ZELSysClock.h"

namespace {

using mat::text::appendDecimal;

// The "%F %T" text of an instant's local second, as the WallTimePoint
// printer writes it. The phases of a frame nearly always start in the same
// second, so the last second converted is kept for the next phase of the same
// report; it is never kept across reports, which may see another time zone.
class LocalTimeText {
 public:
  std::string_view of(const mat::clock::WallTimePoint& instant) {
    const std::int64_t seconds = instant.ticks() / ZELSysClock::TicksPerSecond;
    if (_length == 0 || seconds != _seconds) {
      _seconds = seconds;
      std::tm local{};
      ZELSysClock::ToLocalTime(static_cast<std::time_t>(seconds), &local);
      _length = format(local);
    }
    return std::string_view(_text, _length);
  }

 private:
  static void twoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
  }

  // Four-digit years by hand (strftime costs more than the rest of the
  // report); any other year, and any field out of its range, as strftime
  // writes it.
  std::size_t format(const std::tm& t) {
    const int year = t.tm_year + 1900;
    const bool plain = year >= 1000 && year <= 9999 && t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 0 &&
                       t.tm_mday < 100 && t.tm_hour >= 0 && t.tm_hour < 100 && t.tm_min >= 0 && t.tm_min < 100 &&
                       t.tm_sec >= 0 && t.tm_sec < 100;
    if (!plain) return std::strftime(_text, sizeof _text, "%F %T", &t);
    twoDigits(_text, year / 100);
    twoDigits(_text + 2, year % 100);
    _text[4] = '-';
    twoDigits(_text + 5, t.tm_mon + 1);
    _text[7] = '-';
    twoDigits(_text + 8, t.tm_mday);
    _text[10] = ' ';
    twoDigits(_text + 11, t.tm_hour);
    _text[13] = ':';
    twoDigits(_text + 14, t.tm_min);
    _text[16] = ':';
    twoDigits(_text + 17, t.tm_sec);
    return 19;
  }

  std::int64_t _seconds = 0;
  std::size_t _length = 0;
  char _text[64];
};

void appendPhaseBlock(std::string& out, const ZELMatPerformancePhaseDescriptor& phase, LocalTimeText& times) {
  out += "        Start time: ";
  out += times.of(phase.startTime());
  out += "\n        Elapsed time: ";
  appendDecimal(out, phase.duration().elapsedTime);
  out += " us\n        CPU Time: ";
  appendDecimal(out, phase.duration().cpuTime);
  out += " us";
}

}  // namespace

std::string ZELMatFramePerformanceStatistic::prettyDisplay() const {
  std::string text;
  appendPrettyDisplay(text);
  return text;
}

void ZELMatFramePerformanceStatistic::appendPrettyDisplay(std::string& text) const {
  const ZELMatCodePointDescriptor& codePoint = *_frameDescriptor->getCodePointDescriptor();
  LocalTimeText times;
  text.reserve(text.size() + 512 + codePoint.getFunctionName().size() + codePoint.getFileName().size());

  text += "ZELMatFramePerformanceStatistic for frame ";
  appendDecimal(text, _frameDescriptor->getId().value());
  text += "\n    Function: ";
  text += codePoint.getFunctionName();
  text += " in ";
  text += codePoint.getFileName();
  text += ':';
  appendDecimal(text, codePoint.getLineNumber());
  text += "\n    Call number: ";
  appendDecimal(text, _callNumber);
  text += "\n    Opening frame phase:\n";
  appendPhaseBlock(text, _openingPhase, times);
  text += "\n    Frame content phase:\n";
  appendPhaseBlock(text, _contentPhase, times);
  text += "\n    Closing frame phase:\n";
  appendPhaseBlock(text, _closingPhase, times);
  text += '\n';
}
