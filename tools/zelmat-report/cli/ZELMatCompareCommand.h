// zelmat-report --compare: the command line of the comparison of two runs,
// from its words to its exit status.
//
//   // zelmat-report --compare base.jsonl new.jsonl
//   // zelmat-report --compare --alpha 0.01 --json b1.jsonl b2.jsonl --to n1.jsonl n2.jsonl
//   const std::vector<std::string_view> words(argv + 1, argv + argc);
//   return mat::report::runCompareCommand(words, helpText, std::cin, std::cout, std::cerr);
//
// The words are those after the program's name, "--compare" among them.
// Files before "--to" are the base run, files after it the new run; without
// "--to" there must be exactly two files, the base and the new run. "-" is
// standard input (once at most), and "--" makes every later word a file.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace mat::report {

// The options and method of the comparison, for the tool's help text.
extern const std::string_view kCompareHelp;

// Runs the comparison: reads every file (bad lines reported on `err` as
// "FILE:LINE: message"), writes the table (or the JSON document with
// "--json") on `out`, and returns the exit status: 0 when no code point is
// slower, kSlowerExitStatus (3) when one is, 1 when a file cannot be opened
// or read, no file of a side holds a valid record or the output cannot be
// written, 2 for a bad command line. "-h" or "--help" among the options writes `help` on
// `out` instead and returns 0.
int runCompareCommand(std::span<const std::string_view> words, std::string_view help, std::istream& in,
                      std::ostream& out, std::ostream& err);

}  // namespace mat::report
