// zelmat-report: summarises the JSON records of a performance tracker.
//
//   zelmat-report run.jsonl                 # table per code point
//   zelmat-report --folded run.jsonl > run.folded   # input of a flame-graph tool
//   my_program | zelmat-report --ignore-text        # records mixed with readable text
//   zelmat-report --rows runs/*.jsonl | clickhouse-client --query "INSERT INTO frames FORMAT JSONEachRow"
//
// The table has one row per code point, largest total first. Its times are
// microseconds of the frames' content phase:
//   calls      frame records of the code point;
//   timed      of them, frames with a statistic record;
//   total_us   sum of the content elapsed times of the timed frames;
//   mean_us    total_us / timed;  max_us  the largest content elapsed time;
//   cpu        sum of content CPU times / sum of content elapsed times, in
//              percent ("-" when the elapsed sum is 0);
//   self_us    sum of the frames' self times: a frame's content time minus
//              the content times of its direct child frames;
//   recursion  deepest recurrence: the most frames of the code point open at
//              once, minus one (its frames' largest count of ancestors of the
//              same code point; 0 when it never recursed).
// Folded stacks (--folded) give one line per distinct stack of frame names
// from a root down, with the summed self time of the frames on that stack.
//
// Bad lines are reported on standard error as "FILE:LINE: message" and the
// rest is still reported. Exit status: 0 when a report was printed (empty
// input prints the table header alone), 1 when the input cannot be opened or
// read or holds no valid record, 2 for a bad command line.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZELMatCodePointSummary.h"
#include "ZELMatFoldedStack.h"
#include "ZELMatFrameRows.h"
#include "ZELMatFrameStream.h"
#include "ZELMatRecordLog.h"

namespace {

constexpr std::string_view kHelp = R"(Usage: zelmat-report [--folded] [--ignore-text] [FILE]
       zelmat-report --rows[=json|csv] [--run NAME] [--ignore-text] [FILE...]

Summarises the JSON records that a performance tracker writes, one record per
line, read from FILE, or from standard input when FILE is "-" or absent.

Options:
  --folded       print folded stacks for a flame-graph tool instead of the table
  --ignore-text  skip, without a message, every line that does not start with
                 "{" (the readable report and "Recurrence depth: " lines that a
                 tracker writes among its records on standard output)
  --rows[=json|csv]
                 print one row per frame instead of the table, for a column
                 store: JSON lines (ClickHouse's JSONEachRow, the default) or
                 CSV with a header line (CSVWithNames); several FILEs may be
                 given, each read as one run
  --run NAME     the run's name in the rows (default: the FILE as given, or
                 "<stdin>"); names one run, so it takes one FILE at most
  -h, --help     print this help and exit

The table has one row per code point, sorted by total time, largest first.
Times are microseconds of the content phase of the frames.
  function   the code point's function name ("-" when it is empty)
  location   the code point's file:line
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

In names, control characters are shown as JSON escapes (\n, \t, \u0001).

Bad input (a line that is not a record, a record of an unknown type or with a
missing or mistyped field, a record about a frame or code point that no
record describes, a duplicate) is reported on standard error as
"FILE:LINE: message", and the rest of the input is still reported. Blank
lines are ignored; lines may end in "\n" or "\r\n".

Exit status:
  0  a report was printed (empty input prints the table header alone)
  1  the input could not be opened or read, or held no valid record
  2  bad command line
)";

constexpr std::string_view kProgram = "zelmat-report";

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

