// Two sides compared code point by code point: the samples of each run,
// matching, the tests and their correction for many code points, verdicts.
#include "model/ZELMatRunComparison.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSampleCounts.h"
#include "model/ZELMatSampleTests.h"

namespace mat::report {

namespace {

struct Samples {
  std::uint64_t calls = 0;
  ZELMatSampleCounts contentTimes;
  ZELMatSampleCounts selfTimes;
  ZELMatSampleCounts runContent;  // of the current run, pooled at its end
  ZELMatSampleCounts runSelf;
  std::vector<double> runContentMedians;
  std::vector<double> runSelfMedians;
  bool inRun = false;  // the current run has a timed frame of it
};

}  // namespace

class ZELMatRunComparison::Collector : public ZELMatFrameSink {
 public:
  // `places` numbers the places of both sides alike, whatever tables the
  // streams that feed them use.
  explicit Collector(ZELMatPlaceTable& places) : _places(places) {}

  void runStart(std::size_t, std::string_view) override { startRun(); }
  void runEnd(std::size_t, const RunReading& reading) override {
    endRun();
    _endings.push_back({reading.name, reading.openAtEnd, reading.lastLineTorn});
  }
  void codePoint(std::size_t, const CodePoint& point) override { (void)samplesOf(point); }

  void frame(const SettledFrame& frame) override {
    if (!_inRun) startRun();
    Samples& samples = samplesOf(*frame.codePoint);
    ++samples.calls;
    if (!frame.statistic) return;
    if (!samples.inRun) {
      samples.inRun = true;
      _touched.push_back(&samples);
    }
    _runHasFrames = true;
    samples.runContent.add(frame.statistic->content.elapsedTime);
    samples.runSelf.add(frame.selfTime.value_or(frame.statistic->content.elapsedTime));
  }

  // Ends the run being fed, if any: each code point it timed gets its medians.
  void endRun() {
    for (Samples* samples : _touched) {
      for (auto [run, pooled, medians] :
           {std::tuple(&samples->runContent, &samples->contentTimes, &samples->runContentMedians),
            std::tuple(&samples->runSelf, &samples->selfTimes, &samples->runSelfMedians)}) {
        medians->push_back(percentile(run->counts(), 50.0));
        pooled->merge(*run);
        run->clear();
      }
      samples->inRun = false;
    }
    _touched.clear();
    if (_inRun && _runHasFrames) ++_runs;
    _inRun = false;
  }

  // How each run read to its end ended.
  struct Ending {
    std::string name;
    std::size_t openAtEnd = 0;
    bool lastLineTorn = false;
  };
  const std::vector<Ending>& endings() const { return _endings; }

  std::size_t runs() const { return _runs + (_inRun && _runHasFrames ? 1 : 0); }
  // Per place, null for a place this side has no code point at.
  const std::vector<std::unique_ptr<Samples>>& samples() const { return _byPlace; }
  Samples* samplesAt(PlaceId place) const { return place < _byPlace.size() ? _byPlace[place].get() : nullptr; }

 private:
  void startRun() {
    endRun();
    _inRun = true;
    _runHasFrames = false;
    _ofStreamPlace.clear();
  }

  // The samples of `point`'s place. The place numbers of the stream are
  // looked up once per run in the comparison's own table, so that sides read
  // with different tables still match by place.
  Samples& samplesOf(const CodePoint& point) {
    if (_ofStreamPlace.size() <= point.place) _ofStreamPlace.resize(std::size_t{point.place} + 1, nullptr);
    Samples*& cached = _ofStreamPlace[point.place];
    if (cached != nullptr) return *cached;
    const PlaceId place = _places.intern(point.functionName, point.fileName, point.lineNumber);
    if (_byPlace.size() <= place) _byPlace.resize(std::size_t{place} + 1);
    auto& samples = _byPlace[place];
    if (samples == nullptr) samples = std::make_unique<Samples>();
    cached = samples.get();
    return *samples;
  }

  ZELMatPlaceTable& _places;
  std::vector<Samples*> _ofStreamPlace;  // by the stream's place id, in the current run

