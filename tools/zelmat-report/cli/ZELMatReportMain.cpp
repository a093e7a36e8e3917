// zelmat-report: summarises the JSON records of a performance tracker.
//
//   zelmat-report run.jsonl                 # table per code point
//   zelmat-report nightly/*.jsonl           # several runs in one table
//   zelmat-report --folded run.jsonl > run.folded   # input of a flame-graph tool
//   my_program | zelmat-report --ignore-text        # records mixed with readable text
//   zelmat-report --compare base.jsonl new.jsonl     # regression gate: exit 3 when slower
//   zelmat-report --rows runs/*.jsonl | clickhouse-client --query "INSERT INTO frames FORMAT JSONEachRow"
//
// The input is read in one pass: each view is a frame sink fed by one
// ZELMatFrameStream, and its memory grows with the code points and stacks,
// not with the frames. An option is one entry of kOptions; a view is chosen
// by the settings and made in makeView().
//
// Bad lines are reported on standard error as "FILE:LINE: message" as they
// are found, and the rest is still reported. Exit status: 0 when a report was
// printed, 1 when an input cannot be opened or read or no input holds a
// valid record, 2 for a bad command line, 3 when --compare finds a code
// point slower.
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

#include "ZELMatCodePointSummary.h"
#include "ZELMatCodePointSums.h"
#include "ZELMatCompareCommand.h"
#include "ZELMatFoldedStackTree.h"
#include "ZELMatFrameRows.h"
#include "ZELMatFrameStream.h"
#include "ZELMatHtmlReport.h"
#include "ZELMatRunFiles.h"

