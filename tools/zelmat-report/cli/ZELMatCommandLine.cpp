// zelmat-report's command line: the table of options, the reading of the
// words in either mode, and the help made from the table.
#include "cli/ZELMatCommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <ostream>

#include "cli/ZELMatPageFile.h"
#include "views/ZELMatHtmlReport.h"
#include "model/ZELMatProgramName.h"

namespace mat::report {
namespace {

// The help around the option lists.
constexpr std::string_view kUsage = R"(Usage: zelmat-report [OPTION]... [FILE]...
       zelmat-report --compare [OPTION]... BASE NEW | BASE... --to NEW...
       zelmat-report --rows[=json|csv] [--run NAME] [--ignore-text] [FILE]...
       zelmat-report --follow [--from-end] [--interval S] [--window S] [--until-idle S] FILE

Summarises the JSON records that a performance tracker writes, one record per
line, read from each FILE, or from standard input when FILE is "-" or absent.
Several files are several runs reported together: each has its own
identifiers (frame 0 of one run is not frame 0 of the next), and code points
of different runs at the same place (function, file, line) share a row.

Options:
)";
constexpr std::string_view kReportNotes = R"(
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
constexpr std::string_view kCompareIntro = R"(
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
                         missing: 8 timed frames or more in the base and
                         none on the new side; fewer: under a tenth as many
                         per run; too few: under 8 timed frames on a side;
                         same: otherwise
The raw p-value is the Mann-Whitney U test of the pooled frames: exact (the
distribution of the rank sum over all splits of the pooled frames, tied
times sharing their mean rank) when the two sides have 40 timed frames or
fewer together; else the normal approximation with tie correction and a
continuity correction of 1/2. With 3 runs or more on each side it is instead
Welch's t-test of the runs' medians, which accounts for the variance between
runs. Holm's adjustment keeps the chance of any false verdict among all the
code points tested under alpha. After the table, the count of each verdict,
and a line for each run cut short: one that ends with more frames open than
any run of the other side does, or whose last line is torn (the file ends in
the middle of a line that is not a record).
Options of --compare:
)";
constexpr std::string_view kCompareNotes =
    R"(Exit status 3 when some code point is slower (with --gate content, slower in
callees too); 4 when one is missing or fewer, or a run was cut short,
unless --allow-missing; 0
otherwise; 1 and 2 as above, each side on its own (1 when no file of a side
holds a valid record, an empty file included).
)";

// Columns of the option names in the two lists of the help.
constexpr std::size_t kReportNameColumns = 15;
constexpr std::size_t kCompareNameColumns = 17;

enum class Value { none, required, optional };

// What an option does beyond setting a field.
enum class Role { setting, help, compare, to };

using Apply = std::optional<std::string> (*)(ZELMatCommand&, std::string_view value);

struct Option {
  std::string_view name;
  std::string_view alias;     // a short name, or empty
  std::string_view argument;  // as the help shows it: "NAME", or "[=json|csv]" for an optional value
  Value value;
  Role role;
  // Help lines in the plain report's list and in the comparison's; an
  // option without them is not valid there. `compareOrder` places it in the
  // comparison's list (from 1).
  std::string_view reportHelp;
  std::string_view compareHelp;
  int compareOrder;
  Apply apply;
};

std::optional<std::string> none(ZELMatCommand&, std::string_view) { return std::nullopt; }

