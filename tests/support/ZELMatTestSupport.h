// Helpers shared by the test files (the ledger check is in
// ZELMatLedgerBalance.h): a scoped time zone for tests that print
// local time, a capture of standard output, the expected text of the host's
// assertion line for death tests, and a run of a program of the build.
//
//   ScopedTimeZone utc("UTC0");                      // restored at scope end
//   CoutCapture out; report(); EXPECT_EQ(out.str(), "...");
//   const RunResult r = RunProgram(ZELMAT_REPORT_EXECUTABLE, {"--help"}); EXPECT_EQ(r.status, 0);
//   TempFolder dir("zelmat-case"); std::ofstream(dir.path() / "run.jsonl") << ...;  // removed at scope end
//   const SpawnResult s = SpawnProgram({probe, "crash=null"}, {"TZ=UTC0"}, "out", "err"); EXPECT_EQ(s.signal, SIGSEGV);
//   EXPECT_DEATH(f(), AssertionLine("_buffer.empty()", "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics"));
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zelmat::test {

// Sets TZ for the life of the object and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> _previous;
};

// Standard output (or another stream, such as std::cerr) into a string, for
// the life of the object.
class CoutCapture {
 public:
  explicit CoutCapture(std::ostream& stream = std::cout);
  ~CoutCapture();
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string str() const { return _text.str(); }

 private:
  std::ostringstream _text;
  std::ostream& _stream;
  std::streambuf* _saved;
};

// `text` with the characters that a death test's regular expression treats
// specially escaped, so that it matches literally.
std::string Literal(const std::string& text);

// The start of the assertion service's line for `expression` checked in
// `sourcePath`, as a regular expression (the line number follows it).
std::string AssertionLine(const std::string& expression, const std::string& sourcePath);

// A new, empty folder of its own under the system's temporary folder, named
// PREFIX-XXXXXX, removed with everything in it when the object goes. A
// folder that cannot be made fails the test that asked for it and leaves
// path() empty.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

// The whole content of a file; empty when it cannot be read.
std::string Slurp(const std::filesystem::path& path);

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args`, each passed as one word (without a single
// quote in it), and `input` on its standard input; collects what it writes.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");

// How a program run by SpawnProgram ended.
struct SpawnResult {
  bool started = false;
  int exitCode = -1;      // when it exited
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed (SIGKILL) after the time allowed
};

// Runs `args[0]` with `args` and no environment but `environment` (entries
// "NAME=value"), its standard output and standard error going to the files
// `outPath` and `errPath`, and waits for its end. A program still running
// after `allowedSeconds` is killed and reported as timed out, so that a
// program that hangs fails its test instead of holding up the suite. When
// its end cannot be learned (another waiter took its status), exitCode stays
// -1 and signal 0.
SpawnResult SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                         const std::string& outPath, const std::string& errPath, int allowedSeconds = 30);

}  // namespace zelmat::test
