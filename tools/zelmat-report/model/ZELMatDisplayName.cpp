// Display forms of recorded names: control characters as JSON escapes.
#include "model/ZELMatDisplayName.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace mat::report {

// Rewrites a name byte by byte so that control characters show as escapes; foldedName() builds on
// that result.
std::string displayName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test below as
    // a control character.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\b':
        shown += "\\b";
        break;
      case '\f':
        shown += "\\f";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          shown += escape;
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

std::string foldedName(std::string_view name) {
  std::string shown = displayName(name);
  for (char& c : shown) {
    if (c == ';') c = ',';
  }
  return shown;
}

}  // namespace mat::report
