#include "REUSE/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// Ways a write fails for any user, root included: the target stays as it was,
// no temporary file is left beside it and the error says which step failed.
TEST_F(FilesTest, FailedWriteKeepsOldFileAndSaysWhy) {
  struct Case {
    const char* what;
    std::string path;    // written to
    std::string kept;    // the file that must keep its content
    const char* reason;  // start of the error text
  };
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "a.res").string(), "old"));
  fs::create_directories(dir_ / "folder.res");
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "folder.res" / "inside").string(), "old"));
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "plain").string(), "old"));
  const Case cases[] = {
      {"a folder stands where the file goes", (dir_ / "folder.res").string(), (dir_ / "folder.res" / "inside").string(),
       "cannot rename"},
      {"the folder is a regular file", (dir_ / "plain" / "a.res").string(), (dir_ / "plain").string(),
       "cannot create"},
      {"the file-size limit stops the write", (dir_ / "a.res").string(), (dir_ / "a.res").string(), "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool limited = std::string(c.reason) == "cannot write";
    rlimit saved{};
    void (*signalBefore)(int) = SIG_DFL;
    if (limited) {
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit small = saved;
      small.rlim_cur = 16;
      signalBefore = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    std::string err;
    const bool written = km::WriteFileAtomically(c.path, std::string(4096, 'n'), &err);
    if (limited) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, signalBefore);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    EXPECT_NE(err.find(": "), std::string::npos) << err;  // with the system's reason
    EXPECT_EQ(km::ReadFile(c.kept).value_or("gone"), "old");
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.res"));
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
