// FlowsWithTraceEngine: the flows that the browsers' developer tools bind
// in a timeline, as their own trace engine (the @paulirish/trace_engine
// package, run under node by tools/trace-engine-check/flows.mjs) finds them.
//
//   const zelmat::test::TraceEngineFlows read = zelmat::test::FlowsWithTraceEngine(path);
//   if (!read.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(read.skipReason);
//   ASSERT_EQ(read.status, 0) << read.errors;
//   for (const auto& flow : read.shown.at("flows")) ...   // [{name, ph, ts, tid, args}, ...]
//
// Header-only: it names the script by the test's ZELMAT_TEST_SOURCE_DIR.
#pragma once

#include <string>

#include "ZELMatNodeCheck.h"

namespace zelmat::test {

// shown: {"flows": [[slice, slice, ...], ...]}.
using TraceEngineFlows = NodeCheck;

inline TraceEngineFlows FlowsWithTraceEngine(const std::string& path) {
  return RunNodeCheck("trace-engine-check/flows.mjs", path, "the trace engine");
}

}  // namespace zelmat::test
