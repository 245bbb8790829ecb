// Fitting a reflectance grid to a target color by gradient steps from a guess.
#pragma once

#include "KernelCMS/Spectrum.h"
#include "KernelCMS/Tristimulus.h"

namespace kcms {

struct TSpectralFitInput {
  const TTristimulusWeights* weights = nullptr;
  TTriple target{};                 // XYZ
  const TTriple* white = nullptr;   // default: the weights' white
  const double* lower = nullptr;    // 36 bounds; default 0.00001 for every band
  const double* upper = nullptr;    // default 0.99999
  int mode = 0;                     // 0: CIELAB Delta E 76 distance, 1: Euclidean XYZ distance
  int iterations = 1000;
};

// `grid` holds the starting reflectance and receives the best grid found;
// `deltaE` (when given) its CIELAB difference (formula 0) to the target.
// Returns 0, or 2/3 for missing or invalid arguments.
int SpectralFit(const TSpectralFitInput& in, double* grid, double* deltaE = nullptr);

}  // namespace kcms
