// ZELUnicodeString: the host's text type (held as UTF-8 here).
//
//   ZELUnicodeString s("Bracket");
//   if (s == "Bracket") std::cout << s.ConvertToChar();
#pragma once

#include <string>
#include <string_view>

#include "ZELHostTypes.h"

class ExportedByZELHostPlatform ZELUnicodeString {
 public:
  ZELUnicodeString() = default;
  ZELUnicodeString(const char* text) : _text(text ? text : "") {}
  ZELUnicodeString(std::string text) : _text(std::move(text)) {}
  ZELUnicodeString(std::string_view text) : _text(text) {}

  bool operator==(const char* text) const { return _text == (text ? text : ""); }
  bool operator==(const ZELUnicodeString& other) const { return _text == other._text; }
  bool IsEmpty() const { return _text.empty(); }
  // The text in the narrow character set; valid while the string lives.
  const char* ConvertToChar() const { return _text.c_str(); }
  const char* CastToCharPtr() const { return _text.c_str(); }
  const std::string& str() const { return _text; }

 private:
  std::string _text;
};
