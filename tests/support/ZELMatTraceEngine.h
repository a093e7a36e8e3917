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

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ZELMatTestSupport.h"

namespace zelmat::test {

struct TraceEngineFlows {
  // Not empty when node or the package cannot be found: nothing was read.
  std::string skipReason;
  int status = -1;  // 0 read, 1 the file or the engine failed
  std::string errors;
  // {"flows": [[slice, slice, ...], ...]} when the file was read.
  nlohmann::json shown;
};

inline TraceEngineFlows FlowsWithTraceEngine(const std::string& path) {
  TraceEngineFlows read;
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    read.skipReason = "node is not installed (bash scripts/install-deps.sh)";
    return read;
  }
  const std::string script = std::string(ZELMAT_TEST_SOURCE_DIR) + "/../tools/trace-engine-check/flows.mjs";
  const RunResult run = RunProgram("node", {script, path});
  if (run.status == 2) {
    read.skipReason = "the trace engine cannot be loaded: " + run.err;
    return read;
  }
  read.status = run.status;
  read.errors = run.err;
  if (run.status == 0) read.shown = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  return read;
}

}  // namespace zelmat::test
