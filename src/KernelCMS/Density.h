// Status densitometry on the grid. Nine density sets of four filters (red, green,
// blue, visual), each normalised to a sum of 1: 0 Status T, 1 Status E,
// 2 Status A, 3 Status M (ISO 5-3), 4 Status I (narrow band, approximated by
// triangles at its peak wavelengths), 5 to 8 repeat T, E, A, M.
#pragma once

#include <array>

#include "KernelCMS/Spectrum.h"

namespace kcms {

inline constexpr int kDensitySetCount = 9;

struct TDensities {
  std::array<double, 4> d{0, 0, 0, 0};  // cyan (red filter), magenta, yellow, visual
  int channel = 0;                      // dominant channel: 0..2, or 3 for visual
};

// D = log10(1 / (R . F)) per filter; R . F is taken as at least 1e-10 so that a
// black or negative reflectance gives density 10 rather than infinity.
// Status 2 for an unknown set or a missing grid.
int StatusDensities(const double* reflectance, int set, TDensities& out);

// The visual channel (3) when min/max of the given densities exceeds 0.7, else the
// channel of the largest; `count` is 3 or 4.
int DominantChannel(const double* densities, int count);

}  // namespace kcms
