// ZELMatFrameStream: the frames of one or more record files, handed to a
// consumer one at a time as soon as each frame's figures are settled.
//
// Every view of zelmat-report (the table, folded stacks, the comparison, the
// HTML page, the frame rows) is a ZELMatFrameSink fed by one pass over the
// input: memory grows with the code points and the frames still open, not
// with the frames already reported.
//
//   struct CountCalls : mat::report::ZELMatFrameSink {
//     std::map<mat::report::PlaceId, std::uint64_t> calls;
//     void frame(const mat::report::SettledFrame& f) override { ++calls[f.codePoint->place]; }
//   } sink;
//   mat::report::ZELMatFrameStream stream(sink);
//   for (const auto& file : files) {
//     std::ifstream in(file, std::ios::binary);
//     stream.readRun(in, file);          // each file is a run of its own, settled whole
//   }
//   for (const auto& d : stream.diagnostics()) std::cerr << d.file << ':' << d.line << ": " << d.message << '\n';
//
// A frame is settled when its statistic and the statistics of all its
// descendants are known (in the tracker's order: when its statistic record is
// read), or, for a frame that never got one, when its run ends: at the end of
// its readRun() or at its endRun(). Children are always handed
// over before their mother, and every frame of a run before the first frame
// of the next run.
//
// Records in the tracker's order (a frame's hierarchy and frame records
// when it opens, inside the innermost open frame of its thread or as a root;
// its statistic when it closes, children before their mother) are settled
// as they come, and only the frames still open are kept. The frames of
// several threads may interleave: the records carry no thread, but each
// frame names its mother, a worker's outermost frame is a root while frames
// of other threads are open, and each thread's records keep the nesting of
// one thread, so the open frames form one chain per thread. From the first record out of that order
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
// A "ZELMatFrameLink" record ties a root frame to the frame, of any thread,
// open or settled, that handed its work over: SettledFrame::linkedId, and
// its stack begins with that frame's whole stack (unless
// ReadOptions::threadsApart), while its recursion depth, self time and
// child content stay those of its own thread. To find the stack of a frame
// settled before, the stream keeps, while links are followed, each settled
// frame's code point and the frame above it: until the run's first link only
// for the last 32,768 frames settled (768 KiB at most), then for every frame
// settled, 8 bytes each. A link to a frame the run never describes, or to one
// settled too long before the run's first link, leaves its frame a root, with
// one warning per run. "ZELMatTraceLine" records go to
// ZELMatFrameSink::traceLine as they come.
//
// Limits: a line longer than kMaxLineBytes and a record nested deeper than
// ZELMatRecordLineParser::kMaxNesting levels are skipped with a diagnostic; memory stays bounded by
// the longest line kept, the code points and the open frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {

// A problem with one line of one input, numbered from 1.
struct StreamDiagnostic {
  std::string file;
  std::size_t line = 0;
  std::string message;
};

class ZELMatFrameStream {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;  // 16 MiB
  // Diagnostics kept by diagnostics() when no handler is set; the rest are
  // only counted, so that a file of garbage cannot fill the memory.
  static constexpr std::size_t kKeptDiagnostics = 10000;

  using DiagnosticHandler = std::function<void(const StreamDiagnostic&)>;

  // `sink` must outlive the stream. The places of the code points are
  // interned in `places` when one is given (to share their numbers with
  // other streams, the two sides of a comparison), else in the stream's own
  // table; either must outlive the stream.
  explicit ZELMatFrameStream(ZELMatFrameSink& sink, ZELMatPlaceTable* places = nullptr);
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

  // The same run read piece by piece, for an input that grows while it is
  // read (a file a tracker is still writing): beginRun(), then the lines of
  // a ZELMatLineFramer: readLine() for each line (without its "\n"),
  // skipLongLine() for one longer than kMaxLineBytes and unendingLine() when
  // the framer gave up on one that never ends; then endRun(), which settles
  // every frame of the run, as readRun() does at the input's end. Frames
  // settle during readLine() as they do in readRun(). These belong between a
  // beginRun() and its endRun().
  void beginRun(std::string_view runName, ReadOptions options = {});
  void readLine(std::string_view line);
  void skipLongLine();
  void unendingLine();
  // `lastLineUnended`: the line read last had no line end (the input
  // stopped inside it), so that a bad one is taken as torn.
  void endRun(bool readFailed = false, bool lastLineUnended = false);

  // The problems of the line read last are told with the next line, or at
  // the run's end in line order with those that only the end reveals; this
  // tells them now (a follower waiting for more of a growing file).
  void releaseDiagnostics();

  // Some records of the current run may be missing from here on (its file
  // was rotated while its writer went on, and what the writer wrote just
  // before may be lost): a record of a frame whose opening was not read is
  // skipped with a diagnostic, and a frame whose mother was not read is taken
  // as a root, rather than taking the run for records out of the tracker's
  // order, which would keep the rest of it in memory until its end.
  void recordsMayBeLost();

  // Frames of the current run read and not yet handed over, for each code
  // point that has some: the frames open now. `point` is the address the
  // sink was given by codePoint().
  void forEachOpenCodePoint(const std::function<void(const CodePoint& point, std::uint64_t frames)>& visit) const;

  // Problems found, in the order found, at most kKeptDiagnostics of them.
  const std::vector<StreamDiagnostic>& diagnostics() const;
  // Problems found, kept or not.
  std::size_t diagnosticCount() const;

  // One entry per readRun() call, in order.
  const std::vector<RunReading>& runs() const;

  // The places of the code points read so far.
  const ZELMatPlaceTable& places() const;

  // Most frames held at once (read and not yet handed over) in any run so
  // far: in records written by a tracker, the frames open at once, on every
  // thread together, and not the length of the run.
  std::size_t peakHeldFrames() const;

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace mat::report
