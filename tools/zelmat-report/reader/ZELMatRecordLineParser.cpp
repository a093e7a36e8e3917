// Parsing one JSON line into a record: the tracker's own layout compared
// byte for byte, any other spelling with simdjson on demand.
#include "reader/ZELMatRecordLineParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "ZELMatJsonString.h"
#include "ZELMatRecordLayout.h"
#include "model/ZELMatDisplayName.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {
namespace {

namespace od = simdjson::ondemand;

namespace rec = mat::record;
using rec::kCodePointType;
using rec::kDurationType;
using rec::kFrameLinkType;
using rec::kFrameType;
using rec::kHierarchyType;
using rec::kStatisticType;
using rec::kTraceLineType;

std::string inQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

constexpr std::string_view kNotJson = "not valid JSON";
constexpr std::string_view kTooDeep = "nested deeper";
const char* const kNotARecord =
    "not a record: expected a JSON object with a string \"type\" and an object \"content\"; line skipped";

std::string jsonError(simdjson::error_code error) {
  if (error == simdjson::DEPTH_ERROR) {
    return "nested deeper than " + std::to_string(ZELMatRecordLineParser::kMaxNesting) + " levels; line skipped";
  }
  return std::string("not valid JSON: ") + simdjson::error_message(error) + "; line skipped";
}

// Errors that say the value is there but is not of the kind asked for.
bool isTypeError(simdjson::error_code error) { return error == simdjson::INCORRECT_TYPE; }
bool isRangeError(simdjson::error_code error) {
  return error == simdjson::NUMBER_OUT_OF_RANGE || error == simdjson::NUMBER_ERROR;
}

// A field name of at most 15 characters with its closing quote, packed for
// a comparison of 16 bytes at once against the key as it stands in the line
// (the parser's padding makes the 16 bytes readable).
struct PackedKey {
  std::uint64_t word[2] = {0, 0};
  std::uint64_t mask[2] = {0, 0};

  constexpr PackedKey() = default;
  explicit PackedKey(std::string_view name) {
    unsigned char bytes[16] = {};
    unsigned char ones[16] = {};
    const std::size_t n = std::min<std::size_t>(name.size(), 15);
    std::memcpy(bytes, name.data(), n);
    bytes[n] = '"';
    std::memset(ones, 0xFF, n + 1);
    std::memcpy(word, bytes, 16);
    std::memcpy(mask, ones, 16);
  }

