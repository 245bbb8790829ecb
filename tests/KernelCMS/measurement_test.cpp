/*
 * Exercises densitometry, the three measurement kinds (reflection spectrum, stored XYZ, stored
 * Lab), spectral fitting and colorimetry engine start-up. Most tests use the Measurements fixture,
 * which starts a fresh engine from the built data tree before each test. The tests then pair the
 * engine's default illuminant with observer 0. Reflectances come from two helpers that fill the
 * 36-band fixed grid, either flat or as a smooth step rising near 580 nm. Status codes are checked
 * exactly: 0 on success, -1 when a measurement cannot answer for the requested conditions, and 2
 * or 3 for refused arguments.
 */
#include "KernelCMS/Measurement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "KernelCMS/ColorimetryEngine.h"
#include "KernelCMS/Density.h"
#include "KernelCMS/LabSpace.h"
#include "KernelCMS/SpectralFit.h"
#include "KernelCMS/Tristimulus.h"
#include "kcms_test_util.h"

using namespace kcms;

namespace {

// Every band equals v, so any filter sees the same reflectance; Flat(0.1) gives a density of
// log10(1 / 0.1) = 1.
TSpectrum Flat(double v) {
  double g[36];
  for (double& x : g) x = v;
  return TSpectrum(g);
}

// A smooth orange-ish reflectance.
TSpectrum Orange() {
  double g[36];
  for (int i = 0; i < 36; ++i) g[i] = 0.05 + 0.8 / (1 + std::exp(-(380 + 10 * i - 580) / 15.0));
  return TSpectrum(g);
}

TEST(Densities, FlatGreyHasEqualDensitiesAndTheVisualChannel) {
  TDensities d;
  for (int set = 0; set < kDensitySetCount; ++set) {
    // The 0.1 reflectance gives density 1 through every filter of every set, and equal densities
    // report the visual channel, index 3.
    ASSERT_EQ(StatusDensities(Flat(0.1).Grid(), set, d), 0);
    for (double v : d.d) EXPECT_NEAR(v, 1.0, 1e-9) << set;
    EXPECT_EQ(d.channel, 3);
  }
  // A set index past the known sets and a null grid are both refused with 2.
  EXPECT_EQ(StatusDensities(Flat(0.1).Grid(), 9, d), 2);
  EXPECT_EQ(StatusDensities(nullptr, 0, d), 2);
  // Black or negative reflectance: a capped density, not infinity or NaN.
  ASSERT_EQ(StatusDensities(Flat(-0.5).Grid(), 0, d), 0);
  // Reflectance -0.5 has no logarithm, so each density is clamped to 10.
  for (double v : d.d) EXPECT_EQ(v, 10.0);
}

TEST(Densities, DominantChannelRule) {
  const double visual[] = {1.0, 0.9, 0.8, 0.75};
  // The colour densities 1.0, 0.9 and 0.8 lie close together, so the visual channel 3 is chosen
  // even though its 0.75 is the smallest. A clearly larger colour density (1.1 against 0.1 and
  // 0.2) wins instead, and all zeros give channel 0.
  EXPECT_EQ(DominantChannel(visual, 4), 3);
  const double yellow[] = {0.1, 0.2, 1.1, 0.3};
  EXPECT_EQ(DominantChannel(yellow, 4), 2);
  const double zero[] = {0, 0, 0, 0};
  EXPECT_EQ(DominantChannel(zero, 4), 0);
  // Status T of a blue-absorbing (yellow) sample: the blue filter gives the largest density.
  TDensities d;
  double g[36];
  // Bands 380–500 nm reflect 0.05 and the rest 0.85, so the blue density is about log10(1 / 0.05)
  // ≈ 1.3.
  for (int i = 0; i < 36; ++i) g[i] = i < 13 ? 0.05 : 0.85;
  StatusDensities(g, 0, d);
  EXPECT_EQ(d.channel, 2);
  EXPECT_GT(d.d[2], 0.9);
}

class Measurements : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before any body runs against an engine that failed to start.
  void SetUp() override { ASSERT_EQ(engine.Start(kcms_test::BuiltDataTree()), 0); }
  TColorimetryEngine engine;
  // Raw pointer into the engine's shared illuminant; it stays valid only while the fixture's
  // engine lives.
  const TIlluminant* D50() { return engine.DefaultIlluminant().get(); }
  TObserver two{0};
};

