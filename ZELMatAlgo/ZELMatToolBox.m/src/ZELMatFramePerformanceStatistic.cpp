// The readable report of a frame statistic.
//
// The text is assembled in one string with plain decimal numbers, the fixed
// text between two figures written as one piece; the start times are
// formatted by the helper that prints every instant (whole seconds, local
// time, "%F %T"), without going through a stream, because the tracker builds
// one report for every frame it closes.
#include "ZELMatFramePerformanceStatistic.h"

#include <string_view>

#include "ZELMatDecimalText.h"
#include "ZELMatLocalTimeCache.h"

namespace {

using mat::text::TextCursor;
using mat::text::TextWriter;

// "YYYY-MM-DD hh:mm:ss": the length of every start time of a four-digit year.
constexpr std::size_t kStartTimeLength = 19;
[[gnu::always_inline]] inline void writeStartTime(TextWriter& out, std::string_view text) {
  out.writeMostlyOfSize<kStartTimeLength>(text);
}

// The phase's figures after its start time: two lines, the last without its
// line end.
[[gnu::always_inline]] inline void writePhaseFigures(TextWriter& out, const mat::clock::TimerDuration& duration) {
  out << "\n        Elapsed time: " << duration.elapsedTime << " us\n        CPU Time: " << duration.cpuTime << " us";
}

}  // namespace

std::string ZELMatFramePerformanceStatistic::prettyDisplay() const {
  std::string text;
  appendPrettyDisplay(text);
  return text;
}

void ZELMatFramePerformanceStatistic::appendPrettyDisplay(std::string& text) const {
  // One report's start times nearly always share their second; the next
  // report may see another time zone, so nothing is kept beyond this one.
  ZELMatLocalTimeCache startTimes;
  appendPrettyDisplay(text, startTimes);
}

void ZELMatFramePerformanceStatistic::appendPrettyDisplay(std::string& text, ZELMatLocalTimeCache& startTimes) const {
  TextCursor out(text, prettyDisplayMost());
  writePrettyDisplay(out, startTimes);
}

namespace {
// About 360 characters of fixed text, nine numbers and three start times:
// all but the code point's names.
constexpr std::size_t kPrettyDisplayFixedMost = 400 + 9 * TextWriter::digits + 3 * ZELMatLocalTimeCache::capacity;
}  // namespace

std::size_t ZELMatFramePerformanceStatistic::prettyDisplayMost() const {
  const ZELMatCodePointDescriptor& codePoint = *_frameDescriptor->getCodePointDescriptor();
  return kPrettyDisplayFixedMost + codePoint.getFunctionName().size() + codePoint.getFileName().size();
}

namespace {
// The code point's part of the text.
[[gnu::always_inline]] inline void writeCodePointPart(TextWriter& out, const ZELMatCodePointDescriptor& codePoint) {
  out << "\n    Function: " << std::string_view(codePoint.getFunctionName()) << " in "
      << std::string_view(codePoint.getFileName()) << ':' << std::int64_t{codePoint.getLineNumber()}
      << "\n    Call number: ";
}
// About 60 characters of it are fixed text, and one number.
constexpr std::size_t kCodePointPartFixedMost = 60 + TextWriter::digits;
}  // namespace

void ZELMatFramePerformanceStatistic::appendCodePointPart(std::string& text,
                                                          const ZELMatCodePointDescriptor& codePoint) {
  TextCursor out(text, kCodePointPartFixedMost + codePoint.getFunctionName().size() + codePoint.getFileName().size());
  writeCodePointPart(out, codePoint);
}

std::size_t ZELMatFramePerformanceStatistic::prettyDisplayMost(std::string_view codePointPart) {
  return kPrettyDisplayFixedMost + codePointPart.size();
}

void ZELMatFramePerformanceStatistic::writePrettyDisplay(TextWriter& text, ZELMatLocalTimeCache& startTimes) const {
  writePrettyDisplay(text, startTimes, std::string_view());
}

void ZELMatFramePerformanceStatistic::writePrettyDisplay(TextWriter& text, ZELMatLocalTimeCache& startTimes,
                                                         std::string_view codePointPart) const {
  mat::text::LocalTextWriter out(text);
  out << "ZELMatFramePerformanceStatistic for frame " << _frameDescriptor->getId().value();
  // A composed part is never empty: empty, it is written here.
  if (codePointPart.empty())
    writeCodePointPart(out, *_frameDescriptor->getCodePointDescriptor());
  else
    out << codePointPart;
  out << std::int64_t{_callNumber} << "\n    Opening frame phase:\n        Start time: ";
  writeStartTime(out, startTimes.textOf(_openingPhase.startTime()));
  writePhaseFigures(out, _openingPhase.duration());
  out << "\n    Frame content phase:\n        Start time: ";
  writeStartTime(out, startTimes.textOf(_contentPhase.startTime()));
  writePhaseFigures(out, _contentPhase.duration());
  out << "\n    Closing frame phase:\n        Start time: ";
  writeStartTime(out, startTimes.textOf(_closingPhase.startTime()));
  writePhaseFigures(out, _closingPhase.duration());
  out << '\n';
}
