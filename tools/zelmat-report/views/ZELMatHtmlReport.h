// ZELMatHtmlReport: the view of zelmat-report that writes one self-contained
// HTML page of a run: a flame graph of its stacks, the table per code point,
// and a timeline per thread when the records carry start times.
//
// It is a ZELMatFrameSink: it keeps the run's stacks aggregated (a
// ZELMatStackTree, with calls, total and self time per stack), the code point table of the plain report (a
// ZELMatSummarySink it feeds) and a thinned set of timeline spans, never
// the frames themselves, so its memory grows with the distinct stacks, not
// with the frames.
//
//   mat::report::ZELMatHtmlReport page;
//   mat::report::ZELMatFrameStream stream(page);   // or a ZELMatFrameTee that feeds it
//   stream.readRun(in, "run.jsonl");
//   std::ofstream out("run.html", std::ios::binary);
//   page.writePage(out);
//   if (!out) ...                    // a failed write shows in the stream's state
//
// With setComparison() the page becomes the difference view of a comparison:
// the new run's flame graph coloured by each code point's verdict (slower,
// faster, same, too few) and the comparison's table.
//
// The page holds everything (style, script, data) inline and loads nothing:
// it works offline and can be attached to a bug report. Its data is one JSON
// object whose layout page/assets/report.js describes; dataJson() gives it alone.
//
// Bounds: a page keeps at most `maxCodePoints` rows of its table (the ones
// with the largest total time; the stacks and timeline frames of the others
// are left out with them), `maxStacks` stacks (the ones with the largest
// total time, each with its mother) and `maxTimelineSpans` timeline frames
// (the longest; frames shorter than a pixel of a `timelineWidth`-pixel view of
// the whole run are left out first), `maxTimelineLinks` links between
// timeline frames (those whose two frames are on the page, the first in
// time) and `maxTraceLines` trace lines (the first the run took), each text
// cut to `traceLineText` bytes. The page states what it left out.
//
// Links: a frame linked to another ("ZELMatFrameLink") stands, in the flame
// graph, under the stack of the frame that linked it as the stream gives its
// stack (ReadOptions::threadsApart keeps it a root); its time is not taken
// from that stack's own work, which is of its own thread. In the timeline it
// stays on its own thread's lane at its own depth there, and an arrow joins
// the linking frame to it. Trace lines ("ZELMatTraceLine") are marks on
// their thread's lane; the table and the comparison ignore them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSummarySink.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRunComparison.h"
#include "model/ZELMatStackTree.h"
#include "views/ZELMatPageModel.h"

namespace mat::report {

class ZELMatJsonText;

struct HtmlReportOptions {
  std::string title;  // empty: "zelmat-report: " and the runs' names
  std::size_t maxStacks = 50000;
  std::size_t maxCodePoints = 2000;
  std::size_t maxTimelineSpans = 10000;
  std::size_t timelineWidth = 2000;  // pixels of the screen the timeline is thinned for
  std::size_t maxTimelineLinks = 10000;
  std::size_t maxTraceLines = 5000;
  std::size_t traceLineText = 400;  // bytes of a trace line's text the page keeps
};

class ZELMatHtmlReport : public ZELMatFrameSink {
 public:
  explicit ZELMatHtmlReport(HtmlReportOptions options = {});

  // ZELMatFrameSink. Frames may come from several runs.
  void codePoint(std::size_t run, const CodePoint& point) override;
  void frame(const SettledFrame& frame) override;
  void traceLine(std::size_t run, const TraceLine& line) override;

  // Writes the whole page to `out`, its names taken from `places` (the table
  // of the stream that fed the page). Its table has the rows of the plain
  // report's table, in their order; a box of the flame graph belongs to the
  // row of its code point's point (its place and occurrence), and stacks
  // whose code points fall on the same rows are one stack of the page. Errors show in the state of `out`.
  void writePage(std::ostream& out, const ZELMatPlaceTable& places) const;

  // Makes the page the new run's side of a comparison with `baseName`: each
  // code point gets the verdict of its row in `rows` (matched by the new
  // run's place, ZELMatComparisonRow::nextPlace), the flame graph is coloured by them, and
  // the page shows the comparison table. The frames fed to this view are
  // those of the new run; the rows' places are numbered in the table the
  // page is written with.
  void setComparison(std::vector<ZELMatComparisonRow> rows, std::string baseName, ZELMatComparisonOptions options);

  // The page's data object alone, as written into the page. Its text has no
  // '<', so that it cannot end the script element it stands in.
  std::string dataJson(const ZELMatPlaceTable& places) const;

