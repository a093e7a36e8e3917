// Two runs compared code point by code point: matching, verdicts, the table
// and the JSON document.
#include "ZELMatRunComparison.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>

#include "ZELMatJsonText.h"
#include "ZELMatTextLayout.h"

namespace mat::report {

namespace {

using Key = std::tuple<std::string, std::string, std::int64_t>;  // function, file, line

// One code point's data in one run. calls counts every frame, contentTimes holds a time only for
// frames with a statistic, so it can be shorter than calls.
struct Samples {
  std::uint64_t calls = 0;
  std::vector<std::int64_t> contentTimes;
};

}  // namespace

// Gathers one run's frames into samples keyed by function, file and line. Place ids are used only
// to find a sample quickly within the run; the two runs are matched by key.
class ZELMatRunComparison::Collector : public ZELMatFrameSink {
 public:
  // Creates the sample even if no frame follows, so a code point that never ran still gets a row,
  // with zero calls.
  void codePoint(std::size_t, const CodePoint& point) override { (void)samplesOf(point); }

  void frame(const SettledFrame& frame) override {
    Samples& samples = samplesOf(*frame.codePoint);
    ++samples.calls;
    // A frame without a statistic still counts as a call but adds nothing to the percentiles or
    // the test.
    if (frame.statistic) samples.contentTimes.push_back(frame.statistic->content.elapsedTime);
  }

  std::map<Key, Samples>& samples() { return _samples; }

 private:
  // Finds the sample through the place id, so the key's strings are built and looked up only the
  // first time a place is seen. Two places with equal function, file and line share one sample.
  Samples& samplesOf(const CodePoint& point) {
    if (_byPlace.size() <= point.place) _byPlace.resize(point.place + 1, nullptr);
    Samples*& samples = _byPlace[point.place];
    if (samples == nullptr) samples = &_samples[Key{point.functionName, point.fileName, point.lineNumber}];
    return *samples;
  }

