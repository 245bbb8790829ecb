#include "KernelCMS/Tristimulus.h"

#include <cmath>

#include "KernelCMS/internal/cie_tables.h"
#include "REUSE/names.h"

namespace kcms {

namespace {

constexpr const char* kTableIlluminants[3] = {"CIE Illuminant F2", "CIE Illuminant F7", "CIE Illuminant F11"};

// Value of a grid at wavelength `nm`, interpolated between its two neighbouring bands.
double GridAt(const double* g, double nm) {
  double pos = (nm - kGridFirst) / kGridStep;
  if (pos <= 0) return g[0];
  if (pos >= kGridBands - 1) return g[kGridBands - 1];
  int i = static_cast<int>(pos);
  double f = pos - i;
  return g[i] + f * (g[i + 1] - g[i]);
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
  for (int t = 0; t < 3; ++t)
    if (km::EqualsNoCase(illuminant.Name(), kTableIlluminants[t])) table_ = t;

  if (table_ >= 0) {
    if (bands != kGridBands) {
      status_ = kCmsInvalidArgument;
      return;
    }
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kGridBands; ++i) rows_[c][i] = kcms::kFluorescentWeights[table_][c][i];
    double sy = 0;
    for (int i = 0; i < kGridBands; ++i) sy += rows_[1][i];
    k_ = 100.0 / sy;
  } else {
    const double* s = illuminant.Spectrum().Grid();
    const double* cmf[3] = {observer.ColorMatching(0)->Grid(), observer.ColorMatching(1)->Grid(),
                            observer.ColorMatching(2)->Grid()};
    double sy = 0;
    for (int i = 0; i < bands; ++i) {
      double nm = i == bands - 1 ? kGridLast : kGridFirst + i * (kGridLast - kGridFirst) / (bands - 1);
      double power = GridAt(s, nm);
      for (int c = 0; c < 3; ++c) rows_[c][i] = power * GridAt(cmf[c], nm);
      sy += rows_[1][i];
    }
    if (!(sy > 0)) {
      status_ = kCmsMissingArgument;
      return;
    }
    k_ = 100.0 / sy;
  }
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
  if (table_ >= 0) {
    double v[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kGridBands; ++i) v[c] += rows_[c][i];
    xyz = {k_ * v[0], k_ * v[1], k_ * v[2]};
    return kCmsOk;
  }
  const TSpectrum& s = illuminant_->Spectrum();
  return RelativeXYZ(observer_, s, s, xyz);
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
