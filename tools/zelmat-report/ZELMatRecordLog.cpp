// Reading and resolving a performance tracker's JSON records.
#include "ZELMatRecordLog.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZELMatReportText.h"

namespace mat::report {
namespace {

using nlohmann::json;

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

// The records of one kind as they stood in the input, before resolution.
struct RawFrame {
  std::uint64_t id = 0;
  std::uint64_t codePointId = 0;
  std::size_t line = 0;
};
struct RawHierarchy {
  std::optional<std::uint64_t> motherId;
  std::uint64_t childId = 0;
  std::size_t line = 0;
};
struct RawStatistic {
  std::uint64_t frameId = 0;
  FrameStatistic statistic;
};

struct RawRecords {
  std::vector<CodePoint> codePoints;
  std::vector<RawFrame> frames;
  std::vector<RawHierarchy> hierarchy;
  std::vector<RawStatistic> statistics;
};

// Reads the fields of one record's content; the first missing or mistyped
// field leaves its message in `error` and makes every later read fail too.
class FieldReader {
 public:
  FieldReader(const json& content, std::string recordName)
      : _content(content), _recordName(std::move(recordName)) {}

  bool unsignedField(const char* key, std::uint64_t& out) {
    const json* value = find(key);
    if (value == nullptr || !value->is_number_unsigned()) return fail(key, "an unsigned integer");
    out = value->get<std::uint64_t>();
    return true;
  }

  // Unsigned or null; null leaves `out` empty.
  bool unsignedOrNullField(const char* key, std::optional<std::uint64_t>& out) {
    const json* value = find(key);
    if (value != nullptr && value->is_null()) {
      out.reset();
      return true;
    }
    if (value == nullptr || !value->is_number_unsigned()) return fail(key, "an unsigned integer or null");
    out = value->get<std::uint64_t>();
    return true;
  }

  bool signedField(const char* key, std::int64_t& out) {
    const json* value = find(key);
    if (value == nullptr || !value->is_number_integer()) return fail(key, "a signed integer");
    if (value->is_number_unsigned()) {
      // Above the signed range, the value cannot be a signed 64-bit number.
      const auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(key, "a signed integer");
      }
      out = static_cast<std::int64_t>(u);
    } else {
      out = value->get<std::int64_t>();
    }
    return true;
  }

  bool stringField(const char* key, std::string& out) {
    const json* value = find(key);
    if (value == nullptr || !value->is_string()) return fail(key, "a string");
    out = value->get<std::string>();
    return true;
  }

  // A nested "mat::clock::TimerDuration" record.
  bool durationField(const char* key, PhaseDuration& out) {
    const json* value = find(key);
    if (value == nullptr || !isEnvelope(*value) || (*value)["type"].get_ref<const std::string&>() != kDurationType) {
      return fail(key, "a " + inQuotes(kDurationType) + " record");
    }
    FieldReader nested(value->at("content"), _recordName);
    nested._prefix = _prefix + key + ".";
    if (!nested.signedField("elapsedTime", out.elapsedTime) || !nested.signedField("cpuTime", out.cpuTime)) {
      _error = nested._error;
      return false;
    }
    return true;
  }

  const std::string& error() const { return _error; }

  static bool isEnvelope(const json& record) {
    return record.is_object() && record.contains("type") && record["type"].is_string() &&
           record.contains("content") && record["content"].is_object();
  }

 private:
  const json* find(const char* key) const {
    if (!_error.empty()) return nullptr;
    const auto it = _content.find(key);
    return it == _content.end() ? nullptr : &*it;
  }

  bool fail(const char* key, const std::string& expected) {
    if (_error.empty()) {
      _error = _recordName + " record: field " + inQuotes(_prefix + key) + " is missing or not " + expected +
               "; line skipped";
    }
    return false;
  }