  bool matches(const char* raw) const {
    std::uint64_t at[2];
    std::memcpy(at, raw, 16);
    return (((at[0] ^ word[0]) & mask[0]) | ((at[1] ^ word[1]) & mask[1])) == 0;
  }
};

// Index in `names` of the field's key, or `count` when it is none of them.
// Keys are compared as they stand in the line, which is all a tracker's
// records need; a key written with escapes is decoded first.
std::size_t matchKey(od::field& field, const PackedKey* packed, const std::string_view* names, std::size_t count) {
  const char* raw = field.key().raw();
  for (std::size_t i = 0; i < count; ++i) {
    if (packed[i].matches(raw)) return i;
  }
  bool escaped = false;
  for (const char* p = raw; *p != '"'; ++p) {
    if (*p == '\\') {
      escaped = true;
      break;
    }
  }
  if (!escaped) return count;
  std::string_view key;
  if (field.unescaped_key().get(key) != simdjson::SUCCESS) return count;
  for (std::size_t i = 0; i < count; ++i) {
    if (key == names[i]) return i;
  }
  return count;
}

// The packed field names, made once.
const PackedKey kKey_id(rec::kIdKey);
const PackedKey kKey_function_name(rec::kFunctionNameKey);
const PackedKey kKey_file_name(rec::kFileNameKey);
const PackedKey kKey_line_number(rec::kLineNumberKey);
const PackedKey kKey_code_point_id(rec::kCodePointIdKey);
const PackedKey kKey_mother_id(rec::kMotherIdKey);
const PackedKey kKey_child_id(rec::kChildIdKey);
const PackedKey kKey_frame_id(rec::kFrameIdKey);
const PackedKey kKey_call_number(rec::kCallNumberKey);
const PackedKey kKey_opening_phase(rec::kOpeningPhaseKey);
const PackedKey kKey_content_phase(rec::kContentPhaseKey);
const PackedKey kKey_closing_phase(rec::kClosingPhaseKey);
const PackedKey kKey_start_time(rec::kStartTimeKey);
const PackedKey kKey_thread(rec::kThreadKey);
const PackedKey kKey_elapsedTime(rec::kElapsedTimeKey);
const PackedKey kKey_cpuTime(rec::kCpuTimeKey);
const PackedKey kKey_linked_frame_id(rec::kLinkedFrameIdKey);
const PackedKey kKey_time_us(rec::kTimeUsKey);
const PackedKey kKey_channel(rec::kChannelKey);
const PackedKey kKey_level(rec::kLevelKey);
const PackedKey kKey_text(rec::kTextKey);

constexpr std::string_view kEnvelopeKeys[] = {rec::kTypeKey, rec::kContentKey};
const PackedKey kPackedEnvelopeKeys[] = {PackedKey(rec::kTypeKey), PackedKey(rec::kContentKey)};

// The fields of one record's content, read in whatever order they come. The
// first problem met is kept as the record's message; messages are only
// built when there is one, since this runs for every line.
class ContentReader {
 public:
  enum class Kind { Unsigned, UnsignedOrNull, Signed, String, Duration, OptionalSigned, OptionalUnsigned };
  struct Field {
    std::string_view key;
    Kind kind = Kind::Unsigned;
    void* target = nullptr;
    bool seen = false;
  };

  // `type` and `prefix` (the path of a nested record, "opening_phase.")
  // must outlive the reader.
  explicit ContentReader(std::string_view type, std::string_view prefix = {}) : _type(type), _prefix(prefix) {}

  void expect(std::string_view key, const PackedKey& packed, Kind kind, void* target) {
    _keys[_count] = key;
    _packed[_count] = packed;
    _fields[_count++] = {key, kind, target, false};
  }

  // Reads `object`'s fields into the targets; the error text, or empty.
  std::string read(od::object object) {
    for (auto entry : object) {
      od::field field;
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      const std::size_t index = matchKey(field, _packed.data(), _keys.data(), _count);
      if (index == _count) continue;  // other fields are skipped unread
      Field* match = &_fields[index];
      match->seen = true;
      std::string error = readValue(*match, field.value());
      if (!error.empty()) return error;
    }
    for (std::size_t i = 0; i < _count; ++i) {
      const Field& f = _fields[i];
      if (!f.seen && f.kind != Kind::OptionalSigned && f.kind != Kind::OptionalUnsigned) return missing(f);
    }
    return {};
  }

 private:
  static const char* expected(Kind kind) {
    switch (kind) {
      case Kind::Unsigned:
      case Kind::OptionalUnsigned:
        return "an unsigned integer";
      case Kind::UnsignedOrNull:
        return "an unsigned integer or null";
      case Kind::Signed:
      case Kind::OptionalSigned:
        return "a signed integer";
      case Kind::String:
        return "a string";
      case Kind::Duration:
        break;
    }
    return "a \"mat::clock::TimerDuration\" record";
  }

  std::string fieldText(const Field& f) const {
    std::string path(_prefix);
    path += f.key;
    return inQuotes(_type) + " record: field " + inQuotes(path);
  }
  std::string missing(const Field& f) const {
    return fieldText(f) + " is missing or not " + expected(f.kind) + "; line skipped";
  }
  std::string outOfRange(const Field& f) const {
    const bool isSigned = f.kind == Kind::Signed || f.kind == Kind::OptionalSigned;
    return fieldText(f) + " is a number out of the range of a 64-bit " + (isSigned ? "signed" : "unsigned") +
           " integer; line skipped";
  }
  std::string problem(const Field& f, simdjson::error_code error) const {
    if (isTypeError(error)) return missing(f);
    if (isRangeError(error)) return outOfRange(f);
    return jsonError(error);
  }

