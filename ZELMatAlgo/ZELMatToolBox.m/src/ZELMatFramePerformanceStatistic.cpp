// The readable report of a frame statistic.
//
// The text is assembled in one string with plain decimal numbers; the start
// times are formatted exactly as a WallTimePoint prints itself (whole
// seconds, local time, "%F %T"), without going through a stream, because the
// tracker builds one report for every frame it closes.
#include "ZELMatFramePerformanceStatistic.h"

#include <charconv>
#include <ctime>

#include "ZELSysClock.h"

namespace {

template <class Integer>
void appendDecimal(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendLocalTime(std::string& out, const mat::clock::WallTimePoint& instant) {
  const std::time_t seconds = static_cast<std::time_t>(instant.ticks() / ZELSysClock::TicksPerSecond);
  std::tm local{};
  ZELSysClock::ToLocalTime(seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%F %T", &local);
  out.append(text, length);
}

void appendPhaseBlock(std::string& out, const ZELMatPerformancePhaseDescriptor& phase) {
  out += "        Start time: ";
  appendLocalTime(out, phase.startTime());
  out += "\n        Elapsed time: ";
  appendDecimal(out, phase.duration().elapsedTime);
  out += " us\n        CPU Time: ";
  appendDecimal(out, phase.duration().cpuTime);
  out += " us";
}

}  // namespace

std::string ZELMatFramePerformanceStatistic::prettyDisplay() const {
  const ZELMatCodePointDescriptor& codePoint = *_frameDescriptor->getCodePointDescriptor();
  std::string text;
  text.reserve(512 + codePoint.getFunctionName().size() + codePoint.getFileName().size());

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
  appendPhaseBlock(text, _openingPhase);
  text += "\n    Frame content phase:\n";
  appendPhaseBlock(text, _contentPhase);
  text += "\n    Closing frame phase:\n";
  appendPhaseBlock(text, _closingPhase);
  text += '\n';
  return text;
}
