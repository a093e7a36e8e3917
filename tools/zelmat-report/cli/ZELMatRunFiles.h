// ZELMatRunFiles: the record files named on zelmat-report's command line,
// read into a ZELMatFrameStream one run per file, with the tool's messages.
//
//   mat::report::ZELMatFrameStream stream(sink);
//   const bool complete = mat::report::readRunFiles(stream, {"a.jsonl", "-"}, {}, std::cin, std::cerr);
//   if (!complete) return 1;   // print nothing that would look like the whole report
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "model/ZELMatRecordTypes.h"
#include "reader/ZELMatFrameStream.h"

namespace mat::report {

// Reads each of `files` ("-" is `in`, named "<stdin>") as one run of
// `stream`, and goes on with the next file after a problem. Writes on `err`
// each bad line as "FILE:LINE: message" as it is found (the stream's
// diagnostic handler is set to do so while the files are read); past the
// third message in a row that is the same (good lines between them do not
// count), the rest of that run is one line, "FILE:LAST: the same message for
// N more lines, from line FIRST to this one". It
// also writes "zelmat-report: cannot open
// 'FILE': reason", "zelmat-report: cannot read 'FILE'[: reason]" and
// "zelmat-report: FILE: no valid record" for a file that gives nothing.
// Returns true when every file was read to its end and one of them at least
// held a valid record (or no record line at all). Does not finish the stream.
bool readRunFiles(ZELMatFrameStream& stream, const std::vector<std::string>& files, const ReadOptions& options,
                  std::istream& in, std::ostream& err);

}  // namespace mat::report
