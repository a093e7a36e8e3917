// Fuzz target: the JSON records of the performance reports.
//
// An input gives a code point's function and file names (any bytes, NUL
// included), its line number and any 64-bit numbers for the other records.
// Every record, written by the record writer and by a tracker reporting one
// frame of that code point, must
//   - keep the record layout to the byte: {"type":"...","content":{...}}
//     with the fields in their order and nothing between them;
//   - parse as JSON, with every number and name read back unchanged.
// Names that are valid UTF-8 must come back byte for byte from a strict
// parse. Names that are not are copied through by the writer; such a record
// is read the way a lenient reader reads it, each ill-formed sequence
// replaced by U+FFFD (one per maximal ill-formed subpart), and the names
// must then come back with the same replacement. A writer that repairs the
// names itself passes too, provided it repairs them the same way.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "TimerDuration.h"
#include "WallTimePoint.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameTopicMessage.h"
#include "ZELMatFuzzCheck.h"
#include "ZELMatId.h"
#include "ZELMatJsonRecordWriter.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatSharedRef.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

using mat::clock::TimerDuration;
using mat::clock::WallTimePoint;
using zelmat::fuzz::quoted;
using json = nlohmann::json;

// `text` with every maximal ill-formed UTF-8 subpart replaced by U+FFFD, as
// a lenient reader reads it; the timeline writer repairs its names the same
// way.
std::string repairUtf8(const std::string& text) {
  std::string repaired;
  return mat::json::repairUtf8(text, repaired) ? repaired : text;
}

bool isUtf8(const std::string& text) {
  std::string repaired;
  return !mat::json::repairUtf8(text, repaired);
}

