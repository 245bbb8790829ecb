// `tintora icc eval` against independent CMMs: lcms2's transicc (relative and
// absolute colorimetric) and ArgyllCMS's xicclu (perceptual on the CMYK
// profile). Skipped when the programs or profiles are not installed.
#include <cmath>
#include <memory>

#include "ICC/ICCProf.h"
#include "icc_test_util.h"

namespace {

using namespace icc_test;

// CIE76 ΔE: Euclidean distance over the first three values of each row.
double DeltaE(const std::vector<double>& a, const std::vector<double>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// TINTORA_BINARY_DIR must be defined by the build.
std::string Tintora() { return TINTORA_BINARY_DIR "/bin/tintora"; }

// Grid of device values 0..1.
std::vector<std::vector<double>> DeviceGrid(int channels) {
  // Steps per channel: 21 for gray, 7 for RGB, 5 otherwise, giving 21, 343 or 625 points.
  const int steps = channels == 1 ? 21 : channels == 3 ? 7 : 5;
  std::vector<std::vector<double>> grid;
  // idx works like an odometer with the last channel as the fastest digit.
  std::vector<int> idx(std::size_t(channels), 0);
  while (true) {
    std::vector<double> v;
    for (int i : idx) v.push_back(double(i) / (steps - 1));
    grid.push_back(v);
    int k = channels - 1;
    while (k >= 0 && ++idx[std::size_t(k)] == steps) idx[std::size_t(k--)] = 0;
    if (k < 0) break;
  }
  return grid;
}

// Rows are written with six decimals, space-separated and scaled; 0.5 at scale 255 becomes
// "127.500000".
std::string Lines(const std::vector<std::vector<double>>& rows, double scale) {
  std::string s;
  char buf[64];
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%s%.6f", i ? " " : "", r[i] * scale);
      s += buf;
    }
    s += "\n";
  }
  return s;
}

struct Stats {
  double mean = 0, max = 0;
  // A failed ASSERT returns from Add early; row counts must match and each row needs at least
  // three numbers.
  void Add(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    ASSERT_EQ(a.size(), b.size());
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_GE(a[i].size(), 3u);
      ASSERT_GE(b[i].size(), 3u);
      double d = DeltaE(a[i], b[i]);
      sum += d;
      // max keeps growing across calls, while mean holds only the latest call's rows.
      max = std::max(max, d);
    }
    mean = a.empty() ? 0 : sum / double(a.size());
  }
};

// Device scale of transicc's plain numbers: 0..255 for RGB and gray, 0..100 for CMYK.
double TransiccScale(int channels) { return channels == 4 ? 100.0 : 255.0; }

struct Case {
  const char* name;
  std::string path;
  int channels;
};

// Each Case becomes one instance of the comparison.
class TransiccComparison : public ::testing::TestWithParam<Case> {};

