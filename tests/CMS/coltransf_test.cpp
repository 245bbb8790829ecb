// Color strategies: the sample files of the data tree, preparation, per-ink
// options, conversion and the duration log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <array>
#include <map>

#include "CMS/CMSEngine.h"
#include "CMS/ColTransf.h"
#include "CMS/InkColor.h"
#include "CMS/TCMS.h"
#include "CMS/TIDB.h"
#include "CMS/internal/strategy.h"
#include "KernelCMS/LabSpace.h"
#include "REUSE/files.h"
#include "cms_test_util.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace cms;

class Strategy : public ::testing::Test {
 protected:
  // Copies the read-only "r" tree into a fresh temporary directory and adds an empty "w/cmn", so
  // tests can write strategies under "w" without touching the shared data. A failed ASSERT here
  // ends SetUp, and the test body is not run.
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    ASSERT_TRUE(platform::PathExists(tree + "/r/icc/ISOCoated_v2_eci.icc")) << "no data tree with ICC profile";
    ASSERT_TRUE(platform::PathExists(tree + "/r/coltrfrm")) << "no data tree with strategies";
    fs::copy(tree + "/r", dir.Sub("r"), fs::copy_options::recursive);
    fs::create_directories(dir.Sub("w/cmn"));
    ASSERT_EQ(TCMS_InitCMSRootDirSpec(ctx, dir.Path()), 0);
  }
  // Writes the named strategy under "w/coltrfrm"; the loaders below search "w" before "r".
  void WriteCtr(const std::string& name, const std::string& text) { dir.Write("w/coltrfrm/" + name + ".ctr", text); }
  cms_test::TempDir dir;
  TCMS_Context ctx;
};

TEST_F(Strategy, SampleFilesGiveEveryKind) {
  // Pairs each sample file with the kind it must report; the file "Proof" reports "ProofV2".
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"Classic", "Classic"}, {"Proof", "ProofV2"}, {"Meridol", "Meridol"}, {"Digital", "Digital"},
      {"InkSimulator", "InkSimulator"}};
  for (const auto& [file, kind] : kinds) {
    auto ct = TColTransf::Load({dir.Sub("w/coltrfrm"), dir.Sub("r/coltrfrm")}, file);
    ASSERT_TRUE(ct) << file;
    EXPECT_EQ(ct->Kind(), kind);
    EXPECT_EQ(ct->Version(), 17001);
    EXPECT_FALSE(ct->dstProcess.empty());
    // Writing keeps every section and key.
    auto again = TColTransf::Parse(ct->Write(), file);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->Topics().size(), ct->Topics().size());
    for (std::size_t i = 0; i < ct->Topics().size(); ++i) EXPECT_EQ(again->Topics()[i].items, ct->Topics()[i].items);
  }
  // Here the name carries the ".ctr" extension, and loading must still find the file.
  auto classic = TColTransf::Load({dir.Sub("r/coltrfrm")}, "Classic.ctr");
  ASSERT_TRUE(classic);
  ASSERT_TRUE(classic->Setting("Black Generation", "process_gcr_keep"));
  EXPECT_EQ(*classic->Setting("Black Generation", "process_gcr_keep"), "0 0 0 0");
  EXPECT_EQ(classic->cmatch, kCMatchRelative);
}