// --rows: every frame of every file as a row on standard output, written as
// soon as the stream settles it.
int writeRows(const std::vector<std::string>& files, mat::report::RowFormat format,
              const std::optional<std::string>& runName, const mat::report::ReadOptions& options) {
  mat::report::ZELMatFrameRows rows(std::cout, format, runName);
  mat::report::ZELMatFrameStream stream(rows);
  stream.setDiagnosticHandler([](const mat::report::StreamDiagnostic& d) {
    std::cerr << d.file << ':' << d.line << ": " << d.message << '\n';
  });
  int status = 0;
  for (const std::string& file : files) {
    const bool fromStdin = file == "-";
    const std::string inputName = fromStdin ? "<stdin>" : file;
    std::ifstream fileStream;
    if (!fromStdin) {
      fileStream.open(file, std::ios::binary);
      if (!fileStream.is_open()) {
        std::cerr << kProgram << ": cannot open '" << file << "': " << std::strerror(errno) << '\n';
        status = 1;
        continue;
      }
    }
    errno = 0;
    if (!stream.readRun(fromStdin ? std::cin : fileStream, inputName, options)) {
      const int readErrno = errno;
      std::cerr << kProgram << ": cannot read '" << inputName << "'";
      if (readErrno != 0) std::cerr << ": " << std::strerror(readErrno);
      std::cerr << '\n';
      status = 1;
    } else if (!stream.runs().back().hasReport()) {
      std::cerr << kProgram << ": " << inputName << ": no valid record\n";
      status = 1;
    }
  }
  stream.finish();
  std::cout.flush();
  if (!std::cout) {
    std::cerr << kProgram << ": cannot write the rows\n";
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  bool folded = false;
  mat::report::ReadOptions options;
  std::optional<mat::report::RowFormat> rows;
  std::optional<std::string> runName;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-h" || arg == "--help") {
        std::cout << kHelp;
        return std::cout.flush() ? 0 : 1;
      } else if (arg == "--folded") {
        folded = true;
      } else if (arg == "--ignore-text") {
        options.ignoreText = true;
      } else if (arg == "--rows" || arg == "--rows=json") {
        rows = mat::report::RowFormat::JsonLines;
      } else if (arg == "--rows=csv") {
        rows = mat::report::RowFormat::Csv;
      } else if (arg.starts_with("--rows=")) {
        return usageError("--rows takes 'json' or 'csv' (got '" + std::string(arg.substr(7)) + "')");
      } else if (arg == "--run" || arg.starts_with("--run=")) {
        if (arg == "--run" && i + 1 == argc) return usageError("--run needs a name");
        runName = arg == "--run" ? std::string(argv[++i]) : std::string(arg.substr(6));
        if (runName->empty()) return usageError("--run needs a name");
      } else {
        return usageError("unknown option '" + std::string(arg) + "'");
      }
      continue;
    }
    files.emplace_back(arg);
  }
  if (files.size() > 1 && !rows) {
    return usageError("one input file at most (got '" + files[0] + "' and '" + files[1] + "')");
  }
  if (runName && !rows) return usageError("--run names the run of --rows");
  if (runName && files.size() > 1) return usageError("--run names one run; give one FILE with it");
  if (rows && folded) return usageError("--rows and --folded exclude each other");
  if (rows) return writeRows(files.empty() ? std::vector<std::string>{"-"} : files, *rows, runName, options);
  const std::optional<std::string> file = files.empty() ? std::nullopt : std::optional(files.front());

  const bool fromStdin = !file || *file == "-";
  const std::string inputName = fromStdin ? "<stdin>" : *file;
  std::ifstream fileStream;
  if (!fromStdin) {
    fileStream.open(*file, std::ios::binary);
    if (!fileStream.is_open()) {
      std::cerr << kProgram << ": cannot open '" << *file << "': " << std::strerror(errno) << '\n';
      return 1;
    }
  }
  std::istream& in = fromStdin ? std::cin : fileStream;

  errno = 0;
  const auto log = mat::report::ZELMatRecordLog::read(in, options);
  const int readErrno = errno;
  for (const auto& d : log.diagnostics()) std::cerr << inputName << ':' << d.line << ": " << d.message << '\n';
  if (log.readFailed()) {
    // Whatever came before the error is not the whole run: report nothing
    // rather than a partial report that looks complete.
    std::cerr << kProgram << ": cannot read '" << inputName << "'";
    if (readErrno != 0) std::cerr << ": " << std::strerror(readErrno);
    std::cerr << '\n';
    return 1;
  }
  if (!log.hasReport()) {
    std::cerr << kProgram << ": " << inputName << ": no valid record\n";
    return 1;
  }

  if (folded) {
    mat::report::writeFoldedStacks(log, std::cout);
  } else {
    std::cout << mat::report::formatSummaryTable(mat::report::summariseCodePoints(log));
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << kProgram << ": cannot write the report\n";
    return 1;
  }
  return 0;
}
