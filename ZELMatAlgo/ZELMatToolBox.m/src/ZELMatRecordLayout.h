// ZELMatRecordLayout: the type names, field names and byte layout of the
// performance records, in one place for the code that writes them and the
// code that reads them back. Internal to the library and its tools; not
// installed.
//
// A record is one JSON object on one line, without blanks: its type, then
// its content with the fields in a fixed order. Each record starts with the
// text up to its first value (kFrameStart and the like), and each following
// value is preceded by its field's text (kCodePointIdField):
//
//   out += mat::record::kFrameStart;       // {"type":"ZELMatFrameDescriptor","content":{"id":
//   out += "7";
//   out += mat::record::kCodePointIdField;  // ,"code_point_id":
//   out += "2";
//   out += mat::record::kEnd;              // }}
//
// A reader that meets exactly these bytes may take the values between them
// without a JSON parser; any other spelling of the same JSON must still be
// read by one.
#pragma once

#include <string_view>

namespace mat::record {

// The record types.
inline constexpr std::string_view kDurationType = "mat::clock::TimerDuration";
inline constexpr std::string_view kCodePointType = "ZELMatCodePointDescriptor";
inline constexpr std::string_view kFrameType = "ZELMatFrameDescriptor";
inline constexpr std::string_view kHierarchyType = "FrameHierarchy";
inline constexpr std::string_view kStatisticType = "ZELMatFramePerformanceStatistic";
// Written beside the others for task links and trace lines; the tables,
// stacks and comparisons read nothing of them.
inline constexpr std::string_view kFrameLinkType = "ZELMatFrameLink";
inline constexpr std::string_view kTraceLineType = "ZELMatTraceLine";

// The envelope's keys.
inline constexpr std::string_view kTypeKey = "type";
inline constexpr std::string_view kContentKey = "content";

// The content's keys, per record type.
inline constexpr std::string_view kIdKey = "id";  // code point and frame records
inline constexpr std::string_view kFunctionNameKey = "function_name";
inline constexpr std::string_view kFileNameKey = "file_name";
inline constexpr std::string_view kLineNumberKey = "line_number";
inline constexpr std::string_view kCodePointIdKey = "code_point_id";
inline constexpr std::string_view kMotherIdKey = "mother_id";
inline constexpr std::string_view kChildIdKey = "child_id";
inline constexpr std::string_view kFrameIdKey = "frame_id";
inline constexpr std::string_view kCallNumberKey = "call_number";
inline constexpr std::string_view kOpeningPhaseKey = "opening_phase";
inline constexpr std::string_view kContentPhaseKey = "content_phase";
inline constexpr std::string_view kClosingPhaseKey = "closing_phase";
inline constexpr std::string_view kStartTimeKey = "start_time";
inline constexpr std::string_view kThreadKey = "thread";
inline constexpr std::string_view kElapsedTimeKey = "elapsedTime";
inline constexpr std::string_view kCpuTimeKey = "cpuTime";
// The task link and trace line records' own keys.
inline constexpr std::string_view kLinkedFrameIdKey = "linked_frame_id";
inline constexpr std::string_view kTimeUsKey = "time_us";
inline constexpr std::string_view kChannelKey = "channel";
inline constexpr std::string_view kLevelKey = "level";
inline constexpr std::string_view kTextKey = "text";

// The bytes of each record type up to its first value, and of each field
// before its value, in the order the writer puts them.
inline constexpr std::string_view kTypeStart = R"({"type":")";
inline constexpr std::string_view kDurationStart = R"({"type":"mat::clock::TimerDuration","content":{"elapsedTime":)";
inline constexpr std::string_view kCpuTimeField = R"(,"cpuTime":)";
inline constexpr std::string_view kCodePointStart = R"({"type":"ZELMatCodePointDescriptor","content":{"id":)";
inline constexpr std::string_view kFunctionNameField = R"(,"function_name":)";
inline constexpr std::string_view kFileNameField = R"(,"file_name":)";
inline constexpr std::string_view kLineNumberField = R"(,"line_number":)";
inline constexpr std::string_view kFrameStart = R"({"type":"ZELMatFrameDescriptor","content":{"id":)";
inline constexpr std::string_view kCodePointIdField = R"(,"code_point_id":)";
inline constexpr std::string_view kHierarchyStart = R"({"type":"FrameHierarchy","content":{"mother_id":)";
inline constexpr std::string_view kNoMother = "null";  // the mother of a root frame
inline constexpr std::string_view kChildIdField = R"(,"child_id":)";
inline constexpr std::string_view kStatisticStart =
    R"({"type":"ZELMatFramePerformanceStatistic","content":{"frame_id":)";
