// cmake --install into a temporary prefix: the files land where users and
// the installed programs expect them, and the installed set works on its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Wraps a string in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Install : public ::testing::Test {
 protected:
  // One installation for the whole suite: it copies the data tree and every program.
  static void SetUpTestSuite() {
    std::random_device rd;
    // Two random numbers joined give a fresh root folder per run, so separate runs do not share an
    // install.
    root = new fs::path(fs::temp_directory_path() / ("tintora_install_" + std::to_string(rd()) + std::to_string(rd())));
    fs::create_directories(*root);
    prefix = new fs::path(*root / "prefix");
    // The status and log are only stored here. SetUp checks them, so a failed install fails every
    // test and shows its log.
    installStatus = Sh(Quote(TINTORA_CMAKE_COMMAND) + " --install " + Quote(TINTORA_BINARY_DIR) + " --prefix " +
                       Quote(prefix->string()), installLog);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing if part of the tree cannot be removed.
    fs::remove_all(*root, ec);
    delete root;
    delete prefix;
    delete installLog;
  }
  // Runs a shell command; its combined output goes to `out`.
  static int Sh(const std::string& cmd, std::string*& out) {
    // Every call writes to the same sh.log under the root and overwrites it, so the output of one
    // call is gone by the next.
    fs::path log = *root / "sh.log";
    int rc = std::system((cmd + " >" + Quote(log.string()) + " 2>&1").c_str());
    // A null `out` is given a new string that the caller then owns; installLog gets its storage
    // this way.
    if (!out) out = new std::string;
    *out = Read(log);
    // std::system returns a wait status; a normal exit gives its exit code, and a signal or other
    // abnormal end gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Per-test form: it copies the output into `out` and frees the temporary string that the static
  // form allocates.
  int Sh(const std::string& cmd, std::string& out) {
    std::string* p = nullptr;
    int rc = Sh(cmd, p);
    out = *p;
    delete p;
    return rc;
  }
  void SetUp() override { ASSERT_EQ(installStatus, 0) << *installLog; }

  // The static members are pointers so they can live across the whole suite. They are filled in
  // SetUpTestSuite, or by Sh for installLog, and deleted in TearDownTestSuite.
  static fs::path* root;
  static fs::path* prefix;
  static int installStatus;
  static std::string* installLog;
};
fs::path* Install::root = nullptr;
fs::path* Install::prefix = nullptr;
// Stays -1 unless the install command actually ran, so SetUp fails even if the suite setup stopped
// early.
int Install::installStatus = -1;
std::string* Install::installLog = nullptr;

TEST_F(Install, PutsProgramsModuleHeadersPkgConfigAndDataTree) {
  const fs::path& p = *prefix;
  std::vector<std::string> files = {
      "bin/tintora",
      "bin/tintora-libgen",
      "bin/tintora-host",
      "lib/VoskKernel.so",
      "lib/Tintora/VoskKernel.plugin/English.lproj/voskkernel.cat",
      "lib/pkgconfig/tintora.pc",
      "include/tintora/CMS/TIDB.h",
      // what the interface header includes comes along
      "include/tintora/CMS/Ink.h",
      "include/tintora/CMS/InkBook.h",
      "include/tintora/CMS/InkColor.h",
      "lib/tintora/libCMS.a",
      "lib/tintora/libplatform.a",
      "share/tintora/km_data_cms_pinetta_v010/r/cmn/cie_d50.ill",
      "share/tintora/km_data_cms_pinetta_v010/r/cmn/proc/calibrator.prc",
  };
  // Programs and interfaces that this tree builds go along too.
  if (fs::exists(TINTORA_BINARY_DIR "/bin/tintora-emulator")) files.push_back("bin/tintora-emulator");
  // Optional headers are expected only when their source files exist in this tree.
  if (fs::exists(TINTORA_SOURCE_DIR "/src/CMS/TCMS.h")) files.push_back("include/tintora/CMS/TCMS.h");
  if (fs::exists(TINTORA_SOURCE_DIR "/src/service/Tintora.h")) files.push_back("include/tintora/service/Tintora.h");
  for (const auto& f : files) EXPECT_TRUE(fs::exists(p / f)) << f;
  // Only the two main programs are checked for the owner execute bit.
  for (const char* f : {"bin/tintora", "bin/tintora-host"}) {
    auto perms = fs::status(p / f).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << f;
  }
  // Nothing internal is published.
  for (const auto& e : fs::recursive_directory_iterator(p / "include"))
    EXPECT_EQ(e.path().string().find("/internal/"), std::string::npos) << e.path();
}

