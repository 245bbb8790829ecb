/*
 * Tests gamut mapping and the ModLab encoding against a small four-ink print process built in
 * memory instead of from a data tree. Device values go through the process's ToXYZ and FromXYZ.
 * The focus and closest mappers take an XYZ plus the distance FromXYZ reported and return device
 * values with a new distance. The local Lab helpers use one fixed white so that lightness, chroma
 * and hue of the results can be checked.
 */
#include "CMS/GamutMap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KernelCMS/LabSpace.h"
#include "cms_test_util.h"

using namespace kcms;

namespace {

using namespace cms;

// Builds the test process from four ink triples and a paper triple. SetInks must recognise the
// fourth ink as black, which the tests rely on through KInk.
std::shared_ptr<TProcInk> Cmyk() {
  TProcHeader h;
  h.name = "cmyk";
  h.type = "print";
  auto p = std::make_shared<TProcInk>(h);
  std::vector<TProcInk::Ink> inks = {{"Cyan", {15, 22, 50}, {}, {}},
                                     {"Magenta", {32, 17, 15}, {}, {}},
                                     {"Yellow", {70, 75, 8}, {}, {}},
                                     {"Black", {2, 2, 2}, {}, {}}};
  EXPECT_TRUE(p->SetInks({84, 88, 74}, inks));
  EXPECT_EQ(p->KInk(), 3);
  return p;
}

// The connection white of device processes.
const TLabSpace kSpace(96.4212, 100.0, 82.5188);
void LabToXYZ(const double lab[3], double xyz[3]) {
  TTriple t;
  kSpace.LabToXYZ({lab[0], lab[1], lab[2]}, t);
  std::copy(t.begin(), t.end(), xyz);
}
void XYZToLab(const double xyz[3], double lab[3]) {
  TTriple t;
  kSpace.XYZToLab({xyz[0], xyz[1], xyz[2]}, t);
  std::copy(t.begin(), t.end(), lab);
}

// For a color inside the gamut, given the distance FromXYZ reported, both mappers must return
// exactly FromXYZ's device values.
TEST(GamutMap, InGamutColorsAreConvertedUnchanged) {
  auto p = Cmyk();
  TGamutMapFocus focus(p);
  TGamutMapClosest closest(p);
  const double v[4] = {0.3, 0.2, 0.4, 0.1};
  double xyz[3], a[4], b[4], c[4], d0, d1, d2;
  ASSERT_TRUE(p->ToXYZ(v, xyz));
  ASSERT_TRUE(p->FromXYZ(xyz, a, d0));
  ASSERT_TRUE(focus.Map(xyz, d0, b, d1));
  ASSERT_TRUE(closest.Map(xyz, d0, c, d2));
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(a[i], b[i]);
    EXPECT_DOUBLE_EQ(a[i], c[i]);
  }
  // -0.5 still counts as inside.
  ASSERT_TRUE(focus.Map(xyz, -0.5, b, d1));
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]);
}

TEST(GamutMap, FocusMovesAnOutOfGamutColorIntoTheGamutKeepingItsHue) {
  auto p = Cmyk();
  TGamutMapFocus focus(p);
  EXPECT_GT(focus.WhiteLightness(), 90);
  EXPECT_LT(focus.BlackLightness(), 25);
  EXPECT_GT(focus.Boundary().size(), 20u);
  EXPECT_GT(focus.ReferenceCusp()[2], 0.001);
  // This Lab color with chroma about 112 lies well outside, as the distance below -20 confirms.
  // Focus must bring it near the gamut without turning its hue.
  const double lab[3] = {55, 110, 20};
  double xyz[3], dev[4], d, fd;
  LabToXYZ(lab, xyz);
  ASSERT_TRUE(p->FromXYZ(xyz, dev, d));
  ASSERT_LT(d, -20);
  ASSERT_TRUE(focus.Map(xyz, d, dev, fd));
  EXPECT_GT(fd, -1.0);
  double out[3], outLab[3];
  ASSERT_TRUE(p->ToXYZ(dev, out));
  XYZToLab(out, outLab);
  // Hue angles are in radians; 0.2 allows about 11 degrees of turn.
  const double h0 = std::atan2(lab[2], lab[1]), h1 = std::atan2(outLab[2], outLab[1]);
  EXPECT_NEAR(h0, h1, 0.2);
  EXPECT_LT(std::hypot(outLab[1], outLab[2]), 110);
  for (double v : dev) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
}

