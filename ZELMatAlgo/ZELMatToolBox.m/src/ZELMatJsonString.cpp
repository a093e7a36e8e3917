// The JSON string rules shared by the library's record writers and the
// report tool: escaping and the repair of names that are not UTF-8.
#include "ZELMatJsonString.h"

#include <utility>

namespace mat::json {

namespace {

// The escape of a byte that JSON forbids inside a string, or an empty view
// for a byte that goes out unchanged.
std::string_view escapeOf(unsigned char byte, char (&scratch)[7]) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return {};
  static constexpr char hex[] = "0123456789abcdef";
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = hex[byte >> 4];
  scratch[5] = hex[byte & 0xF];
  return std::string_view(scratch, 6);
}

// Length of the well-formed UTF-8 sequence at the start of `text` (not
// empty), or 0 with `illFormed` set to the length of the maximal ill-formed
// subpart there, which one U+FFFD replaces.
std::size_t wellFormedLength(std::string_view text, std::size_t& illFormed) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    illFormed = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = i < text.size() && at(i) >= (i == 1 ? low : 0x80) && at(i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      illFormed = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out += '"';
  // Copy runs of plain bytes in one go; names rarely need any escape.
  std::size_t runStart = 0;
  char scratch[7];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = escapeOf(static_cast<unsigned char>(text[i]), scratch);
    if (escape.empty()) continue;
    out.append(text.data() + runStart, i - runStart);
    out += escape;
    runStart = i + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out += '"';
}

bool repairUtf8(std::string_view text, std::string& repaired) {
  std::size_t copied = 0;  // of `text`, into `result`
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t illFormed = 0;
    if (const std::size_t length = wellFormedLength(text.substr(at), illFormed)) {
      at += length;
      continue;
    }
    result.append(text, copied, at - copied);
    result += "\xEF\xBF\xBD";
    at += illFormed;
    copied = at;
  }
  if (copied == 0) return false;
  result.append(text, copied, std::string_view::npos);
  repaired = std::move(result);
  return true;
}

}  // namespace mat::json
