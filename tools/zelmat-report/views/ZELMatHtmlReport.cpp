// The HTML view of zelmat-report: stacks and timeline spans gathered from the
// settled frames, and the page written around them.
#include "views/ZELMatHtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatRunComparison.h"
#include "views/page/ZELMatHtmlAssets.h"
#include "views/ZELMatComparisonTable.h"
#include "views/ZELMatJsonText.h"
#include "views/ZELMatPageModel.h"
#include "model/ZELMatProgramName.h"
#include "model/ZELMatSaturatingMath.h"

namespace mat::report {
namespace {

// Stands in the lane map's key for records without a thread. Being the largest value, it sorts the
// lane of such records after the numbered threads of the same run.
constexpr std::uint64_t kNoThread = std::numeric_limits<std::uint64_t>::max();

// Keeps the `keep` largest values of `values`, in no particular order.
template <typename T, typename Less>
void keepLargest(std::vector<T>& values, std::size_t keep, Less less) {
  // With `keep` or fewer values nothing moves; past this point `begin() + keep` is a valid
  // position for nth_element.
  if (values.size() <= keep) return;
  // The swapped arguments of `less` make the order descending, so the first `keep` positions end
  // up holding the largest values. {5, 1, 9, 7} with keep 2 leaves 9 and 7, in either order.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keep), values.end(),
                   [&](const T& a, const T& b) { return less(b, a); });
  values.resize(keep);
}

// The comparison table of the page: the columns of the plain comparison
// table, each row's figures as numbers so that the page can sort by them.
template <typename Comparison>
void writeComparison(ZELMatJsonText& json, const Comparison& comparison, const ZELMatPlaceTable& places) {
  // A template because the struct passed in is a private nested type of ZELMatHtmlReport: a free
  // function cannot name it, but deduction can take it. It needs the members baseName, options and
  // rows.
  json.open('{');
  json.key("base").string(comparison.baseName);
  char explain[640];
  // snprintf cuts the sentence to the buffer rather than overrunning it, so a longer wording needs
  // a larger `explain`, or its end is silently lost.
  std::snprintf(explain, sizeof explain,
                "Content times and own work (content minus the direct children's) of the frames, base run against "
                "this run. Verdict, by own work: slower or faster when the two-sided Mann-Whitney U test, its p "
                "adjusted (%s) over the code points tested, gives p < %g and the median moved by at least %g%% of "
                "the base median and %g us; slower or faster in callees when only the content time moved so; "
                "missing or fewer when the new run lost the frames of the base; too few under %llu timed frames on "
                "a side; same otherwise.",
                correctionName(comparison.options.correction), comparison.options.alpha,
                comparison.options.thresholdPercent, comparison.options.minChangeUs,
                static_cast<unsigned long long>(comparison.options.minimumFrames));
  json.key("explain").string(explain);
  json.key("columns").open('[');
  for (const auto& column : kComparisonColumns) {
    // An empty format name marks a text column. Such a column gets the type "text" and no "format"
    // key; the others are "number" and carry their format.
    const char* format = pageFormatName(column.format);
    json.open('{');
    json.key("key").string(column.key);
    json.key("label").string(column.key);
    json.key("type").string(*format == '\0' ? "text" : "number");
    if (*format != '\0') json.key("format").string(format);
    json.close('}');
  }
  json.close(']');
  json.key("rows").open('[');
  for (const auto& row : comparison.rows) {
    json.open('{');
    // Rows are objects keyed by the same kComparisonColumns loop that wrote "columns", so a column
    // added to that table appears in both without a change here.
    for (const auto& column : kComparisonColumns) {
      json.key(column.key);
      switch (column.format) {
        case ZELMatComparisonColumn::Format::text:
          json.string(column.text(row, places));
          break;
        case ZELMatComparisonColumn::Format::integer:
          json.number(column.count(row));
          break;
        // Every format other than text and integer goes through `figure`, so a new numeric format
        // lands here unless it is given a case of its own.
        default:
          json.real(column.figure(row));
      }
    }
    json.close('}');
  }
  json.close(']');
  json.close('}');
}

// Microseconds as the page's script shows them.
std::string durationText(std::int64_t us) {
  char text[64];
  // The unit is chosen by magnitude, so negative durations scale like positive ones. Decimals
  // shrink as the number grows: 999 gives "999 µs", 1500 "1.50 ms", 12345 "12.3 ms" and 2500000
  // "2.500 s".
  const double a = std::fabs(static_cast<double>(us));
  if (a < 1000) {
    std::snprintf(text, sizeof text, "%lld µs", static_cast<long long>(us));
  } else if (a < 1e6) {
    std::snprintf(text, sizeof text, "%.*f ms", a < 1e4 ? 2 : 1, static_cast<double>(us) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.*f s", a < 1e7 ? 3 : 2, static_cast<double>(us) / 1e6);
  }
  return text;
}

// At most `bytes` bytes of `text`, cut at a character boundary and marked
// as the tracker marks the lines it cuts.
std::string cutText(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // text[keep] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
  // would split a character, so it moves back. With a limit of 400 and a two-byte character at
  // offsets 399 and 400, 399 bytes stay. The marker comes on top of the limit.
  std::size_t keep = bytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + "[...]";
}

// Percentage of `whole` with one decimal: 25 of 200 gives "12.5%". A zero or negative whole has no
// meaningful share and gives "-", which also avoids the division by zero.
std::string shareText(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

void ZELMatHtmlReport::setComparison(std::vector<ZELMatComparisonRow> rows, std::string baseName,
                                     ZELMatComparisonOptions options) {
  // A second call replaces the first comparison entirely. Once this is set, title(), the verdict
  // of each code point and the "comparison" object all depend on it.
  _comparison = Comparison{std::move(rows), std::move(baseName), options};
}

std::int64_t ZELMatHtmlReport::Span::length() const {
  // Each negative phase counts as 0, so it cannot shorten the others: opening -3, content 10 and
  // closing 2 give 12. The sum saturates instead of overflowing.
  return saturatingAdd(saturatingAdd(std::max<std::int64_t>(opening, 0), std::max<std::int64_t>(content, 0)),
                       std::max<std::int64_t>(closing, 0));
}

ZELMatHtmlReport::ZELMatHtmlReport(HtmlReportOptions options) : _options(std::move(options)) {}

void ZELMatHtmlReport::codePoint(std::size_t run, const CodePoint& point) { _table.codePoint(run, point); }

// Feeds one frame to each aggregate: the summary table, the stack tree with its sums, and, for a
// timed frame with a start time, the timeline. Nothing refers to the frame afterwards; what is
// needed later is added up or copied.
void ZELMatHtmlReport::frame(const SettledFrame& frame) {
  _table.frame(frame);
  // Run indices may arrive with gaps; the slots between stay empty strings until a frame of that
  // run brings a name. The first name that is not empty stays.
  if (_runNames.size() <= frame.run) _runNames.resize(frame.run + 1);
  if (_runNames[frame.run].empty()) _runNames[frame.run] = std::string(frame.runName);

  const auto node = _tree.nodeOf(frame);
  // nodeOf may have added nodes to the tree, and _sums is indexed by node id, so it has to grow
  // before the reference below is taken. Nothing later in this call resizes _sums, which keeps
  // that reference valid.
  if (_sums.size() < _tree.size()) _sums.resize(_tree.size());
  auto& n = _sums[node];
  ++_frames;
  ++n.calls;
  // A root of its thread whose stack goes on above it: it stands under the
  // frame that linked it, whose content does not hold its time.
  const bool linkedIn = frame.linkedId && !frame.motherId && frame.stack.size() > 1;
  // Counted apart because rootSums() finds roots by tree nodes without a mother, and this frame's
  // node has one.
  if (linkedIn) ++_linkedCalls;
  if (frame.statistic) {
    ++_timedFrames;
    n.total = saturatingAdd(n.total, frame.statistic->content.elapsedTime);
    if (linkedIn) {
      auto& linked = _linkedContent[node];
      linked = saturatingAdd(linked, frame.statistic->content.elapsedTime);
      _linkedTotal = saturatingAdd(_linkedTotal, frame.statistic->content.elapsedTime);
    }
    // addSpan reads both the statistic and the start time without checking, so this is the only
    // place from which it may be called: inside the statistic branch and behind the start time
    // test.
    if (frame.startTimeUs) addSpan(frame, _tree.node(node).point);
  } else if (frame.childContent != 0) {
    // Its children's time is in their stacks' totals but not taken from
    // its own work, which it has none of.
    auto& kept = _untimedChildContent[node];
    kept = saturatingAdd(kept, frame.childContent);
  }
}

ZELMatHtmlReport::Lane& ZELMatHtmlReport::laneOf(std::size_t run, std::optional<std::uint64_t> thread) {
  // try_emplace leaves an existing lane untouched, so the name is set only on the first meeting.
  // References into a std::map survive later insertions, so callers may hold the returned lane
  // while others are added.
  auto [at, added] = _lanes.try_emplace({run, thread.value_or(kNoThread)});
  if (added) at->second.name = thread ? "thread " + std::to_string(*thread) : std::string("frames");
  return at->second;
}

// Requires a start time and a statistic. The link count, the run's time range and the lane's frame
// count are updated before a short span can be dropped, so that the omitted counts and the pixel
// size still take every timed frame into account.
void ZELMatHtmlReport::addSpan(const SettledFrame& frame, std::uint32_t codePoint) {
  Span span;
  span.id = frame.id;
  if (frame.linkedId) {
    span.linkedFrom = *frame.linkedId;
    ++_linkedFrames;
  }
  span.start = *frame.startTimeUs;
  span.opening = frame.statistic->opening.elapsedTime;
  span.content = frame.statistic->content.elapsedTime;
  span.closing = frame.statistic->closing.elapsedTime;
  // On its lane a frame is as deep as it is on its own thread, whatever
  // stack a link puts it under.
  span.depth = static_cast<std::uint32_t>(frame.threadStack == 0 ? 0 : frame.threadStack - 1);
  span.codePoint = codePoint;
  // The end comes from the clamped phases, so it is never before the start, and it saturates for
  // extreme times.
  const auto end = saturatingAdd(span.start, span.length());
  _firstStart = std::min(_firstStart.value_or(span.start), span.start);
  _lastEnd = std::max(_lastEnd.value_or(end), end);

  Lane& lane = laneOf(frame.run, frame.thread);
  ++lane.frames;
  if (span.length() < _minSpanLength) return;
  lane.spans.push_back(span);
  // Thinning starts at four times the page's bound and goes down to twice that bound, so it does
  // not run for each new span: with 10000 it runs at the 40001st stored span and leaves 20000. The
  // floor of 1 keeps the thresholds above zero when the option is 0.
  if (++_storedSpans > 4 * std::max<std::size_t>(_options.maxTimelineSpans, 1)) thinSpans();
}

// Bounds the memory of the spans while reading: keeps the 2 × maxTimelineSpans
// longest (which include the ones the page will show) and from then on drops
// every span shorter than the shortest of those.
void ZELMatHtmlReport::thinSpans() {
  const auto keep = 2 * std::max<std::size_t>(_options.maxTimelineSpans, 1);
  // Lengths are compared over all lanes together, so one busy thread may take most of the room and
  // another lane may lose all its spans. The lane itself and its frame count stay.
  std::vector<std::int64_t> lengths;
  lengths.reserve(_storedSpans);
  for (const auto& [key, lane] : _lanes)
    for (const auto& s : lane.spans) lengths.push_back(s.length());
  if (lengths.size() <= keep) return;
  keepLargest(lengths, keep, std::less<>{});
  const auto shortest = *std::min_element(lengths.begin(), lengths.end());
  // Equal lengths at the edge: as many as fit, the first ones met.
  auto equalAllowed = static_cast<std::size_t>(std::count(lengths.begin(), lengths.end(), shortest));
  // Never falls from one thinning to the next, since every span still stored is at least as long
  // as the previous minimum. Later spans of exactly this length are still accepted and compete
  // again at the next thinning.
  _minSpanLength = shortest;
  _storedSpans = 0;
  for (auto& [key, lane] : _lanes) {
    // Longer spans stay, shorter ones go, and those equal to `shortest` stay until the allowance
    // is used up. For lengths 9, 7, 7, 7, 4 with room for three, 9 and the first two 7s remain.
    std::erase_if(lane.spans, [&](const Span& s) {
      const auto length = s.length();
      if (length != shortest) return length < shortest;
      if (equalAllowed == 0) return true;
      --equalAllowed;
      return false;
    });
    _storedSpans += lane.spans.size();
  }
}

void ZELMatHtmlReport::traceLine(std::size_t run, const TraceLine& line) {
  // Done before the bound is tested, so a thread with nothing but trace lines gets a lane even
  // when none of its lines is stored.
  Lane& lane = laneOf(run, line.thread);
  ++_traceLines;
  if (_storedLines >= _options.maxTraceLines) return;
  ++_storedLines;
  // Only stored lines reach this point, so a line beyond the bound does not move the origin of the
  // timeline.
  _firstLine = std::min(_firstLine.value_or(line.timeUs), line.timeUs);
  const std::pair<std::string_view, std::string_view> kind(line.channel, line.level);
  // Linear search over the distinct (channel, level) pairs. A new pair is appended and existing
  // ones never move, so the index stored in a line stays valid as its position in "lineKinds".
  auto known = std::find_if(_lineKinds.begin(), _lineKinds.end(), [&](const auto& k) {
    return std::pair<std::string_view, std::string_view>(k.first, k.second) == kind;
  });
  if (known == _lineKinds.end()) known = _lineKinds.insert(known, {line.channel, line.level});
  lane.lines.push_back({line.timeUs, static_cast<std::uint32_t>(known - _lineKinds.begin()),
                        cutText(line.text, _options.traceLineText)});
}

// Zero point of all times on the page: the earlier of the first frame start and the first stored
// trace line, or 0 when there is neither. Spans and lines have to be shifted by the same value to
// stay aligned.
std::int64_t ZELMatHtmlReport::timelineOrigin() const {
  if (!_firstStart) return _firstLine.value_or(0);
  return std::min(*_firstStart, _firstLine.value_or(*_firstStart));
}

std::string ZELMatHtmlReport::dataJson(const ZELMatPlaceTable& places) const { return pageParts(places).data; }

std::string ZELMatHtmlReport::title() const {
  // A title from the options is used as it is, without run names or the base run's name. Otherwise
  // up to three runs are listed: a, b, c and d end in ": a, b, c, …".
  if (!_options.title.empty()) return _options.title;
  std::string title(kProgramName);
  for (std::size_t r = 0; r < _runNames.size() && r < 3; ++r) {
    title += r == 0 ? ": " : ", ";
    title += _runNames[r];
  }
  if (_runNames.size() > 3) title += ", …";
  if (_comparison) title += " against " + _comparison->baseName;
  return title;
}

void ZELMatHtmlReport::writeCodePoints(ZELMatJsonText& json, const ZELMatPageRows& rows,
                                       const ZELMatPlaceTable& places) const {
  // In a comparison, each row's verdict: that of the comparison's row of the
  // same place in the new run.
  const auto writeVerdict = [&](PlaceId place) {
    if (!_comparison) return;
    const auto& compared = _comparison->rows;
    // Takes the first row with this place. Without a comparison the "verdict" key is absent; with
    // one but no matching row it is null, so the two cases can be told apart.
    const auto row = std::find_if(compared.begin(), compared.end(),
                                  [&](const ZELMatComparisonRow& r) { return r.nextPlace == place; });
    json.key("verdict");
    if (row == compared.end()) {
      json.null();
    } else {
      json.string(verdictName(row->verdict));
    }
  };
  json.key("codePoints").open('[');
  for (std::size_t r = 0; r < rows.table.size(); ++r) {
    // Stacks and spans refer to code points through rows.pageRow, so the rows written here and
    // their order have to agree with that numbering.
    if (!rows.onPage(r)) continue;
    const auto& s = rows.table[r];
    json.open('{');
    const Place& place = places.place(s.place);
    json.key("function").string(place.functionName);
    json.key("file").string(place.fileName);
    json.key("line").number(place.lineNumber);
    json.key("calls").number(s.calls);
    json.key("timed").number(s.timedCalls);
    json.key("total").number(s.totalTime);
    json.key("mean").real(s.meanTime());
    // A code point without timed calls has no longest one, so an empty optional is passed instead
    // of a 0 that would read as a measurement.
    json.key("max").number(s.timedCalls > 0 ? std::optional(s.maxTime) : std::nullopt);
    json.key("cpu").real(s.cpuShare());
    json.key("self").number(s.selfTime);
    json.key("recursion").number(s.deepestRecurrence);
    writeVerdict(s.place);
    json.close('}');
  }
  json.close(']');
  // Only a page that left rows out says so.
  if (rows.omitted > 0) {
    json.key("codePointsOmitted").open('{');
    json.key("count").number(rows.omitted);
    json.key("self").number(rows.omittedSelf);
    json.close('}');
  }
}

// Picks the spans to show in two passes: the first collects the lengths of the candidates and
// derives a limit from them, the second applies that limit lane by lane. The result points into
// _lanes, so it holds only while no further record is taken in.
std::vector<ZELMatHtmlReport::KeptLane> ZELMatHtmlReport::chooseTimeline(const ZELMatPageRows& rows) const {
  std::vector<KeptLane> lanes;
  if (_lanes.empty()) return lanes;
  const auto origin = _firstStart.value_or(0);
  // The range covers frames alone, not trace lines, and is at least 1. Spread over 2000 pixels, a
  // run of 10 s gives a pixel of 5000 µs; a range shorter than the width gives 0, and then no span
  // is too short.
  const auto range = std::max<std::int64_t>(saturatingSub(_lastEnd.value_or(origin), origin), 1);
  // One pixel of the whole run on the screen the page is made for.
  const auto pixel = range / static_cast<std::int64_t>(std::max<std::size_t>(_options.timelineWidth, 1));
  const auto onPage = [&](const Span& s) { return rows.onPage(rows.rowOf[s.codePoint]); };
  std::vector<std::int64_t> lengths;
  for (const auto& [key, lane] : _lanes)
    for (const auto& s : lane.spans)
      if (s.length() >= pixel && onPage(s)) lengths.push_back(s.length());
  std::int64_t shortest = pixel;
  // Within the bound every candidate may stay, so the allowance for spans of exactly `shortest` is
  // the full count and never runs out.
  std::size_t atShortest = lengths.size();
  if (lengths.size() > _options.maxTimelineSpans) {
    keepLargest(lengths, _options.maxTimelineSpans, std::less<>{});
    // With a bound of 0 nothing is left to take a minimum of. The largest possible value, together
    // with an allowance of 0, then rejects every span.
    shortest =
        lengths.empty() ? std::numeric_limits<std::int64_t>::max() : *std::min_element(lengths.begin(), lengths.end());
    atShortest = static_cast<std::size_t>(std::count(lengths.begin(), lengths.end(), shortest));
  }
  const bool severalRuns = _runNames.size() > 1;
  for (const auto& [key, lane] : _lanes) {
    KeptLane& kept = lanes.emplace_back();
    kept.run = key.first;
    // Run names come from frames only, while a lane may also come from a trace line, so the index
    // is checked before the name is used. With several runs a lane reads like "nightly · thread
    // 5".
    kept.name = severalRuns && key.first < _runNames.size() ? _runNames[key.first] + " · " + lane.name : lane.name;
    kept.frames = lane.frames;
    for (const auto& s : lane.spans) {
      const auto length = s.length();
      if (length < shortest || !onPage(s)) continue;
      if (length == shortest) {
        if (atShortest == 0) continue;
        --atShortest;
      }
      kept.spans.push_back(&s);
    }
    // Depth breaks ties, so a mother that opened in the same microsecond as her child comes first.
    std::sort(kept.spans.begin(), kept.spans.end(),
              [](const Span* a, const Span* b) { return std::tie(a->start, a->depth) < std::tie(b->start, b->depth); });
    for (const Line& line : lane.lines) kept.lines.push_back(&line);
    std::stable_sort(kept.lines.begin(), kept.lines.end(),
                     [](const Line* a, const Line* b) { return a->time < b->time; });
  }
  return lanes;
}

// Writes "timeline" as null when there are no lanes, otherwise as one entry per lane followed by
// the links and line kinds. The links name lanes and spans by position, so they must be written
// from the same `lanes` vector.
void ZELMatHtmlReport::writeTimeline(ZELMatJsonText& json, const ZELMatPageRows& rows) const {
  json.key("timeline");
  if (_lanes.empty()) {
    json.null();
    return;
  }
  const auto origin = timelineOrigin();
  const std::vector<KeptLane> lanes = chooseTimeline(rows);
  json.open('{');
  json.key("threads").open('[');
  for (const KeptLane& lane : lanes) {
    json.open('{');
    json.key("name").string(lane.name);
    json.key("frames").number(lane.frames);
    // Everything the lane counted but the page does not show: spans dropped while reading as well
    // as those chooseTimeline left out.
    json.key("omitted").number(lane.frames - lane.spans.size());
    json.key("spans").open('[');
    for (std::size_t k = 0; k < lane.spans.size(); ++k) {
      const Span* s = lane.spans[k];
      json.open('[');
      // A span is a bare array of six numbers: start relative to the origin, opening, content,
      // closing, depth, and row on the page. Its reader goes by position. With origin 1000, a
      // start of 1250 is written as 250.
      json.number(saturatingSub(s->start, origin)).number(s->opening).number(s->content).number(s->closing);
      json.number(s->depth).number(rows.pageRow[rows.rowOf[s->codePoint]]);
      json.close(']');
    }
    json.close(']');
    if (!lane.lines.empty()) {
      json.key("lines").open('[');
      for (const Line* line : lane.lines) {
        json.open('[').number(saturatingSub(line->time, origin)).number(line->kind).string(line->text).close(']');
      }
      json.close(']');
    }
    json.close('}');
  }
  json.close(']');
  // Only a run with links or trace lines has these.
  if (_linkedFrames > 0) writeLinks(json, lanes);
  if (_traceLines > 0) writeLines(json);
  json.close('}');
}

void ZELMatHtmlReport::writeLinks(ZELMatJsonText& json, const std::vector<KeptLane>& lanes) const {
  // Where each frame of the page is: its lane and its index there.
  std::map<std::pair<std::size_t, std::uint64_t>, std::pair<std::size_t, std::size_t>> where;
  // The key includes the run because frame ids are unique only within one.
  for (std::size_t l = 0; l < lanes.size(); ++l)
    for (std::size_t k = 0; k < lanes[l].spans.size(); ++k) where[{lanes[l].run, lanes[l].spans[k]->id}] = {l, k};
  struct Link {
    std::int64_t start;  // of the linked frame
    std::size_t fromLane, fromSpan, toLane, toSpan;
  };
  std::vector<Link> links;
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    for (std::size_t k = 0; k < lanes[l].spans.size(); ++k) {
      const Span* s = lanes[l].spans[k];
      if (s->linkedFrom == kNoFrame) continue;
      const auto from = where.find({lanes[l].run, s->linkedFrom});
      // A link needs both ends on the page. The linked frame is the one at hand; the linking one
      // may have been thinned out or never timed, and then the link is only counted as omitted.
      if (from != where.end()) links.push_back({s->start, from->second.first, from->second.second, l, k});
    }
  }
  std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.start < b.start; });
  // Cut after sorting by start, so the earliest links are the ones that stay.
  if (links.size() > _options.maxTimelineLinks) links.resize(_options.maxTimelineLinks);
  json.key("links").open('[');
  for (const Link& link : links) {
    json.open('[').number(link.fromLane).number(link.fromSpan).number(link.toLane).number(link.toSpan).close(']');
  }
  json.close(']');
  // Links of frames left out of the page, or to a frame no record describes,
  // or beyond the bound.
  json.key("linksOmitted").number(_linkedFrames - links.size());
}

