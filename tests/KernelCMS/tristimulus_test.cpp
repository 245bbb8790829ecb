/*
 * Tests for tristimulus weights, observers, measurement geometries and Robertson colour
 * temperature, mostly against illuminants loaded once from the built data tree. A suite-wide
 * factory is filled before the first DefaultTree test and freed after the last one. Each test
 * builds TTristimulusWeights from an illuminant and an observer index, checks Status, and then
 * checks the XYZ, white point or weight rows it produces. Free-standing tests cover status codes
 * for bad band counts, observers, null input and dark illuminants, and exact-match name lookup.
 */
#include "KernelCMS/Tristimulus.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KernelCMS/ColorimetryEngine.h"
#include "KernelCMS/LabSpace.h"
#include "kcms_test_util.h"
#include "reference_whites.h"

using namespace kcms;

namespace {

// One factory is shared by every test of the suite, so tests that use factory or Ill depend on
// SetUpTestSuite having loaded the folder first.
class DefaultTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    factory = new TIlluminantFactory;
    // Loads every illuminant file under r/cmn of the built tree; the first test requires at least
    // 19 of them.
    factory->LoadFolder(kcms_test::BuiltDataTree() + "/r/cmn");
  }
  static void TearDownTestSuite() {
    delete factory;
    factory = nullptr;
  }
  // Prefixes the name, so Ill("D65") looks up "CIE Illuminant D65"; it throws rather than
  // dereference a null result, which fails the calling test.
  static const TIlluminant& Ill(const std::string& n) {
    auto p = factory->Find("CIE Illuminant " + n);
    if (!p) throw std::runtime_error("missing " + n);
    return *p;
  }
  static TIlluminantFactory* factory;
};
TIlluminantFactory* DefaultTree::factory = nullptr;

TEST_F(DefaultTree, PerfectReflectorHasY100ForEveryIlluminantAndObserver) {
  // 36 bands of reflectance 1, a perfect white reflector on the default band count of the weights.
  double one[36];
  for (double& v : one) v = 1;
  ASSERT_GE(factory->Count(), 19u);
  for (std::size_t i = 0; i < factory->Count(); ++i) {
    // Observer 0 is "2 degree" and 1 is "10 degree", as the Observers test checks by name.
    for (int o = 0; o < 2; ++o) {
      TTristimulusWeights w(*factory->At(i), TObserver(o));
      ASSERT_EQ(w.Status(), 0);
      TTriple xyz, white;
      ASSERT_EQ(w.XYZ(one, 36, xyz), 0);
      // K scales the weights so that a perfect reflector gets Y exactly 100, whatever the
      // illuminant's power.
      EXPECT_NEAR(xyz[1], 100, 1e-9) << factory->At(i)->Name() << " observer " << o;
      ASSERT_EQ(w.WhitePoint(white), 0);
      // The white point is the XYZ of the perfect reflector, component by component.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], xyz[c], 1e-9);
    }
  }
}

// Every illuminant of the tree under both observers against whites summed from the
// published 5 nm tables: 10 nm weights that stand for the finer data keep the line
// spectra of the fluorescent lamps (point samples at 10 nm miss them by up to 12 in Z).
TEST_F(DefaultTree, WhitesAndTemperaturesMatchTheCIETables) {
  const auto refs = kcms_test::ReferenceWhites();
  ASSERT_EQ(refs.size(), 38u);
  for (const auto& r : refs) {
    auto ill = factory->Find(r.illuminant);
    ASSERT_TRUE(ill) << r.illuminant;
    TTristimulusWeights w(*ill, TObserver(r.observer));
    TTriple white;
    ASSERT_EQ(w.WhitePoint(white), 0);
    // An absolute tolerance of 0.6 on each of X, Y and Z, for both observers.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[i], r.xyz[i], 0.6) << r.illuminant << ", " << r.observer << ", " << i;
    if (r.observer == "2 degree") {
      // The temperature is checked once per illuminant, on its 2 degree row, within 1.5 percent:
      // for 6500 K that allows 97.5 K either way.
      EXPECT_NEAR(ill->Temperature(), r.cct, 0.015 * r.cct) << r.illuminant;
    }
  }
}

// For each lamp the 10 degree Y row times K sums to 100, and its X row differs from the 2 degree
// one by more than 1 in summed absolute difference.
TEST_F(DefaultTree, TheTenDegreeObserverHasItsOwnWeights) {
  for (const char* n : {"F2", "F7", "F11", "D65"}) {
    TTristimulusWeights w2(Ill(n), TObserver(0)), w10(Ill(n), TObserver(1));
    double sy = 0, diff = 0;
    for (int i = 0; i < 36; ++i) {
      sy += w10.K() * w10.Row(1)[i];
      diff += std::fabs(w10.K() * w10.Row(0)[i] - w2.K() * w2.Row(0)[i]);
    }
    EXPECT_NEAR(sy, 100, 1e-9) << n;
    EXPECT_GT(diff, 1.0) << n;
  }
}

TEST_F(DefaultTree, CorrelatedColorTemperatures) {
  // D65 and D50 are compared exactly, so Temperature gives 6500 and 5000 for them, while the
  // others only need to fall within 10 K.
  EXPECT_EQ(Ill("D65").Temperature(), 6500);
  EXPECT_EQ(Ill("D50").Temperature(), 5000);
  EXPECT_NEAR(Ill("D75").Temperature(), 7500, 10);
  EXPECT_NEAR(Ill("A").Temperature(), 2856, 10);
  EXPECT_NEAR(Ill("D55").Temperature(), 5500, 10);
}