// Builds a version 4 RGB profile with Lab connection space from mAB/mBA
// tables sampled from sRGB (through this engine), so that lcms2 and the
// engine evaluate the same v4 tables.
std::string MakeV4LabProfile(const TempDir& tmp) {
  // Every failure returns an empty path, which the caller's Exists check then rejects.
  icc::TICCDeviceProf srgb;
  if (!srgb.Open("/usr/share/color/icc/sRGB.icc")) return {};
  auto fwd = srgb.Method("MatrixLAB"), inv = srgb.Method("InvMatrixLab");
  if (!fwd || !inv) return {};
  // Parametric function type 0 is the pure power curve y = x^g.
  auto gammaCurve = [](double g) {
    auto c = std::make_shared<icc::TICCParametricCurveType>();
    c->functionType = 0;
    c->p[0] = g;
    return c;
  };
  // 17 nodes per axis, 4913 in all.
  const int g = 17;
  auto a2b = std::make_shared<icc::TICCLutA2BType>();
  a2b->inChannels = a2b->outChannels = 3;
  auto clut = std::make_shared<icc::TICCClut>();
  clut->grid = {g, g, g};
  clut->outputs = 3;
  for (int r = 0; r < g; ++r)
    for (int gg = 0; gg < g; ++gg)
      for (int b = 0; b < g; ++b) {
        // The A curves apply x^(1/2.2): a node u stands for device u^2.2.
        double dev[3] = {std::pow(r / double(g - 1), 2.2), std::pow(gg / double(g - 1), 2.2),
                         std::pow(b / double(g - 1), 2.2)};
        double lab[3];
        fwd->Eval(dev, lab);
        // Lab is encoded into 0..1 as L/100 and (a+128)/255; a = −20 gives 108/255 ≈ 0.424. Values
        // outside the range are clamped.
        clut->data.push_back(std::clamp(lab[0] / 100.0, 0.0, 1.0));
        clut->data.push_back(std::clamp((lab[1] + 128.0) / 255.0, 0.0, 1.0));
        clut->data.push_back(std::clamp((lab[2] + 128.0) / 255.0, 0.0, 1.0));
      }
  clut->MakeStrides();
  a2b->clut = clut;
  for (int i = 0; i < 3; ++i) {
    // A curves apply gamma 1/2.2, M curves are default sampled curves, and B curves have gamma 1.
    a2b->aCurves.push_back(gammaCurve(1.0 / 2.2));
    a2b->mCurves.push_back(std::make_shared<icc::TICCSampledCurveType>());
    a2b->bCurves.push_back(gammaCurve(1.0));
  }
  a2b->hasMatrix = true;  // identity with no offset
  auto b2a = std::make_shared<icc::TICCLutB2AType>();
  b2a->inChannels = b2a->outChannels = 3;
  auto clut2 = std::make_shared<icc::TICCClut>();
  clut2->grid = {g, g, g};
  clut2->outputs = 3;
  for (int l = 0; l < g; ++l)
    for (int a = 0; a < g; ++a)
      for (int b = 0; b < g; ++b) {
        // Nodes span L 0..100 and a, b −128..127; node 8 of 16 gives L 50 and a = 127.5 − 128 =
        // −0.5.
        double lab[3] = {100.0 * l / (g - 1), 255.0 * a / (g - 1) - 128.0, 255.0 * b / (g - 1) - 128.0};
        double dev[3];
        inv->Eval(lab, dev);
        // Device values go into the grid unclamped.
        for (double d : dev) clut2->data.push_back(d);
      }
  clut2->MakeStrides();
  b2a->clut = clut2;
  for (int i = 0; i < 3; ++i) {
    b2a->bCurves.push_back(gammaCurve(1.0));
    b2a->aCurves.push_back(std::make_shared<icc::TICCSampledCurveType>());
  }
  icc::TICCProf p;
  // The same tables serve intents 0 and 1 in both directions.
  p.Create(icc::Sig("prtr"), icc::Sig("RGB "), icc::Sig("Lab "), 0x04300000);
  p.SetTag(icc::Sig("wtpt"), std::make_shared<icc::TICCXYZType>(icc::TXYZNumber{0.9642, 1.0, 0.8249}));
  p.SetTag(icc::Sig("A2B0"), a2b);
  p.SetTag(icc::Sig("A2B1"), a2b);
  p.SetTag(icc::Sig("B2A0"), b2a);
  p.SetTag(icc::Sig("B2A1"), b2a);
  const std::string path = tmp.Sub("v4lab.icc");
  if (!p.Save(path, "Tintora v4 Lab test profile")) return {};
  return path;
}

