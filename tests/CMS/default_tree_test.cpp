// The default processes of the data tree made by the build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CMS/CMSEngine.h"
#include "CMS/Proc.h"
#include "KernelCMS/LabSpace.h"
#include "cms_test_util.h"
#include "platform/platform.h"

using namespace kcms;

namespace {

using namespace cms;

class DefaultTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertion stops the test before Start when the data tree was never built, so a missing
    // tree shows as this message and not as a failed start.
    ASSERT_TRUE(platform::IsDirectory(cms_test::DefaultTree() + "/r/cmn")) << "no data tree built";
    ASSERT_EQ(engine.Start(cms_test::DefaultTree()), 0);
    fac = engine.Processes();
  }
  // Converts device values of any process to Lab: ToXYZ first, then Lab relative to that process's
  // own connection white. A false ToXYZ is recorded as a failure but does not stop the caller.
  TTriple Lab(const TProc& p, const double* v) {
    double xyz[3], w[3];
    EXPECT_TRUE(p.ToXYZ(v, xyz));
    p.ConnectionWhite(w);
    TLabSpace space(w[0], w[1], w[2]);
    TTriple lab;
    space.XYZToLab({xyz[0], xyz[1], xyz[2]}, lab);
    return lab;
  }
  TCMSEngine engine;
  std::shared_ptr<TProcFac> fac;
};

TEST_F(DefaultTree, ListsTheDefaultProcesses) {
  std::vector<std::string> names;
  for (const auto& h : fac->List()) names.push_back(h.name);
  for (const char* n : {"lab", "xyz", "spec", "calibrator", "cromalin"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

// A second engine is started here because the fixture's engine started before msgs existed. Only
// messages logged after msgs is created are captured.
TEST_F(DefaultTree, StartAndStopAreLogged) {
  cms_test::Messages msgs;
  TCMSEngine e;
  ASSERT_EQ(e.Start(cms_test::DefaultTree()), 0);
  e.Stop();
  const std::vector<std::string> steps = {"Loading CMS Database on ", "Loading Illuminants...", "Loading Profiles...",
                                          "CMS Database Loaded.", "Unloading Profiles..."};
  // The index only moves forward, so the steps must appear in this order. A matching message keeps
  // its index, so the next step's search starts at that same message.
  std::size_t at = 0;
  for (const auto& s : steps) {
    while (at < msgs.messages.size() && msgs.messages[at].text.find(s) == std::string::npos) ++at;
    // Once one step is not found, the index stays at the end and every later step also fails, so
    // the first failing step is the one to look at.
    EXPECT_LT(at, msgs.messages.size()) << s << "\n" << msgs.All();
  }
}

TEST_F(DefaultTree, CalibratorIsSRGBUnderD50) {
  auto cal = fac->Find("calibrator");
  ASSERT_TRUE(cal);
  EXPECT_EQ(cal->Type(), "mon");
  const double white[3] = {1, 1, 1}, red[3] = {1, 0, 0};
  // The monitor's white, all channels at 1, must reach L 100 against the process's own white.
  EXPECT_NEAR(Lab(*cal, white)[0], 100.0, 0.01);
  // sRGB red adapted to D50 (ICC): L 54.29, a 80.81, b 69.89.
  const TTriple published{54.29, 80.81, 69.89};
  EXPECT_LT(TLabSpace::Difference(Lab(*cal, red), published, kDeltaE2000), 1.0);
  // The inverse of the monitor is exact inside its gamut.
  const double v[3] = {0.25, 0.5, 0.75};
  double xyz[3], back[3], d;
  ASSERT_TRUE(cal->ToXYZ(v, xyz));
  ASSERT_TRUE(cal->FromXYZ(xyz, back, d));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], v[i], 1e-9);
}

struct Patch {
  double cmyk[4];
  TTriple lab;
};

// Reads the measurement file into patches; a missing file yields an empty vector. Only rows
// between BEGIN_DATA and END_DATA are used, as id, four CMYK percentages, XYZ (discarded) and Lab.
// Rows that fail to parse are skipped.
std::vector<Patch> Fogra39() {
  std::vector<Patch> out;
  std::ifstream in("/usr/share/color/icc/FOGRA39L.ti3");
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF files; without it the BEGIN_DATA and END_DATA markers
    // would never match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BEGIN_DATA") data = true;
    else if (line == "END_DATA") data = false;
    else if (data) {
      std::istringstream ls(line);
      int id;
      double x, y, z;
      Patch p;
      if (ls >> id >> p.cmyk[0] >> p.cmyk[1] >> p.cmyk[2] >> p.cmyk[3] >> x >> y >> z >> p.lab[0] >> p.lab[1] >> p.lab[2]) {
        // Percentages become fractions, so 50 becomes 0.5, the range ToXYZ takes.
        for (double& c : p.cmyk) c /= 100.0;
        out.push_back(p);
      }
    }
  }
  return out;
}

