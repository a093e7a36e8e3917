// Helpers shared by the test files (see ZELMatTestSupport.h).
#include "ZELMatTestSupport.h"

#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>

namespace zelmat::test {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) _previous = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (_previous)
    setenv("TZ", _previous->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

CoutCapture::CoutCapture() : _saved(std::cout.rdbuf(_text.rdbuf())) {}
CoutCapture::~CoutCapture() { std::cout.rdbuf(_saved); }

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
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

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  char pattern[] = "/tmp/zelmat-run-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return {};
  const std::filesystem::path tmp(dir);
  std::ofstream(tmp / "in", std::ios::binary) << input;
  std::string command = "'" + program + "'";
  for (const auto& arg : args) command.append(" '").append(arg).append("'");
  command.append(" < '").append((tmp / "in").string()).append("' > '").append((tmp / "out").string());
  command.append("' 2> '").append((tmp / "err").string()).append("'");
  const int raw = std::system(command.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Slurp(tmp / "out");
  result.err = Slurp(tmp / "err");
  std::filesystem::remove_all(tmp);
  return result;
}

}  // namespace zelmat::test
