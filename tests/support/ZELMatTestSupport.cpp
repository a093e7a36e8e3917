// Helpers shared by the test files (see ZELMatTestSupport.h).
#include "ZELMatTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

namespace zelmat::test {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // The value is copied because the setenv below may invalidate the pointer getenv returned.
  if (const char* old = std::getenv("TZ")) _previous = old;
  setenv("TZ", zone, 1);
  // Makes the C library reread TZ, so that local time conversions follow the new zone.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // An absent TZ is removed again rather than set to an empty value, which would be a different
  // setting.
  if (_previous)
    setenv("TZ", _previous->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Relies on the order of the members: `_text` must be constructed before `_saved`, whose
// initializer installs its buffer and keeps the one replaced.
CoutCapture::CoutCapture(std::ostream& stream) : _stream(stream), _saved(stream.rdbuf(_text.rdbuf())) {}
// Runs before `_text` is destroyed, so the stream is not left pointing at a dead buffer.
CoutCapture::~CoutCapture() { _stream.rdbuf(_saved); }

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // For example, `f(a.b)` becomes `f\(a\.b\)`.
    if (std::string(".[]{}()*+?^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string AssertionLine(const std::string& expression, const std::string& sourcePath) {
  return Literal("ZELOmxAssertImpl: assertion failed: " + expression + " (" + sourcePath + ":");
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in `pattern` itself, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    return;
  }
  _path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  const TempFolder folder("zelmat-run");
  if (folder.path().empty()) return {};
  const std::filesystem::path& tmp = folder.path();
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // command starts.
  std::ofstream(tmp / "in", std::ios::binary) << input;
  std::string command = "'" + program + "'";
  for (const auto& arg : args) command.append(" '").append(arg).append("'");
  command.append(" < '").append((tmp / "in").string()).append("' > '").append((tmp / "out").string());
  command.append("' 2> '").append((tmp / "err").string()).append("'");
  const int raw = std::system(command.c_str());
  RunResult result;
  // The status is the shell's: a program it cannot find gives 127, not -1.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Slurp(tmp / "out");
  result.err = Slurp(tmp / "err");
  return result;
}

SpawnResult SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                         const std::string& outPath, const std::string& errPath, int allowedSeconds) {
  // `argv` and `envp` point into these copies, which must stay unchanged until the spawn.
  std::vector<std::string> argStore = args, envStore = environment;
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path. Empty `args` leave `started`
  // false.
  const int spawned = argv[0] ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) : -1;
  posix_spawn_file_actions_destroy(&actions);
  SpawnResult result;
  if (spawned != 0) return result;
  result.started = true;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(allowedSeconds);
  pid_t ended = 0;
  // waitpid gives 0 while the child runs; the pid or -1 ends the loop.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child. One that exited just before the kill still reports its exit code,
    // with `timedOut` set.
    ended = ::waitpid(pid, &status, 0);
    result.timedOut = true;
  }
  // Without a status of the child's own, how it ended is unknown: neither an
  // exit (the zero `status` would read as a clean one) nor a signal.
  if (ended != pid) return result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace zelmat::test
