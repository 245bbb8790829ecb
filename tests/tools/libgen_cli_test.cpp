// tintora-libgen run as the tests, benchmarks and the service emulator run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CxF/CxF3.h"
#include "CxF/ServiceExtension.h"
#include "REUSE/files.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own mkdtemp folder, which TearDown removes with all the files written into
// it.
class LibgenCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "libgen-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so `pattern` then holds the created
    // path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static tintora_test::Result Gen(const std::vector<std::string>& args) {
    return tintora_test::Run(args, {}, "tintora-libgen");
  }
  fs::path dir_;
};

TEST_F(LibgenCli, WritesALibraryTheBindingReads) {
  // Three inks with five tints on two backgrounds, plus two color inks, under a fixed name and
  // seed.
  auto r = Gen({"--inks", "3", "--out", Path("lib.cxf"), "--tints", "5", "--backgrounds", "white,black",
                "--color-inks", "2", "--name", "Demo Library", "--seed", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto text = km::ReadFile(Path("lib.cxf"));
  ASSERT_TRUE(text);
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(*text, cxf), cc::kParseOk);
  // 3 inks × 5 tints × 2 backgrounds = 30 objects, plus one for each of the 2 color inks = 32.
  EXPECT_EQ(cxf.objects.size(), 3u * 5u * 2u + 2u);
  ASSERT_NE(cxf.FindCustomResource("SpotInkCharacterisation"), nullptr);
  tn::c_Tintora ext;
  ASSERT_EQ(tn::Parse(cxf.FindCustomResource("Tintora")->xml, ext), tn::kExtOk);
  EXPECT_EQ(ext.Library().name, "Demo Library");
  EXPECT_EQ(ext.Library().ColorCount(), 2u);

  // Defaults: 11 tints on three backgrounds, no color inks.
  r = Gen({"--inks", "2", "--out", Path("default.cxf")});
  ASSERT_EQ(r.status, 0) << r.err;
  // value_or("") makes a missing file fail the parse rather than dereference an empty optional.
  ASSERT_EQ(cc::Parse(km::ReadFile(Path("default.cxf")).value_or(""), cxf), cc::kParseOk);
  // The defaults give 2 inks × 11 tints × 3 backgrounds = 66 objects.
  EXPECT_EQ(cxf.objects.size(), 2u * 11u * 3u);
}

// Seed 99 twice must give byte-identical files and seed 100 a different one. "-" as --out writes
// the same bytes to standard output.
TEST_F(LibgenCli, SameSeedSameFile) {
  for (const char* name : {"a.cxf", "b.cxf"})
    ASSERT_EQ(Gen({"--inks", "25", "--seed", "99", "--color-inks", "4", "--out", Path(name)}).status, 0);
  ASSERT_EQ(Gen({"--inks", "25", "--seed", "100", "--color-inks", "4", "--out", Path("c.cxf")}).status, 0);
  auto a = km::ReadFile(Path("a.cxf")), b = km::ReadFile(Path("b.cxf")), c = km::ReadFile(Path("c.cxf"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  auto out = Gen({"--inks", "25", "--seed", "99", "--color-inks", "4", "--out", "-"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, *a);
}

TEST_F(LibgenCli, UsageErrorsExitTwoAndWriteNothing) {
  // Cases: missing --inks or --out, a non-numeric or negative count, tints outside 1..100, an
  // unknown background, a negative seed, an unknown flag, a stray argument, and --out with no
  // value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--out", Path("x.cxf")},
      {"--inks", "2"},
      {"--inks", "two", "--out", Path("x.cxf")},
      {"--inks", "-1", "--out", Path("x.cxf")},
      {"--inks", "2", "--out", Path("x.cxf"), "--tints", "0"},
      {"--inks", "2", "--out", Path("x.cxf"), "--tints", "101"},
      {"--inks", "2", "--out", Path("x.cxf"), "--backgrounds", "grey"},
      {"--inks", "2", "--out", Path("x.cxf"), "--seed", "-4"},
      {"--inks", "2", "--out", Path("x.cxf"), "--bogus", "1"},
      {"--inks", "2", "--out", Path("x.cxf"), "extra"},
      {"--inks", "2", "--out"},
  };
  for (const auto& args : cases) {
    auto r = Gen(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: tintora-libgen"), std::string::npos);
    // No usage error may leave a partial x.cxf behind.
    EXPECT_FALSE(fs::exists(Path("x.cxf")));
  }
}

TEST_F(LibgenCli, UnwritableOutputFails) {
  // A missing parent folder makes the write fail with status 1 rather than a usage error.
  auto r = Gen({"--inks", "1", "--out", Path("missing/dir/lib.cxf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not write"), std::string::npos) << r.err;
}

}  // namespace
