/*
 * Predicts the XYZ of an n-ink print from nominal coverages by weighting the 2^n overprint
 * primaries with Demichel products. Build checks the input sizes and stores the primaries divided
 * by their largest |Y|. It also turns each ink's measured wedge into three piecewise-linear
 * curves, one per XYZ channel, that map nominal coverage to effective coverage. Predict maps each
 * nominal value through the curve of that ink's dominant channel (EffectiveCoverages, through
 * TCoverageCurve::Eval). It then sums the weighted primaries and scales the result back.
 */
#include "CMS/InkMix.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "REUSE/message.h"

namespace cms {

// Interpolates linearly between the two points around p, and values outside the curve take the end
// point's value. It fails on an empty curve, unequal lengths or NaN. Example: nominal {0, 0.5, 1},
// effective {0, 0.6, 1} and p = 0.25 stop at k = 1, giving t = 0.5 and out = 0.3.
bool TCoverageCurve::Eval(double p, double& out) const {
  const std::size_t n = nominal.size();
  if (n == 0 || effective.size() != n || std::isnan(p)) return false;
  if (n == 1 || p <= nominal[0]) {
    out = effective[0];
    return true;
  }
  if (p >= nominal[n - 1]) {
    out = effective[n - 1];
    return true;
  }
  // Wedges are short (a few dozen steps): a linear scan beats a binary search.
  std::size_t k = 1;
  while (k < n - 1 && nominal[k] < p) ++k;
  const double p0 = nominal[k - 1], p1 = nominal[k];
  // Equal neighbouring nominal values would divide by zero, so the lower point's value is taken.
  const double t = p1 > p0 ? (p - p0) / (p1 - p0) : 0.0;
  out = effective[k - 1] + t * (effective[k] - effective[k - 1]);
  return true;
}

// Needs 1 to 16 inks, exactly 2^n primaries, at least two percentages and n·m wedge samples laid
// out ink by ink, with each ink's m samples in the order of percentages. Bad sizes or exhausted
// memory are logged and give null.
std::unique_ptr<TInkMixModel> TInkMixModel::Build(int n, const std::vector<XYZ>& primaries,
                                                  const std::vector<double>& percentages,
                                                  const std::vector<XYZ>& wedges) {
  const std::size_t m = percentages.size();
  if (n < 1 || n > 16 || primaries.size() != (std::size_t{1} << n) || m < 2 ||
      wedges.size() != m * static_cast<std::size_t>(n)) {
    KM_ERROR("TInkMixModel::Build: Unable to allocate resources");
    return nullptr;
  }
  std::unique_ptr<TInkMixModel> model(new (std::nothrow) TInkMixModel);
  if (!model) {
    KM_ERROR("TInkMixModel::Build: Unable to allocate resources");
    return nullptr;
  }
  try {
    model->n_ = n;
    const int np = 1 << n;
    // Row r of combos_ holds bit i of r for each ink i, the 0/1 pattern of primary r.
    model->combos_.resize(static_cast<std::size_t>(np) * static_cast<std::size_t>(n));
    for (int r = 0; r < np; ++r)
      for (int i = 0; i < n; ++i) model->combos_[static_cast<std::size_t>(r * n + i)] = static_cast<std::uint8_t>((r >> i) & 1);

    double maxY = 0;
    for (const auto& p : primaries) maxY = std::max(maxY, std::fabs(p[1]));
    // Division makes the largest stored |Y| equal to 1, and Predict multiplies scale_ back. A
    // near-zero maximum leaves the values unscaled.
    model->scale_ = maxY > 1e-6 ? maxY : 1.0;
    model->primaries_.resize(static_cast<std::size_t>(np) * 3);
    for (int j = 0; j < np; ++j)
      for (int c = 0; c < 3; ++c)
        model->primaries_[static_cast<std::size_t>(j * 3 + c)] = primaries[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)] / model->scale_;

    // Exact 0 and 1 at the ends tell which wedge row is bare substrate and which is solid. With
    // neither order the warning is logged and the first row is taken as substrate.
    const bool up = percentages.front() == 0.0 && percentages.back() == 1.0;
    const bool down = percentages.front() == 1.0 && percentages.back() == 0.0;
    if (!up && !down) KM_WARNING("TInkMixModel::Build: Invalid percentage data of wedges");
    const std::size_t iSubstrate = down ? m - 1 : 0, iSolid = down ? 0 : m - 1;

    model->dominant_.resize(static_cast<std::size_t>(n));
    model->curves_.resize(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
      const XYZ* w = &wedges[static_cast<std::size_t>(i) * m];
      const XYZ& sub = w[iSubstrate];
      const XYZ& sol = w[iSolid];
      double d[3];
      int dom = 0;
      for (int c = 0; c < 3; ++c) {
        d[c] = sol[static_cast<std::size_t>(c)] - sub[static_cast<std::size_t>(c)];
        // The dominant channel has the largest solid-minus-substrate change in magnitude, and >=
        // lets later channels win ties. Example: d = {-30, -40, -10} picks channel 1.
        if (std::fabs(d[c]) >= std::fabs(d[dom])) dom = c;
      }
      model->dominant_[static_cast<std::size_t>(i)] = dom;
      // Points sorted by nominal coverage whatever the order of the wedge.
      std::vector<std::size_t> order(m);
      for (std::size_t k = 0; k < m; ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return percentages[a] < percentages[b]; });
      for (int c = 0; c < 3; ++c) {
        TCoverageCurve& curve = model->curves_[static_cast<std::size_t>(i * 3 + c)];
        for (std::size_t k : order) {
          const double p = percentages[k];
          // Effective coverage is the sample's share of the full substrate-to-solid change. A
          // change of 4 or less is not divided by, and the nominal value is used instead. Example:
          // substrate 90, solid 20 and sample 55 give (55-90)/(20-90) = 0.5.
          double e = std::fabs(d[c]) > 4.0 ? (w[k][static_cast<std::size_t>(c)] - sub[static_cast<std::size_t>(c)]) / d[c] : p;
          e = std::clamp(e, 0.0, 1.0);
          curve.nominal.push_back(p);
          curve.effective.push_back(e);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    KM_ERROR("TInkMixModel::Build: Unable to allocate resources");
    return nullptr;
  }
  return model;
}

// Stops at the first ink whose dominant curve cannot be evaluated, leaving later entries
// unwritten.
bool TInkMixModel::EffectiveCoverages(const double* nominal, double* effective) const {
  for (int i = 0; i < n_; ++i)
    if (!curves_[static_cast<std::size_t>(i * 3 + dominant_[static_cast<std::size_t>(i)])].Eval(nominal[i], effective[i]))
      return false;
  return true;
}

bool TInkMixModel::Predict(const double* nominal, double xyz[3]) const {
  double e[16];
  if (!EffectiveCoverages(nominal, e)) return false;
  // Demichel weights built ink by ink: w[j] is the product of e[i] (bit i of j
  // clear, ink printed) or 1 - e[i] (bit i set, ink absent).
  double w[256];
  double* weights = w;
  std::vector<double> big;
  const int np = 1 << n_;
  if (np > 256) {
    big.resize(static_cast<std::size_t>(np));
    weights = big.data();
  }
  weights[0] = 1.0;
  int filled = 1;
  // Each pass doubles the filled prefix, and j runs downward so that no value is overwritten
  // before it is split. Example with n = 1: {1} becomes {e0, 1 - e0}.
  for (int i = n_ - 1; i >= 0; --i) {
    // Shift the weights into the even/odd split of the next lower bit.
    for (int j = filled - 1; j >= 0; --j) {
      const double v = weights[j];
      weights[2 * j] = v * e[i];
      weights[2 * j + 1] = v * (1.0 - e[i]);
    }
    filled *= 2;
  }
  double x = 0, y = 0, z = 0;
  const double* p = primaries_.data();
  for (int j = 0; j < np; ++j, p += 3) {
    x += weights[j] * p[0];
    y += weights[j] * p[1];
    z += weights[j] * p[2];
  }
  xyz[0] = x * scale_;
  xyz[1] = y * scale_;
  xyz[2] = z * scale_;
  return true;
}

}  // namespace cms
