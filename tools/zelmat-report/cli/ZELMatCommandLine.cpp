// zelmat-report's command line: the table of options, the one reading of
// the words, the commands' checks and the help made from the tables.
#include "cli/ZELMatCommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <ostream>

#include "cli/ZELMatCommands.h"
#include "cli/ZELMatPageFile.h"
#include "model/ZELMatProgramName.h"
#include "model/ZELMatSampleTests.h"
#include "reader/ZELMatFrameStream.h"
#include "reader/ZELMatRecordLineParser.h"
#include "views/ZELMatHtmlReport.h"
#include "views/ZELMatSummaryTable.h"

namespace mat::report {
namespace {

// The help before the option list; the usage lines come from the commands.
constexpr std::string_view kIntro = R"(
Summarises the JSON records that a performance tracker writes, one record per
line, read from each FILE, or from standard input when FILE is "-" or absent.
Several files are several runs reported together: each has its own
identifiers (frame 0 of one run is not frame 0 of the next), and code points
of different runs at the same place (function, file, line) share a row.

Options:
)";

// Columns of the option names in the two lists of the help.
constexpr std::size_t kReportNameColumns = 15;
// Width of the comparison's name column. A label shares a line with its help only when at least
// two blanks fit after it, so 17 leaves room for labels of up to 15 characters, such as
// "--threshold PCT".
constexpr std::size_t kCompareNameColumns = 17;

// Decides how parseWords looks for a value: `none` refuses one, `required` takes "=value" or the
// next word, and `optional` in the plain report takes only "=value", so that a file name after the
// option stays a file.
enum class Value { none, required, optional };

// What an option does beyond setting a field: --compare reads the whole
// line as a comparison, --help asks for the help, --to ends the base side's
// files. A command's flag (a row of ZELMatCommands) sets its field.
enum class Role { setting, mode, help, to };

using Apply = std::optional<std::string> (*)(ZELMatCommand&, std::string_view value);

// One row of kOptions. The two help texts also steer parsing: the plain report accepts an option
// that has a `reportHelp`, is the help option or has a command row, while a command with its own
// dialect goes by its `accepts` list.
struct Option {
  std::string_view name;
  // Shown in the help only. optionNamed does not compare it, and "-h" is recognised by isHelp
  // instead.
  std::string_view alias;     // a short name, or empty
  std::string_view argument;  // as the help shows it: "NAME", or "[=json|csv]" for an optional value
  Value value;
  Role role;
  // Help lines in the plain report's list (a command's flag has its row's
  // description) and in the comparison's; the comparison takes the options
  // its row accepts.
  std::string_view reportHelp;
  std::string_view compareHelp;
  // Called by parseWords with the option's value, empty when there is none. It returns a message
  // for a bad value, or nothing once the command is updated.
  Apply apply;
  // Whether the command line gave it, for the commands that refuse it or
  // take it as their own (a command's flag: its row says).
  bool (*given)(const ZELMatCommand&) = nullptr;
};

// Fills `apply` for options that parseWords deals with by role before it would call the function,
// so those rows need no null pointer.
std::optional<std::string> none(ZELMatCommand&, std::string_view) { return std::nullopt; }

// An option without a value that sets one flag of the command: its `member`,
// or the flag `inner` of that member.
template <auto member, auto... inner>
std::optional<std::string> turnOn(ZELMatCommand& c, std::string_view) {
  // With no `inner`, the member itself is the flag, as in turnOn<&ZELMatCommand::wide>. Otherwise
  // the member is a nested options struct, and turnOn<&ZELMatCommand::read,
  // &ReadOptions::ignoreText> sets c.read.ignoreText.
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
  // The number must fill the whole word: "5s" parses as 5 but stops before the "s", so it is
  // rejected. std::from_chars also reads "inf" and "nan", which the finite test drops before a
  // range check sees them.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A comparison's number option: `valid` says whether a value fits, `range`
// how the message describes the values that do.
template <double ZELMatComparisonOptions::*field, bool (*valid)(double)>
std::optional<std::string> comparisonNumber(ZELMatCommand& c, std::string_view text, std::string_view name,
                                            std::string_view range) {
  const auto value = parseNumber(text);
  // Both an unreadable number and one out of range end here. "--alpha 0" parses, fails validAlpha
  // and gives "bad value '0' of '--alpha' (a number above 0 and at most 1)", leaving the field as
  // it was.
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
  // Written only after the check, so a caller's default survives a bad value.
  seconds = *value;
  return std::nullopt;
}

// A comparison's option that names one of `choices`.
template <typename Choice>
std::optional<std::string> comparisonChoice(std::string_view text, std::initializer_list<Choice> choices,
                                            const char* (*name)(Choice), Choice& field, std::string_view option,
                                            std::string_view names) {
  // The words accepted are exactly what `name` returns for the listed choices, case included.
  // `names` serves the message alone, so it has to be kept in step with `choices` by hand.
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
// Shared by --threshold and --min-change-us, where 0 is allowed and means that no change is too
// small to count.
bool validThreshold(double t) { return t >= 0.0; }

// The order of the rows is the order of the plain report's help list; a command's own list follows
// its `accepts` instead. Rows with an empty `reportHelp` take their plain description from the
// command table.
const Option kOptions[] = {
    {"--folded", "", "", Value::none, Role::setting, "", "", turnOn<&ZELMatCommand::folded>},
    {"--wide", "", "", Value::none, Role::setting,
     "show function names and locations whole in the table (they\n"
     "are cut to @NAME_COLUMNS@ characters otherwise, the cut marked with \"…\")",
     "", turnOn<&ZELMatCommand::wide>, [](const ZELMatCommand& c) { return c.wide; }},
    {"--percentiles", "", "", Value::none, Role::setting,
     "add the columns p50_us, p90_us and p99_us to the table: the\n"
     "50th, 90th and 99th percentiles of the content elapsed times\n"
     "of the timed frames, interpolated linearly between the\n"
     "nearest ranks (\"-\" when no frame is timed)",
     "", turnOn<&ZELMatCommand::percentiles>, [](const ZELMatCommand& c) { return c.percentiles; }},
    {"--rows", "", "[=json|csv]", Value::optional, Role::setting, "", "",
     [](ZELMatCommand& c, std::string_view format) -> std::optional<std::string> {
       // "--rows" alone and "--rows=" both arrive with an empty value and choose JSON lines.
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
     "",
     [](ZELMatCommand& c, std::string_view name) -> std::optional<std::string> {
       // Reached by "--run=" or an empty next word. A "--run" that ends the line is reported by
       // parseWords before this is called.
       if (name.empty()) return "--run needs a name";
       c.runName = std::string(name);
       return std::nullopt;
     },
     [](const ZELMatCommand& c) { return c.runName.has_value(); }},
    {"--html", "", "OUT.html", Value::required, Role::setting, "",
     "also write the difference view: the new run's page (as\n"
     "above) with its boxes coloured by verdict, and this table",
     [](ZELMatCommand& c, std::string_view file) { return takeHtmlFile(file, c.html); }},
    {"--compare", "", "", Value::none, Role::mode, "", "", none},
    {"--ignore-text", "", "", Value::none, Role::setting,
     "skip, without a message, every line that does not start with\n"
     "\"{\" (the readable report and \"Recurrence depth: \" lines that a\n"
     "tracker writes among its records on standard output)",
     "as above, for every input file", turnOn<&ZELMatCommand::read, &ReadOptions::ignoreText>},
    {"--threads-apart", "", "", Value::none, Role::setting,
     "with --folded or --html: keep each thread's outermost frames\n"
     "as roots, instead of under the stack of the frame that\n"
     "handed their work over (a task link)",
     "with --html: as above, for the new run's page", turnOn<&ZELMatCommand::read, &ReadOptions::threadsApart>,
     [](const ZELMatCommand& c) { return c.read.threadsApart; }},
    {"--follow", "", "", Value::none, Role::setting, "", "", turnOn<&ZELMatCommand::follow>},
    {"--from-end", "", "", Value::none, Role::setting, "with --follow, count only the records written from now on", "",
     turnOn<&ZELMatCommand::followOptions, &ZELMatFollowOptions::fromEnd>,
     [](const ZELMatCommand& c) { return c.followOptions.fromEnd; }},
    {"--interval", "", "SECONDS", Value::required, Role::setting,
     "with --follow, seconds between two screens or tables\n"
     "(default @INTERVAL@)",
     "",
     [](ZELMatCommand& c, std::string_view text) {
       return followSeconds(text, "--interval", c.followOptions.intervalSeconds);
     },
     [](const ZELMatCommand& c) { return c.followOptions.intervalSeconds != ZELMatFollowOptions{}.intervalSeconds; }},
    {"--window", "", "SECONDS", Value::required, Role::setting,
     "with --follow, the window of the win_ columns (default @WINDOW@)", "",
     [](ZELMatCommand& c, std::string_view text) {
       return followSeconds(text, "--window", c.followOptions.windowSeconds);
     },
     [](const ZELMatCommand& c) { return c.followOptions.windowSeconds != ZELMatFollowOptions{}.windowSeconds; }},
    {"--until-idle", "", "SECONDS", Value::required, Role::setting,
     "with --follow, end with the final table once no byte was\n"
     "written for that long",
     "",
     [](ZELMatCommand& c, std::string_view text) {
       double seconds = 0;
       const auto error = followSeconds(text, "--until-idle", seconds);
       // The field is an optional whose presence tells whether the option was given, so the number
       // goes to a local first and is stored only when valid.
       if (!error) c.followOptions.untilIdleSeconds = seconds;
       return error;
     },
     [](const ZELMatCommand& c) { return c.followOptions.untilIdleSeconds.has_value(); }},
    {"--help", "-h", "", Value::none, Role::help, "print this help and exit", "", none},
    {"--alpha", "", "A", Value::required, Role::setting, "", "significance level, 0 < A <= 1 (default @ALPHA@)",
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::alpha, validAlpha>(c, text, "--alpha",
                                                                            "a number above 0 and at most 1");
     }},
    {"--threshold", "", "PCT", Value::required, Role::setting, "",
     "smallest change of the median that counts, in percent of\n"
     "the base median, PCT >= 0 (default @THRESHOLD@)",
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::thresholdPercent, validThreshold>(c, text, "--threshold",
                                                                                           "a percentage, 0 or more");
     }},
    {"--min-change-us", "", "US", Value::required, Role::setting, "",
     "smallest change of the median that counts, in microseconds,\n"
     "US >= 0 (default @MIN_CHANGE@: the timer ticks in whole microseconds)",
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonNumber<&ZELMatComparisonOptions::minChangeUs, validThreshold>(c, text, "--min-change-us",
                                                                                      "microseconds, 0 or more");
     }},
    {"--correction", "", "METHOD", Value::required, Role::setting, "",
     "adjustment of the p-values for the number of code points\n"
     "tested: holm (the default), bh (Benjamini-Hochberg) or none",
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonChoice(text,
                               {ZELMatCorrection::holm, ZELMatCorrection::benjaminiHochberg, ZELMatCorrection::none},
                               correctionName, c.comparison.correction, "--correction", "holm, bh or none");
     }},
    {"--gate", "", "BASIS", Value::required, Role::setting, "",
     "what the summary and the exit status follow: own (each code\n"
     "point's own work, the default) or content (callees included)",
     [](ZELMatCommand& c, std::string_view text) {
       return comparisonChoice(text, {ZELMatGateBasis::ownWork, ZELMatGateBasis::content}, gateBasisName,
                               c.comparison.gate, "--gate", "own or content");
     }},
    {"--allow-missing", "", "", Value::none, Role::setting, "",
     "code points missing or with fewer frames on the new side, and\n"
     "runs cut short, do not fail the gate (exit status 4 otherwise)",
     turnOn<&ZELMatCommand::comparison, &ZELMatComparisonOptions::allowMissing>},
    {"--json", "", "", Value::none, Role::setting, "", "write the comparison as one JSON document instead",
     turnOn<&ZELMatCommand::json>},
    {"--to", "", "", Value::none, Role::to, "", "ends the base side's files; the new side's follow", none},
};

