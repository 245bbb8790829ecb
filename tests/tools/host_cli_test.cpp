// tintora-host: the module's life in the host emulator, as a program.
#include <gtest/gtest.h>

#include "cli_run.h"

namespace {

// Runs the tintora-host program through the shared Run helper with the given arguments and an
// empty input string; the result carries the exit status and the captured out and err text.
tintora_test::Result Host(const std::vector<std::string>& args) { return tintora_test::Run(args, {}, "tintora-host"); }

TEST(HostProgram, RunsTheModuleThroughTheApplicationsLife) {
  auto r = Host({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The module must report 0 on its startup line before any message is checked.
  EXPECT_NE(r.out.find("startup\tVoskKernel\t0\n"), std::string::npos) << r.out;
  // The five lines are searched as one block, so they must appear back to back and in this order;
  // any other line between them fails the find.
  std::string messages =
      "message\tVoskKernel\tSP Interface\tStartup\t1\n"
      "message\tVoskKernel\tAI Notifier\tAI Notify\t1\n"
      // the document tracker's timer
      "message\tVoskKernel\tAI Timer\tAI Go\t1\n"
      "message\tVoskKernel\tAI Notifier\tAI Notify\t1\n"
      "message\tVoskKernel\tSP Interface\tShutdown\t1\n";
  EXPECT_NE(r.out.find(messages), std::string::npos) << r.out;
  // A "held" line anywhere in the output fails the test.
  EXPECT_EQ(r.out.find("held\t"), std::string::npos) << r.out;  // nothing left acquired
}

TEST(HostProgram, OtherHostVersionsAreRefused) {
  // Each of these versions must be refused the same way: status 1, the startup line carries the
  // refusal text in place of the 0, and no notify message follows.
  for (const char* v : {"23", "25"}) {
    auto r = Host({"--version", v});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("startup\tVoskKernel\tS!Fd\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AI Notify"), std::string::npos) << r.out;
  }
}

TEST(HostProgram, UsageAndLoadErrors) {
  // Status 2 marks a usage error: an unknown flag, or --version given without a value.
  EXPECT_EQ(Host({"--bogus"}).status, 2);
  EXPECT_EQ(Host({"--version"}).status, 2);
  // A path argument names the module to load; a load failure exits 1 and names the path on stderr.
  auto r = Host({"/nonexistent/Module.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot load /nonexistent/Module.so"), std::string::npos) << r.err;
}

}  // namespace