// Parses a record; a record that is not valid UTF-8 is read leniently.
json readRecord(const std::string& record) {
  json parsed = json::parse(record, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  ZELMAT_FUZZ_CHECK(!isUtf8(record), "valid UTF-8, yet not JSON: " << quoted(record));
  parsed = json::parse(repairUtf8(record), nullptr, false);
  ZELMAT_FUZZ_CHECK(!parsed.is_discarded(), "not JSON even when read leniently: " << quoted(record));
  return parsed;
}

// The name as a reader gets it back.
std::string readBack(const std::string& name) { return isUtf8(name) ? name : repairUtf8(name); }

void checkName(const json& content, const char* field, const std::string& name, const std::string& record) {
  const std::string got = content.at(field).get<std::string>();
  ZELMAT_FUZZ_CHECK(got == readBack(name),
                    field << " " << quoted(got) << ", want " << quoted(readBack(name)) << " in " << quoted(record));
}

// Checks the layout and returns the content.
json checkRecord(const std::string& record, const std::string& type, const std::string& firstField) {
  const std::string head = R"({"type":")" + type + R"(","content":{")" + firstField + R"(":)";
  ZELMAT_FUZZ_CHECK(record.compare(0, head.size(), head) == 0 && record.size() > head.size() + 2 &&
                        record.compare(record.size() - 2, 2, "}}") == 0,
                    "layout of " << quoted(record));
  ZELMAT_FUZZ_CHECK(record.find('\n') == std::string::npos, "line end inside " << quoted(record));
  const json parsed = readRecord(record);
  ZELMAT_FUZZ_CHECK(parsed.is_object() && parsed.size() == 2 && parsed.at("type") == type,
                    "envelope of " << quoted(record));
  return parsed.at("content");
}

void checkCodePointRecord(const std::string& record, std::uint64_t id, const std::string& function,
                          const std::string& file, std::int64_t line) {
  const json content = checkRecord(record, "ZELMatCodePointDescriptor", "id");
  ZELMAT_FUZZ_CHECK(content.size() == 4, "fields of " << quoted(record));
  ZELMAT_FUZZ_CHECK(content.at("id").get<std::uint64_t>() == id, "id in " << quoted(record));
  checkName(content, "function_name", function, record);
  checkName(content, "file_name", file, record);
  ZELMAT_FUZZ_CHECK(content.at("line_number").get<std::int64_t>() == line, "line_number in " << quoted(record));
  // The fields in their order: function before file before line.
  const auto at = [&record](const char* key) { return record.find(std::string("\"") + key + "\":"); };
  ZELMAT_FUZZ_CHECK(at("function_name") < at("file_name"), "field order in " << quoted(record));
}

void checkDuration(const json& record, const TimerDuration& duration) {
  ZELMAT_FUZZ_CHECK(record.at("type") == "mat::clock::TimerDuration", "duration record type");
  const json& content = record.at("content");
  ZELMAT_FUZZ_CHECK(content.at("elapsedTime").get<std::int64_t>() == duration.elapsedTime &&
                        content.at("cpuTime").get<std::int64_t>() == duration.cpuTime,
                    "duration " << content.dump());
}

class FrameTopic : public ZELMatPublishingTopic<ZELMatFrameTopicMessage> {
 public:
  void deliver(const ZELMatFrameTopicMessage& message) {
    (void)emplaceMessage(message);
    (void)broadcast();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string function = input.ConsumeRandomLengthString(128);
  const std::string file = input.ConsumeRandomLengthString(128);
  const auto line = input.ConsumeIntegral<std::int64_t>();
  const TimerDuration duration(input.ConsumeIntegral<std::int64_t>(), input.ConsumeIntegral<std::int64_t>());
  const auto mother = input.ConsumeIntegral<std::uint64_t>();
  const auto child = input.ConsumeIntegral<std::uint64_t>();
  const bool root = input.ConsumeBool();

  // A string on its own.
  {
    std::string text;
    mat::json::appendString(text, function);
    const json parsed = readRecord("[" + text + "]");
    ZELMAT_FUZZ_CHECK(parsed.at(0).get<std::string>() == readBack(function), "string " << quoted(text));
  }

  const ZELMatCodePoint codePoint(file, line, function);
  const auto codePointDescriptor = codePoint.getDescriptor();
  const std::uint64_t codePointId = codePointDescriptor->getId().value();
  {
    std::string record;
    mat::json::appendCodePointDescriptorRecord(record, *codePointDescriptor);
    checkCodePointRecord(record, codePointId, function, file, line);
  }
  {
    std::string record;
    mat::json::appendTimerDurationRecord(record, duration);
    checkRecord(record, "mat::clock::TimerDuration", "elapsedTime");
    checkDuration(readRecord(record), duration);
  }
  {
    std::string record;
    std::optional<ZELMatId<mat::FrameDescriptor>> motherId;
    if (!root) motherId = ZELMatId<mat::FrameDescriptor>(mother);
    mat::json::appendFrameHierarchyRecord(record, motherId, ZELMatId<mat::FrameDescriptor>(child));
    const json content = checkRecord(record, "FrameHierarchy", "mother_id");
    ZELMAT_FUZZ_CHECK(root ? content.at("mother_id").is_null() : content.at("mother_id").get<std::uint64_t>() == mother,
                      "mother_id in " << quoted(record));
    ZELMAT_FUZZ_CHECK(content.at("child_id").get<std::uint64_t>() == child, "child_id in " << quoted(record));
  }

  // A tracker reporting one whole frame of the code point: its code point
  // record carries the names too.
  const ZELMatSharedRef<ZELMatFrameDescriptor> frame(
      std::make_shared<ZELMatFrameDescriptor>(WallTimePoint(0), codePointDescriptor));
  std::ostringstream records;
  std::ostringstream standardOutput;
  std::streambuf* const saved = std::cout.rdbuf(standardOutput.rdbuf());
  {
    FrameTopic topic;
    ZELMatPerformanceTracker tracker(&records);
    tracker.subscribeTo(topic);
    for (ZELMatFrameEventType event : {ZELMatFrameEventType::OpenFrame, ZELMatFrameEventType::OpenFrameContent,
                                       ZELMatFrameEventType::CloseFrameContent, ZELMatFrameEventType::CloseFrame})
      topic.deliver(ZELMatFrameTopicMessage(event, frame, duration, WallTimePoint(0)));
  }
  std::cout.rdbuf(saved);

  std::istringstream lines(records.str());
  std::string record;
  ZELMAT_FUZZ_CHECK(std::getline(lines, record), "no code point record");
  checkCodePointRecord(record, codePointId, function, file, line);
  std::getline(lines, record);
  checkRecord(record, "FrameHierarchy", "mother_id");
  std::getline(lines, record);
  const json frameContent = checkRecord(record, "ZELMatFrameDescriptor", "id");
  ZELMAT_FUZZ_CHECK(frameContent.at("id").get<std::uint64_t>() == frame->getId().value() &&
                        frameContent.at("code_point_id").get<std::uint64_t>() == codePointId,
                    "frame record " << quoted(record));
  ZELMAT_FUZZ_CHECK(std::getline(lines, record), "no statistic record");
  const json statistic = checkRecord(record, "ZELMatFramePerformanceStatistic", "frame_id");
  ZELMAT_FUZZ_CHECK(statistic.at("frame_id").get<std::uint64_t>() == frame->getId().value() &&
                        statistic.at("call_number").get<std::int64_t>() == 1,
                    "statistic record " << quoted(record));
  for (const char* phase : {"opening_phase", "content_phase", "closing_phase"})
    checkDuration(statistic.at(phase), duration);
  ZELMAT_FUZZ_CHECK(!std::getline(lines, record), "a record too many: " << quoted(record));
  return 0;
}
