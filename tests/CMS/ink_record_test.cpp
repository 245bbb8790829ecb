// Ink records: handles, representations, stream form, values, printing model.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <string>

#include "CMS/Ink.h"
#include "CMS/TIDB.h"
#include "cms_test_util.h"

namespace {

using cms_test::Messages;

// A flat spectrum of kSpectralBands equal values under process "spec".
TColorRecord Flat(double v) { return {{}, "spec", std::vector<double>(kSpectralBands, v)}; }

// A ladder printed by a known film: layer reflectance r and transmittance^2 t2
// per coverage, over paper 0.9, grey 0.4 and black 0.05.
struct Ladder {
  // Coverages run from solid down to bare background, so front() of each list is the solid and
  // back() is the unprinted background.
  std::vector<double> pct{100, 75, 50, 25, 0};
  std::vector<TColorRecord> w, g, k;
  static double R(double c) { return 0.3 * c; }
  static double T2(double c) { return 1.0 - 0.8 * c; }
  // Reflectance of the layer over a background bg; at c = 1 over paper it gives 0.3 + 0.2 × 0.9 /
  // (1 − 0.27) ≈ 0.547, and at c = 0 it returns bg unchanged.
  static double Over(double c, double bg) { return R(c) + T2(c) * bg / (1 - R(c) * bg); }
  Ladder() {
    for (double p : pct) {
      double c = p / 100.0;
      w.push_back(Flat(Over(c, 0.9)));
      g.push_back(Flat(Over(c, 0.4)));
      k.push_back(Flat(Over(c, 0.05)));
    }
  }
  TInk Make(const std::string& name = "Ladder Ink") const {
    // The final false gives an ordinary measured ink, not linework.
    return TInk(name, "book", 5, pct.data(), w.data(), g.data(), k.data(), false);
  }
};

TEST(InkRecord, NameIsCutAt255Bytes) {
  TInk ink(std::vector<double>{50, 0, 0}, "lab", 0.0);
  ink.SetName(std::string(300, 'n'));
  // Names longer than 255 bytes are cut to the first 255.
  EXPECT_EQ(std::string(ink.GetName()), std::string(255, 'n'));
  auto solid = ink.GetColor();
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->name.size(), 255u);  // the solid record is renamed with the ink
}

TEST(InkRecord, EmptyHandleAnswersNeutralValues) {
  // A handle made on a null representation; every getter must answer without a representation
  // behind it.
  TInk ink(static_cast<TInkRep*>(nullptr));
  EXPECT_TRUE(ink.BuiltOnNull());
  std::vector<double> v;
  EXPECT_EQ(ink.GetValue("lab", v, nullptr), -1);
  EXPECT_EQ(ink.GetOpacity(), 0.0);
  EXPECT_STREQ(ink.GetName(), "");
  EXPECT_EQ(ink.GetType(), -1);
  EXPECT_FALSE(ink.GetColor());
  double lab[3];
  EXPECT_EQ(ink.GetLab(lab), -1);
}