  const json& _content;
  std::string _recordName;
  std::string _prefix;
  std::string _error;
};

// The reason nlohmann gives for a parse error, without its prefix and
// without the raw text it last read (which may hold any bytes).
std::string parseErrorText(const json::parse_error& error) {
  std::string what = error.what();
  const auto dash = what.find(" - ");
  std::string reason = dash == std::string::npos ? std::string() : what.substr(dash + 3);
  const auto semicolon = reason.find("; ");
  if (semicolon != std::string::npos) reason.erase(semicolon);
  std::string text = "not valid JSON at column " + std::to_string(error.byte);
  if (!reason.empty()) text += ": " + displayName(reason);
  return text + "; line skipped";
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// The tracker writes names byte for byte, so a name in a legacy code page (a
// Latin-1 Windows path) is not UTF-8, which a JSON parser refuses. Such a
// line is read with each ill-formed byte replaced by U+FFFD, so the record
// and its frames are kept; well-formed lines are returned untouched.
std::string_view asUtf8(std::string_view line, std::string& repaired) {
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t length = utf8SequenceLength(line.substr(at));
    if (length == 0) break;
    at += length;
  }
  if (at == line.size()) return line;
  repaired.assign(line.substr(0, at));
  while (at < line.size()) {
    const std::size_t length = utf8SequenceLength(line.substr(at));
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      ++at;
    } else {
      repaired.append(line.substr(at, length));
      at += length;
    }
  }
  return repaired;
}

class Reader {
 public:
  explicit Reader(ReadOptions options) : _options(options) {}

  // Parses one line into `raw`, or adds a diagnostic.
  void parseLine(std::string_view line, std::size_t lineNumber) {
    if (isBlank(line)) return;
    if (_options.ignoreText && line[line.find_first_not_of(" \t\f\v")] != '{') return;
    ++recordLineCount;

    json record;
    try {
      record = json::parse(asUtf8(line, _repaired));
    } catch (const json::parse_error& error) {
      // nlohmann reports syntax errors only by exception; it ends here.
      diagnose(lineNumber, parseErrorText(error));
      return;
    }
    if (!FieldReader::isEnvelope(record)) {
      diagnose(lineNumber, "not a record: expected a JSON object with a string \"type\" and an object "
                           "\"content\"; line skipped");
      return;
    }
    const std::string type = record["type"].get<std::string>();
    const json& content = record["content"];
    FieldReader fields(content, inQuotes(type));

    if (type == kCodePointType) {
      CodePoint codePoint;
      codePoint.recordLine = lineNumber;
      if (fields.unsignedField("id", codePoint.id) && fields.stringField("function_name", codePoint.functionName) &&
          fields.stringField("file_name", codePoint.fileName) &&
          fields.signedField("line_number", codePoint.lineNumber)) {
        raw.codePoints.push_back(std::move(codePoint));
      }
    } else if (type == kFrameType) {
      RawFrame frame;
      frame.line = lineNumber;
      if (fields.unsignedField("id", frame.id) && fields.unsignedField("code_point_id", frame.codePointId)) {
        raw.frames.push_back(frame);
      }
    } else if (type == kHierarchyType) {
      RawHierarchy link;
      link.line = lineNumber;
      if (fields.unsignedOrNullField("mother_id", link.motherId) && fields.unsignedField("child_id", link.childId)) {
        raw.hierarchy.push_back(link);
      }
    } else if (type == kStatisticType) {
      RawStatistic parsed;
      FrameStatistic& s = parsed.statistic;
      s.recordLine = lineNumber;
      if (fields.unsignedField("frame_id", parsed.frameId) && fields.signedField("call_number", s.callNumber) &&
          fields.durationField("opening_phase", s.opening) && fields.durationField("content_phase", s.content) &&
          fields.durationField("closing_phase", s.closing)) {
        raw.statistics.push_back(parsed);
      }
    } else if (type == kDurationType) {
      diagnose(lineNumber, "a " + inQuotes(kDurationType) + " record stands only inside a statistic record; line skipped");
      return;
    } else {
      diagnose(lineNumber, "unknown record type " + inQuotes(displayName(type)) + "; line skipped");
      return;
    }
    if (!fields.error().empty()) diagnose(lineNumber, fields.error());
  }

  void diagnose(std::size_t line, std::string message) { diagnostics.push_back({line, std::move(message)}); }

