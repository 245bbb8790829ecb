// Tristimulus values from spectra: the weighting object for one illuminant and
// observer, the observer-based relative and absolute XYZ, and correlated color
// temperature. XYZ are relative: the illuminant's own Y is 100.
#pragma once

#include <array>
#include <cstdint>

#include "KernelCMS/Illuminant.h"
#include "KernelCMS/Observer.h"
#include "KernelCMS/Spectrum.h"

namespace kcms {

class TTristimulusWeights {
 public:
  // On the 36-band grid the weights stand for the illuminant's finer data and the
  // observer's 5 nm functions (ASTM E2022 10 nm weights, computed per illuminant
  // and observer); a coarser band count takes the products at the band centres.
  // A band count above 36 (or below 2) gives status 2.
  TTristimulusWeights(const TIlluminant& illuminant, const TObserver& observer, int bands = kGridBands);

  int32_t Status() const { return status_; }
  int Bands() const { return bands_; }
  double K() const { return k_; }
  const TIlluminant& Illuminant() const { return *illuminant_; }
  const TObserver& Observer() const { return observer_; }

  // The rows Wx, Wy, Wz and the sensitivity row.
  const double* Row(int component) const { return rows_[static_cast<std::size_t>(component)].data(); }
  const double* Sensitivity() const { return sensitivity_.data(); }

  // X = k * sum(Wx * R) and so on; status 2 when `bands` differs from Bands().
  int XYZ(const double* reflectance, int bands, TTriple& xyz) const;
  int XYZ(const TSpectrum& reflectance, TTriple& xyz) const;
  // The same for a 36-band grid without checks: the hot path.
  TTriple XYZOfGrid(const double* r) const noexcept {
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < kGridBands; ++i) {
      x += scaled_[0][i] * r[i];
      y += scaled_[1][i] * r[i];
      z += scaled_[2][i] * r[i];
    }
    return {x, y, z};
  }

  // k times the row sums: the XYZ of a perfect reflector.
  int WhitePoint(TTriple& xyz) const;

 private:
  const TIlluminant* illuminant_;
  TObserver observer_;
  int bands_ = kGridBands;
  std::array<std::array<double, kGridBands>, 3> rows_{};
  std::array<std::array<double, kGridBands>, 3> scaled_{};  // k * rows, for speed
  std::array<double, kGridBands> sensitivity_{};
  double k_ = 0;
  int32_t status_ = kCmsOk;
};

// X = c (P . x̄), Y = c (P . ȳ), Z = c (P . z̄) with c = 100 / (N . ȳ); status 3
// when N . ȳ <= 0, 2 for an invalid observer.
int RelativeXYZ(const TObserver& observer, const TSpectrum& spectrum, const TSpectrum& normalising, TTriple& xyz);
// The absolute XYZ of an emission spectrum: 6.83 times the three inner products.
int AbsoluteXYZ(const TObserver& observer, const TSpectrum& emission, TTriple& xyz);

// Correlated color temperature of a white (Robertson's method, 31 isotemperature
// lines); -1 when X, Y, Z are all below 1e-20 or the temperature is off the table.
double RobertsonCCT(const TTriple& xyz);

}  // namespace kcms
