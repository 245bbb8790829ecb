/*
 * Tests of TInkMixModel, built from an ink count, primaries ordered from all inks down to bare
 * paper, and one wedge per ink whose steps pair coverage fractions with measured XYZ. Each test
 * traces hand-computed numbers through Predict, EffectiveCoverages or the combination table: dot
 * gain read on the dominant channel, clamping past the solid, wedge order, Demichel weights and
 * refused input.
 */
#include "CMS/InkMix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cms_test_util.h"

namespace {

using cms::TInkMixModel;
using cms::XYZ;

const XYZ kPaper{80, 85, 70};
const XYZ kSolid{20, 30, 60};

// Primaries for one ink are {solid, paper}; pct and wedge must pair up step by step.
std::unique_ptr<TInkMixModel> OneInk(std::vector<double> pct, std::vector<XYZ> wedge) {
  return TInkMixModel::Build(1, {kSolid, kPaper}, pct, wedge);
}

TEST(InkMix, OneInkHalfWayWedgePredictsMeanOfSolidAndSubstrate) {
  // (20+80)/2 = 50, (30+85)/2 = 57.5 and (60+70)/2 = 65 describe a wedge without dot gain, so 0.5
  // must predict exactly these.
  const XYZ half{50, 57.5, 65};
  auto m = OneInk({0.0, 0.5, 1.0}, {kPaper, half, kSolid});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Primaries(), 2);
  EXPECT_EQ(m->DominantChannel(0), 0);  // |20-80| = 60 > |30-85| = 55
  double v = 0.5, xyz[3];
  ASSERT_TRUE(m->Predict(&v, xyz));
  EXPECT_NEAR(xyz[0], 50, 1e-9);
  EXPECT_NEAR(xyz[1], 57.5, 1e-9);
  EXPECT_NEAR(xyz[2], 65, 1e-9);
  v = 0;
  ASSERT_TRUE(m->Predict(&v, xyz));
  EXPECT_NEAR(xyz[1], 85, 1e-9);
  v = 1;
  ASSERT_TRUE(m->Predict(&v, xyz));
  EXPECT_NEAR(xyz[1], 30, 1e-9);
}

TEST(InkMix, EffectiveCoverageFollowsTheDominantChannelOfTheWedge) {
  // A wedge step at 0.5 that reached 75 % of the way to the solid (dot gain).
  const XYZ step{80 - 0.75 * 60, 85 - 0.75 * 55, 70 - 0.75 * -10};
  auto m = OneInk({0.0, 0.5, 1.0}, {kPaper, step, kSolid});
  ASSERT_TRUE(m);
  // X is the dominant channel, and there the step lies 45 of 60 units from paper, so nominal 0.5
  // gives effective 0.75.
  double v = 0.5, e = 0;
  ASSERT_TRUE(m->EffectiveCoverages(&v, &e));
  EXPECT_NEAR(e, 0.75, 1e-12);
  v = 0.25;  // interpolated between 0 and 0.75
  ASSERT_TRUE(m->EffectiveCoverages(&v, &e));
  EXPECT_NEAR(e, 0.375, 1e-12);
}

TEST(InkMix, FaintInkUsesNominalCoverage) {
  const XYZ faint{78, 82, 67};  // within 4.0 of the paper in every channel
  auto m = TInkMixModel::Build(1, {faint, kPaper}, {0.0, 0.5, 1.0}, {kPaper, XYZ{79.9, 84.9, 69.9}, faint});
  ASSERT_TRUE(m);
  double v = 0.5, e = 0;
  ASSERT_TRUE(m->EffectiveCoverages(&v, &e));
  EXPECT_DOUBLE_EQ(e, 0.5);
}