  // A number field that could not be read: an integer written in the input
  // that does not fit is out of range, anything else is of the wrong type.
  std::string numberProblem(const Field& f, od::value& value, simdjson::error_code error, bool isSigned) const {
    if (isTypeError(error)) {
      {
        std::string_view token = value.raw_json_token();
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\r')) {
          token.remove_suffix(1);
        }
        std::string_view digits = token;
        if (isSigned && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
          return outOfRange(f);
        }
      }
    }
    return problem(f, error);
  }

  // A 64-bit integer field, signed or not as `out` is.
  template <class Integer>
  std::string readInteger(const Field& f, od::value& value, Integer& out) const {
    constexpr bool isSigned = std::is_signed_v<Integer>;
    simdjson::error_code error;
    if constexpr (isSigned) {
      error = value.get_int64().get(out);
    } else {
      error = value.get_uint64().get(out);
    }
    return error ? numberProblem(f, value, error, isSigned) : std::string();
  }
  template <class Integer>
  std::string readInteger(const Field& f, od::value& value, std::optional<Integer>& out) const {
    Integer read = 0;
    std::string error = readInteger(f, value, read);
    if (error.empty()) out = read;
    return error;
  }

  std::string readValue(const Field& f, od::value value) {
    switch (f.kind) {
      case Kind::UnsignedOrNull: {
        bool isNull = false;
        if (const auto error = value.is_null().get(isNull)) return problem(f, error);
        auto& out = *static_cast<std::optional<std::uint64_t>*>(f.target);
        if (!isNull) return readInteger(f, value, out);
        out.reset();
        return {};
      }
      case Kind::Unsigned:
        return readInteger(f, value, *static_cast<std::uint64_t*>(f.target));
      case Kind::OptionalUnsigned:
        return readInteger(f, value, *static_cast<std::optional<std::uint64_t>*>(f.target));
      case Kind::Signed:
        return readInteger(f, value, *static_cast<std::int64_t*>(f.target));
      case Kind::OptionalSigned:
        return readInteger(f, value, *static_cast<std::optional<std::int64_t>*>(f.target));
      case Kind::String: {
        std::string_view text;
        if (const auto error = value.get_string().get(text)) return problem(f, error);
        static_cast<std::string*>(f.target)->assign(text);
        return {};
      }
      case Kind::Duration:
        return readDuration(f, value);
    }
    return {};
  }

  // A nested "mat::clock::TimerDuration" record; its content is read
  // whatever the order of "type" and "content", and counts once the type is
  // known to be right.
  std::string readDuration(const Field& f, od::value value) {
    od::object envelope;
    if (const auto error = value.get_object().get(envelope)) return problem(f, error);
    bool rightType = false, haveContent = false;
    PhaseDuration duration;
    for (auto entry : envelope) {
      od::field field;
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      const std::size_t key = matchKey(field, kPackedEnvelopeKeys, kEnvelopeKeys, 2);
      if (key == 0) {
        std::string_view type;
        const auto error = field.value().get_string().get(type);
        if (error && !isTypeError(error)) return jsonError(error);
        rightType = !error && type == kDurationType;
      } else if (key == 1) {
        od::object content;
        if (const auto error = field.value().get_object().get(content)) return problem(f, error);
        // Only the statistic nests records, one level deep.
        const std::string_view path = f.key == "opening_phase"   ? "opening_phase."
                                      : f.key == "content_phase" ? "content_phase."
                                                                 : "closing_phase.";
        ContentReader nested(_type, path);
        nested.expect("elapsedTime", kKey_elapsedTime, Kind::Signed, &duration.elapsedTime);
        nested.expect("cpuTime", kKey_cpuTime, Kind::Signed, &duration.cpuTime);
        std::string error = nested.read(content);
        if (!error.empty()) return error;
        haveContent = true;
      }
    }
    if (!rightType || !haveContent) return missing(f);
    *static_cast<PhaseDuration*>(f.target) = duration;
    return {};
  }

