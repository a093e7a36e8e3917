// ZELMatRecordLog: the frames and code points of a performance tracker's JSON
// records, read from a text stream and checked against each other.
//
// A tracker writes one record per line: a "ZELMatCodePointDescriptor" before
// the first frame of each code point, a "FrameHierarchy" and a
// "ZELMatFrameDescriptor" when a frame opens, and a
// "ZELMatFramePerformanceStatistic" (with its three nested
// "mat::clock::TimerDuration" phases) when it closes. Reading keeps every
// record that makes sense and reports each one that does not as a
// Diagnostic naming its line; the rest of the input is still read.
//
//   std::ifstream in("tracker.jsonl");
//   const auto log = mat::report::ZELMatRecordLog::read(in);
//   for (const auto& d : log.diagnostics()) std::cerr << "tracker.jsonl:" << d.line << ": " << d.message << '\n';
//   if (!log.hasReport()) return 1;        // lines were there, but none was a usable record
//   for (const auto& frame : log.frames()) ... frame.selfTime, frame.recursionDepth ...
//
// Records may come in any order: a frame refers to its code point, a
// hierarchy record to its two frames and a statistic to its frame by
// identifier, and the references are resolved as the records come. A
// reference to something no record describes is a diagnostic, as are
// duplicates (the first record wins) and a hierarchy that loops (the loop is
// cut and its frame becomes a root).
//
// The log holds the whole input; ZELMatFrameStream (which this reads through)
// hands the frames over one by one instead, in memory that does not grow
// with them. The record types below are shared by both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mat::report {

// A problem with one line of the input, numbered from 1.
struct Diagnostic {
  std::size_t line = 0;
  std::string message;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct CodePoint {
  std::uint64_t id = 0;
  std::string functionName;
  std::string fileName;
  std::int64_t lineNumber = 0;
  std::size_t recordLine = 0;
};

// Microseconds of one phase of a frame.
struct PhaseDuration {
  std::int64_t elapsedTime = 0;
  std::int64_t cpuTime = 0;
};

struct FrameStatistic {
  std::int64_t callNumber = 0;
  PhaseDuration opening;
  PhaseDuration content;
  PhaseDuration closing;
  std::size_t recordLine = 0;
};

struct Frame {
  std::uint64_t id = 0;
  std::uint64_t codePointId = 0;
  std::size_t recordLine = 0;
  // Index of the mother frame in ZELMatRecordLog::frames(); empty for a root.
  std::optional<std::size_t> mother;
  // Absent when the frame never closed or its statistic could not be made.
  std::optional<FrameStatistic> statistic;
  // Number of ancestors of the same code point (0 when not recursive).
  std::uint64_t recursionDepth = 0;
  // Content time minus the content times of the direct child frames that
  // have a statistic; present exactly when `statistic` is.
  std::optional<std::int64_t> selfTime;
};

struct ReadOptions {
  // Skip, without a diagnostic, every line whose first non-blank character
  // is not '{': the readable report and "Recurrence depth: " lines that share
  // standard output with the records when a tracker writes there.
  bool ignoreText = false;
};

class ZELMatRecordLog {
 public:
  // Reads `in` to its end. Blank lines are ignored; a line end may be "\n"
  // or "\r\n". The limits of ZELMatFrameStream apply (line length, nesting).
  static ZELMatRecordLog read(std::istream& in, ReadOptions options = {});

  // Described code points by identifier; of a code point described anew
  // (runs concatenated in one input), the first description.
  const std::map<std::uint64_t, CodePoint>& codePoints() const { return _codePoints; }

  // Every usable frame, each after its mother.
  const std::vector<Frame>& frames() const { return _frames; }

  // Every problem found, in line order.
  const std::vector<Diagnostic>& diagnostics() const { return _diagnostics; }

  // Lines that were taken as records (not blank, not skipped as text).
  std::size_t recordLineCount() const { return _recordLineCount; }

  // Records that were kept.
  std::size_t keptRecordCount() const { return _keptRecordCount; }

  // True when reading stopped on an input error rather than at the end.
  bool readFailed() const { return _readFailed; }

  // Something can be reported: some record was kept, or the input held no
  // record line at all (an empty report is a true report of empty input).
  bool hasReport() const { return _keptRecordCount > 0 || _recordLineCount == 0; }

 private:
  std::map<std::uint64_t, CodePoint> _codePoints;
  std::vector<Frame> _frames;
  std::vector<Diagnostic> _diagnostics;
  std::size_t _recordLineCount = 0;
  std::size_t _keptRecordCount = 0;
  bool _readFailed = false;
};

}  // namespace mat::report
