// The follow table: the window's rows laid out as the plain table is.
#include "views/ZELMatFollowTable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "model/ZELMatDisplayName.h"
#include "model/ZELMatFollowWindow.h"
#include "model/ZELMatPlaceTable.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

// Builds the whole table as rows of text cells first, because alignColumns() can set the column
// widths only once it has seen them all. Each run costs one pass over the shown rows, so
// formatFollowTableToWidth() can call it again with narrower settings.
std::string formatFollowTable(const std::vector<ZELMatFollowRow>& rows, const ZELMatPlaceTable& places,
                              const FollowTableFormat& format) {
  std::vector<std::vector<std::string>> cells;
  // The header and the rows go through this one lambda, so a hidden name column disappears from
  // both and the figures stay under their headings.
  const auto line = [&](std::string function, std::string location, std::vector<std::string> figures) {
    std::vector<std::string> cellsOfLine;
    if (format.showFunction) cellsOfLine.push_back(std::move(function));
    if (format.showLocation) cellsOfLine.push_back(std::move(location));
    cellsOfLine.insert(cellsOfLine.end(), std::make_move_iterator(figures.begin()),
                       std::make_move_iterator(figures.end()));
    cells.push_back(std::move(cellsOfLine));
  };
  line("function", "location", {"open", "win_calls", "win_total_us", "win_mean_us", "win_p90_us", "calls", "total_us"});
  const std::size_t shown = format.maxRows == 0 ? rows.size() : std::min(rows.size(), format.maxRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const ZELMatFollowRow& r = rows[i];
    const Place& p = places.placeOfPoint(r.point);
    line(fitName(p.functionName.empty() ? "-" : displayName(p.functionName), format.nameColumns, false),
         fitName(displayName(p.fileName) + ":" + std::to_string(p.lineNumber), format.nameColumns, true),
         {std::to_string(r.openFrames), std::to_string(r.windowCalls), std::to_string(r.windowTotalTime),
          oneDecimal(r.windowMeanTime), r.windowP90 ? std::to_string(*r.windowP90) : "-", std::to_string(r.calls),
          std::to_string(r.totalTime)});
  }
  // The second argument counts the name columns at the left: 2, 1 or 0. It must agree with the
  // cells that the lambda pushed, or a figure would be laid out as a name.
  return alignColumns(cells, (format.showFunction ? 1 : 0) + (format.showLocation ? 1 : 0));
}

// Finds the layout by trial: it formats the table, measures its widest line and narrows the names
// until that line fits, then repeats this with fewer name columns if needed.
std::string formatFollowTableToWidth(const std::vector<ZELMatFollowRow>& rows, const ZELMatPlaceTable& places,
                                     std::size_t columns, std::size_t maxRows) {
  constexpr std::size_t kNarrowest = 8;
  std::size_t longest = kNarrowest;
  // Cutting starts from the longest name shown, so that each step cuts.
  for (std::size_t i = 0; i < rows.size() && (maxRows == 0 || i < maxRows); ++i) {
    const Place& p = places.placeOfPoint(rows[i].point);
    const std::size_t location = characterCount(displayName(p.fileName)) + 1 + std::to_string(p.lineNumber).size();
    longest = std::max({longest, characterCount(displayName(p.functionName)), location});
  }
  longest = std::min<std::size_t>(longest, FollowTableFormat{}.nameColumns);
  // Measures in characters, not bytes, so names outside ASCII count as they show. A last line
  // without a line end is measured too, as the missing '\n' is clamped to the text's size.
  const auto widest = [](const std::string& text) {
    std::size_t most = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      most = std::max(most, characterCount(std::string_view(text).substr(start, end - start)));
      start = end + 1;
    }
    return most;
  };
  FollowTableFormat format{.nameColumns = longest, .maxRows = maxRows};
  std::string table;
  // The names shown are cut as much as needed, down to kNarrowest; when even
  // that is too wide, the location goes, then the function.
  for (bool* shown : {static_cast<bool*>(nullptr), &format.showLocation, &format.showFunction}) {
    // A flag stays off once cleared, so the three passes show both names, then the function alone,
    // then figures only.
    if (shown != nullptr) *shown = false;
    // Dropping a column frees room, so the remaining name starts again from its full width.
    format.nameColumns = longest;
    table = formatFollowTable(rows, places, format);
    // Each step takes the excess off the name columns at once, so a few
    // steps reach the width.
    for (std::size_t width = widest(table); width > columns && format.nameColumns > kNarrowest; width = widest(table)) {
      const std::size_t names = (format.showFunction ? 1 : 0) + (format.showLocation ? 1 : 0);
      // The excess is shared among the name columns and rounded up: a table of 107 characters for
      // 100 with two names gives (7 + 1) / 2 = 4 off each.
      const std::size_t excess = (width - columns + names - 1) / std::max<std::size_t>(names, 1);
      // Comparing before subtracting keeps the unsigned width from wrapping: with an excess of 4,
      // a width of 30 becomes 26, while 10 becomes 8.
      format.nameColumns = format.nameColumns > kNarrowest + excess ? format.nameColumns - excess : kNarrowest;
      table = formatFollowTable(rows, places, format);
    }
    if (widest(table) <= columns) break;
  }
  return table;
}

}  // namespace mat::report
