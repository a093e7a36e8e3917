// The page's file on the command line.
#include "cli/ZELMatPageFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "model/ZELMatProgramName.h"

namespace mat::report {

const std::string_view kHtmlHelp = R"(
The page (--html OUT.html): one HTML file with its style, script and data
inline; it loads nothing and works offline. It shows
  a flame graph    one box per stack of code points from a root frame down,
                   its width the stack's total content time; hover for
                   function, file:line, calls, total and self time; click a
                   box to zoom into it, the root or "Reset zoom" to zoom out;
                   the search field marks the boxes whose function or
                   file:line holds the text
  the table        the columns above, sorted by a click on a heading
  a timeline       one lane per thread when the statistics carry start
                   times, frames shorter than a pixel of the whole run left
                   out, the rest clustered where too narrow to see
Large runs: the page keeps the 2000 code points and the 50000 stacks with
the most time and the 10000 longest timeline frames, and says how many it
left out.
With --compare: the new run's page, its boxes coloured by the verdict of
their code point (slower red, faster blue, same grey, too few sand), and
the comparison table.
)";

std::optional<std::string> takeHtmlFile(std::string_view file, std::optional<std::string>& target) {
  if (file.empty()) return "--html needs a file name (--html OUT.html)";
  if (target) return "--html given twice";
  target = std::string(file);
  return std::nullopt;
}

int writeHtmlFile(const ZELMatHtmlReport& page, const std::string& path, std::ostream& err) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out.is_open()) {
    page.writePage(out);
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