TEST_F(DefaultTree, CromalinReproducesTheFogra39Primaries) {
  auto cro = fac->Find("cromalin");
  ASSERT_TRUE(cro);
  EXPECT_EQ(cro->NrInks(), 4);
  EXPECT_EQ(cro->KInk(), 3);
  EXPECT_EQ(cro->MeasCondition(), "FOGRA39");
  auto patches = Fogra39();
  ASSERT_FALSE(patches.empty()) << "FOGRA39L.ti3 not installed";
  ASSERT_EQ(patches.size(), 1617u);
  int primaries = 0;
  double sum = 0, worst = 0;
  for (const auto& p : patches) {
    const double de = TLabSpace::Difference(Lab(*cro, p.cmyk), p.lab, kDeltaE2000);
    sum += de;
    worst = std::max(worst, de);
    bool corner = true;
    // A corner patch has every ink at 0 or 1, which gives 2^4 = 16 combinations; more than 16 are
    // allowed when the chart repeats some of them.
    for (double c : p.cmyk) corner = corner && (c == 0 || c == 1);
    if (corner) {
      ++primaries;
      EXPECT_LT(de, 0.5) << p.cmyk[0] << " " << p.cmyk[1] << " " << p.cmyk[2] << " " << p.cmyk[3];
    }
  }
  EXPECT_GE(primaries, 16);
  const double mean = sum / static_cast<double>(patches.size());
  std::printf("cromalin against FOGRA39L (%zu patches): mean dE00 %.3f, max %.3f\n", patches.size(), mean, worst);
  // Measured 1.88 (max 5.3): the Neugebauer model with effective coverages.
  EXPECT_LT(mean, 2.5);
}

TEST_F(DefaultTree, CromalinInverseRoundTripsInsideTheGamut) {
  auto cro = fac->Find("cromalin");
  ASSERT_TRUE(cro);
  double worst = 0;
  int n = 0;
  // The inverse is judged in Lab and not by device values, because different CMYK can give the
  // same color when black replaces part of C, M and Y.
  for (double c = 0; c <= 1.0; c += 0.2)
    for (double m = 0; m <= 1.0; m += 0.2)
      for (double y = 0; y <= 1.0; y += 0.2)
        for (double k : {0.0, 0.3, 0.7}) {
          const double v[4] = {c, m, y, k};
          double xyz[3], back[4], d = 0;
          ASSERT_TRUE(cro->ToXYZ(v, xyz));
          ASSERT_TRUE(cro->FromXYZ(xyz, back, d));
          const TTriple a = Lab(*cro, v), b = Lab(*cro, back);
          const double de = TLabSpace::Difference(b, a, kDeltaE2000);
          worst = std::max(worst, de);
          EXPECT_LT(de, 0.5) << c << " " << m << " " << y << " " << k << " -> " << back[0] << " " << back[1] << " "
                             << back[2] << " " << back[3];
          // For colors the process made itself, the reported distance must stay above -0.5, the
          // margin that still counts as inside.
          EXPECT_GE(d, -0.5);
          ++n;
        }
  std::printf("cromalin round trip over %d colors: worst dE00 %.4f\n", n, worst);
}

TEST_F(DefaultTree, CromalinBlackGenerationAndOutOfGamutDistance) {
  auto cro = fac->Find("cromalin");
  ASSERT_TRUE(cro);
  auto lab = fac->Find("lab");
  ASSERT_TRUE(lab);
  // A neutral mid grey takes black; a light tint does not.
  const double grey[3] = {45, 0, 0}, tint[3] = {85, 5, 5}, neon[3] = {60, 120, 0};
  double xyz[3], dev[4], d;
  ASSERT_TRUE(lab->ToXYZ(grey, xyz));
  ASSERT_TRUE(cro->FromXYZ(xyz, dev, d));
  EXPECT_GT(dev[3], 0.1);
  EXPECT_GE(d, -0.05);
  ASSERT_TRUE(lab->ToXYZ(tint, xyz));
  ASSERT_TRUE(cro->FromXYZ(xyz, dev, d));
  EXPECT_DOUBLE_EQ(dev[3], 0.0);
  ASSERT_TRUE(lab->ToXYZ(neon, xyz));
  ASSERT_TRUE(cro->FromXYZ(xyz, dev, d));
  EXPECT_LT(d, -10);
  for (double v : dev) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST_F(DefaultTree, SpectralProcessUsesTheLoadedIlluminant) {
  auto spec = fac->Find("spec");
  ASSERT_TRUE(spec);
  // Thirty-six bands of reflectance 1 form a perfect white, which must integrate to the connection
  // white with Y at 100.
  std::vector<double> ones(36, 1.0);
  double xyz[3], w[3];
  ASSERT_TRUE(spec->ToXYZ(ones.data(), xyz));
  spec->ConnectionWhite(w);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(xyz[c], w[c], 1e-9);
  EXPECT_NEAR(xyz[1], 100, 1e-6);
  double refl[36];
  ASSERT_TRUE(spec->ToSpectrum(ones.data(), refl));
  EXPECT_TRUE(spec->IsSpectral());
}

}  // namespace