  std::map<Key, Samples> _samples;  // node-based: the pointers below stay valid
  std::vector<Samples*> _byPlace;   // by place id
};

namespace {

// Sorts the sample in place: the order of the times carries nothing, and a
// second copy of every sample would double the comparison's memory.
ZELMatSideFigures figuresOf(std::int64_t line, Samples& samples) {
  ZELMatSideFigures figures;
  figures.lineNumber = line;
  figures.calls = samples.calls;
  figures.timed = samples.contentTimes.size();
  std::vector<std::int64_t>& sorted = samples.contentTimes;
  std::sort(sorted.begin(), sorted.end());
  // Without timed frames both percentiles stay empty, which the table shows as "-" and the JSON as
  // null.
  if (!sorted.empty()) {
    figures.p50 = percentile(sorted, 50.0);
    figures.p90 = percentile(sorted, 90.0);
  }
  return figures;
}

// Builds the row of one code point. A side that lacks it is passed as two null pointers and keeps
// its default figures; key and samples of a side are null together.
ZELMatComparisonRow compareOne(const std::string& function, const std::string& file, const Key* base,
                               Samples* baseSamples, const Key* next, Samples* nextSamples,
                               const ZELMatComparisonOptions& options) {
  ZELMatComparisonRow row;
  row.functionName = function;
  row.fileName = file;
  std::span<const std::int64_t> baseTimes, nextTimes;
  if (base) {
    // figuresOf has to come before the span is taken and the medians are read, since it sorts the
    // times and fills in p50.
    row.base = figuresOf(std::get<2>(*base), *baseSamples);
    baseTimes = baseSamples->contentTimes;
  }
  if (next) {
    row.next = figuresOf(std::get<2>(*next), *nextSamples);
    nextTimes = nextSamples->contentTimes;
  }
  // The absolute value in the divisor keeps the sign of the change when the base median is
  // negative. Medians of 200 and 250 give 100 * 50 / 200 = +25 percent. A base median of zero
  // leaves the percentage empty, yet the row can still get a verdict below.
  if (row.base.p50 && row.next.p50 && *row.base.p50 != 0.0) {
    row.changePercent = 100.0 * (*row.next.p50 - *row.base.p50) / std::fabs(*row.base.p50);
  }
  // The checks for empty times matter when minimumFrames is 0: the medians dereferenced below
  // exist only if both sides have times.
  if (row.base.timed < options.minimumFrames || row.next.timed < options.minimumFrames ||
      baseTimes.empty() || nextTimes.empty()) {
    row.verdict = ZELMatVerdict::tooFew;
    return row;
  }
  // U of the new run: large when its frames tend to take longer.
  row.test = ZELMatMannWhitneyTest::run(nextTimes, baseTimes);
  const double change = *row.next.p50 - *row.base.p50;
  const bool significant = row.test->pValue < options.alpha;
  // With a threshold of 5 percent and a base median of 200, the medians must differ by at least
  // 10. The test against zero is needed when the threshold or the base median is 0, as equal
  // medians would then pass.
  const bool largeEnough = change != 0.0 && std::fabs(change) >= options.thresholdPercent / 100.0 * std::fabs(*row.base.p50);
  // A difference must be both significant and large enough to count; the direction comes from the
  // medians, not from U.
  row.verdict = !(significant && largeEnough) ? ZELMatVerdict::same
                : change > 0.0               ? ZELMatVerdict::slower
                                             : ZELMatVerdict::faster;
  return row;
}

}  // namespace

ZELMatRunComparison::ZELMatRunComparison()
    : _base(std::make_unique<Collector>()), _next(std::make_unique<Collector>()) {}

// Defaulted here because Collector is complete only in this source file, and destroying its owning
// pointer needs the complete type.
ZELMatRunComparison::~ZELMatRunComparison() = default;

ZELMatFrameSink& ZELMatRunComparison::sink(Side side) { return side == Side::base ? *_base : *_next; }

// Pairs code points in two passes, first by equal key, then by function and file for those left
// over. Sorts the collected times in place, and the key pointers it holds stay valid because
// neither sample map changes meanwhile.
std::vector<ZELMatComparisonRow> ZELMatRunComparison::rows(const ZELMatComparisonOptions& options) {
  auto& base = _base->samples();
  auto& next = _next->samples();
  std::vector<ZELMatComparisonRow> rows;

  // Left-over code points by (function, file), to match a line that moved.
  using Place = std::pair<std::string, std::string>;
  std::map<Place, std::vector<const Key*>> baseLeft, nextLeft;
  for (auto& [key, samples] : base) {
    if (next.count(key) != 0) {
      rows.push_back(compareOne(std::get<0>(key), std::get<1>(key), &key, &samples, &key, &next.at(key), options));
    } else {
      baseLeft[{std::get<0>(key), std::get<1>(key)}].push_back(&key);
    }
  }
  for (const auto& [key, samples] : next) {
    if (base.count(key) == 0) nextLeft[{std::get<0>(key), std::get<1>(key)}].push_back(&key);
  }
  for (auto& [place, keys] : baseLeft) {
    // For a place only the base has, this adds an empty list, which yields no row in the last
    // loop.
    auto& others = nextLeft[place];
    if (keys.size() == 1 && others.size() == 1) {
      rows.push_back(compareOne(place.first, place.second, keys[0], &base.at(*keys[0]), others[0],
                                &next.at(*others[0]), options));
      // Keeps the last loop from listing the matched code point a second time.
      others.clear();
      continue;
    }
    for (const Key* key : keys) {
      rows.push_back(compareOne(place.first, place.second, key, &base.at(*key), nullptr, nullptr, options));
    }
  }
  for (const auto& [place, keys] : nextLeft) {
    for (const Key* key : keys) {
      rows.push_back(compareOne(place.first, place.second, nullptr, nullptr, key, &next.at(*key), options));
    }
  }

  // Orders by verdict, then function, file and line, taking the new run's line when the base has
  // none. The tuple type is spelled out with references so that comparing rows copies no strings.
  auto order = [](const ZELMatComparisonRow& row) {
    return std::tuple<int, const std::string&, const std::string&, std::int64_t>(
        static_cast<int>(row.verdict), row.functionName, row.fileName,
        row.base.lineNumber.value_or(row.next.lineNumber.value_or(0)));
  };
  std::sort(rows.begin(), rows.end(),
            [&](const ZELMatComparisonRow& a, const ZELMatComparisonRow& b) { return order(a) < order(b); });
  return rows;
}

const char* verdictName(ZELMatVerdict verdict) {
  switch (verdict) {
    case ZELMatVerdict::slower: return "slower";
    case ZELMatVerdict::faster: return "faster";
    case ZELMatVerdict::same: return "same";
    case ZELMatVerdict::tooFew: return "too few";
  }
  return "too few";
}

// One slower row is enough for the non-zero status; rows that are faster or have too few frames
// don't affect it.
int comparisonExitStatus(const std::vector<ZELMatComparisonRow>& rows) {
  const bool slower = std::any_of(rows.begin(), rows.end(),
                                  [](const ZELMatComparisonRow& row) { return row.verdict == ZELMatVerdict::slower; });
  return slower ? kSlowerExitStatus : 0;
}

namespace {

std::string formatted(const char* format, double value) {
  // snprintf cuts the text at 63 characters and always terminates it.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string oneDecimal(const std::optional<double>& value) { return value ? formatted("%.1f", *value) : "-"; }

}  // namespace

// Gives "10->12" for a moved line, otherwise the one line number known, or 0 if neither side has
// one.
std::string comparisonLine(const ZELMatComparisonRow& row) {
  const auto& base = row.base.lineNumber;
  const auto& next = row.next.lineNumber;
  if (base && next && *base != *next) return std::to_string(*base) + "->" + std::to_string(*next);
  return std::to_string(base.value_or(next.value_or(0)));
}

std::string formatComparisonTable(const std::vector<ZELMatComparisonRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  // The cells of each row below must stay in the order of these headings.
  cells.push_back({"function", "location", "base_timed", "new_timed", "base_p50", "new_p50", "base_p90", "new_p90",
                   "change", "p", "verdict"});
  for (const ZELMatComparisonRow& row : rows) {
    cells.push_back({row.functionName.empty() ? "-" : displayName(row.functionName),
                     displayName(row.fileName) + ":" + comparisonLine(row),
                     std::to_string(row.base.timed),
                     std::to_string(row.next.timed),
                     oneDecimal(row.base.p50),
                     oneDecimal(row.next.p50),
                     oneDecimal(row.base.p90),
                     oneDecimal(row.next.p90),
                     row.changePercent ? formatted("%+.1f%%", *row.changePercent) : "-",
                     row.test ? formatted("%.2g", row.test->pValue) : "-",
                     verdictName(row.verdict)});
  }
  return alignColumns(cells, 2);
}

std::string formatComparisonJson(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options) {
  // Members in the order of their keys, as the document has always had them.
  std::string text;
  ZELMatJsonText json(text, {.realForm = ZELMatJsonText::RealForm::withFraction});
  const auto optionalInteger = [&](const std::optional<std::int64_t>& value) {
    if (value) {
      json.number(*value);
    } else {
      json.null();
    }
  };
  // Writes one run's figures as an object; call it right after key(), whose value it becomes.
  const auto side = [&](const ZELMatSideFigures& figures) {
    json.open('{');
    json.key("calls").number(figures.calls);
    json.key("line_number");
    optionalInteger(figures.lineNumber);
    json.key("p50_us").real(figures.p50);
    json.key("p90_us").real(figures.p90);
    json.key("timed").number(figures.timed);
    json.close('}');
  };
  // Indexed by the verdict's numeric value: 0 slower, 1 faster, 2 same, 3 too few. Reordering the
  // enum would put the totals under the wrong keys and change the order of the rows. The totals
  // are written after the array because the loop over the rows counts them.
  std::array<std::uint64_t, 4> counts{};
  json.open('{');
  json.key("alpha").real(options.alpha);
  json.key("code_points").open('[');
  for (const ZELMatComparisonRow& row : rows) {
    ++counts[static_cast<std::size_t>(row.verdict)];
    json.open('{');
    json.key("base");
    side(row.base);
    json.key("exact");
    if (row.test) {
      json.boolean(row.test->exact);
    } else {
      json.null();
    }
    json.key("file_name").string(row.fileName);
    json.key("function_name").string(row.functionName);
    json.key("median_change_percent").real(row.changePercent);
    json.key("new");
    side(row.next);
    json.key("p_value").real(row.test ? std::optional<double>(row.test->pValue) : std::nullopt);
    json.key("u").real(row.test ? std::optional<double>(row.test->u) : std::nullopt);
    json.key("verdict").string(verdictName(row.verdict));
    json.close('}');
  }
  json.close(']');
  json.key("faster").number(counts[1]);
  json.key("minimum_frames").number(options.minimumFrames);
  json.key("same").number(counts[2]);
  json.key("slower").number(counts[0]);
  json.key("threshold_percent").real(options.thresholdPercent);
  json.key("too_few").number(counts[3]);
  json.close('}');
  return text + "\n";
}

}  // namespace mat::report
