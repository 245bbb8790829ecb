// tintora data-tree and tintora color, run as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../KernelCMS/reference_whites.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
// Runs tintora with no --documents folder. The de and density tests use it and expect results, so
// those commands work without a data tree.
tintora_test::Result Tin(const std::vector<std::string>& args, const std::string& input = {}) {
  return tintora_test::Run(args, input);
}

using tintora_test::Numbers;

// The tests install the data tree themselves, some only after asking for it.
class Documents : public tintora_test::DocumentsTest {
 protected:
  // Passing false keeps SetUp from installing the tree, so each test decides whether it exists.
  Documents() : DocumentsTest(false) {}
};

// Each command that needs the engine must fail with status 1 and name both the tree path and the
// install command.
TEST_F(Documents, CommandsNeedingTheEngineNameTheFolderAndTheInstallCommand) {
  const std::vector<std::vector<std::string>> commands{
      {"color", "lab", "0.5"}, {"color", "xyz", "0.5"}, {"color", "cct", "CIE Illuminant D65"}, {"color", "illuminants"},
      {"proc", "list"},        {"convert", "--from", "lab", "--to", "xyz", "50", "0", "0"},
      {"book", "list"},        {"book", "render", "Any", "--html", (dir / "any.html").string()},
      {"cxf", "import", (dir / "lib.cxf").string()}};
  // The file that cxf import names exists, so its failure can only come from the missing tree.
  std::ofstream(dir / "lib.cxf") << "<cc:CxF/>";
  for (auto args : commands) {
    auto r = T(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Root().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tintora data-tree install"), std::string::npos) << r.err;
  }
  // A tree folder without its common data is no tree either.
  fs::create_directories(Root() / "w");
  // With only Root()/w present, the same commands must still fail the same way.
  for (auto args : commands) {
    auto r = T(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(Root().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tintora data-tree install"), std::string::npos) << r.err;
  }
}

// Before any install, data-tree path already prints the root. A first install reports "installed"
// and writes r/cmn.
TEST_F(Documents, InstallLeavesAnExistingTreeAloneAndForceRenewsOnlyR) {
  auto path = T({"data-tree", "path"});
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, Root().string() + "\n");
  auto r = T({"data-tree", "install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed\t" + Root().string() + "\n");
  ASSERT_TRUE(fs::exists(Root() / "r" / "cmn" / "cie_d50.ill"));
  // A user illuminant in w, a junk file in r and a deleted file in r set up what each kind of
  // install may touch.
  std::ofstream(Root() / "w" / "cmn" / "mine.ill") << "KMILTEXT\nMy Lamp\n2 380 730 100 100\n";
  std::ofstream(Root() / "r" / "cmn" / "stale.ill") << "junk";
  fs::remove(Root() / "r" / "cmn" / "cie_d65.ill");
  // A plain install on an existing tree reports "present" and leaves r as it is, with the deleted
  // file still missing.
  r = T({"data-tree", "install"});
  EXPECT_EQ(r.out, "present\t" + Root().string() + "\n");
  EXPECT_FALSE(fs::exists(Root() / "r" / "cmn" / "cie_d65.ill"));
  // --force rebuilds r from scratch: the deleted file returns, the junk goes, and w is kept.
  r = T({"data-tree", "install", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "renewed\t" + Root().string() + "\n");
  EXPECT_TRUE(fs::exists(Root() / "r" / "cmn" / "cie_d65.ill"));
  EXPECT_FALSE(fs::exists(Root() / "r" / "cmn" / "stale.ill"));
  EXPECT_TRUE(fs::exists(Root() / "w" / "cmn" / "mine.ill"));
  // Nothing staged is left behind.
  for (const auto& e : fs::directory_iterator(Root())) EXPECT_TRUE(e.path().filename() == "r" || e.path().filename() == "w");
  // The lamp saved in w is listed by name among the illuminants.
  auto ills = T({"color", "illuminants"});
  EXPECT_NE(ills.out.find("My Lamp\t"), std::string::npos);
  EXPECT_EQ(T({"data-tree", "install", "--bogus"}).status, 2);
}

TEST_F(Documents, XyzAndLab) {
  Install();
  // A flat reflectance yields the default illuminant's white, with Y exactly 100.
  auto r = T({"color", "xyz", "1", "1", "1"});  // resampled: 1.0 at every band
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = Numbers(r.out);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 96.42, 0.3);
  EXPECT_EQ(v[1], 100.0);
  EXPECT_NEAR(v[2], 82.52, 0.3);
  // Under the named illuminant and observer, a flat 1.0 is white: L 100 with a and b both 0.
  r = T({"color", "lab", "--illuminant", "CIE Illuminant D65", "--observer", "10 degree", "1"});
  EXPECT_EQ(r.out, "100.0000\t0.0000\t0.0000\n");
  // --start: values from 400 nm; the grid holds 380 and 390 at the 400 nm value.
  auto a = T({"color", "lab", "--start", "400", "0.2", "0.2", "0.8"});
  auto b = T({"color", "lab", "0.2", "0.2", "0.2", "0.2", "0.8"});
  EXPECT_EQ(a.out, b.out);
  auto json = T({"--json", "color", "lab", "0.5"});
  EXPECT_NE(json.out.find("\"L\""), std::string::npos);
  // Bad names exit 1, while malformed, missing, non-finite or negative-start values and unknown
  // subcommands are usage errors that exit 2.
  struct Bad {
    std::vector<std::string> args;
    int status;
  } bad[] = {
      {{"color", "lab", "--illuminant", "Nowhere", "0.5"}, 1},
      {{"color", "lab", "--observer", "5 degree", "0.5"}, 1},
      {{"color", "lab"}, 2},
      {{"color", "lab", "abc"}, 2},
      {{"color", "lab", "nan"}, 2},
      {{"color", "lab", "--start", "-20", "0.5"}, 2},
      {{"color", "glow"}, 2},
  };
  for (const auto& c : bad) EXPECT_EQ(T(c.args).status, c.status) << c.args.back();
  std::vector<std::string> many = {"color", "lab"};
  // 1025 values fail with status 1 rather than being treated as a usage error.
  for (int i = 0; i < 1025; ++i) many.push_back("0.5");
  EXPECT_EQ(T(many).status, 1);
}

TEST_F(Documents, BatchModeReadsOneSpectrumPerLine) {
  Install();
  std::string in;
  for (int i = 0; i < 200; ++i) {
    // 200 lines of 36 values each; for example, i=3 and b=2 give 0.32. The output must have
    // exactly one line per input line.
    for (int b = 0; b < 36; ++b) in += (b ? " " : "") + std::to_string((i % 10) / 10.0 + 0.01 * (b % 5));
    in += "\n";
  }
  auto r = T({"color", "lab", "-"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 200);
  // A line with a non-number fails the whole batch with status 1.
  auto bad = T({"color", "lab", "-"}, "0.5 0.5\n0.5 x\n");
  EXPECT_EQ(bad.status, 1);
}

TEST_F(Documents, CctAndIlluminants) {
  Install();
  EXPECT_EQ(T({"color", "cct", "CIE Illuminant D65"}).out, "6500\n");
  // Illuminant names match regardless of case.
  EXPECT_EQ(T({"color", "cct", "cie illuminant d50"}).out, "5000\n");
  EXPECT_EQ(T({"color", "cct", "Nothing"}).status, 1);
  EXPECT_EQ(T({"color", "cct"}).status, 2);
  auto r = T({"color", "illuminants"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("CIE Illuminant D75\t7500\n"), std::string::npos) << r.out;
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 19);
  // Every illuminant of the tree against the CCT of the CIE tables (the
  // fluorescent lamps' lines count: F4 is 2940 K, F10 5000 K).
  int n = 0;
  // Each of the 19 reference whites for the 2 degree observer must have a CCT within 1.5%, so 6500
  // K allows ±97.5.
  for (const auto& ref : kcms_test::ReferenceWhites()) {
    if (ref.observer != "2 degree") continue;
    ++n;
    auto cct = T({"color", "cct", ref.illuminant});
    ASSERT_EQ(cct.status, 0) << ref.illuminant << ": " << cct.err;
    EXPECT_NEAR(std::stod(cct.out), ref.cct, 0.015 * ref.cct) << ref.illuminant;
  }
  EXPECT_EQ(n, 19);
}

TEST(ColorCli, DeltaE) {
  // The pair 50 0 0 and 53 4 0 differs by 3 in L and 4 in a, and the default formula gives their
  // plain Euclidean distance, 5.
  auto r = Tin({"color", "de", "--formula", "2", "50", "2.6772", "-79.7751", "50", "0", "-82.7485"});
  EXPECT_EQ(r.out, "2.0425\n");
  EXPECT_EQ(Tin({"color", "de", "50", "0", "0", "53", "4", "0"}).out, "5.0000\n");
  auto batch = Tin({"color", "de", "--formula", "4", "-"}, "50 0 0 52 0 0\n50 0 0 50 0 0\n");
  EXPECT_EQ(std::count(batch.out.begin(), batch.out.end(), '\n'), 2);
  // Formula 5 is refused as usage; three numbers, half a pair, exit 1.
  EXPECT_EQ(Tin({"color", "de", "--formula", "5", "1", "2", "3", "4", "5", "6"}).status, 2);
  EXPECT_EQ(Tin({"color", "de", "1", "2", "3"}).status, 1);
}

TEST(ColorCli, Density) {
  std::vector<std::string> args = {"color", "density", "--set", "3"};
  for (int i = 0; i < 36; ++i) args.push_back("0.1");
  // A reflectance of 0.1 at every band gives density -log10(0.1) = 1 in all four columns.
  EXPECT_EQ(Tin(args).out, "1.0000\t1.0000\t1.0000\t1.0000\t3\n");
  EXPECT_EQ(Tin({"color", "density", "--set", "9", "0.1"}).status, 2);
  // Zero reflectance prints 10.0000, not infinity, and the last field shows 3 with or without
  // --set 3.
  auto black = Tin({"color", "density", "0"});
  EXPECT_EQ(black.status, 0);
  EXPECT_EQ(black.out, "10.0000\t10.0000\t10.0000\t10.0000\t3\n");
}

}  // namespace
