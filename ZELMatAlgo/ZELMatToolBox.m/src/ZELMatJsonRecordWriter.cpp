// JSON text of the performance records: integers and the five record
// layouts (strings are written by ZELMatJsonString.cpp).
#include "ZELMatJsonRecordWriter.h"

#include "ZELMatCodePointDescriptor.h"
#include "ZELMatDecimalText.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFramePerformanceStatistic.h"
#include "ZELMatRecordLayout.h"

namespace mat::json {

using mat::text::appendDecimal;

void appendInteger(std::string& out, std::int64_t value) { appendDecimal(out, value); }
void appendInteger(std::string& out, std::uint64_t value) { appendDecimal(out, value); }

// Each layout is written as the pieces of ZELMatRecordLayout.h, which the
// report tool's fast reader expects byte for byte.

namespace {
using mat::text::LocalTextWriter;
using mat::text::TextCursor;
using mat::text::TextWriter;

// Nested three times in every statistic record.
constexpr std::size_t kTimerDurationMost = 96 + 2 * TextWriter::digits;
// Needs room for kTimerDurationMost characters in `out`, which the caller provides. It writes a
// complete record with its own closing piece, so the same code serves the stand-alone record and
// the three phases nested in a statistic.
[[gnu::always_inline]] inline void writeTimerDurationRecord(TextWriter& out,
                                                            const mat::clock::TimerDuration& duration) {
  out << record::kDurationStart << duration.elapsedTime << record::kCpuTimeField << duration.cpuTime << record::kEnd;
}
}  // namespace

void appendTimerDurationRecord(std::string& out, const mat::clock::TimerDuration& duration) {
  // The room is claimed once for the longest record. The layout has 74 fixed characters, within
  // the 96 allowed, and each of the two numbers gets TextWriter::digits more.
  TextCursor cursor(out, kTimerDurationMost);
  writeTimerDurationRecord(cursor, duration);
}

// Built by appending to the string piece by piece, with no fixed maximum as in the other records,
// because the two names can have any length.
void appendCodePointDescriptorRecord(std::string& out, const ZELMatCodePointDescriptor& codePoint) {
  out += record::kCodePointStart;
  appendDecimal(out, codePoint.getId().value());
  out += record::kFunctionNameField;
  appendString(out, codePoint.getFunctionName());
  out += record::kFileNameField;
  appendString(out, codePoint.getFileName());
  out += record::kLineNumberField;
  appendDecimal(out, codePoint.getLineNumber());
  out += record::kEnd;
}

// `text` must have kFrameDescriptorRecordMost characters of room, and the frame must have a code
// point descriptor, since the pointer is followed unchecked. The layout takes 67 fixed characters,
// so two 20-character numbers make 107 of the 136; a longer layout must still fit that constant.
void writeFrameDescriptorRecord(TextWriter& text, const ZELMatFrameDescriptor& frame) {
  LocalTextWriter out(text);
  out << record::kFrameStart << frame.getId().value() << record::kCodePointIdField
      << frame.getCodePointDescriptor()->getId().value() << record::kEnd;
}

void appendFrameDescriptorRecord(std::string& out, const ZELMatFrameDescriptor& frame) {
  TextCursor cursor(out, kFrameDescriptorRecordMost);
  writeFrameDescriptorRecord(cursor, frame);
}

void writeFrameHierarchyRecord(TextWriter& text, const std::optional<ZELMatId<mat::FrameDescriptor>>& mother,
                               ZELMatId<mat::FrameDescriptor> child) {
  LocalTextWriter out(text);
  out << record::kHierarchyStart;
  // Tests whether a mother is present, not its value: a mother with id 0 is written as 0, and only
  // an empty optional marks a root frame.
  if (mother)
    out << mother->value();
  else
    out << record::kNoMother;
  out << record::kChildIdField << child.value() << record::kEnd;
}

void appendFrameHierarchyRecord(std::string& out, const std::optional<ZELMatId<mat::FrameDescriptor>>& mother,
                                ZELMatId<mat::FrameDescriptor> child) {
  TextCursor cursor(out, kFrameHierarchyRecordMost);
  writeFrameHierarchyRecord(cursor, mother, child);
}

namespace {
// The record up to its closing "}}", which the caller writes after any
// fields of its own.
constexpr std::size_t kStatisticContentMost = 160 + 2 * TextWriter::digits + 3 * kTimerDurationMost;
// With the sums written out, this requires 512 + 10 * digits <= 720, so it holds up to 20 digits
// per number and stops the build at 21 (722). The extra 64 and two numbers leave space for the
// placement fields and the closing piece.
static_assert(kStatisticContentMost + 64 + 2 * TextWriter::digits <= kFramePerformanceStatisticRecordMost);
[[gnu::always_inline]] inline void writeStatisticContent(TextWriter& out,
                                                         const ZELMatFramePerformanceStatistic& statistic) {
  out << record::kStatisticStart << statistic.frameDescriptor()->getId().value() << record::kCallNumberField
      << std::int64_t{statistic.callNumber()} << record::kOpeningPhaseField;
  // Each phase record closes itself, so the next field name continues the statistic's own content
  // object.
  writeTimerDurationRecord(out, statistic.openingFramePhase().duration());
  out << record::kContentPhaseField;
  writeTimerDurationRecord(out, statistic.frameContentPhase().duration());
  out << record::kClosingPhaseField;
  writeTimerDurationRecord(out, statistic.closingFramePhase().duration());
}
}  // namespace

void writeFramePerformanceStatisticRecord(TextWriter& text, const ZELMatFramePerformanceStatistic& statistic) {
  LocalTextWriter out(text);
  writeStatisticContent(out, statistic);
  out << record::kEnd;
}

void writeFramePerformanceStatisticRecord(TextWriter& text, const ZELMatFramePerformanceStatistic& statistic,
                                          const StatisticPlacement& placement) {
  LocalTextWriter out(text);
  writeStatisticContent(out, statistic);
  // The placement goes in before kEnd, which keeps both fields inside the content object, after
  // the closing phase.
  out << record::kStartTimeField << placement.startMicroseconds << record::kThreadField << placement.thread
      << record::kEnd;
}

void appendFramePerformanceStatisticRecord(std::string& out, const ZELMatFramePerformanceStatistic& statistic) {
  TextCursor cursor(out, kFramePerformanceStatisticRecordMost);
  writeFramePerformanceStatisticRecord(cursor, statistic);
}

void appendFramePerformanceStatisticRecord(std::string& out, const ZELMatFramePerformanceStatistic& statistic,
                                           const StatisticPlacement& placement) {
  // The same maximum serves both overloads, as it is sized for this longer form.
  TextCursor cursor(out, kFramePerformanceStatisticRecordMost);
  writeFramePerformanceStatisticRecord(cursor, statistic, placement);
}

}  // namespace mat::json