void CompareWithTransicc(const std::string& profile, int channels, int intent, const TempDir& tmp) {
  const std::string transicc = FindProgram("transicc");
  const std::string t = " -t" + std::to_string(intent);
  // The engine is fed 0..1 values while transicc gets the same grid scaled to its own range.
  const double scale = TransiccScale(channels);
  const auto grid = DeviceGrid(channels);
  const std::string it = std::to_string(intent);

  // Forward: device -> Lab.
  auto ours = Numbers(Shell(Tintora() + " icc eval '" + profile + "' --intent " + it + " -", Lines(grid, 1.0), tmp));
  auto ref = Numbers(Shell(transicc + " -n" + t + " -i '" + profile + "' -o '*Lab'", Lines(grid, scale), tmp));
  Stats fwd;
  fwd.Add(ours, ref);
  // Both the mean and the maximum ΔE must stay within bounds.
  EXPECT_LT(fwd.mean, 0.1) << profile << " forward";
  EXPECT_LT(fwd.max, 0.5) << profile << " forward";

  // Forward to XYZ (Y = 100 for the white).
  auto oursXYZ = Numbers(Shell(Tintora() + " icc eval '" + profile + "' --pcs xyz --intent " + it + " -", Lines(grid, 1.0), tmp));
  auto refXYZ = Numbers(Shell(transicc + " -n" + t + " -i '" + profile + "' -o '*XYZ'", Lines(grid, scale), tmp));
  ASSERT_EQ(oursXYZ.size(), refXYZ.size());
  double maxXYZ = 0;
  for (std::size_t i = 0; i < oursXYZ.size(); ++i)
    for (int k = 0; k < 3; ++k) maxXYZ = std::max(maxXYZ, std::fabs(oursXYZ[i][std::size_t(k)] - refXYZ[i][std::size_t(k)]));
  EXPECT_LT(maxXYZ, 0.25) << profile << " forward XYZ";

  // Inverse: the Lab values of the grid back to device values; both results
  // are judged by their colors (lcms2's forward direction).
  ASSERT_FALSE(ref.empty()) << "transicc gave no values for " << profile;
  std::vector<std::vector<double>> labs;
  // transicc's forward Lab results, cut to three values per row, become the inverse inputs for
  // both engines.
  for (const auto& r : ref) labs.push_back({r[0], r[1], r[2]});
  auto oursDev = Numbers(Shell(Tintora() + " icc eval '" + profile + "' --inverse --intent " + it + " -", Lines(labs, 1.0), tmp));
  auto refDev = Numbers(Shell(transicc + " -n" + t + " -i '*Lab' -o '" + profile + "'", Lines(labs, 1.0), tmp));
  ASSERT_EQ(oursDev.size(), refDev.size());
  // The engine's device values are rescaled into transicc's range; transicc's own device output is
  // already in that range, so its scale is 1.
  auto oursBack = Numbers(Shell(transicc + " -n" + t + " -i '" + profile + "' -o '*Lab'", Lines(oursDev, scale), tmp));
  auto refBack = Numbers(Shell(transicc + " -n" + t + " -i '" + profile + "' -o '*Lab'", Lines(refDev, 1.0), tmp));
  Stats inv;
  inv.Add(oursBack, refBack);
  EXPECT_LT(inv.mean, 0.1) << profile << " inverse";
  EXPECT_LT(inv.max, 0.5) << profile << " inverse";
  std::printf("%s intent %d: forward mean %.4f max %.4f, inverse mean %.4f max %.4f\n", profile.c_str(), intent,
              fwd.mean, fwd.max, inv.mean, inv.max);
}

TEST_P(TransiccComparison, RelativeColorimetricForwardAndInverse) {
  const Case& c = GetParam();
  ASSERT_FALSE(FindProgram("transicc").empty()) << "transicc (liblcms2-utils) not installed";
  TempDir tmp;
  std::string path = c.path;
  // The name "v4lab" triggers building that profile inside the temporary folder.
  if (path == "v4lab") path = MakeV4LabProfile(tmp);
  ASSERT_TRUE(Exists(path)) << c.name << " profile not installed";
  CompareWithTransicc(path, c.channels, icc::kRelative, tmp);
}

