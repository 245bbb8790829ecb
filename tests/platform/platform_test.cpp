/*
 * Checks the platform helpers against the environment the tests run in. It covers the running
 * program's folder, path joining, the test that a file name stays inside its folder, and the
 * folder, locale and code page lookups. Those lookups read process-wide settings, so each test
 * sets or unsets the settings it relies on before asserting.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The test program runs from the build's bin folder; the running program's
// link wins over a given argv[0].
TEST(Platform, ExecutableFolderIsTheProgramsFolder) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(TINTORA_BINARY_DIR) / "bin";
  // Null, empty and a path to the wrong folder must all give the same folder, so the result cannot
  // come from argv[0].
  for (const char* argv0 : {static_cast<const char*>(nullptr), "", "/nowhere/test_platform"}) {
    const std::string folder = platform::ExecutableFolder(argv0);
    ASSERT_FALSE(folder.empty());
    std::error_code ec;
    // fs::equivalent compares the files themselves, so a trailing separator or a linked build
    // folder still matches; with ec it returns false instead of throwing.
    EXPECT_TRUE(fs::equivalent(folder, bin, ec)) << folder;
  }
}

TEST(Platform, JoinPathDropsLeadingSeparatorOfElement) {
  EXPECT_EQ(platform::JoinPath("/a", "b"), "/a/b");
  // A trailing separator on the folder and a leading one on the element collapse into one.
  EXPECT_EQ(platform::JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(platform::JoinPath("", "b"), "b");
  EXPECT_EQ(platform::JoinPath("/a", ""), "/a");
}

TEST(Platform, PlainFileNamesStayInTheirFolder) {
  for (const char* ok : {"a.pl", "..a", "a..b", ".hidden"}) EXPECT_TRUE(platform::IsPlainFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "../x"}) EXPECT_FALSE(platform::IsPlainFileName(bad)) << bad;
}

TEST(Platform, DocumentsFolderFollowsSetting) {
  platform::SetSetting("TINTORA_COMMON_DOCUMENTS", "/tmp/docs-x");
  EXPECT_EQ(platform::CommonDocumentsFolder(), "/tmp/docs-x");
  platform::UnsetSetting("TINTORA_COMMON_DOCUMENTS");
  platform::SetSetting("HOME", "/home/u");
  platform::UnsetSetting("XDG_DATA_HOME");
  // With no override and no XDG_DATA_HOME, the folder falls back under HOME/.local/share.
  EXPECT_EQ(platform::CommonDocumentsFolder(), "/home/u/.local/share/tintora/Documents");
}

TEST(Platform, LocaleNamesFromLang) {
  platform::UnsetSetting("TINTORA_LANGUAGE");
  platform::UnsetSetting("TINTORA_COUNTRY");
  platform::UnsetSetting("LC_ALL");
  platform::UnsetSetting("LC_MESSAGES");
  platform::SetSetting("LANG", "de_CH.UTF-8");
  EXPECT_EQ(platform::UserLanguage(), "de");
  EXPECT_EQ(platform::UserCountry(), "CH");
  platform::SetSetting("TINTORA_LANGUAGE", "German");
  EXPECT_EQ(platform::UserLanguage(), "German");
  platform::UnsetSetting("TINTORA_LANGUAGE");
}

TEST(Platform, CodePageSetting) {
  platform::SetSetting("TINTORA_CODE_PAGE", "932");
  EXPECT_EQ(platform::ActiveCodePage(), 932u);
  platform::SetSetting("TINTORA_CODE_PAGE", "junk");
  EXPECT_EQ(platform::ActiveCodePage(), 65001u);
  platform::UnsetSetting("TINTORA_CODE_PAGE");
}

}  // namespace
