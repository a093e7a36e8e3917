// ZELMatFollowCommand: zelmat-report --follow FILE, the live view of a run
// that a host is still writing.
//
//   zelmat-report --follow host.jsonl                     # a screen, redrawn every second; q ends it
//   zelmat-report --follow host.jsonl --until-idle 5 > log  # plain tables, ended 5 s after the last record
//
// The file is read as it grows (ZELMatGrowingFile) into one frame stream
// feeding a ZELMatFollowWindow. On a terminal the tool draws one screen on
// the terminal's alternate screen, as wide as the terminal, and restores
// the terminal (screen, cursor, input mode) however it ends; elsewhere it
// writes one plain table per interval after a line with the time.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "model/ZELMatRecordTypes.h"

namespace mat::report {

struct ZELMatFollowOptions {
  bool fromEnd = false;                    // count only the records appended after the start
  double intervalSeconds = 1.0;            // between two screens or tables
  double windowSeconds = 10.0;             // the window of the win_ columns
  std::optional<double> untilIdleSeconds;  // end that long after the last byte read
};

// Follows `file` until `q`, Ctrl-C (SIGINT), SIGTERM or SIGHUP, or the idle
// time of --until-idle. Writes to standard output: a screen when it is a
// terminal, plain tables otherwise. Messages (bad lines, a new run) go to
// `err`; beside a screen, to its notice line, and to `err` too unless
// standard error is a terminal. Returns the exit status: 0 when it ended as
// asked, 1 when the tables could not be written or the file never appeared.
int runFollowCommand(const std::string& file, const ReadOptions& read, const ZELMatFollowOptions& options,
                     std::ostream& err);

}  // namespace mat::report