TEST_F(Strategy, BadFilesAreRefusedWithTheirMessages) {
  WriteCtr("Empty", "  \n");
  WriteCtr("Newer", "[Color Strategy]\nVOVED=17002\n");
  WriteCtr("NoVersion", "[Color Strategy]\nType=Digital\n");
  WriteCtr("Strange", "[Color Strategy]\nVOVED=17001\nType=Hologram\n");
  WriteCtr("BadIntent", "[Color Strategy]\nVOVED=17001\nRendering Intent=Loud\n");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {{"Empty", "Color Strategy Empty could not be loaded: empty file"},
               {"Missing", "Color Transformation Missing not found"},
               {"Newer", "version 17002"},
               {"NoVersion", "no version"},
               {"Strange", "unknown type Hologram"},
               {"BadIntent", "Wrong cmatch parameter"},
               {"../r/coltrfrm/Classic", "not found"}};
  // Each case must fail to load and leave its message among those collected by m. The last name
  // reaches outside the strategy folders, and it must be reported as not found even though the
  // file it points at exists.
  for (const auto& c : cases) {
    cms_test::Messages m;
    EXPECT_FALSE(TColTransf::Load({dir.Sub("w/coltrfrm"), dir.Sub("r/coltrfrm")}, c.name)) << c.name;
    EXPECT_TRUE(m.Has(c.message)) << c.name << ": " << m.All();
  }
  cms_test::Messages m;
  // A rendering intent of -1 is refused before any strategy is read.
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "Classic", nullptr, {}, {}, -1));
  EXPECT_TRUE(m.Has("TCMS_ColtransfNew : illegal rendering intent"));
}

TEST_F(Strategy, UnsupportedOptionsAndTablesFallBack) {
  WriteCtr("Fallback",
           "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=ISOCoated_v2_eci.icc\n"
           "[Advanced Options]\nnumber of inks=2\n[INK 1]\nInkName=Cyan\nInkBookName=b\nOption=Refined on the Press\n"
           "[INK 2]\nInkName=Magenta\nInkBookName=b\nOption=Sparkle\n"
           "[Conversion Tables]\nPantone Convertion Table=Secret Table\n");
  cms_test::Messages m;
  auto ct = TColTransf::Load({dir.Sub("w/coltrfrm")}, "Fallback");
  ASSERT_TRUE(ct);
  // An unsupported per-ink option falls back to defaults with a message for each ink, and an
  // unknown conversion table is replaced by "Default".
  EXPECT_TRUE(m.Has("Conversion setting for ink Cyan (inkbook: b) could not be loaded (not yet supported?) - using Default settings"));
  EXPECT_TRUE(m.Has("Conversion setting for ink Magenta (inkbook: b)"));
  EXPECT_TRUE(m.Has("The Color Strategy refers to an unknown conversion table for ink book Pantone."));
  EXPECT_EQ(ct->conversionTables["Pantone"], "Default");
  ASSERT_EQ(ct->inkSettings.size(), 2u);
  // The fallback option for an unsupported ink option is OutputProfile.
  EXPECT_EQ(ct->inkSettings[0].option, TInkOption::OutputProfile);
}

TEST_F(Strategy, ClassicConvertsLikeTheLink) {
  TCMS_Proc src = TCMS_ProcNew(ctx, "cromalin");
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "Classic", src, {}, {}, 1);
  ASSERT_TRUE(ct);
  ASSERT_EQ(TCMS_ColtransfGetNrOutputs(ct), 4);
  TCMS_LinkParams par;
  par.intent = 1;
  par.gamutMapping = "Closest";
  // The file's black mapping, ink limit and black policy make the link.
  par.params = {{"nobm", "1"}, {"gcr_tac", "320"}, {"CMYK Policy", "Preserve"}};
  TCMS_ProcLink link = TCMS_ProcLinkNew(ctx, src, TCMS_ProcNew(ctx, "ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(link);
  // Two samples of four channels: the first is a mixed tint, the second is full cyan.
  const double in[8] = {0.2, 0.4, 0.6, 0.1, 1, 0, 0, 0};
  double a[8], b[8];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, in, a, 2, 0), 0);
  ASSERT_EQ(TCMS_ProcLinkConvert(link, in, b, 2, 0), 0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
  std::uint16_t in16[4] = {65535, 0, 0, 0}, out16[4];
  // Full cyan in 16-bit, 65535, must match the second sample's first output from the double link,
  // b[4], within 1e-4 after scaling back to 0..1.
  ASSERT_EQ(TCMS_ColtransfConvert16(ct, in16, out16, 1, 0), 0);
  EXPECT_NEAR(out16[0] / 65535.0, b[4], 1e-4);
  cms_test::Messages m;
  // Zero samples is an error, returning -1 with a message.
  EXPECT_EQ(TCMS_ColtransfConvert(ct, in, a, 0, 0), -1);
  EXPECT_TRUE(m.Has("Number Of Samples to convert = 0"));
  EXPECT_EQ(TCMS_ColtransfEnd(ct), 0);
  // Ending the strategy logs how long the conversions took.
  EXPECT_TRUE(m.Has("Color Strategy Conversion took"));
}

