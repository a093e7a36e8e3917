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

constexpr std::uint64_t kNoThread = std::numeric_limits<std::uint64_t>::max();

// Keeps the `keep` largest values of `values`, in no particular order.
template <typename T, typename Less>
void keepLargest(std::vector<T>& values, std::size_t keep, Less less) {
  if (values.size() <= keep) return;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keep), values.end(),
                   [&](const T& a, const T& b) { return less(b, a); });
  values.resize(keep);
}

// The comparison table of the page: the columns of the plain comparison
// table, each row's figures as numbers so that the page can sort by them.
template <typename Comparison>
void writeComparison(ZELMatJsonText& json, const Comparison& comparison, const ZELMatPlaceTable& places) {
  json.open('{');
  json.key("base").string(comparison.baseName);
  char explain[640];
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
    for (const auto& column : kComparisonColumns) {
      json.key(column.key);
      switch (column.format) {
        case ZELMatComparisonColumn::Format::text:
          json.string(column.text(row, places));
          break;
        case ZELMatComparisonColumn::Format::integer:
          json.number(column.count(row));
          break;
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

std::string shareText(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

void ZELMatHtmlReport::setComparison(std::vector<ZELMatComparisonRow> rows, std::string baseName,
                                     ZELMatComparisonOptions options) {
  _comparison = Comparison{std::move(rows), std::move(baseName), options};
}

std::int64_t ZELMatHtmlReport::Span::length() const {
  return saturatingAdd(saturatingAdd(std::max<std::int64_t>(opening, 0), std::max<std::int64_t>(content, 0)),
                       std::max<std::int64_t>(closing, 0));
}

ZELMatHtmlReport::ZELMatHtmlReport(HtmlReportOptions options) : _options(std::move(options)) {}

void ZELMatHtmlReport::codePoint(std::size_t run, const CodePoint& point) { _table.codePoint(run, point); }

void ZELMatHtmlReport::frame(const SettledFrame& frame) {
  _table.frame(frame);
  if (_runNames.size() <= frame.run) _runNames.resize(frame.run + 1);
  if (_runNames[frame.run].empty()) _runNames[frame.run] = std::string(frame.runName);

  const auto node = _tree.nodeOf(frame);
  if (_sums.size() < _tree.size()) _sums.resize(_tree.size());
  auto& n = _sums[node];
  ++_frames;
  ++n.calls;
  if (frame.statistic) {
    ++_timedFrames;
    n.total = saturatingAdd(n.total, frame.statistic->content.elapsedTime);
    if (frame.startTimeUs) addSpan(frame, _tree.node(node).point);
  } else if (frame.childContent != 0) {
    // Its children's time is in their stacks' totals but not taken from
    // its own work, which it has none of.
    auto& kept = _untimedChildContent[node];
    kept = saturatingAdd(kept, frame.childContent);
  }
}

void ZELMatHtmlReport::addSpan(const SettledFrame& frame, std::uint32_t codePoint) {
  Span span;
  span.start = *frame.startTimeUs;
  span.opening = frame.statistic->opening.elapsedTime;
  span.content = frame.statistic->content.elapsedTime;
  span.closing = frame.statistic->closing.elapsedTime;
  span.depth = static_cast<std::uint32_t>(frame.stack.empty() ? 0 : frame.stack.size() - 1);
  span.codePoint = codePoint;
  const auto end = saturatingAdd(span.start, span.length());
  _firstStart = std::min(_firstStart.value_or(span.start), span.start);
  _lastEnd = std::max(_lastEnd.value_or(end), end);

  auto [at, added] = _lanes.try_emplace({frame.run, frame.thread.value_or(kNoThread)});
  Lane& lane = at->second;
  if (added) {
    std::string name = frame.thread ? "thread " + std::to_string(*frame.thread) : std::string("frames");
    lane.name = std::move(name);
  }
  ++lane.frames;
  if (span.length() < _minSpanLength) return;
  lane.spans.push_back(span);
  if (++_storedSpans > 4 * std::max<std::size_t>(_options.maxTimelineSpans, 1)) thinSpans();
}

// Bounds the memory of the spans while reading: keeps the 2 × maxTimelineSpans
// longest (which include the ones the page will show) and from then on drops
// every span shorter than the shortest of those.
void ZELMatHtmlReport::thinSpans() {
  const auto keep = 2 * std::max<std::size_t>(_options.maxTimelineSpans, 1);
  std::vector<std::int64_t> lengths;
  lengths.reserve(_storedSpans);
  for (const auto& [key, lane] : _lanes)
    for (const auto& s : lane.spans) lengths.push_back(s.length());
  if (lengths.size() <= keep) return;
  keepLargest(lengths, keep, std::less<>{});
  const auto shortest = *std::min_element(lengths.begin(), lengths.end());
  // Equal lengths at the edge: as many as fit, the first ones met.
  auto equalAllowed = static_cast<std::size_t>(std::count(lengths.begin(), lengths.end(), shortest));
  _minSpanLength = shortest;
  _storedSpans = 0;
  for (auto& [key, lane] : _lanes) {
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

std::string ZELMatHtmlReport::dataJson(const ZELMatPlaceTable& places) const { return pageParts(places).data; }

std::string ZELMatHtmlReport::title() const {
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

std::vector<ZELMatHtmlReport::KeptLane> ZELMatHtmlReport::chooseTimeline(const ZELMatPageRows& rows) const {
  std::vector<KeptLane> lanes;
  if (_lanes.empty()) return lanes;
  const auto origin = *_firstStart;
  const auto range = std::max<std::int64_t>(saturatingSub(*_lastEnd, origin), 1);
  // One pixel of the whole run on the screen the page is made for.
  const auto pixel = range / static_cast<std::int64_t>(std::max<std::size_t>(_options.timelineWidth, 1));
  const auto onPage = [&](const Span& s) { return rows.onPage(rows.rowOf[s.codePoint]); };
  std::vector<std::int64_t> lengths;
  for (const auto& [key, lane] : _lanes)
    for (const auto& s : lane.spans)
      if (s.length() >= pixel && onPage(s)) lengths.push_back(s.length());
  std::int64_t shortest = pixel;
  std::size_t atShortest = lengths.size();
  if (lengths.size() > _options.maxTimelineSpans) {
    keepLargest(lengths, _options.maxTimelineSpans, std::less<>{});
    shortest =
        lengths.empty() ? std::numeric_limits<std::int64_t>::max() : *std::min_element(lengths.begin(), lengths.end());
    atShortest = static_cast<std::size_t>(std::count(lengths.begin(), lengths.end(), shortest));
  }
  const bool severalRuns = _runNames.size() > 1;
  for (const auto& [key, lane] : _lanes) {
    KeptLane& kept = lanes.emplace_back();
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
    std::sort(kept.spans.begin(), kept.spans.end(),
              [](const Span* a, const Span* b) { return std::tie(a->start, a->depth) < std::tie(b->start, b->depth); });
  }
  return lanes;
}

void ZELMatHtmlReport::writeTimeline(ZELMatJsonText& json, const ZELMatPageRows& rows) const {
  json.key("timeline");
  if (_lanes.empty()) {
    json.null();
    return;
  }
  const auto origin = *_firstStart;
  json.open('{');
  json.key("threads").open('[');
  for (const KeptLane& lane : chooseTimeline(rows)) {
    json.open('{');
    json.key("name").string(lane.name);
    json.key("frames").number(lane.frames);
    json.key("omitted").number(lane.frames - lane.spans.size());
    json.key("spans").open('[');
    for (const Span* s : lane.spans) {
      json.open('[');
      json.number(saturatingSub(s->start, origin)).number(s->opening).number(s->content).number(s->closing);
      json.number(s->depth).number(rows.pageRow[rows.rowOf[s->codePoint]]);
      json.close(']');
    }
    json.close(']');
    json.close('}');
  }
  json.close(']');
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
    json.number(s.mother).number(rows.pageRow[s.row]).number(s.calls).number(s.total).number(s.self);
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
  const ZELMatPageRows rows = choosePageRows(_table.summaries(places), _tree.pointLimit(), _options.maxCodePoints);
  const ZELMatPageStacks stacks =
      choosePageStacks(_tree, _sums, _untimedChildContent, rows, places, _options.maxStacks);
  PageParts parts;
  writeData(parts.data, rows, stacks, places);
  if (rows.omitted > 0) {
    const std::size_t rowCount = rows.table.size();
    char note[400];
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

ZELMatHtmlReport::RootSums ZELMatHtmlReport::rootSums() const {
  RootSums roots;
  for (std::size_t i = 0; i < _tree.size(); ++i) {
    if (_tree.node(static_cast<ZELMatStackTree::NodeId>(i)).mother == ZELMatStackTree::kNoNode) {
      roots.calls += _sums[i].calls;
      roots.total = saturatingAdd(roots.total, std::max<std::int64_t>(_sums[i].total, 0));
    }
  }
  return roots;
}

void ZELMatHtmlReport::writePage(std::ostream& out, const ZELMatPlaceTable& places) const {
  const PageParts parts = pageParts(places);
  std::string_view page = html::pageTemplate();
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
