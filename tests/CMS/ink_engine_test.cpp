// Inks over the full engine: illuminants and processes of the default data tree,
// and the media-white path of GetValue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "CMS/CMSEngine.h"
#include "CMS/ProcFac.h"
#include "CMS/ProcLink.h"
#include "CMS/TCMS.h"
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

// Ink values through the engine's links: intent, media white, conditions and
// the out-of-gamut correction (the ink's value against the link's conversion).
class InkValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(cms_test::DefaultTree() + "/r/icc/ISOCoated_v2_eci.icc"))
        << "the build makes the default CMYK profile";
    engine = std::make_shared<cms::TCMSEngine>();
    ASSERT_EQ(engine->Start(cms_test::DefaultTree()), 0);
    std::shared_ptr<kcms::TColorimetryEngine> colorimetry(engine, &engine->Colorimetry());
    std::shared_ptr<cms::TProcFac> processes(engine, engine->Processes().get());
    ctx = TIDB_OpenLibrary(dir.Path(), InkEngineColorServices(colorimetry, processes));
    ASSERT_EQ(TCMS_InitCMSRootDirSpec(tcms, cms_test::DefaultTree()), 0);
  }
  TInk ColorInk(const char* process, std::vector<double> v) {
    TInk ink = TIDB_NewColorInk(ctx, process, v.data(), static_cast<int>(v.size()), 1.0, "Ink", 0, "");
    EXPECT_TRUE(ink);
    return ink;
  }
  // The ink's value (interface intent codes, as TInk_GetValue takes them).
  std::vector<double> Value(const TInk& ink, const char* process, int intent, const char* illuminant = nullptr,
                            const char* observer = nullptr, int options = 0, bool* exact = nullptr) {
    double v[36];
    int n = 0;
    bool e = false;
    EXPECT_EQ(TInk_GetValue(ink, process, v, 36, &n, &e, intent, illuminant, observer, options), 0) << process;
    if (exact) *exact = e;
    return std::vector<double>(v, v + n);
  }
  // The link's conversion of the same color.
  std::vector<double> Link(const char* from, const char* to, std::vector<double> in, int intent,
                           const char* illuminant = "", const char* observer = "") {
    TCMS_LinkParams par;
    par.intent = intent;
    par.illuminant = illuminant;
    par.observer = observer;
    TCMS_ProcLink link = TCMS_ProcLinkNew(tcms, TCMS_ProcNew(tcms, from), TCMS_ProcNew(tcms, to), par);
    EXPECT_TRUE(link) << from << " -> " << to;
    if (!link) return {};
    std::vector<double> out(static_cast<std::size_t>(link->OutChannels()));
    EXPECT_EQ(TCMS_ProcLinkConvert(link, in.data(), out.data(), 1, 0), 0);
    return out;
  }
  static double Diff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return a.size() == b.size() ? d : 1e9;
  }
  static constexpr const char* kCmyk = "ISOCoated_v2_eci.icc";
  cms_test::TempDir dir;
  std::shared_ptr<cms::TCMSEngine> engine;
  TIDB_Context ctx;
  TCMS_Context tcms;
};

