// Parsing one JSON line into a record (simdjson on demand) and cutting a
// stream into bounded lines.
#include "ZELMatRecordLine.h"

#include <array>
#include <cstring>
#include <istream>

#include <simdjson.h>

#include "ZELMatReportText.h"

namespace mat::report {
namespace {

namespace od = simdjson::ondemand;

// Turns raw input into ParsedRecord values in two stages that do not call each other.
// ZELMatLineSplitter hands out views into its own buffer, one per line, and ZELMatRecordLineParser
// checks one such line and either fills the caller's record or returns a message saying why the
// line is skipped. The parser pads the line, walks the outer object for "type" and "content", then
// gives the content to a ContentReader loaded with the fields of that type. Both classes reuse
// their buffers from line to line, so a view from the splitter must be used up before the next
// line is asked for.
constexpr std::string_view kDurationType = "mat::clock::TimerDuration";
constexpr std::string_view kCodePointType = "ZELMatCodePointDescriptor";
constexpr std::string_view kFrameType = "ZELMatFrameDescriptor";
constexpr std::string_view kStatisticType = "ZELMatFramePerformanceStatistic";
constexpr std::string_view kHierarchyType = "FrameHierarchy";

std::string inQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

const char* const kNotARecord =
    "not a record: expected a JSON object with a string \"type\" and an object \"content\"; line skipped";

// The message for errors that concern the line as JSON rather than one field. parseLoaded()
// recognises the result by its first words "not valid JSON", so a change of that wording must be
// made there too.
std::string jsonError(simdjson::error_code error) {
  if (error == simdjson::DEPTH_ERROR) {
    return "nested deeper than " + std::to_string(ZELMatRecordLineParser::kMaxNesting) + " levels; line skipped";
  }
  return std::string("not valid JSON: ") + simdjson::error_message(error) + "; line skipped";
}

// Errors that say the value is there but is not of the kind asked for.
bool isTypeError(simdjson::error_code error) { return error == simdjson::INCORRECT_TYPE; }
// problem() asks isTypeError() before this, so a value of the wrong kind is described as such and
// not as out of range.
bool isRangeError(simdjson::error_code error) {
  return error == simdjson::NUMBER_OUT_OF_RANGE || error == simdjson::NUMBER_ERROR;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Also checks the length, so a sequence cut off by the end of the text counts as ill-formed. The
  // default bounds fit any continuation byte; some lead bytes narrow them for the second byte.
  const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only encode ASCII in two bytes, which UTF-8 forbids.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // be a surrogate: E0 80 80 and ED A0 80 both give 0.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would lie
    // beyond U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// `line` with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view line) {
  std::string repaired;
  repaired.reserve(line.size() + 16);
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t length = utf8SequenceLength(line.substr(at));
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      // Advances by one byte only, so that a good character right after a broken one is kept. The
      // bytes E2 82 41 become two replacement characters and "A": neither E2 nor 82 starts a whole
      // sequence, 41 does.
      ++at;
    } else {
      repaired.append(line.substr(at, length));
      at += length;
    }
  }
  return repaired;
}

// The fields of one record's content, read in whatever order they come. The
// first problem met is kept as the record's message; messages are only
// built when there is one, since this runs for every line.
class ContentReader {
 public:
  // The kind fixes both the accepted JSON value and the C++ type behind `target`. OrNull means the
  // key must be there but may be null; Optional means the key may be absent, while a null under it
  // is still an error.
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

  // The target is a bare pointer that readValue() casts by `kind`, so the two must agree: Unsigned
  // needs a std::uint64_t, OptionalSigned a std::optional<std::int64_t>, Duration a PhaseDuration.
  // The count is not checked against the array's eight places; the statistic record takes the
  // most, seven.
  void expect(std::string_view key, Kind kind, void* target) { _fields[_count++] = {key, kind, target, false}; }

