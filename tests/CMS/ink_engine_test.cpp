// Inks over the full engine: illuminants and processes of the default data tree,
// and the media-white path of GetValue.
#include <gtest/gtest.h>

#include <cmath>

#include "CMS/ProcFac.h"
#include "CMS/TIDB.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "cms_test_util.h"

namespace {

using cms_test::Messages;

TColorRecord Spectrum(double base, double slope) {
  TColorRecord r{{}, "spec", {}};
  for (int b = 0; b < kSpectralBands; ++b) r.values.push_back(base + slope * b);
  return r;
}

class InkEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    colorimetry = std::make_shared<kcms::TColorimetryEngine>();
    ASSERT_EQ(colorimetry->Start(cms_test::DefaultTree()), 0);
    processes = cms::StartProcesses(cms_test::DefaultTree());
    ASSERT_TRUE(processes);
    ctx = TIDB_OpenLibrary(dir.Path(), InkEngineColorServices(colorimetry, processes));
  }
  cms_test::TempDir dir;
  std::shared_ptr<kcms::TColorimetryEngine> colorimetry;
  std::shared_ptr<cms::TProcFac> processes;
  TIDB_Context ctx;
};

TEST_F(InkEngine, LabDependsOnTheIlluminant) {
  TInk ink(Spectrum(0.1, 0.02));  // a reddish reflectance
  ink.Rep()->context = ctx->Color();
  double d50[3], d65[3], a[3];
  ASSERT_EQ(ink.GetLab(d50), 0);
  ASSERT_EQ(ink.GetLab(a, "CIE Illuminant D50", "2 degree"), 0);
  EXPECT_DOUBLE_EQ(d50[0], a[0]);
  ASSERT_EQ(ink.GetLab(d65, "CIE Illuminant D65", "2 degree"), 0);
  EXPECT_GT(d50[1], 5.0);
  EXPECT_GT(std::fabs(d50[1] - d65[1]) + std::fabs(d50[2] - d65[2]), 0.1);
  Messages m;
  EXPECT_EQ(ink.GetLab(a, "No Such Light", "2 degree"), -1);
}

TEST_F(InkEngine, ValuesInLibraryProcesses) {
  const double lab[] = {50, 0, 0};
  TInk grey = TIDB_NewColorInk(ctx, "lab", lab, 3, 0, "Grey", 0, "");
  ASSERT_TRUE(grey);
  double rgb[3];
  ASSERT_EQ(TInk_GetRGBValue(grey, rgb, 0), 0);
  EXPECT_NEAR(rgb[0], rgb[1], 0.02);
  EXPECT_NEAR(rgb[1], rgb[2], 0.02);
  EXPECT_GT(rgb[0], 0.3);
  EXPECT_LT(rgb[0], 0.6);
  double v[36];
  int n = 0;
  bool exact = false;
  ASSERT_EQ(TInk_GetValue(grey, "cromalin", v, 36, &n, &exact, 1, nullptr, nullptr, kGetValueCheckExact), 0);
  EXPECT_GE(n, 4);
  // Device values of a library process are scaled and stored as given.
  const double cmyk[] = {0.5, 0.5, 0.5, 0.5};
  TInk dev = TIDB_NewColorInk(ctx, "cromalin", cmyk, 4, 0, "Dev", 0, "");
  ASSERT_TRUE(dev);
  std::vector<double> back;
  ASSERT_EQ(dev.GetValue("cromalin", back, &exact), 0);
  EXPECT_EQ(back, std::vector<double>(cmyk, cmyk + 4));
  double l[3];
  ASSERT_EQ(dev.GetLab(l), 0);
  EXPECT_LT(l[0], 60);
}

// A process that separates from CIELAB relative to the media white.
class LabSeparating : public IInkColorServices {
 public:
  explicit LabSeparating(std::shared_ptr<IInkColorServices> base) : base_(std::move(base)) {}
  bool ToSpectrum(const TColorRecord& r, std::vector<double>& s) const override { return base_->ToSpectrum(r, s); }
  bool ToXYZ(const TColorRecord& r, std::string_view i, std::string_view o, double xyz[3]) const override {
    return base_->ToXYZ(r, i, o, xyz);
  }
  bool ToLab(const TColorRecord& r, std::string_view i, std::string_view o, double lab[3]) const override {
    return base_->ToLab(r, i, o, lab);
  }
  bool HasProcess(std::string_view p) const override { return p == "press" || base_->HasProcess(p); }
  int ChannelCount(std::string_view) const override { return 3; }
  bool SeparatesFromLab(std::string_view p) const override { return p == "press"; }
  bool FromXYZ(std::string_view, const double*, std::string_view, std::string_view, int, bool, std::vector<double>&,
               double&) const override {
    return false;
  }
  bool FromLabMWP(std::string_view, const double lab[3], std::string_view, std::string_view, int, bool correct,
                  std::vector<double>& values, double& distance) const override {
    values.assign(lab, lab + 3);
    distance = correct ? -1.0 : -2.0;  // always outside, to see the second conversion
    return true;
  }

 private:
  std::shared_ptr<IInkColorServices> base_;
};

TEST(InkMediaWhite, SeparationFromLabIsRelativeToThePaper) {
  std::vector<double> pct{100, 0};
  std::vector<TColorRecord> w{Spectrum(0.6, 0.0), Spectrum(0.8, 0.0)};
  TInk ink("Paper test", "b", 2, pct.data(), w.data(), nullptr, nullptr, false);
  ink.Rep()->context = std::make_shared<LabSeparating>(InkBasicColorServices());
  std::vector<double> v;
  bool exact = true;
  ASSERT_EQ(ink.GetValue("press", v, &exact, {}, {}, 3, kGetValueCheckExact), 0);
  // 0.6 on a paper of 0.8 is 0.75 of the paper: L* of 0.75.
  EXPECT_NEAR(v[0], 116.0 * std::cbrt(0.75) - 16.0, 1e-6);
  EXPECT_NEAR(v[1], 0.0, 1e-6);
  EXPECT_FALSE(exact);
  Messages m;
  TInk bad(std::vector<double>{1, 2, 3}, "press", 0);
  bad.Rep()->context = std::make_shared<LabSeparating>(InkBasicColorServices());
  EXPECT_EQ(bad.GetValue("lab", v, &exact), -1);
  EXPECT_TRUE(m.Has("TInkRep::GetValue() problem in FromXYZ()"));
}

}  // namespace
