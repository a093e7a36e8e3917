// Writing settled frames as JSON lines or CSV rows.
#include "views/ZELMatFrameRows.h"

#include <charconv>
#include <ostream>
#include <utility>

#include "views/ZELMatJsonText.h"

namespace mat::report {
namespace {

// Writes the digits without a locale or a temporary string. The buffer of 24 holds any 64-bit
// integer, which needs 20 characters at most, sign included.
template <typename Integer>
void appendNumber(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Quotes every string, so commas and line breaks inside it need no care, and doubles inner quotes:
// a"b becomes "a""b".
void appendCsvString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Appends the fields of one row in column order; each format supplies how a
// key, a string, a number and a null look.
class RowBuilder {
 public:
  // Writes straight into `out`, as does its JSON writer. Use one builder per row and finish it
  // with end(), which closes the brace opened here.
  RowBuilder(std::string& out, RowFormat format) : _out(out), _format(format), _json(out) {
    if (_format == RowFormat::JsonLines) _json.open('{');
  }

  // CSV drops the key, so there only the order of the calls ties a value to its heading.
  void string(std::string_view key, std::string_view value) {
    if (_format == RowFormat::JsonLines) {
      _json.key(key).string(value);
      return;
    }
    next();
    appendCsvString(_out, value);
  }

  template <typename Integer>
  void number(std::string_view key, std::optional<Integer> value) {
    if (_format == RowFormat::JsonLines) {
      _json.key(key).number(value);
      return;
    }
    next();
    if (value) {
      appendNumber(_out, *value);
    } else {
      // An unquoted \N marks null, which keeps it apart from an empty string, written as "".
      _out += "\\N";
    }
  }

  // A column whose JSON key is left out when it is null.
  template <typename Integer>
  void numberIfAny(std::string_view key, std::optional<Integer> value) {
    // Only JSON may skip the field. A CSV row must keep its place, so a null goes on to number()
    // and becomes \N.
    if (_format == RowFormat::JsonLines && !value) return;
    number(key, value);
  }

  template <typename Integer>
  void number(std::string_view key, Integer value) {
    // The explicit optional selects the overload above; passing the bare value would call this one
    // again without end.
    number(key, std::optional<Integer>(value));
  }

  void end() {
    if (_format == RowFormat::JsonLines) _json.close('}');
    _out += '\n';
  }

 private:
  void next() {
    if (!_first) _out += ',';
    _first = false;
  }

  std::string& _out;
  RowFormat _format;
  ZELMatJsonText _json;
  bool _first = true;
};

// The calls follow the order of kRowColumns, which the CSV header also uses; a new column needs
// its place in both.
void appendRow(std::string& out, RowFormat format, std::string_view runName, const SettledFrame& frame) {
  RowBuilder row(out, format);
  const CodePoint& point = *frame.codePoint;
  const auto& statistic = frame.statistic;
  // Picks a phase and then one of its times through member pointers, so the six phase columns
  // share one test for a missing statistic, which makes them all null.
  const auto phase = [&](const PhaseDuration FrameStatistic::*which,
                         std::int64_t PhaseDuration::*part) -> std::optional<std::int64_t> {
    if (!statistic) return std::nullopt;
    return (*statistic).*which.*part;
  };
  row.string(kRowColumns[0], runName);
  row.number(kRowColumns[1], frame.id);
  row.string(kRowColumns[2], point.functionName);
  row.string(kRowColumns[3], point.fileName);
  row.number(kRowColumns[4], point.lineNumber);
  row.number(kRowColumns[5], frame.motherId);
  row.number(kRowColumns[6], frame.recursionDepth);
  row.number(kRowColumns[7], statistic ? std::optional(statistic->callNumber) : std::nullopt);
  row.number(kRowColumns[8], frame.startTimeUs);
  row.number(kRowColumns[9], phase(&FrameStatistic::opening, &PhaseDuration::elapsedTime));
  row.number(kRowColumns[10], phase(&FrameStatistic::opening, &PhaseDuration::cpuTime));
  row.number(kRowColumns[11], phase(&FrameStatistic::content, &PhaseDuration::elapsedTime));
  row.number(kRowColumns[12], phase(&FrameStatistic::content, &PhaseDuration::cpuTime));
  row.number(kRowColumns[13], phase(&FrameStatistic::closing, &PhaseDuration::elapsedTime));
  row.number(kRowColumns[14], phase(&FrameStatistic::closing, &PhaseDuration::cpuTime));
  row.numberIfAny(kRowColumns[15], frame.linkedId);
  row.end();
}

}  // namespace

ZELMatFrameRows::ZELMatFrameRows(std::ostream& out, RowFormat format, std::optional<std::string> runName)
    : _out(out), _format(format), _runName(std::move(runName)) {
  // The header goes out on construction, so a CSV without frames still has its headings, and each
  // writer adds exactly one.
  if (_format == RowFormat::Csv) {
    std::string header;
    for (const auto name : kRowColumns) {
      if (!header.empty()) header += ',';
      header += name;
    }
    header += '\n';
    _out << header;
  }
}

void ZELMatFrameRows::frame(const SettledFrame& frame) {
  _line.clear();
  // A run name given to the constructor takes precedence over the frame's own. _line is a member
  // so that its memory is reused from frame to frame.
  appendRow(_line, _format, _runName ? std::string_view(*_runName) : frame.runName, frame);
  _out << _line;
}

}  // namespace mat::report
