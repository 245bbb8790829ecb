/*
 * Tests for the message channel and for fatal errors. A hook installed with a context pointer
 * receives every report with its formatted text, file and line. The channel also keeps the last
 * error text, counts errors and warnings, and keeps a bounded list of recent errors. Fatal errors
 * are run in death tests: they always end the process with exit code 1, calling the reporter
 * chosen by kind, and std::terminate is routed the same way while reporters are installed.
 */
#include "REUSE/message.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Collects a copy of every message; the hook's context pointer points to it.
struct Captured {
  std::vector<km::Message> messages;
};

bool Capture(void* ctx, const km::Message& m) {
  static_cast<Captured*>(ctx)->messages.push_back(m);
  return true;
}

TEST(MessageChannel, HookReceivesTextAndSourceLocation) {
  Captured cap;
  // The hook is removed again before the test ends, so later reports never reach this stack
  // object.
  km::SetMessageHook(&Capture, &cap);
  // KM_ERROR formats printf-style and records the caller's source location, here this test file.
  KM_ERROR("%s : value %d out of range", "TSpectrum::Read", 1025);
  km::SetMessageHook(nullptr, nullptr);
  ASSERT_EQ(cap.messages.size(), 1u);
  EXPECT_EQ(cap.messages[0].text, "TSpectrum::Read : value 1025 out of range");
  EXPECT_NE(cap.messages[0].file.find("message_test.cpp"), std::string::npos);
  EXPECT_GT(cap.messages[0].line, 0);
  EXPECT_EQ(km::LastErrorText(), "TSpectrum::Read : value 1025 out of range");
}

TEST(MessageChannel, KeepsRecentErrorsAndCounts) {
  Captured cap;
  km::SetMessageHook(&Capture, &cap);
  km::ResetCounts();
  // 40 errors against a list of 32 drop the oldest 8, so the front is "error 8" and the back
  // "error 39"; the warning is only counted.
  for (int i = 0; i < 40; ++i) KM_ERROR("error %d", i);
  KM_WARNING("a warning");
  km::SetMessageHook(nullptr, nullptr);
  EXPECT_EQ(km::ErrorCount(), 40);
  EXPECT_EQ(km::WarningCount(), 1);
  auto recent = km::RecentErrors();
  ASSERT_EQ(recent.size(), 32u);
  EXPECT_EQ(recent.front().text, "error 8");
  EXPECT_EQ(recent.back().text, "error 39");
}

TEST(MessageChannel, FormatsLongTextsAndNullFormat) {
  std::string big(5000, 'x');
  // A 5000-character argument plus "!" comes back whole, 5001 characters.
  EXPECT_EQ(km::Format("%s!", big.c_str()).size(), 5001u);
  km::Report(km::MsgKind::Info, "", nullptr, 0);  // must not fail
}

TEST(MessageChannel, TranslateIsIdentityWithoutHook) {
  EXPECT_EQ(km::Translate("Missing CMS resources"), "Missing CMS resources");
  // The hook wraps text in brackets; resetting it to null restores identity for later tests.
  km::SetTranslateHook([](void*, std::string_view s) { return "[" + std::string(s) + "]"; }, nullptr);
  EXPECT_EQ(km::Translate("OK"), "[OK]");
  km::SetTranslateHook(nullptr, nullptr);
}

// Reporters that write what they were given and return: the base library
// itself must end the process.
void ReportFirst(int number) { std::fprintf(stderr, "first reporter %d\n", number); }
// These reporters return, so ending the process must come from Fatal itself.
void ReportSecond(int number) { std::fprintf(stderr, "second reporter %d\n", number); }

// Terminates while `thrown` is the current exception (none for an empty pointer).
[[noreturn]] void TerminateWith(std::exception_ptr thrown) {
  // Without an exception, terminate is called with no active exception.
  if (!thrown) std::terminate();
  try {
    std::rethrow_exception(thrown);
  } catch (...) {
    std::terminate();
  }
}

// EXPECT_EXIT runs the block in a child. The std::exit(0) would give code 0 and fail the check, so
// it proves Fatal does not return. OutOfMemory prints as kind 1 and Internal as kind 2, each
// followed by the code.
TEST(FatalError, WithoutReportersTheReportGoesToStandardErrorAndTheProcessEnds) {
  EXPECT_EXIT(
      {
        km::Fatal(km::FatalKind::OutOfMemory, 7);
        std::exit(0);  // not reached: nothing continues after a fatal error
      },
      ::testing::ExitedWithCode(1), "An error of type 1\\.7 occured\\.\nPlease contact TavoArtwork\\.\n");
  EXPECT_EXIT(
      {
        km::Fatal(km::FatalKind::Internal, 12);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "An error of type 2\\.12 occured\\.");
}

// ReportFirst receives OutOfMemory and ReportSecond receives Internal, each given the code passed
// to Fatal.
TEST(FatalError, TheReporterOfTheKindIsCalledAndNothingContinues) {
  EXPECT_EXIT(
      {
        km::SetFatalReporters(ReportFirst, ReportSecond);
        km::Fatal(km::FatalKind::Internal, 9);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "second reporter 9\n");
  EXPECT_EXIT(
      {
        km::SetFatalReporters(ReportFirst, ReportSecond);
        km::Fatal(km::FatalKind::OutOfMemory, 3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "first reporter 3\n");
}

// A bad_alloc goes to the first reporter with 1. Any other exception goes to the second reporter
// with 1, and no exception at all goes to it with 2.
TEST(FatalError, TerminateIsAFatalErrorWhileReportersAreInstalled) {
  struct Case {
    const char* what;
    std::exception_ptr thrown;
    const char* report;
  } cases[] = {{"memory", std::make_exception_ptr(std::bad_alloc()), "first reporter 1\n"},
               {"other exception", std::make_exception_ptr(std::runtime_error("lost")), "second reporter 1\n"},
               {"no exception", nullptr, "second reporter 2\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          km::SetFatalReporters(ReportFirst, ReportSecond);
          TerminateWith(c.thrown);
        },
        ::testing::ExitedWithCode(1), c.report);
  }
  // Uninstalled, std::terminate has its own handler back.
  EXPECT_EXIT(
      {
        km::SetFatalReporters(ReportFirst, ReportSecond);
        km::SetFatalReporters(nullptr, nullptr);
        TerminateWith(std::make_exception_ptr(std::runtime_error("lost")));
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
