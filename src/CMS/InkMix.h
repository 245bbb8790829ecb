// Ink mixing model of measured print processes: Neugebauer primaries weighted
// with Demichel coefficients of effective coverages, the coverages taken from
// the measured tint wedge of every ink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace cms {

using XYZ = std::array<double, 3>;

// Piecewise-linear curve, points sorted by nominal coverage.
struct TCoverageCurve {
  std::vector<double> nominal;
  std::vector<double> effective;
  bool Eval(double p, double& out) const;
};

class TInkMixModel {
 public:
  // Primary index j: bit i clear = ink i printed, set = absent; primary 0 is the
  // overprint of all inks, primary 2^n - 1 the bare substrate. `wedges` holds for
  // every ink m triples in the order of `percentages`, which run 0..1 or 1..0.
  // Null when the data cannot be held ("Unable to allocate resources").
  static std::unique_ptr<TInkMixModel> Build(int n, const std::vector<XYZ>& primaries,
                                             const std::vector<double>& percentages,
                                             const std::vector<XYZ>& wedges);

  int Inks() const { return n_; }
  int Primaries() const { return 1 << n_; }
  // Row r of the combination table: the bits of r.
  const std::vector<std::uint8_t>& CombinationTable() const { return combos_; }
  double Scale() const { return scale_; }
  int DominantChannel(int ink) const { return dominant_[static_cast<std::size_t>(ink)]; }
  const TCoverageCurve& Curve(int ink, int channel) const { return curves_[static_cast<std::size_t>(ink * 3 + channel)]; }

  bool EffectiveCoverages(const double* nominal, double* effective) const;
  bool Predict(const double* nominal, double xyz[3]) const;

 private:
  int n_ = 0;
  double scale_ = 1.0;
  std::vector<std::uint8_t> combos_;
  std::vector<double> primaries_;  // scaled, 3 per primary
  std::vector<int> dominant_;
  std::vector<TCoverageCurve> curves_;
};

}  // namespace cms