TEST_F(Install, InstalledTintoraInstallsTheInstalledDataTree) {
  // A marker only the installed copy has shows which tree was taken.
  const fs::path tree = *prefix / "share/tintora/km_data_cms_pinetta_v010";
  // The marker is written into the installed tree only, so finding it under the documents folder
  // proves that tree was the one copied.
  std::ofstream(tree / "r" / "installed.marker") << "x";
  const fs::path docs = *root / "docs";
  std::string out;
  // env -u unsets TINTORA_DATA_TREE_SOURCE for this run, so that variable cannot decide which tree
  // gets installed.
  ASSERT_EQ(Sh("env -u TINTORA_DATA_TREE_SOURCE " + Quote((*prefix / "bin/tintora").string()) + " --documents " +
                   Quote(docs.string()) + " data-tree install",
               out),
            0)
      << out;
  EXPECT_TRUE(fs::exists(docs / "Tintora/km_data_cms_pinetta_v010/r/installed.marker")) << out;
  // A conversion through the copied tree shows the installed program works on it.
  ASSERT_EQ(Sh(Quote((*prefix / "bin/tintora").string()) + " --documents " + Quote(docs.string()) +
                   " color lab 0.5 0.5 0.5 0.5",
               out),
            0)
      << out;
  fs::remove(tree / "r" / "installed.marker");
}

TEST_F(Install, InstalledHostLoadsTheInstalledModule) {
  std::string out;
  fs::create_directories(*root / "hostdocs");
  // The host gets a fresh empty folder as its common documents through the environment.
  ASSERT_EQ(Sh("TINTORA_COMMON_DOCUMENTS=" + Quote((*root / "hostdocs").string()) + " " +
                   Quote((*prefix / "bin/tintora-host").string()),
               out),
            0)
      << out;
  EXPECT_NE(out.find("startup\tVoskKernel\t0"), std::string::npos) << out;
}

TEST_F(Install, PkgConfigBuildsAProgramOnTheInstalledInterface) {
  std::string out;
  // `command -v` fails when pkg-config is absent, so the test stops with that message.
  ASSERT_EQ(Sh("command -v pkg-config", out), 0) << "pkg-config is not installed";
  // Each Sh call starts a new shell, so the export is put in front of every command that needs it.
  const std::string env = "export PKG_CONFIG_PATH=" + Quote((*prefix / "lib/pkgconfig").string()) + "; ";
  ASSERT_EQ(Sh(env + "pkg-config --cflags --libs tintora", out), 0) << out;
  EXPECT_NE(out.find("/include/tintora"), std::string::npos) << out;
  EXPECT_NE(out.find("-lCMS"), std::string::npos) << out;

  const fs::path src = *root / "use.cpp", exe = *root / "use";
  // The program includes only the installed header. It exits 2 without an argument and 1 if
  // opening or creating fails, and otherwise prints whether the new book exists.
  std::ofstream(src) << R"(#include "CMS/TIDB.h"
#include <cstdio>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto ctx = TIDB_OpenLibrary(argv[1], InkBasicColorServices());
  if (!ctx || TIDB_CreateBook(ctx, "Installed", "", 1, 2, 2, 0, true, "") != 0) return 1;
  std::printf("%d\n", TIDB_BookExists(ctx, "Installed") ? 1 : 0);
  return 0;
}
)";
  std::string flags;
#ifdef TINTORA_TEST_SANITIZED
  flags = " -fsanitize=address,undefined";  // the installed libraries carry the sanitizers
#endif
  // The shell expands both $(pkg-config ...) parts. The libraries come after the source file so
  // the linker can resolve its references.
  ASSERT_EQ(Sh(env + Quote(TINTORA_CXX_COMPILER) + flags + " $(pkg-config --cflags tintora) " + Quote(src.string()) +
                   " -o " + Quote(exe.string()) + " $(pkg-config --libs tintora)",
               out),
            0)
      << out;
  fs::path tree = *root / "usetree";
  fs::create_directories(tree);
  ASSERT_EQ(Sh(Quote(exe.string()) + " " + Quote(tree.string()), out), 0) << out;
  // The exact output "1\n" shows the book was created in the given folder.
  EXPECT_EQ(out, "1\n");
}

}  // namespace
