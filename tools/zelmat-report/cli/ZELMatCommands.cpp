// zelmat-report's commands, one row each: the plain table, the folded
// stacks, the rows, the page, following a run and the comparison, with the
// help's topics between them.
#include "cli/ZELMatCommands.h"

#include <array>
#include <iostream>

#include "cli/ZELMatCompareCommand.h"
#include "cli/ZELMatFollowCommand.h"
#include "cli/ZELMatPageFile.h"
#include "cli/ZELMatRunFiles.h"
#include "model/ZELMatProgramName.h"
#include "reader/ZELMatFrameStream.h"
#include "model/ZELMatSummarySink.h"
#include "views/ZELMatFoldedStackTree.h"
#include "views/ZELMatFrameRows.h"
#include "views/ZELMatHtmlReport.h"
#include "views/ZELMatSummaryTable.h"

namespace mat::report {
namespace {

// --- views ----------------------------------------------------------------

class TableView : public ZELMatReportView {
 public:
  TableView(bool wide, bool percentiles) : _table(percentiles) {
    _format.nameColumns = wide ? 0 : SummaryTableFormat::kNameColumns;
    _format.percentiles = percentiles;
  }
  // The frame stream fills the same object that print() reads, so print() has to come after the
  // input is read to its end; runCommand keeps that order. The reference points into the view,
  // which must therefore outlive the stream.
  ZELMatFrameSink& sink() override { return _table; }
  // The summaries are taken from the sink only here, so the table reflects each frame that reached
  // the sink before the call.
  void print(std::ostream& out) override { out << formatSummaryTable(_table.summaries(), _format); }

 private:
  ZELMatSummarySink _table;
  // Set once in the constructor. Its percentiles flag is the one the sink was built with, so the
  // columns printed agree with the data gathered.
  SummaryTableFormat _format;
};

// Gathers frames into one tree while the input is read and writes the tree in print(); nothing is
// printed before that, so a run that fails to read leaves no partial stacks on the output.
class FoldedView : public ZELMatReportView {
 public:
  ZELMatFrameSink& sink() override { return _tree; }
  void print(std::ostream& out) override { _tree.write(out); }

 private:
  ZELMatFoldedStackTree _tree;
};

// Builds the page in memory while frames arrive and writes it to its own file in print(). The
// outcome is kept for status(), because print() itself returns nothing.
class HtmlView : public ZELMatReportView {
 public:
  explicit HtmlView(std::string file) : _file(std::move(file)) {}
  ZELMatFrameSink& sink() override { return _page; }
  // The stream passed in is ignored: the page goes to the named file, and messages go to
  // std::cerr. The result is stored so that runCommand can return it as the exit status.
  void print(std::ostream&) override { _status = writeHtmlFile(_page, _file, std::cerr); }
  int status() const override { return _status; }

 private:
  std::string _file;
  ZELMatHtmlReport _page;
  // Stays 0 until print() has run, so status() tells something about the file only after print().
  int _status = 0;
};

// Rows go to standard output as the stream settles each frame.
class RowsView : public ZELMatReportView {
 public:
  // The output is std::cout, fixed here, and not the stream later given to print(): rows leave
  // while the input is still being read, before print() is called.
  RowsView(RowFormat format, const std::optional<std::string>& runName) : _rows(std::cout, format, runName) {}
  ZELMatFrameSink& sink() override { return _rows; }
  // Empty because the sink has already written the rows. When reading fails, runCommand returns
  // before this call, yet the rows settled up to then are out.
  void print(std::ostream&) override {}

