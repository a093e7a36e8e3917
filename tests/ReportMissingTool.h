// ReportMissingTool: what the report tool's tests do when a program they
// need (node, Chromium, ClickHouse) is missing. On a developer's machine the
// test is skipped with the reason; in CI (CI=true) every test must run, so a
// missing program fails the test instead of letting it pass unseen:
//
//   if (!browser) ZELMAT_SKIP_OR_FAIL_IN_CI("no browser: " + reason);
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace mat::report::testing {

// True when the CI variable asks every test to run.
inline bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace mat::report::testing

// Skips the test with `reason`, or fails it under CI=true. Use in a test body.
#define ZELMAT_SKIP_OR_FAIL_IN_CI(reason)                                           \
  do {                                                                              \
    const std::string zelmatWhy = (reason);                                         \
    if (::mat::report::testing::inContinuousIntegration()) {                        \
      FAIL() << zelmatWhy << " (CI=true: a test that needs it may not be skipped)"; \
    }                                                                               \
    GTEST_SKIP() << zelmatWhy;                                                      \
  } while (false)