TEST_F(Strategy, ProofOptionsPerInk) {
  cms_test::Messages m;
  // Intent 0 here, while most other tests use 1.
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "Proof", TCMS_ProcNew(ctx, "cromalin"), {}, {}, 0);
  ASSERT_TRUE(ct) << m.All();
  EXPECT_TRUE(m.Has("Ink Mapping : The ink 'cromalin Black' is mapped to :'ISOCoated_v2_eci.icc Black'"));
  EXPECT_EQ(ct->OptionOf(0), TInkOption::BestMatch);
  EXPECT_EQ(ct->OptionOf(1), TInkOption::CustomValues);
  EXPECT_EQ(ct->OptionOf(2), TInkOption::DoNotProof);
  EXPECT_EQ(ct->OptionOf(3), TInkOption::KeepInOutput);
  struct Case {
    double in[4];
    double out[4];
    double tol;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.02},            // paper stays paper
      {{0, 0.5, 0, 0}, {0, 0.5, 0, 0}, 1e-9},        // custom values scale with the tint
      {{0, 0, 1, 0}, {0, 0, 0, 0}, 0.02},            // yellow is not proofed
      {{0, 0, 0, 0.3}, {0, 0, 0, 0.3}, 1e-9},        // black kept in the output
      {{0, 1, 0, 0.5}, {0, 1, 0, 0.5}, 1e-9},
  };
  for (const auto& c : cases) {
    double out[4];
    ASSERT_EQ(TCMS_ColtransfConvert(ct, c.in, out, 1, 0), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.out[i], c.tol) << i;
  }
  // The best match of full cyan is mostly cyan on the output.
  const double cyan[4] = {1, 0, 0, 0};
  double out[4];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, cyan, out, 1, 0), 0);
  // A best match can use other inks, so only its dominant share is checked.
  EXPECT_GT(out[0], 0.8);
  EXPECT_LT(out[1], 0.2);
}

TEST_F(Strategy, SourceInksMustExist) {
  cms_test::Messages m;
  // The second requested ink, "Gold", cannot be loaded, so the message names ink number 2.
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "Classic", TCMS_ProcNew(ctx, "cromalin"), {"Cyan", "Gold"}, {}, 1));
  EXPECT_TRUE(m.Has("Error in TColTransf::InitConvert : strategy Classic. Could not load ink nr 2")) << m.All();
  WriteCtr("NoDst", "[Color Strategy]\nVOVED=17001\ndst Process=nowhere\n");
  // The collected messages are cleared so each check sees only the next failure.
  m.messages.clear();
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "NoDst", TCMS_ProcNew(ctx, "cromalin"), {}, {}, 1));
  EXPECT_TRUE(m.Has("NoDst : Unable to load profile nowhere")) << m.All();
  WriteCtr("NoSrc", "[Color Strategy]\nVOVED=17001\nsrc Process=nothing\ndst Process=cromalin\n");
  m.messages.clear();
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "NoSrc", nullptr, {}, {}, 1));
  EXPECT_TRUE(m.Has("NoSrc : Unable to load strategy source profile nothing")) << m.All();
}