 private:
  ZELMatFrameRows _rows;
};

// --- the help's sections ----------------------------------------------------

constexpr std::string_view kTableSection = R"(
The table has one row per code point, sorted by total time, largest first.
Times are microseconds of the content phase of the frames.
  function   the code point's function name ("-" when it is empty); a name
             longer than @NAME_COLUMNS@ characters keeps its first @NAME_KEEP@ and ends in "…"
  location   the code point's file:line; a longer one keeps its last @NAME_KEEP@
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
)";
// For example, a root frame of 10 us with one direct child of 4 us gives "root 6" and then
// "root;child 4": the figures are self times, so the lines of a tree add up to the root's time.
// The raw string starts with a line break, which sets the section off from the text before it.
constexpr std::string_view kFoldedSection = R"(
Folded stacks (--folded): one line "root;child;grandchild <microseconds>" per
distinct stack of frame names from a root frame down, giving the sum of the
self times of the frames with that stack. Each stack is followed by the
stacks that extend it, and stacks that differ in their last name come in the
order of that name. A frame's name is its function name, or file:line when
that is empty; a ";" in a name is written as ",". A negative self time
counts as 0, and a stack without any timed frame is left out. A thread's
outermost frame that a task link ties to a frame of another thread stands
under that frame's whole stack ("applyCommand;paintPart"), with the self
times of its own thread; --threads-apart keeps each thread's roots instead.
)";
constexpr std::string_view kNamesTopic = R"(
In names, control characters are shown as JSON escapes (\n, \t, \u0001).
)";
// Also raw for the sake of \N and the lone backslash it shows. The text may hold quotes freely,
// but a closing parenthesis directly followed by a double quote would end the literal.
constexpr std::string_view kRowsSection = R"(
Rows (--rows): the columns, in order, are run, frame_id, function, file,
line, mother_id (null for a root), depth (ancestors of the same code point),
call_number, start_time_us (microseconds since 1970 UTC, null when the
records carry no start time), then opening_, content_ and closing_elapsed_us
and _cpu_us, then linked_id (the frame that handed its work over by a task
link, null for none; in JSON lines only a linked frame has the key); a frame
without a statistic has a null call number and null phases. JSON lines escape '"', '\' and control characters as JSON does and
write null as null; CSV quotes every text, doubling '"', and writes null as
\N. Each frame's row is written as soon as the frame is settled; rows of a
run that could not be read to its end have been written when the tool
reports the error.
)";
// Ten equal messages in a row, for instance, come out as three lines and one more that counts the
// other seven. The comparison's section refers back to the exit statuses 1 and 2 listed here with
// "as above", so this topic has to stay ahead of it.
constexpr std::string_view kInputTopic = R"(
Bad input (a line that is not a record, a record of an unknown type or with a
missing or mistyped field, a number out of the range of its field, a record
nested deeper than @MAX_NESTING@ levels, a line longer than @MAX_LINE_MIB@ MiB, a record about a
frame or code point that no record describes, a duplicate) is reported on
standard error as "FILE:LINE: message", and the rest of the input is still
reported. A frame with a negative duration, or phases that overflow, is
reported so and left out of the sums (a call without a time). Past three
messages in a row that are the same, the rest are one line with their count.
Blank lines are ignored; lines may end in "\n" or "\r\n". The input is read
in one pass: memory grows with the code points and the frames still open, not
with the length of the input.

Exit status:
  0  a report was printed (empty input prints the table header alone)
  1  an input could not be opened or read, or no input held a valid record
  2  bad command line
  3  --compare: some code point is slower
  4  --compare: some code point is missing or has far fewer frames, or a
     run was cut short
)";
// Names between @ signs are places for values, not text for the reader; a limit quoted in the help
// is not typed in as a number. "The columns above" refers to the plain table's section, which must
// come earlier.
constexpr std::string_view kHtmlSection = R"(
The page (--html OUT.html): one HTML file with its style, script and data
inline; it loads nothing and works offline. It shows
  a flame graph    one box per stack of code points from a root frame down,
                   its width the stack's total content time; hover for
                   function, file:line, calls, total and self time; click a
                   box to zoom into it, the root or "Reset zoom" to zoom out;
                   the search field marks the boxes whose function or
                   file:line holds the text
  the table        the columns above, sorted by a click on a heading
  a timeline       one lane per thread when the statistics carry start
                   times, frames shorter than a pixel of the whole run left
                   out, the rest clustered where too narrow to see
