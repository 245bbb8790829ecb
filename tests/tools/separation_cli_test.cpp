// tintora convert --param: black generation and ink limits as a user sets
// them on the command line, checked on what the program prints.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using tintora_test::DeltaE00;
using tintora_test::NumberRows;

class ConvertParams : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // An ASSERT in the base SetUp only returns from that method, so this check stops the fixture
    // from going on after it failed.
    if (HasFatalFailure()) return;
    // The build makes the ICC profile (argyll, icc-profiles-free): without it the test fails.
    ASSERT_TRUE(fs::exists(Root() / "r/icc/ISOCoated_v2_eci.icc"));
  }
  // One line per color for batch mode.
  static std::string Lines(const std::vector<std::vector<double>>& colors) {
    std::string s;
    for (const auto& c : colors) {
      // std::to_string prints six decimals: {50, 0, 0} becomes "50.000000 0.000000 0.000000".
      for (std::size_t i = 0; i < c.size(); ++i) s += (i ? " " : "") + std::to_string(c[i]);
      s += "\n";
    }
    return s;
  }
  std::vector<std::vector<double>> Convert(const std::string& from, const std::string& to,
                                           const std::vector<std::string>& params,
                                           const std::vector<std::vector<double>>& colors) {
    // Each parameter becomes its own --param pair; the trailing "-" goes with the batch text
    // passed to T, and one output row per input line is expected.
    std::vector<std::string> args = {"convert", "--from", from, "--to", to};
    for (const auto& p : params) args.insert(args.end(), {"--param", p});
    args.push_back("-");
    auto r = T(args, Lines(colors));
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = NumberRows(r.out);
    EXPECT_EQ(rows.size(), colors.size());
    return rows;
  }
  static std::vector<std::vector<double>> DarkSaturated() {
    std::vector<std::vector<double>> v;
    // 6 lightnesses, 12 hues and 6 chromas give 432 Lab colors; C = 0 gives the six grays, and h =
    // 90, C = 40 gives a near 0, b = 40.
    for (double L : {5.0, 10.0, 15.0, 20.0, 30.0, 40.0})
      for (int h = 0; h < 360; h += 30)
        for (double C : {0.0, 20.0, 40.0, 60.0, 80.0, 100.0})
          v.push_back({L, C * std::cos(h * M_PI / 180), C * std::sin(h * M_PI / 180)});
    return v;
  }
  int StoredLinks() {
    // Counts lines that begin with "[link_0"; rfind from position 0 matches only at the start. A
    // missing file counts as zero.
    std::ifstream f(Root() / "w/cmn/voved_proc_link.res");
    int n = 0;
    for (std::string line; std::getline(f, line);)
      if (line.rfind("[link_0", 0) == 0) ++n;
    return n;
  }
};

TEST_F(ConvertParams, InkLimitsHoldOverDarkSaturatedColors) {
  const auto grid = DarkSaturated();
  for (const char* to : {"cromalin", "ISOCoated_v2_eci.icc"}) {
    SCOPED_TRACE(to);
    double total = 0, black = 0;
    // The four printed numbers are fractions of full coverage, so the limit of 260 % is a sum of
    // 2.6.
    for (const auto& v : Convert("lab", to, {"gcr_tac=260"}, grid)) total = std::max(total, v[0] + v[1] + v[2] + v[3]);
    // Printed with four decimals, the total stays within 260 %.
    EXPECT_LE(total, 2.6);
    // The lower bound shows the limit is reached and not only kept by colors far below it.
    EXPECT_GT(total, 2.5);
    for (const auto& v : Convert("lab", to, {"gcr_max_k=50"}, grid)) black = std::max(black, v[3]);
    EXPECT_LE(black, 0.5);
    // In the same way black must come near the 50 % cap, not just stay under it.
    EXPECT_GT(black, 0.45);
  }
}

