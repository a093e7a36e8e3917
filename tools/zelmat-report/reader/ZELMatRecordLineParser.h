// ZELMatRecordLineParser: the low layer of the record reader, which turns one
// line (cut by ZELMatLineFramer) into a ParsedRecord, or into the text of
// the diagnostic that says why the line cannot be one.
//
//   mat::report::ZELMatRecordLineParser parser;
//   mat::report::ParsedRecord record;
//   if (auto error = parser.parse(line, lineNumber, record)) std::cerr << *error << '\n';
//
// The parser reads only the fields it needs, in any order, straight from the
// line's text (simdjson on demand; the tracker's own layout of the frequent
// records is recognised byte for byte first); a number outside the range of its field, a value of the wrong
// type, a nesting deeper than kMaxNesting and text that is not JSON are each
// one message. A line that is not well-formed UTF-8 is read again with each
// maximal ill-formed subpart replaced by one U+FFFD (the toolbox's rule),
// since the tracker writes names byte for byte and a Latin-1 path is not UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ZELMatRecordTypes.h"

namespace mat::report {

// One record of one line; only the fields of `kind` are set.
struct ParsedRecord {
  enum class Kind { CodePoint, Frame, Hierarchy, Statistic, Link, TraceLine };
  Kind kind = Kind::CodePoint;
  CodePoint codePoint;                      // CodePoint (recordLine set)
  std::uint64_t frameId = 0;                // Frame (id), Hierarchy (child), Statistic, Link (linked frame)
  std::uint64_t linkedFrameId = 0;          // Link: the frame that handed the work over
  TraceLine traceLine;                      // TraceLine (recordLine set)
  std::uint64_t codePointId = 0;            // Frame
  std::optional<std::uint64_t> motherId;    // Hierarchy; empty for null
  FrameStatistic statistic;                 // Statistic (recordLine set)
  std::optional<std::int64_t> startTimeUs;  // Statistic, when "start_time" is there
  std::optional<std::uint64_t> thread;      // Statistic, when "thread" is there
};

class ZELMatRecordLineParser {
 public:
  static constexpr std::size_t kMaxNesting = 64;

  ZELMatRecordLineParser();
  ~ZELMatRecordLineParser();
  ZELMatRecordLineParser(const ZELMatRecordLineParser&) = delete;
  ZELMatRecordLineParser& operator=(const ZELMatRecordLineParser&) = delete;

  // Parses `line` (without its line end) into `record`; `lineNumber` goes
  // into the records that keep it. Returns the diagnostic's text when the
  // line is not a usable record. A line in the exact layout the tracker
  // writes (no blank, fields in order) is read without a JSON parser unless
  // `trackerLayout` is false; the result is the same either way.
  std::optional<std::string> parse(std::string_view line, std::size_t lineNumber, ParsedRecord& record,
                                   bool trackerLayout = true);

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace mat::report
