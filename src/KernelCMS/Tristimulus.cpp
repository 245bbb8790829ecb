#include "KernelCMS/Tristimulus.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "KernelCMS/internal/cie_tables.h"

namespace kcms {

namespace {

// Value of a grid at wavelength `nm`, interpolated between its two neighbouring bands.
double GridAt(const double* g, double nm) {
  double pos = (nm - kGridFirst) / kGridStep;
  if (pos <= 0) return g[0];
  if (pos >= kGridBands - 1) return g[kGridBands - 1];
  int i = static_cast<int>(pos);
  double f = pos - i;
  return g[i] + f * (g[i + 1] - g[i]);
}

// Piecewise-linear function of wavelength over sorted samples, held at both ends.
class TLinear {
 public:
  void Add(double nm, double v) { pts_.push_back({nm, v}); }
  void Sort() { std::sort(pts_.begin(), pts_.end()); }
  double At(double nm) const {
    if (nm <= pts_.front().first) return pts_.front().second;
    if (nm >= pts_.back().first) return pts_.back().second;
    auto hi = std::upper_bound(pts_.begin(), pts_.end(), std::make_pair(nm, -1e300));
    auto lo = hi - 1;
    if (hi->first - lo->first <= 1e-20) return hi->second;
    return lo->second + (nm - lo->first) / (hi->first - lo->first) * (hi->second - lo->second);
  }

 private:
  std::vector<std::pair<double, double>> pts_;
};

constexpr int kCmfFirst = 380, kCmfLast = 780, kCmfStep = 5;

// The illuminant's power as finely as it is known: its own samples, or its grid.
TLinear PowerOf(const TSpectrum& s) {
  TLinear f;
  if (s.GetKind() == TSpectrum::kSampled && s.SampleCount() > 1) {
    for (int i = 0; i < s.SampleCount(); ++i) f.Add(s.Wavelengths()[i], s.Values()[i]);
  } else {
    for (int i = 0; i < kGridBands; ++i) f.Add(kGridFirst + kGridStep * i, s.Grid()[i]);
  }
  f.Sort();
  return f;
}

// 10 nm weights that stand for the 1 nm products of the illuminant's finer data
// and the 5 nm colour-matching functions (both interpolated linearly to 1 nm),
// as ASTM E2022 builds them: each 1 nm product is spread over the grid with
// cubic Lagrange coefficients (quadratic in the two end intervals), and the
// part beyond 730 nm goes to the last band, where the reflectance is held.
// Sampling the power at the grid points alone misses the line spectra of
// fluorescent lamps between them.
void FineWeights(const TSpectrum& illuminant, int observer, std::array<std::array<double, kGridBands>, 3>& rows) {
  const TLinear power = PowerOf(illuminant);
  for (auto& r : rows) r.fill(0.0);
  for (int nm = kCmfFirst; nm <= kCmfLast; ++nm) {
    const int k = (nm - kCmfFirst) / kCmfStep;
    const double f = static_cast<double>((nm - kCmfFirst) % kCmfStep) / kCmfStep;
    const double s = power.At(nm);
    double p[3];
    for (int c = 0; c < 3; ++c) {
      const double* cmf = kcms::kCmf[observer][c];
      const double v = k + 1 < 81 ? cmf[k] + f * (cmf[k + 1] - cmf[k]) : cmf[k];
      p[c] = s * v;
    }
    const int j = (nm - kCmfFirst) / 10;
    if (nm >= static_cast<int>(kGridLast) || nm % 10 == 0) {
      const int band = std::min(j, kGridBands - 1);
      for (int c = 0; c < 3; ++c) rows[c][band] += p[c];
      continue;
    }
    int nodes[4], n = 0;
    if (j == 0) nodes[n++] = 0, nodes[n++] = 1, nodes[n++] = 2;
    else if (j == kGridBands - 2) nodes[n++] = j - 1, nodes[n++] = j, nodes[n++] = j + 1;
    else nodes[n++] = j - 1, nodes[n++] = j, nodes[n++] = j + 1, nodes[n++] = j + 2;
    for (int a = 0; a < n; ++a) {
      double coef = 1.0;
      const double xa = kGridFirst + kGridStep * nodes[a];
      for (int b = 0; b < n; ++b)
        if (b != a) coef *= (nm - (kGridFirst + kGridStep * nodes[b])) / (xa - (kGridFirst + kGridStep * nodes[b]));
      for (int c = 0; c < 3; ++c) rows[c][nodes[a]] += coef * p[c];
    }
  }
}

}  // namespace

TTristimulusWeights::TTristimulusWeights(const TIlluminant& illuminant, const TObserver& observer, int bands)
    : illuminant_(&illuminant), observer_(observer), bands_(bands) {
  if (bands < 2 || bands > kGridBands || observer.Status() != kCmsOk) {
    status_ = kCmsInvalidArgument;
    return;
  }
  if (illuminant.Status() != kCmsOk) {
    status_ = kCmsMissingArgument;
    return;
  }
  double sy = 0;
  if (bands == kGridBands) {
    FineWeights(illuminant.Spectrum(), observer.Index(), rows_);
    for (int i = 0; i < bands; ++i) sy += rows_[1][i];
  } else {
    // A coarser band count: the products at the band centres.
    const double* s = illuminant.Spectrum().Grid();
    const double* cmf[3] = {observer.ColorMatching(0)->Grid(), observer.ColorMatching(1)->Grid(),
                            observer.ColorMatching(2)->Grid()};
    for (int i = 0; i < bands; ++i) {
      double nm = i == bands - 1 ? kGridLast : kGridFirst + i * (kGridLast - kGridFirst) / (bands - 1);
      double power = GridAt(s, nm);
      for (int c = 0; c < 3; ++c) rows_[c][i] = power * GridAt(cmf[c], nm);
      sy += rows_[1][i];
    }
  }
  if (!(sy > 0) || !std::isfinite(sy)) {
    status_ = kCmsMissingArgument;
    return;
  }
  k_ = 100.0 / sy;
  double sums[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < bands; ++i) sums[c] += rows_[c][i];
  for (int i = 0; i < bands; ++i) {
    double s = 0;
    for (int c = 0; c < 3; ++c)
      if (sums[c] != 0) s += rows_[c][i] / sums[c];
    sensitivity_[i] = s;
  }
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kGridBands; ++i) scaled_[c][i] = k_ * rows_[c][i];
}

