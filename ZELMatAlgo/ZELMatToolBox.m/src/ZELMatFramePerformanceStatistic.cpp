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

using mat::text::TextCursor;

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

// Three lines, the last without its line end.
void writePhaseBlock(TextCursor& out, const ZELMatPerformancePhaseDescriptor& phase, LocalTimeText& times) {
  out << "        Start time: " << times.of(phase.startTime())
      << "\n        Elapsed time: " << phase.duration().elapsedTime
      << " us\n        CPU Time: " << phase.duration().cpuTime << " us";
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
  // About 360 characters of fixed text, nine numbers and three start times.
  constexpr std::size_t most = 512 + 9 * TextCursor::digits + 3 * FLPMLogLocalTime::capacity;
  TextCursor out(text, most + codePoint.getFunctionName().size() + codePoint.getFileName().size());
  out << "ZELMatFramePerformanceStatistic for frame " << _frameDescriptor->getId().value()
      << "\n    Function: " << std::string_view(codePoint.getFunctionName()) << " in "
      << std::string_view(codePoint.getFileName()) << ':' << std::int64_t{codePoint.getLineNumber()}
      << "\n    Call number: " << std::int64_t{_callNumber} << "\n    Opening frame phase:\n";
  writePhaseBlock(out, _openingPhase, times);
  out << "\n    Frame content phase:\n";
  writePhaseBlock(out, _contentPhase, times);
  out << "\n    Closing frame phase:\n";
  writePhaseBlock(out, _closingPhase, times);
  out << '\n';
}