TEST(InkRecord, RealInkFromMeasurements) {
  Ladder l;
  TInk ink = l.Make();
  EXPECT_EQ(ink.GetType(), kInkTypeRaster);
  ASSERT_EQ(ink.GetNrOfTints(), 5);
  const double expected[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  // The descending coverages come back as ascending fractions, so tint 0 is bare background and
  // tint 4 is solid.
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(ink.GetTintValue(i), expected[i]);
  EXPECT_EQ(ink.GetColor()->values, l.w.front().values);
  EXPECT_EQ(ink.GetWhite()->values, l.w.back().values);
  EXPECT_EQ(ink.GetGrey()->values, l.g.back().values);
  EXPECT_EQ(ink.GetInkOnGrey()->values, l.g.front().values);
  EXPECT_EQ(ink.GetBlack()->values, l.k.back().values);
  EXPECT_EQ(ink.GetInkOnBlack()->values, l.k.front().values);

  TInk lw("LW", "book", 5, l.pct.data(), l.w.data(), l.g.data(), l.k.data(), true);
  EXPECT_EQ(lw.GetType(), kInkTypeLineWork);
  EXPECT_TRUE(lw.IsLineWork());
  // The extra trailing true makes a smart colour from the same measurements.
  TInk smart("S", "book", 5, l.pct.data(), l.w.data(), l.g.data(), l.k.data(), false, true);
  EXPECT_EQ(smart.GetType(), kInkTypeSmartColour);
}

TEST(InkRecord, ColorInkHasNoBackgrounds) {
  Messages m;
  TInk ink(std::vector<double>{50, 10, 10}, "lab", 0.3);
  EXPECT_EQ(ink.GetType(), kInkTypeColor);
  EXPECT_FALSE(ink.GetWhite());
  // Each missing background logs its own message naming the color it looked for.
  EXPECT_TRUE(m.Has("Couldn't find the color White for"));
  EXPECT_FALSE(ink.GetInkOnBlack());
  EXPECT_TRUE(m.Has("Couldn't find the color of Ink on Black for"));
}

TEST(InkRecord, HandlesShareOneCountedRepresentation) {
  TInk a(std::vector<double>{1, 2, 3}, "xyz", 0.0);
  TInkRep* rep = a.Rep();
  EXPECT_EQ(rep->RefCount(), 1);
  {
    TInk b = a;
    TInk c;
    c = b;
    // Copy construction and assignment each add one reference to the same representation.
    EXPECT_EQ(rep->RefCount(), 3);
    TInk& self = c;
    c = self;  // self-assignment changes nothing
    EXPECT_EQ(rep->RefCount(), 3);
    // The name is set through one handle and seen through another, because all of them share a
    // single representation.
    b.SetName("shared");
  }
  // Leaving the block drops b and c, so only a is left.
  EXPECT_EQ(rep->RefCount(), 1);
  EXPECT_STREQ(a.GetName(), "shared");
  TInk other(std::vector<double>{4, 5, 6}, "xyz", 0.0);
  a = other;  // the old representation goes with its last handle
  // After the assignment a and other share other's representation.
  EXPECT_EQ(other.Rep()->RefCount(), 2);
}

TEST(InkRecord, StreamEscapesNames) {
  TInk ink(std::vector<double>{50, 0, 0}, "lab", 0.0);
  ink.SetName("a b/c");
  std::string s;
  ink.Write(s);
  // In the stream form the space is written as an underscore and the slash as %2f.
  EXPECT_NE(s.find("inkname a_b%2fc@ENDINKREPFIELD"), std::string::npos) << s;
  ink.SetName("TRANS._WHITE_100_W");
  s.clear();
  ink.Write(s);
  // This name with underscores is written as it stands and reads back the same.
  EXPECT_NE(s.find("inkname TRANS._WHITE_100_W@ENDINKREPFIELD"), std::string::npos) << s;
  std::size_t pos = 0;
  TInk back = TInk::Read(s, pos);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back.GetName(), "TRANS._WHITE_100_W");
}