void ZELMatHtmlReport::writeLines(ZELMatJsonText& json) const {
  json.key("lineKinds").open('[');
  // Written in the order of _lineKinds, because each trace line names its kind by index into this
  // array.
  for (const auto& [channel, level] : _lineKinds) json.open('[').string(channel).string(level).close(']');
  json.close(']');
  json.key("traceLines").open('{');
  json.key("count").number(_traceLines);
  json.key("omitted").number(_traceLines - _storedLines);
  json.close('}');
}

void ZELMatHtmlReport::writeData(std::string& text, const ZELMatPageRows& rows, const ZELMatPageStacks& stacks,
                                 const ZELMatPlaceTable& places) const {
  ZELMatJsonText json(text, {.escapeLessThan = true});
  json.open('{');
  json.key("format").number(std::uint64_t{1});
  json.key("title").string(title());
  json.key("runs").open('[');
  for (const auto& name : _runNames) json.string(name);
  json.close(']');
  json.key("frames").number(_frames);
  json.key("timedFrames").number(_timedFrames);
  writeCodePoints(json, rows, places);
  json.key("stacks").open('{');
  json.key("nodes").open('[');
  for (const auto& s : stacks.kept) {
    json.open('[');
    // Five numbers, or six when links led to the stack, so a reader tells the two apart by the
    // array's length.
    json.number(s.mother).number(rows.pageRow[s.row]).number(s.calls).number(s.total).number(s.self);
    if (s.linked != 0) json.number(s.linked);  // only a stack reached through links has it
    json.close(']');
  }
  json.close(']');
  json.key("count").number(stacks.count);
  json.key("omitted").number(stacks.omitted);
  json.key("omittedTime").number(stacks.omittedTime);
  json.close('}');
  // The root frames of the whole run, left out or not: the page's total
  // time, which the stacks it keeps do not add up to. Only a page that
  // left something out has it.
  if (rows.omitted > 0 || stacks.omitted > 0) {
    const RootSums roots = rootSums();
    json.key("roots").open('{');
    json.key("calls").number(roots.calls);
    json.key("codePoints").number(rows.table.size());
    json.key("total").number(roots.total);
    json.close('}');
  }
  writeTimeline(json, rows);
  json.key("comparison");
  if (_comparison) {
    writeComparison(json, *_comparison, places);
  } else {
    json.null();
  }
  json.close('}');
}

