// RunNodeCheck: one of the checks that run a real client's package under node
// (tools/speedscope-check, tools/trace-engine-check) on a file, and what it
// printed. The checks share one contract: exit 0 and JSON on standard output
// when the file was read, 1 when the file or the client failed, 2 when the
// client's package cannot be loaded (a reason to skip, or to fail in CI).
//
//   const zelmat::test::NodeCheck seen = zelmat::test::RunNodeCheck("speedscope-check/import.cjs", path, "speedscope");
//   if (!seen.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(seen.skipReason);
//   ASSERT_EQ(seen.status, 0) << seen.errors;
//
// Header-only: it finds tools/ by the test's ZELMAT_TEST_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ZELMatTestSupport.h"

namespace zelmat::test {

struct NodeCheck {
  // Not empty when node or the client's package cannot be found: nothing was read.
  std::string skipReason;
  // The check's exit status: 0 read, 1 the file or the client failed.
  int status = -1;
  // What it wrote on standard error.
  std::string errors;
  // Its standard output as JSON when it read the file, else discarded.
  nlohmann::json shown;
};

// `script` is relative to tools/; `client` names the package in the skip reason.
inline NodeCheck RunNodeCheck(const std::string& script, const std::string& path, const std::string& client) {
  NodeCheck check;
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    check.skipReason = "node is not installed (bash scripts/install-deps.sh)";
    return check;
  }
  const RunResult run = RunProgram("node", {std::string(ZELMAT_TEST_SOURCE_DIR) + "/../tools/" + script, path});
  if (run.status == 2) {
    check.skipReason = client + " cannot be loaded: " + run.err;
    return check;
  }
  check.status = run.status;
  check.errors = run.err;
  if (run.status == 0) check.shown = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  return check;
}

}  // namespace zelmat::test