namespace {

constexpr std::string_view kHelp = R"(Usage: zelmat-report [OPTION]... [FILE]...
       zelmat-report --compare [OPTION]... BASE NEW | BASE... --to NEW...
       zelmat-report --rows[=json|csv] [--run NAME] [--ignore-text] [FILE]...

Summarises the JSON records that a performance tracker writes, one record per
line, read from each FILE, or from standard input when FILE is "-" or absent.
Several files are several runs reported together: each has its own
identifiers (frame 0 of one run is not frame 0 of the next), and code points
of different runs at the same place (function, file, line) share a row.

Options:
  --folded       print folded stacks for a flame-graph tool instead of the table
  --wide         show function names and locations whole in the table (they
                 are cut to 60 characters otherwise, the cut marked with "…")
  --percentiles  add the columns p50_us, p90_us and p99_us to the table: the
                 50th, 90th and 99th percentiles of the content elapsed times
                 of the timed frames, interpolated linearly between the
                 nearest ranks ("-" when no frame is timed)
  --rows[=json|csv]
                 print one row per frame instead of the table, for a column
                 store: JSON lines (ClickHouse's JSONEachRow, the default) or
                 CSV with a header line (CSVWithNames)
  --run NAME     the run's name in the rows (default: the FILE as given, or
                 "<stdin>"); names one run, so it takes one FILE at most
  --html OUT.html
                 write one self-contained HTML page instead of the table: a
                 flame graph of the stacks, the table (sortable), and a
                 timeline per thread when the records carry start times (see
                 below); with --compare, the difference view
  --compare      compare two runs code point by code point (see below)
  --ignore-text  skip, without a message, every line that does not start with
                 "{" (the readable report and "Recurrence depth: " lines that a
                 tracker writes among its records on standard output)
  -h, --help     print this help and exit

The table has one row per code point, sorted by total time, largest first.
Times are microseconds of the content phase of the frames.
  function   the code point's function name ("-" when it is empty); a name
             longer than 60 characters keeps its first 59 and ends in "…"
  location   the code point's file:line; a longer one keeps its last 59
             characters after a leading "…"
  calls      number of frame records of the code point
  timed      number of those frames that have a statistic record; only they
             add to the times, and a frame without one (a frame that never
             closed, or whose statistic could not be made) is only counted
  total_us   sum of the content elapsed times of the timed frames
  mean_us    total_us / timed ("-" when no frame is timed)
  max_us     largest content elapsed time ("-" when no frame is timed)
  cpu        sum of the content CPU times / sum of the content elapsed
             times, in percent ("-" when the elapsed sum is 0)
  self_us    sum of the self times of the timed frames; a frame's self time
             is its content time minus the content times of its direct child
             frames (from the "FrameHierarchy" records)
  recursion  deepest recurrence: the largest number of frames of the code
             point open at once, minus one (0 when it never recursed)
With recursion, total_us counts an inner frame's time again in each
enclosing frame of the same code point; self_us counts it once.

Folded stacks (--folded): one line "root;child;grandchild <microseconds>" per
distinct stack of frame names from a root frame down, giving the sum of the
self times of the frames with that stack. Each stack is followed by the
stacks that extend it, and stacks that differ in their last name come in the
order of that name. A frame's name is its function name, or file:line when
that is empty; a ";" in a name is written as ",". A negative self time
counts as 0, and a stack without any timed frame is left out.

In names, control characters are shown as JSON escapes (\n, \t, \u0001).

Rows (--rows): the columns, in order, are run, frame_id, function, file,
line, mother_id (null for a root), depth (ancestors of the same code point),
call_number, start_time_us (microseconds since 1970 UTC, null when the
records carry no start time), then opening_, content_ and closing_elapsed_us
and _cpu_us; a frame without a statistic has a null call number and null
phases. JSON lines escape '"', '\' and control characters as JSON does and
write null as null; CSV quotes every text, doubling '"', and writes null as
\N. Each frame's row is written as soon as the frame is settled; rows of a
run that could not be read to its end have been written when the tool
reports the error.

Bad input (a line that is not a record, a record of an unknown type or with a
missing or mistyped field, a number out of the range of its field, a record
nested deeper than 64 levels, a line longer than 16 MiB, a record about a
frame or code point that no record describes, a duplicate) is reported on
standard error as "FILE:LINE: message", and the rest of the input is still
reported. Blank lines are ignored; lines may end in "\n" or "\r\n". The input
is read in one pass: memory grows with the code points and the frames still
open, not with the length of the input.

Exit status:
  0  a report was printed (empty input prints the table header alone)
  1  an input could not be opened or read, or no input held a valid record
  2  bad command line
  3  --compare: some code point is slower
)";

constexpr std::string_view kProgram = "zelmat-report";

struct Settings {
  std::optional<std::string> html;  // the page's file
  bool folded = false;
  bool wide = false;
  bool percentiles = false;
  std::optional<mat::report::RowFormat> rows;
  std::optional<std::string> runName;  // of --rows
  mat::report::ReadOptions read;
  std::vector<std::string> files;
};

// One command-line option. `apply` returns an error text for a bad value.
// A value is given as "--name=value", or, for an option that needs one, as
// the next word too; an optional value only with "=".
enum class OptionValue { None, Required, Optional };
struct Option {
  std::string_view name;
  OptionValue value;
  std::function<std::optional<std::string>(Settings&, std::string_view value)> apply;
};

// An option without a value that turns on the flag `field` names.
Option flag(std::string_view name, bool& (*field)(Settings&)) {
  return {name, OptionValue::None, [field](Settings& s, std::string_view) {
            field(s) = true;
            return std::optional<std::string>();
          }};
}

