// ZELMatTextLayout: the text forms that zelmat-report's views share: the
// display forms of names and the column layout of the tables.
//
// Names are printed as they were recorded, except that control characters
// (a line end in a name would break the table and the folded lines) are shown
// as JSON escapes, and folded stacks write ';', their frame separator, as ','.
//
//   mat::report::displayName("a\nb") == "a\\nb"
//   mat::report::foldedName("f() [with T = int; U = char]") == "f() [with T = int, U = char]"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mat::report {

// `name` with every control character written as its JSON escape.
std::string displayName(std::string_view name);

// displayName(name) with every ';' written as ','.
std::string foldedName(std::string_view name);

// Width of `text` on a terminal: UTF-8 continuation bytes take no column of
// their own.
std::size_t displayColumns(std::string_view text);

// `text` cut to `columns` characters (0: not cut), the cut marked by "…" at
// its end or, with `keepEnd`, at its start (a location keeps its file name
// and line).
std::string fitName(std::string text, std::size_t columns, bool keepEnd);

// `value` with one decimal and `suffix` ("12.5%"), or "-" when there is no
// value: the form of the tables' means, shares and percentiles.
std::string oneDecimal(std::optional<double> value, std::string_view suffix = {});

// `rows` as lines of columns separated by two blanks, each column as wide as
// its widest cell (in UTF-8 characters, not bytes); the first `leftAligned`
// columns are aligned left, the others right. Every row has the same number
// of cells.
std::string alignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t leftAligned);

}  // namespace mat::report
