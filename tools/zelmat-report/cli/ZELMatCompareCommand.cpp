// The --compare command of zelmat-report: its options, the reading of both
// runs and the gate's exit status.
#include "ZELMatCompareCommand.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ZELMatFrameStream.h"
#include "ZELMatFrameTee.h"
#include "ZELMatHtmlReport.h"
#include "ZELMatRunComparison.h"
#include "ZELMatRunFiles.h"

namespace mat::report {

const std::string_view kCompareHelp = R"(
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
  base_p50 ... new_p90   50th and 90th percentiles of their content elapsed
                         times, by linear interpolation between the nearest
                         ranks (p50 is the median)
  change                 change of the median, in percent of the base median
  p                      two-sided p-value of the Mann-Whitney U test on the
                         content times of the two sides
  verdict                slower or faster: p < alpha and the median moved up
                         or down by at least the threshold; same: otherwise;
                         too few: under 8 timed frames on a side
The p-value is exact (the distribution of the rank sum over all splits of the
pooled frames, tied times sharing their mean rank) when the two sides have
40 timed frames or fewer together; else it comes from the normal
approximation with tie correction and a continuity correction of 1/2.
Options of --compare:
  --alpha A        significance level, 0 < A <= 1 (default 0.05)
  --threshold PCT  smallest change of the median that counts, in percent of
                   the base median, PCT >= 0 (default 5)
  --json           write the comparison as one JSON document instead
  --ignore-text    as above, for every input file
  --html OUT.html  also write the difference view: the new run's page (as
                   above) with its boxes coloured by verdict, and this table
  --to             ends the base side's files; the new side's follow
Exit status 3 when some code point is slower; 0 when none is; 1 and 2 as
above, each side on its own (1 when no file of a side holds a valid record).
)";

namespace {

constexpr std::string_view kProgram = "zelmat-report";

int usageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry '" << kProgram << " --help' for more information.\n";
  return 2;
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

struct Command {
  bool help = false;
  ZELMatComparisonOptions options;
  ReadOptions read;
  bool json = false;
  std::optional<std::string> html;  // the difference view's file
  std::vector<std::string> baseFiles;
  std::vector<std::string> newFiles;
};

// The command, or the exit status of a bad command line.
std::optional<int> parse(std::span<const std::string_view> words, std::ostream& err, Command& command) {
  bool optionsEnded = false;
  bool sawTo = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      (sawTo ? command.newFiles : command.baseFiles).emplace_back(word);
      continue;
    }
    // "--alpha 0.01" or "--alpha=0.01".
    auto valueOf = [&](std::string_view name) -> std::optional<std::string_view> {
      if (word == name) {
        if (i + 1 == words.size()) return std::nullopt;
        return words[++i];
      }
      return word.substr(name.size() + 1);
    };
    auto isOption = [&](std::string_view name) {
      return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=');
    };
    if (word == "--") {
      optionsEnded = true;
    } else if (word == "--compare") {
    } else if (word == "-h" || word == "--help") {
      command.help = true;
      return std::nullopt;
    } else if (word == "--to") {
      if (sawTo) return usageError(err, "'--to' given twice");
      sawTo = true;
    } else if (word == "--json") {
      command.json = true;
    } else if (word == "--ignore-text") {
      command.read.ignoreText = true;
    } else if (isOption("--html")) {
      const auto file = valueOf("--html");
      if (!file) return usageError(err, "'--html' needs a value");
      if (const auto error = takeHtmlFile(*file, command.html)) return usageError(err, *error);
    } else if (isOption("--alpha") || isOption("--threshold")) {
      const bool alpha = isOption("--alpha");
      const std::string name(alpha ? "--alpha" : "--threshold");
      const auto text = valueOf(name);
      if (!text) return usageError(err, "'" + name + "' needs a value");
      const auto value = parseNumber(*text);
      const bool valid = value && (alpha ? *value > 0.0 && *value <= 1.0 : *value >= 0.0);
      if (!valid) {
        std::string message = "bad value '";
        message.append(*text).append("' of '").append(name).append("' (");
        message.append(alpha ? "a number above 0 and at most 1)" : "a percentage, 0 or more)");
        return usageError(err, message);
      }
      (alpha ? command.options.alpha : command.options.thresholdPercent) = *value;
    } else {
      return usageError(err, "unknown option '" + std::string(word) + "' with --compare");
    }
  }
  if (!sawTo) {
    if (command.baseFiles.size() != 2) {
      return usageError(err, "--compare takes a base and a new run (BASE NEW, or BASE... --to NEW...)");
    }
    command.newFiles.push_back(command.baseFiles.back());
    command.baseFiles.pop_back();
  }
  if (command.baseFiles.empty() || command.newFiles.empty()) {
    return usageError(err, "--compare needs at least one file on each side of '--to'");
  }
  int stdinUses = 0;
  for (const auto* files : {&command.baseFiles, &command.newFiles}) {
    for (const auto& file : *files) stdinUses += file == "-" ? 1 : 0;
  }
  if (stdinUses > 1) return usageError(err, "standard input ('-') can be read only once");
  return std::nullopt;
}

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

int runCompareCommand(std::span<const std::string_view> words, std::string_view help, std::istream& in,
                      std::ostream& out, std::ostream& err) {
  Command command;
  if (const auto status = parse(words, err, command)) return *status;
  if (command.help) {
    out << help;
    return out.flush() ? 0 : 1;
  }

  ZELMatRunComparison comparison;
  using Side = ZELMatRunComparison::Side;
  ZELMatPlaceTable places;
  if (!readSide(command.baseFiles, command.read, in, comparison.sink(Side::base), places, err)) return 1;
  std::optional<ZELMatHtmlReport> page;
  ZELMatFrameTee next{&comparison.sink(Side::next)};
  if (command.html) next.add(page.emplace());
  if (!readSide(command.newFiles, command.read, in, next, places, err)) return 1;

  const auto rows = comparison.rows(command.options);
  if (page) {
    std::string base;
    for (const auto& file : command.baseFiles) base += (base.empty() ? "" : ", ") + file;
    page->setComparison(rows, base, command.options);
    if (writeHtmlFile(*page, *command.html, err) != 0) return 1;
  }
  out << (command.json ? formatComparisonJson(rows, command.options) : formatComparisonTable(rows));
  out.flush();
  if (!out) {
    err << kProgram << ": cannot write the report\n";
    return 1;
  }
  return comparisonExitStatus(rows);
}

}  // namespace mat::report
