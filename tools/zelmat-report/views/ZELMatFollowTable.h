// ZELMatFollowTable: the table of zelmat-report --follow, made of the rows
// of a ZELMatFollowWindow, fitted to a terminal's width.
//
//   const auto rows = window.rows(stream.places(), openFrames);
//   std::cout << mat::report::formatFollowTable(rows, stream.places());
//   screen << mat::report::formatFollowTableToWidth(rows, stream.places(), 100, 30);
//
// The names come from `places`, the table of the stream that fed the window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/ZELMatFollowWindow.h"
#include "model/ZELMatPlaceTable.h"
#include "views/ZELMatSummaryTable.h"

namespace mat::report {

struct FollowTableFormat {
  // Widest function and location, in characters (0: whole).
  std::size_t nameColumns = SummaryTableFormat::kNameColumns;
  // The name columns shown; a terminal too narrow for the figures and the
  // names cut short drops the location, then the function.
  bool showFunction = true;
  bool showLocation = true;
  // The table's first rows only (0: all), for a screen of that many lines.
  std::size_t maxRows = 0;
};

// The table: a header line and one line per row, laid out as the plain
// table is (names left, figures right, "-" for a figure that does not exist).
std::string formatFollowTable(const std::vector<ZELMatFollowRow>& rows, const ZELMatPlaceTable& places,
                              const FollowTableFormat& format = {});

// The widest table fitting `columns` characters: the names are cut as much
// as needed (to 8 characters at least), then the location and the function
// columns are left out; the figures are never cut (a terminal narrower than
// they are cuts the lines itself).
std::string formatFollowTableToWidth(const std::vector<ZELMatFollowRow>& rows, const ZELMatPlaceTable& places,
                                     std::size_t columns, std::size_t maxRows);

}  // namespace mat::report
