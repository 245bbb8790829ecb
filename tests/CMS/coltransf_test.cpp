// Color strategies: the sample files of the data tree, preparation, per-ink
// options, conversion and the duration log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "CMS/ColTransf.h"
#include "CMS/TCMS.h"
#include "REUSE/files.h"
#include "cms_test_util.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace cms;

class Strategy : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    if (!platform::PathExists(tree + "/r/icc/ISOCoated_v2_eci.icc") || !platform::PathExists(tree + "/r/coltrfrm"))
      GTEST_SKIP() << "no data tree with ICC profile and strategies";
    fs::copy(tree + "/r", dir.Sub("r"), fs::copy_options::recursive);
    fs::create_directories(dir.Sub("w/cmn"));
    ASSERT_EQ(TCMS_InitCMSRootDirSpec(ctx, dir.path), 0);
  }
  void WriteCtr(const std::string& name, const std::string& text) { dir.Write("w/coltrfrm/" + name + ".ctr", text); }
  cms_test::TempDir dir;
  TCMS_Context ctx;
};

TEST_F(Strategy, SampleFilesGiveEveryKind) {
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
  for (const auto& c : cases) {
    cms_test::Messages m;
    EXPECT_FALSE(TColTransf::Load({dir.Sub("w/coltrfrm"), dir.Sub("r/coltrfrm")}, c.name)) << c.name;
    EXPECT_TRUE(m.Has(c.message)) << c.name << ": " << m.All();
  }
  cms_test::Messages m;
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
  EXPECT_TRUE(m.Has("Conversion setting for ink Cyan (inkbook: b) could not be loaded (not yet supported?) - using Default settings"));
  EXPECT_TRUE(m.Has("Conversion setting for ink Magenta (inkbook: b)"));
  EXPECT_TRUE(m.Has("The Color Strategy refers to an unknown conversion table for ink book Pantone."));
  EXPECT_EQ(ct->conversionTables["Pantone"], "Default");
  ASSERT_EQ(ct->inkSettings.size(), 2u);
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
  const double in[8] = {0.2, 0.4, 0.6, 0.1, 1, 0, 0, 0};
  double a[8], b[8];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, in, a, 2, 0), 0);
  ASSERT_EQ(TCMS_ProcLinkConvert(link, in, b, 2, 0), 0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
  std::uint16_t in16[4] = {65535, 0, 0, 0}, out16[4];
  ASSERT_EQ(TCMS_ColtransfConvert16(ct, in16, out16, 1, 0), 0);
  EXPECT_NEAR(out16[0] / 65535.0, b[4], 1e-4);
  cms_test::Messages m;
  EXPECT_EQ(TCMS_ColtransfConvert(ct, in, a, 0, 0), -1);
  EXPECT_TRUE(m.Has("Number Of Samples to convert = 0"));
  EXPECT_EQ(TCMS_ColtransfEnd(ct), 0);
  EXPECT_TRUE(m.Has("Color Strategy Conversion took"));
}

TEST_F(Strategy, ProofOptionsPerInk) {
  cms_test::Messages m;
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
  EXPECT_GT(out[0], 0.8);
  EXPECT_LT(out[1], 0.2);
}

TEST_F(Strategy, SourceInksMustExist) {
  cms_test::Messages m;
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "Classic", TCMS_ProcNew(ctx, "cromalin"), {"Cyan", "Gold"}, {}, 1));
  EXPECT_TRUE(m.Has("Error in TColTransf::InitConvert : strategy Classic. Could not load ink nr 2")) << m.All();
  WriteCtr("NoDst", "[Color Strategy]\nVOVED=17001\ndst Process=nowhere\n");
  m.texts.clear();
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "NoDst", TCMS_ProcNew(ctx, "cromalin"), {}, {}, 1));
  EXPECT_TRUE(m.Has("NoDst : Unable to load profile nowhere")) << m.All();
  WriteCtr("NoSrc", "[Color Strategy]\nVOVED=17001\nsrc Process=nothing\ndst Process=cromalin\n");
  m.texts.clear();
  EXPECT_FALSE(TCMS_ColtransfNew(ctx, "NoSrc", nullptr, {}, {}, 1));
  EXPECT_TRUE(m.Has("NoSrc : Unable to load strategy source profile nothing")) << m.All();
}

TEST_F(Strategy, ExtraInksAndConversionLog) {
  WriteCtr("Keep",
           "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=calibrator\n"
           "[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Black\nInkBookName=b\nOption=Keep in output\n");
  setenv("KM_LOG_COLTRANSF", "1", 1);
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "Keep", TCMS_ProcNew(ctx, "cromalin"), {"Cyan", "Black"}, {}, 1, {"Varnish"});
  unsetenv("KM_LOG_COLTRANSF");
  ASSERT_TRUE(ct);
  // Display channels, the caller's extra ink, then the kept black.
  ASSERT_EQ(ct->OutputNames(), (std::vector<std::string>{"R_ph", "G_ph", "B_ph", "Varnish", "Black"}));
  const double in[2] = {0, 0.4};
  double out[5];
  ASSERT_EQ(TCMS_ColtransfConvert(ct, in, out, 1, 0), 0);
  EXPECT_NEAR(out[0], 1.0, 0.02);
  EXPECT_DOUBLE_EQ(out[4], 0.4);
  EXPECT_DOUBLE_EQ(out[3], 0.0);
  ASSERT_EQ(TCMS_ColtransfEnd(ct), 0);
  const std::string log = dir.Sub("w/coltrfrmlog/log_Keep.txt");
  auto text = km::ReadFile(log);
  ASSERT_TRUE(text) << log;
  EXPECT_NE(text->find("0.0000 0.4000 ->"), std::string::npos) << *text;
  EXPECT_NE(text->find("Color Strategy Conversion took"), std::string::npos);
}

TEST_F(Strategy, CalibrationAndTuningCurves) {
  const std::string head =
      "[Color Strategy]\nVOVED=17001\nsrc Process=cromalin\ndst Process=cromalin\n"
      "[Advanced Options]\nnumber of inks=2\n[INK 1]\nInkName=Black\nOption=Keep in output\n"
      "[INK 2]\nInkName=Cyan\nOption=Keep in output\n";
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
  EXPECT_NEAR(out[3], 0.3, 1e-9);  // own calibration 0.5 -> 0.6, then tuning halves it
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
  for (const auto& c : cases) {
    WriteCtr("Bad", head + c.text);
    cms_test::Messages m;
    EXPECT_FALSE(TCMS_ColtransfNew(ctx, "Bad", TCMS_ProcNew(ctx, "cromalin"), {"Black", "Cyan"}, {}, 1));
    EXPECT_TRUE(m.Has(c.message)) << m.All();
  }
}

}  // namespace