  std::string_view _type;
  std::string_view _prefix;
  std::array<Field, 8> _fields;
  std::array<std::string_view, 8> _keys;
  std::array<PackedKey, 8> _packed;
  std::size_t _count = 0;
};

// The tracker writes every record in one layout, byte for byte: no blank,
// the fields in their order. A line in exactly that layout is read by
// comparing its fixed parts and converting its numbers, several times faster
// than any JSON parser; any other line (another order, a blank, a number
// that does not fit, a field more) is left to the JSON parser.
class TrackerLayout {
 public:
  explicit TrackerLayout(std::string_view line) : _rest(line) {}

  bool text(std::string_view expected) {
    if (!_rest.starts_with(expected)) return false;
    _rest.remove_prefix(expected.size());
    return true;
  }

  // A JSON integer: an optional minus (signed only), then 0 or digits not
  // starting with 0.
  template <class Integer>
  bool number(Integer& out) {
    const char* begin = _rest.data();
    const char* end = begin + _rest.size();
    const char* digits = begin;
    if constexpr (std::is_signed_v<Integer>) {
      if (digits != end && *digits == '-') ++digits;
    }
    if (digits == end || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && digits + 1 != end && digits[1] >= '0' && digits[1] <= '9') return false;
    const auto [stop, error] = std::from_chars(begin, end, out);
    if (error != std::errc() || (stop != end && *stop >= '0' && *stop <= '9')) return false;
    _rest.remove_prefix(static_cast<std::size_t>(stop - begin));
    return true;
  }

  bool duration(PhaseDuration& out) {
    return text(rec::kDurationStart) && number(out.elapsedTime) && text(rec::kCpuTimeField) && number(out.cpuTime) &&
           text(rec::kEnd);
  }

  // A JSON string without escapes or control characters, valid UTF-8, as
  // the writer's strings mostly are; any other is the JSON parser's.
  bool plainString(std::string& out) {
    if (_rest.empty() || _rest.front() != '"') return false;
    const std::size_t close = _rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    const std::string_view inside = _rest.substr(1, close - 1);
    for (const char c : inside) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (!simdjson::validate_utf8(inside.data(), inside.size())) return false;
    out.assign(inside);
    _rest.remove_prefix(close + 1);
    return true;
  }

  bool atEnd() const { return _rest.empty(); }

 private:
  std::string_view _rest;
};

