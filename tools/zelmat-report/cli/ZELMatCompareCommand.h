// zelmat-report --compare: the comparison of two runs that the command line
// asked for, from its files to its exit status.
//
//   mat::report::ZELMatCommand command;     // mode compare, from parseCommandLine()
//   return mat::report::runCompareCommand(command, std::cin, std::cout, std::cerr);
//
// The base side's files are `command.files`, the new side's
// `command.newFiles`; each side is pooled. "-" is standard input.
#pragma once

#include <iosfwd>

#include "cli/ZELMatCommandLine.h"

namespace mat::report {

// Runs the comparison: reads every file (bad lines reported on `err` as
// "FILE:LINE: message"), writes the table (or the JSON document with
// "--json") on `out`, and the difference view with "--html"; returns the
// exit status: comparisonExitStatus() (0, 3 when a code point is slower, 4
// when one went missing), or 1 when a file cannot be opened or read, no file
// of a side holds a valid record (an empty file included) or the output
// cannot be written.
int runCompareCommand(const ZELMatCommand& command, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace mat::report
