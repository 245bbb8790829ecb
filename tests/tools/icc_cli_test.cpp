// tintora icc info|tags|eval as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli_run.h"

namespace {

// Runs the default tintora program; `input` is fed as standard input, which the "-" batch mode of
// eval reads.
tintora_test::Result Tintora(const std::vector<std::string>& args, const std::string& input = {}) {
  return tintora_test::Run(args, input);
}

// Gathers every regular .icc or .icm file from three system folders. The extension is lowered
// first, so "X.ICM" also counts. The error_code overload makes a missing folder give an end
// iterator rather than throw, so absent folders are skipped.
std::vector<std::string> SystemProfiles() {
  std::vector<std::string> out;
  for (const char* dir : {"/usr/share/color/icc", "/usr/share/color/icc/colord", "/usr/share/color/argyll/ref"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (e.is_regular_file() && (ext == ".icc" || ext == ".icm")) out.push_back(e.path().string());
    }
  }
  return out;
}

// Splits "key\tvalue" lines into a map. The value is everything after the first tab, lines without
// a tab are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) kv[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return kv;
}

// Every installed profile must give all eight info keys with a non-empty description, and its tag
// list must contain a desc entry.
TEST(IccCli, InfoReadsEveryInstalledProfile) {
  const auto profiles = SystemProfiles();
  ASSERT_FALSE(profiles.empty()) << "colord-data, icc-profiles-free and argyll-ref not installed";
  for (const auto& p : profiles) {
    auto r = Tintora({"icc", "info", p});
    EXPECT_EQ(r.status, 0) << p << ": " << r.err;
    auto kv = KeyValues(r.out);
    for (const char* key : {"size", "version", "class", "colorspace", "pcs", "intent", "creator", "description"})
      EXPECT_EQ(kv.count(key), 1u) << p << " lacks " << key;
    EXPECT_FALSE(kv["description"].empty()) << p;
    auto t = Tintora({"icc", "tags", p});
    EXPECT_EQ(t.status, 0) << p << ": " << t.err;
    EXPECT_NE(t.out.find("desc\t"), std::string::npos) << p;
  }
}

TEST(IccCli, InfoTagsAndEvalOfSrgb) {
  const std::string p = "/usr/share/color/icc/colord/sRGB.icc";
  ASSERT_TRUE(std::filesystem::exists(p)) << "colord-data not installed";
  auto kv = KeyValues(Tintora({"icc", "info", p}).out);
  EXPECT_EQ(kv["version"], "0440");
  EXPECT_EQ(kv["class"], "display");
  EXPECT_EQ(kv["colorspace"], "RGB");
  EXPECT_EQ(kv["pcs"], "XYZ");
  EXPECT_EQ(kv["description"], "sRGB");
  auto tags = Tintora({"icc", "tags", p});
  EXPECT_NE(tags.out.find("rTRC\tpara\t"), std::string::npos) << tags.out;

  // With no --pcs the output is Lab, so device white 1 1 1 should come out near L 100, a 0, b 0.
  auto white = Tintora({"icc", "eval", p, "1", "1", "1"});
  EXPECT_EQ(white.status, 0) << white.err;
  // The colorants are stored as s15Fixed16: white lands within a few 1/10000.
  EXPECT_EQ(white.out, "100.0006\t-0.0020\t0.0018\n");
  auto xyz = Tintora({"icc", "eval", p, "--pcs", "xyz", "1", "1", "1"});
  // The same white in XYZ, with Y scaled to 100, lands near the D50 white point.
  EXPECT_EQ(xyz.out, "96.4203\t100.0015\t82.4890\n");
  // --inverse runs Lab back to device values: 100 0 0 gives white.
  auto back = Tintora({"icc", "eval", p, "--inverse", "100", "0", "0"});
  EXPECT_EQ(back.out, "1.0000\t1.0000\t1.0000\n");
  // Four input lines, one of them blank, must give three output lines. So a blank line is skipped,
  // and both space-separated and comma-separated values are read.
  auto batch = Tintora({"icc", "eval", p, "-"}, "0 0 0\n1 1 1\n\n0.5,0.5,0.5\n");
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(std::count(batch.out.begin(), batch.out.end(), '\n'), 3);
  // --json goes before the subcommand and switches the output to JSON with named components.
  auto json = Tintora({"--json", "icc", "eval", p, "1", "0", "0"});
  EXPECT_NE(json.out.find("\"L\""), std::string::npos) << json.out;
}

TEST(IccCli, Errors) {
  const std::string p = "/usr/share/color/icc/colord/sRGB.icc";
  auto missing = Tintora({"icc", "info", "/nonexistent.icc"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Unable to open file </nonexistent.icc>"), std::string::npos) << missing.err;
  // Usage errors exit 2: a missing or unknown subcommand, eval without values, intent 4, or an
  // unknown connection space.
  EXPECT_EQ(Tintora({"icc"}).status, 2);
  EXPECT_EQ(Tintora({"icc", "frob", p}).status, 2);
  EXPECT_EQ(Tintora({"icc", "eval", p}).status, 2);
  EXPECT_EQ(Tintora({"icc", "eval", p, "--intent", "4", "0", "0", "0"}).status, 2);
  EXPECT_EQ(Tintora({"icc", "eval", p, "--pcs", "luv", "0", "0", "0"}).status, 2);
  ASSERT_TRUE(std::filesystem::exists(p)) << "colord-data not installed";
  // Too few values is a usage error (2) on the command line, but a runtime failure (1) when it
  // arrives as a batch input line.
  EXPECT_EQ(Tintora({"icc", "eval", p, "0.5", "0.5"}).status, 2);
  EXPECT_EQ(Tintora({"icc", "eval", p, "-"}, "0.5 0.5\n").status, 1);
  // An abstract profile evaluates device to device.
  const std::string abst = "/usr/share/color/icc/CineLogCurve.icc";
  ASSERT_TRUE(std::filesystem::exists(abst)) << "icc-profiles-free not installed";
  // The abstract profile must still evaluate three input values without error.
  EXPECT_EQ(Tintora({"icc", "eval", abst, "0.5", "0.5", "0.5"}).status, 0);
}

}  // namespace