  RawRecords raw;
  std::vector<Diagnostic> diagnostics;
  std::size_t recordLineCount = 0;

 private:
  ReadOptions _options;
  std::string _repaired;  // scratch for lines that need repair
};

struct Resolution {
  std::map<std::uint64_t, CodePoint> codePoints;
  std::vector<Frame> frames;
  std::size_t kept = 0;
};

std::string frameName(std::uint64_t id) { return "frame " + std::to_string(id); }
std::string atLine(std::size_t line) { return "(first at line " + std::to_string(line) + ")"; }

// Links the records by identifier, orders the frames mothers first and
// derives each frame's recursion depth and self time.
Resolution resolve(const RawRecords& raw, std::vector<Diagnostic>& diagnostics) {
  auto diagnose = [&](std::size_t line, std::string message) { diagnostics.push_back({line, std::move(message)}); };
  Resolution out;

  for (const CodePoint& codePoint : raw.codePoints) {
    const auto [it, inserted] = out.codePoints.try_emplace(codePoint.id, codePoint);
    const CodePoint& first = it->second;
    if (inserted || (first.functionName == codePoint.functionName && first.fileName == codePoint.fileName &&
                     first.lineNumber == codePoint.lineNumber)) {
      // The same description twice is what two trackers sharing one stream write.
      ++out.kept;
      continue;
    }
    diagnose(codePoint.recordLine, "code point " + std::to_string(codePoint.id) + " described again differently " +
                                       atLine(first.recordLine) + "; line skipped");
  }

  std::vector<Frame> frames;
  std::unordered_map<std::uint64_t, std::size_t> frameIndex;
  for (const RawFrame& rawFrame : raw.frames) {
    if (const auto it = frameIndex.find(rawFrame.id); it != frameIndex.end()) {
      diagnose(rawFrame.line, frameName(rawFrame.id) + " described again " + atLine(frames[it->second].recordLine) +
                                  "; line skipped");
      continue;
    }
    if (!out.codePoints.contains(rawFrame.codePointId)) {
      diagnose(rawFrame.line, frameName(rawFrame.id) + " belongs to code point " +
                                  std::to_string(rawFrame.codePointId) + ", which no " + inQuotes(kCodePointType) +
                                  " record describes; line skipped");
      continue;
    }
    frameIndex.emplace(rawFrame.id, frames.size());
    Frame frame;
    frame.id = rawFrame.id;
    frame.codePointId = rawFrame.codePointId;
    frame.recordLine = rawFrame.line;
    frames.push_back(std::move(frame));
    ++out.kept;
  }
  const std::size_t n = frames.size();

  std::vector<const RawHierarchy*> linkOf(n, nullptr);
  for (const RawHierarchy& link : raw.hierarchy) {
    const auto it = frameIndex.find(link.childId);
    if (it == frameIndex.end()) {
      diagnose(link.line, inQuotes(kHierarchyType) + " record for " + frameName(link.childId) + ", which no " +
                              inQuotes(kFrameType) + " record describes; line skipped");
      continue;
    }
    if (const RawHierarchy* first = linkOf[it->second]) {
      diagnose(link.line, frameName(link.childId) + " has a second " + inQuotes(kHierarchyType) + " record " +
                              atLine(first->line) + "; line skipped");
      continue;
    }
    linkOf[it->second] = &link;
    ++out.kept;
  }

  std::vector<std::optional<std::size_t>> mother(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RawHierarchy* link = linkOf[i];
    if (link == nullptr) {
      diagnose(frames[i].recordLine,
               frameName(frames[i].id) + " has no " + inQuotes(kHierarchyType) + " record; taken as a root frame");
      continue;
    }
    if (!link->motherId) continue;
    const auto it = frameIndex.find(*link->motherId);
    if (it == frameIndex.end()) {
      diagnose(link->line, "mother " + frameName(*link->motherId) + " of " + frameName(frames[i].id) + " has no " +
                               inQuotes(kFrameType) + " record; " + frameName(frames[i].id) + " taken as a root frame");
      continue;
    }
    mother[i] = it->second;
  }

  for (const RawStatistic& parsed : raw.statistics) {
    const auto it = frameIndex.find(parsed.frameId);
    if (it == frameIndex.end()) {
      diagnose(parsed.statistic.recordLine, "statistic for " + frameName(parsed.frameId) + ", which no " +
                                                inQuotes(kFrameType) + " record describes; line skipped");
      continue;
    }
    Frame& frame = frames[it->second];
    if (frame.statistic) {
      diagnose(parsed.statistic.recordLine, frameName(parsed.frameId) + " has a second statistic record " +
                                                atLine(frame.statistic->recordLine) + "; line skipped");
      continue;
    }
    frame.statistic = parsed.statistic;
    ++out.kept;
  }

  // Depth-first walk from the roots, counting the open frames of each code
  // point as the tracker did; iterative, since a deep recursion in the
  // records must not become a deep recursion here.
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (mother[i]) children[*mother[i]].push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<bool> visited(n, false);
  std::vector<std::uint64_t> depth(n, 0);
  std::unordered_map<std::uint64_t, std::uint64_t> openCount;
  struct Step {
    std::size_t frame;
    std::size_t nextChild;
  };
  std::vector<Step> path;
  auto walkFrom = [&](std::size_t root) {
    auto enter = [&](std::size_t f) {
      visited[f] = true;
      depth[f] = openCount[frames[f].codePointId]++;
      order.push_back(f);
      path.push_back({f, 0});
    };
    enter(root);
    while (!path.empty()) {
      const Step top = path.back();
      if (top.nextChild < children[top.frame].size()) {
        ++path.back().nextChild;
        enter(children[top.frame][top.nextChild]);
      } else {
        --openCount[frames[top.frame].codePointId];
        path.pop_back();
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!mother[i]) walkFrom(i);
  }
  // What the walk did not reach hangs on a loop of mothers. Going up from
  // such a frame never reaches a root, so it comes back to a frame already
  // passed: that frame is on the loop, and cutting its mother link opens it.
  std::vector<std::size_t> passedOnWayFrom(n, n);
  for (std::size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    std::size_t f = start;
    while (passedOnWayFrom[f] != start) {
      passedOnWayFrom[f] = start;
      f = *mother[f];
    }
    diagnose(linkOf[f]->line, inQuotes(kHierarchyType) + " records loop back to " + frameName(frames[f].id) + "; " +
                                  frameName(frames[f].id) + " taken as a root frame");
    std::erase(children[*mother[f]], f);
    mother[f].reset();
    walkFrom(f);
  }

  std::vector<std::size_t> newIndex(n);
  for (std::size_t k = 0; k < n; ++k) newIndex[order[k]] = k;
  out.frames.reserve(n);
  for (const std::size_t i : order) {
    Frame frame = std::move(frames[i]);
    if (mother[i]) frame.mother = newIndex[*mother[i]];
    frame.recursionDepth = depth[i];
    out.frames.push_back(std::move(frame));
  }

  std::vector<std::int64_t> childContent(n, 0);
  for (const Frame& frame : out.frames) {
    if (frame.mother && frame.statistic) {
      childContent[*frame.mother] = saturatingAdd(childContent[*frame.mother], frame.statistic->content.elapsedTime);
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    Frame& frame = out.frames[k];
    if (frame.statistic) frame.selfTime = saturatingSub(frame.statistic->content.elapsedTime, childContent[k]);
  }
  return out;
}

}  // namespace

ZELMatRecordLog ZELMatRecordLog::read(std::istream& in, ReadOptions options) {
  Reader reader(options);
  std::string line;
  std::size_t lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reader.parseLine(line, lineNumber);
  }

  ZELMatRecordLog log;
  log._readFailed = in.bad();
  log._recordLineCount = reader.recordLineCount;
  Resolution resolved = resolve(reader.raw, reader.diagnostics);
  log._codePoints = std::move(resolved.codePoints);
  log._frames = std::move(resolved.frames);
  log._keptRecordCount = resolved.kept;
  log._diagnostics = std::move(reader.diagnostics);
  std::stable_sort(log._diagnostics.begin(), log._diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  return log;
}

}  // namespace mat::report
