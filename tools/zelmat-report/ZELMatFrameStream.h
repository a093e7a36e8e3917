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
// read), or at finish() for a frame that never got one. Children are always
// handed over before their mother.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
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
  // A code point described for the first time in a run.
  virtual void codePoint(std::size_t /*run*/, const CodePoint& /*point*/) {}
  virtual void frame(const SettledFrame& frame) = 0;
};

}  // namespace mat::report