  std::vector<std::unique_ptr<Samples>> _byPlace;  // by place id
  std::vector<Samples*> _touched;                  // code points timed in the current run
  std::vector<Ending> _endings;
  std::size_t _runs = 0;
  bool _inRun = false;
  bool _runHasFrames = false;
};

namespace {

constexpr std::size_t kRunsForRunTest = ZELMatRunComparison::kRunsForRunTest;

ZELMatSidePercentiles percentilesOf(std::span<const ValueCount> counts) {
  if (counts.empty()) return {};
  return {percentile(counts, 50.0), percentile(counts, 90.0)};
}

// The samples of one measure on both sides (either may be absent).
struct MeasureSamples {
  ZELMatSampleCounts* base = nullptr;
  ZELMatSampleCounts* next = nullptr;
  const std::vector<double>* baseRuns = nullptr;
  const std::vector<double>* nextRuns = nullptr;
};

ZELMatMeasureComparison testMeasure(const MeasureSamples& samples, const ZELMatComparisonOptions& options) {
  ZELMatMeasureComparison measure;
  ZELMatSampleCounts none;
  ZELMatSampleCounts& baseSample = samples.base ? *samples.base : none;
  ZELMatSampleCounts& nextSample = samples.next ? *samples.next : none;
  const auto base = baseSample.counts();
  const auto next = nextSample.counts();
  measure.base = percentilesOf(base);
  measure.next = percentilesOf(next);
  if (measure.base.p50 && measure.next.p50 && *measure.base.p50 != 0.0) {
    measure.changePercent = 100.0 * (*measure.next.p50 - *measure.base.p50) / std::fabs(*measure.base.p50);
  }
  if (baseSample.size() < options.minimumFrames || nextSample.size() < options.minimumFrames || base.empty() ||
      next.empty()) {
    return measure;
  }
  // U of the new side: large when its frames tend to take longer.
  measure.test = ZELMatMannWhitneyTest::runOnCounts(next, base);
  measure.pValue = measure.test->pValue;
  if (samples.baseRuns->size() >= kRunsForRunTest && samples.nextRuns->size() >= kRunsForRunTest) {
    measure.runPValue = welchTwoSided(*samples.nextRuns, *samples.baseRuns);
    measure.pValue = measure.runPValue;
  }
  return measure;
}

// Adjusts the raw p-values of the measures tested, each family on its own.
void adjust(std::vector<ZELMatMeasureComparison*>& family, ZELMatCorrection correction) {
  std::sort(family.begin(), family.end(),
            [](const ZELMatMeasureComparison* a, const ZELMatMeasureComparison* b) { return *a->pValue < *b->pValue; });
  const double m = static_cast<double>(family.size());
  switch (correction) {
    case ZELMatCorrection::none:
      for (auto* measure : family) measure->adjustedPValue = measure->pValue;
      break;
    case ZELMatCorrection::holm: {
      // The i-th smallest (from 0) times m - i, kept from decreasing.
      double running = 0.0;
      for (std::size_t i = 0; i < family.size(); ++i) {
        running = std::max(running, std::min(1.0, (m - static_cast<double>(i)) * *family[i]->pValue));
        family[i]->adjustedPValue = running;
      }
      break;
    }
    case ZELMatCorrection::benjaminiHochberg: {
      // The i-th smallest (from 1) times m / i, kept from increasing from the largest down.
      double running = 1.0;
      for (std::size_t i = family.size(); i-- > 0;) {
        running = std::min(running, m / static_cast<double>(i + 1) * *family[i]->pValue);
        family[i]->adjustedPValue = running;
      }
      break;
    }
  }
}

void decide(ZELMatMeasureComparison& measure, const ZELMatComparisonOptions& options) {
  if (!measure.adjustedPValue) {
    measure.verdict = ZELMatVerdict::tooFew;
    return;
  }
  const double change = *measure.next.p50 - *measure.base.p50;
  const bool significant = *measure.adjustedPValue < options.alpha;
  const bool largeEnough = change != 0.0 && std::fabs(change) >= options.minChangeUs &&
                           std::fabs(change) >= options.thresholdPercent / 100.0 * std::fabs(*measure.base.p50);
  measure.verdict = !(significant && largeEnough) ? ZELMatVerdict::same
                    : change > 0.0                ? ZELMatVerdict::slower
                                                  : ZELMatVerdict::faster;
}

// The row of the code point at `basePlace` on the base side and at
// `nextPlace` on the new side (either may be absent, not both).
ZELMatComparisonRow compareOne(std::optional<PlaceId> basePlace, Samples* baseSamples, std::optional<PlaceId> nextPlace,
                               Samples* nextSamples, const ZELMatComparisonOptions& options) {
  ZELMatComparisonRow row;
  row.basePlace = basePlace;
  row.nextPlace = nextPlace;
  static const std::vector<double> kNoRuns;
  MeasureSamples content{nullptr, nullptr, &kNoRuns, &kNoRuns}, self = content;
  const auto side = [](ZELMatSideFigures& figures, Samples& samples) {
    figures.calls = samples.calls;
    figures.timed = samples.contentTimes.size();
    figures.runs = samples.runContentMedians.size() + (samples.inRun ? 1 : 0);
  };
  if (baseSamples != nullptr) {
    side(row.base, *baseSamples);
    content.base = &baseSamples->contentTimes;
    content.baseRuns = &baseSamples->runContentMedians;
    self.base = &baseSamples->selfTimes;
    self.baseRuns = &baseSamples->runSelfMedians;
  }
  if (nextSamples != nullptr) {
    side(row.next, *nextSamples);
    content.next = &nextSamples->contentTimes;
    content.nextRuns = &nextSamples->runContentMedians;
    self.next = &nextSamples->selfTimes;
    self.nextRuns = &nextSamples->runSelfMedians;
  }
  row.content = testMeasure(content, options);
  row.self = testMeasure(self, options);
  return row;
}

// The row's verdict from its measures' and its frame counts.
ZELMatVerdict rowVerdict(const ZELMatComparisonRow& row, std::size_t baseRuns, std::size_t nextRuns,
                         const ZELMatComparisonOptions& options) {
  if (row.base.timed >= options.minimumFrames && row.base.timed > 0) {
    if (row.next.timed == 0) return ZELMatVerdict::missing;
    // Per run of each side, so that three base runs against one new run are not `fewer`.
    const double basePerRun =
        static_cast<double>(row.base.timed) / static_cast<double>(std::max<std::size_t>(baseRuns, 1));
    const double nextPerRun =
        static_cast<double>(row.next.timed) / static_cast<double>(std::max<std::size_t>(nextRuns, 1));
    if (nextPerRun * 10.0 < basePerRun) return ZELMatVerdict::fewer;
  }
  const ZELMatVerdict own = row.self.verdict;
  if (own == ZELMatVerdict::slower || own == ZELMatVerdict::faster || own == ZELMatVerdict::tooFew) return own;
  if (row.content.verdict == ZELMatVerdict::slower) return ZELMatVerdict::slowerInCallees;
  if (row.content.verdict == ZELMatVerdict::faster) return ZELMatVerdict::fasterInCallees;
  return ZELMatVerdict::same;
}

}  // namespace

ZELMatRunComparison::ZELMatRunComparison(ZELMatPlaceTable* places)
    : _ownPlaces(places == nullptr ? std::make_unique<ZELMatPlaceTable>() : nullptr),
      _places(places == nullptr ? _ownPlaces.get() : places),
      _base(std::make_unique<Collector>(*_places)),
      _next(std::make_unique<Collector>(*_places)) {}

ZELMatRunComparison::~ZELMatRunComparison() = default;

ZELMatFrameSink& ZELMatRunComparison::sink(Side side) { return side == Side::base ? *_base : *_next; }

std::size_t ZELMatRunComparison::runCount(Side side) const {
  return side == Side::base ? _base->runs() : _next->runs();
}

std::vector<ZELMatCutRun> ZELMatRunComparison::cutRuns() const {
  std::vector<ZELMatCutRun> cut;
  const auto mostOpen = [](const Collector& side) {
    std::size_t most = 0;
    for (const auto& ending : side.endings()) most = std::max(most, ending.openAtEnd);
    return most;
  };
  for (const auto& [side, collector, other] :
       {std::tuple("base", _base.get(), _next.get()), std::tuple("new", _next.get(), _base.get())}) {
    // Frames still open are a cut only beyond what the other side leaves
    // open too (trackers still running on both sides).
    const bool otherEnded = !other->endings().empty();
    const std::size_t otherOpen = mostOpen(*other);
    for (const auto& ending : collector->endings()) {
      const bool tooManyOpen = otherEnded && ending.openAtEnd > otherOpen;
      if (tooManyOpen || ending.lastLineTorn) {
        cut.push_back({side, ending.name, tooManyOpen ? ending.openAtEnd : 0, ending.lastLineTorn});
      }
    }
  }
  return cut;
}

std::vector<ZELMatComparisonRow> ZELMatRunComparison::rows(const ZELMatComparisonOptions& options) {
  // A run still being fed counts as ended; frames fed afterwards make a new one.
  const std::size_t baseRuns = _base->runs(), nextRuns = _next->runs();
  _base->endRun();
  _next->endRun();
  std::vector<ZELMatComparisonRow> rows;

  // The same place on both sides is one code point. Of the places left
  // over, one of each side with the same (function, file) is a line that
  // moved, when neither side has another such place left over.
  using Site = std::pair<std::string_view, std::string_view>;                  // function, file
  std::map<Site, std::pair<std::vector<PlaceId>, std::vector<PlaceId>>> left;  // base's, new side's
  const auto siteOf = [this](PlaceId place) {
    const Place& named = _places->place(place);
    return Site{named.functionName, named.fileName};
  };
  const auto& base = _base->samples();
  for (std::size_t p = 0; p < base.size(); ++p) {
    if (base[p] == nullptr) continue;
    const auto place = static_cast<PlaceId>(p);
    if (Samples* next = _next->samplesAt(place)) {
      rows.push_back(compareOne(place, base[p].get(), place, next, options));
    } else {
      left[siteOf(place)].first.push_back(place);
    }
  }
  const auto& next = _next->samples();
  for (std::size_t p = 0; p < next.size(); ++p) {
    const auto place = static_cast<PlaceId>(p);
    if (next[p] != nullptr && _base->samplesAt(place) == nullptr) left[siteOf(place)].second.push_back(place);
  }
  for (const auto& [site, places] : left) {
    const auto& [baseLeft, nextLeft] = places;
    if (baseLeft.size() == 1 && nextLeft.size() == 1) {
      rows.push_back(compareOne(baseLeft[0], base[baseLeft[0]].get(), nextLeft[0], next[nextLeft[0]].get(), options));
      continue;
    }
    for (const PlaceId place : baseLeft) rows.push_back(compareOne(place, base[place].get(), {}, nullptr, options));
    for (const PlaceId place : nextLeft) rows.push_back(compareOne({}, nullptr, place, next[place].get(), options));
  }

  // The family of each measure: the code points it tested.
  for (auto measureOf : {&ZELMatComparisonRow::content, &ZELMatComparisonRow::self}) {
    std::vector<ZELMatMeasureComparison*> family;
    for (auto& row : rows) {
      if ((row.*measureOf).pValue) family.push_back(&(row.*measureOf));
    }
    adjust(family, options.correction);
    for (auto& row : rows) decide(row.*measureOf, options);
  }
  for (auto& row : rows) row.verdict = rowVerdict(row, baseRuns, nextRuns, options);

  auto order = [this](const ZELMatComparisonRow& row) {
    const Place& named = _places->place(row.place());
    return std::tuple<int, const std::string&, const std::string&, std::int64_t>(
        static_cast<int>(row.verdict), named.functionName, named.fileName, named.lineNumber);
  };
  std::sort(rows.begin(), rows.end(),
            [&](const ZELMatComparisonRow& a, const ZELMatComparisonRow& b) { return order(a) < order(b); });
  return rows;
}

std::array<std::uint64_t, kVerdicts.size()> verdictCounts(const std::vector<ZELMatComparisonRow>& rows) {
  std::array<std::uint64_t, kVerdicts.size()> counts{};
  for (const auto& row : rows) ++counts[static_cast<std::size_t>(row.verdict)];
  return counts;
}

std::size_t testedCount(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options) {
  const auto measure =
      options.gate == ZELMatGateBasis::ownWork ? &ZELMatComparisonRow::self : &ZELMatComparisonRow::content;
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const ZELMatComparisonRow& row) { return (row.*measure).pValue.has_value(); }));
}

