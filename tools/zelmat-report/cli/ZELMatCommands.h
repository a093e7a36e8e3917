// ZELMatCommands: zelmat-report's table of commands. Each row is one thing
// the tool can do: its flag, its usage line, its description in the option
// list, its section of the help, the options it accepts or refuses, and how
// it runs: a view (a frame sink and its output) that the common read loop
// feeds, or a run of its own. The usage, the exclusion messages, the help
// and the dispatch are all made from the rows.
//
//   mat::report::ZELMatCommand command;    // from parseCommandLine()
//   return mat::report::runCommand(command, std::cin, std::cout, std::cerr);
//
// A view is added with one sink file in views/ and one row here (with the
// option rows of its flags in ZELMatCommandLine.cpp's kOptions): see
// docs/zelmat-report.md.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/ZELMatCommandLine.h"
#include "model/ZELMatFrameSink.h"

namespace mat::report {

// A view of the runs: a sink fed by the stream, printed once all is read.
class ZELMatReportView {
 public:
  virtual ~ZELMatReportView() = default;
  virtual ZELMatFrameSink& sink() = 0;
  virtual void print(std::ostream& out) = 0;
  // Exit status of a view that writes elsewhere than `out`.
  virtual int status() const { return 0; }
};

struct ZELMatCommandRow {
  std::string_view flag = {};         // the option that selects it; empty for the plain table
  std::string_view synopsis = {};     // its usage line after the program's name; empty for none
  int usageLine = 0;                  // the place of that line in the usage, from 1
  std::string_view description = {};  // its line in the option list (the flag's help)
  // Its section of the help, in the help's order; "@OPTIONS@" stands for the
  // list of the options it accepts, when it has a list of its own.
  std::string_view section = {};
  // The options it accepts, in the order of its own option list (only a
  // command read with options of its own, --compare, has one).
  std::span<const std::string_view> accepts = {};
  // The flags and options it takes none of, and the message when one is
  // given: "{flag}" is the command's flag, "{refused}" the list of them.
  std::span<const std::string_view> refuses = {};
  std::string_view refusal = {};
  // Options that go only with it, and the message when one is given
  // without it: "{options}" lists them, "{flag}" is its flag.
  std::span<const std::string_view> own = {};
  std::string_view stray = {};
  // Whether the command line selected it.
  bool (*given)(const ZELMatCommand&) = nullptr;
  // Whether its view reads stacks across task links (unless --threads-apart).
  // The others are read with the threads apart: their figures are each
  // thread's own either way, and the stream then keeps nothing per frame.
  bool (*stacksFollowLinks)(const ZELMatCommand&) = nullptr;
  // A check of its own once its refusals passed: a message when it fails.
  std::optional<std::string> (*check)(ZELMatCommand&) = nullptr;
  // Either a view, read by the common loop, or a run of its own.
  std::unique_ptr<ZELMatReportView> (*view)(const ZELMatCommand&) = nullptr;
  int (*run)(const ZELMatCommand&, std::istream& in, std::ostream& out, std::ostream& err) = nullptr;
};

// Every command, the plain table first, and the help's topics between them
// (rows without `given`); the help shows their sections in this order. A
// command's refusals are checked after those of the commands it refuses.
std::span<const ZELMatCommandRow> commandRows();

// The row of `flag` ("" for the plain table); null when none has it.
const ZELMatCommandRow* commandRow(std::string_view flag);

// The row the command line selected.
const ZELMatCommandRow& selectedCommand(const ZELMatCommand& command);

// Runs what `command` asks for and returns the exit status: help, a view
// read from the files, or a command with a run of its own.
int runCommand(const ZELMatCommand& command, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace mat::report
