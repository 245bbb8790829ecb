#include "REUSE/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tintora_files_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeFile) {
  std::string path = (dir_ / "a.res").string();
  ASSERT_TRUE(km::WriteFileAtomically(path, "old content\n"));
  ASSERT_TRUE(km::WriteFileAtomically(path, std::string("new\0bytes", 9)));
  EXPECT_EQ(*km::ReadFile(path), std::string("new\0bytes", 9));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, FailedWriteKeepsOldFileAndSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  std::string path = (dir_ / "a.res").string();
  ASSERT_TRUE(km::WriteFileAtomically(path, "old"));
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  std::string err;
  EXPECT_FALSE(km::WriteFileAtomically(path, "new", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(*km::ReadFile(path), "old");
}

TEST_F(FilesTest, MissingFolderFailsCleanly) {
  std::string err;
  EXPECT_FALSE(km::WriteFileAtomically((dir_ / "no" / "such" / "f").string(), "x", &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos);
  EXPECT_FALSE(km::ReadFile((dir_ / "missing").string()).has_value());
}

}  // namespace
