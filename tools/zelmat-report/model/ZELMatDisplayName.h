// ZELMatDisplayName: the forms in which every view shows a recorded name.
//
// Names are shown as they were recorded, except that control characters (a
// line end in a name would break the table and the folded lines) are shown
// as JSON escapes, and folded stacks write ';', their frame separator, as ','.
//
//   mat::report::displayName("a\nb") == "a\\nb"
//   mat::report::foldedName("f() [with T = int; U = char]") == "f() [with T = int, U = char]"
#pragma once

#include <string>
#include <string_view>

namespace mat::report {

// `name` with every control character written as its JSON escape.
std::string displayName(std::string_view name);

// displayName(name) with every ';' written as ','.
std::string foldedName(std::string_view name);

}  // namespace mat::report