TEST_F(InkValues, TheIntentReachesTheProcessValues) {
  // A pale ink: the absolute intent keeps the paper's tint out of it, the
  // relative one maps white onto the paper.
  TInk pale = ColorInk("lab", {92, 2, 8});
  const auto relative = Value(pale, kCmyk, 1), absolute = Value(pale, kCmyk, 4), perceptual = Value(pale, kCmyk, 0);
  EXPECT_GT(Diff(relative, absolute), 0.005);
  EXPECT_LT(Diff(relative, Link("lab", kCmyk, {92, 2, 8}, 1)), 1e-9);
  EXPECT_LT(Diff(absolute, Link("lab", kCmyk, {92, 2, 8}, 4)), 1e-9);
  EXPECT_LT(Diff(perceptual, Link("lab", kCmyk, {92, 2, 8}, 0)), 1e-9);
  // A vivid cyan outside the press and the display: perceptual compresses it differently.
  TInk vivid = ColorInk("lab", {55, -80, -50});
  EXPECT_GT(Diff(Value(vivid, kCmyk, 0), Value(vivid, kCmyk, 1)), 0.01);
  EXPECT_GT(Diff(Value(vivid, "calibrator", 0), Value(vivid, "calibrator", 1)), 0.005);
  // The RGB call is the calibrator value under D50 with its intent.
  double rgb[3];
  ASSERT_EQ(TInk_GetRGBValue(vivid, rgb, 0), 0);
  EXPECT_LT(Diff(std::vector<double>(rgb, rgb + 3), Value(vivid, "calibrator", 0)), 1e-12);
  Messages m;
  double v[4];
  int n = 0;
  bool exact = false;
  EXPECT_EQ(TInk_GetValue(vivid, kCmyk, v, 4, &n, &exact, 9, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(m.Has("TInkRep::GetValue() problem in FromLabMWP()")) << m.All();
}

TColorRecord Yellowish(double scale) {
  TColorRecord r{{}, "spec", {}};
  for (int b = 0; b < kSpectralBands; ++b) r.values.push_back(scale * (b < 8 ? 0.7 + 0.025 * b : 0.9));
  return r;
}

TEST_F(InkValues, MeasuredInksSeparateRelativeToTheirPaper) {
  // Ink and paper measured on a yellowish stock; the ink is a darker version of it.
  std::vector<double> pct{100, 0};
  std::vector<TColorRecord> onWhite{Yellowish(0.75), Yellowish(1.0)};
  TInk ink("Paper test", "b", 2, pct.data(), onWhite.data(), nullptr, nullptr, false);
  ink.Rep()->context = ctx->Color();
  // CIELAB relative to the paper: the ink is 0.75 of it, neutral.
  const auto rel = Value(ink, "lab_wp", 1);
  ASSERT_EQ(rel.size(), 3u);
  EXPECT_NEAR(rel[0], 116.0 * std::cbrt(0.75) - 16.0, 1e-6);
  EXPECT_NEAR(rel[1], 0.0, 1e-6);
  EXPECT_NEAR(rel[2], 0.0, 1e-6);
  // Into the press: relative to its paper the ink is a neutral; absolutely the yellow stays.
  const auto relative = Value(ink, kCmyk, 1), absolute = Value(ink, kCmyk, 4);
  EXPECT_LT(Diff(relative, Link("lab", kCmyk, rel, 1)), 1e-9);
  EXPECT_GT((absolute[2] - absolute[0]) - (relative[2] - relative[0]), 0.05) << "the yellow of the stock";
  // Its own paper is the press's paper under the relative intent.
  std::vector<TColorRecord> paperOnly{Yellowish(1.0), Yellowish(1.0)};
  TInk paper("Paper", "b", 2, pct.data(), paperOnly.data(), nullptr, nullptr, false);
  paper.Rep()->context = ctx->Color();
  for (double v : Value(paper, kCmyk, 1)) EXPECT_LT(v, 0.01);
}

TEST_F(InkValues, IlluminantAndObserverReachTheProcessValues) {
  std::vector<double> green(36);
  for (int i = 0; i < 36; ++i)
    green[static_cast<std::size_t>(i)] = 0.04 + 0.8 * std::exp(-std::pow((380 + 10 * i - 530) / 20.0, 2));
  TInk ink = ColorInk("spec", green);
  const auto d50 = Value(ink, kCmyk, 1), f11 = Value(ink, kCmyk, 1, "CIE Illuminant F11");
  const auto tenDegree = Value(ink, kCmyk, 1, "CIE Illuminant F11", "10 degree");
  EXPECT_GT(Diff(d50, f11), 0.01);
  EXPECT_GT(Diff(f11, tenDegree), 0.002);
  // As the link from the spectrum weighs it under the same conditions.
  EXPECT_LT(Diff(f11, Link("spec", kCmyk, green, 1, "CIE Illuminant F11")), 1e-6);
  EXPECT_LT(Diff(tenDegree, Link("spec", kCmyk, green, 1, "CIE Illuminant F11", "10 degree")), 1e-6);
  const auto lab = Value(ink, "lab", 1, "CIE Illuminant F11", "10 degree");
  EXPECT_LT(Diff(lab, Link("spec", "lab_CIE Illuminant F11", green, 1, "", "10 degree")), 1e-6);
}

TEST_F(InkValues, OutOfGamutCorrectionAndExactness) {
  TInk inside = ColorInk("lab", {60, 10, 10});
  bool exact = false;
  const auto plain = Value(inside, kCmyk, 1);
  EXPECT_EQ(Value(inside, kCmyk, 1, nullptr, nullptr, kGetValueCheckExact, &exact), plain);
  EXPECT_TRUE(exact);
  // Outside: the second conversion, without the correction, gives other values
  // and reports the ink inexact.
  TInk vivid = ColorInk("lab", {55, -80, -50});
  for (const char* process : {kCmyk, "calibrator"}) {
    const auto corrected = Value(vivid, process, 0, nullptr, nullptr, 0, &exact);
    EXPECT_FALSE(exact) << process;
    const auto raw = Value(vivid, process, 0, nullptr, nullptr, kGetValueCheckExact, &exact);
    EXPECT_FALSE(exact) << process;
    EXPECT_GT(Diff(corrected, raw), 0.005) << process;
    for (double v : raw) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
}

}  // namespace
