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

#include <string>

#include "ZELMatNodeCheck.h"

namespace zelmat::test {

// shown: {"profiles": [{"name", "frames", "totalWeight"}...], "warnings": [...]}.
using SpeedscopeImport = NodeCheck;

inline SpeedscopeImport ImportWithSpeedscope(const std::string& path) {
  return RunNodeCheck("speedscope-check/import.cjs", path, "speedscope");
}

}  // namespace zelmat::test