TEST(InkRecord, StreamRoundTripKeepsEveryField) {
  Ladder l;
  TInk real = l.Make("Real_ one/two");
  real.SetAbbreviation("R1");
  real.SetMeasurementCondition("M1 part 2");
  real.SetModified(true);
  real.SetExtraMeasurements(true);
  real.SetOpacity(0.625);
  TInk col(std::vector<double>{0.1, 0.2, 0.3, 0.4}, "cromalin", 0.25);
  col.SetName("@odd;name\"");
  col.SetGroupName("Group 1");
  std::string s;
  real.Write(s);
  col.Write(s);
  // The measured ink writes its level count and each tint value; tint 1 is 0.25 because the
  // fractions are ascending.
  EXPECT_NE(s.find("nrr 5@ENDREALINKFIELD"), std::string::npos);
  EXPECT_NE(s.find("rp001 0.25@ENDREALINKFIELD"), std::string::npos);
  EXPECT_NE(s.find("cog00004 "), std::string::npos);

  std::size_t pos = 0;
  TInk r2 = TInk::Read(s, pos);
  TInk c2 = TInk::Read(s, pos);
  ASSERT_TRUE(r2);
  ASSERT_TRUE(c2);
  // Two inks read one after another consume the stream exactly, leaving pos at its end.
  EXPECT_EQ(pos, s.size());
  // A name mixing underscores, spaces and a slash comes back unchanged.
  EXPECT_STREQ(r2.GetName(), "Real_ one/two");
  EXPECT_STREQ(r2.GetAbbreviation(), "R1");
  EXPECT_EQ(r2.GetMeasurementCondition(), "M1 part 2");
  EXPECT_TRUE(r2.IsModified());
  EXPECT_TRUE(r2.HasExtraMeasurements());
  EXPECT_DOUBLE_EQ(r2.GetOpacity(), 0.625);
  EXPECT_EQ(r2.GetType(), kInkTypeRaster);
  ASSERT_EQ(r2.GetNrOfTints(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(r2.GetTintValue(i), real.GetTintValue(i));
    for (auto bg : {TInkBackground::White, TInkBackground::Grey, TInkBackground::Black})
      EXPECT_EQ(r2.GetTintColor(i, bg)->values, real.GetTintColor(i, bg)->values);
  }
  EXPECT_EQ(r2.GetBlack()->values, l.k.back().values);
  EXPECT_STREQ(c2.GetName(), "@odd;name\"");
  EXPECT_STREQ(c2.GetGroupName(), "Group 1");
  EXPECT_EQ(c2.GetColor()->process, "cromalin");
  EXPECT_EQ(c2.GetColor()->values, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_DOUBLE_EQ(c2.GetOpacity(), 0.25);
}

TEST(InkRecord, MalformedStreamsGiveEmptyHandles) {
  TInk ink(std::vector<double>{50, 0, 0}, "lab", 0.0);
  std::string good;
  ink.Write(good);
  const std::string cases[] = {
      "",
      "garbage",
      "class col@ENDINKREPFIELD\n",                                       // never ends
      good.substr(0, good.size() / 2),                                    // cut short
      "class col@ENDINKREPFIELD\ncolor x lab 99999 1@ENDINKREPFIELD\n@ENDINK\n",  // count too large
      "class col@ENDINKREPFIELD\ncolor x lab 3 1 2@ENDINKREPFIELD\n@ENDINK\n",    // missing values
      "class col@ENDINKREPFIELD\nprimdef PURPLE@ENDINKREPFIELD\n@ENDINK\n",       // unknown type word
      "class real@ENDINKREPFIELD\nnrr 2@ENDREALINKFIELD\ncow00005 x spec 0@ENDREALINKFIELD\n@ENDINK\n",
      "class real@ENDINKREPFIELD\nnrr 100000@ENDREALINKFIELD\n@ENDINK\n",  // levels announced, none there
      "class real@ENDINKREPFIELD\nnrr 2@ENDREALINKFIELD\nrp001 0@ENDREALINKFIELD\nrp000 1@ENDREALINKFIELD\n@ENDINK\n",
      "class col@ENDINKREPFIELD\nopacity ab",                             // opacity cut
      "class col@ENDINKREPFIELD\nversion 99@ENDINKREPFIELD\n@ENDINK\n",   // newer stream
  };
  // Each malformed stream must give an empty handle and a non-empty reason.
  for (const auto& c : cases) {
    std::size_t pos = 0;
    std::string why;
    EXPECT_FALSE(TInk::Read(c, pos, &why)) << c;
    EXPECT_FALSE(why.empty());
  }
}

TEST(InkRecord, AnnouncedTintLevelsTakeNoMemoryBeforeTheyAreRead) {
  // Ten inks of 70 bytes each that announce the most levels and hold none.
  std::string group;
  for (int i = 0; i < 10; ++i)
    group += "class real@ENDINKREPFIELD\ninkname i" + std::to_string(i) + "@ENDINKREPFIELD\nnrr 100000@ENDREALINKFIELD\n@ENDINK\n";
  rusage before{}, after{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  std::vector<TInk> read;  // kept, as a book keeps the inks of its group file
  for (std::size_t pos = 0; pos < group.size();) {
    TInk ink = TInk::Read(group, pos);
    if (!ink) break;
    read.push_back(ink);
  }
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  EXPECT_TRUE(read.empty());
  // ru_maxrss is in KiB here, so the limit is 64 MiB; storage for one announced ink, 100000 levels
  // × 3 backgrounds × 36 doubles × 8 bytes ≈ 86 MB, would already exceed it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

TEST(InkRecord, GetValueSteps) {
  Messages m;
  TInk spectral(Flat(0.5));
  std::vector<double> v;
  bool exact = false;
  // Process names match without regard to case; the spectral ink answers its own process exactly
  // with all 36 bands.
  ASSERT_EQ(spectral.GetValue("SPEC", v, &exact), 0);
  EXPECT_EQ(v.size(), 36u);
  EXPECT_TRUE(exact);

  TInk labInk(std::vector<double>{60, 20, -30}, "lab", 0.0);
  ASSERT_EQ(labInk.GetValue("lab", v, &exact), 0);
  EXPECT_EQ(v, (std::vector<double>{60, 20, -30}));

  EXPECT_EQ(labInk.GetValue("no such process", v, &exact), -1);
  // An unknown process fails with -1 and a message naming it.
  EXPECT_TRUE(m.Has("TInkRep::GetValue() process no such process could not be made"));

  // A grey spectrum has a neutral Lab and an in-gamut display value.
  ASSERT_EQ(spectral.GetValue("lab", v, &exact), 0);
  EXPECT_NEAR(v[1], 0.0, 0.5);
  EXPECT_NEAR(v[2], 0.0, 0.5);
  double lab[3];
  ASSERT_EQ(spectral.GetLab(lab), 0);
  // GetLab gives the same L as a "lab" request.
  EXPECT_NEAR(lab[0], v[0], 1e-9);
  ASSERT_EQ(spectral.GetValue("calibrator", v, &exact, {}, {}, 0, kGetValueCheckExact), 0);
  EXPECT_TRUE(exact);
  // A neutral grey comes out with nearly equal first two channels.
  EXPECT_NEAR(v[0], v[1], 0.01);

  // A saturated Lab outside the display gamut is not exact.
  TInk vivid(std::vector<double>{50, 120, -120}, "lab", 0.0);
  ASSERT_EQ(vivid.GetValue("calibrator", v, &exact, {}, {}, 0, kGetValueCheckExact), 0);
  EXPECT_FALSE(exact);

  // A color ink made without a solid cannot answer any process.
  TInk noSolid("empty", "g", kInkTypeColor);
  EXPECT_EQ(noSolid.GetValue("lab", v, &exact), -1);
  EXPECT_TRUE(m.Has("Couldn't find the color of Ink on White for empty"));
}

TEST(InkRecord, PrintingModelPredictsTints) {
  Ladder l;
  TInk ink = l.Make();
  ASSERT_EQ(ink.BuildPrintModel(), 0);
  EXPECT_EQ(ink.GetProcess(), "spec");
  std::vector<double> s;
  // The measured levels come back, also on a background the model was not built from.
  for (double c : {0.0, 0.25, 0.5, 1.0}) {
    ASSERT_EQ(ink.PredictTintSpectrum(c, TInkBackground::White, s), 0);
    // At the measured levels the model returns the white-background ladder within 1e-9.
    EXPECT_NEAR(s[10], Ladder::Over(c, 0.9), 1e-9) << c;
    ASSERT_EQ(ink.PredictTintSpectrum(c, TInkBackground::Black, s), 0);
    // The black-background ladder comes back within a looser 1e-6.
    EXPECT_NEAR(s[10], Ladder::Over(c, 0.05), 1e-6) << c;
  }
  // Between levels the film is interpolated: 60 % lies between 50 % and 75 %.
  ASSERT_EQ(ink.PredictTintSpectrum(0.6, TInkBackground::White, s), 0);
  // By the Ladder formula 50 % over paper gives ≈ 0.774 and 75 % gives ≈ 0.676; 60 % must lie
  // strictly between them.
  EXPECT_LT(s[0], Ladder::Over(0.5, 0.9));
  EXPECT_GT(s[0], Ladder::Over(0.75, 0.9));
}

TEST(InkRecord, PrintingModelFailureIsReported) {
  Messages m;
  std::vector<double> pct{100, 0};
  std::vector<TColorRecord> w{{{}, "lab", {50, 0, 0}}, {{}, "lab", {95, 0, 0}}};
  // Only two Lab levels, with no grey or black backgrounds, so no absorption data can be derived.
  TInk ink("NoSpectra", "b", 2, pct.data(), w.data(), nullptr, nullptr, false);
  // Building fails with -1 and the conversion error is logged.
  EXPECT_EQ(ink.BuildPrintModel(), -1);
  EXPECT_TRUE(m.Has("CalculateAbsAndMagData: cannot convert greyandwhite to absorption and magic. "));
  std::vector<double> s;
  // Without a model, prediction fails too.
  EXPECT_EQ(ink.PredictTintSpectrum(0.5, TInkBackground::White, s), -1);
  EXPECT_EQ(ink.GetProcess(), "lab");  // fewer than three levels: the entrance process
}

TEST(InkRecord, ScratchInkLeavesWithItsLastHandle) {
  cms_test::TempDir dir;
  auto ctx = TIDB_OpenLibrary(dir.Path());
  const double v[] = {0.2, 0.4, 0.6};
  // The scratch book holds inks made through the library until their last handle goes.
  auto scratch = ctx->Database().Scratch();
  {
    TInk ink = TIDB_NewColorInk(ctx, "calibrator", v, 3, 2.0, "Temp", 0, "mc");
    ASSERT_TRUE(ink);
    // Opacity 2.0 is cut to 1.0.
    EXPECT_DOUBLE_EQ(ink.GetOpacity(), 1.0);  // clamped
    // Besides this handle the library holds two references to the new ink.
    EXPECT_EQ(ink.Rep()->RefCount(), 3);
    EXPECT_EQ(scratch->GetNrOfInks(), 1);
    TInk copy = ink;
    // Copying the handle adds a reference but no second ink to the scratch book.
    EXPECT_EQ(scratch->GetNrOfInks(), 1);
  }
  // Once the last outside handle is gone, the ink is removed from the scratch book.
  EXPECT_EQ(scratch->GetNrOfInks(), 0);
}

}  // namespace
