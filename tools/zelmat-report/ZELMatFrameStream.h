// ZELMatFrameStream: the frames of one or more record files, handed to a
// consumer one at a time as soon as each frame's figures are settled.
//
// Every view of zelmat-report (the table, folded stacks, the comparison, the
// HTML page, the frame rows) is a ZELMatFrameSink fed by one pass over the
// input: memory grows with the code points and the frames still open, not
// with the frames already reported.
//
//   struct CountCalls : mat::report::ZELMatFrameSink {
//     std::map<std::string, std::uint64_t> calls;
//     void frame(const mat::report::SettledFrame& f) override { ++calls[f.codePoint->functionName]; }
//   } sink;
//   mat::report::ZELMatFrameStream stream(sink);
//   for (const auto& file : files) {
//     std::ifstream in(file, std::ios::binary);
//     stream.readRun(in, file);          // each file is a run of its own
//   }
//   stream.finish();                     // frames that never closed, last
//   for (const auto& d : stream.diagnostics()) std::cerr << d.file << ':' << d.line << ": " << d.message << '\n';
//
// A frame is settled when its statistic and the statistics of all its
// descendants are known (in the tracker's order: when its statistic record is
// read), or, for a frame that never got one, when its run ends: at the end of
// its readRun(), and at the latest at finish(). Children are always handed
// over before their mother, and every frame of a run before the first frame
// of the next run.
//
// Records in the tracker's order (a frame's hierarchy and frame records
// when it opens, inside the innermost open frame; its statistic when it
// closes, children before their mother) are settled as they come, and only
// the frames still open are kept. From the first record out of that order
// (a file written by hand, records sorted or shuffled) the rest of the run
// is kept until its end and settled then, exactly: a loop of mothers is cut
// open, a frame whose mother has no record is taken as a root, and each
// thing that does not make sense is a diagnostic. A record that names as
// mother a frame already handed over (out of order after it was settled) is
// a diagnostic too, and its frame becomes a root. Identifiers are those of
// the run: frame 0 of one run is not frame 0 of the next, and within a run
// an identifier is free again once its frame is settled, and a code point
// no open frame uses may be described anew (runs concatenated into one file).
//
// Limits: a line longer than kMaxLineBytes and a record nested deeper than
// kMaxNesting levels are skipped with a diagnostic; memory stays bounded by
// the longest line kept, the code points and the open frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZELMatRecordLog.h"

namespace mat::report {

// A frame whose figures are final. The pointers and spans are valid during
// the call to ZELMatFrameSink::frame only.
struct SettledFrame {
  std::size_t run = 0;           // index of the run (input file), from 0
  std::string_view runName;      // the run's name (file name or --run NAME)
  std::uint64_t id = 0;          // frame identifier within its run
  const CodePoint* codePoint = nullptr;   // never null
  std::optional<std::uint64_t> motherId;  // empty for a root frame
  // Code points from the root frame down to this frame (this frame last).
  std::span<const CodePoint* const> stack;
  std::uint64_t recursionDepth = 0;       // ancestors of the same code point
  std::optional<FrameStatistic> statistic;  // empty when the frame never closed
  std::optional<std::int64_t> selfTime;     // present exactly when `statistic` is
  // Present when the records carry them (a tracker that writes start times).
  std::optional<std::int64_t> startTimeUs;  // opening, microseconds since 1970 UTC
  std::optional<std::uint64_t> thread;      // small thread number of the frame
  // Line of the frame's "ZELMatFrameDescriptor" record, from 1.
  std::size_t recordLine = 0;
};

// A problem with one line of one input, numbered from 1.
struct StreamDiagnostic {
  std::string file;
  std::size_t line = 0;
  std::string message;
};

class ZELMatFrameSink {
 public:
  virtual ~ZELMatFrameSink() = default;
  // A code point described for the first time in a run (or described anew
  // for the frames that follow, by a later run in the same input). Its
  // address stays valid, and is the one that the run's frames point to,
  // until the run's last frame has been handed over.
  virtual void codePoint(std::size_t /*run*/, const CodePoint& /*point*/) {}
  virtual void frame(const SettledFrame& frame) = 0;
};

// What one readRun() found.
struct RunReading {
  std::string name;
  std::size_t lineCount = 0;        // lines read, blank ones included
  std::size_t recordLineCount = 0;  // lines taken as records (not blank, not skipped as text)
  std::size_t keptRecordCount = 0;  // records that were kept
  std::size_t frameCount = 0;       // frames handed to the sink
  bool readFailed = false;          // reading stopped on an input error rather than at the end

  // Something can be reported: some record was kept, or the input held no
  // record line at all (an empty report is a true report of empty input).
  bool hasReport() const { return keptRecordCount > 0 || recordLineCount == 0; }
};

class ZELMatFrameStream {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;  // 16 MiB
  static constexpr std::size_t kMaxNesting = 64;                        // levels of [ and {
  // Diagnostics kept by diagnostics() when no handler is set; the rest are
  // only counted, so that a file of garbage cannot fill the memory.
  static constexpr std::size_t kKeptDiagnostics = 10000;

  using DiagnosticHandler = std::function<void(const StreamDiagnostic&)>;

  // `sink` must outlive the stream.
  explicit ZELMatFrameStream(ZELMatFrameSink& sink);
  ~ZELMatFrameStream();
  ZELMatFrameStream(const ZELMatFrameStream&) = delete;
  ZELMatFrameStream& operator=(const ZELMatFrameStream&) = delete;

  // Every diagnostic goes to `handler` as it is found (none is kept by
  // diagnostics() then); an empty handler restores keeping them.
  void setDiagnosticHandler(DiagnosticHandler handler);

  // Reads `in` to its end as one run named `runName` and settles all its
  // frames before returning. Blank lines are ignored; a line end may be "\n"
  // or "\r\n". Returns false when reading stopped on an input error (the
  // frames read until then have been handed over all the same).
  bool readRun(std::istream& in, std::string_view runName, ReadOptions options = {});

  // Ends the input. Every frame has been handed over when it returns; safe to
  // call more than once.
  void finish();

  // Problems found, in the order found, at most kKeptDiagnostics of them.
  const std::vector<StreamDiagnostic>& diagnostics() const;
  // Problems found, kept or not.
  std::size_t diagnosticCount() const;

  // One entry per readRun() call, in order.
  const std::vector<RunReading>& runs() const;

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace mat::report
