#include "REUSE/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "REUSE/rdb.h"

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

// A crash between writing "PATH.tmpPID" and renaming it leaves the temporary
// file: the next open or write of the path removes it, unless its program
// still runs (it may be writing right now).
TEST_F(FilesTest, TemporaryFilesOfEndedProgramsGoOnTheNextOpen) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string path = (dir_ / "a.res").string();
  const std::string dead = path + ".tmp" + std::to_string(child), alive = path + ".tmp" + std::to_string(::getppid());
  const std::string other = (dir_ / "b.res.tmp" ).string() + std::to_string(child);
  for (const auto& p : {dead, alive, other}) ASSERT_TRUE(km::WriteFileAtomically(p, "half"));
  ASSERT_TRUE(km::WriteFileAtomically(path, "[t]\n"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));  // another file's temporaries are that file's business
  ASSERT_TRUE(km::WriteFileAtomically(dead, "half"));
  km::rdb::Database db = km::rdb::Database::Open();
  EXPECT_EQ(db.OpenFile(path), 1);
  EXPECT_FALSE(fs::exists(dead));
}

}  // namespace