const char* verdictName(ZELMatVerdict verdict) {
  switch (verdict) {
    case ZELMatVerdict::slower:
      return "slower";
    case ZELMatVerdict::missing:
      return "missing";
    case ZELMatVerdict::fewer:
      return "fewer";
    case ZELMatVerdict::faster:
      return "faster";
    case ZELMatVerdict::slowerInCallees:
      return "slower in callees";
    case ZELMatVerdict::fasterInCallees:
      return "faster in callees";
    case ZELMatVerdict::same:
      return "same";
    case ZELMatVerdict::tooFew:
      return "too few";
  }
  return "too few";
}

const char* correctionName(ZELMatCorrection correction) {
  switch (correction) {
    case ZELMatCorrection::holm:
      return "holm";
    case ZELMatCorrection::benjaminiHochberg:
      return "bh";
    case ZELMatCorrection::none:
      return "none";
  }
  return "holm";
}

const char* gateBasisName(ZELMatGateBasis basis) { return basis == ZELMatGateBasis::ownWork ? "own" : "content"; }

int comparisonExitStatus(const std::vector<ZELMatComparisonRow>& rows, const ZELMatComparisonOptions& options,
                         const std::vector<ZELMatCutRun>& cut) {
  const auto any = [&](auto predicate) { return std::any_of(rows.begin(), rows.end(), predicate); };
  if (!options.allowMissing && !cut.empty()) return kMissingExitStatus;
  if (!options.allowMissing && any([](const ZELMatComparisonRow& row) {
        return row.verdict == ZELMatVerdict::missing || row.verdict == ZELMatVerdict::fewer;
      })) {
    return kMissingExitStatus;
  }
  const bool content = options.gate == ZELMatGateBasis::content;
  const bool slower = any([&](const ZELMatComparisonRow& row) {
    return row.verdict == ZELMatVerdict::slower || (content && row.verdict == ZELMatVerdict::slowerInCallees);
  });
  return slower ? kSlowerExitStatus : 0;
}

}  // namespace mat::report