// Each Case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Profiles, TransiccComparison,
    ::testing::Values(Case{"sRGB_v2", "/usr/share/color/icc/sRGB.icc", 3},
                      Case{"sRGB_v4", "/usr/share/color/icc/colord/sRGB.icc", 3},
                      Case{"AdobeRGBCompatible", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", 3},
                      Case{"ProPhoto", "/usr/share/color/icc/colord/ProPhotoRGB.icc", 3},
                      Case{"ProPhotoArgyll", "/usr/share/color/argyll/ref/ProPhoto.icm", 3},
                      Case{"GrayXYZ", "/usr/share/color/icc/Gray.icc", 1},
                      Case{"GrayLab", "/usr/share/color/icc/Gray-CIE_L.icc", 1},
                      Case{"V4LabPcs", "v4lab", 3}, Case{"Cmyk", CmykProfile(), 4}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(TransiccAbsolute, AbsoluteColorimetricIsRelativeToTheIlluminant) {
  ASSERT_FALSE(FindProgram("transicc").empty()) << "transicc not installed";
  TempDir tmp;
  // Absolute intent for CMYK, gray and RGB profiles.
  for (const auto& [path, channels] : std::vector<std::pair<std::string, int>>{
           {CmykProfile(), 4}, {"/usr/share/color/icc/Gray.icc", 1}, {"/usr/share/color/icc/colord/sRGB.icc", 3}}) {
    ASSERT_TRUE(Exists(path)) << path << " not installed";
    CompareWithTransicc(path, channels, icc::kAbsolute, tmp);
  }
}

TEST(TransiccLabDevice, AbstractColorspaceAndInputProfilesOfLab) {
  const std::string transicc = FindProgram("transicc");
  ASSERT_FALSE(transicc.empty()) << "transicc not installed";
  TempDir tmp;
  std::vector<std::vector<double>> labs;
  // 5 × 5 × 5 = 125 Lab samples.
  for (double l : {5.0, 30.0, 55.0, 80.0, 98.0})
    for (double a : {-60.0, -20.0, 0.0, 25.0, 70.0})
      for (double b : {-70.0, -10.0, 0.0, 35.0, 80.0}) labs.push_back({l, a, b});
  for (const char* p : {"/usr/share/color/icc/ITULab.icc", "/usr/share/color/icc/CineLogCurve.icc",
                        "/usr/share/color/argyll/ref/lab2lab.icm", "/usr/share/color/icc/LCMSLABI.ICM"}) {
    ASSERT_TRUE(Exists(p)) << p << " not installed";
    // No intent is passed to the engine here, while transicc is given -t1.
    auto ours = Numbers(Shell(Tintora() + " icc eval '" + p + "' -", Lines(labs, 1.0), tmp));
    auto ref = Numbers(Shell(transicc + " -n -t1 -i '" + p + "' -o '*Lab'", Lines(labs, 1.0), tmp));
    Stats st;
    st.Add(ours, ref);
    EXPECT_LT(st.mean, 0.1) << p;
    EXPECT_LT(st.max, 0.5) << p;
    std::printf("%s: mean %.4f max %.4f\n", p, st.mean, st.max);
  }
}

TEST(XiccluComparison, PerceptualOnTheCmykProfile) {
  const std::string xicclu = FindProgram("xicclu");
  ASSERT_FALSE(xicclu.empty()) << "xicclu (argyll) not installed";
  ASSERT_TRUE(Exists(CmykProfile())) << "data tree not built";
  TempDir tmp;
  const std::string p = CmykProfile();
  const auto grid = DeviceGrid(4);
  auto ours = Numbers(Shell(Tintora() + " icc eval '" + p + "' --intent 0 -", Lines(grid, 1.0), tmp));
  auto ref = Numbers(Shell(xicclu + " -v0 -ff -ip -pl '" + p + "'", Lines(grid, 1.0), tmp));
  Stats fwd;
  fwd.Add(ours, ref);
  EXPECT_LT(fwd.mean, 0.1);
  EXPECT_LT(fwd.max, 0.5);
  std::vector<std::vector<double>> labs;
  for (const auto& r : ref) labs.push_back({r[0], r[1], r[2]});
  // The backward lookup differs from the forward command only in -fb where the forward has -ff.
  auto refDev = Numbers(Shell(xicclu + " -v0 -fb -ip -pl '" + p + "'", Lines(labs, 1.0), tmp));
  // Round-tripping argyll's device values through its forward lookup gives the reference colors
  // that both inverses are judged by.
  auto refBack = Numbers(Shell(xicclu + " -v0 -ff -ip -pl '" + p + "'", Lines(refDev, 1.0), tmp));
  // ArgyllCMS interpolates the Lab-indexed B2A grid tetrahedrally; with the
  // same choice the engine must agree within the goal. The default
  // (trilinear, as lcms2) differs by the interpolation alone.
  for (const char* interp : {"tetrahedral", "trilinear"}) {
    auto oursDev = Numbers(Shell(Tintora() + " icc eval '" + p + "' --intent 0 --inverse --interp " + interp + " -",
                                 Lines(labs, 1.0), tmp));
    auto oursBack = Numbers(Shell(xicclu + " -v0 -ff -ip -pl '" + p + "'", Lines(oursDev, 1.0), tmp));
    Stats inv;
    inv.Add(oursBack, refBack);
    // Tetrahedral must meet the usual limits; trilinear is allowed a mean of 1.0 and a maximum of
    // 3.0.
    if (std::string(interp) == "tetrahedral") {
      EXPECT_LT(inv.mean, 0.1);
      EXPECT_LT(inv.max, 0.5);
    } else {
      EXPECT_LT(inv.mean, 1.0);
      EXPECT_LT(inv.max, 3.0);
    }
    std::printf("xicclu perceptual: forward mean %.4f max %.4f, inverse (%s) mean %.4f max %.4f\n", fwd.mean,
                fwd.max, interp, inv.mean, inv.max);
  }
}

}  // namespace
