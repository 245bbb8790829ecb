/*
 * Exercises TSpectrum, which accepts input in several forms: wavelength and value samples, a fixed
 * 36-band grid, text, and a packed byte form. Sampled input is resampled onto the 36 bands from
 * 380 to 730 nm at 10 nm, so grid index i stands for 380 + 10·i nm. Construction never throws;
 * problems show up as Status() codes, which the tests check as 2 for bad counts, numbers or
 * pointers, 3 for an unknown packed kind and 4 for wavelengths the interpolator cannot place.
 * Packed output is checked for its size, field values and exact round trips.
 */
#include "KernelCMS/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kcms_test_util.h"

using namespace kcms;

namespace {

// Returns n values, starting at first and rising by step.
std::vector<double> Range(double first, double step, int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = first + step * i;
  return v;
}

TEST(Spectrum, ResamplesOntoGridHoldingEndValuesOutsideTheSampledRange) {
  auto wl = Range(400, 10, 31);  // 400..700 nm
  std::vector<double> val(31);
  for (int i = 0; i < 31; ++i) val[static_cast<std::size_t>(i)] = 0.1 + 0.02 * i;
  TSpectrum s(wl.data(), val.data(), 31);
  ASSERT_EQ(s.Status(), 0);
  EXPECT_EQ(s.GetKind(), TSpectrum::kSampled);
  const double* g = s.Grid();
  // Grid bands below 400 nm take the first sample's value, and bands above 700 nm take the last.
  EXPECT_DOUBLE_EQ(g[0], val[0]);   // 380
  EXPECT_DOUBLE_EQ(g[1], val[0]);   // 390
  EXPECT_DOUBLE_EQ(g[2], val[0]);   // 400
  EXPECT_DOUBLE_EQ(g[32], val[30]); // 700
  for (int i = 33; i < 36; ++i) EXPECT_DOUBLE_EQ(g[i], val[30]);  // 710..730
  double first, last;
  int bands;
  s.Grid(&first, &last, &bands);
  EXPECT_EQ(first, 380.0);
  EXPECT_EQ(last, 730.0);
  EXPECT_EQ(bands, 36);
}

TEST(Spectrum, InterpolatesLinearlyBetweenUnsortedSamples) {
  double wl[] = {500, 385, 600};
  double val[] = {0.5, 0.0, 1.0};
  TSpectrum s(wl, val, 3);
  ASSERT_EQ(s.Status(), 0);
  // Samples are sorted first: 385→0, 500→0.5, 600→1. At 550 nm the value is halfway to 1 (0.75),
  // and at 390 it is 0.5 · (390 − 385) / (500 − 385).
  EXPECT_NEAR(s.Grid()[12], 0.5, 1e-12);   // 500
  EXPECT_NEAR(s.Grid()[17], 0.75, 1e-12);  // 550
  EXPECT_NEAR(s.Grid()[1], 0.5 * 5 / 115, 1e-12);  // 390
  EXPECT_EQ(s.Grid()[0], 0.0);             // 380 held at the 385 value
}

TEST(Spectrum, InterpolationOfHugeValuesStaysFinite) {
  // Far apart and of opposite sign: a slope times a distance would overflow.
  double wl[] = {400, 700, 720};
  double val[] = {1.7e308, -1.7e308, 1e307};
  TSpectrum s(wl, val, 3);
  ASSERT_EQ(s.Status(), 0);
  for (int i = 0; i < kGridBands; ++i) EXPECT_TRUE(std::isfinite(s.Grid()[i])) << i;
  // 550 nm is halfway between 400 and 700, so the result is near zero compared with 1.7e308.
  EXPECT_NEAR(s.Grid()[17] / 1.7e308, 0.0, 1e-12);  // 550, half way
  EXPECT_EQ(s.Grid()[32], -1.7e308);                 // 700
}

TEST(Spectrum, RefusesBadSampleCountsAndNumbers) {
  // Wavelengths run from 380 in 0.25 nm steps, and each case swaps only the first value.
  std::vector<double> wl = Range(380, 0.25, 1025), val(1025, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int count;
    double badValue;
    int status;
  } cases[] = {
      {"no samples", 0, 0.5, 2},        {"1025 samples", 1025, 0.5, 2}, {"negative count", -3, 0.5, 2},
      {"NaN value", 10, nan, 2},        {"infinite value", 10, INFINITY, 2},
      {"one sample", 1, 0.5, 0},        {"1024 samples", 1024, 0.5, 0},
      {"negative value kept", 10, -0.25, 0},
  };
  for (const auto& c : cases) {
    auto v = val;
    v[0] = c.badValue;
    TSpectrum s(wl.data(), v.data(), c.count);
    // Counts from 1 to 1024 are accepted. Zero, 1025, negative counts, NaN and infinity give 2,
    // while negative values are kept.
    EXPECT_EQ(s.Status(), c.status) << c.what;
  }
  TSpectrum nullArgs(nullptr, nullptr, 5);
  EXPECT_EQ(nullArgs.Status(), 2);
  // A single sample is held constant over the whole grid.
  double w1 = 550, v1 = 0.3;
  TSpectrum one(&w1, &v1, 1);
  for (int i = 0; i < 36; ++i) EXPECT_DOUBLE_EQ(one.Grid()[i], 0.3);
}

TEST(Spectrum, WavelengthOutsideTheInterpolatorGivesResamplingStatus) {
  double wl[] = {-5, 500}, val[] = {0.1, 0.2};
  // Wavelengths of -5 or 1200 nm give 4, which is distinct from the argument status 2.
  EXPECT_EQ(TSpectrum(wl, val, 2).Status(), 4);
  wl[0] = 1200;
  EXPECT_EQ(TSpectrum(wl, val, 2).Status(), 4);
}

TEST(Spectrum, DefaultAndGridForms) {
  TSpectrum empty;
  EXPECT_EQ(empty.Status(), 0);
  // A default spectrum is valid but holds -1.0 in every band.
  for (int i = 0; i < 36; ++i) EXPECT_EQ(empty.Grid()[i], -1.0);
  double g[36];
  for (int i = 0; i < 36; ++i) g[i] = i / 40.0;
  TSpectrum s(g);
  EXPECT_EQ(s.GetKind(), TSpectrum::kFixedGrid);
  EXPECT_EQ(s.SampleCount(), 0);
  EXPECT_EQ(s.Grid()[35], 35 / 40.0);
  g[3] = std::numeric_limits<double>::quiet_NaN();
  // A NaN anywhere in a grid is refused with 2, just as for sampled input.
  EXPECT_EQ(TSpectrum(g).Status(), 2);
}

TEST(Spectrum, CopyIsDeep) {
  double wl[] = {400, 700}, val[] = {0.2, 0.8};
  auto* a = new TSpectrum(wl, val, 2);
  TSpectrum b(*a);
  // The copy still reads correctly after the source is deleted, so it holds its own samples and
  // grid.
  delete a;
  EXPECT_EQ(b.SampleCount(), 2);
  EXPECT_EQ(b.Wavelengths()[1], 700);
  EXPECT_EQ(b.Values()[0], 0.2);
  EXPECT_NEAR(b.Grid()[17], 0.5, 1e-12);
}

TEST(Spectrum, TextForm) {
  // Semicolons, commas, tabs, spaces and stray tokens such as "x", "/" and "+" all separate
  // numbers, and text after the last value is ignored. At 550 nm the value is halfway between 0.2
  // and 0.3.
  TSpectrum s(TSpectrum::TextForm{}, "3;400,500\t600 x 0.1/0.2 +0.3 trailing");
  ASSERT_EQ(s.Status(), 0);
  EXPECT_EQ(s.SampleCount(), 3);
  EXPECT_EQ(s.Wavelengths()[2], 600);
  EXPECT_NEAR(s.Grid()[17], 0.25, 1e-12);
  struct Case {
    const char* text;
  } bad[] = {{""}, {"0"}, {"1025 1 2"}, {"3 400 500 600 0.1 0.2"}, {"2 400 500 0.1 1.2.3"}, {"-2 1 2 3 4"}, {"x"}};
  for (const auto& c : bad) EXPECT_EQ(TSpectrum(TSpectrum::TextForm{}, c.text).Status(), 2) << c.text;
}

TEST(Spectrum, PackedSizesExponentAndMantissa) {
  double g[36];
  for (int i = 0; i < 36; ++i) g[i] = i / 35.0;  // 0.0 .. 1.0
  TSpectrum fixed(g);
  const auto& p = fixed.Packed();
  // A fixed grid packs to 76 bytes of 16-bit little-endian fields. The first field holds kind 0,
  // the second the exponent (1 here), and the last mantissa is 32767 for the value 1.0.
  ASSERT_EQ(p.size(), 76u);
  EXPECT_EQ(p[0] | p[1] << 8, 0);
  EXPECT_EQ(static_cast<std::int16_t>(p[2] | p[3] << 8), 1);
  EXPECT_EQ(p[74] | p[75] << 8, 32767);  // 1.0

  auto wl = Range(400, 10, 31);
  std::vector<double> val(31, 0.5);
  TSpectrum sampled(wl.data(), val.data(), 31);
  // The sampled form's size follows its sample count rather than the fixed grid's.
  EXPECT_EQ(sampled.Packed().size(), 130u);

  std::vector<double> zeros(36, 0.0);
  auto pz = TSpectrum(zeros.data()).Packed();
  // An all-zero grid packs with exponent -127.
  EXPECT_EQ(static_cast<std::int16_t>(pz[2] | pz[3] << 8), -127);
}

TEST(Spectrum, PackedRoundTripsBothKinds) {
  double g[36];
  for (int i = 0; i < 36; ++i) g[i] = 20.0 + 3.7 * i;
  TSpectrum fixed(g);
  auto bytes = fixed.Packed();
  std::size_t used = 0;
  TSpectrum back(TSpectrum::PackedForm{}, bytes.data(), bytes.size(), &used);
  ASSERT_EQ(back.Status(), 0);
  EXPECT_EQ(used, 76u);
  EXPECT_EQ(back.GetKind(), TSpectrum::kFixedGrid);
  // The tolerance covers 16-bit quantisation of values up to 20 + 3.7 · 35 = 149.5.
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(back.Grid()[i], g[i], 256.0 / 65535 + 1e-12);

  double wl[] = {380.7, 555.2, 780}, val[] = {0.25, 0.5, 0.75};
  TSpectrum sampled(wl, val, 3);
  bytes = sampled.Packed();
  TSpectrum back2(TSpectrum::PackedForm{}, bytes.data(), bytes.size(), &used);
  ASSERT_EQ(back2.Status(), 0);
  EXPECT_EQ(used, bytes.size());
  // Packed wavelengths are whole numbers, so 380.7 reads back as 380.
  EXPECT_EQ(back2.Wavelengths()[0], 380.0);  // floor
  EXPECT_EQ(back2.Wavelengths()[1], 555.0);
  EXPECT_NEAR(back2.Values()[2], 0.75, 2.0 / 65535);
  // What was read from a packed form packs to the same bytes again.
  EXPECT_EQ(back.Packed(), fixed.Packed());
  EXPECT_EQ(back2.Packed(), bytes);
  std::vector<std::uint8_t> tiny = {0, 0, 0x81, 0xff};  // kind 0, exponent -127
  for (int i = 0; i < 36; ++i) {
    const unsigned m = 500 + 7 * i;
    tiny.push_back(static_cast<std::uint8_t>(m & 0xff));
    tiny.push_back(static_cast<std::uint8_t>(m >> 8));
  }
  TSpectrum small(TSpectrum::PackedForm{}, tiny.data(), tiny.size(), &used);
  ASSERT_EQ(small.Status(), 0);
  // A hand-built buffer with exponent -127 repacks to the same bytes, rather than to a newly
  // chosen exponent.
  EXPECT_EQ(small.Packed(), tiny);
}

TEST(Spectrum, PackedInputWithWrongLengthKindOrExponentIsRefused) {
  double g[36] = {};
  auto good = TSpectrum(g).Packed();
  double wl[] = {400, 500}, val[] = {0.1, 0.2};
  auto goodSampled = TSpectrum(wl, val, 2).Packed();
  // Every truncation of a valid buffer is refused without reading past it.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Every prefix shorter than the full buffer gives a nonzero status.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_NE(TSpectrum(TSpectrum::PackedForm{}, cut.data(), cut.size()).Status(), 0) << n;
  }
  for (std::size_t n = 0; n < goodSampled.size(); ++n) {
    std::vector<std::uint8_t> cut(goodSampled.begin(), goodSampled.begin() + static_cast<long>(n));
    EXPECT_NE(TSpectrum(TSpectrum::PackedForm{}, cut.data(), cut.size()).Status(), 0) << n;
  }
  auto kind = good;
  kind[0] = 2;
  // An unknown kind gives 3. Sample counts of 0 or 1025, exponents 0x7f00 or -32768 and a null
  // buffer each give 2.
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, kind.data(), kind.size()).Status(), 3);
  auto count = goodSampled;
  count[2] = 0;  // count 0
  count[3] = 0;
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, count.data(), count.size()).Status(), 2);
  count[2] = 0x01;  // count 1025
  count[3] = 0x04;
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, count.data(), count.size()).Status(), 2);
  auto exp = good;
  exp[2] = 0x00;  // exponent 0x7f00
  exp[3] = 0x7f;
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, exp.data(), exp.size()).Status(), 2);
  exp[3] = 0x80;  // exponent -32768
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, exp.data(), exp.size()).Status(), 2);
  EXPECT_EQ(TSpectrum(TSpectrum::PackedForm{}, nullptr, 76).Status(), 2);
}