bool parseTrackerLayout(std::string_view line, std::size_t lineNumber, ParsedRecord& record) {
  TrackerLayout in(line);
  if (!line.starts_with(rec::kTypeStart)) return false;
  if (in.text(rec::kHierarchyStart)) {
    record.kind = ParsedRecord::Kind::Hierarchy;
    std::uint64_t mother = 0;
    if (in.text(rec::kNoMother)) {
      record.motherId.reset();
    } else if (in.number(mother)) {
      record.motherId = mother;
    } else {
      return false;
    }
    return in.text(rec::kChildIdField) && in.number(record.frameId) && in.text(rec::kEnd) && in.atEnd();
  }
  if (in.text(rec::kFrameStart)) {
    record.kind = ParsedRecord::Kind::Frame;
    return in.number(record.frameId) && in.text(rec::kCodePointIdField) && in.number(record.codePointId) &&
           in.text(rec::kEnd) && in.atEnd();
  }
  if (in.text(rec::kStatisticStart)) {
    record.kind = ParsedRecord::Kind::Statistic;
    FrameStatistic& s = record.statistic;
    s.recordLine = lineNumber;
    if (!(in.number(record.frameId) && in.text(rec::kCallNumberField) && in.number(s.callNumber) &&
          in.text(rec::kOpeningPhaseField) && in.duration(s.opening) && in.text(rec::kContentPhaseField) &&
          in.duration(s.content) && in.text(rec::kClosingPhaseField) && in.duration(s.closing))) {
      return false;
    }
    record.startTimeUs.reset();
    record.thread.reset();
    if (in.text(rec::kStartTimeField)) {
      std::int64_t start = 0;
      if (!in.number(start)) return false;
      record.startTimeUs = start;
    }
    if (in.text(rec::kThreadField)) {
      std::uint64_t thread = 0;
      if (!in.number(thread)) return false;
      record.thread = thread;
    }
    return in.text(rec::kEnd) && in.atEnd();
  }
  // Task links and trace lines, rarer than the records of the frames.
  if (in.text(rec::kFrameLinkStart)) {
    record.kind = ParsedRecord::Kind::Link;
    return in.number(record.frameId) && in.text(rec::kLinkedFrameIdField) && in.number(record.linkedFrameId) &&
           in.text(rec::kEnd) && in.atEnd();
  }
  if (in.text(rec::kTraceLineStart)) {
    record.kind = ParsedRecord::Kind::TraceLine;
    TraceLine& t = record.traceLine;
    t.recordLine = lineNumber;
    return in.number(t.thread) && in.text(rec::kTimeUsField) && in.number(t.timeUs) && in.text(rec::kChannelField) &&
           in.plainString(t.channel) && in.text(rec::kLevelField) && in.plainString(t.level) &&
           in.text(rec::kTextField) && in.plainString(t.text) && in.text(rec::kEnd) && in.atEnd();
  }
  return false;
}

}  // namespace

class ZELMatRecordLineParser::Impl {
 public:
  Impl() {
    // A failure here leaves the parser empty; parse() allocates again.
    if (_parser.allocate(4096, kMaxNesting) != simdjson::SUCCESS) return;
  }

  std::optional<std::string> parse(std::string_view line, std::size_t lineNumber, ParsedRecord& record,
                                   bool trackerLayout) {
    if (trackerLayout && parseTrackerLayout(line, lineNumber, record)) return std::nullopt;
    load(line);
    auto result = parseLoaded(lineNumber, record);
    if (result && _utf8Error && mat::json::repairUtf8(line, _repaired)) {
      // Read again with each maximal ill-formed subpart replaced by one
      // U+FFFD, the rule of the toolbox's writers.
      load(_repaired);
      result = parseLoaded(lineNumber, record);
    }
    if (result && (result->starts_with(kNotJson) || result->starts_with(kTooDeep))) {
      // Reading on demand notices a fault where it stands, which may be far
      // from its cause: the parser that checks everything says what it is.
      if (auto checked = domVerdict()) result = std::move(checked);
    }
    return result;
  }

