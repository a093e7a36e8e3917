// Reading the command line's record files into a frame stream.
#include "ZELMatRunFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "ZELMatProgramName.h"

namespace mat::report {

// Feeds each named input in turn into one shared stream, writing diagnostics and failures to `err`
// as they come. A file that cannot be opened or read is reported and the loop goes on, so the
// later ones are still read. The result is true only if no input failed and at least one run has a
// report. The diagnostic handler keeps a reference to `err`, which must live as long as the
// handler can be called.
bool readRunFiles(ZELMatFrameStream& stream, const std::vector<std::string>& files, const ReadOptions& options,
                  std::istream& in, std::ostream& err) {
  constexpr std::string_view kProgram = kProgramName;
  stream.setDiagnosticHandler(
      [&err](const StreamDiagnostic& d) { err << d.file << ':' << d.line << ": " << d.message << '\n'; });
  bool inputFailed = false;
  bool someReport = false;
  for (const std::string& file : files) {
    const bool fromStdin = file == "-";
    const std::string inputName = fromStdin ? "<stdin>" : file;
    std::ifstream fileStream;
    if (!fromStdin) {
      fileStream.open(file, std::ios::binary);
      if (!fileStream.is_open()) {
        err << kProgram << ": cannot open '" << file << "': " << std::strerror(errno) << '\n';
        inputFailed = true;
        continue;
      }
    }
    // Cleared so that a code left by an earlier call is not blamed on this read; it is copied
    // right after the read because writing to `err` may change it.
    errno = 0;
    const bool read = stream.readRun(fromStdin ? in : fileStream, inputName, options);
    const int readErrno = errno;
    if (!read) {
      err << kProgram << ": cannot read '" << inputName << "'";
      if (readErrno != 0) err << ": " << std::strerror(readErrno);
      err << '\n';
      inputFailed = true;
      continue;
    }
    if (stream.runs().back().hasReport()) {
      someReport = true;
    } else {
      err << kProgram << ": " << inputName << ": no valid record\n";
    }
  }
  return !inputFailed && someReport;
}

}  // namespace mat::report
