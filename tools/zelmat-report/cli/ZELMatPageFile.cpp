// The page's file on the command line.
#include "cli/ZELMatPageFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ios>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatProgramName.h"
#include "views/ZELMatHtmlReport.h"

namespace mat::report {

// Stores the page's file name, leaving the target alone on an error, then writes the page there
// and turns a failure into a message and status 1.
std::optional<std::string> takeHtmlFile(std::string_view file, std::optional<std::string>& target) {
  if (file.empty()) return "--html needs a file name (--html OUT.html)";
  if (target) return "--html given twice";
  target = std::string(file);
  return std::nullopt;
}

int writeHtmlFile(const ZELMatHtmlReport& page, const ZELMatPlaceTable& places, const std::string& path,
                  std::ostream& err) {
  // Cleared so that an older error is not given as the reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out.is_open()) {
    page.writePage(out, places);
    // Closing flushes the last buffered bytes, so a write that fails only then still shows in the
    // test below.
    out.close();
  }
  if (!out) {
    err << kProgramName << ": cannot write '" << path << "'";
    if (errno != 0) err << ": " << std::strerror(errno);
    err << '\n';
    return 1;
  }
  return 0;
}

}  // namespace mat::report
