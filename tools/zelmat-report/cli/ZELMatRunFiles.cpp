// Reading the command line's record files into a frame stream.
#include "cli/ZELMatRunFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/ZELMatProgramName.h"
#include "model/ZELMatRecordTypes.h"
#include "reader/ZELMatFrameStream.h"

namespace mat::report {

namespace {

// The bad lines of a file on the error stream, one write each; a run of
// lines with the same message (a file that repeats one bad line a million
// times) is shown for its first few lines, then as a count. The run is one
// of messages in a row, whatever good lines lie between them.
class DiagnosticPrinter {
 public:
  static constexpr std::size_t kShownRepeats = 3;

  explicit DiagnosticPrinter(std::ostream& err) : _err(err) {}
  ~DiagnosticPrinter() { flush(); }

  void print(const StreamDiagnostic& d) {
    if (d.file == _file && d.message == _message) {
      if (++_repeats > kShownRepeats) {
        _lastLine = d.line;
        return;
      }
    } else {
      flush();
      _file = d.file;
      _message = d.message;
      _repeats = 1;
    }
    _firstHidden = d.line + 1;
    write(d.file, d.line, d.message);
  }

  // Says how many lines were not shown, if any.
  void flush() {
    if (_repeats > kShownRepeats) {
      write(_file, _lastLine,
            "the same message for " + std::to_string(_repeats - kShownRepeats) + " more lines, from line " +
                std::to_string(_firstHidden) + " to this one");
    }
    _repeats = 0;
    _file.clear();
    _message.clear();
  }

 private:
  void write(const std::string& file, std::size_t line, const std::string& message) {
    std::string text;
    text.reserve(file.size() + message.size() + 24);
    text.append(file).append(":").append(std::to_string(line)).append(": ").append(message).append("\n");
    _err.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  std::ostream& _err;
  std::string _file;
  std::string _message;
  std::size_t _repeats = 0;
  std::size_t _firstHidden = 0;
  std::size_t _lastLine = 0;
};

}  // namespace

bool readRunFiles(ZELMatFrameStream& stream, const std::vector<std::string>& files, const ReadOptions& options,
                  std::istream& in, std::ostream& err) {
  constexpr std::string_view kProgram = kProgramName;
  DiagnosticPrinter printer(err);
  stream.setDiagnosticHandler([&printer](const StreamDiagnostic& d) { printer.print(d); });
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
    errno = 0;
    const bool read = stream.readRun(fromStdin ? in : fileStream, inputName, options);
    const int readErrno = errno;
    printer.flush();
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
  // The stream outlives this call: its handler must not.
  stream.setDiagnosticHandler({});
  return !inputFailed && someReport;
}

}  // namespace mat::report
