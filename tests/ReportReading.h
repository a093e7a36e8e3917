// ReportReading: the report tool's tests read records the way the tool does,
// through its one frame stream, into the table and folded-stack sinks that
// the tool prints, and keep beside them every settled frame, code point and
// diagnostic for the checks:
//
//   const auto reading = ReportReading::ofText(records);
//   EXPECT_THAT(reading.diagnostics(), IsEmpty());
//   EXPECT_EQ(reading.table(), expectedTable);          // what `zelmat-report` prints
//   EXPECT_EQ(reading.frame(3).recursionDepth, 2u);
//
// Frames are kept whole here, which a real view never does: only tests hold
// the frames of a run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/ZELMatCodePointSummary.h"
#include "views/ZELMatSummaryTable.h"
#include "model/ZELMatSummarySink.h"
#include "views/ZELMatFoldedStackTree.h"
#include "reader/ZELMatFrameStream.h"
#include "model/ZELMatFrameTee.h"

namespace mat::report::testing {

// A problem with one line of the input, numbered from 1.
struct Diagnostic {
  std::size_t line = 0;
  std::string message;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
  friend void PrintTo(const Diagnostic& d, std::ostream* out) { *out << "{" << d.line << ", \"" << d.message << "\"}"; }
};

// A settled frame as the stream handed it over.
struct KeptFrame {
  std::uint64_t id = 0;
  std::uint64_t codePointId = 0;
  std::optional<std::uint64_t> motherId;
  std::optional<FrameStatistic> statistic;
  std::uint64_t recursionDepth = 0;
  std::optional<std::int64_t> selfTime;
  std::size_t recordLine = 0;
  std::optional<std::uint64_t> linkedId;
  std::vector<std::uint64_t> stack;  // code point identifiers, root first
  std::size_t sharedStack = 0;
};

class ReportReading {
 public:
  static ReportReading ofStream(std::istream& in, ReadOptions options = {}) {
    ReportReading reading;
    Keeper keeper(reading);
    ZELMatFrameTee tee{&keeper, &reading._sums, &reading._folded};
    ZELMatFrameStream stream(tee);
    stream.setDiagnosticHandler([&](const StreamDiagnostic& d) {
      reading._diagnostics.push_back({d.line, d.message});
    });
    stream.readRun(in, "", options);
    const RunReading& run = stream.runs().front();
    reading._run = run;
    // In line order, whenever the stream found them.
    std::stable_sort(reading._diagnostics.begin(), reading._diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    return reading;
  }
  static ReportReading ofText(const std::string& text, ReadOptions options = {}) {
    std::istringstream in(text);
    return ofStream(in, options);
  }
  static ReportReading ofFile(const std::string& path, ReadOptions options = {}) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << path;
    return ofStream(in, options);
  }

  // Described code points by identifier; of one described anew, the first description.
  const std::map<std::uint64_t, CodePoint>& codePoints() const { return _codePoints; }
  // Every frame, in the order settled.
  const std::vector<KeptFrame>& frames() const { return _frames; }
  const KeptFrame& frame(std::uint64_t id) const {
    for (const auto& f : _frames) {
      if (f.id == id) return f;
    }
    ADD_FAILURE() << "no frame " << id;
    static const KeptFrame none;
    return none;
  }
  const std::vector<Diagnostic>& diagnostics() const { return _diagnostics; }
  // The trace lines handed over, in order.
  const std::vector<TraceLine>& traceLines() const { return _traceLines; }
  std::size_t recordLineCount() const { return _run.recordLineCount; }
  bool hasReport() const { return _run.hasReport(); }

  std::vector<ZELMatCodePointSummary> summaries() const { return _sums.summaries(); }
  std::string table(const SummaryTableFormat& format = {}) const { return formatSummaryTable(summaries(), format); }
  std::vector<ZELMatFoldedStack> foldedStacks() const { return _folded.stacks(); }
  std::string folded() const {
    std::ostringstream out;
    _folded.write(out);
    return out.str();
  }

 private:
  class Keeper : public ZELMatFrameSink {
   public:
    explicit Keeper(ReportReading& reading) : _reading(reading) {}
    void codePoint(std::size_t, const CodePoint& point) override { _reading._codePoints.emplace(point.id, point); }
    void frame(const SettledFrame& f) override {
      std::vector<std::uint64_t> stack;
      for (const CodePoint* point : f.stack) stack.push_back(point->id);
      _reading._frames.push_back({f.id, f.codePoint->id, f.motherId, f.statistic, f.recursionDepth, f.selfTime,
                                  f.recordLine, f.linkedId, std::move(stack), f.sharedStack});
    }
    void traceLine(std::size_t, const TraceLine& line) override { _reading._traceLines.push_back(line); }

   private:
    ReportReading& _reading;
  };

  std::map<std::uint64_t, CodePoint> _codePoints;
  std::vector<KeptFrame> _frames;
  std::vector<Diagnostic> _diagnostics;
  std::vector<TraceLine> _traceLines;
  RunReading _run;
  ZELMatSummarySink _sums;
  ZELMatFoldedStackTree _folded;
};

}  // namespace mat::report::testing