Large runs: the page keeps the @PAGE_CODE_POINTS@ code points and the @PAGE_STACKS@ stacks with
the most time and the @PAGE_SPANS@ longest timeline frames, and says how many it
left out.
With --compare: the new run's page, its boxes coloured by the verdict of
their code point (slower red, faster blue, same grey, too few sand), and
the comparison table.
)";
// The bound on win_p90_us means that a true p90 of 160 us is shown as a value from 160 to 170 us,
// since a sixteenth of 160 is 10.
constexpr std::string_view kFollowSection = R"(
Following a run (--follow FILE): FILE is read as it grows, as "tail -F"
follows a file, from its beginning (with --from-end, its records so far are
read for their descriptions and open frames but only the records appended
later are counted). A line still being written waits for its end; it is
read as it stands (and named when bad) only when reading stops or the file
is truncated or replaced. A file truncated (seen by its size or its bytes),
or replaced by another of the same name (read on for a second, then left),
starts a new run of the table, which is said; the writer going on, the code
points and open frames it described before still hold. Bad lines are told
three of each kind, the rest of a kind as one line with a count at the end
of the run. On a terminal, one screen per interval on the alternate screen,
fitted to the terminal's width (the names cut, then the location and the
function left out, never a figure): the code points by content time in the
window, and "waiting for FILE" while FILE is not there; q or Ctrl-C ends it
and restores the terminal. Elsewhere, one table per interval after a line
  -- TIME  FILE  run N  frames F  records R  skipped S  open O
(TIME in UTC; "end of run" or "final" after the last table of a run). The
columns: open (frames open now), win_calls, win_total_us, win_mean_us and
win_p90_us (frames settled in the last --window seconds; p90 never below
the true one, and within 1/16 above it),
then calls and total_us of the whole run. Exit status 0 when it ended as
asked, 1 when FILE never appeared.
)";
// @OPTIONS@ stands directly before "Exit status" on one line, so the text put in its place has to
// end with a line break. Two worked figures: medians of 100 and 110 us make a change of 10
// percent; and by Holm's method the smallest of five raw p-values, say 0.01, is adjusted to 0.05,
// which is not below an alpha of 0.05 and so gives no slower or faster verdict.
constexpr std::string_view kCompareSection = R"(
Comparing two runs (--compare):
  zelmat-report --compare [--alpha A] [--threshold PCT] [--json] BASE NEW
  zelmat-report --compare [OPTIONS] BASE... --to NEW...
Each side is one or more record files, read as above and pooled. One row per
place (function, file, line) of either side: code points at one place share
their row, within a run too. The sides are matched by place; of the code
points left over, one of each side with the same function and file match as
a line that moved ("file:20->24"), unless another one of that function and
file is left on either side.
  base_timed, new_timed  frames with a statistic on each side
  base_p50, new_p50      medians of their content elapsed times, by
                         linear interpolation between the nearest ranks
  change                 change of the median, in percent of the base median
  p, p_adj               two-sided p-value of the content times, raw and
                         adjusted for the number of code points tested
  base_self ... self_p_adj  the same for each frame's own work: its content
                         time minus its direct children's
  verdict                slower or faster: the own work's adjusted p < alpha
                         and its median moved up or down by at least the
                         threshold and by at least --min-change-us;
                         slower in callees or faster in callees: the own
                         work is the same and the content time moved so;
                         missing: @MINIMUM_FRAMES@ timed frames or more in the base and
                         none on the new side; fewer: under a tenth as many
                         per run; too few: under @MINIMUM_FRAMES@ timed frames on a side;
                         same: otherwise