// A one-ink process whose two table entries span less than 10 in lightness. For that narrow range
// CuspAt must place the cusp at the mean of white and black lightness for every hue.
TEST(GamutMap, NarrowLightnessRangeUsesTheMeanAsCuspLightness) {
  TProcHeader h;
  h.name = "pale";
  h.type = "kprint";
  h.nrInks = 1;
  h.complete = 1;
  auto p = std::make_shared<TProcMC>(h);
  // From a pale blue (L about 76) to a darker green (L about 70).
  ASSERT_TRUE(p->SetTable(2, {{45, 50, 70}, {30, 40, 20}}));
  TGamutMapFocus focus(p);
  ASSERT_LT(focus.WhiteLightness() - focus.BlackLightness(), 10);
  double L, C;
  for (double hue : {0.3, 2.0, 4.5}) {
    ASSERT_TRUE(focus.CuspAt(hue, L, C));
    EXPECT_DOUBLE_EQ(L, (focus.WhiteLightness() + focus.BlackLightness()) / 2);
  }
}

TEST(GamutMap, SolidCleanUpAfterLargeMoves) {
  auto p = Cmyk();
  const double fixed[4] = {0.97, 0.6, 0.985, 0.3};
  // Replaces FromXYZ with a fixed answer at distance 0, so only the clean-up step changes the
  // values.
  auto inverse = [&](const double*, double* dev, double& d, const TInvOptions&) {
    std::copy(fixed, fixed + 4, dev);
    d = 0;
    return true;
  };
  TGamutMapFocus focus(p, nullptr, {}, inverse);
  const double lab[3] = {50, 100, 0};
  double xyz[3], dev[4], fd;
  LabToXYZ(lab, xyz);
  // With the large initial distance -60, values near solid are pushed to 1. For example, 0.97
  // becomes 1 - 0.03 * 0.01 / 0.03 = 0.99, and 0.985 becomes 1. Values far from 1 are kept.
  ASSERT_TRUE(focus.Map(xyz, -60, dev, fd));
  EXPECT_NEAR(dev[0], 1 + (0.97 - 1) * (0.03 - 0.02) / 0.03, 1e-12);  // between the thresholds
  EXPECT_DOUBLE_EQ(dev[1], 0.6);
  EXPECT_DOUBLE_EQ(dev[2], 1.0);  // below the lower threshold: solid
  EXPECT_DOUBLE_EQ(dev[3], 0.3);
  // A small initial distance leaves the values alone.
  ASSERT_TRUE(focus.Map(xyz, -10, dev, fd));
  EXPECT_DOUBLE_EQ(dev[0], 0.97);
  EXPECT_DOUBLE_EQ(dev[2], 0.985);
}

TEST(ModLab, EncodingClampsAndTablesAreOptional) {
  // Each channel is clamped to its encodable range: L 120 encodes to 1, a 130 to the top value
  // 127.996, and b -140 to 0.
  const double lab[3] = {120, 130, -140};
  double enc[3], back[3];
  TModLab::Encode(lab, enc);
  EXPECT_DOUBLE_EQ(enc[0], 1.0);
  EXPECT_DOUBLE_EQ(enc[1], (127.996 + 128) / 255.99609375);
  EXPECT_DOUBLE_EQ(enc[2], 0.0);
  TModLab::Decode(enc, back);
  EXPECT_NEAR(back[1], 127.996, 1e-9);

  cms_test::TempDir dir;
  cms_test::Messages msgs;
  // Without table files Load fails, reports both files, and ToMod passes values through unchanged.
  TModLab none;
  EXPECT_FALSE(none.Load(dir.Path()));
  EXPECT_TRUE(msgs.Has("The file LabToModLab.dat is not found."));
  EXPECT_TRUE(msgs.Has("The file ModLabToLab.dat is not found."));
  double out[3];
  const double in[3] = {50, 20, -30};
  none.ToMod(in, out);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], in[i]);
  // Identity tables of two steps: the lookup returns the (clamped) input.
  std::string t = "2\n";
  for (int l = 0; l < 2; ++l)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) t += std::to_string(l) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
  dir.Write("LabToModLab.dat", t);
  dir.Write("ModLabToLab.dat", t);
  TModLab ident;
  ASSERT_TRUE(ident.Load(dir.Path()));
  EXPECT_TRUE(ident.Active());
  const double wide[3] = {50, 130, -30};
  // The a value of 130 is clamped to 127.996 before the lookup, so the identity table returns the
  // clamped value.
  ident.ToMod(wide, out);
  EXPECT_NEAR(out[0], 50, 1e-9);
  EXPECT_NEAR(out[1], 127.996, 1e-9);
  EXPECT_NEAR(out[2], -30, 1e-9);
  // A single row is too short for a two-step table, so Load fails and the object stays inactive.
  dir.Write("ModLabToLab.dat", "2\n0 0 0\n");  // too short
  TModLab damaged;
  EXPECT_FALSE(damaged.Load(dir.Path()));
  EXPECT_FALSE(damaged.Active());
}

}  // namespace