// An option without a value that sets one flag of the command: its `member`,
// or the flag `inner` of that member.
template <auto member, auto... inner>
std::optional<std::string> turnOn(ZELMatCommand& c, std::string_view) {
  if constexpr (sizeof...(inner) == 0) {
    c.*member = true;
  } else {
    (((c.*member).*inner = true), ...);
  }
  return std::nullopt;
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A comparison's number option: `valid` says whether a value fits, `range`
// how the message describes the values that do.
template <double ZELMatComparisonOptions::*field, bool (*valid)(double)>
std::optional<std::string> comparisonNumber(ZELMatCommand& c, std::string_view text, std::string_view name,
                                            std::string_view range) {
  const auto value = parseNumber(text);
  if (!value || !valid(*value)) {
    std::string message = "bad value '";
    message.append(text).append("' of '").append(name).append("' (").append(range).append(")");
    return message;
  }
  c.comparison.*field = *value;
  return std::nullopt;
}
// A number of seconds of --follow, above 0 and at most a day.
std::optional<std::string> followSeconds(std::string_view text, std::string_view name, double& seconds) {
  const auto value = parseNumber(text);
  if (!value || *value <= 0.0 || *value > 86400.0) {
    std::string message = "bad value '";
    message.append(text).append("' of '").append(name).append("' (seconds, above 0 and at most 86400)");
    return message;
  }
  seconds = *value;
  return std::nullopt;
}

// A comparison's option that names one of `choices`.
template <typename Choice>
std::optional<std::string> comparisonChoice(std::string_view text, std::initializer_list<Choice> choices,
                                            const char* (*name)(Choice), Choice& field, std::string_view option,
                                            std::string_view names) {
  for (const Choice choice : choices) {
    if (text == name(choice)) {
      field = choice;
      return std::nullopt;
    }
  }
  std::string message = "bad value '";
  message.append(text).append("' of '").append(option).append("' (").append(names).append(")");
  return message;
}

bool validAlpha(double a) { return a > 0.0 && a <= 1.0; }
bool validThreshold(double t) { return t >= 0.0; }

const Option kOptions[] = {
    {"--folded", "", "", Value::none, Role::setting, "print folded stacks for a flame-graph tool instead of the table",
     "", 0, turnOn<&ZELMatCommand::folded>},
    {"--wide", "", "", Value::none, Role::setting,
     "show function names and locations whole in the table (they\n"
     "are cut to 60 characters otherwise, the cut marked with \"…\")",
     "", 0, turnOn<&ZELMatCommand::wide>},
    {"--percentiles", "", "", Value::none, Role::setting,
     "add the columns p50_us, p90_us and p99_us to the table: the\n"
     "50th, 90th and 99th percentiles of the content elapsed times\n"
     "of the timed frames, interpolated linearly between the\n"
     "nearest ranks (\"-\" when no frame is timed)",
     "", 0, turnOn<&ZELMatCommand::percentiles>},
    {"--rows", "", "[=json|csv]", Value::optional, Role::setting,
     "print one row per frame instead of the table, for a column\n"
     "store: JSON lines (ClickHouse's JSONEachRow, the default) or\n"
     "CSV with a header line (CSVWithNames)",
     "", 0,
     [](ZELMatCommand& c, std::string_view format) -> std::optional<std::string> {
       if (format.empty() || format == "json") {
         c.rows = RowFormat::JsonLines;
       } else if (format == "csv") {
         c.rows = RowFormat::Csv;
       } else {
         return "--rows takes 'json' or 'csv' (got '" + std::string(format) + "')";
       }
       return std::nullopt;
     }},
    {"--run", "", "NAME", Value::required, Role::setting,
     "the run's name in the rows (default: the FILE as given, or\n"
     "\"<stdin>\"); names one run, so it takes one FILE at most",
     "", 0,
     [](ZELMatCommand& c, std::string_view name) -> std::optional<std::string> {
       if (name.empty()) return "--run needs a name";
       c.runName = std::string(name);
       return std::nullopt;
     }},
    {"--html", "", "OUT.html", Value::required, Role::setting,
     "write one self-contained HTML page instead of the table: a\n"
     "flame graph of the stacks, the table (sortable), and a\n"
     "timeline per thread when the records carry start times (see\n"
     "below); with --compare, the difference view",
     "also write the difference view: the new run's page (as\n"
     "above) with its boxes coloured by verdict, and this table",
     9, [](ZELMatCommand& c, std::string_view file) { return takeHtmlFile(file, c.html); }},
    {"--compare", "", "", Value::none, Role::compare, "compare two runs code point by code point (see below)", "", 0,
     none},
    {"--ignore-text", "", "", Value::none, Role::setting,
     "skip, without a message, every line that does not start with\n"
     "\"{\" (the readable report and \"Recurrence depth: \" lines that a\n"
     "tracker writes among its records on standard output)",
     "as above, for every input file", 8, turnOn<&ZELMatCommand::read, &ReadOptions::ignoreText>},
    {"--follow", "", "", Value::none, Role::setting,
     "read the one FILE as it grows and show the live table (see\n"
     "below)",
     "", 0, turnOn<&ZELMatCommand::follow>},
    {"--from-end", "", "", Value::none, Role::setting, "with --follow, count only the records written from now on", "",
     0, turnOn<&ZELMatCommand::followOptions, &ZELMatFollowOptions::fromEnd>},
    {"--interval", "", "SECONDS", Value::required, Role::setting,
     "with --follow, seconds between two screens or tables\n"
     "(default 1)",
     "", 0,
     [](ZELMatCommand& c, std::string_view text) {
       return followSeconds(text, "--interval", c.followOptions.intervalSeconds);
     }},
    {"--window", "", "SECONDS", Value::required, Role::setting,
     "with --follow, the window of the win_ columns (default 10)", "", 0,
     [](ZELMatCommand& c, std::string_view text) {
       return followSeconds(text, "--window", c.followOptions.windowSeconds);
     }},
    {"--until-idle", "", "SECONDS", Value::required, Role::setting,
     "with --follow, end with the final table once no byte was\n"
     "written for that long",
     "", 0,
     [](ZELMatCommand& c, std::string_view text) {
       double seconds = 0;
       const auto error = followSeconds(text, "--until-idle", seconds);
       if (!error) c.followOptions.untilIdleSeconds = seconds;
       return error;
     }},
    {"--help", "-h", "", Value::none, Role::help, "print this help and exit", "", 0, none},
    {"--alpha", "", "A", Value::required, Role::setting, "", "significance level, 0 < A <= 1 (default 0.05)", 1,
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::alpha, validAlpha>(c, text, "--alpha",
                                                                            "a number above 0 and at most 1");
     }},
    {"--threshold", "", "PCT", Value::required, Role::setting, "",
     "smallest change of the median that counts, in percent of\n"
     "the base median, PCT >= 0 (default 5)",
     2,
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::thresholdPercent, validThreshold>(c, text, "--threshold",
                                                                                           "a percentage, 0 or more");
     }},
    {"--min-change-us", "", "US", Value::required, Role::setting, "",
     "smallest change of the median that counts, in microseconds,\n"
     "US >= 0 (default 2: the timer ticks in whole microseconds)",
     3,
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::minChangeUs, validThreshold>(c, text, "--min-change-us",
                                                                                      "microseconds, 0 or more");
     }},
    {"--correction", "", "METHOD", Value::required, Role::setting, "",
     "adjustment of the p-values for the number of code points\n"
     "tested: holm (the default), bh (Benjamini-Hochberg) or none",
     4,
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonChoice(text,
                               {ZELMatCorrection::holm, ZELMatCorrection::benjaminiHochberg, ZELMatCorrection::none},
                               correctionName, c.comparison.correction, "--correction", "holm, bh or none");
     }},
    {"--gate", "", "BASIS", Value::required, Role::setting, "",
     "what the summary and the exit status follow: own (each code\n"
     "point's own work, the default) or content (callees included)",
     5,
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonChoice(text, {ZELMatGateBasis::ownWork, ZELMatGateBasis::content}, gateBasisName,
                               c.comparison.gate, "--gate", "own or content");
     }},
    {"--allow-missing", "", "", Value::none, Role::setting, "",
     "code points missing or with fewer frames on the new side, and\n"
     "runs cut short, do not fail the gate (exit status 4 otherwise)",
     6, turnOn<&ZELMatCommand::comparison, &ZELMatComparisonOptions::allowMissing>},
    {"--json", "", "", Value::none, Role::setting, "", "write the comparison as one JSON document instead", 7,
     turnOn<&ZELMatCommand::json>},
    {"--to", "", "", Value::none, Role::to, "", "ends the base side's files; the new side's follow", 10, none},
};