// Writes the message and returns 2, so that a failing check can report and hand back the status in
// one statement.
int usageError(std::ostream& err, const std::string& message) {
  err << kProgramName << ": " << message << "\nTry '" << kProgramName << " --help' for more information.\n";
  return 2;
}

// A lone "-" is shorter than two characters and so counts as a file, which is how standard input
// is named. After "--", even a word like "--folded" is a file.
bool isFile(std::string_view word, bool optionsEnded) { return optionsEnded || word.size() < 2 || word[0] != '-'; }
bool isHelp(std::string_view word) { return word == "-h" || word == "--help"; }

// Matches the full name exactly, without prefixes or aliases, and returns null for a name that has
// no row.
const Option* optionNamed(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// How the words are read: the plain report's options, or those of a command
// read with options of its own (--compare).
struct Dialect {
  const ZELMatCommandRow* command = nullptr;  // null for the plain report

  bool accepts(const Option& o) const {
    // Options such as --folded have no help text of their own here and are accepted through their
    // command row. One with neither, and not the help option, is unknown to the plain report.
    if (command == nullptr) return !o.reportHelp.empty() || o.role == Role::help || commandRow(o.name) != nullptr;
    return std::find(command->accepts.begin(), command->accepts.end(), o.name) != command->accepts.end();
  }
  const Option* find(std::string_view name) const {
    const Option* o = optionNamed(name);
    // An option that exists but does not belong to this dialect gives null just like a misspelt
    // one, so parseWords reports both as unknown.
    return o != nullptr && accepts(*o) ? o : nullptr;
  }
  // The help line of `o` in this dialect's list.
  std::string_view help(const Option& o) const {
    if (command != nullptr) return o.compareHelp;
    if (!o.reportHelp.empty()) return o.reportHelp;
    const ZELMatCommandRow* row = commandRow(o.name);
    return row != nullptr ? row->description : std::string_view();
  }
};

// "A", "neither A nor B", "none of A, B, C"; or, with `and`, "A, B and C".
std::string listed(std::span<const std::string_view> names, bool joinedByAnd) {
  std::string text;
  // Two names need their own wording, so this returns before the comma-joined form below. A single
  // name falls through and comes out bare.
  if (!joinedByAnd && names.size() == 2) return "neither " + std::string(names[0]) + " nor " + std::string(names[1]);
  if (!joinedByAnd && names.size() > 2) text = "none of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the last name is joined by " and ": with A, B and C the loop adds "A", then ", B", then
    // " and C".
    if (i > 0) text += joinedByAnd && i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Makes a command's message from its pattern: "{flag}: {refused}" with "--rows" and "--folded"
// becomes "--rows: --folded". "{refused}" and "{options}" both stand for the same list, so a
// pattern can use the word that suits it.
std::string filled(std::string_view pattern, std::string_view flag, const std::string& list) {
  std::string text(pattern);
  for (const auto& [key, value] :
       {std::pair<std::string_view, std::string_view>{"{flag}", flag}, {"{refused}", list}, {"{options}", list}}) {
    // The search resumes after the inserted text, so a value that contained its own key could not
    // make the loop run forever.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// Whether the option or command flag `name` was given.
bool given(const ZELMatCommand& c, std::string_view name) {
  // A command row takes precedence over the option row of the same name. Its `given` is called
  // without a null test, so a flag that can be looked up here needs a row that has one.
  if (const ZELMatCommandRow* row = commandRow(name)) return row->given(c);
  const Option* option = optionNamed(name);
  // An option without a `given` function counts as not given, so a command that refuses it or owns
  // it would not notice it. Set the function when adding such an option.
  return option != nullptr && option->given != nullptr && option->given(c);
}

// Whether a command the line selected takes `name` as its own (an option
// may go with several commands).
bool ownedByGiven(const ZELMatCommand& c, std::string_view name) {
  for (const ZELMatCommandRow& row : commandRows()) {
    // One selected owner is enough: an option listed by two commands is not stray when only one of
    // them is on the line.
    if (row.given != nullptr && !row.flag.empty() && row.given(c) &&
        std::find(row.own.begin(), row.own.end(), name) != row.own.end()) {
      return true;
    }
  }
  return false;
}

// The commands' refusals and checks, each command after the commands it
// refuses (a command refused by another is checked first).
std::optional<int> checkCommands(ZELMatCommand& c, std::ostream& err) {
  std::vector<const ZELMatCommandRow*> order;
  for (const ZELMatCommandRow& row : commandRows()) {
    if (row.given != nullptr && !row.flag.empty()) order.push_back(&row);
  }
  const auto refusedCommands = [](const ZELMatCommandRow* row) {
    // Counts only the refused names that are themselves commands; refused plain options have no
    // bearing on the order.
    return std::count_if(row->refuses.begin(), row->refuses.end(),
                         [](std::string_view name) { return commandRow(name) != nullptr; });
  };
  // Commands that refuse fewer other commands are checked first. The sort is stable, so ties keep
  // the table's order and the same line gives the same message each time.
  std::stable_sort(order.begin(), order.end(), [&](const ZELMatCommandRow* a, const ZELMatCommandRow* b) {
    return refusedCommands(a) < refusedCommands(b);
  });
  for (const ZELMatCommandRow* row : order) {
    // For a selected command, conflicts with other options are reported before its own `check`
    // runs, so that check can rely on none of the refused options being present.
    if (row->given(c)) {
      const bool refused =
          std::any_of(row->refuses.begin(), row->refuses.end(), [&](std::string_view name) { return given(c, name); });
      if (refused) return usageError(err, filled(row->refusal, row->flag, listed(row->refuses, false)));
      if (row->check != nullptr) {
        if (const auto error = row->check(c)) return usageError(err, *error);
      }
    } else if (std::any_of(row->own.begin(), row->own.end(),
                           [&](std::string_view name) { return given(c, name) && !ownedByGiven(c, name); })) {
      // The command was not selected, yet one of its own options was given and no selected command
      // owns that option. The message lists all the options of this command, not just the one
      // found.
      return usageError(err, filled(row->stray, row->flag, listed(row->own, true)));
    }
  }
  return std::nullopt;
}

std::optional<int> checkCompare(ZELMatCommand& c, bool sawTo, std::ostream& err) {
  if (!sawTo) {
    if (c.files.size() != 2) {
      return usageError(err, "--compare takes a base and a new run (BASE NEW, or BASE... --to NEW...)");
    }
    // Without "--to" the last of the two files is the new run: "--compare a b" collects a and b as
    // base files, then moves b across.
    c.newFiles.push_back(c.files.back());
    c.files.pop_back();
  }
  // Only a line with "--to" can fail here, since the branch above leaves exactly one file on each
  // side.
  if (c.files.empty() || c.newFiles.empty()) {
    return usageError(err, "--compare needs at least one file on each side of '--to'");
  }
  // Counted over both sides together, because the stream is used up by its first reading and a
  // second "-" would find nothing left.
  int stdinUses = 0;
  for (const auto* files : {&c.files, &c.newFiles}) {
    for (const auto& file : *files) stdinUses += file == "-" ? 1 : 0;
  }
  if (stdinUses > 1) return usageError(err, "standard input ('-') can be read only once");
  if (c.read.threadsApart && !c.html) {
    return usageError(err, "--threads-apart goes with --html: the comparison's figures are each thread's own");
  }
  return std::nullopt;
}

// The one reading of the words. In the plain report an option's value is
// "--name=value" or, when it needs one, the next word, and an optional one
// only "=value"; --compare starts the reading over with the comparison's
// options, where an option without a value is matched whole.
std::optional<int> parseWords(std::span<const std::string_view> words, ZELMatCommand& c, Dialect dialect,
                              std::ostream& err) {
  const bool own = dialect.command != nullptr;
  const std::string unknownSuffix = own ? " with " + std::string(dialect.command->flag) : "";
  bool optionsEnded = false;
  bool sawTo = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // Tested first, so words after "--" are never looked up as options. That includes "--to",
    // which must therefore stand before "--" to divide the files.
    if (isFile(word, optionsEnded)) {
      (sawTo ? c.newFiles : c.files).emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // The second reading starts from the first word and meets the command's flag again. Skipping
    // it here keeps it from being taken as an option or starting yet another reading.
    if (own && word == dialect.command->flag) continue;
    // Help ends the reading at once, without the later words or the checks on combinations. An
    // error in an earlier word has already been returned, and "--run -h" names the run "-h", as
    // the value is consumed with its option.
    if (isHelp(word)) {
      c.help = true;
      return std::nullopt;
    }
    // The first "=" divides name and value, so "--run=a=b" gives the value "a=b". Without one,
    // substr takes the whole word as the name.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const Option* option = dialect.find(name);
    const bool valueless =
        own ? option != nullptr && option->value == Value::none : option != nullptr && option->role != Role::setting;
    // Decides which message a needless value gets. "--ignore-text=1" is said to take no value in
    // the plain report, but is an unknown option under --compare. "--help=x" is unknown in both.
    if (valueless && equals != std::string_view::npos) option = nullptr;
    if (option == nullptr) return usageError(err, "unknown option '" + std::string(word) + "'" + unknownSuffix);
    if (option->role == Role::mode) {
      // Drops what the plain reading collected, since all words are read again: in "a --compare b"
      // the file a would otherwise be stored twice. Words before --compare must thus pass both
      // readings.
      c = ZELMatCommand{};
      c.mode = ZELMatCommand::Mode::compare;
      // The row must exist. With a null command the second reading would be the plain one, which
      // would meet --compare again and recurse without end.
      return parseWords(words, c, Dialect{commandRow(option->name)}, err);
    }
    if (option->role == Role::to) {
      if (sawTo) return usageError(err, "'--to' given twice");
      // From here on files go to the new side.
      sawTo = true;
      continue;
    }
    std::string_view value;
    if (option->value != Value::none) {
      // An empty value after "=" still counts as given; it is left to `apply` to accept or refuse
      // it.
      if (equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (option->value == Value::optional && !own) {
        // no value: the option's default
      } else if (i + 1 < words.size()) {
        // The next word is taken whatever it looks like, so "--threshold -1" reaches the range
        // check as "-1" instead of being read as an option. Advancing `i` keeps it from being read
        // twice.
        value = words[++i];
      } else {
        return usageError(err, own ? "'" + std::string(option->name) + "' needs a value"
                                   : "option '" + std::string(name) + "' needs a value");
      }
    } else if (equals != std::string_view::npos) {
      return usageError(err, "option '" + std::string(name) + "' takes no value");
    }
    // Runs in the order of the words, so for an option that simply sets a field the last one wins:
    // "--run a --run b" names the run b.
    if (const auto error = option->apply(c, value)) return usageError(err, *error);
  }
  // Checks on combinations wait until all words are read, so the order of options does not matter
  // to them. The comparison returns here and never gets the default input below.
  if (own) return checkCompare(c, sawTo, err);
  if (const auto status = checkCommands(c, err)) return status;
  // Added after the checks, so that they see the files as typed and can tell no file from an
  // explicit "-".
  if (c.files.empty()) c.files.emplace_back("-");
  return std::nullopt;
}

void appendOptionList(std::string& help, const Dialect& dialect) {
  std::vector<const Option*> list;
  if (dialect.command != nullptr) {
    // The command's `accepts` sets the order. Each name in it needs a row in kOptions, because the
    // pointers are used below without a null test.
    for (const std::string_view name : dialect.command->accepts) list.push_back(optionNamed(name));
  } else {
    for (const Option& o : kOptions) {
      if (dialect.accepts(o) && o.role != Role::to) list.push_back(&o);
    }
  }
  const std::size_t columns = dialect.command != nullptr ? kCompareNameColumns : kReportNameColumns;
  for (const Option* o : list) {
    std::string label;
    if (!o->alias.empty()) label.append(o->alias).append(", ");
    label += o->name;
    if (!o->argument.empty()) {
      // An optional value's text already starts with its bracket and joins the name, as in
      // "--rows[=json|csv]"; a required one is set apart, as in "--run NAME".
      if (o->value != Value::optional) label += ' ';
      label += o->argument;
    }
    std::string_view text = dialect.help(*o);
    help.append("  ").append(label);
    // A name too long for its column stands on a line of its own.
    if (label.size() + 2 <= columns) {
      help.append(columns - label.size(), ' ');
    } else {
      help += '\n';
      help.append(columns + 2, ' ');
    }
    // Each line break in the help text is followed by the same indent. The text shrinks past every
    // break, and the part after the last one is added below the loop.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
      help.append(text.substr(0, end)).append("\n").append(columns + 2, ' ');
      text.remove_prefix(end + 1);
    }
    help.append(text).append("\n");
  }
}

std::string decimal(double value) {
  char text[32];
  // "%g" drops trailing zeros, so 5.0 is shown as "5" and 0.05 as "0.05". It keeps six significant
  // digits, which fits well within the buffer.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The help's figures, each from the constant or default that it tells of.
std::string withFigures(std::string help) {
  // Default-constructed options supply the figures, so changing a default in its struct changes
  // the help with it.
  const ZELMatComparisonOptions comparison;
  const ZELMatFollowOptions follow;
  const HtmlReportOptions page;
  // A new "@NAME@" mark in any help text needs an entry here, or it is printed as it stands.
  const std::pair<std::string_view, std::string> figures[] = {
      {"@NAME_COLUMNS@", std::to_string(SummaryTableFormat::kNameColumns)},
      {"@NAME_KEEP@", std::to_string(SummaryTableFormat::kNameColumns - 1)},
      {"@MAX_NESTING@", std::to_string(ZELMatRecordLineParser::kMaxNesting)},
      {"@MAX_LINE_MIB@", std::to_string(ZELMatFrameStream::kMaxLineBytes >> 20)},
      {"@PAGE_CODE_POINTS@", std::to_string(page.maxCodePoints)},
      {"@PAGE_STACKS@", std::to_string(page.maxStacks)},
      {"@PAGE_SPANS@", std::to_string(page.maxTimelineSpans)},
      {"@MINIMUM_FRAMES@", std::to_string(comparison.minimumFrames)},
      {"@EXACT_LIMIT@", std::to_string(ZELMatMannWhitneyTest::kExactLimit)},
      {"@RUN_TEST_RUNS@", std::to_string(ZELMatRunComparison::kRunsForRunTest)},
      {"@ALPHA@", decimal(comparison.alpha)},
      {"@THRESHOLD@", decimal(comparison.thresholdPercent)},
      {"@MIN_CHANGE@", decimal(comparison.minChangeUs)},
      {"@INTERVAL@", decimal(follow.intervalSeconds)},
      {"@WINDOW@", decimal(follow.windowSeconds)},
  };
  for (const auto& [key, value] : figures) {
    for (auto at = help.find(key); at != std::string::npos; at = help.find(key, at + value.size())) {
      help.replace(at, key.size(), value);
    }
  }
  return help;
}

}  // namespace

// `words` must not include the program's name, which would be read as a file, and `c` should be
// fresh, since files are appended to it. No value means that the line was accepted or help was
// asked for (`c.help`); otherwise the status is returned with its message already on `err`.
std::optional<int> parseCommandLine(std::span<const std::string_view> words, ZELMatCommand& c, std::ostream& err) {
  return parseWords(words, c, Dialect{}, err);
}

std::string commandHelp() {
  // The usage lines, in their order.
  std::vector<const ZELMatCommandRow*> usage;
  for (const ZELMatCommandRow& row : commandRows()) {
    // A row whose `usageLine` is 0 has no usage line, though its section still appears further
    // down.
    if (row.usageLine > 0) usage.push_back(&row);
  }
  // Sorting on `usageLine` frees the order shown from the order of the table. Rows should have
  // distinct numbers, as std::sort leaves the order of equal ones open.
  std::sort(usage.begin(), usage.end(),
            [](const ZELMatCommandRow* a, const ZELMatCommandRow* b) { return a->usageLine < b->usageLine; });
  std::string help;
  for (const ZELMatCommandRow* row : usage) {
    // Only the first line carries "Usage: "; the others get seven blanks, the same width, so that
    // the program names line up.
    help.append(help.empty() ? "Usage: " : "       ").append(kProgramName).append(" ").append(row->synopsis);
    help += '\n';
  }
  // The text begins with a line break, which leaves a blank line after the usage lines, and ends
  // with the "Options:" heading that the list must follow directly.
  help += kIntro;
  appendOptionList(help, Dialect{});
  for (const ZELMatCommandRow& row : commandRows()) {
    const std::string_view section = row.section;
    // A section may mark where its command's own option list belongs. Only the first mark is
    // replaced; a section without one is added whole.
    const auto list = section.find("@OPTIONS@");
    if (list == std::string_view::npos) {
      help += section;
      continue;
    }
    help += section.substr(0, list);
    appendOptionList(help, Dialect{&row});
    help += section.substr(list + std::string_view("@OPTIONS@").size());
  }
  // Done last, on the finished text, so that marks in the option descriptions and the commands'
  // sections are filled as well as those in the introduction.
  return withFigures(std::move(help));
}

}  // namespace mat::report