TEST_F(Measurements, ReflectionSpectrumComputesXYZLabAndClones) {
  TSpectrum s = Orange();
  double extras[] = {1, 2};
  TReflectionSpectrum m(&s, TMeasGeom(2), extras, 2);
  ASSERT_EQ(m.Status(), 0);
  TTriple xyz, lab;
  ASSERT_EQ(m.XYZ(D50(), &two, &xyz), 0);
  ASSERT_EQ(m.Lab(D50(), &two, engine.DefaultWhite(), &lab), 0);
  EXPECT_GT(lab[1], 20);  // reddish
  EXPECT_GT(lab[2], 30);  // yellowish
  // The clone owns its own spectrum, so the pointers differ, but it keeps the extras and geometry
  // index 2 and yields identical XYZ.
  auto c = m.Clone();
  ASSERT_TRUE(c);
  EXPECT_NE(c->Spectrum(), m.Spectrum());
  EXPECT_EQ(c->Extras(), m.Extras());
  EXPECT_EQ(c->Geometry().Index(), 2);
  TTriple xyz2;
  c->XYZ(D50(), &two, &xyz2);
  EXPECT_EQ(xyz, xyz2);
  // Each null argument gives 3. A measurement built without a spectrum also reports 3 as its
  // status, and asking it for XYZ gives 2.
  EXPECT_EQ(m.XYZ(nullptr, &two, &xyz), 3);
  EXPECT_EQ(m.XYZ(D50(), nullptr, &xyz), 3);
  EXPECT_EQ(m.XYZ(D50(), &two, nullptr), 3);
  EXPECT_EQ(TReflectionSpectrum(nullptr).Status(), 3);
  TReflectionSpectrum none(nullptr);
  EXPECT_EQ(none.XYZ(D50(), &two, &xyz), 2);
  // For a measurement that already holds a spectrum, no reference is needed and the grid is copied
  // as is.
  auto copy = m.ToReflectionSpectrum(nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->SpectrumGrid()[20], m.SpectrumGrid()[20]);
}

TEST_F(Measurements, XYZAndLabMeasurementsOnlyAnswerForTheirOwnIlluminantAndObserver) {
  auto d50 = engine.DefaultIlluminant();
  auto d65 = engine.Illuminants()->Find("CIE Illuminant D65");
  TXYZMeasurement x({40, 30, 20}, d50, two);
  TTriple out;
  EXPECT_EQ(x.XYZ(d50.get(), &two, &out), 0);
  EXPECT_EQ(out, (TTriple{40, 30, 20}));
  // Stored XYZ answers only for the illuminant object and observer it was built with; any other
  // gives -1.
  EXPECT_EQ(x.XYZ(d65.get(), &two, &out), -1);
  TObserver ten(1);
  EXPECT_EQ(x.XYZ(d50.get(), &ten, &out), -1);
  // A copy of the D50 illuminant is another object: refused as well.
  TIlluminant copy(d50->Name(), d50->Spectrum());
  // The match is on object identity, so an equal copy of D50 is still refused.
  EXPECT_EQ(x.XYZ(&copy, &two, &out), -1);
  EXPECT_EQ(x.ToReflectionSpectrum(nullptr), nullptr);
  EXPECT_EQ(x.Spectrum(), nullptr);
  TDensities d;
  // Without a spectrum, densities succeed but come back as zeros with channel 0.
  EXPECT_EQ(x.StatusDensities(0, d), 0);
  EXPECT_EQ(d.d[0], 0);
  EXPECT_EQ(d.channel, 0);

  const TTriple white = engine.DefaultWhite();
  TLABMeasurement l({50, 10, -10}, d50, two, white);
  EXPECT_EQ(l.XYZ(d65.get(), &two, &out), -1);
  ASSERT_EQ(l.XYZ(d50.get(), &two, &out), 0);
  TTriple lab;
  // The Lab value is turned back into XYZ with the stored white, so converting again recovers L* =
  // 50.
  TLabSpace(white).XYZToLab(out, lab);
  EXPECT_NEAR(lab[0], 50, 1e-6);
  auto c = l.Clone();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->XYZ(d50.get(), &two, &lab), 0);
}

TEST_F(Measurements, LabMeasurementKeepsItsValuesForANearlyEqualWhite) {
  auto d50 = engine.DefaultIlluminant();
  const TTriple w = engine.DefaultWhite();
  TLABMeasurement l({50.123456, 10.5, -10.25}, d50, two, w);
  TTriple lab;
  // A white that differs by 0.05 per component still returns the stored Lab values bit for bit.
  ASSERT_EQ(l.Lab(d50.get(), &two, {w[0] + 0.05, w[1] - 0.05, w[2] + 0.05}, &lab), 0);
  EXPECT_EQ(lab, (TTriple{50.123456, 10.5, -10.25}));
  // Another white: converted through XYZ.
  ASSERT_EQ(l.Lab(d50.get(), &two, {95.047, 100, 108.883}, &lab), 0);
  EXPECT_NE(lab[2], -10.25);
  // Another illuminant cannot be answered.
  auto a = engine.Illuminants()->Find("CIE Illuminant A");
  EXPECT_EQ(l.Lab(a.get(), &two, {95.047, 100, 108.883}, &lab), -1);
}