The raw p-value is the Mann-Whitney U test of the pooled frames: exact (the
distribution of the rank sum over all splits of the pooled frames, tied
times sharing their mean rank) when the two sides have @EXACT_LIMIT@ timed frames or
fewer together; else the normal approximation with tie correction and a
continuity correction of 1/2. With @RUN_TEST_RUNS@ runs or more on each side it is instead
Welch's t-test of the runs' medians, which accounts for the variance between
runs. Holm's adjustment keeps the chance of any false verdict among all the
code points tested under alpha. After the table, the count of each verdict,
and a line for each run cut short: one that ends with more frames open than
any run of the other side does, or whose last line is torn (the file ends in
the middle of a line that is not a record).
Options of --compare:
@OPTIONS@Exit status 3 when some code point is slower (with --gate content, slower in
callees too); 4 when one is missing or fewer, or a run was cut short,
unless --allow-missing; 0
otherwise; 1 and 2 as above, each side on its own (1 when no file of a side
holds a valid record, an empty file included).
)";

// --- the rows ---------------------------------------------------------------

constexpr std::string_view kFoldedRefuses[] = {"--percentiles"};
// Shared by the --folded and --html rows, the two reports built from stacks.
constexpr std::string_view kStacksOwn[] = {"--threads-apart"};
// Names both flags outright instead of using {flag}, because the same message serves two rows and
// either flag would make the option valid.
constexpr std::string_view kStacksStray = "{options} goes with --folded or --html";
// Lets --folded and --html keep the threadsApart setting as it was parsed; runCommand sets it to
// true for a row that has no such function or whose function returns false.
bool stacksFollowLinks(const ZELMatCommand&) { return true; }
constexpr std::string_view kHtmlRefuses[] = {"--folded", "--percentiles"};
// Each pair of reports that exclude each other is listed once, on one of its two rows: --rows
// names --folded and --html, --html names --folded, and --follow names all three. A new report
// needs its conflicts entered in the same way, since selectedCommand would otherwise just take the
// earlier row.
constexpr std::string_view kRowsRefuses[] = {"--folded", "--percentiles", "--html"};
constexpr std::string_view kRowsOwn[] = {"--run"};
// The only list with --wide in it; the other reports do not name that option as a conflict.
constexpr std::string_view kFollowRefuses[] = {"--folded", "--percentiles", "--html", "--rows", "--wide"};
constexpr std::string_view kFollowOwn[] = {"--from-end", "--interval", "--window", "--until-idle"};
// The comparison lists what it takes, where the other rows list what they refuse. An option added
// for the plain report is therefore not part of a comparison until it is entered here.
constexpr std::string_view kCompareAccepts[] = {
    "--alpha", "--threshold",   "--min-change-us", "--correction",    "--gate", "--allow-missing",
    "--json",  "--ignore-text", "--html",          "--threads-apart", "--to"};

