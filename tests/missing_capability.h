// A scenario whose machine lacks what it needs: skipped where a developer
// runs it, a failure that names what is missing in the test command
// (CI=true), which installs everything the scenarios need.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

#define VELMORA_MISSING(what)                                           \
  do {                                                                  \
    if (inContinuousIntegration()) FAIL() << "CI=true, and " << (what); \
    GTEST_SKIP() << (what);                                             \
  } while (false)
