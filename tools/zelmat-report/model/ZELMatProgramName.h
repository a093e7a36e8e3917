// ZELMatProgramName: the name zelmat-report gives itself in its messages
// ("zelmat-report: cannot open 'run.jsonl': ..."), its usage and its page's
// title, defined once.
#pragma once

#include <string_view>

namespace mat::report {

inline constexpr std::string_view kProgramName = "zelmat-report";

}  // namespace mat::report
