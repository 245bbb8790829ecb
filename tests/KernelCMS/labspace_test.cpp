/*
 * Checks TLabSpace against published and hand-computed values: CIEDE2000 against a table of
 * reference pairs, XYZ to Lab and back with the class's own constants, Lab to LCh angles, and the
 * difference formulas chosen by index 0 to 4. Differences are static and treat the second colour
 * as the reference. XYZ conversions need an instance built from a white point, and its Status
 * reports an invalid white. Re-referencing between whites and the f-space distance are tested
 * last.
 */
#include "KernelCMS/LabSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kcms_test_util.h"

using namespace kcms;

namespace {

constexpr double kPi = std::numbers::pi;
// The D50 white with Y scaled to 100, used as the reference white throughout.
const TTriple kD50{96.42, 100.0, 82.49};

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data and mathematical observations".
struct SharmaPair {
  TTriple lab1, lab2;
  double de;
};
const SharmaPair kSharma[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(LabSpace, Ciede2000MatchesSharmaWuDalalToFourDecimals) {
  for (std::size_t i = 0; i < std::size(kSharma); ++i) {
    const auto& p = kSharma[i];
    double de = TLabSpace::Difference(p.lab1, p.lab2, kDeltaE2000);
    // 0.00005 is half the last published decimal, so each result must round to the published four
    // decimals.
    EXPECT_NEAR(de, p.de, 0.00005) << "pair " << i + 1;
    // CIEDE2000 is symmetric.
    EXPECT_NEAR(TLabSpace::Difference(p.lab2, p.lab1, kDeltaE2000), de, 1e-9) << "pair " << i + 1;
  }
}

TEST(LabSpace, WhiteAndBlackConvertAsPublished) {
  TLabSpace space(kD50);
  TTriple lab;
  EXPECT_EQ(space.XYZToLab(kD50, lab), 0);
  EXPECT_NEAR(lab[0], 100, 1e-9);
  EXPECT_NEAR(lab[1], 0, 1e-9);
  EXPECT_NEAR(lab[2], 0, 1e-9);
  space.XYZToLab({0, 0, 0}, lab);
  // Black falls on the linear branch, where f(0) = 0.137931, so L = 116 * 0.137931 - 16 =
  // -0.000004 rather than exactly 0, because that constant is rounded.
  EXPECT_NEAR(lab[0], 116 * 0.137931 - 16, 1e-12);
  EXPECT_NEAR(lab[0], -0.000004, 1e-9);
  EXPECT_EQ(lab[1], 0);
  EXPECT_EQ(lab[2], 0);
  // A negative Y is taken as 0.
  TTriple neg;
  // A negative Y is treated like 0, so both inputs give the same Lab.
  space.XYZToLab({20, -5, 10}, neg);
  TTriple zero;
  space.XYZToLab({20, 0, 10}, zero);
  EXPECT_EQ(neg, zero);
}

TEST(LabSpace, UsesTheWrittenConstants) {
  // With a white of 100 in each component the ratios are 1, 0.5 and 0.005; 0.005 is small enough
  // to take the linear part 7.787079 * t + 0.137931.
  TLabSpace space(100, 100, 100);
  TTriple lab;
  space.XYZToLab({100, 50, 0.5}, lab);
  // f(0.5) with the exponent 0.33333333333333, f(0.005) on the linear part.
  double fy = std::pow(0.5, 0.33333333333333);
  EXPECT_DOUBLE_EQ(lab[0], 116 * fy - 16);
  EXPECT_DOUBLE_EQ(lab[2], 200 * (fy - (7.787079 * 0.005 + 0.137931)));
}

TEST(LabSpace, RoundTripsAndClampsNegativeXYZ) {
  TLabSpace space(kD50);
  for (TTriple xyz : {TTriple{41.2, 21.3, 1.9}, TTriple{0.5, 0.4, 0.3}, TTriple{90, 95, 70}}) {
    TTriple lab, back;
    space.XYZToLab(xyz, lab);
    space.LabToXYZ(lab, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[static_cast<std::size_t>(i)], xyz[static_cast<std::size_t>(i)], 1e-4);
  }
  TTriple xyz;
  // With L 10, fy is 26/116 and an a of -200 subtracts 0.4, making fx negative; X is clamped to 0
  // while Y stays positive.
  space.LabToXYZ({10, -200, 0}, xyz);  // far outside: X would be negative
  EXPECT_EQ(xyz[0], 0);
  EXPECT_GT(xyz[1], 0);
}

TEST(LabSpace, HueAngles) {
  struct Case {
    double a, b, h;
  } cases[] = {{0, -10, 3 * kPi / 2}, {-10, 0, kPi}, {0, 10, kPi / 2}, {0, 0, kPi / 2},
               {10, 0, 0},            {10, -10, 7 * kPi / 4}, {-10, -10, 5 * kPi / 4}, {10, 10, kPi / 4}};
  // Hue is in radians from 0 up to 2 pi, lch[1] holds the hue and lch[2] the chroma, and a = b = 0
  // gives pi/2.
  for (const auto& c : cases) {
    TTriple lch;
    TLabSpace::LabToLCh({50, c.a, c.b}, lch);
    EXPECT_NEAR(lch[1], c.h, 1e-12) << c.a << "," << c.b;
    EXPECT_NEAR(lch[2], std::hypot(c.a, c.b), 1e-12);
    TTriple lab;
    TLabSpace::LChToLab(lch, lab);
    EXPECT_NEAR(lab[1], c.a, 1e-9);
    EXPECT_NEAR(lab[2], c.b, 1e-9);
  }
  TLabSpace space(kD50);
  TTriple lch, xyz{30, 20, 10}, back;
  space.XYZToLCh(xyz, lch);
  space.LChToXYZ(lch, back);
  EXPECT_NEAR(back[0], 30, 1e-6);
}

TEST(LabSpace, DifferencesOfAColorWithItselfAreZeroAndOrderMatters) {
  const TTriple s{52, 30, -12}, r{55, 26, -20};
  for (int f = 0; f < kDeltaEFormulaCount; ++f) EXPECT_NEAR(TLabSpace::SquaredDifference(r, r, f), 0, 1e-20) << f;
  EXPECT_DOUBLE_EQ(TLabSpace::SquaredDifference(s, r, 0), TLabSpace::SquaredDifference(r, s, 0));
  // s - r is (-3, 4, 8), so the classic squared difference is 9 + 16 + 64 = 89 in either order.
  EXPECT_DOUBLE_EQ(TLabSpace::SquaredDifference(s, r, 0), 9 + 16 + 64);
  // Formulas 1, 3 and 4 weight by the second colour, so swapping the pair changes the result.
  for (int f : {1, 3, 4})
    EXPECT_GT(std::fabs(TLabSpace::SquaredDifference(s, r, f) - TLabSpace::SquaredDifference(r, s, f)), 1e-6) << f;
  // Formula indices outside the table, here 5, -1, 7 and 9, return -1.
  EXPECT_EQ(TLabSpace::SquaredDifference(s, r, 5), -1);
  EXPECT_EQ(TLabSpace::SquaredDifference(s, r, -1), -1);
  EXPECT_EQ(TLabSpace::Difference(s, r, 7), -1);
  TLabSpace space(kD50);
  EXPECT_EQ(space.DeltaEXYZ({20, 20, 20}, {30, 30, 30}, 9), -1);
}

TEST(LabSpace, CmcTwoToOneIsAQuarterForLightnessOnlyDifferences) {
  const TTriple s{40, 20, 30}, r{45, 20, 30};
  // The 2:1 form divides the lightness term by 2 squared, so a pure lightness difference gives a
  // quarter of the 1:1 value.
  EXPECT_NEAR(TLabSpace::SquaredDifference(s, r, 4), TLabSpace::SquaredDifference(s, r, 3) / 4, 1e-12);
}

TEST(LabSpace, Cie94AndCmcAgainstHandComputedValues) {
  // Reference (second) L 50, a 0, b 20: C = 20, h = 90 degrees.
  const TTriple s{52, 3, 24}, r{50, 0, 20};
  // dC = sqrt(9 + 576) - 20, about 4.19, and dH squared is what remains of da squared plus db
  // squared, 25; dL = 2 gives the leading 4.
  double dC = std::hypot(3, 24) - 20, dH2 = 9 + 16 - dC * dC;
  double e94 = 4 + std::pow(dC / (1 + 0.045 * 20), 2) + dH2 / std::pow(1 + 0.015 * 20, 2);
  EXPECT_NEAR(TLabSpace::SquaredDifference(s, r, 1), e94, 1e-12);
  // SL and SC use the reference's L of 50 and C of 20; F uses C^4 = 160000, and T uses the
  // 90-degree hue plus 35.
  double SL = 0.040975 * 50 / (1 + 0.01765 * 50);
  double SC = 0.0638 * 20 / (1 + 0.0131 * 20) + 0.638;
  double F = std::sqrt(160000.0 / (160000.0 + 1900));
  double T = 0.36 + std::fabs(0.4 * std::cos((90 + 35) * kPi / 180));
  double SH = SC * (F * T + 1 - F);
  double cmc = 4 / (SL * SL) + dC * dC / (SC * SC) + dH2 / (SH * SH);
  EXPECT_NEAR(TLabSpace::SquaredDifference(s, r, 3), cmc, 1e-12);
  // SL bottoms out at 0.511 for dark references; T switches form from 164 to 345 degrees.
  const TTriple dark{5, -20, -1}, sd{6, -20, -1};
  // The reference L of 5 selects the constant SL of 0.511, and only L differs, by 1, so the
  // squared difference is 1 / 0.511 squared.
  EXPECT_NEAR(TLabSpace::SquaredDifference(sd, dark, 3), 1 / (0.511 * 0.511), 1e-9);
}

TEST(LabSpace, FormulaNames) {
  int n = 0;
  // FormulaNames returns the names in index order and writes their count to n.
  const char* const* names = TLabSpace::FormulaNames(&n);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(names[0], "CIELAB Delta E (Classic)");
  EXPECT_STREQ(names[1], "Delta E 94");
  EXPECT_STREQ(names[2], "Delta E 2000");
  EXPECT_STREQ(names[3], "CMC(1:1)");
  EXPECT_STREQ(names[4], "CMC(2:1)");
}

TEST(LabSpace, InvalidWhiteIsReportedAndZeroed) {
  kcms_test::MessageCapture cap;
  TLabSpace space(96.42, -1, 82.49);
  // A negative Y in the white gives status 2 and a message, and that component is set to 0.
  EXPECT_EQ(space.Status(), 2);
  EXPECT_TRUE(cap.HasExactly("Invalid XYZref values"));
  EXPECT_EQ(space.White()[1], 0);
  TTriple lab;
  // Conversion still runs with the zeroed white and returns 0.
  EXPECT_EQ(space.XYZToLab({10, 10, 10}, lab), 0);  // still runs
  TLabSpace ok(kD50);
  EXPECT_EQ(ok.Status(), 0);
}

TEST(LabSpace, RereferencingAndCarryingBetweenWhites) {
  const TTriple d65{95.047, 100, 108.883};
  const TTriple lab{60, 20, -30};
  auto same = TLabSpace::Rereference(lab, kD50, kD50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(same[static_cast<std::size_t>(i)], lab[static_cast<std::size_t>(i)], 1e-9);
  // Re-referencing equals converting the XYZ of W0's Lab with W1 when every f is on the cube-root branch.
  TTriple xyz, expect;
  TLabSpace(kD50).LabToXYZ(lab, xyz);
  TLabSpace(d65).XYZToLab(xyz, expect);
  auto moved = TLabSpace::Rereference(lab, kD50, d65);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(moved[static_cast<std::size_t>(i)], expect[static_cast<std::size_t>(i)], 1e-3);

  // CarryXYZ is expected to give the XYZ that, under d65, has the same Lab as the input has under
  // D50.
  auto carried = TLabSpace::CarryXYZ({40, 40, 40}, kD50, d65);
  TTriple l1, l2;
  TLabSpace(kD50).XYZToLab({40, 40, 40}, l1);
  TLabSpace(d65).XYZToLab(carried, l2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(l1[static_cast<std::size_t>(i)], l2[static_cast<std::size_t>(i)], 1e-6);
  kcms_test::MessageCapture cap;
  // An invalid source white is reported with the same message the constructor gives.
  TLabSpace::CarryXYZ({40, 40, 40}, {-1, 100, 100}, d65);
  EXPECT_TRUE(cap.HasExactly("Invalid XYZref values"));
}

TEST(LabSpace, FSpaceDistance) {
  const TTriple a{50, 500.0 / 116, 0}, b{50, 0, 0}, c{50, 0, 200.0 / 116};
  // a maps to (50, 51, 50), b to (50, 50, 50), c to (50, 50, 49).
  EXPECT_NEAR(TLabSpace::FSpaceDistance(b), std::sqrt(3 * 2500.0), 1e-9);
  EXPECT_NEAR(TLabSpace::FSpaceDistance(a, &b), 1, 1e-12);
  EXPECT_NEAR(TLabSpace::FSpaceDistance(a, &b, &c), 1, 1e-12);
  // When both reference points are the same, the result is 0.
  EXPECT_EQ(TLabSpace::FSpaceDistance(a, &b, &b), 0);
}

}  // namespace
