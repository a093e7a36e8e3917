// The HTML view of zelmat-report: stacks and timeline spans gathered from the
// settled frames, and the page written around them.
#include "views/ZELMatHtmlReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdio>
#include <limits>
#include <numeric>
#include <ostream>
#include <string_view>
#include <tuple>

#include "views/page/ZELMatHtmlAssets.h"
#include "views/ZELMatComparisonTable.h"
#include "views/ZELMatJsonText.h"
#include "model/ZELMatProgramName.h"
#include "model/ZELMatSaturatingMath.h"
#include "model/ZELMatStackWalk.h"
#include "views/ZELMatTextLayout.h"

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
void writeComparison(ZELMatJsonText& json, const Comparison& comparison) {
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
          json.string(column.text(row));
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

std::string ZELMatHtmlReport::dataJson() const { return pageParts().data; }

ZELMatHtmlReport::PageParts ZELMatHtmlReport::pageParts() const {
  const std::vector<ZELMatCodePointSummary> table = _table.summaries();
  PageParts parts;
  std::string& text = parts.data;
  ZELMatJsonText json(text, {.escapeLessThan = true});
  json.open('{');
  json.key("format").number(1);
  std::string title = _options.title;
  if (title.empty()) {
    title = kProgramName;
    for (std::size_t r = 0; r < _runNames.size() && r < 3; ++r) title += (r == 0 ? ": " : ", ") + _runNames[r];
    if (_runNames.size() > 3) title += ", …";
    if (_comparison) title += " against " + _comparison->baseName;
  }
  json.key("title").string(title);
  json.key("runs").open('[');
  for (const auto& name : _runNames) json.string(name);
  json.close(']');
  json.key("frames").number(_frames);
  json.key("timedFrames").number(_timedFrames);

  // Rows of the page: the table's, in its order. Every point of the tree
  // has its row, since the table is fed every frame.
  std::vector<std::uint32_t> rowOf(_tree.pointLimit(), ZELMatStackWalk::kNoLabel);  // per point
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (table[r].point < rowOf.size()) rowOf[table[r].point] = static_cast<std::uint32_t>(r);
  }
  using Name = std::tuple<std::string_view, std::string_view, std::int64_t>;
  const auto rowName = [&](std::size_t r) -> Name {
    return {table[r].functionName, table[r].fileName, table[r].lineNumber};
  };

  // Beyond the bound, the rows with the most total time stay, in their
  // order. pageRow maps a row to its place on the page, kNoRow for a row
  // left out.
  constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();
  const std::size_t rowCount = table.size();
  std::vector<std::size_t> pageRow(rowCount);
  std::iota(pageRow.begin(), pageRow.end(), 0);
  std::size_t omittedRows = 0;
  std::int64_t omittedRowSelf = 0;
  if (rowCount > _options.maxCodePoints) {
    std::vector<std::size_t> byTime(rowCount);
    std::iota(byTime.begin(), byTime.end(), 0);
    const auto timeOf = [&](std::size_t r) { return table[r].totalTime; };
    const auto keep = static_cast<std::ptrdiff_t>(_options.maxCodePoints);
    std::nth_element(byTime.begin(), byTime.begin() + keep, byTime.end(), [&](std::size_t a, std::size_t b) {
      // ~t orders by descending time and, unlike -t, cannot overflow.
      return std::pair(~timeOf(a), a) < std::pair(~timeOf(b), b);
    });
    std::vector<bool> kept(rowCount, false);
    for (auto k = byTime.begin(); k != byTime.begin() + keep; ++k) kept[*k] = true;
    std::size_t next = 0;
    for (std::size_t r = 0; r < rowCount; ++r) {
      if (kept[r]) {
        pageRow[r] = next++;
        continue;
      }
      pageRow[r] = kNoRow;
      ++omittedRows;
      omittedRowSelf = saturatingAdd(omittedRowSelf, table[r].selfTime);
    }
  }
  const auto onPage = [&](std::size_t row) { return pageRow[row] != kNoRow; };

  // In a comparison, each row's verdict: that of the comparison's row of the
  // same place in the new run.
  const auto writeVerdict = [&](PlaceId place) {
    if (!_comparison) return;
    const auto& rows = _comparison->rows;
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const ZELMatComparisonRow& r) { return r.nextPlace == place; });
    json.key("verdict");
    if (row == rows.end()) {
      json.null();
    } else {
      json.string(verdictName(row->verdict));
    }
  };

  json.key("codePoints").open('[');
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (!onPage(r)) continue;
    const auto& s = table[r];
    json.open('{');
    json.key("function").string(s.functionName);
    json.key("file").string(s.fileName);
    json.key("line").number(s.lineNumber);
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
  // Only a page that left rows out says so, so that the pages of smaller
  // runs stay as they were.
  if (omittedRows > 0) {
    json.key("codePointsOmitted").open('{');
    json.key("count").number(omittedRows);
    json.key("self").number(omittedRowSelf);
    json.close('}');
  }

  // The page's stacks: the gathered ones, merged where code points of
  // several runs share rows. Nodes come after their mother.
  struct PageNode {
    std::int64_t mother;
    std::size_t row;
    std::uint64_t calls = 0;
    std::int64_t total = 0;
  };
  ZELMatStackWalk walk(_tree, rowOf);
  const std::vector<StackSums> sums = walk.sum(_sums, StackSums{}, [](StackSums a, const StackSums& b) {
    a.calls += b.calls;
    a.total = saturatingAdd(a.total, b.total);
    return a;
  });
  // As _untimedChildContent, by stack of the walk.
  std::unordered_map<std::size_t, std::int64_t> untimed;
  for (const auto& [node, time] : _untimedChildContent) {
    auto& m = untimed[walk.of(node)];
    m = saturatingAdd(m, time);
  }
  const auto count = walk.size();
  const auto stack = [&](std::size_t i) -> PageNode {
    const auto mother = walk.mother(i);
    return {mother == ZELMatStackTree::kNoNode ? -1 : std::int64_t{mother}, walk.label(i), sums[i].calls,
            sums[i].total};
  };
  // A stack's own work: the time of its frames minus that of its child
  // stacks, whose frames are their direct children, and plus what was
  // subtracted for frames without a time of their own.
  const auto selfOf = [&](std::size_t i) {
    std::int64_t self = stack(i).total;
    for (const auto kid : walk.children(i)) self = saturatingSub(self, stack(kid).total);
    if (const auto it = untimed.find(i); it != untimed.end()) self = saturatingAdd(self, it->second);
    return self;
  };
  // Written depth first, children in the order of their names; beyond the
  // bound, the stacks with the least time are left out with what is under
  // them.
  walk.sortChildren([&](std::uint32_t a, std::uint32_t b) {
    const auto ra = stack(a).row, rb = stack(b).row;
    return std::pair(rowName(ra), ra) < std::pair(rowName(rb), rb);
  });
  std::int64_t threshold = std::numeric_limits<std::int64_t>::min();
  std::size_t atThreshold = count;  // how many stacks of exactly `threshold` time may still go in
  if (count > _options.maxStacks) {
    // The bound's largest totals in a heap, smallest on top: a copy of all
    // of them would take 8 bytes a stack more while the page is written.
    std::vector<std::int64_t> totals;
    totals.reserve(std::min(count, _options.maxStacks + 1));
    for (std::size_t i = 0; i < count && _options.maxStacks > 0; ++i) {
      const auto p = stack(i);
      if (!onPage(p.row)) continue;
      if (totals.size() == _options.maxStacks) {
        if (p.total <= totals.front()) continue;
        std::pop_heap(totals.begin(), totals.end(), std::greater<>{});
        totals.back() = p.total;
      } else {
        totals.push_back(p.total);
      }
      std::push_heap(totals.begin(), totals.end(), std::greater<>{});
    }
    threshold =
        totals.empty() ? std::numeric_limits<std::int64_t>::max() : *std::min_element(totals.begin(), totals.end());
    atThreshold = static_cast<std::size_t>(std::count(totals.begin(), totals.end(), threshold));
  }
  constexpr std::uint32_t kNotWritten = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> written(count, kNotWritten);  // a stack's place in the page's list
  std::size_t omitted = 0;
  std::int64_t omittedTime = 0;
  std::int64_t next = 0;
  json.key("stacks").open('{');
  json.key("nodes").open('[');
  walk.depthFirst(0, [&](std::uint32_t i, int) {
    const auto p = stack(i);
    const bool motherKept = p.mother < 0 || written[static_cast<std::size_t>(p.mother)] != kNotWritten;
    bool keep = motherKept && onPage(p.row) && p.total >= threshold;
    if (keep && p.total == threshold) {
      if (atThreshold == 0) {
        keep = false;
      } else {
        --atThreshold;
      }
    }
    if (!keep) {
      ++omitted;
      // Each left-out microsecond once: only the first stack left out on a
      // way down adds its time, which holds that of the stacks below it.
      if (motherKept) omittedTime = saturatingAdd(omittedTime, std::max<std::int64_t>(p.total, 0));
    } else {
      written[i] = static_cast<std::uint32_t>(next++);
      json.open('[');
      json.number(p.mother < 0 ? std::int64_t{-1} : std::int64_t{written[static_cast<std::size_t>(p.mother)]});
      json.number(pageRow[p.row]).number(p.calls).number(p.total).number(selfOf(i));
      json.close(']');
    }
    return 0;
  });
  json.close(']');
  json.key("count").number(count);
  json.key("omitted").number(omitted);
  json.key("omittedTime").number(omittedTime);
  json.close('}');
  // The root frames of the whole run, left out or not: the page's total
  // time, which the stacks it keeps no longer add up to. Only a page that
  // left something out has it, so that the pages of smaller runs stay as
  // they were.
  if (omittedRows > 0 || omitted > 0) {
    const RootSums roots = rootSums();
    json.key("roots").open('{');
    json.key("calls").number(roots.calls);
    json.key("codePoints").number(rowCount);
    json.key("total").number(roots.total);
    json.close('}');
  }

  json.key("timeline");
  if (_lanes.empty()) {
    json.null();
  } else {
    const auto origin = *_firstStart;
    const auto range = std::max<std::int64_t>(saturatingSub(*_lastEnd, origin), 1);
    // One pixel of the whole run on the screen the page is made for.
    const auto pixel = range / static_cast<std::int64_t>(std::max<std::size_t>(_options.timelineWidth, 1));
    std::vector<std::int64_t> lengths;
    for (const auto& [key, lane] : _lanes)
      for (const auto& s : lane.spans)
        if (s.length() >= pixel && onPage(rowOf[s.codePoint])) lengths.push_back(s.length());
    std::int64_t shortest = pixel;
    std::size_t atShortest = lengths.size();
    if (lengths.size() > _options.maxTimelineSpans) {
      keepLargest(lengths, _options.maxTimelineSpans, std::less<>{});
      shortest = lengths.empty() ? std::numeric_limits<std::int64_t>::max()
                                 : *std::min_element(lengths.begin(), lengths.end());
      atShortest = static_cast<std::size_t>(std::count(lengths.begin(), lengths.end(), shortest));
    }
    const bool severalRuns = _runNames.size() > 1;
    json.open('{');
    json.key("threads").open('[');
    for (const auto& [key, lane] : _lanes) {
      std::vector<const Span*> kept;
      for (const auto& s : lane.spans) {
        const auto length = s.length();
        if (length < shortest || !onPage(rowOf[s.codePoint])) continue;
        if (length == shortest) {
          if (atShortest == 0) continue;
          --atShortest;
        }
        kept.push_back(&s);
      }
      std::sort(kept.begin(), kept.end(), [](const Span* a, const Span* b) {
        return std::tie(a->start, a->depth) < std::tie(b->start, b->depth);
      });
      json.open('{');
      json.key("name").string(severalRuns && key.first < _runNames.size() ? _runNames[key.first] + " · " + lane.name
                                                                          : lane.name);
      json.key("frames").number(lane.frames);
      json.key("omitted").number(lane.frames - kept.size());
      json.key("spans").open('[');
      for (const Span* s : kept) {
        json.open('[');
        json.number(saturatingSub(s->start, origin)).number(s->opening).number(s->content).number(s->closing);
        json.number(s->depth).number(pageRow[rowOf[s->codePoint]]);
        json.close(']');
      }
      json.close(']');
      json.close('}');
    }
    json.close(']');
    json.close('}');
  }
  json.key("comparison");
  if (_comparison) {
    writeComparison(json, *_comparison);
  } else {
    json.null();
  }
  json.close('}');

  if (omittedRows > 0) {
    const std::int64_t rootTime = rootSums().total;
    char note[400];
    std::snprintf(note, sizeof note,
                  "<p id=\"table-omitted\" class=\"status\">The table lists the %zu code points with the most total "
                  "time, of %zu in this page's runs. The other %zu, with %s of own work (%s of the time in root "
                  "frames), are left out, and so are their stacks in the flame graph and their frames in the "
                  "timeline.</p>\n",
                  rowCount - omittedRows, rowCount, omittedRows, durationText(omittedRowSelf).c_str(),
                  shareText(omittedRowSelf, rootTime).c_str());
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

void ZELMatHtmlReport::writePage(std::ostream& out) const {
  const PageParts parts = pageParts();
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