ZELMatHtmlReport::PageParts ZELMatHtmlReport::pageParts(const ZELMatPlaceTable& places) const {
  // The rows are chosen first, since the stacks are selected and numbered by them. Both are then
  // passed on, so that table, flame graph and timeline leave out the same code points.
  const ZELMatPageRows rows = choosePageRows(_table.summaries(places), _tree.pointLimit(), _options.maxCodePoints);
  const ZELMatPageStacks stacks =
      choosePageStacks(_tree, _sums, _untimedChildContent, _linkedContent, rows, places, _options.maxStacks);
  PageParts parts;
  writeData(parts.data, rows, stacks, places);
  if (rows.omitted > 0) {
    const std::size_t rowCount = rows.table.size();
    char note[400];
    // The note is written into the page as HTML, so it holds only fixed text and formatted
    // numbers, no names from the records. A wording that outgrows the buffer would lose its
    // closing tag.
    std::snprintf(note, sizeof note,
                  "<p id=\"table-omitted\" class=\"status\">The table lists the %zu code points with the most total "
                  "time, of %zu in this page's runs. The other %zu, with %s of own work (%s of the time in root "
                  "frames), are left out, and so are their stacks in the flame graph and their frames in the "
                  "timeline.</p>\n",
                  rowCount - rows.omitted, rowCount, rows.omitted, durationText(rows.omittedSelf).c_str(),
                  shareText(rows.omittedSelf, rootSums().total).c_str());
    parts.tableNote = note;
  }
  return parts;
}

