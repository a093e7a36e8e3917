// ZELMatJsonText: the one JSON writer of zelmat-report, used by the page's
// data, the comparison's document and the JSON rows. It appends to a
// caller's string, so that a view builds a line or a document in one buffer
// and writes it in one piece:
//
//   std::string text;
//   mat::report::ZELMatJsonText json(text);
//   json.open('{');
//   json.key("function").string(name);      // escaped, ill-formed UTF-8 repaired
//   json.key("calls").number(calls);
//   json.key("line").number(line);          // an optional: null when empty
//   json.key("p").real(pValue);             // null when empty or not finite
//   json.close('}');
//
// Commas between values and members are written by the writer: call key()
// before each member of an object and nothing between the items of an array.
// Strings are written by the toolbox's record writer (the escapes JSON
// requires) after the toolbox's UTF-8 repair (one U+FFFD per maximal
// ill-formed subpart), so every text the tool writes is valid JSON whatever
// bytes a name holds. Integers are plain decimal whatever the locale.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace mat::report {

class ZELMatJsonText {
 public:
  // How real numbers are written: the shortest text that reads back the same
  // value ("5", "0.25"), or the JSON library's form, which always has a
  // fraction or an exponent ("5.0", "1e-05"), as the comparison's document
  // writes them.
  enum class RealForm { shortest, withFraction };

  struct Options {
    RealForm realForm = RealForm::shortest;
    // '<' in strings written as \u003c, so that the text can stand inside an
    // HTML script element without ending it.
    bool escapeLessThan = false;
  };

  explicit ZELMatJsonText(std::string& out) : _out(out) {}
  ZELMatJsonText(std::string& out, Options options) : _out(out), _options(options) {}

  // An object member's key; the value follows.
  ZELMatJsonText& key(std::string_view name);
  // '{' or '[' as the next value; close() ends it.
  ZELMatJsonText& open(char bracket);
  ZELMatJsonText& close(char bracket);
  template <typename Int>
  ZELMatJsonText& number(Int value) {
    comma();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    _out.append(buffer, end);
    return *this;
  }
  // An integer, or null when empty.
  template <typename Int>
  ZELMatJsonText& number(const std::optional<Int>& value) {
    return value ? number(*value) : null();
  }
  // A real number in the writer's form; null when empty or not finite.
  ZELMatJsonText& real(std::optional<double> value);
  ZELMatJsonText& boolean(bool value);
  ZELMatJsonText& string(std::string_view text);
  ZELMatJsonText& null();

 private:
  void comma() {
    if (!_fresh) _out += ',';
    _fresh = false;
  }
  void quoted(std::string_view text);

  std::string& _out;
  Options _options;
  bool _fresh = true;
  std::string _repaired;  // reused between strings
};

}  // namespace mat::report
