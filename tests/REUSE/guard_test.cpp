#include "REUSE/guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "support/Messages.h"

namespace {

// Whatever is thrown behind a boundary, the call answers its failure value
// and the error names the call and the cause.
TEST(BoundaryGuard, ExceptionsBecomeReportedFailures) {
  struct Case {
    void (*thrower)();
    const char* report;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "TCMS_Test : No memory"},
      {[] { throw std::runtime_error("disk gone"); }, "TCMS_Test : disk gone"},
      {[] { throw 42; }, "TCMS_Test : unexpected failure"},
  };
  for (const Case& c : cases) {
    test_support::Messages m;
    EXPECT_EQ(km::Guard("TCMS_Test", -1, [&] {
                c.thrower();
                return 0;
              }),
              -1);
    EXPECT_TRUE(m.HasExactly(c.report)) << m.All();
    EXPECT_EQ(m.Count(km::MsgKind::Error), 1);
  }
  test_support::Messages m;
  EXPECT_EQ(km::Guard("TCMS_Test", -1, [] { return 7; }), 7);
  EXPECT_TRUE(m.messages.empty());
  bool ran = false;
  km::GuardVoid("TCMS_Test", [&] {
    ran = true;
    throw std::runtime_error("late");
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(m.HasExactly("TCMS_Test : late"));
}

// A boundary with its own report: nothing goes to the channel, and the
// answer may depend on what failed.
TEST(BoundaryGuard, OwnReportAndAnswer) {
  test_support::Messages m;
  std::string seen;
  EXPECT_EQ(km::Guard("Tintora_Test", 0, [] () -> int { throw std::runtime_error("x"); },
                      [&](const char* call, const char* what) { seen = std::string(call) + "|" + what; }),
            0);
  EXPECT_EQ(seen, "Tintora_Test|x");
  auto code = [](const char*, const char* what) { return what == km::kNoMemory ? 2 : 3; };
  EXPECT_EQ(km::Guard("PluginMain", 1, [] () -> int { throw std::bad_alloc(); }, code), 2);
  EXPECT_EQ(km::Guard("PluginMain", 1, [] () -> int { throw "text"; }, code), 3);
  // A report that throws itself still leaves the failure value.
  EXPECT_EQ(km::Guard("Tintora_Test", -5, [] () -> int { throw 1; }, [](const char*, const char*) { throw 2; }), -5);
  EXPECT_TRUE(m.messages.empty()) << m.All();
}

}  // namespace
