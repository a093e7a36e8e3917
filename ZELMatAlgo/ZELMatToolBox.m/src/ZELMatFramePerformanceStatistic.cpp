// The readable report of a frame statistic.
//
// The text is assembled in one string with plain decimal numbers; the start
// times are formatted by the helper that prints every instant (whole seconds,
// local time, "%F %T"), without going through a stream, because the tracker
// builds one report for every frame it closes.
#include "ZELMatFramePerformanceStatistic.h"

#include <string_view>

#include "FLPMLogLocalTime.h"
#include "ZELMatDecimalText.h"
#include "ZELSysClock.h"

namespace {

using mat::text::appendDecimal;

// The text of an instant's local second, as the WallTimePoint printer writes
// it (FLPMLogLocalTime.h). The phases of a frame nearly always start in the
// same second, so the last second converted is kept for the next phase of the
// same report; it is never kept across reports, which may see another time
// zone.
class LocalTimeText {
 public:
  std::string_view of(const mat::clock::WallTimePoint& instant) {
    const std::int64_t seconds = instant.ticks() / ZELSysClock::TicksPerSecond;
    if (_length == 0 || seconds != _seconds) {
      _seconds = seconds;
      _length = FLPMLogLocalTime::format(seconds, ' ', _text, false);
    }
    return std::string_view(_text, _length);
  }

 private:
  std::int64_t _seconds = 0;
  std::size_t _length = 0;
  char _text[FLPMLogLocalTime::capacity];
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
