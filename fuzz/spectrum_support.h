// What a spectrum's packed form keeps: whole non-negative wavelengths below
// 65536 and non-negative values below 2^1022, each value then off by less than
// 2^e / 65535, 2^e being at most twice the largest value or 2^-127.
#pragma once

#include <algorithm>
#include <cmath>

#include "KernelCMS/Spectrum.h"
#include "fuzz_support.h"

namespace fuzz {

using namespace kcms;

// The largest value when the packed form keeps the spectrum, else -1.
inline double PackedKeeps(const TSpectrum& s) {
  const bool sampled = s.GetKind() == TSpectrum::kSampled;
  const int n = sampled ? s.SampleCount() : kGridBands;
  const double* v = sampled ? s.Values() : s.Grid();
  double largest = 0;
  for (int i = 0; i < n; ++i) {
    const double w = sampled ? s.Wavelengths()[i] : 0;
    if (w != std::floor(w) || w < 0 || w > 65535 || v[i] < 0 || v[i] >= std::ldexp(1.0, 1022)) return -1;
    largest = std::max(largest, v[i]);
  }
  return largest;
}

inline void SameGrid(const TSpectrum& a, const TSpectrum& b, double tolerance) {
  for (int i = 0; i < kGridBands; ++i) FUZZ_CHECK(std::fabs(a.Grid()[i] - b.Grid()[i]) <= tolerance);
}

// `b` read from the packed form of `a`.
inline void SameAsPacked(const TSpectrum& a, const TSpectrum& b) {
  const double largest = PackedKeeps(a);
  if (largest >= 0) SameGrid(a, b, std::max(2 * largest, std::ldexp(1.0, -127)) / 65535 * (1 + 1e-9));
}

}  // namespace fuzz
