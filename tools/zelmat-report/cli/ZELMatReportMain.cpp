// zelmat-report: summarises the JSON records of a performance tracker.
//
//   zelmat-report run.jsonl                 # table per code point
//   zelmat-report nightly/*.jsonl           # several runs in one table
//   zelmat-report --folded run.jsonl > run.folded   # input of a flame-graph tool
//   my_program | zelmat-report --ignore-text        # records mixed with readable text
//   zelmat-report --compare base.jsonl new.jsonl     # regression gate: exit 3 when slower
//   zelmat-report --follow host.jsonl                # live view of a run being written
//   zelmat-report --rows runs/*.jsonl | clickhouse-client --query "INSERT INTO frames FORMAT JSONEachRow"
//
// The input is read in one pass: each view is a frame sink fed by one
// ZELMatFrameStream, and its memory grows with the code points and stacks,
// not with the frames. The command line is read by ZELMatCommandLine's
// table of options, and what it asks for runs from its row of the table of
// commands (ZELMatCommands).
//
// Bad lines are reported on standard error as "FILE:LINE: message" as they
// are found, and the rest is still reported. Exit status: 0 when a report was
// printed, 1 when an input cannot be opened or read or no input holds a
// valid record, 2 for a bad command line, 3 when --compare finds a code
// point slower, 4 when it finds one missing or with far fewer frames (unless
// --allow-missing).
#include <malloc.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "cli/ZELMatCommandLine.h"
#include "cli/ZELMatCommands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Large blocks (the views' growing vectors) are mapped on their own and
  // given back whole when they grow or go, rather than left as holes in the
  // heap: the allocator's threshold for that otherwise rises as such blocks
  // are freed, and the peak memory with it.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mat::report::ZELMatCommand command;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (const auto status = mat::report::parseCommandLine(words, command, std::cerr)) return *status;
  return mat::report::runCommand(command, std::cin, std::cout, std::cerr);
}
