// The --compare command of zelmat-report: the reading of both sides, the
// outputs and the gate's exit status.
#include "ZELMatCompareCommand.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ZELMatFrameStream.h"
#include "ZELMatFrameTee.h"
#include "ZELMatHtmlReport.h"
#include "ZELMatProgramName.h"
#include "ZELMatRunComparison.h"
#include "ZELMatRunFiles.h"

namespace mat::report {

namespace {

// Reads the files of one side into `sink`; false when one cannot be read or
// none holds a valid record, since part of a run would pass for the whole of
// it and bias the verdicts.
bool readSide(const std::vector<std::string>& files, const ReadOptions& options, std::istream& in,
              ZELMatFrameSink& sink, ZELMatPlaceTable& places, std::ostream& err) {
  ZELMatFrameStream stream(sink, &places);
  const bool complete = readRunFiles(stream, files, options, in, err);
  stream.finish();
  return complete;
}

}  // namespace

int runCompareCommand(const ZELMatCommand& command, std::istream& in, std::ostream& out, std::ostream& err) {
  ZELMatRunComparison comparison;
  using Side = ZELMatRunComparison::Side;
  ZELMatPlaceTable places;
  if (!readSide(command.files, command.read, in, comparison.sink(Side::base), places, err)) return 1;
  std::optional<ZELMatHtmlReport> page;
  ZELMatFrameTee next{&comparison.sink(Side::next)};
  if (command.html) next.add(page.emplace());
  if (!readSide(command.newFiles, command.read, in, next, places, err)) return 1;

  const auto rows = comparison.rows(command.comparison);
  if (page) {
    std::string base;
    for (const auto& file : command.files) base += (base.empty() ? "" : ", ") + file;
    page->setComparison(rows, base, command.comparison);
    if (writeHtmlFile(*page, *command.html, err) != 0) return 1;
  }
  out << (command.json ? formatComparisonJson(rows, command.comparison) : formatComparisonTable(rows));
  out.flush();
  if (!out) {
    err << kProgramName << ": cannot write the report\n";
    return 1;
  }
  return comparisonExitStatus(rows);
}

}  // namespace mat::report
