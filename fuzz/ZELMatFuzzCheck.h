// Checks inside the fuzz targets: a broken expectation prints what was
// expected and what came out, then aborts, which libFuzzer reports as a
// crash and saves the input that caused it.
//
//   ZELMAT_FUZZ_CHECK(got == want, "channel " << name << ": got " << got << ", want " << want);
//
// The message is only built when the check fails. Also: the assertion hook
// that turns the host's assertion and fatal-error services into exceptions,
// for targets that expect some inputs to end in an assertion and go on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ZELHostTesting.h"

#define ZELMAT_FUZZ_CHECK(condition, message)                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::ostringstream zelmatFuzzText;                                                      \
      zelmatFuzzText << message;                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", __FILE__, __LINE__, #condition, \
                   zelmatFuzzText.str().c_str());                                             \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace zelmat::fuzz {

// Thrown in place of the abort of a failed host assertion; `what()` is the
// line the service would have printed.
struct AssertionFired : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void throwOnAssertion() {
  ZELHostTesting::SetAssertionHook([](const char* line) { throw AssertionFired(line); });
}

// Text as a C string literal would show it, for messages about arbitrary bytes.
inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out + '"';
}

}  // namespace zelmat::fuzz