TEST(InkMix, EffectiveCoverageBeyondTheSolidIsClamped) {
  const XYZ darker{10, 20, 70};  // darker than the solid in X
  auto m = OneInk({0.0, 0.8, 1.0}, {kPaper, darker, kSolid});
  ASSERT_TRUE(m);
  // In X the step lies 70 units from paper where the solid lies 60, about 1.17 of the way, and is
  // expected held at 1.
  EXPECT_DOUBLE_EQ(m->Curve(0, 0).effective[1], 1.0);
}

TEST(InkMix, AscendingAndDescendingWedgesGiveTheSameModel) {
  const XYZ mid{45, 52, 66};
  auto up = OneInk({0.0, 0.5, 1.0}, {kPaper, mid, kSolid});
  auto down = OneInk({1.0, 0.5, 0.0}, {kSolid, mid, kPaper});
  ASSERT_TRUE(up && down);
  for (double v : {0.0, 0.1, 0.3, 0.5, 0.77, 1.0}) {
    double a[3], b[3];
    ASSERT_TRUE(up->Predict(&v, a));
    ASSERT_TRUE(down->Predict(&v, b));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-12) << v;
  }
}

TEST(InkMix, InvalidPercentagesAreReportedAndTheModelStillBuilt) {
  cms_test::Messages msgs;
  // The wedge runs from 0.1 to 0.9 instead of 0 to 1: a report is expected, yet Build still
  // returns a model.
  auto m = OneInk({0.1, 0.5, 0.9}, {kPaper, XYZ{50, 57, 65}, kSolid});
  EXPECT_TRUE(m);
  EXPECT_TRUE(msgs.Has("Invalid percentage data of wedges"));
}

TEST(InkMix, DemichelWeightsOfTwoInksAndTheCombinationTable) {
  // Primaries: 0 both inks, 1 ink 1 only (ink 0 absent), 2 ink 0 only, 3 paper.
  std::vector<XYZ> prim = {{10, 10, 10}, {20, 30, 40}, {50, 40, 30}, {90, 100, 80}};
  std::vector<XYZ> wedges = {prim[3], prim[2], prim[3], prim[1]};  // linear wedges 0 -> 1
  auto m = TInkMixModel::Build(2, prim, {0.0, 1.0}, wedges);
  ASSERT_TRUE(m);
  // Two entries per primary, ink 0 then ink 1, with 1 marking an absent ink: both inks, ink 1
  // only, ink 0 only, paper.
  const std::vector<std::uint8_t> combos = {0, 0, 1, 0, 0, 1, 1, 1};
  EXPECT_EQ(m->CombinationTable(), combos);
  EXPECT_DOUBLE_EQ(m->Scale(), 100.0);
  const double v[2] = {0.3, 0.6};
  double xyz[3];
  ASSERT_TRUE(m->Predict(v, xyz));
  // Linear wedges keep coverage nominal, so each weight is a product of c or 1 - c per ink, and
  // the four sum to 1.
  const double w0 = 0.3 * 0.6, w1 = 0.7 * 0.6, w2 = 0.3 * 0.4, w3 = 0.7 * 0.4;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(xyz[c], w0 * prim[0][c] + w1 * prim[1][c] + w2 * prim[2][c] + w3 * prim[3][c], 1e-9);
}

TEST(InkMix, WrongSizesAndNaNAreRefused) {
  cms_test::Messages msgs;
  // Two inks need four primaries; one ink with two percentages needs two wedge steps.
  EXPECT_FALSE(TInkMixModel::Build(2, {kSolid, kPaper}, {0.0, 1.0}, {kPaper, kSolid, kPaper, kSolid}));
  EXPECT_FALSE(TInkMixModel::Build(1, {kSolid, kPaper}, {0.0, 1.0}, {kPaper}));
  EXPECT_FALSE(TInkMixModel::Build(0, {}, {0.0, 1.0}, {}));
  EXPECT_TRUE(msgs.Has("Unable to allocate resources"));
  auto m = OneInk({0.0, 1.0}, {kPaper, kSolid});
  double v = std::nan(""), xyz[3];
  EXPECT_FALSE(m->Predict(&v, xyz));
}

}  // namespace