const std::vector<Option>& options() {
  static const std::vector<Option> kOptions = {
      flag("--folded", [](Settings& s) -> bool& { return s.folded; }),
      flag("--wide", [](Settings& s) -> bool& { return s.wide; }),
      flag("--percentiles", [](Settings& s) -> bool& { return s.percentiles; }),
      flag("--ignore-text", [](Settings& s) -> bool& { return s.read.ignoreText; }),
      {"--html", OptionValue::Required,
       [](Settings& s, std::string_view file) { return mat::report::takeHtmlFile(file, s.html); }},
      {"--rows", OptionValue::Optional,
       [](Settings& s, std::string_view format) -> std::optional<std::string> {
         if (format.empty() || format == "json") {
           s.rows = mat::report::RowFormat::JsonLines;
         } else if (format == "csv") {
           s.rows = mat::report::RowFormat::Csv;
         } else {
           return "--rows takes 'json' or 'csv' (got '" + std::string(format) + "')";
         }
         return std::nullopt;
       }},
      {"--run", OptionValue::Required, [](Settings& s, std::string_view name) -> std::optional<std::string> {
         if (name.empty()) return "--run needs a name";
         s.runName = std::string(name);
         return std::nullopt;
       }},
  };
  return kOptions;
}

// The help of the whole tool: the table and folded stacks, the page, the comparison.
std::string fullHelp() {
  return std::string(kHelp) + std::string(mat::report::kHtmlHelp) + std::string(mat::report::kCompareHelp);
}

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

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

std::unique_ptr<View> makeView(const Settings& settings) {
  if (settings.rows) return std::make_unique<RowsView>(*settings.rows, settings.runName);
  if (settings.html) return std::make_unique<HtmlView>(*settings.html);
  if (settings.folded) return std::make_unique<FoldedView>();
  return std::make_unique<TableView>(settings.wide, settings.percentiles);
}

// Parses the command line into `settings`; an exit status when it is bad or
// asked for the help.
std::optional<int> parseCommandLine(int argc, char** argv, Settings& settings) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      settings.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << fullHelp();
      return std::cout.flush() ? 0 : 1;
    }
    if (arg == "--compare") {
      const std::vector<std::string_view> words(argv + 1, argv + argc);
      return mat::report::runCompareCommand(words, fullHelp(), std::cin, std::cout, std::cerr);
    }
    // "--name=value" or "--name value" for an option that takes a value.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& o : options()) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) return usageError("unknown option '" + std::string(arg) + "'");
    std::string_view value;
    if (option->value != OptionValue::None) {
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
      } else if (option->value == OptionValue::Optional) {
        // no value: the option's default
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usageError("option '" + std::string(name) + "' needs a value");
      }
    } else if (equals != std::string_view::npos) {
      return usageError("option '" + std::string(name) + "' takes no value");
    }
    if (const auto error = option->apply(settings, value)) return usageError(*error);
  }
  if (settings.folded && settings.percentiles) {
    return usageError("--percentiles adds columns to the table, not to --folded");
  }
  if (settings.html && (settings.folded || settings.percentiles)) {
    return usageError("--html writes a page instead of the table; it takes neither --folded nor --percentiles");
  }
  if (settings.rows && (settings.folded || settings.percentiles || settings.html)) {
    return usageError("--rows writes rows instead of the table; it takes none of --folded, --percentiles, --html");
  }
  if (settings.runName && !settings.rows) return usageError("--run names the run of --rows");
  if (settings.runName && settings.files.size() > 1) return usageError("--run names one run; give one FILE with it");
  if (settings.files.empty()) settings.files.emplace_back("-");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  Settings settings;
  if (const auto status = parseCommandLine(argc, argv, settings)) return *status;

  const std::unique_ptr<View> view = makeView(settings);
  mat::report::ZELMatFrameStream stream(view->sink());
  const bool complete = mat::report::readRunFiles(stream, settings.files, settings.read, std::cin, std::cerr);
  stream.finish();
  std::cerr.flush();

  // A run that could not be read whole would make a report that looks
  // complete and is not: none is printed.
  if (!complete) return 1;
  view->print(std::cout);
  if (const int status = view->status()) return status;
  std::cout.flush();
  if (!std::cout) {
    std::cerr << kProgram << ": cannot write the report\n";
    return 1;
  }
  return 0;
}
