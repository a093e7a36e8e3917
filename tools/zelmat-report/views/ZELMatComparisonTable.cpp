// The comparison's table, its JSON document and the columns of its rows.
#include "views/ZELMatComparisonTable.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model/ZELMatDisplayName.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatRunComparison.h"
#include "views/ZELMatJsonText.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

namespace {

// Renders a run comparison as an aligned text table and as a JSON document, both built from the
// same rows and places. The table is driven by a list of columns, each with a heading, a format
// and the accessor which that format calls; the JSON is written member by member and does not use
// that list. Both share the verdict counts, the count of tested code points and the note on
// run-to-run variance, so their totals agree. In the table a figure without a value shows as "-".
std::string formatted(const char* format, double value) {
  char text[64];
  // Output is cut at 63 characters plus the terminator, so a very large value cannot overrun the
  // buffer.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Two significant digits, not two decimals: 0.01234 gives 0.012 and 0.00001234 gives 1.2e-05, so
// small p-values stay readable.
std::string twoDigits(const std::optional<double>& value) { return value ? formatted("%.2g", *value) : "-"; }
// The sign is printed for increases too: 12.34 gives +12.3% and -3 gives -3.0%.
std::string percent(const std::optional<double>& value) { return value ? formatted("%+.1f%%", *value) : "-"; }

using Column = ZELMatComparisonColumn;
using Row = ZELMatComparisonRow;

// A column's cell in the table.
std::string cellText(const Column& column, const Row& row, const ZELMatPlaceTable& places) {
  // The format also picks the accessor: text calls `text`, integer calls `count` and the other
  // three call `figure`. A column has to set the one its format needs, since the others may be
  // null.
  switch (column.format) {
    case Column::Format::text: {
      const std::string text = column.text(row, places);
      return text.empty() ? "-" : displayName(text);
    }
    case Column::Format::integer:
      return std::to_string(column.count(row));
    case Column::Format::oneDecimal:
      return oneDecimal(column.figure(row));
    case Column::Format::percent:
      return percent(column.figure(row));
    case Column::Format::twoDigits:
      return twoDigits(column.figure(row));
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return "-";
}

// The line of a side's place; empty on a side without the code point.
std::optional<std::int64_t> lineOf(const std::optional<PlaceId>& place, const ZELMatPlaceTable& places) {
  if (!place) return std::nullopt;
  return places.place(*place).lineNumber;
}

}  // namespace

// The order here is the order of the table's columns, and each key is its heading. The accessors
// go by position (text, count, figure), so a nullptr stands for each one skipped before the one in
// use. The array's size has to be changed along with the entries.
const std::array<ZELMatComparisonColumn, 15> kComparisonColumns{{
    {"function", Column::Format::text,
     [](const Row& r, const ZELMatPlaceTable& places) { return places.place(r.place()).functionName; }},
    {"location", Column::Format::text,
     [](const Row& r, const ZELMatPlaceTable& places) {
       return places.place(r.place()).fileName + ":" + comparisonLine(r, places);
     }},
    {"base_timed", Column::Format::integer, nullptr, [](const Row& r) { return r.base.timed; }},
    {"new_timed", Column::Format::integer, nullptr, [](const Row& r) { return r.next.timed; }},
    {"base_p50", Column::Format::oneDecimal, nullptr, nullptr, [](const Row& r) { return r.content.base.p50; }},
    {"new_p50", Column::Format::oneDecimal, nullptr, nullptr, [](const Row& r) { return r.content.next.p50; }},
    {"change", Column::Format::percent, nullptr, nullptr, [](const Row& r) { return r.content.changePercent; }},
    {"p", Column::Format::twoDigits, nullptr, nullptr, [](const Row& r) { return r.content.pValue; }},
    {"p_adj", Column::Format::twoDigits, nullptr, nullptr, [](const Row& r) { return r.content.adjustedPValue; }},
    {"base_self", Column::Format::oneDecimal, nullptr, nullptr, [](const Row& r) { return r.self.base.p50; }},
    {"new_self", Column::Format::oneDecimal, nullptr, nullptr, [](const Row& r) { return r.self.next.p50; }},
    {"self_change", Column::Format::percent, nullptr, nullptr, [](const Row& r) { return r.self.changePercent; }},
    {"self_p", Column::Format::twoDigits, nullptr, nullptr, [](const Row& r) { return r.self.pValue; }},
    {"self_p_adj", Column::Format::twoDigits, nullptr, nullptr, [](const Row& r) { return r.self.adjustedPValue; }},
    {"verdict", Column::Format::text,
     [](const Row& r, const ZELMatPlaceTable&) { return std::string(verdictName(r.verdict)); }},
}};

// Text columns get an empty name, as does a value outside the enumerators.
const char* pageFormatName(ZELMatComparisonColumn::Format format) {
  switch (format) {
    case Column::Format::text:
      return "";
    case Column::Format::integer:
      return "integer";
    case Column::Format::oneDecimal:
      return "one decimal";
    case Column::Format::percent:
      return "percent";
    case Column::Format::twoDigits:
      return "two digits";
  }
  return "";
}

std::string comparisonLine(const ZELMatComparisonRow& row, const ZELMatPlaceTable& places) {
  const auto base = lineOf(row.basePlace, places);
  const auto next = lineOf(row.nextPlace, places);
  if (base && next && *base != *next) return std::to_string(*base) + "->" + std::to_string(*next);
  return std::to_string(base.value_or(next.value_or(0)));
}

std::string runVarianceNote(std::size_t baseRuns, std::size_t nextRuns) {
  constexpr std::size_t kRunsForRunTest = ZELMatRunComparison::kRunsForRunTest;
  // Both sides must reach the minimum; one side short of it is enough to get the second note,
  // whatever the other has.
  if (baseRuns >= kRunsForRunTest && nextRuns >= kRunsForRunTest) {
    return "p from the runs' medians (" + std::to_string(baseRuns) + " base runs, " + std::to_string(nextRuns) +
           " new runs): run-to-run variance is accounted for";
  }
  return "run-to-run variance is not accounted for: " + std::to_string(baseRuns) + " base and " +
         std::to_string(nextRuns) + " new runs, " + std::to_string(kRunsForRunTest) + " a side needed";
}

std::string formatComparisonTable(const std::vector<ZELMatComparisonRow>& rows, const ZELMatPlaceTable& places,
                                  const ZELMatComparisonOptions& options, std::size_t baseRuns, std::size_t nextRuns,
                                  const std::vector<ZELMatCutRun>& cut) {
  // Starts with one empty row, which the next line fills with the headings.
  std::vector<std::vector<std::string>> cells(1);
  for (const auto& column : kComparisonColumns) cells.front().emplace_back(column.key);
  for (const ZELMatComparisonRow& row : rows) {
    // The reference holds only until `cells` grows again, so it is used within this turn of the
    // loop alone.
    auto& line = cells.emplace_back();
    for (const auto& column : kComparisonColumns) line.push_back(cellText(column, row, places));
  }
  std::string text = alignColumns(cells, 2);
  const auto counts = verdictCounts(rows);
  text += "\n";
  for (std::size_t i = 0; i < kVerdicts.size(); ++i) {
    // The counts are matched to the names by index, so verdictCounts has to follow the order of
    // kVerdicts.
    text += (i == 0 ? "" : ", ") + std::to_string(counts[i]) + " " + verdictName(kVerdicts[i]);
  }
  for (const ZELMatCutRun& run : cut) {
    // A note carries no line end of its own, so the break goes before each one, and the gate line
    // below starts with a break for the same reason.
    text += '\n';
    text += cutRunNote(run);
  }
  // With an own-work gate and Holm over 12 tested code points this reads "gate: own work, p
  // adjusted by Holm over 12 code points; " and then the variance note. Without a correction the
  // number tested is left out.
  text += "\ngate: " + std::string(options.gate == ZELMatGateBasis::ownWork ? "own work" : "content") + ", p " +
          (options.correction == ZELMatCorrection::none
               ? std::string("not adjusted")
               : std::string("adjusted by ") +
                     (options.correction == ZELMatCorrection::holm ? "Holm" : "Benjamini-Hochberg") + " over " +
                     std::to_string(testedCount(rows, options)) + " code points") +
          "; " + runVarianceNote(baseRuns, nextRuns) + "\n";
  return text;
}

std::string formatComparisonJson(const std::vector<ZELMatComparisonRow>& rows, const ZELMatPlaceTable& places,
                                 const ZELMatComparisonOptions& options, std::size_t baseRuns, std::size_t nextRuns,
                                 const std::vector<ZELMatCutRun>& cut) {
  // Members in the order of their keys.
  std::string text;
  ZELMatJsonText json(text, {.realForm = ZELMatJsonText::RealForm::withFraction});
  // Writes a whole object as the value of a key, so a call has to follow json.key(). The content
  // and own-work percentiles are flattened into it, the latter with the prefix "self_". A side
  // that lacks the code point still gets its object, with an empty line passed on.
  const auto side = [&](const ZELMatSideFigures& figures, const std::optional<PlaceId>& place,
                        const ZELMatSidePercentiles& content, const ZELMatSidePercentiles& self) {
    json.open('{');
    json.key("calls").number(figures.calls);
    json.key("line_number").number(lineOf(place, places));
    json.key("p50_us").real(content.p50);
    json.key("p90_us").real(content.p90);
    json.key("runs").number(figures.runs);
    json.key("self_p50_us").real(self.p50);
    json.key("self_p90_us").real(self.p90);
    json.key("timed").number(figures.timed);
    json.close('}');
  };
  // A measure's test: the content's members stand at the row's top level,
  // the own work's in "self".
  const auto test = [&](const ZELMatMeasureComparison& measure) {
    // The key is written whether or not a test was made, so every row has the same members;
    // without a test the value is null.
    json.key("exact");
    if (measure.test) {
      json.boolean(measure.test->exact);
    } else {
      json.null();
    }
    json.key("median_change_percent").real(measure.changePercent);
    json.key("p_adjusted").real(measure.adjustedPValue);
    json.key("p_value").real(measure.pValue);
    json.key("run_p_value").real(measure.runPValue);
    json.key("u").real(measure.test ? std::optional<double>(measure.test->u) : std::nullopt);
  };
  json.open('{');
  json.key("allow_missing").boolean(options.allowMissing);
  json.key("alpha").real(options.alpha);
  json.key("base_runs").number(baseRuns);
  json.key("code_points").open('[');
  // Rows keep the order in which they are passed in; nothing is sorted here.
  for (const ZELMatComparisonRow& row : rows) {
    json.open('{');
    json.key("base");
    side(row.base, row.basePlace, row.content.base, row.self.base);
    json.key("content_verdict").string(verdictName(row.content.verdict));
    // The test's members go into whichever object is open: the row here, and "self" in the second
    // call, which is made after that object is opened.
    test(row.content);
    // One place supplies the names for the row, while each side's object carries its own line
    // number, as the two may differ.
    const Place& named = places.place(row.place());
    json.key("file_name").string(named.fileName);
    json.key("function_name").string(named.functionName);
    json.key("new");
    side(row.next, row.nextPlace, row.content.next, row.self.next);
    json.key("self").open('{');
    test(row.self);
    // This verdict is the own work's and stands inside "self"; the row's overall one follows under
    // the same key after that object is closed. The content's verdict shares the row's level with
    // the overall one and so needs its own key.
    json.key("verdict").string(verdictName(row.self.verdict));
    json.close('}');
    json.key("verdict").string(verdictName(row.verdict));
    json.close('}');
  }
  json.close(']');
  json.key("correction").string(correctionName(options.correction));
  const auto counts = verdictCounts(rows);
  json.key("counts").open('{');
  // Each verdict gets a member, even with a count of 0.
  for (std::size_t i = 0; i < kVerdicts.size(); ++i) json.key(verdictName(kVerdicts[i])).number(counts[i]);
  json.close('}');
  json.key("cut_runs").open('[');
  for (const ZELMatCutRun& run : cut) {
    json.open('{');
    json.key("last_line_torn").boolean(run.lastLineTorn);
    json.key("open_frames").number(run.openFrames);
    json.key("run").string(run.name);
    json.key("side").string(run.side);
    json.close('}');
  }
  json.close(']');
  json.key("gate").string(gateBasisName(options.gate));
  json.key("min_change_us").real(options.minChangeUs);
  json.key("minimum_frames").number(options.minimumFrames);
  json.key("new_runs").number(nextRuns);
  json.key("run_variance").string(runVarianceNote(baseRuns, nextRuns));
  json.key("tested").number(testedCount(rows, options));
  json.key("threshold_percent").real(options.thresholdPercent);
  json.close('}');
  return text + "\n";
}

// A base run "a.log" with two open frames and a torn last line gives "base run cut short: 2 frames
// open at its end, its last line torn (a.log)". The comma appears only when both parts do, and a
// single frame takes the singular.
std::string cutRunNote(const ZELMatCutRun& run) {
  std::string text = std::string(run.side) + " run cut short: ";
  if (run.openFrames > 0) {
    text += std::to_string(run.openFrames) + (run.openFrames == 1 ? " frame" : " frames") + " open at its end";
  }
  if (run.lastLineTorn) text += std::string(run.openFrames > 0 ? ", " : "") + "its last line torn";
  return text + " (" + run.name + ")";
}

}  // namespace mat::report