int TTristimulusWeights::XYZ(const double* r, int bands, TTriple& xyz) const {
  if (status_ != kCmsOk) return status_;
  if (!r) return kCmsMissingArgument;
  if (bands != bands_) return kCmsInvalidArgument;
  if (bands_ == kGridBands) {
    xyz = XYZOfGrid(r);
    return kCmsOk;
  }
  double v[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < bands_; ++i) v[c] += scaled_[c][i] * r[i];
  xyz = {v[0], v[1], v[2]};
  return kCmsOk;
}

int TTristimulusWeights::XYZ(const TSpectrum& s, TTriple& xyz) const {
  if (s.Status() != kCmsOk) return kCmsInvalidArgument;
  return XYZ(s.Grid(), kGridBands, xyz);
}

int TTristimulusWeights::WhitePoint(TTriple& xyz) const {
  if (status_ != kCmsOk) return status_;
  // The perfect reflector under these weights: the white that XYZ() is relative to.
  double v[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < bands_; ++i) v[c] += rows_[c][i];
  xyz = {k_ * v[0], k_ * v[1], k_ * v[2]};
  return kCmsOk;
}

int RelativeXYZ(const TObserver& observer, const TSpectrum& p, const TSpectrum& n, TTriple& xyz) {
  if (observer.Status() != kCmsOk) return kCmsInvalidArgument;
  double ny = 0;
  TSpectrum::InnerProduct(&n, observer.ColorMatching(1), &ny);
  if (!(ny > 0)) return kCmsMissingArgument;
  double c = 100.0 / ny;
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    TSpectrum::InnerProduct(&p, observer.ColorMatching(i), &v);
    xyz[static_cast<std::size_t>(i)] = c * v;
  }
  return kCmsOk;
}

int AbsoluteXYZ(const TObserver& observer, const TSpectrum& e, TTriple& xyz) {
  if (observer.Status() != kCmsOk) return kCmsInvalidArgument;
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    TSpectrum::InnerProduct(&e, observer.ColorMatching(i), &v);
    xyz[static_cast<std::size_t>(i)] = 6.83 * v;
  }
  return kCmsOk;
}

double RobertsonCCT(const TTriple& xyz) {
  const double X = xyz[0], Y = xyz[1], Z = xyz[2];
  if (X < 1e-20 && Y < 1e-20 && Z < 1e-20) return -1;
  double den = X + 15 * Y + 3 * Z;
  if (!(den != 0) || !std::isfinite(den)) return -1;
  double u = 4 * X / den, v = 6 * Y / den;
  double prevDist = 0, prevMired = 0;
  for (int i = 0; i < 31; ++i) {
    const double* line = kcms::kRobertson[i];
    double t = line[3];
    double dist = ((v - line[2]) - t * (u - line[1])) / std::sqrt(1 + t * t);
    if (i > 0 && ((dist <= 0) != (prevDist <= 0))) {
      // Between the two lines: interpolate in proportion to the perpendicular distances.
      double f = prevDist / (prevDist - dist);
      double mired = prevMired + f * (line[0] - prevMired);
      if (!(mired > 0)) return -1;
      return 1e6 / mired;
    }
    prevDist = dist;
    prevMired = line[0];
  }
  return -1;
}

}  // namespace kcms
