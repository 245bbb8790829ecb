/*
 * Computes Status densities from a reflectance sampled on the spectral grid. Each set's four
 * filters are renormalised once, on first use, to sum to 1. Each density is log10 of the inverse
 * of the filtered reflectance, and the dominant channel is picked from the four densities.
 */
#include "KernelCMS/Density.h"

#include <algorithm>
#include <cmath>

#include "KernelCMS/internal/cie_tables.h"

namespace kcms {

namespace {

using Sets = std::array<std::array<std::array<double, kGridBands>, 4>, kDensitySetCount>;

// The published responses are stored rounded; each filter is normalised again
// so that it sums to exactly 1.
const Sets& Filters() {
  static const Sets sets = [] {
    Sets s{};
    for (int set = 0; set < kDensitySetCount; ++set)
      for (int f = 0; f < 4; ++f) {
        double sum = 0;
        for (int i = 0; i < kGridBands; ++i) sum += kcms::kDensitySets[set][f][i];
        for (int i = 0; i < kGridBands; ++i) s[set][f][i] = kcms::kDensitySets[set][f][i] / sum;
      }
    return s;
  }();
  return sets;
}

}  // namespace

int DominantChannel(const double* d, int count) {
  double lo = d[0], hi = d[0];
  int best = 0;
  for (int i = 1; i < count; ++i) {
    lo = std::min(lo, d[i]);
    if (d[i] > hi) {
      hi = d[i];
      best = i;
    }
  }
  // Densities {1.0, 0.8, 0.9} give 0.8 > 0.7, so 3. Densities {1.2, 0.3, 0.4} give 0.25, so 0. On
  // a tie the first maximum wins.
  if (hi > 0 && lo / hi > 0.7) return 3;
  return best;
}

int StatusDensities(const double* r, int set, TDensities& out) {
  out = TDensities{};
  if (!r || set < 0 || set >= kDensitySetCount) return kCmsInvalidArgument;
  const auto& filters = Filters()[static_cast<std::size_t>(set)];
  for (std::size_t f = 0; f < 4; ++f) {
    double s = 0;
    for (std::size_t i = 0; i < kGridBands; ++i) s += r[i] * filters[f][i];
    // A flat reflectance of 0.1 gives s = 0.1, so density 1.
    if (!(s >= 1e-10)) s = 1e-10;  // also catches NaN
    out.d[f] = std::log10(1.0 / s);
  }
  out.channel = DominantChannel(out.d.data(), 4);
  return kCmsOk;
}

}  // namespace kcms
