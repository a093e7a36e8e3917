// The column layout of the report's tables.
#include "views/ZELMatTextLayout.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mat::report {

// Measures, cuts and pads table cells by UTF-8 character. The cutting and aligning functions share
// this count, so a name cut to a width also pads to it. Callers fit cells first, then pass
// complete rows to alignColumns, which needs all of them to find the widths.
std::size_t characterCount(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return columns;
}

namespace {

// Byte offset of the character after the first `columns` characters.
std::size_t prefixBytes(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stops on a lead byte, so a cut here never splits a multi-byte character.
      if (seen == columns) return i;
      ++seen;
    }
  }
  return text.size();
}

}  // namespace

std::string fitName(std::string text, std::size_t columns, bool keepEnd) {
  if (columns == 0) return text;
  const std::size_t have = characterCount(text);
  if (have <= columns) return text;
  const std::string ellipsis = "\xE2\x80\xA6";  // U+2026
  if (columns == 1) return ellipsis;
  // The ellipsis takes one column: "parser.cpp:42" has 13 characters, so for 8 columns the first
  // 13 - 7 = 6 go and "….cpp:42" remains.
  if (keepEnd) return ellipsis + text.substr(prefixBytes(text, have - (columns - 1)));
  text.resize(prefixBytes(text, columns - 1));
  return text + ellipsis;
}

std::string oneDecimal(std::optional<double> value, std::string_view suffix) {
  if (!value) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", *value);
  return text + std::string(suffix);
}

std::string alignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t leftAligned) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    width.resize(std::max(width.size(), row.size()), 0);
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], characterCount(row[c]));
  }
  std::string table;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The first pass made width[c] at least this cell's count, so the unsigned subtraction
      // cannot wrap.
      const std::string padding(width[c] - characterCount(row[c]), ' ');
      if (c > 0) table += "  ";
      table += c < leftAligned ? row[c] + padding : padding + row[c];
    }
    table += '\n';
  }
  return table;
}

}  // namespace mat::report