  // Reads `object`'s fields into the targets; the error text, or empty.
  std::string read(od::object object) {
    for (auto entry : object) {
      od::field field;
      // The parser moves forward only, so an error while stepping to the next field ends the
      // reading of the whole line.
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      std::string_view key;
      if (const auto error = field.unescaped_key().get(key)) return jsonError(error);
      Field* match = nullptr;
      for (std::size_t i = 0; i < _count; ++i) {
        if (key == _fields[i].key) {
          match = &_fields[i];
          break;
        }
      }
      if (match == nullptr) continue;  // other fields are skipped unread
      // A key that occurs twice is read twice, and the later value stays in the target.
      match->seen = true;
      std::string error = readValue(*match, field.value());
      if (!error.empty()) return error;
    }
    // Absence can only be judged once all fields have been seen, because their order is free. The
    // first missing field in the order of the expect() calls is the one reported.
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

  // Gives, for example, "ZELMatFramePerformanceStatistic" record: field "opening_phase.cpuTime",
  // with both names in quotes.
  std::string fieldText(const Field& f) const {
    std::string path(_prefix);
    path += f.key;
    return inQuotes(_type) + " record: field " + inQuotes(path);
  }
  std::string missing(const Field& f) const {
    return fieldText(f) + " is missing or not " + expected(f.kind) + "; line skipped";
  }
  std::string outOfRange(const Field& f) const {
    return fieldText(f) + " is a number out of the range of " + expected(f.kind) + " (64 bits); line skipped";
  }
  // Sorts a parser error into a complaint about this field or one about the line's JSON; the
  // latter does not name the field.
  std::string problem(const Field& f, simdjson::error_code error) const {
    if (isTypeError(error)) return missing(f);
    if (isRangeError(error)) return outOfRange(f);
    return jsonError(error);
  }

  std::string readValue(const Field& f, od::value value) {
    switch (f.kind) {
      case Kind::UnsignedOrNull: {
        bool isNull = false;
        // Null is tested first because get_uint64() would reject it. It empties the target, which
        // for "mother_id" means a root frame.
        if (const auto error = value.is_null().get(isNull)) return problem(f, error);
        auto& out = *static_cast<std::optional<std::uint64_t>*>(f.target);
        if (isNull) {
          out.reset();
          return {};
        }
        std::uint64_t u = 0;
        if (const auto error = value.get_uint64().get(u)) return problem(f, error);
        out = u;
        return {};
      }
      case Kind::Unsigned: {
        if (const auto error = value.get_uint64().get(*static_cast<std::uint64_t*>(f.target))) return problem(f, error);
        return {};
      }
      case Kind::OptionalUnsigned: {
        // Read into a local first, so the optional is set only when the number was good.
        std::uint64_t u = 0;
        if (const auto error = value.get_uint64().get(u)) return problem(f, error);
        *static_cast<std::optional<std::uint64_t>*>(f.target) = u;
        return {};
      }
      case Kind::Signed: {
        if (const auto error = value.get_int64().get(*static_cast<std::int64_t*>(f.target))) return problem(f, error);
        return {};
      }
      case Kind::OptionalSigned: {
        std::int64_t i = 0;
        if (const auto error = value.get_int64().get(i)) return problem(f, error);
        *static_cast<std::optional<std::int64_t>*>(f.target) = i;
        return {};
      }
      case Kind::String: {
        std::string_view text;
        if (const auto error = value.get_string().get(text)) return problem(f, error);
        // Copied, since the view points into the parser's string buffer, which the next line
        // overwrites.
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
    // Filled locally and copied to the target only once type and content have both been accepted.
    PhaseDuration duration;
    for (auto entry : envelope) {
      od::field field;
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      std::string_view key;
      if (const auto error = field.unescaped_key().get(key)) return jsonError(error);
      if (key == "type") {
        std::string_view type;
        const auto error = field.value().get_string().get(type);
        // A "type" that is not a string is no reason to stop here: rightType stays false and the
        // field is reported at the end as not being a duration record.
        if (error && !isTypeError(error)) return jsonError(error);
        rightType = !error && type == kDurationType;
      } else if (key == "content") {
        od::object content;
        if (const auto error = field.value().get_object().get(content)) return problem(f, error);
        // Only the statistic nests records, one level deep.
        const std::string_view path = f.key == "opening_phase"   ? "opening_phase."
                                      : f.key == "content_phase" ? "content_phase."
                                                                 : "closing_phase.";
        // The nested reader keeps the outer type name and gets the path as prefix, so its messages
        // point to the full field. The paths are string literals, as the reader holds only views
        // of them.
        ContentReader nested(_type, path);
        nested.expect("elapsedTime", Kind::Signed, &duration.elapsedTime);
        nested.expect("cpuTime", Kind::Signed, &duration.cpuTime);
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
  std::size_t _count = 0;
};

}  // namespace

// Holds what is reused between lines: the simdjson parser, the padded copy of the line and the
// last type name. One instance therefore works on one line at a time.
class ZELMatRecordLineParser::Impl {
 public:
  Impl() {
    // A failure here leaves the parser empty; parse() allocates again.
    if (_parser.allocate(4096, kMaxNesting) != simdjson::SUCCESS) return;
  }

  std::optional<std::string> parse(std::string_view line, std::size_t lineNumber, ParsedRecord& record) {
    // The bytes are repaired only after the parser has complained about them, so well-formed lines
    // are not scanned and copied a second time. If the repaired line fails as well, its own
    // message is the one returned.
    load(line);
    auto result = parseLoaded(lineNumber, record);
    if (result && _utf8Error) {
      // Read again with the ill-formed bytes replaced.
      load(repairedUtf8(line));
      result = parseLoaded(lineNumber, record);
    }
    return result;
  }

 private:
  // Copies the line into a buffer with the padding that the parser reads past
  // the end of its input.
  void load(std::string_view line) {
    // The buffer only grows. The padding is blanked for each line, because a longer line before
    // may have left its text there.
    if (_padded.size() < line.size() + simdjson::SIMDJSON_PADDING) {
      _padded.assign(line.size() + simdjson::SIMDJSON_PADDING, ' ');
    }
    std::memcpy(_padded.data(), line.data(), line.size());
    std::memset(_padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
    _length = line.size();
  }

  std::optional<std::string> parseLoaded(std::size_t lineNumber, ParsedRecord& record) {
    _utf8Error = false;
    // Lines longer than any before need bigger parser tables. The depth limit is passed again,
    // since each allocation sets it anew.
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
      return isTypeError(error) ? std::string(kNotARecord) : jsonError(error);
    }
    // With "type" first, one pass does everything. With "content" first it can only be noted, as
    // the fields to expect are not known yet.
    bool haveType = false, contentSeen = false, contentRead = false;
    std::string contentError;
    for (auto entry : top) {
      od::field field;
      if (const auto error = std::move(entry).get(field)) return jsonError(error);
      std::string_view key;
      if (const auto error = field.unescaped_key().get(key)) return jsonError(error);
      if (key == "type") {
        std::string_view type;
        if (const auto error = field.value().get_string().get(type)) {
          return isTypeError(error) ? std::string(kNotARecord) : jsonError(error);
        }
        _type.assign(type);
        haveType = true;
      } else if (key == "content") {
        contentSeen = true;
        if (haveType) {
          od::object content;
          if (const auto error = field.value().get_object().get(content)) {
            return isTypeError(error) ? std::string(kNotARecord) : jsonError(error);
          }
          contentError = readContent(content, lineNumber, record);
          contentRead = true;
          // Broken JSON cannot be read further, so it is returned at once. A complaint about a
          // field waits, so that an error in the rest of the line takes precedence over it.
          if (!contentError.empty() && contentError.rfind("not valid JSON", 0) == 0) return contentError;
        }
      }
    }
    // Past the object there must be nothing but blanks.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return jsonError(simdjson::TRAILING_CONTENT);
    // Must come before typeProblem(): without a "type" in this line, _type still holds the one of
    // an earlier line.
    if (!haveType || !contentSeen) return std::string(kNotARecord);
    if (const auto message = typeProblem()) return message;
    // contentSeen is true here, so the second pass finds the key. A line such as
    // {"content":{...},"type":"FrameHierarchy"} takes this way.
    if (!contentRead) {
      // "content" came before "type": read the line again for it.
      if (const auto error = _parser.iterate(_padded.data(), _length, _padded.size()).get(doc)) return jsonError(error);
      if (const auto error = doc.get_object().get(top)) return jsonError(error);
      for (auto entry : top) {
        od::field field;
        if (const auto error = std::move(entry).get(field)) return jsonError(error);
        std::string_view key;
        if (const auto error = field.unescaped_key().get(key)) return jsonError(error);
        if (key != "content") continue;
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

  // Empty for the four types that may stand alone on a line. Used as a plain test by readContent()
  // and for its message by parseLoaded().
  std::optional<std::string> typeProblem() const {
    if (_type == kCodePointType || _type == kFrameType || _type == kHierarchyType || _type == kStatisticType) {
      return std::nullopt;
    }
    if (_type == kDurationType) {
      return "a " + inQuotes(kDurationType) + " record stands only inside a statistic record; line skipped";
    }
    return "unknown record type " + inQuotes(displayName(_type)) + "; line skipped";
  }

  std::string readContent(od::object content, std::size_t lineNumber, ParsedRecord& record) {
    if (typeProblem()) return {};  // reported once the whole line is read
    using Kind = ContentReader::Kind;
    // The reader holds a view of _type, which must stay unchanged until read() returns.
    ContentReader fields(_type);
    // The caller may pass the same record for many lines. These three may be empty in a valid
    // record, so a value left from an earlier line would look like one of this line. Members that
    // belong to other kinds are not cleared; `kind` tells which ones count.
    record.motherId.reset();
    record.startTimeUs.reset();
    record.thread.reset();
    if (_type == kCodePointType) {
      record.kind = ParsedRecord::Kind::CodePoint;
      CodePoint& c = record.codePoint;
      c.recordLine = lineNumber;
      fields.expect("id", Kind::Unsigned, &c.id);
      fields.expect("function_name", Kind::String, &c.functionName);
      fields.expect("file_name", Kind::String, &c.fileName);
      fields.expect("line_number", Kind::Signed, &c.lineNumber);
    } else if (_type == kFrameType) {
      record.kind = ParsedRecord::Kind::Frame;
      fields.expect("id", Kind::Unsigned, &record.frameId);
      fields.expect("code_point_id", Kind::Unsigned, &record.codePointId);
    } else if (_type == kHierarchyType) {
      record.kind = ParsedRecord::Kind::Hierarchy;
      fields.expect("mother_id", Kind::UnsignedOrNull, &record.motherId);
      // frameId serves three kinds: the frame itself, the child in a hierarchy record, and the
      // frame a statistic belongs to.
      fields.expect("child_id", Kind::Unsigned, &record.frameId);
    } else {
      record.kind = ParsedRecord::Kind::Statistic;
      FrameStatistic& s = record.statistic;
      s.recordLine = lineNumber;
      fields.expect("frame_id", Kind::Unsigned, &record.frameId);
      fields.expect("call_number", Kind::Signed, &s.callNumber);
      fields.expect("opening_phase", Kind::Duration, &s.opening);
      fields.expect("content_phase", Kind::Duration, &s.content);
      fields.expect("closing_phase", Kind::Duration, &s.closing);
      // Not every tracker writes these two, so their absence is accepted and leaves the optionals
      // empty.
      fields.expect("start_time", Kind::OptionalSigned, &record.startTimeUs);
      fields.expect("thread", Kind::OptionalUnsigned, &record.thread);
    }
    return fields.read(content);
  }

  od::parser _parser;
  std::vector<char> _padded;
  std::size_t _length = 0;
  std::string _type;
  bool _utf8Error = false;
};

ZELMatRecordLineParser::ZELMatRecordLineParser() : _impl(std::make_unique<Impl>()) {}
// Defaulted here rather than in the class, because unique_ptr can destroy an Impl only where that
// type is complete.
ZELMatRecordLineParser::~ZELMatRecordLineParser() = default;

// Empty when `record` was filled, otherwise the message for the skipped line. After a message the
// record may be partly overwritten and must not be used.
std::optional<std::string> ZELMatRecordLineParser::parse(std::string_view line, std::size_t lineNumber,
                                                         ParsedRecord& record) {
  return _impl->parse(line, lineNumber, record);
}

// --- lines -------------------------------------------------------------

namespace {
constexpr std::size_t kChunk = std::size_t{1} << 20;
}

// The unread bytes are those from _begin up to _end in the buffer; next() takes lines from the
// front and fill() adds bytes at the back.
ZELMatLineSplitter::ZELMatLineSplitter(std::istream& in, std::size_t maxLineBytes)
    : _in(in), _maxLineBytes(maxLineBytes), _buffer(kChunk) {}

// Returns false when no more bytes can come. It may move or reallocate the buffer, which ends the
// life of any view next() gave out before.
bool ZELMatLineSplitter::fill() {
  if (_eof) return false;
  if (_begin > 0) {
    // Keep the unfinished line at the front.
    std::memmove(_buffer.data(), _buffer.data() + _begin, _end - _begin);
    _end -= _begin;
    _begin = 0;
  }
  // With 600 KiB held in a buffer of 1 MiB, 424 KiB are free, less than half a chunk, so it
  // doubles to 2 MiB. next() never calls this with more than _maxLineBytes unread, so even at the
  // upper limit a whole chunk is free and the read below is never for zero bytes.
  if (_buffer.size() - _end < kChunk / 2) {
    // Room for the longest line kept plus one chunk, and no more.
    _buffer.resize(std::min(_buffer.size() * 2, _maxLineBytes + kChunk + 1));
  }
  _in.read(_buffer.data() + _end, static_cast<std::streamsize>(_buffer.size() - _end));
  const auto got = static_cast<std::size_t>(_in.gcount());
  _end += got;
  // A short read at the end of the input sets the fail state too, though its bytes count; only
  // bad() marks a real input error.
  if (!_in) {
    _eof = true;
    _failed = _in.bad();
  }
  // True for the last, short read as well, so that next() still searches those bytes before it
  // gives up.
  return got > 0 || !_eof;
}

// The line comes without its '\n', but a '\r' before it stays. On TooLong and End `line` is left
// untouched, and an overlong line gives TooLong once, however many chunks it spans.
ZELMatLineSplitter::Status ZELMatLineSplitter::next(std::string_view& line) {
  std::size_t searched = _begin;
  for (;;) {
    const char* start = _buffer.data() + searched;
    const void* found = searched < _end ? std::memchr(start, '\n', _end - searched) : nullptr;
    if (found != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - _buffer.data());
      // A whole overlong line can already lie in the buffer, so the limit is checked here too. A
      // line of exactly _maxLineBytes bytes is still accepted.
      if (at - _begin > _maxLineBytes) {
        _begin = at + 1;
        return Status::TooLong;
      }
      line = std::string_view(_buffer.data() + _begin, at - _begin);
      _begin = at + 1;
      return Status::Line;
    }
    if (_end - _begin > _maxLineBytes) {
      // Too long already: drop what is there and skip to the line's end.
      for (;;) {
        // Dropping everything before each fill keeps memory bounded, however long the line is.
        _begin = _end = 0;
        if (!fill() && _end == 0) return Status::TooLong;
        const void* end = std::memchr(_buffer.data(), '\n', _end);
        if (end != nullptr) {
          _begin = static_cast<std::size_t>(static_cast<const char*>(end) - _buffer.data()) + 1;
          return Status::TooLong;
        }
        // The input ended inside the overlong line. It is reported now, and the next call finds
        // nothing left and returns End.
        if (_eof) {
          _begin = _end = 0;
          return Status::TooLong;
        }
      }
    }
    // Remembered as a length, not a position, because fill() may move the line to the front. The
    // search then resumes at the new bytes instead of scanning the old ones again.
    const std::size_t kept = _end - _begin;
    if (!fill()) {
      // Text that ends in '\n' leaves nothing here, so no empty extra line is reported, and empty
      // input gives End at once.
      if (_end == _begin) return Status::End;
      // The last line has no line end.
      line = std::string_view(_buffer.data() + _begin, _end - _begin);
      _begin = _end;
      return Status::Line;
    }
    searched = _begin + kept;
  }
}

}  // namespace mat::report
