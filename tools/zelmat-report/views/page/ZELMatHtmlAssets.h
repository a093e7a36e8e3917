// ZELMatHtmlAssets: the sources of zelmat-report's HTML page (assets/report.html,
// assets/report.css, assets/report.js), compiled into the tool by the build.
//
//   std::string_view page = mat::report::html::pageTemplate();
//   // "@@ZELMAT_STYLE@@", "@@ZELMAT_DATA@@" and "@@ZELMAT_SCRIPT@@" lines mark
//   // where ZELMatHtmlReport puts the style, the run's data and the script;
//   // an "@@ZELMAT_TABLE_NOTE@@" line, where it says which code points the
//   // table left out. That line is dropped whole when none is: the page of
//   // a run that fits has no note, and the template's own comment names
//   // only the first three.
//
// The definitions are generated from the files by assets/embed.cmake, so an
// edit of a page source is picked up by the next build.
#pragma once

#include <string_view>

namespace mat::report::html {

// The page with its marker lines, as the file stands (UTF-8).
std::string_view pageTemplate();
// The style sheet, free of "</" (the build checks it).
std::string_view pageStyle();
// The script, free of "</" (the build checks it).
std::string_view pageScript();

}  // namespace mat::report::html
