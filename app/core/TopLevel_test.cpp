/*
 * Checks that exit codes 0 and 3 pass through unreported, while a throw gives kFailed and one
 * report.
 */
#include "app/core/TopLevel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(TopLevel, AnExceptionAtTheTopIsReportedAndEndsWithAFailureCode) {
  std::vector<std::string> reports;
  auto report = [&](const std::string& text) { reports.push_back(text); };
  EXPECT_EQ(toplevel::Run([] { return 0; }, report), 0);
  EXPECT_EQ(toplevel::Run([] { return 3; }, report), 3);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(toplevel::Run([]() -> int { throw std::runtime_error("no forms"); }, report), toplevel::kFailed);
  // An int has no what(), so this takes the catch-all branch and its fixed text.
  EXPECT_EQ(toplevel::Run([]() -> int { throw 42; }, report), toplevel::kFailed);
  EXPECT_NE(toplevel::kFailed, 0);
  EXPECT_EQ(reports, (std::vector<std::string>{"no forms", "An unexpected error occurred."}));
}

}  // namespace
