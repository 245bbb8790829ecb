/*
 * Moves a 36-band reflectance grid toward a target XYZ by repeated gradient steps. Each iteration
 * estimates every band's effect on the distance with a small forward step in XYZ. It then smooths
 * that gradient, scales the step to 1% of the current distance and clamps each band to its bounds.
 * The best grid seen over all iterations is written back, and its ΔE76 is reported.
 */
#include "KernelCMS/SpectralFit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "KernelCMS/LabSpace.h"

namespace kcms {

namespace {

using Grid = std::array<double, kGridBands>;

// Distance to the target. Mode 1 is Euclidean in XYZ; any other mode converts to Lab under the
// fit's white and takes ΔE76. targetLab is filled in after construction, before the first call.
struct TDistance {
  const TLabSpace& lab;
  TTriple targetLab;
  TTriple target;
  int mode;
  double operator()(const TTriple& xyz) const {
    if (mode == 1)
      return std::sqrt((xyz[0] - target[0]) * (xyz[0] - target[0]) + (xyz[1] - target[1]) * (xyz[1] - target[1]) +
                       (xyz[2] - target[2]) * (xyz[2] - target[2]));
    TTriple l;
    lab.XYZToLab(xyz, l);
    return std::sqrt(TLabSpace::SquaredDifference(targetLab, l, kDeltaE76));
  }
};

}  // namespace

int SpectralFit(const TSpectralFitInput& in, double* grid, double* deltaE) {
  if (!in.weights || !grid) return kCmsMissingArgument;
  const TTristimulusWeights& w = *in.weights;
  // Only 36-band weights pass, because the fit walks kGridBands entries and computes XYZ with
  // XYZOfGrid.
  if (w.Status() != kCmsOk || w.Bands() != kGridBands || (in.mode != 0 && in.mode != 1)) return kCmsInvalidArgument;
  TTriple white;
  if (in.white) white = *in.white;
  else if (int st = w.WhitePoint(white)) return st;

  TLabSpace lab(white);
  TDistance dist{lab, {}, in.target, in.mode};
  lab.XYZToLab(in.target, dist.targetLab);

  Grid lo, hi, r, best;
  for (int i = 0; i < kGridBands; ++i) {
    lo[i] = in.lower ? in.lower[i] : 0.00001;
    hi[i] = in.upper ? in.upper[i] : 0.99999;
    r[i] = grid[i];
    // The negated comparison also rejects NaN bounds. A non-finite starting value stops the fit
    // before any step.
    if (!(lo[i] <= hi[i]) || !std::isfinite(r[i])) return kCmsInvalidArgument;
  }
  // One band's step of 0.001 in XYZ.
  std::array<TTriple, kGridBands> step;
  // XYZ is linear in reflectance with coefficients k·W, so step[i] is exactly the XYZ change from
  // raising band i by 0.001.
  for (int i = 0; i < kGridBands; ++i)
    step[i] = {0.001 * w.K() * w.Row(0)[i], 0.001 * w.K() * w.Row(1)[i], 0.001 * w.K() * w.Row(2)[i]};
  const double* sens = w.Sensitivity();
  static constexpr double kKernel[9] = {0.5, 1, 2, 3, 5, 3, 2, 1, 0.5};

  TTriple xyz = w.XYZOfGrid(r.data());
  double d = dist(xyz);
  double bestD = d;
  best = r;
  Grid g, gs;
  for (int it = 0; it < in.iterations; ++it) {
    for (int i = 0; i < kGridBands; ++i) {
      TTriple moved{xyz[0] + step[i][0], xyz[1] + step[i][1], xyz[2] + step[i][2]};
      // A positive g[i] means raising band i lowers the distance. Dividing by the sensitivity
      // enlarges the gradient of weakly weighted bands. Bands with zero sensitivity get 0.
      g[i] = sens[i] != 0 ? (d - dist(moved)) / sens[i] : 0;
    }
    gs = g;
    // The kernel weights sum to 18, so a constant gradient passes unchanged. Only bands 4 to 31
    // are smoothed; the four at each end keep their raw values.
    for (int i = 4; i < kGridBands - 4; ++i) {
      double s = 0;
      for (int j = 0; j < 9; ++j) s += kKernel[j] * g[i + j - 4];
      gs[i] = s / 18.0;
    }
    double sum = 0;
    for (double v : gs) sum += std::fabs(v);
    // Stops early when the gradient vanishes or overflows, since the scale below would divide by
    // it.
    if (!(sum > 0) || !std::isfinite(sum)) break;
    // The applied changes sum in absolute value to 1% of the distance. For example, d = 5 and sum
    // = 250 give scale 0.0002, a total change of 0.05.
    const double scale = d * 0.01 / sum;
    for (int i = 0; i < kGridBands; ++i) r[i] = std::clamp(r[i] + gs[i] * scale, lo[i], hi[i]);
    xyz = w.XYZOfGrid(r.data());
    d = dist(xyz);
    // A step can raise the distance, so the best grid is kept rather than the last one.
    if (d < bestD) {
      bestD = d;
      best = r;
    }
  }
  std::copy(best.begin(), best.end(), grid);
  // Reported as CIELAB ΔE76 whatever the mode, under the same white.
  if (deltaE) {
    TTriple l;
    lab.XYZToLab(w.XYZOfGrid(best.data()), l);
    *deltaE = std::sqrt(TLabSpace::SquaredDifference(l, dist.targetLab, kDeltaE76));
  }
  return kCmsOk;
}

}  // namespace kcms