int usageError(std::ostream& err, const std::string& message) {
  err << kProgramName << ": " << message << "\nTry '" << kProgramName << " --help' for more information.\n";
  return 2;
}

bool isFile(std::string_view word, bool optionsEnded) { return optionsEnded || word.size() < 2 || word[0] != '-'; }
bool isHelp(std::string_view word) { return word == "-h" || word == "--help"; }

const Option* find(std::string_view name, bool compare) {
  for (const Option& o : kOptions) {
    if (o.name == name && !(compare ? o.compareHelp : o.reportHelp).empty()) return &o;
  }
  return nullptr;
}

std::optional<int> checkFollow(const ZELMatCommand& c, std::ostream& err) {
  if (c.folded || c.percentiles || c.html || c.rows || c.wide) {
    return usageError(err,
                      "--follow shows its own table; it takes none of --folded, --percentiles, --html, --rows, --wide");
  }
  if (c.files.size() != 1 || c.files.front() == "-") return usageError(err, "--follow reads one FILE (not '-')");
  return std::nullopt;
}

// The plain report's checks of options that exclude each other.
std::optional<int> checkReport(ZELMatCommand& c, std::ostream& err) {
  if (c.folded && c.percentiles) return usageError(err, "--percentiles adds columns to the table, not to --folded");
  if (c.html && (c.folded || c.percentiles)) {
    return usageError(err, "--html writes a page instead of the table; it takes neither --folded nor --percentiles");
  }
  if (c.rows && (c.folded || c.percentiles || c.html)) {
    return usageError(err, "--rows writes rows instead of the table; it takes none of --folded, --percentiles, --html");
  }
  if (c.runName && !c.rows) return usageError(err, "--run names the run of --rows");
  if (c.runName && c.files.size() > 1) return usageError(err, "--run names one run; give one FILE with it");
  if (c.follow) return checkFollow(c, err);
  if (c.followOptions.fromEnd || c.followOptions.untilIdleSeconds ||
      c.followOptions.intervalSeconds != ZELMatFollowOptions{}.intervalSeconds ||
      c.followOptions.windowSeconds != ZELMatFollowOptions{}.windowSeconds) {
    return usageError(err, "--from-end, --interval, --window and --until-idle go with --follow");
  }
  if (c.files.empty()) c.files.emplace_back("-");
  return std::nullopt;
}

