// tintora convert through the process links, checked against lcms2's
// transicc over the same profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

using tintora_test::DeltaE00;
using tintora_test::NumberRows;

class Convert : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    profile = (Root() / "r/icc/ISOCoated_v2_eci.icc").string();
    ASSERT_TRUE(fs::exists(profile)) << "the data tree has no ISOCoated_v2_eci.icc";
  }
  // transicc over a file of input lines; its output rows.
  std::vector<std::vector<double>> Transicc(const std::string& args, const std::string& input) {
    const fs::path in = dir / "transicc_in.txt";
    std::ofstream(in) << input;
    const std::string cmd = "transicc -n " + args + " < '" + in.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return NumberRows(out);
  }
  int StoredLinks() {
    std::ifstream f(Root() / "w/cmn/voved_proc_link.res");
    std::string line;
    int n = 0;
    while (std::getline(f, line))
      if (line.rfind("[link_0", 0) == 0) ++n;
    return n;
  }
  std::string profile;
};

TEST_F(Convert, SrgbThroughIsoCoatedToLabAgreesWithLcms) {
  ASSERT_TRUE(fs::exists("/usr/bin/transicc")) << "transicc (liblcms2-utils) not installed";
  std::string ours, theirs;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(0, 255);
  std::vector<std::array<int, 3>> rgb;
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 51)
      for (int b = 0; b <= 255; b += 51) rgb.push_back({r, g, b});
  for (int i = 0; i < 100; ++i) rgb.push_back({u(rng), u(rng), u(rng)});
  for (const auto& c : rgb) {
    ours += std::to_string(c[0] / 255.0) + " " + std::to_string(c[1] / 255.0) + " " + std::to_string(c[2] / 255.0) + "\n";
    theirs += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  }
  auto cmykRun = T({"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "--intent", "1", "--show-gamut", "-"}, ours);
  ASSERT_EQ(cmykRun.status, 0) << cmykRun.err;
  const auto cmyk = NumberRows(cmykRun.out);
  ASSERT_EQ(cmyk.size(), rgb.size());
  std::string cmykLines;
  for (const auto& r : cmyk) cmykLines += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]) + "\n";
  auto labRun = T({"convert", "--from", "ISOCoated_v2_eci.icc", "--to", "lab", "--intent", "1", "-"}, cmykLines);
  ASSERT_EQ(labRun.status, 0) << labRun.err;
  const auto lab = NumberRows(labRun.out);
  ASSERT_EQ(lab.size(), rgb.size());

  const auto lcmsCmyk = Transicc("-t1 -i '*sRGB' -o '" + profile + "'", theirs);
  ASSERT_EQ(lcmsCmyk.size(), rgb.size());
  std::string lcmsCmykLines;
  for (const auto& r : lcmsCmyk) lcmsCmykLines += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]) + "\n";
  const auto lcmsLab = Transicc("-t1 -i '" + profile + "' -o '*Lab'", lcmsCmykLines);
  ASSERT_EQ(lcmsLab.size(), rgb.size());
  double sum = 0, worst = 0;
  int n = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (cmyk[i][4] < 0) continue;  // outside the gamut of the press
    const double d = DeltaE00(lab[i].data(), lcmsLab[i].data());
    sum += d;
    worst = std::max(worst, d);
    ++n;
  }
  ASSERT_GT(n, 50);
  std::printf("sRGB -> ISOCoated_v2_eci.icc -> Lab against lcms2: mean dE00 %.3f, worst %.3f over %d colors in gamut\n",
              sum / n, worst, n);
  EXPECT_LT(sum / n, 1.0) << "worst " << worst;
}

TEST_F(Convert, SecondRunReusesTheStoredLink) {
  const std::vector<std::string> args = {"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "0.2", "0.4", "0.6"};
  auto first = T(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(StoredLinks(), 1);
  auto second = T(args);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(StoredLinks(), 1);
  // Another intent is another link.
  std::vector<std::string> abs = args;
  abs.insert(abs.begin() + 5, {"--intent", "3"});
  ASSERT_EQ(T(abs).status, 0);
  EXPECT_EQ(StoredLinks(), 2);
  // The ICC profile also converts to the engine's own processes and to XYZ.
  for (const char* to : {"cromalin", "xyz", "calibrator"}) {
    auto r = T({"convert", "--from", "ISOCoated_v2_eci.icc", "--to", to, "--show-gamut", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 0) << to << ": " << r.err;
  }
}

TEST_F(Convert, BadArgumentsAndProcesses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"convert", "--from", "calibrator", "--to", "lab", "--intent", "7", "1", "1", "1"}, 2, ""},
      {{"convert", "--from", "calibrator", "--to", "lab"}, 2, ""},
      {{"convert", "--from", "nowhere", "--to", "lab", "1", "1", "1"}, 1, "nowhere"},
      {{"convert", "--from", "calibrator", "--to", "lab", "1", "1"}, 1, "takes 3 values"},
      {{"convert", "--from", "calibrator", "--to", "cromalin", "--illuminant", "Moonlight", "1", "1", "1"}, 1, "Wrong proposed illuminant"},
      {{"convert", "--from", "calibrator", "--to", "lab", "--illuminant", "Moonlight", "1", "1", "1"}, 1, "lab_Moonlight not found"},
      {{"convert", "--from", "calibrator", "--to", "lab", "--observer", "10 degree", "1", "1", "1"}, 1, "observer"},
  };
  for (const auto& c : cases) {
    auto r = T(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2] << " " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
