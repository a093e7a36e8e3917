// The JSON records of the performance reports, and the pieces they are made
// of, appended to a caller's string.
//
// A record is one JSON object on one line, without blanks:
//   {"type":"ZELMatFrameDescriptor","content":{"id":7,"code_point_id":2}}
// The functions append to a std::string so that a writer can build a batch
// of records in one buffer, reuse that buffer, and hand it to its stream in
// one write:
//
//   std::string line;
//   mat::json::appendFrameDescriptorRecord(line, frame);
//   line += '\n';
//   out.write(line.data(), static_cast<std::streamsize>(line.size()));
//
// Numbers are plain decimal integers whatever the flags of the stream they
// end up on. Strings are written between double quotes with `"`, `\` and the
// control characters (below 0x20) escaped as JSON requires; every other byte
// goes out unchanged, so UTF-8 names stay UTF-8 and a record of valid UTF-8
// names is valid JSON. Names holding bytes that are not UTF-8 are copied as
// they are and then need a lenient reader. The string rules themselves are
// in ZELMatJsonString.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "TimerDuration.h"
#include "ZELMatJsonString.h"
#include "ZELMatId.h"

class ZELMatCodePointDescriptor;
class ZELMatFrameDescriptor;
class ZELMatFramePerformanceStatistic;
namespace mat::text {
class TextWriter;
}

namespace mat::json {

// A JSON number: plain decimal (ZELMatDecimalText.h).
void appendInteger(std::string& out, std::int64_t value);
void appendInteger(std::string& out, std::uint64_t value);

// The record types of the performance reports. None adds a line end: the
// caller ends each top-level record with one, and nested records (the phases
// of a statistic) are written whole inside their parent.

// {"type":"mat::clock::TimerDuration","content":{"elapsedTime":..,"cpuTime":..}}
void appendTimerDurationRecord(std::string& out, const mat::clock::TimerDuration& duration);
// {"type":"ZELMatCodePointDescriptor","content":{"id":..,"function_name":"..",
//  "file_name":"..","line_number":..}}
void appendCodePointDescriptorRecord(std::string& out, const ZELMatCodePointDescriptor& codePoint);
// {"type":"ZELMatFrameDescriptor","content":{"id":..,"code_point_id":..}}
void appendFrameDescriptorRecord(std::string& out, const ZELMatFrameDescriptor& frame);
// {"type":"FrameHierarchy","content":{"mother_id":..|null,"child_id":..}}; a
// root frame has no mother.
void appendFrameHierarchyRecord(std::string& out, const std::optional<ZELMatId<mat::FrameDescriptor>>& mother,
                                ZELMatId<mat::FrameDescriptor> child);
// {"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":..,
//  "call_number":..,"opening_phase":{..},"content_phase":{..},"closing_phase":{..}}}
// with each phase's duration as a TimerDuration record.
void appendFramePerformanceStatisticRecord(std::string& out, const ZELMatFramePerformanceStatistic& statistic);

// Where and when a frame ran.
struct StatisticPlacement {
  std::int64_t startMicroseconds;  // start of the opening phase, since 1970-01-01 00:00:00 UTC
  std::uint64_t thread;            // the frame's thread number
};
// The same record with `,"start_time":..,"thread":..` after "closing_phase".
void appendFramePerformanceStatisticRecord(std::string& out, const ZELMatFramePerformanceStatistic& statistic,
                                           const StatisticPlacement& placement);

// The same records written in place, into a room of at least the given
// number of characters (ZELMatDecimalText.h, ZELMatTextBuffer.h): a writer
// that builds many records in one buffer spares their copies.
inline constexpr std::size_t kFrameDescriptorRecordMost = 136;
void writeFrameDescriptorRecord(mat::text::TextWriter& out, const ZELMatFrameDescriptor& frame);
inline constexpr std::size_t kFrameHierarchyRecordMost = 136;
void writeFrameHierarchyRecord(mat::text::TextWriter& out, const std::optional<ZELMatId<mat::FrameDescriptor>>& mother,
                               ZELMatId<mat::FrameDescriptor> child);
// Either statistic record, with or without its placement.
inline constexpr std::size_t kFramePerformanceStatisticRecordMost = 720;
void writeFramePerformanceStatisticRecord(mat::text::TextWriter& out, const ZELMatFramePerformanceStatistic& statistic);
void writeFramePerformanceStatisticRecord(mat::text::TextWriter& out, const ZELMatFramePerformanceStatistic& statistic,
                                          const StatisticPlacement& placement);

}  // namespace mat::json