std::optional<int> checkCompare(ZELMatCommand& c, bool sawTo, std::ostream& err) {
  if (!sawTo) {
    if (c.files.size() != 2) {
      return usageError(err, "--compare takes a base and a new run (BASE NEW, or BASE... --to NEW...)");
    }
    c.newFiles.push_back(c.files.back());
    c.files.pop_back();
  }
  if (c.files.empty() || c.newFiles.empty()) {
    return usageError(err, "--compare needs at least one file on each side of '--to'");
  }
  int stdinUses = 0;
  for (const auto* files : {&c.files, &c.newFiles}) {
    for (const auto& file : *files) stdinUses += file == "-" ? 1 : 0;
  }
  if (stdinUses > 1) return usageError(err, "standard input ('-') can be read only once");
  return std::nullopt;
}

// The whole line as a comparison: options without a value are matched
// whole, and a value follows as "=value" or as the next word.
std::optional<int> parseCompare(std::span<const std::string_view> words, ZELMatCommand& c, std::ostream& err) {
  c = ZELMatCommand{};
  c.mode = ZELMatCommand::Mode::compare;
  bool optionsEnded = false;
  bool sawTo = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (isFile(word, optionsEnded)) {
      (sawTo ? c.newFiles : c.files).emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--compare") continue;
    if (isHelp(word)) {
      c.help = true;
      return std::nullopt;
    }
    const std::size_t equals = word.find('=');
    const Option* option = find(word.substr(0, equals), true);
    if (option != nullptr && option->value == Value::none && equals != std::string_view::npos) option = nullptr;
    if (option == nullptr) return usageError(err, "unknown option '" + std::string(word) + "' with --compare");
    if (option->role == Role::to) {
      if (sawTo) return usageError(err, "'--to' given twice");
      sawTo = true;
      continue;
    }
    std::string_view value;
    if (option->value != Value::none) {
      if (equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        std::string message = "'";
        message.append(option->name).append("' needs a value");
        return usageError(err, message);
      }
    }
    if (const auto error = option->apply(c, value)) return usageError(err, *error);
  }
  return checkCompare(c, sawTo, err);
}

void appendOptionList(std::string& help, bool compare) {
  std::vector<const Option*> listed;
  for (const Option& o : kOptions) {
    if (!(compare ? o.compareHelp : o.reportHelp).empty()) listed.push_back(&o);
  }
  if (compare) {
    std::sort(listed.begin(), listed.end(),
              [](const Option* a, const Option* b) { return a->compareOrder < b->compareOrder; });
  }
  const std::size_t columns = compare ? kCompareNameColumns : kReportNameColumns;
  for (const Option* o : listed) {
    std::string label;
    if (!o->alias.empty()) label.append(o->alias).append(", ");
    label += o->name;
    if (!o->argument.empty()) {
      if (o->value != Value::optional) label += ' ';
      label += o->argument;
    }
    std::string_view text = compare ? o->compareHelp : o->reportHelp;
    help.append("  ").append(label);
    // A name too long for its column stands on a line of its own.
    if (label.size() + 2 <= columns) {
      help.append(columns - label.size(), ' ');
    } else {
      help += '\n';
      help.append(columns + 2, ' ');
    }
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
      help.append(text.substr(0, end)).append("\n").append(columns + 2, ' ');
      text.remove_prefix(end + 1);
    }
    help.append(text).append("\n");
  }
}

}  // namespace

std::optional<int> parseCommandLine(std::span<const std::string_view> words, ZELMatCommand& c, std::ostream& err) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (isFile(word, optionsEnded)) {
      c.files.emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (isHelp(word)) {
      c.help = true;
      return std::nullopt;
    }
    // "--name=value" or "--name value" for an option that takes a value.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const Option* option = find(name, false);
    if (option != nullptr && option->role != Role::setting && equals != std::string_view::npos) option = nullptr;
    if (option == nullptr) return usageError(err, "unknown option '" + std::string(word) + "'");
    if (option->role == Role::compare) return parseCompare(words, c, err);
    std::string_view value;
    if (option->value != Value::none) {
      if (equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (option->value == Value::optional) {
        // no value: the option's default
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return usageError(err, "option '" + std::string(name) + "' needs a value");
      }
    } else if (equals != std::string_view::npos) {
      return usageError(err, "option '" + std::string(name) + "' takes no value");
    }
    if (const auto error = option->apply(c, value)) return usageError(err, *error);
  }
  return checkReport(c, err);
}

std::string commandHelp() {
  std::string help(kUsage);
  appendOptionList(help, false);
  help += kReportNotes;
  help += kHtmlHelp;
  help += kFollowHelp;
  help += kCompareIntro;
  appendOptionList(help, true);
  help += kCompareNotes;
  return help;
}

}  // namespace mat::report