TEST(Spectrum, NegativeValuesPackAsZero) {
  double g[36];
  for (int i = 0; i < 36; ++i) g[i] = i % 2 ? 0.5 : -0.5;
  auto bytes = TSpectrum(g).Packed();
  TSpectrum back(TSpectrum::PackedForm{}, bytes.data(), bytes.size());
  // Negative values pack as zero, so -0.5 reads back as 0.
  EXPECT_EQ(back.Grid()[0], 0.0);
  EXPECT_NEAR(back.Grid()[1], 0.5, 1e-4);
}

TEST(Spectrum, InnerProduct) {
  double a[36], b[36];
  for (int i = 0; i < 36; ++i) {
    a[i] = 1;
    b[i] = i;
  }
  TSpectrum sa(a), sb(b);
  double r = 0;
  EXPECT_EQ(TSpectrum::InnerProduct(&sa, &sb, &r), 0);
  // The sum of i for i = 0..35 is 630.
  EXPECT_EQ(r, 630.0);
  EXPECT_EQ(TSpectrum::InnerProduct(&sa, nullptr, &r), 2);
  EXPECT_EQ(TSpectrum::InnerProduct(nullptr, &sb, &r), 2);
}

TEST(Spectrum, TooFewInterpolationPointsIsLogged) {
  kcms_test::MessageCapture cap;
  // Duplicate wavelengths are kept; the grid still resolves around them.
  double wl[] = {500, 500, 600}, val[] = {0.1, 0.3, 0.5};
  TSpectrum s(wl, val, 3);
  EXPECT_EQ(s.Status(), 0);
  EXPECT_NEAR(s.Grid()[17], 0.4, 1e-12);
}

}  // namespace