 private:
  // Copies the line into a buffer with the padding that the parser reads past
  // the end of its input.
  void load(std::string_view line) {
    if (_padded.size() < line.size() + simdjson::SIMDJSON_PADDING) {
      _padded.assign(line.size() + simdjson::SIMDJSON_PADDING, ' ');
    }
    std::memcpy(_padded.data(), line.data(), line.size());
    std::memset(_padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
    _length = line.size();
  }

  std::optional<std::string> parseLoaded(std::size_t lineNumber, ParsedRecord& record) {
    _utf8Error = false;
    if (_length > _parser.capacity()) {
      if (_parser.allocate(_length, kMaxNesting) != simdjson::SUCCESS) return jsonError(simdjson::MEMALLOC);
    }
    od::document doc;
    if (const auto error = _parser.iterate(_padded.data(), _length, _padded.size()).get(doc)) {
      _utf8Error = error == simdjson::UTF8_ERROR;
      return jsonError(error);
    }
    od::object top;
    if (const auto error = doc.get_object().get(top)) {
      _utf8Error = error == simdjson::UTF8_ERROR;
      return isTypeError(error) ? notARecord() : jsonError(error);
    }
    bool haveType = false, contentSeen = false, contentRead = false;
    std::string contentError;
    for (auto entry : top) {
      od::field field;
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      const std::size_t key = matchKey(field, kPackedEnvelopeKeys, kEnvelopeKeys, 2);
      if (key == 0) {
        std::string_view type;
        if (const auto error = field.value().get_string().get(type)) {
          return isTypeError(error) ? notARecord() : jsonError(error);
        }
        setType(type);
        haveType = true;
      } else if (key == 1) {
        contentSeen = true;
        if (haveType) {
          od::object content;
          if (const auto error = field.value().get_object().get(content)) {
            return isTypeError(error) ? notARecord() : jsonError(error);
          }
          contentError = readContent(content, lineNumber, record);
          contentRead = true;
          if (contentError.starts_with(kNotJson)) return contentError;
        }
      }
    }
    // Past the object there must be nothing but blanks.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return jsonError(simdjson::TRAILING_CONTENT);
    if (!haveType || !contentSeen) return notARecord();
    if (const auto message = typeProblem()) return message;
    if (!contentRead) {
      // "content" came before "type": read the line again for it.
      if (const auto error = _parser.iterate(_padded.data(), _length, _padded.size()).get(doc)) return jsonError(error);
      if (const auto error = doc.get_object().get(top)) return jsonError(error);
      for (auto entry : top) {
        od::field field;
        if (const auto error = std::move(entry).get(field)) return jsonError(error);
        if (matchKey(field, kPackedEnvelopeKeys, kEnvelopeKeys, 2) != 1) continue;
        od::object content;
        if (const auto error = field.value().get_object().get(content)) {
          return isTypeError(error) ? std::string(kNotARecord) : jsonError(error);
        }
        contentError = readContent(content, lineNumber, record);
        break;
      }
    }
    if (!contentError.empty()) return contentError;
    return std::nullopt;
  }

  // Reading on demand stops at the first value of the wrong kind without
  // looking at the rest; whether the line is JSON at all is then asked of a
  // parser that checks everything (only lines that are no record pay for it).
  std::string notARecord() { return domVerdict().value_or(kNotARecord); }

  // The fault of the line as JSON, or nothing when it is well-formed.
  std::optional<std::string> domVerdict() {
    if (_dom.allocate(std::max<std::size_t>(_length, 64), kMaxNesting) != simdjson::SUCCESS) {
      return jsonError(simdjson::MEMALLOC);
    }
    simdjson::dom::element element;
    if (const auto error = _dom.parse(_padded.data(), _length, false).get(element)) return jsonError(error);
    return std::nullopt;
  }

  enum class Type { CodePoint, Frame, Hierarchy, Statistic, Duration, Link, TraceLine, Unknown };

  void setType(std::string_view type) {
    _type.assign(type);
    _kind = type == kFrameType       ? Type::Frame
            : type == kHierarchyType ? Type::Hierarchy
            : type == kStatisticType ? Type::Statistic
            : type == kCodePointType ? Type::CodePoint
            : type == kDurationType  ? Type::Duration
            : type == kFrameLinkType ? Type::Link
            : type == kTraceLineType ? Type::TraceLine
                                     : Type::Unknown;
  }

  std::optional<std::string> typeProblem() const {
    if (_kind != Type::Duration && _kind != Type::Unknown) return std::nullopt;
    if (_kind == Type::Duration) {
      return "a " + inQuotes(kDurationType) + " record stands only inside a statistic record; line skipped";
    }
    return "unknown record type " + inQuotes(displayName(_type)) + "; line skipped";
  }

  std::string readContent(od::object content, std::size_t lineNumber, ParsedRecord& record) {
    if (typeProblem()) return {};  // reported once the whole line is read
    using Kind = ContentReader::Kind;
    ContentReader fields(_type);
    record.motherId.reset();
    record.startTimeUs.reset();
    record.thread.reset();
    if (_kind == Type::CodePoint) {
      record.kind = ParsedRecord::Kind::CodePoint;
      CodePoint& c = record.codePoint;
      c.recordLine = lineNumber;
      fields.expect("id", kKey_id, Kind::Unsigned, &c.id);
      fields.expect("function_name", kKey_function_name, Kind::String, &c.functionName);
      fields.expect("file_name", kKey_file_name, Kind::String, &c.fileName);
      fields.expect("line_number", kKey_line_number, Kind::Signed, &c.lineNumber);
    } else if (_kind == Type::Frame) {
      record.kind = ParsedRecord::Kind::Frame;
      fields.expect("id", kKey_id, Kind::Unsigned, &record.frameId);
      fields.expect("code_point_id", kKey_code_point_id, Kind::Unsigned, &record.codePointId);
    } else if (_kind == Type::Link) {
      record.kind = ParsedRecord::Kind::Link;
      fields.expect("frame_id", kKey_frame_id, Kind::Unsigned, &record.frameId);
      fields.expect(rec::kLinkedFrameIdKey, kKey_linked_frame_id, Kind::Unsigned, &record.linkedFrameId);
    } else if (_kind == Type::TraceLine) {
      record.kind = ParsedRecord::Kind::TraceLine;
      TraceLine& t = record.traceLine;
      t.recordLine = lineNumber;
      fields.expect("thread", kKey_thread, Kind::Unsigned, &t.thread);
      fields.expect(rec::kTimeUsKey, kKey_time_us, Kind::Signed, &t.timeUs);
      fields.expect(rec::kChannelKey, kKey_channel, Kind::String, &t.channel);
      fields.expect(rec::kLevelKey, kKey_level, Kind::String, &t.level);
      fields.expect(rec::kTextKey, kKey_text, Kind::String, &t.text);
    } else if (_kind == Type::Hierarchy) {
      record.kind = ParsedRecord::Kind::Hierarchy;
      fields.expect("mother_id", kKey_mother_id, Kind::UnsignedOrNull, &record.motherId);
      fields.expect("child_id", kKey_child_id, Kind::Unsigned, &record.frameId);
    } else {
      record.kind = ParsedRecord::Kind::Statistic;
      FrameStatistic& s = record.statistic;
      s.recordLine = lineNumber;
      fields.expect("frame_id", kKey_frame_id, Kind::Unsigned, &record.frameId);
      fields.expect("call_number", kKey_call_number, Kind::Signed, &s.callNumber);
      fields.expect("opening_phase", kKey_opening_phase, Kind::Duration, &s.opening);
      fields.expect("content_phase", kKey_content_phase, Kind::Duration, &s.content);
      fields.expect("closing_phase", kKey_closing_phase, Kind::Duration, &s.closing);
      fields.expect("start_time", kKey_start_time, Kind::OptionalSigned, &record.startTimeUs);
      fields.expect("thread", kKey_thread, Kind::OptionalUnsigned, &record.thread);
    }
    return fields.read(content);
  }

  od::parser _parser;
  simdjson::dom::parser _dom;
  std::vector<char> _padded;
  std::size_t _length = 0;
  std::string _type;
  Type _kind = Type::Unknown;
  bool _utf8Error = false;
  std::string _repaired;  // the line with its UTF-8 repaired, when it needs it
};

ZELMatRecordLineParser::ZELMatRecordLineParser() : _impl(std::make_unique<Impl>()) {}
ZELMatRecordLineParser::~ZELMatRecordLineParser() = default;

std::optional<std::string> ZELMatRecordLineParser::parse(std::string_view line, std::size_t lineNumber,
                                                         ParsedRecord& record, bool trackerLayout) {
  return _impl->parse(line, lineNumber, record, trackerLayout);
}

}  // namespace mat::report