TEST_F(Strategy, ExtraInksAndConversionLog) {
  WriteCtr("Keep",
           "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=calibrator\n"
           "[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Black\nInkBookName=b\nOption=Keep in output\n");
  // The variable is removed right after creation, yet the log below is still written, so it is
  // read when the strategy is created.
  setenv("KM_LOG_COLTRANSF", "1", 1);
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "Keep", TCMS_ProcNew(ctx, "cromalin"), {"Cyan", "Black"}, {}, 1, {"Varnish"});
  unsetenv("KM_LOG_COLTRANSF");
  ASSERT_TRUE(ct);
  // Display channels, the caller's extra ink, then the kept black.
  ASSERT_EQ(ct->OutputNames(), (std::vector<std::string>{"R_ph", "G_ph", "B_ph", "Varnish", "Black"}));
  const double in[2] = {0, 0.4};
  double out[5];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, in, out, 1, 0), 0);
  // With no cyan the first display channel stays near paper white, 1.0. The kept black passes
  // through exactly at 0.4, and the extra ink gets 0.
  EXPECT_NEAR(out[0], 1.0, 0.02);
  EXPECT_DOUBLE_EQ(out[4], 0.4);
  EXPECT_DOUBLE_EQ(out[3], 0.0);
  ASSERT_EQ(TCMS_ColtransfEnd(ct), 0);
  const std::string log = dir.Sub("w/coltrfrmlog/log_Keep.txt");
  auto text = km::ReadFile(log);
  ASSERT_TRUE(text) << log;
  // The log records each sample's inputs to four decimals, followed by its outputs.
  EXPECT_NE(text->find("0.0000 0.4000 ->"), std::string::npos) << *text;
  EXPECT_NE(text->find("Color Strategy Conversion took"), std::string::npos);
}

TEST_F(Strategy, CalibrationAndTuningCurves) {
  const std::string head =
      "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=cromalin\n"
      "[Advanced Options]\nnumber of inks=2\n[INK 1]\nInkName=Black\nOption=Keep in output\n"
      "[INK 2]\nInkName=Cyan\nOption=Keep in output\n";
  // Curves map percent to percent and are read as piecewise linear: black.dgc takes 50 to 60, and
  // all.dgc takes 100 to 50, halving every value.
  dir.Write("w/coltrfrm/black.dgc", "; percent in, percent out\n0 0\n50 60\n100 100\n");
  dir.Write("w/coltrfrm/all.dgc", "0 0\n100 50\n");
  dir.Write("w/coltrfrm/broken.dgc", "0 0\n50 x\n");
  WriteCtr("Curves", head +
                         "[DGS]\nuse DGS=1\ngeneral dgc=all.dgc\nnumber of dgcs=1\n[DGS 1]\ninkname=Black\ninkbookname=b\ndgcname=black.dgc\n"
                         "[TC]\nuse TC=1\nnumber of tcs=1\n[TC 1]\ninkname=Black\ninkbookname=b\ndgcname=all.dgc\n");
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "Curves", TCMS_ProcNew(ctx, "cromalin"), {"Black", "Cyan"}, {}, 1);
  ASSERT_TRUE(ct);
  const double in[2] = {0.5, 0.5};
  double out[4];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, in, out, 1, 0), 0);
  // Black 0.5 goes through its own curve to 0.6, and the tuning curve all.dgc halves that to 0.3.
  EXPECT_NEAR(out[3], 0.3, 1e-9);  // own calibration 0.5 -> 0.6, then tuning halves it
  // Cyan has no curve of its own, so the general curve all.dgc halves 0.5 to 0.25.
  EXPECT_NEAR(out[0], 0.25, 1e-9);  // the general calibration
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"[DGS]\nuse DGS=1\nnumber of dgcs=1\n[DGS 1]\ninkname=Black\ndgcname=broken.dgc\n",
       "Error in TColTransf::InitConvert : strategy Bad. Dgc file broken.dgc could not be loaded"},
      {"[TC]\nuse TC=1\nnumber of tcs=1\n[TC 1]\ninkname=Black\ninkbookname=b\ndgcname=missing.dgc\n",
       "Tuning Curve could not be loaded for b Black"},
  };
  // Each bad variant reuses the name "Bad" and overwrites the previous file.
  for (const auto& c : cases) {
    WriteCtr("Bad", head + c.text);
    cms_test::Messages m;
    EXPECT_FALSE(TCMS_ColtransfNew(ctx, "Bad", TCMS_ProcNew(ctx, "cromalin"), {"Black", "Cyan"}, {}, 1));
    EXPECT_TRUE(m.Has(c.message)) << m.All();
  }
}

}  // namespace