 private:
  // What the page is made of besides its fixed assets: the data object, and
  // the note of the code points left out of the table (empty when none is).
  struct PageParts {
    std::string data;
    std::string tableNote;
  };
  PageParts pageParts(const ZELMatPlaceTable& places) const;
  std::string title() const;
  void writeData(std::string& text, const ZELMatPageRows& rows, const ZELMatPageStacks& stacks,
                 const ZELMatPlaceTable& places) const;
  void writeCodePoints(ZELMatJsonText& json, const ZELMatPageRows& rows, const ZELMatPlaceTable& places) const;
  void writeTimeline(ZELMatJsonText& json, const ZELMatPageRows& rows) const;

  // The root frames of all runs: their calls and content time (a negative
  // stack total counts as 0, as the flame graph draws it).
  struct RootSums {
    std::uint64_t calls = 0;
    std::int64_t total = 0;
  };
  RootSums rootSums() const;

  static constexpr std::uint64_t kNoFrame = static_cast<std::uint64_t>(-1);
  struct Span {
    std::uint64_t id = 0;
    std::uint64_t linkedFrom = kNoFrame;  // the frame that linked this one
    std::int64_t start = 0;
    std::int64_t opening = 0;
    std::int64_t content = 0;
    std::int64_t closing = 0;
    std::uint32_t depth = 0;  // in the stack as the stream gave it, across links
    std::uint32_t codePoint = 0;
    std::int64_t length() const;
  };
  struct Line {
    std::int64_t time = 0;
    std::uint32_t kind = 0;  // index in _lineKinds
    std::string text;
  };
  struct Lane {
    std::string name;
    std::uint64_t frames = 0;  // frames with a start time, kept or not
    std::vector<Span> spans;
    std::vector<Line> lines;  // in the order of the records
  };
  Lane& laneOf(std::size_t run, std::optional<std::uint64_t> thread);
  void addSpan(const SettledFrame& frame, std::uint32_t codePoint);
  void thinSpans();
  // A lane's spans that the page shows: the longest within the bound,
  // frames shorter than a pixel of the whole run left out first.
  struct KeptLane {
    std::size_t run = 0;
    std::string name;
    std::uint64_t frames = 0;
    std::vector<const Span*> spans;
    std::vector<const Line*> lines;  // by time
  };
  std::vector<KeptLane> chooseTimeline(const ZELMatPageRows& rows) const;
  void writeLinks(ZELMatJsonText& json, const std::vector<KeptLane>& lanes) const;
  void writeLines(ZELMatJsonText& json) const;
  std::int64_t timelineOrigin() const;

  HtmlReportOptions _options;
  ZELMatSummarySink _table;
  std::vector<std::string> _runNames;
  // The stacks of all runs, and per node of the tree what its frames add up to.
  ZELMatStackTree _tree;
  // A stack's own work is not kept: it is its total minus its child stacks'
  // (see _untimedChildContent and _linkedContent).
  std::vector<ZELMatStackFigures> _sums;
  // Per stack whose frames without a statistic had timed children, the
  // content of those children (rare: frames that never closed).
  ZELMatNodeTimes _untimedChildContent;
  // Per stack whose frames stand under it through links, their content time.
  ZELMatNodeTimes _linkedContent;
  std::uint64_t _frames = 0;
  std::uint64_t _timedFrames = 0;

  std::map<std::pair<std::size_t, std::uint64_t>, Lane> _lanes;  // by (run, thread)
  std::size_t _storedSpans = 0;
  std::int64_t _minSpanLength = 0;  // shorter spans are not kept
  std::optional<std::int64_t> _firstStart;
  std::optional<std::int64_t> _lastEnd;
  // Links and trace lines: their counts in all runs, the content time of
  // the linked frames (in no root stack's total), the kinds of lines.
  std::uint64_t _linkedFrames = 0;  // frames with a link and a start time
  std::uint64_t _linkedCalls = 0;   // root frames of their threads under a linking frame's stack
  std::int64_t _linkedTotal = 0;    // and their content time
  std::uint64_t _traceLines = 0;
  std::size_t _storedLines = 0;
  std::optional<std::int64_t> _firstLine;
  std::vector<std::pair<std::string, std::string>> _lineKinds;  // (channel, level)

  struct Comparison {
    std::vector<ZELMatComparisonRow> rows;
    std::string baseName;
    ZELMatComparisonOptions options;
  };
  std::optional<Comparison> _comparison;
};

}  // namespace mat::report
