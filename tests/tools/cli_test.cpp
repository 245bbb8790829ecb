// Runs the built tintora program as a user would.
#include "cli_run.h"

#include <gtest/gtest.h>

namespace {

// help must succeed and print the usage line on standard output.
TEST(TintoraCli, HelpListsCommands) {
  auto r = tintora_test::Run({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: tintora"), std::string::npos);
}

TEST(TintoraCli, WrongUsageExitsTwoWithUsageLine) {
  // No arguments, an unknown command, and an unknown option before a command must each exit 2 with
  // usage on standard error.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"no-such-command"}, {"--bogus", "help"}}) {
    auto r = tintora_test::Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
}

}  // namespace
