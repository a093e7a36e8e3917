// ImportWithSpeedscope: the viewer's own importer (the speedscope package,
// run under node by tools/speedscope-check/import.cjs) on a profile file,
// and what the viewer would show of it. For tests of the files users open
// in the viewer: a timeline, folded stacks.
//
//   const zelmat::test::SpeedscopeImport imported = zelmat::test::ImportWithSpeedscope(path);
//   if (!imported.skipReason.empty()) ZELMAT_SKIP_OR_FAIL_IN_CI(imported.skipReason);
//   ASSERT_EQ(imported.status, 0) << imported.errors;
//   EXPECT_EQ(imported.shown.at("warnings"), nlohmann::json::array());
//
// Header-only: it names the importer by the test's ZELMAT_TEST_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ZELMatTestSupport.h"

namespace zelmat::test {

struct SpeedscopeImport {
  // Not empty when node or the package cannot be found: nothing was imported.
  std::string skipReason;
  // The importer's exit status: 0 imported, 1 the import failed.
  int status = -1;
  // What it wrote on standard error.
  std::string errors;
  // {"profiles": [{"name", "frames", "totalWeight"}...], "warnings": [...]}
  // when the import succeeded and printed valid JSON, else discarded.
  nlohmann::json shown;
};

inline SpeedscopeImport ImportWithSpeedscope(const std::string& path) {
  SpeedscopeImport imported;
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    imported.skipReason = "node is not installed (bash scripts/install-deps.sh)";
    return imported;
  }
  const std::string importer = std::string(ZELMAT_TEST_SOURCE_DIR) + "/../tools/speedscope-check/import.cjs";
  const RunResult run = RunProgram("node", {importer, path});
  if (run.status == 2) {
    imported.skipReason = "speedscope cannot be loaded: " + run.err;
    return imported;
  }
  imported.status = run.status;
  imported.errors = run.err;
  if (run.status == 0) imported.shown = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  return imported;
}

}  // namespace zelmat::test
