// JSON text of the report's views.
#include "views/ZELMatJsonText.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZELMatJsonString.h"

namespace mat::report {

ZELMatJsonText& ZELMatJsonText::key(std::string_view name) {
  comma();
  quoted(name);
  _out += ':';
  _fresh = true;
  return *this;
}

ZELMatJsonText& ZELMatJsonText::open(char bracket) {
  comma();
  _out += bracket;
  _fresh = true;
  return *this;
}

ZELMatJsonText& ZELMatJsonText::close(char bracket) {
  _out += bracket;
  _fresh = false;
  return *this;
}

ZELMatJsonText& ZELMatJsonText::real(std::optional<double> value) {
  comma();
  if (!value || !std::isfinite(*value)) {
    _out += "null";
  } else if (_options.realForm == RealForm::withFraction) {
    // The JSON library's own digits, which are not always the shortest:
    // the form the comparison's documents are written in.
    _out += nlohmann::json(*value).dump();
  } else {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value).ptr;
    _out.append(buffer, end);
  }
  return *this;
}

ZELMatJsonText& ZELMatJsonText::boolean(bool value) {
  comma();
  _out += value ? "true" : "false";
  return *this;
}

ZELMatJsonText& ZELMatJsonText::string(std::string_view text) {
  comma();
  quoted(text);
  return *this;
}

ZELMatJsonText& ZELMatJsonText::null() {
  comma();
  _out += "null";
  return *this;
}

void ZELMatJsonText::quoted(std::string_view text) {
  if (mat::json::repairUtf8(text, _repaired)) text = _repaired;
  if (!_options.escapeLessThan) {
    mat::json::appendString(_out, text);
    return;
  }
  const std::size_t from = _out.size();
  mat::json::appendString(_out, text);
  // '<' means the same escaped in a JSON string; only strings can hold one.
  for (std::size_t at = _out.find('<', from); at != std::string::npos; at = _out.find('<', at)) {
    _out.replace(at, 1, "\\u003c");
  }
}

}  // namespace mat::report
