// Helpers shared by the test files (see ZELMatTestSupport.h).
#include "ZELMatTestSupport.h"

#include <cstdlib>
#include <ctime>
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

CoutCapture::CoutCapture(std::ostream& stream) : _stream(stream), _saved(stream.rdbuf(_text.rdbuf())) {}
CoutCapture::~CoutCapture() { _stream.rdbuf(_saved); }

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

}  // namespace zelmat::test