inline constexpr std::string_view kCallNumberField = R"(,"call_number":)";
inline constexpr std::string_view kOpeningPhaseField = R"(,"opening_phase":)";
inline constexpr std::string_view kContentPhaseField = R"(,"content_phase":)";
inline constexpr std::string_view kClosingPhaseField = R"(,"closing_phase":)";
// Present only in the records of a tracker that writes where and when a frame ran.
inline constexpr std::string_view kStartTimeField = R"(,"start_time":)";
inline constexpr std::string_view kThreadField = R"(,"thread":)";
// A task link: {"frame_id":W,"linked_frame_id":P}.
inline constexpr std::string_view kFrameLinkStart = R"({"type":"ZELMatFrameLink","content":{"frame_id":)";
inline constexpr std::string_view kLinkedFrameIdField = R"(,"linked_frame_id":)";
// A trace line: {"thread":N,"time_us":T,"channel":"..","level":"..","text":".."}.
inline constexpr std::string_view kTraceLineStart = R"({"type":"ZELMatTraceLine","content":{"thread":)";
inline constexpr std::string_view kTimeUsField = R"(,"time_us":)";
inline constexpr std::string_view kChannelField = R"(,"channel":)";
inline constexpr std::string_view kLevelField = R"(,"level":)";
inline constexpr std::string_view kTextField = R"(,"text":)";
// The end of the content and of the record.
inline constexpr std::string_view kEnd = "}}";

namespace detail {
// `start` is the envelope of a `type` record whose first key is `key`.
constexpr bool startsRecord(std::string_view start, std::string_view type, std::string_view key) {
  const std::string_view between = R"(","content":{")";
  return start.size() == kTypeStart.size() + type.size() + between.size() + key.size() + 2 &&
         start.substr(0, kTypeStart.size()) == kTypeStart && start.substr(kTypeStart.size(), type.size()) == type &&
         start.substr(kTypeStart.size() + type.size(), between.size()) == between &&
         start.substr(kTypeStart.size() + type.size() + between.size(), key.size()) == key && start.ends_with("\":");
}
// `field` is the text before the value of `key`.
constexpr bool isField(std::string_view field, std::string_view key) {
  return field.size() == key.size() + 4 && field.starts_with(",\"") && field.substr(2, key.size()) == key &&
         field.ends_with("\":");
}
}  // namespace detail

static_assert(detail::startsRecord(kDurationStart, kDurationType, kElapsedTimeKey));
static_assert(detail::startsRecord(kCodePointStart, kCodePointType, kIdKey));
static_assert(detail::startsRecord(kFrameStart, kFrameType, kIdKey));
static_assert(detail::startsRecord(kHierarchyStart, kHierarchyType, kMotherIdKey));
static_assert(detail::startsRecord(kStatisticStart, kStatisticType, kFrameIdKey));
static_assert(detail::startsRecord(kFrameLinkStart, kFrameLinkType, kFrameIdKey));
static_assert(detail::startsRecord(kTraceLineStart, kTraceLineType, kThreadKey));
static_assert(detail::isField(kLinkedFrameIdField, kLinkedFrameIdKey) && detail::isField(kTimeUsField, kTimeUsKey) &&
              detail::isField(kChannelField, kChannelKey) && detail::isField(kLevelField, kLevelKey) &&
              detail::isField(kTextField, kTextKey));
static_assert(detail::isField(kCpuTimeField, kCpuTimeKey) && detail::isField(kFunctionNameField, kFunctionNameKey) &&
              detail::isField(kFileNameField, kFileNameKey) && detail::isField(kLineNumberField, kLineNumberKey) &&
              detail::isField(kCodePointIdField, kCodePointIdKey) && detail::isField(kChildIdField, kChildIdKey) &&
              detail::isField(kCallNumberField, kCallNumberKey) &&
              detail::isField(kOpeningPhaseField, kOpeningPhaseKey) &&
              detail::isField(kContentPhaseField, kContentPhaseKey) &&
              detail::isField(kClosingPhaseField, kClosingPhaseKey) &&
              detail::isField(kStartTimeField, kStartTimeKey) && detail::isField(kThreadField, kThreadKey));

}  // namespace mat::record