// The order of the rows carries meaning. The plain table must be first, because selectedCommand
// falls back to the front row, and among the others the first one whose given() is true wins. Rows
// with only a section are help topics: they have no given() and cannot be selected. A selectable
// row has either run, which does all the work itself, or view, which runCommand feeds and prints.
// usageLine numbers the synopses apart from this order: table 1, comparison 2, rows 3, follow 4.
const std::array kRows{
    ZELMatCommandRow{
        .flag = "",
        .synopsis = "[OPTION]... [FILE]...",
        .usageLine = 1,
        .section = kTableSection,
        .given = [](const ZELMatCommand&) { return true; },
        .view = [](const ZELMatCommand& c) -> std::unique_ptr<ZELMatReportView> {
          return std::make_unique<TableView>(c.wide, c.percentiles);
        },
    },
    ZELMatCommandRow{
        .flag = "--folded",
        .description = "print folded stacks for a flame-graph tool instead of the table",
        .section = kFoldedSection,
        .refuses = kFoldedRefuses,
        .refusal = "{refused} adds columns to the table, not to {flag}",
        .own = kStacksOwn,
        .stray = kStacksStray,
        .given = [](const ZELMatCommand& c) { return c.folded; },
        .stacksFollowLinks = stacksFollowLinks,
        .view = [](const ZELMatCommand&) -> std::unique_ptr<ZELMatReportView> {
          return std::make_unique<FoldedView>();
        },
    },
    ZELMatCommandRow{.section = kNamesTopic},
    ZELMatCommandRow{
        .flag = "--rows",
        .synopsis = "--rows[=json|csv] [--run NAME] [--ignore-text] [FILE]...",
        .usageLine = 3,
        .description = "print one row per frame instead of the table, for a column\n"
                       "store: JSON lines (ClickHouse's JSONEachRow, the default) or\n"
                       "CSV with a header line (CSVWithNames)",
        .section = kRowsSection,
        .refuses = kRowsRefuses,
        .refusal = "{flag} writes rows instead of the table; it takes {refused}",
        .own = kRowsOwn,
        .stray = "{options} names the run of {flag}",
        .given = [](const ZELMatCommand& c) { return c.rows.has_value(); },
        .check = [](ZELMatCommand& c) -> std::optional<std::string> {
          // Passes with one FILE or with none; only two or more are turned down, since a single
          // name could not tell their rows apart.
          if (c.runName && c.files.size() > 1) return "--run names one run; give one FILE with it";
          return std::nullopt;
        },
        .view = [](const ZELMatCommand& c) -> std::unique_ptr<ZELMatReportView> {
          // Reading c.rows without a test is sound here because given() of this row requires it to
          // hold a value. The same bond ties c.html to the view of --html.
          return std::make_unique<RowsView>(*c.rows, c.runName);
        },
    },
    ZELMatCommandRow{.section = kInputTopic},
    ZELMatCommandRow{
        .flag = "--html",
        .description = "write one self-contained HTML page instead of the table: a\n"
                       "flame graph of the stacks, the table (sortable), and a\n"
                       "timeline per thread when the records carry start times (see\n"
                       "below); with --compare, the difference view",
        .section = kHtmlSection,
        .refuses = kHtmlRefuses,
        .refusal = "{flag} writes a page instead of the table; it takes {refused}",
        .own = kStacksOwn,
        .stray = kStacksStray,
        .given = [](const ZELMatCommand& c) { return c.html.has_value() && c.mode == ZELMatCommand::Mode::report; },
        .stacksFollowLinks = stacksFollowLinks,
        .view = [](const ZELMatCommand& c) -> std::unique_ptr<ZELMatReportView> {
          // Reached only in report mode. given() also checks the mode because --compare may carry
          // --html too, and this row stands before the comparison: without that check, "--compare
          // --html OUT.html" would select the plain page.
          return std::make_unique<HtmlView>(*c.html);
        },
    },
    ZELMatCommandRow{
        .flag = "--follow",
        .synopsis = "--follow [--from-end] [--interval S] [--window S] [--until-idle S] FILE",
        .usageLine = 4,
        .description = "read the one FILE as it grows and show the live table (see\n"
                       "below)",
        .section = kFollowSection,
        .refuses = kFollowRefuses,
        .refusal = "{flag} shows its own table; it takes {refused}",
        .own = kFollowOwn,
        .stray = "{options} go with {flag}",
        .given = [](const ZELMatCommand& c) { return c.follow; },
        .check = [](ZELMatCommand& c) -> std::optional<std::string> {
          // The size is tested first, so front() is never called on an empty list; a line without
          // a FILE gets this message as well. Standard input is ruled out because following
          // watches a named file for growth and replacement.
          if (c.files.size() != 1 || c.files.front() == "-") return "--follow reads one FILE (not '-')";
          return std::nullopt;
        },
        .run = [](const ZELMatCommand& c, std::istream&, std::ostream&,
                  std::ostream& err) { return runFollowCommand(c.files.front(), c.read, c.followOptions, err); },
    },
    ZELMatCommandRow{
        .flag = "--compare",
        .synopsis = "--compare [OPTION]... BASE NEW | BASE... --to NEW...",
        .usageLine = 2,
        .description = "compare two runs code point by code point (see below)",
        .section = kCompareSection,
        .accepts = kCompareAccepts,
        .given = [](const ZELMatCommand& c) { return c.mode == ZELMatCommand::Mode::compare; },
        .stacksFollowLinks = [](const ZELMatCommand& c) { return c.html.has_value(); },
        .run = runCompareCommand,
    },
};

}  // namespace

