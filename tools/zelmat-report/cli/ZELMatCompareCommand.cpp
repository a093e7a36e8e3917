// The --compare command of zelmat-report: the reading of both sides, the
// outputs and the gate's exit status.
#include "cli/ZELMatCompareCommand.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/ZELMatCommandLine.h"
#include "model/ZELMatFrameSink.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatRecordTypes.h"
#include "reader/ZELMatFrameStream.h"
#include "model/ZELMatFrameTee.h"
#include "cli/ZELMatPageFile.h"
#include "views/ZELMatHtmlReport.h"
#include "model/ZELMatProgramName.h"
#include "model/ZELMatRunComparison.h"
#include "views/ZELMatComparisonTable.h"
#include "cli/ZELMatRunFiles.h"

namespace mat::report {

namespace {

// Reads the files of one side into `sink`; false when one cannot be read or
// none holds a valid record, since part of a run would pass for the whole of
// it and bias the verdicts. Unlike the plain report, where empty input is a
// true report of nothing, a side without a record is a build that wrote
// none (it crashed, or its output went elsewhere): nothing to gate on.
bool readSide(const std::vector<std::string>& files, const ReadOptions& options, std::istream& in,
              ZELMatFrameSink& sink, ZELMatPlaceTable& places, std::ostream& err) {
  ZELMatFrameStream stream(sink, &places);
  const bool complete = readRunFiles(stream, files, options, in, err);
  if (!complete) return false;
  const auto& runs = stream.runs();
  if (std::none_of(runs.begin(), runs.end(), [](const RunReading& run) { return run.keptRecordCount > 0; })) {
    for (const auto& run : runs) {
      if (run.recordLineCount == 0) err << kProgramName << ": " << run.name << ": no valid record\n";
    }
    return false;
  }
  return true;
}

}  // namespace

int runCompareCommand(const ZELMatCommand& command, std::istream& in, std::ostream& out, std::ostream& err) {
  using Side = ZELMatRunComparison::Side;
  ZELMatPlaceTable places;
  std::optional<ZELMatHtmlReport> page;
  // The page of the new runs is made in a second reading of their files,
  // once the comparison's samples are gone, so that the two never take
  // memory at once; new runs on standard input can be read once only, and
  // feed both together.
  const bool newFromStdin = std::find(command.newFiles.begin(), command.newFiles.end(), "-") != command.newFiles.end();
  const bool pageApart = command.html && !newFromStdin;
  std::vector<ZELMatComparisonRow> rows;
  std::vector<ZELMatCutRun> cut;
  std::size_t baseRuns = 0, nextRuns = 0;
  {
    ZELMatRunComparison comparison(&places);
    if (!readSide(command.files, command.read, in, comparison.sink(Side::base), places, err)) return 1;
    ZELMatFrameTee next{&comparison.sink(Side::next)};
    if (command.html && !pageApart) next.add(page.emplace());
    if (!readSide(command.newFiles, command.read, in, next, places, err)) return 1;
    baseRuns = comparison.runCount(Side::base);
    nextRuns = comparison.runCount(Side::next);
    rows = comparison.rows(command.comparison);
    cut = comparison.cutRuns();
  }
  if (pageApart) {
    // The samples' memory goes back to the system rather than staying in
    // pieces beside the page's blocks.
    ::malloc_trim(0);
    // Its messages were told in the first reading: the second one is quiet.
    std::ostream quiet(nullptr);
    if (!readSide(command.newFiles, command.read, in, page.emplace(), places, quiet)) {
      err << kProgramName << ": cannot read the new runs again for the page\n";
      return 1;
    }
  }
  if (page) {
    std::string base;
    for (const auto& file : command.files) base += (base.empty() ? "" : ", ") + file;
    page->setComparison(rows, base, command.comparison);
    if (writeHtmlFile(*page, places, *command.html, err) != 0) return 1;
  }
  // The rows' places are numbered in `places`, which outlives the comparison.
  out << (command.json ? formatComparisonJson(rows, places, command.comparison, baseRuns, nextRuns, cut)
                       : formatComparisonTable(rows, places, command.comparison, baseRuns, nextRuns, cut));
  out.flush();
  if (!out) {
    err << kProgramName << ": cannot write the report\n";
    return 1;
  }
  return comparisonExitStatus(rows, command.comparison, cut);
}

}  // namespace mat::report
