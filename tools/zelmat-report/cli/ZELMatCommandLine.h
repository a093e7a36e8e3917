// ZELMatCommandLine: zelmat-report's command line, read from one table of
// options. Each option has its argument, its help line for the plain report
// and for --compare, and what it selects; the help text is made from the
// table, and --compare (a base side and a new side of files, split by
// "--to") is read by the same table.
//
//   ZELMatCommand command;
//   const std::vector<std::string_view> words(argv + 1, argv + argc);
//   if (const auto status = mat::report::parseCommandLine(words, command, std::cerr)) return *status;
//   if (command.help) { std::cout << mat::report::commandHelp(); ... }
//   command.mode == ZELMatCommand::Mode::compare ? ... : ...;
//
// Words that do not start with '-' (or are "-" alone) are files; "--" makes
// every later word a file. In the plain report an option's value is given
// as "--name=value" or, for an option that needs one, as the next word; an
// optional value only with "=". With --compare anywhere on the line, the
// whole line is read as a comparison: "--alpha 0.01" or "--alpha=0.01", the
// other options without a value.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ZELMatFollowCommand.h"
#include "views/ZELMatFrameRows.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatRunComparison.h"

namespace mat::report {

// What the command line asks for.
struct ZELMatCommand {
  enum class Mode { report, compare };
  Mode mode = Mode::report;
  bool help = false;  // -h or --help: print commandHelp() and nothing else
  ReadOptions read;
  std::optional<std::string> html;  // the page's file (with --compare, the difference view's)
  // The plain report's views.
  bool folded = false;
  bool wide = false;
  bool percentiles = false;
  std::optional<RowFormat> rows;
  std::optional<std::string> runName;  // of --rows
  std::vector<std::string> files;      // the runs; with --compare, the base side
  // --follow: the one FILE read as it grows.
  bool follow = false;
  ZELMatFollowOptions followOptions;
  // The comparison.
  ZELMatComparisonOptions comparison;
  bool json = false;
  std::vector<std::string> newFiles;  // the new side
};

// Reads `words` (the arguments after the program's name) into `command`.
// Returns an exit status when the line is bad (2, after the message and a
// hint on `err`); nothing otherwise, help asked for included.
std::optional<int> parseCommandLine(std::span<const std::string_view> words, ZELMatCommand& command, std::ostream& err);

// The whole help: usage, the options of the plain report, the views, the
// page and the comparison with its options.
std::string commandHelp();

}  // namespace mat::report
