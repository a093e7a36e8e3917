// ZELMatTextLayout: the column layout that zelmat-report's tables share:
// names cut to a width, figures with one decimal, columns aligned.
//
//   mat::report::fitName("parser.cpp:42", 8, true) == "….cpp:42"
//   mat::report::alignColumns({{"name", "calls"}, {"parse", "12"}}, 1);
//
// Widths count UTF-8 characters (code points), not bytes and not terminal
// cells: a wide or combining character counts as one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mat::report {

// Characters (code points) of the UTF-8 `text`: continuation bytes do not
// count. Not a terminal width: a wide character counts as one.
std::size_t characterCount(std::string_view text);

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