// Adds up the stacks without a mother, each negative total counting as 0: totals of 500 and -20
// give 500. _sums has an entry for every node because frame() grows it along with the tree.
ZELMatHtmlReport::RootSums ZELMatHtmlReport::rootSums() const {
  RootSums roots;
  for (std::size_t i = 0; i < _tree.size(); ++i) {
    if (_tree.node(static_cast<ZELMatStackTree::NodeId>(i)).mother == ZELMatStackTree::kNoNode) {
      roots.calls += _sums[i].calls;
      roots.total = saturatingAdd(roots.total, std::max<std::int64_t>(_sums[i].total, 0));
    }
  }
  // Roots of their threads too, which stand under the frames that linked them.
  roots.calls += _linkedCalls;
  roots.total = saturatingAdd(roots.total, std::max<std::int64_t>(_linkedTotal, 0));
  return roots;
}

// Copies the template line by line and puts the style, script, data or note in place of a line
// that consists of its marker alone. The data is built completely before the first byte goes out.
void ZELMatHtmlReport::writePage(std::ostream& out, const ZELMatPlaceTable& places) const {
  const PageParts parts = pageParts(places);
  std::string_view page = html::pageTemplate();
  // Each pass removes at least one character, so the loop ends; it also stops as soon as `out`
  // fails, leaving the error in the stream's state for the caller.
  while (!page.empty() && out) {
    const auto end = page.find('\n');
    const auto line = page.substr(0, end == std::string_view::npos ? page.size() : end + 1);
    page.remove_prefix(line.size());
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare == "@@ZELMAT_STYLE@@") {
      out << html::pageStyle();
    } else if (bare == "@@ZELMAT_SCRIPT@@") {
      out << html::pageScript();
    } else if (bare == "@@ZELMAT_DATA@@") {
      out << parts.data << '\n';
    } else if (bare == "@@ZELMAT_TABLE_NOTE@@") {
      out << parts.tableNote;  // nothing, not even the line, when the table is whole
    } else {
      out << line;
    }
  }
  out.flush();
}

}  // namespace mat::report