TEST_F(Measurements, RelativeDensities) {
  TSpectrum paper = Flat(0.9), ink = Flat(0.09);
  TReflectionSpectrum p(&paper), s(&ink);
  TDensities d;
  // The ratio 0.9 / 0.09 = 10 gives a relative density of 1 in every channel.
  ASSERT_EQ(s.RelativeDensities(p, 0, d), 0);
  for (double v : d.d) EXPECT_NEAR(v, 1.0, 1e-9);
  ASSERT_EQ(p.RelativeDensities(s, 0, d), 0);
  // Reversing paper and sample gives log10(0.1) = -1, which is clamped to 0.
  for (double v : d.d) EXPECT_EQ(v, 0);  // negatives become 0
  // From XYZ: log10(paper / sample), the visual density being the Y density.
  auto d50 = engine.DefaultIlluminant();
  TXYZMeasurement xp({90, 90, 90}, d50, two), xs({9, 45, 90}, d50, two);
  // Densities are log10(90 / 9) = 1, log10(90 / 45) and log10(90 / 90) = 0. The visual slot copies
  // the Y density.
  ASSERT_EQ(xs.RelativeDensities(xp, 0, d), 0);
  EXPECT_NEAR(d.d[0], 1.0, 1e-12);
  EXPECT_NEAR(d.d[1], std::log10(2.0), 1e-12);
  EXPECT_NEAR(d.d[2], 0, 1e-12);
  EXPECT_EQ(d.d[3], d.d[1]);
  EXPECT_EQ(d.channel, 0);
  // Paper XYZ not available (another illuminant): 100 is used.
  auto a = engine.Illuminants()->Find("CIE Illuminant A");
  TXYZMeasurement xa({90, 90, 90}, a, two);
  // The paper cannot answer for illuminant A, so 100 stands in: log10(100 / 9).
  ASSERT_EQ(xs.RelativeDensities(xa, 0, d), 0);
  EXPECT_NEAR(d.d[0], std::log10(100 / 9.0), 1e-12);
}

TEST_F(Measurements, SpectralFitReachesAReachableTarget) {
  TTristimulusWeights w(*engine.DefaultIlluminant(), two);
  TTriple target;
  // The target is the orange step's own XYZ, so an exact fit exists.
  ASSERT_EQ(w.XYZ(Orange(), target), 0);
  TSpectralFitInput in;
  in.weights = &w;
  in.target = target;
  double grid[36];
  for (double& g : grid) g = 0.5;
  double de = -1;
  // Without explicit bounds, the result stays inside [0.00001, 0.99999].
  ASSERT_EQ(SpectralFit(in, grid, &de), 0);
  EXPECT_LT(de, 0.5);
  for (double g : grid) {
    EXPECT_GE(g, 0.00001);
    EXPECT_LE(g, 0.99999);
  }
  // Mode 1 also reports the CIELAB difference; bounds are honoured.
  double lo[36], hi[36];
  for (int i = 0; i < 36; ++i) {
    lo[i] = 0.2;
    hi[i] = 0.6;
  }
  in.mode = 1;
  in.lower = lo;
  in.upper = hi;
  for (double& g : grid) g = 0.5;
  ASSERT_EQ(SpectralFit(in, grid, &de), 0);
  for (double g : grid) {
    EXPECT_GE(g, 0.2);
    EXPECT_LE(g, 0.6);
  }
  TTriple got, lab1, lab2;
  w.XYZ(grid, 36, got);
  TLabSpace(engine.DefaultWhite()).XYZToLab(got, lab1);
  TLabSpace(engine.DefaultWhite()).XYZToLab(target, lab2);
  // In mode 1 the reported difference equals the formula-0 Lab difference between the fitted and
  // target XYZ, both taken against the default white.
  EXPECT_NEAR(de, TLabSpace::Difference(lab1, lab2, 0), 1e-9);
  // Bad arguments.
  in.mode = 2;
  // Mode 2 and a lower bound above its upper bound (0.7 > 0.6) both give 2; input with no weights
  // gives 3.
  EXPECT_EQ(SpectralFit(in, grid), 2);
  in.mode = 0;
  lo[3] = 0.7;
  EXPECT_EQ(SpectralFit(in, grid), 2);
  EXPECT_EQ(SpectralFit(TSpectralFitInput{}, grid), 3);
}

