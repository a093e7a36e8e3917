// zelmat-report: summarises the JSON records of a performance tracker.
//
//   zelmat-report run.jsonl                 # table per code point
//   zelmat-report nightly/*.jsonl           # several runs in one table
//   zelmat-report --folded run.jsonl > run.folded   # input of a flame-graph tool
//   my_program | zelmat-report --ignore-text        # records mixed with readable text
//   zelmat-report --compare base.jsonl new.jsonl     # regression gate: exit 3 when slower
//   zelmat-report --follow host.jsonl                # live view of a run being written
//   zelmat-report --rows runs/*.jsonl | clickhouse-client --query "INSERT INTO frames FORMAT JSONEachRow"
//
// The input is read in one pass: each view is a frame sink fed by one
// ZELMatFrameStream, and its memory grows with the code points and stacks,
// not with the frames. The command line is read by ZELMatCommandLine's
// table of options; a view is chosen by the command and made in makeView().
//
// Bad lines are reported on standard error as "FILE:LINE: message" as they
// are found, and the rest is still reported. Exit status: 0 when a report was
// printed, 1 when an input cannot be opened or read or no input holds a
// valid record, 2 for a bad command line, 3 when --compare finds a code
// point slower, 4 when it finds one missing or with far fewer frames (unless
// --allow-missing).
#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "views/ZELMatSummaryTable.h"
#include "cli/ZELMatCommandLine.h"
#include "views/ZELMatCodePointSums.h"
#include "cli/ZELMatCompareCommand.h"
#include "views/ZELMatFoldedStackTree.h"
#include "views/ZELMatFrameRows.h"
#include "reader/ZELMatFrameStream.h"
#include "cli/ZELMatPageFile.h"
#include "views/ZELMatHtmlReport.h"
#include "model/ZELMatProgramName.h"
#include "reader/ZELMatRunFiles.h"

namespace {

// A view of the runs: a sink fed by the stream, printed once all is read.
class View {
 public:
  virtual ~View() = default;
  virtual mat::report::ZELMatFrameSink& sink() = 0;
  virtual void print(std::ostream& out) = 0;
  // Exit status of a view that writes elsewhere than `out`.
  virtual int status() const { return 0; }
};

class TableView : public View {
 public:
  TableView(bool wide, bool percentiles) : _table(percentiles) {
    _format.nameColumns = wide ? 0 : mat::report::SummaryTableFormat::kNameColumns;
    _format.percentiles = percentiles;
  }
  mat::report::ZELMatFrameSink& sink() override { return _table; }
  void print(std::ostream& out) override { out << mat::report::formatSummaryTable(_table.summaries(), _format); }

 private:
  mat::report::ZELMatCodePointSums _table;
  mat::report::SummaryTableFormat _format;
};

class FoldedView : public View {
 public:
  mat::report::ZELMatFrameSink& sink() override { return _tree; }
  void print(std::ostream& out) override { _tree.write(out); }

 private:
  mat::report::ZELMatFoldedStackTree _tree;
};

class HtmlView : public View {
 public:
  explicit HtmlView(std::string file) : _file(std::move(file)) {}
  mat::report::ZELMatFrameSink& sink() override { return _page; }
  void print(std::ostream&) override { _status = mat::report::writeHtmlFile(_page, _file, std::cerr); }
  int status() const override { return _status; }

 private:
  std::string _file;
  mat::report::ZELMatHtmlReport _page;
  int _status = 0;
};

// Rows go to standard output as the stream settles each frame.
class RowsView : public View {
 public:
  RowsView(mat::report::RowFormat format, const std::optional<std::string>& runName)
      : _rows(std::cout, format, runName) {}
  mat::report::ZELMatFrameSink& sink() override { return _rows; }
  void print(std::ostream&) override {}

 private:
  mat::report::ZELMatFrameRows _rows;
};

std::unique_ptr<View> makeView(const mat::report::ZELMatCommand& command) {
  if (command.rows) return std::make_unique<RowsView>(*command.rows, command.runName);
  if (command.html) return std::make_unique<HtmlView>(*command.html);
  if (command.folded) return std::make_unique<FoldedView>();
  return std::make_unique<TableView>(command.wide, command.percentiles);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Large blocks (the views' growing vectors) are mapped on their own and
  // given back whole when they grow or go, rather than left as holes in the
  // heap: the allocator's threshold for that otherwise rises as such blocks
  // are freed, and the peak memory with it.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mat::report::ZELMatCommand command;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (const auto status = mat::report::parseCommandLine(words, command, std::cerr)) return *status;
  if (command.help) {
    std::cout << mat::report::commandHelp();
    return std::cout.flush() ? 0 : 1;
  }
  if (command.follow) {
    return mat::report::runFollowCommand(command.files.front(), command.read, command.followOptions, std::cerr);
  }
  if (command.mode == mat::report::ZELMatCommand::Mode::compare) {
    return mat::report::runCompareCommand(command, std::cin, std::cout, std::cerr);
  }

  const std::unique_ptr<View> view = makeView(command);
  mat::report::ZELMatFrameStream stream(view->sink());
  const bool complete = mat::report::readRunFiles(stream, command.files, command.read, std::cin, std::cerr);
  stream.finish();
  std::cerr.flush();

  // A run that could not be read whole would make a report that looks
  // complete and is not: none is printed.
  if (!complete) return 1;
  view->print(std::cout);
  if (const int status = view->status()) return status;
  std::cout.flush();
  if (!std::cout) {
    std::cerr << mat::report::kProgramName << ": cannot write the report\n";
    return 1;
  }
  return 0;
}
