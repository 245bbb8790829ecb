// The printing model of a measured ink: per tint level a two-flux layer
// (reflectance r and squared transmittance t^2 per band) derived from the
// ladder printed on white and on grey; tints between levels interpolate the
// layer, and any background follows R = r + t^2 Rg / (1 - r Rg).
#pragma once

#include <vector>

#include "CMS/Ink.h"

class TRealPit {
 public:
  struct Level {
    double coverage = 0.0;  // 0 = paper, 1 = solid
    std::vector<double> r, t2;
  };
  std::vector<Level> levels;  // ascending coverage
  std::vector<double> backgrounds[3];  // white, grey, black reflectances (may be empty)

  // Predicted reflectance at `coverage` on the background; false when that background is unknown.
  bool Predict(double coverage, TInkBackground bg, std::vector<double>& out) const;
};

// Layer from two measurements of one film over backgrounds a1, a2 (reflectances
// r1, r2); false when the two backgrounds do not separate reflection and transmission.
bool SolveLayer(double a1, double r1, double a2, double r2, double& r, double& t2);
