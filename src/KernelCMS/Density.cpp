#include "KernelCMS/Density.h"

#include <algorithm>
#include <cmath>

#include "KernelCMS/internal/cie_tables.h"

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
  if (hi > 0 && lo / hi > 0.7) return 3;
  return best;
}

int StatusDensities(const double* r, int set, TDensities& out) {
  out = TDensities{};
  if (!r || set < 0 || set >= kDensitySetCount) return kCmsInvalidArgument;
  for (int f = 0; f < 4; ++f) {
    double s = 0;
    for (int i = 0; i < kGridBands; ++i) s += r[i] * kcms::kDensitySets[set][f][i];
    if (!(s >= 1e-10)) s = 1e-10;  // also catches NaN
    out.d[static_cast<std::size_t>(f)] = std::log10(1.0 / s);
  }
  out.channel = DominantChannel(out.d.data(), 4);
  return kCmsOk;
}