TEST_F(Measurements, LabMeasurementConvertsToAReflectionSpectrumByFitting) {
  auto d50 = engine.DefaultIlluminant();
  const TTriple white = engine.DefaultWhite();
  TTristimulusWeights w(*d50, two);
  TTriple xyz, lab;
  w.XYZ(Orange(), xyz);
  TLabSpace(white).XYZToLab(xyz, lab);
  // The Lab comes from the orange spectrum under D50, so the fit has an attainable target.
  TLABMeasurement l(lab, d50, two, white, TMeasGeom(4));
  TSpectrum start = Flat(0.4);
  TReflectionSpectrum ref(&start);
  // The reference's flat 0.4 spectrum starts the fit, and geometry 4 is carried to the result.
  auto r = l.ToReflectionSpectrum(&ref);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Geometry().Index(), 4);
  TTriple got;
  ASSERT_EQ(r->Lab(d50.get(), &two, white, &got), 0);
  EXPECT_LT(TLabSpace::Difference(got, lab, 0), 0.5);
  TXYZMeasurement noSpectrum(xyz, d50, two);
  // A reference without a spectrum and a null reference both give no result.
  EXPECT_EQ(l.ToReflectionSpectrum(&noSpectrum), nullptr);
  EXPECT_EQ(l.ToReflectionSpectrum(nullptr), nullptr);
}

TEST(ColorimetryEngine, StartsFromTheDefaultTree) {
  kcms_test::MessageCapture cap;
  TColorimetryEngine e;
  ASSERT_EQ(e.Start(kcms_test::BuiltDataTree()), 0);
  EXPECT_TRUE(cap.HasExactly("Loading Illuminants..."));
  EXPECT_EQ(e.DefaultIlluminant()->Name(), "CIE Illuminant D50");
  EXPECT_EQ(e.DefaultObserver().Index(), 0);
  EXPECT_EQ(e.DefaultGeometry().Index(), 0);
  // The white is normalised to Y = 100, and X lands near D50's 96.42.
  EXPECT_NEAR(e.DefaultWhite()[0], 96.42, 0.3);
  EXPECT_NEAR(e.DefaultWhite()[1], 100, 1e-9);
  e.Stop();
  EXPECT_TRUE(cap.HasExactly("Unloading Illuminants..."));
  EXPECT_FALSE(e.Started());
}

TEST(ColorimetryEngine, UserIlluminantsComeAfterTheTreesOwn) {
  kcms_test::TempDir dir;
  // Each .ill file has a header line, a name, then a spectrum in text form: count, wavelengths,
  // values.
  std::string d50 = "KMILTEXT\nCIE Illuminant D50\n2 380 730 100 100\n";
  dir.Write("r/cmn/d50.ill", d50);
  dir.Write("w/cmn/mine.ill", "KMILTEXT\nMy Lamp\n2 380 730 100 50\n");
  dir.Write("w/cmn/dup.ill", "KMILTEXT\ncie illuminant d50\n2 380 730 1 100\n");
  TColorimetryEngine e;
  ASSERT_EQ(e.Start(dir.Path()), 0);
  // The three files give three illuminants, and the user file's name can be found.
  EXPECT_EQ(e.Illuminants()->Count(), 3u);
  EXPECT_TRUE(e.Illuminants()->Find("My Lamp"));
  EXPECT_EQ(e.DefaultIlluminant()->Spectrum().Grid()[35], 100);  // r/ first
}

TEST(ColorimetryEngine, FallsBackToD50AndFailsWithoutIt) {
  kcms_test::TempDir dir;
  dir.Write("r/cmn/d50.ill", "KMILTEXT\nD50\n2 380 730 100 100\n");
  {
    kcms_test::MessageCapture cap;
    TColorimetryEngine e;
    EXPECT_EQ(e.Start(dir.Path()), 0);
    EXPECT_EQ(e.DefaultIlluminant()->Name(), "D50");
    // With no "CIE Illuminant D50", the illuminant named "D50" becomes the default, and the
    // substitution is logged.
    EXPECT_TRUE(cap.HasExactly("Illuminant \"CIE Illuminant D50\" was replaced by illuminant \"D50\""));
  }
  kcms_test::TempDir empty;
  kcms_test::MessageCapture cap;
  TColorimetryEngine e;
  // An empty tree fails with -1, leaves no illuminant list and logs two messages.
  EXPECT_EQ(e.Start(empty.Path()), -1);
  EXPECT_FALSE(e.Started());
  EXPECT_FALSE(e.Illuminants());
  EXPECT_TRUE(cap.HasExactly("CMS data tree not compatible with current software"));
  EXPECT_TRUE(cap.HasExactly("Could not create illuminant."));
}

}  // namespace