TEST(Robertson, EdgeCases) {
  // -1 marks no answer: a black, a Y of zero and a chromaticity far from the table all give it.
  EXPECT_EQ(RobertsonCCT({0, 0, 0}), -1);
  EXPECT_EQ(RobertsonCCT({1e-21, 0, 1e-25}), -1);
  EXPECT_EQ(RobertsonCCT({100, 1, 0}), -1);  // far off the table
  // CIE Illuminant A's white (2856 K).
  EXPECT_NEAR(RobertsonCCT({109.850, 100, 35.585}), 2856, 3);
}

TEST(Weights, BandCountsAndMissingData) {
  double wl[] = {400, 700}, val[] = {100, 100};
  TIlluminant flat("Flat", TSpectrum(wl, val, 2));
  // Status 2 covers band counts of 37 and 1 and an observer index of 5.
  EXPECT_EQ(TTristimulusWeights(flat, TObserver(0), 37).Status(), 2);
  EXPECT_EQ(TTristimulusWeights(flat, TObserver(0), 1).Status(), 2);
  EXPECT_EQ(TTristimulusWeights(flat, TObserver(5)).Status(), 2);
  TTristimulusWeights w(flat, TObserver(0));
  double r[36] = {};
  TTriple xyz;
  // XYZ answers 2 when the count differs from the weights' bands and 3 for a null reflectance.
  EXPECT_EQ(w.XYZ(r, 35, xyz), 2);
  EXPECT_EQ(w.XYZ(nullptr, 36, xyz), 3);
  // A coarser band count spreads the bands evenly over 380..730 nm.
  TTristimulusWeights w8(flat, TObserver(0), 8);
  ASSERT_EQ(w8.Status(), 0);
  double one[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(w8.XYZ(one, 8, xyz), 0);
  EXPECT_NEAR(xyz[1], 100, 1e-9);
  // An illuminant without power gives no weights.
  double zero[36] = {};
  TIlluminant dark("Dark", TSpectrum(zero));
  // An all-zero illuminant cannot be scaled to Y 100, so the weights report a nonzero status.
  EXPECT_NE(TTristimulusWeights(dark, TObserver(0)).Status(), 0);
}

TEST(ObserverXYZ, RelativeAndAbsolute) {
  double flat[36], zero[36] = {};
  for (double& v : flat) v = 1;
  TSpectrum p(flat), none(zero);
  TTriple xyz;
  // RelativeXYZ scales by the illuminant so its white has Y 100; a powerless illuminant gives
  // status 3.
  EXPECT_EQ(RelativeXYZ(TObserver(0), p, p, xyz), 0);
  EXPECT_NEAR(xyz[1], 100, 1e-9);
  // Equal-energy white: X and Z close to Y on the 10 nm grid.
  EXPECT_NEAR(xyz[0], 100, 0.5);
  EXPECT_NEAR(xyz[2], 100, 0.5);
  EXPECT_EQ(RelativeXYZ(TObserver(0), p, none, xyz), 3);
  EXPECT_EQ(AbsoluteXYZ(TObserver(0), p, xyz), 0);
  double sumY = 0;
  for (int i = 0; i < 36; ++i) sumY += TObserver(0).ColorMatching(1)->Grid()[i];
  // AbsoluteXYZ does not normalize: under flat power 1, Y is 6.83 times the sum of the ȳ grid.
  EXPECT_NEAR(xyz[1], 6.83 * sumY, 1e-9);
}

TEST(Observers, NamesIndicesAndFunctions) {
  EXPECT_EQ(TObserver("2 degree").Index(), 0);
  EXPECT_EQ(TObserver("10 degree").Index(), 1);
  EXPECT_EQ(TObserver("10 Degree").Status(), 2);  // matched exactly
  EXPECT_EQ(TObserver(2).Status(), 2);
  EXPECT_TRUE(TObserver(1) == TObserver("10 degree"));
  EXPECT_FALSE(TObserver(0) == TObserver(1));
  EXPECT_EQ(TObserver(2).ColorMatching(0), nullptr);
  // Shared per process; ȳ of the 2 degree observer peaks at 1.0 at 560 nm (band 18).
  EXPECT_EQ(TObserver(0).ColorMatching(1), TObserver("2 degree").ColorMatching(1));
  EXPECT_NEAR(TObserver(0).ColorMatching(1)->Grid()[18], 0.995, 1e-9);
  EXPECT_NEAR(TObserver(0).ColorMatching(1)->Grid()[17], 0.994950, 1e-6);
  EXPECT_NEAR(TObserver(1).ColorMatching(0)->Grid()[22], 1.12399, 1e-6);
}

TEST(Geometries, NamesAndIndices) {
  // Indices run 0 to 12; 13 falls back to index 0 with status 2. The constructor matches names
  // exactly, while IndexFromName ignores case and gives -1 with an error message for unknown
  // names.
  EXPECT_EQ(TMeasGeom(12).Index(), 12);
  EXPECT_STREQ(TMeasGeom(3).Name(), "Ill Diffuse, Obs 8, Specular included");
  TMeasGeom big(13);
  EXPECT_EQ(big.Index(), 0);
  EXPECT_EQ(big.Status(), 2);
  EXPECT_EQ(TMeasGeom("Ill None, Obs 0, UV Filter").Index(), 12);
  EXPECT_EQ(TMeasGeom("ill none, obs 0, uv filter").Status(), 2);
  EXPECT_EQ(TMeasGeom::IndexFromName("ILL 45, OBS 0, POL FILTER"), 7);
  kcms_test::MessageCapture cap;
  EXPECT_EQ(TMeasGeom::IndexFromName("Ill 30, Obs 0"), -1);
  EXPECT_TRUE(cap.HasExactly("Unkown Geometry"));
}

}  // namespace