TEST_F(ConvertParams, RaisingTheStrengthTradesChromaticInkForBlackOnGrays) {
  std::vector<std::vector<double>> ramp;
  // Sixteen grays, L = 20 to 95 in steps of 5.
  for (double L = 20; L <= 95; L += 5) ramp.push_back({L, 0, 0});
  for (const char* to : {"cromalin", "ISOCoated_v2_eci.icc"}) {
    SCOPED_TRACE(to);
    std::vector<std::vector<std::vector<double>>> seps;
    for (const char* str : {"gcr_str=0", "gcr_str=50", "gcr_str=100"}) {
      seps.push_back(Convert("lab", to, {str}, ramp));
      // Every gray prints within 1 ΔE00 of its Lab.
      const auto back = Convert(to, "lab", {}, seps.back());
      for (std::size_t i = 0; i < ramp.size(); ++i)
        EXPECT_LT(DeltaE00(back[i].data(), ramp[i].data()), 1.0) << str << " L " << ramp[i][0];
    }
    double blackGain = 0, chromaticLoss = 0;
    for (std::size_t i = 0; i < ramp.size(); ++i)
      for (std::size_t s = 1; s < seps.size(); ++s) {
        // Each strength is compared with the one before it; 0.002 and 0.006 leave room for values
        // printed with four decimals.
        const auto &a = seps[s - 1][i], &b = seps[s][i];
        EXPECT_GE(b[3], a[3] - 0.002) << "L " << ramp[i][0];
        EXPECT_LE(b[0] + b[1] + b[2], a[0] + a[1] + a[2] + 0.006) << "L " << ramp[i][0];
        blackGain += b[3] - a[3];
        chromaticLoss += (a[0] + a[1] + a[2]) - (b[0] + b[1] + b[2]);
      }
    // The sums run over 16 grays and two steps, 32 pairs, so these totals need a real shift and
    // not just one gray.
    EXPECT_GT(blackGain, 1.0);
    EXPECT_GT(chromaticLoss, 2.0);
  }
}

TEST_F(ConvertParams, UnknownKeysAndBadValuesAreUsageErrors) {
  struct Case {
    const char* param;
    const char* message;
  };
  for (const Case& c : {Case{"gcr_strength=50", "unknown link parameter \"gcr_strength\""},
                        Case{"gcr_tac", "--param needs KEY=VALUE"},
                        Case{"=5", "--param needs KEY=VALUE"},
                        Case{"gcr_max_k=120", "gcr_max_k: expected a coverage from 0 to 100"},
                        Case{"CMYK Policy=Keep", "CMYK Policy: expected Convert or Preserve Black"}}) {
    // A single color given as arguments, without batch input.
    auto r = T({"convert", "--from", "lab", "--to", "cromalin", "--param", c.param, "50", "0", "0"});
    EXPECT_EQ(r.status, 2) << c.param;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tintora convert"), std::string::npos) << r.err;
  }
  // Keys with blanks are one argument.
  auto r = T({"convert", "--from", "lab", "--to", "cromalin", "--param", "gamut mapping technique=Focus", "--param",
              "Output Channels=7", "50", "0", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(NumberRows(r.out).size(), 1u);
  // With these two parameters the fourth printed number of the single row must be exactly zero.
  EXPECT_EQ(NumberRows(r.out)[0][3], 0.0);
}

TEST_F(ConvertParams, ParametersArePartOfTheStoredLink) {
  const std::vector<std::vector<double>> gray = {{0.5, 0.5, 0.5}};
  // Two strengths give two links in the store; repeating gcr_str=100 later must reuse its link, so
  // the count stays 2.
  const auto plain = Convert("calibrator", "cromalin", {"gcr_str=0"}, gray);
  const auto heavy = Convert("calibrator", "cromalin", {"gcr_str=100"}, gray);
  EXPECT_EQ(StoredLinks(), 2);
  // Full strength must add at least 5 % more black than zero strength on this mid gray.
  EXPECT_GT(heavy[0][3], plain[0][3] + 0.05);
  // The reused link must give exactly the same numbers, not just close ones.
  EXPECT_EQ(Convert("calibrator", "cromalin", {"gcr_str=100"}, gray), heavy);
  EXPECT_EQ(StoredLinks(), 2);
}

}  // namespace
