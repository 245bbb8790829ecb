#include "REUSE/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
  std::vector<km::Message> messages;
};

bool Capture(void* ctx, const km::Message& m) {
  static_cast<Captured*>(ctx)->messages.push_back(m);
  return true;
}

TEST(MessageChannel, HookReceivesTextAndSourceLocation) {
  Captured cap;
  km::SetMessageHook(&Capture, &cap);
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
  EXPECT_EQ(km::Format("%s!", big.c_str()).size(), 5001u);
  km::Report(km::MsgKind::Info, "", nullptr, 0);  // must not fail
}

TEST(MessageChannel, TranslateIsIdentityWithoutHook) {
  EXPECT_EQ(km::Translate("Missing CMS resources"), "Missing CMS resources");
  km::SetTranslateHook([](void*, std::string_view s) { return "[" + std::string(s) + "]"; }, nullptr);
  EXPECT_EQ(km::Translate("OK"), "[OK]");
  km::SetTranslateHook(nullptr, nullptr);
}

}  // namespace