// The span and the row pointers handed out below refer to a static table, so they stay valid while
// the program runs.
std::span<const ZELMatCommandRow> commandRows() { return kRows; }

// Finds a row by its exact flag, or returns null when there is none. An empty flag finds the plain
// table, which is the first row.
const ZELMatCommandRow* commandRow(std::string_view flag) {
  for (const ZELMatCommandRow& row : kRows) {
    // Help topics have no flag of their own; the test of given keeps them from matching an empty
    // one.
    if (row.given != nullptr && row.flag == flag) return &row;
  }
  return nullptr;
}

// Expects a command already parsed and checked: when several reports are asked for at once it does
// not complain but returns the first in table order.
const ZELMatCommandRow& selectedCommand(const ZELMatCommand& command) {
  // The plain table is what no other command was asked for.
  for (const ZELMatCommandRow& row : kRows) {
    // The plain table's given() is true for every command, and it stands first, so it would win
    // each time if rows with an empty flag were not passed over. The null test skips the help
    // topics, which have no function to call.
    if (!row.flag.empty() && row.given != nullptr && row.given(command)) return row;
  }
  return kRows.front();
}

// Returns the exit status. Help is answered first; then the selected row either runs by itself or
// supplies a view, which is filled from the files and printed only if all of them could be read.
int runCommand(const ZELMatCommand& command, std::istream& in, std::ostream& out, std::ostream& err) {
  if (command.help) {
    out << commandHelp();
    // Flushing before the test brings out a write error that buffering would hide, such as a full
    // disk, and turns it into status 1.
    return out.flush() ? 0 : 1;
  }
  const ZELMatCommandRow& row = selectedCommand(command);
  // A copy, because the command is const and the reading options may have to change for this row.
  ZELMatCommand reading = command;
  // For example, --compare alone reads with threadsApart set to true, while --compare with --html
  // keeps what the command line gave. The null test comes first because several rows have no such
  // function.
  if (row.stacksFollowLinks == nullptr || !row.stacksFollowLinks(command)) reading.read.threadsApart = true;
  // A row with run ends here and gets the adjusted copy; its status is returned unchanged.
  // Whatever passes this line must have a view.
  if (row.run != nullptr) return row.run(reading, in, out, err);

  // Created before the stream, and so destroyed after it: the stream works on the sink inside this
  // view.
  const std::unique_ptr<ZELMatReportView> view = row.view(command);
  ZELMatFrameStream stream(view->sink());
  // Uses the reading options of the adjusted copy, not those of the command; otherwise the change
  // to threadsApart would be lost.
  const bool complete = readRunFiles(stream, command.files, reading.read, in, err);
  // Brings messages about bad input out ahead of the report when both go to the same terminal.
  err.flush();
  // A run that could not be read whole would make a report that looks
  // complete and is not: none is printed.
  if (!complete) return 1;
  view->print(out);
  // Asked only after print(), since a view that writes its own file learns the outcome there. A
  // nonzero status is returned at once, without the check of the output below.
  if (const int status = view->status()) return status;
  out.flush();
  // A stream keeps its error state, so this one test after the flush also catches a write that
  // failed earlier, during print().
  if (!out) {
    err << kProgramName << ": cannot write the report\n";
    return 1;
  }
  return 0;
}

}  // namespace mat::report
