// ZELMatPageFile: the command line's side of the HTML page: the file named
// by --html and the page written to it.
//
//   std::optional<std::string> page;
//   if (auto error = mat::report::takeHtmlFile(word, page)) ...   // "--html given twice"
//   return mat::report::writeHtmlFile(report, stream.places(), *page, std::cerr);
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "model/ZELMatPlaceTable.h"
#include "views/ZELMatHtmlReport.h"

namespace mat::report {

// For the command line: takes FILE of "--html FILE" into `target`; an error
// text when FILE is empty or a page was named already.
std::optional<std::string> takeHtmlFile(std::string_view file, std::optional<std::string>& target);

// Writes `page`, named by `places` (the table of the stream that fed it),
// to the file `path` (created or emptied). Returns 0, or 1
// after writing "zelmat-report: cannot write 'PATH': reason" on `err`.
int writeHtmlFile(const ZELMatHtmlReport& page, const ZELMatPlaceTable& places, const std::string& path,
                  std::ostream& err);

}  // namespace mat::report