// Spot inks as the source of a strategy: tints and overprints.
class SpotStrategy : public Strategy {
 protected:
  void SetUp() override {
    Strategy::SetUp();
    // The base SetUp's ASSERTs return only from that function, so a fatal failure or skip there is
    // checked before building on it.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(engine.Start(dir.Path()), 0);
    std::shared_ptr<TProcFac> procs = engine.Processes();
    auto colors = std::make_shared<kcms::TColorimetryEngine>();
    ASSERT_EQ(colors->Start(dir.Path()), 0);
    // The ink library resolves colours through the same process factory as the engine, so the inks
    // and the strategies share one set of profiles.
    inks = TIDB_OpenLibrary(dir.Path(), InkEngineColorServices(colors, procs));
    ASSERT_TRUE(inks);
    // Both factories search the writable folder before the copied read-only one, like the loaders
    // in Strategy.
    links = std::make_unique<TProcLinkFac>(procs, std::vector<std::string>{dir.Sub("w/cmn"), dir.Sub("r/cmn")},
                                           std::vector<std::string>{dir.Sub("w/coltrfrm"), dir.Sub("r/coltrfrm")});
    links->Register(std::make_shared<TProcLinkRegAndBuildTCMS>(links->CmnFolders(), links->ColtrfrmFolders()));
  }
  TInk Ink(const char* name, double L, double a, double b, double opacity) {
    const double v[3] = {L, a, b};
    // Each ink is a solid given as Lab with an opacity from 0 (filtering) to 1 (covering).
    return TIDB_NewColorInk(inks, "lab", v, 3, opacity, name, 0, "");
  }
  // The strategy prepared for the inks; values of each sample of tints.
  std::shared_ptr<TColTransf> Prepare(const std::string& text, const std::vector<TStrategyInk>& source) {
    WriteCtr("Spot", text);
    auto ct = TColTransf::Load({dir.Sub("w/coltrfrm")}, "Spot");
    // EXPECT rather than ASSERT, since gtest ASSERTs can only be used in functions returning void;
    // a failure is reported and nullptr comes back.
    EXPECT_TRUE(ct);
    if (!ct) return nullptr;
    // Only "w/coltrfrm" is searched, so the strategy written just above is the one loaded.
    EXPECT_EQ(ct->InitInks(*links, source, {}, nullptr), 0);
    return ct;
  }
  std::vector<double> Out(TColTransf& ct, std::vector<double> tints) {
    std::vector<double> out(static_cast<std::size_t>(ct.NrOutputs()));
    // Converts one sample; NrOutputs sets the size of the output vector.
    EXPECT_EQ(ct.Convert(tints.data(), out.data(), 1), 0);
    return out;
  }
  // Lab (D50) the destination prints values as.
  std::array<double, 3> Lab(TColTransf& ct, const std::vector<double>& v) {
    double xyz[3], lab[3];
    EXPECT_TRUE(PrintedXYZ(*ct.Destination(), v.data(), xyz));
    // The D50 white point scaled to Y = 100.
    const double d50[3] = {96.422, 100.0, 82.521};
    double f[3];
    for (int i = 0; i < 3; ++i) {
      const double t = xyz[i] / d50[i];
      // Below 216/24389 (about 0.008856) the cube root is replaced by a line with slope 24389/27
      // (about 903.3). For example, t = 0.001 gives f = (0.9033 + 16) / 116 ≈ 0.1457, so L ≈ 0.90;
      // the white point gives t = 1, so L = 100 and a = b = 0.
      f[i] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    lab[0] = 116 * f[1] - 16;
    lab[1] = 500 * (f[0] - f[1]);
    lab[2] = 200 * (f[1] - f[2]);
    return {lab[0], lab[1], lab[2]};
  }
  static double DE(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    // CIEDE2000 difference, in the units the thresholds below use.
    return kcms::TLabSpace::Difference({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, kcms::kDeltaE2000);
  }
  TCMSEngine engine;
  TIDB_Context inks;
  std::unique_ptr<TProcLinkFac> links;
};

constexpr const char* kSpotHead =
    "[Color Strategy]\nVOVED=17001\ndst Process=ISOCoated_v2_eci.icc\nRendering Intent=Absolute Colorimetric\n";

TEST_F(SpotStrategy, OverprintsFollowTheOverprintModel) {
  const std::vector<TStrategyInk> src = {{Ink("Cyan Spot", 60, -35, -45, 0.0), "b"},
                                         {Ink("Opaque Orange", 65, 45, 65, 1.0), "b"}};
  // The opaque orange prepared on its own is the reference for every overprint model.
  auto orange = Prepare(kSpotHead, {src[1]});
  ASSERT_TRUE(orange);
  const auto alone = Lab(*orange, Out(*orange, {1.0}));
  std::map<std::string, std::array<double, 3>> both, tint;
  for (const char* model : {"Classic", "Generic", "Gravure"}) {
    // Each model puts the opaque ink last; the line that follows checks that orange alone prints
    // as in the reference.
    auto ct = Prepare(std::string(kSpotHead) + "Force UDL=1\nput opaque inks last=1\nOverprint Model=" + model + "\n", src);
    ASSERT_TRUE(ct);
    both[model] = Lab(*ct, Out(*ct, {1.0, 1.0}));
    tint[model] = Lab(*ct, Out(*ct, {0.3, 0.0}));
    // One ink alone prints as that ink's own build.
    EXPECT_LT(DE(Lab(*ct, Out(*ct, {0.0, 1.0})), alone), 1.0) << model;
  }
  // The opaque ink printed last covers the cyan; filtering inks darken each other.
  EXPECT_LT(DE(both["Generic"], alone), 3.0);
  // With Classic, the overprint differs from orange by more than 10 and is over 10 darker in L.
  EXPECT_GT(DE(both["Classic"], alone), 10.0);
  EXPECT_LT(both["Classic"][0], alone[0] - 10.0);
  // Gravure tints are thinner films of ink, not a share of dots.
  EXPECT_GT(DE(tint["Gravure"], tint["Classic"]), 1.0);
  // Ink simulation models the overprints of its inks without being asked.
  auto sim = Prepare("[Color Strategy]\nVOVED=17001\nType=InkSimulator\ndst Process=ISOCoated_v2_eci.icc\n", src);
  ASSERT_TRUE(sim);
  EXPECT_LT(DE(Lab(*sim, Out(*sim, {1.0, 1.0})), both["Classic"]), 1.0);
  // Without a model of the overprints the inks' builds are blended on their own.
  auto separate = Prepare(kSpotHead, src);
  ASSERT_TRUE(separate);
  EXPECT_GT(DE(Lab(*separate, Out(*separate, {1.0, 1.0})), both["Generic"]), 5.0);
}

TEST_F(SpotStrategy, TintsAreLinearisedOrTheSolidScaled) {
  const std::vector<TStrategyInk> src = {{Ink("Deep Blue", 30, 20, -60, 0.0), "b"}};
  auto plain = Prepare(kSpotHead, src);
  auto linear = Prepare(std::string(kSpotHead) + "Linearize Spot Colors=1\n", src);
  auto solids = Prepare(std::string(kSpotHead) + "Match Inks or Solids=Solids\n", src);
  ASSERT_TRUE(plain && linear && solids);
  const auto paper = Lab(*plain, Out(*plain, {0.0}));
  // full is the distance from paper to the solid, the scale for the half-tint ratios below.
  const double full = DE(Lab(*plain, Out(*plain, {1.0})), paper);
  const double halfPlain = DE(Lab(*plain, Out(*plain, {0.5})), paper);
  const double halfLinear = DE(Lab(*linear, Out(*linear, {0.5})), paper);
  // Linearised, half the tint is half the way from the paper to the solid.
  EXPECT_NEAR(halfLinear / full, 0.5, 0.06);
  // The plain half tint must sit at least 0.03 further from the halfway ratio than the linearised
  // one.
  EXPECT_GT(std::abs(halfPlain / full - 0.5), std::abs(halfLinear / full - 0.5) + 0.03);
  // Solids matched: the tint prints with the solid's inks, scaled.
  const auto solid = Out(*solids, {1.0}), half = Out(*solids, {0.5});
  // With solids matched, each of the four output channels of the half tint is half the solid's,
  // within 1e-3.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(half[c], 0.5 * solid[c], 1e-3) << c;
}

// A process source: the strategy's link settings act on its inks.
TEST_F(Strategy, ProcessSettingsActOnTheLink) {
  TCMS_Proc src = TCMS_ProcNew(ctx, "cromalin");
  // Writes a strategy with relative intent plus the given extra lines, then converts one sample.
  // Outputs start at -1, so a strategy that fails to load shows in the comparisons too.
  auto convert = [&](const std::string& name, const std::string& extra, std::vector<double> in) {
    WriteCtr(name, "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=ISOCoated_v2_eci.icc\n"
                   "Rendering Intent=Relative Colorimetric\n" + extra);
    TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, name, src, {}, {}, 1);
    EXPECT_TRUE(ct) << name;
    std::vector<double> out(4, -1.0);
    if (ct) {
      EXPECT_EQ(TCMS_ColtransfConvert(ct, in.data(), out.data(), 1, 0), 0);
    }
    return out;
  };
  const std::vector<double> cyan = {1, 0, 0, 0}, black = {0, 0, 0, 0.7}, dark = {0.8, 0.7, 0.7, 0.9};
  // Clean primaries: the source's cyan alone prints with cyan alone.
  const auto dirty = convert("Dirty", "", cyan), clean = convert("Clean", "[Clean Colors settings]\nclean primaries=1\n", cyan);
  EXPECT_GT(dirty[1] + dirty[2] + dirty[3], 0.01);
  // Clean primaries must leave the other three channels exactly 0 for pure cyan.
  EXPECT_EQ(clean[1] + clean[2] + clean[3], 0.0);
  // CMYK Policy: the source's black stays black.
  const auto rebuilt = convert("Rebuilt", "CMYK Policy=Convert\n", black);
  const auto kept = convert("Kept", "CMYK Policy=Preserve Black\n", black);
  EXPECT_GT(rebuilt[0] + rebuilt[1] + rebuilt[2], 0.1);
  // With black preserved, a 0.7 black keeps at most 0.05 of the three colour inks in total and
  // over 0.5 black.
  EXPECT_LT(kept[0] + kept[1] + kept[2], 0.05);
  EXPECT_GT(kept[3], 0.5);
  // The process black generation holds the most black.
  const auto heavy = convert("Heavy", "", dark);
  const auto light = convert("Light", "[Black Generation]\nprocess_blackgen=1\nprocess_gcr_max_k=0.5\n", dark);
  EXPECT_GT(heavy[3], 0.6);
  // With process_gcr_max_k at 0.5, the dark sample's black stays at or below 0.5; the default
  // keeps more than 0.6.
  EXPECT_LE(light[3], 0.5 + 1e-6);
}
