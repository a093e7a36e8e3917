// zelmat-report: summarises the JSON records of a performance tracker.
//
//   zelmat-report run.jsonl                 # table per code point
//   zelmat-report --folded run.jsonl > run.folded   # input of a flame-graph tool
//   my_program | zelmat-report --ignore-text        # records mixed with readable text
//   zelmat-report --compare base.jsonl new.jsonl     # regression gate: exit 3 when slower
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
// read or holds no valid record, 2 for a bad command line, 3 when --compare
// finds a code point slower.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZELMatCodePointSummary.h"
#include "ZELMatCompareCommand.h"
#include "ZELMatFoldedStack.h"
#include "ZELMatFrameStream.h"
#include "ZELMatHtmlReport.h"
#include "ZELMatRecordLog.h"

namespace {

constexpr std::string_view kHelp = R"(Usage: zelmat-report [--folded] [--ignore-text] [FILE]
       zelmat-report --compare [OPTIONS] BASE NEW | BASE... --to NEW...

Summarises the JSON records that a performance tracker writes, one record per
line, read from FILE, or from standard input when FILE is "-" or absent.

Options:
  --folded       print folded stacks for a flame-graph tool instead of the table
  --compare      compare two runs code point by code point (see below)
  --ignore-text  skip, without a message, every line that does not start with
                 "{" (the readable report and "Recurrence depth: " lines that a
                 tracker writes among its records on standard output)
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
  3  --compare: some code point is slower
)";

constexpr std::string_view kProgram = "zelmat-report";

int usageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  bool folded = false;
  std::optional<std::string> htmlPath;
  mat::report::ReadOptions options;
  std::optional<std::string> file;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-h" || arg == "--help") {
        std::cout << kHelp << mat::report::kCompareHelp;
        return std::cout.flush() ? 0 : 1;
      } else if (arg == "--compare") {
        const std::vector<std::string_view> words(argv + 1, argv + argc);
        return mat::report::runCompareCommand(words, std::cin, std::cout, std::cerr);
      } else if (arg == "--folded") {
        folded = true;
      } else if (arg == "--html") {
        if (i + 1 >= argc) return usageError("--html needs a file name (--html OUT.html)");
        htmlPath = argv[++i];
      } else if (arg == "--ignore-text") {
        options.ignoreText = true;
      } else {
        return usageError("unknown option '" + std::string(arg) + "'");
      }
      continue;
    }
    if (file) return usageError("one input file at most (got '" + *file + "' and '" + std::string(arg) + "')");
    file = std::string(arg);
  }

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

  if (htmlPath) {
    mat::report::HtmlReportOptions htmlOptions;
    htmlOptions.title = "zelmat-report: " + inputName;
    mat::report::ZELMatHtmlReport page(htmlOptions);
    mat::report::ZELMatFrameStream stream(page);
    std::ifstream again(*file, std::ios::binary);
    stream.readRun(again, inputName, options);
    stream.finish();
    std::ofstream out(*htmlPath, std::ios::binary | std::ios::trunc);
    page.writePage(out, mat::report::summariseCodePoints(log));
    out.close();
    if (!out) {
      std::cerr << kProgram << ": cannot write '" << *htmlPath << "'\n";
      return 1;
    }
    return 0;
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
