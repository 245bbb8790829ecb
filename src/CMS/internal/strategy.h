// The inner parts of color strategies: the inks of a preparation, the
// search for builds in the output's inks and the overprint model of spot inks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CMS/ColTransf.h"
#include "CMS/InkMix.h"

namespace cms {

// XYZ (D50 white, Y = 100) a process prints `values` as, paper included:
// the colorimetry of the print itself, whatever a link's intent.
bool PrintedXYZ(const TProc& p, const double* values, double xyz[3]);

struct TColTransf::Input {
  std::string name, book;
  int srcChannel = -1;  // process sources: the ink's channel
  TInk ink;             // spot inks
  TInkOption option = TInkOption::OutputProfile;
  std::vector<double> custom;  // "Custom Values" or "Refined Values" of the outputs
  bool hasTarget = false;      // the build aims at a Lab of the file instead of the ink's color
  double targetLab[3] = {0, 0, 0};
  int keepChannel = -1;
  const TInkMod* mod = nullptr;
  double opacity = 0;
  // The ink's solid and its paper, absolute XYZ (D50); spectra where the ink has them.
  double solid[3] = {0, 0, 0}, paper[3] = {0, 0, 0};
  std::vector<double> solidSpec, paperSpec;
  std::vector<std::vector<double>> ramp;  // outputs at the tints k / kRampSteps
  bool rampBuilt = false;
};

// Builds in the output's inks: the destination's channels, then the inks
// the output prints besides them (over the process inks, by their transmittance).
struct TColTransf::BuildExtra {
  double transmit[3] = {1, 1, 1};  // the ink's XYZ over its paper's
  double maxValue = 1.0;
};

class TColTransf::Builder {
 public:
  using Extra = BuildExtra;
  // `names`: of every channel, the destination's inks then the further ones.
  Builder(TProcPtr dst, const TInvOptions& limits, std::vector<Extra> extras, std::vector<std::string> names,
          int formula);
  int Channels() const { return n_; }
  int DeviceChannels() const { return nd_; }
  bool Printed(const double* v, double xyz[3]) const;
  bool PrintedLab(const double* v, double lab[3]) const;
  // The difference function between what `v` prints and `target` (Lab D50).
  double Difference(const double* v, const double target[3]) const;
  double LabDifference(const double lab[3], const double target[3]) const;
  // Holds values to their bounds and the ink limit.
  void Hold(double* v) const;
  // Minimises the difference over the channels marked free, the others kept.
  double Minimise(double* v, const std::vector<char>& free, const double target[3]) const;
  // The smallest difference over every channel, from `seed`.
  double Smallest(const double target[3], const double* seed, double* out) const;
  // A stabilised build under the rules; `total` false when it misses "Total DeltaE".
  double Stabilised(const double target[3], const TStabilizeRules& rules, const std::string& ink, const double* seed,
                    double* out, bool& total) const;
  // The extended-gamut build: one or two chromatic inks neighbouring in hue, with or without black.
  double ExtendedGamut(const double target[3], const double* seed, double* out) const;

 private:
  struct Found {
    std::vector<double> v;
    double d = 1e9, cost = 1e9;
    unsigned used = 0;
  };
  unsigned Used(const double* v) const;
  Found Optimise(unsigned subset, unsigned forced, const double target[3], const double* seed) const;
  Found Search(const std::vector<unsigned>& subsets, const double target[3], const double* seed,
               const TStabilizeRules* rules) const;
  bool Allowed(const double* v, const TStabilizeRules& rules) const;
  int Channel(const std::string& name) const;
  TProcPtr dst_;
  std::vector<Extra> extras_;
  int nd_ = 0, n_ = 0, k_ = -1, formula_ = 2;
  double limit_ = 0;
  std::vector<double> hi_;
  std::vector<double> hue_;  // degrees; -1 for black and near-neutral inks
  std::vector<std::string> names_;
};

// Spot inks printed together: the ink mixing model over their solids and
// overprints, the overprints made by the strategy's overprint model.
struct TColTransf::Overprint {
  std::unique_ptr<TInkMixModel> model;
  std::vector<int> order;  // input of each model ink (print order)
  bool Predict(const double* coverages, double xyz[3]) const;
};

}  // namespace cms
