// Builds of one color in the output's inks: the printed color of values,
// the smallest difference over all inks, stabilised builds over ink
// combinations under the rules, and the extended-gamut build.
#include <algorithm>
#include <cmath>

#include "CMS/ProcICC.h"
#include "CMS/internal/colormath.h"
#include "CMS/internal/strategy.h"
#include "KernelCMS/LabSpace.h"
#include "REUSE/names.h"

namespace cms {

using cms_internal::kD50;

namespace {

constexpr double kUsed = 0.005;        // an ink below this prints no dot
constexpr double kLimitGuard = 1e-4;   // the ink limit held just below the asked total
constexpr int kMaxSubsetInks = 4;      // builds of more inks are not stable on press

// Counts the set bits by clearing the lowest one each pass; for example, 0b1011 takes three passes
// and gives 3.
int Count(unsigned bits) {
  int n = 0;
  for (; bits; bits &= bits - 1) ++n;
  return n;
}

// Solves the small dense system a x = b (n <= 16) in place; false when singular.
bool Solve(std::vector<double>& a, std::vector<double>& b, int n) {
  // Gaussian elimination with partial pivoting on a row-major n-by-n matrix. On return b holds the
  // solution and a holds the reduced upper triangle, so callers pass copies.
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[static_cast<std::size_t>(r * n + c)]) > std::fabs(a[static_cast<std::size_t>(p * n + c)])) p = r;
    // A pivot below 1e-14 is treated as singular. Minimise answers that by raising its damping and
    // retrying.
    if (std::fabs(a[static_cast<std::size_t>(p * n + c)]) < 1e-14) return false;
    if (p != c) {
      for (int k = 0; k < n; ++k) std::swap(a[static_cast<std::size_t>(p * n + k)], a[static_cast<std::size_t>(c * n + k)]);
      std::swap(b[static_cast<std::size_t>(p)], b[static_cast<std::size_t>(c)]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = a[static_cast<std::size_t>(r * n + c)] / a[static_cast<std::size_t>(c * n + c)];
      for (int k = c; k < n; ++k) a[static_cast<std::size_t>(r * n + k)] -= f * a[static_cast<std::size_t>(c * n + k)];
      b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
    }
  }
  // Back substitution, overwriting b from the last row upward.
  for (int c = n - 1; c >= 0; --c) {
    double s = b[static_cast<std::size_t>(c)];
    for (int k = c + 1; k < n; ++k) s -= a[static_cast<std::size_t>(c * n + k)] * b[static_cast<std::size_t>(k)];
    b[static_cast<std::size_t>(c)] = s / a[static_cast<std::size_t>(c * n + c)];
  }
  return true;
}

}  // namespace

// Gives XYZ relative to D50 in every successful case. ICC devices are asked directly for
// absolute-intent XYZ. Other processes convert with ToXYZ and are Bradford-adapted from their
// connection white when it differs from D50.
bool PrintedXYZ(const TProc& p, const double* values, double xyz[3]) {
  if (auto* icc = dynamic_cast<const TProcICCDev*>(&p)) return icc->ToXYZIntent(values, xyz, icc::kAbsolute);
  if (!p.ToXYZ(values, xyz)) return false;
  double w[3];
  p.ConnectionWhite(w);
  if (!cms_internal::SameWhite(w, kD50)) cms_internal::Bradford(xyz, w, kD50, xyz);
  return true;
}

TColTransf::Builder::Builder(TProcPtr dst, const TInvOptions& limits, std::vector<Extra> extras,
                             std::vector<std::string> names, int formula)
    : dst_(std::move(dst)), extras_(std::move(extras)), formula_(formula), names_(std::move(names)) {
  // Process inks take indices 0..nd_-1 and extra inks follow at nd_ onward, so every value vector
  // has n_ entries.
  nd_ = dst_->Channels();
  n_ = nd_ + static_cast<int>(extras_.size());
  // k_ is -1 when the device reports no black or an index outside its channels. Every black rule
  // below then switches off.
  k_ = dst_->KInk() >= 0 && dst_->KInk() < nd_ ? dst_->KInk() : -1;
  // A total limit of 0 or less means no limit. For example, a limit of 3.0 becomes 2.9999.
  limit_ = limits.totalLimit > 0 ? std::max(limits.totalLimit - kLimitGuard, 0.0) : 0.0;
  hi_.assign(static_cast<std::size_t>(n_), 1.0);
  // A zero mask leaves every process ink open. A set mask gives a cap of 0 to each channel whose
  // bit is clear, which removes that ink from every search.
  for (int i = 0; i < nd_; ++i)
    if (limits.channelMask && !((limits.channelMask >> i) & 1u)) hi_[static_cast<std::size_t>(i)] = 0.0;
  if (k_ >= 0) hi_[static_cast<std::size_t>(k_)] = std::min(hi_[static_cast<std::size_t>(k_)], std::clamp(limits.maxBlack, 0.0, 1.0));
  for (std::size_t j = 0; j < extras_.size(); ++j)
    hi_[static_cast<std::size_t>(nd_) + j] = std::clamp(extras_[j].maxValue, 0.0, 1.0);
  // The hue of each ink alone on the paper.
  hue_.assign(static_cast<std::size_t>(n_), -1.0);
  // Black is skipped, and an ink stays at hue -1 when its solid fails to convert or has chroma of
  // 10 or less. Allowed and ExtendedGamut rely on that -1.
  for (int i = 0; i < n_; ++i) {
    if (i == k_) continue;
    std::vector<double> v(static_cast<std::size_t>(n_), 0.0);
    v[static_cast<std::size_t>(i)] = 1.0;
    double lab[3];
    if (PrintedLab(v.data(), lab) && std::hypot(lab[1], lab[2]) > 10.0) {
      double h = std::atan2(lab[2], lab[1]) * 180.0 / M_PI;
      hue_[static_cast<std::size_t>(i)] = h < 0 ? h + 360.0 : h;
    }
  }
}

bool TColTransf::Builder::Printed(const double* v, double xyz[3]) const {
  if (!PrintedXYZ(*dst_, v, xyz)) return false;
  // Further inks print over the process inks and filter what comes through.
  for (std::size_t j = 0; j < extras_.size(); ++j) {
    const double t = std::clamp(v[static_cast<std::size_t>(nd_) + j], 0.0, 1.0);
    // Each extra ink scales every XYZ component by 1 - t + t*transmit. For example, t 0.5 with
    // transmit 0.2 gives a factor of 0.6.
    for (int c = 0; c < 3; ++c) xyz[c] *= 1.0 - t + t * extras_[j].transmit[c];
  }
  return true;
}

bool TColTransf::Builder::PrintedLab(const double* v, double lab[3]) const {
  double xyz[3];
  if (!Printed(v, xyz)) return false;
  cms_internal::XYZToLab(xyz, kD50, lab);
  return true;
}

double TColTransf::Builder::LabDifference(const double lab[3], const double target[3]) const {
  const double d = kcms::TLabSpace::Difference({lab[0], lab[1], lab[2]}, {target[0], target[1], target[2]}, formula_);
  // A non-finite or negative difference becomes the same 1e9 sentinel as a failed conversion, so
  // every search treats it as the worst build.
  return std::isfinite(d) && d >= 0 ? d : 1e9;
}

double TColTransf::Builder::Difference(const double* v, const double target[3]) const {
  double lab[3];
  if (!PrintedLab(v, lab)) return 1e9;
  return LabDifference(lab, target);
}

// Clamps each ink to [0, its cap], then scales all inks by one factor when their sum passes the
// limit. For example, inks summing 3.5 against 2.9999 are each multiplied by about 0.857.
void TColTransf::Builder::Hold(double* v) const {
  double sum = 0;
  for (int i = 0; i < n_; ++i) {
    v[i] = std::clamp(v[i], 0.0, hi_[static_cast<std::size_t>(i)]);
    sum += v[i];
  }
  if (limit_ > 0 && sum > limit_)
    for (int i = 0; i < n_; ++i) v[i] *= limit_ / sum;
}

// Moves only the inks marked free; the others keep their values apart from Hold's clamping and
// scaling. Writes the build back into v and returns its difference.
double TColTransf::Builder::Minimise(double* v, const std::vector<char>& free, const double target[3]) const {
  std::vector<int> idx;
  for (int i = 0; i < n_; ++i)
    if (free[static_cast<std::size_t>(i)] && hi_[static_cast<std::size_t>(i)] > 0) idx.push_back(i);
  else if (free[static_cast<std::size_t>(i)]) v[i] = 0.0;
  Hold(v);
  const int m = static_cast<int>(idx.size());
  // With nothing free there is nothing to move, so only the held build is measured.
  if (m == 0) return Difference(v, target);
  // Gauss-Newton steps on the Lab difference, held inside the bounds.
  auto residual = [&](const double* x, double r[3]) {
    double lab[3];
    if (!PrintedLab(x, lab)) return false;
    for (int c = 0; c < 3; ++c) r[c] = lab[c] - target[c];
    return true;
  };
  std::vector<double> x(v, v + n_), trial(static_cast<std::size_t>(n_));
  double r[3];
  if (!residual(x.data(), r)) return 1e9;
  double err = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  // Damping for Levenberg-Marquardt-style steps. A small lambda is close to Gauss-Newton; a larger
  // lambda gives shorter, safer steps.
  double lambda = 1e-3;
  std::vector<double> J(static_cast<std::size_t>(3 * m)), A(static_cast<std::size_t>(m * m)), g(static_cast<std::size_t>(m));
  // At most 30 iterations, stopping once the squared Lab error drops below 1e-8.
  for (int it = 0; it < 30 && err > 1e-8; ++it) {
    for (int j = 0; j < m; ++j) {
      const auto ch = static_cast<std::size_t>(idx[static_cast<std::size_t>(j)]);
      trial = x;
      // The probe steps downward above 0.5 so that the perturbed ink stays inside [0, 1].
      const double h = x[ch] > 0.5 ? -1e-4 : 1e-4;
      trial[ch] += h;
      double r2[3];
      if (!residual(trial.data(), r2)) return 1e9;
      // J is row-major, 3 rows (L, a, b) by m free inks, built from forward differences.
      for (int c = 0; c < 3; ++c) J[static_cast<std::size_t>(c * m + j)] = (r2[c] - r[c]) / h;
    }
    bool improved = false;
    for (int tries = 0; tries < 6 && !improved; ++tries) {
      for (int a = 0; a < m; ++a) {
        double s = 0;
        for (int c = 0; c < 3; ++c) s += J[static_cast<std::size_t>(c * m + a)] * r[c];
        g[static_cast<std::size_t>(a)] = -s;
        for (int b = 0; b < m; ++b) {
          double t = 0;
          for (int c = 0; c < 3; ++c) t += J[static_cast<std::size_t>(c * m + a)] * J[static_cast<std::size_t>(c * m + b)];
          // Normal equations: A = JᵀJ plus lambda times (diagonal + 1e-6), and g = -Jᵀr. The 1e-6
          // keeps the damping active for an ink that has no effect.
          A[static_cast<std::size_t>(a * m + b)] = t + (a == b ? lambda * (t + 1e-6) : 0.0);
        }
      }
      std::vector<double> step = g;
      std::vector<double> M = A;
      if (!Solve(M, step, m)) {
        lambda *= 10;
        continue;
      }
      trial = x;
      for (int j = 0; j < m; ++j) trial[static_cast<std::size_t>(idx[static_cast<std::size_t>(j)])] += step[static_cast<std::size_t>(j)];
      // The step is held inside the caps and the limit before it is judged, so an accepted point
      // is always printable.
      Hold(trial.data());
      double r2[3];
      if (!residual(trial.data(), r2)) return 1e9;
      const double e2 = r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2];
      if (e2 < err) {
        improved = true;
        x = trial;
        std::copy(r2, r2 + 3, r);
        const double gain = err - e2;
        err = e2;
        lambda = std::max(lambda / 3, 1e-7);
        // An improvement below 1e-9 pushes the counter past 30, ending the outer loop after this
        // pass.
        if (gain < 1e-9) it = 1000;
      } else {
        lambda *= 4;
      }
    }
    // Six rejected damping levels in a row end the Gauss-Newton phase.
    if (!improved) break;
  }
  // Compass steps on the difference function itself (out of gamut its
  // minimum is not the Lab one's).
  double best = Difference(x.data(), target);
  // Starts at 0.05 and halves whenever no probe helps, stopping below 2e-4, which is after eight
  // halvings. Each ink is probed up, then down, and the first improvement is taken before moving
  // to the next ink.
  for (double step = 0.05; step > 2e-4;) {
    bool moved = false;
    for (int j = 0; j < m; ++j) {
      const auto ch = static_cast<std::size_t>(idx[static_cast<std::size_t>(j)]);
      for (double dir : {1.0, -1.0}) {
        trial = x;
        trial[ch] = std::clamp(trial[ch] + dir * step, 0.0, hi_[ch]);
        if (trial[ch] == x[ch]) continue;
        double sum = 0;
        for (double t : trial) sum += t;
        // Over the limit, the other inks are scaled by (others - over)/others so the sum lands on
        // the limit. A probe is skipped when the others cannot give up enough ink.
        if (limit_ > 0 && sum > limit_ + 1e-12) {
          // Along the limit: take the ink from the others.
          const double over = sum - limit_;
          double others = sum - trial[ch];
          if (others <= over) continue;
          for (int i = 0; i < n_; ++i)
            if (static_cast<std::size_t>(i) != ch) trial[static_cast<std::size_t>(i)] *= (others - over) / others;
        }
        const double d = Difference(trial.data(), target);
        // A move must gain more than 1e-9, which keeps float noise from looping at one step size.
        if (d < best - 1e-9) {
          best = d;
          x = trial;
          moved = true;
          break;
        }
      }
    }
    if (!moved) step *= 0.5;
  }
  std::copy(x.begin(), x.end(), v);
  return best;
}

// Runs two starts with every ink free: the seed and all inks at 0.3, which Hold clamps to their
// caps. The second start replaces the first only when it is better by more than 1e-6.
double TColTransf::Builder::Smallest(const double target[3], const double* seed, double* out) const {
  std::vector<char> all(static_cast<std::size_t>(n_), 1);
  std::vector<double> v(seed, seed + n_);
  double d = Minimise(v.data(), all, target);
  // A second start in the middle of the inks: the seed may sit in a corner.
  std::vector<double> w(static_cast<std::size_t>(n_), 0.3);
  const double d2 = Minimise(w.data(), all, target);
  if (d2 < d - 1e-6) {
    v = w;
    d = d2;
  }
  std::copy(v.begin(), v.end(), out);
  return d;
}

// Bit i is set when ink i exceeds kUsed, which is the same threshold that Allowed and the final
// zeroing use.
unsigned TColTransf::Builder::Used(const double* v) const {
  unsigned u = 0;
  for (int i = 0; i < n_; ++i)
    if (v[i] > kUsed) u |= 1u << i;
  return u;
}

// Forced inks are pinned at their caps and stay fixed; the other inks of subset are free, and all
// inks outside subset start and stay at 0.
TColTransf::Builder::Found TColTransf::Builder::Optimise(unsigned subset, unsigned forced, const double target[3],
                                                        const double* seed) const {
  Found best;
  std::vector<char> free(static_cast<std::size_t>(n_), 0);
  for (int i = 0; i < n_; ++i) free[static_cast<std::size_t>(i)] = ((subset >> i) & 1u) && !((forced >> i) & 1u);
  // From the seed's share of these inks, and from the middle.
  for (int start = 0; start < 2; ++start) {
    std::vector<double> v(static_cast<std::size_t>(n_), 0.0);
    for (int i = 0; i < n_; ++i) {
      if ((forced >> i) & 1u) v[static_cast<std::size_t>(i)] = hi_[static_cast<std::size_t>(i)];
      else if ((subset >> i) & 1u) v[static_cast<std::size_t>(i)] = start == 0 && seed ? seed[i] : 0.5;
    }
    const double d = Minimise(v.data(), free, target);
    if (d < best.d) {
      best.d = d;
      best.v = v;
    }
  }
  best.used = Used(best.v.data());
  double sum = 0;
  for (double x : best.v) sum += x;
  // Of two builds as close, the one of fewer inks and less ink is the steadier.
  best.cost = best.d + 0.02 * Count(best.used) + 0.001 * sum;
  return best;
}

// Case-insensitive position in names_; -1 when the name is absent.
int TColTransf::Builder::Channel(const std::string& name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (km::EqualsNoCase(names_[i], name)) return static_cast<int>(i);
  return -1;
}

bool TColTransf::Builder::Allowed(const double* v, const TStabilizeRules& r) const {
  for (const auto& a : r.avoid) {
    const int f = Channel(a.first), s = Channel(a.second);
    // An avoid pair matters only when both names resolve and both inks are used.
    if (f < 0 || s < 0 || v[f] <= kUsed || v[s] <= kUsed) continue;
    // Without a range, any joint use rejects the build. With a range, the build is rejected only
    // when the second ink lies strictly between its drop and force percentages.
    if (!a.applyRange || (v[s] > a.dropPercentage && v[s] < a.forcePercentage)) return false;
  }
  if (k_ >= 0 && v[k_] > kUsed) {
    bool blue = false;
    for (int i = 0; i < n_; ++i) {
      const double h = hue_[static_cast<std::size_t>(i)];
      // A blue ink is one whose solid hue lies between 200 and 320 degrees; inks with hue -1 never
      // match.
      if (h >= 200.0 && h <= 320.0 && v[i] > kUsed) blue = true;
    }
    // Black with a blue ink is allowed only when allowBlueBlack is set and black sits within
    // [blueBlackMin, blueBlackMax], with 1e-9 tolerance.
    if (blue && (!r.allowBlueBlack || v[k_] < r.blueBlackMin - 1e-9 || v[k_] > r.blueBlackMax + 1e-9)) return false;
  }
  return true;
}

// Each subset is optimised with no forced inks. Builds rejected by the rules are skipped, and the
// lowest cost wins. When nothing passes, best stays default-constructed, and callers detect that
// by its empty v.
TColTransf::Builder::Found TColTransf::Builder::Search(const std::vector<unsigned>& subsets, const double target[3],
                                                      const double* seed, const TStabilizeRules* rules) const {
  Found best;
  for (unsigned s : subsets) {
    Found f = Optimise(s, 0, target, seed);
    if (rules && !Allowed(f.v.data(), *rules)) continue;
    if (f.cost < best.cost) best = std::move(f);
  }
  return best;
}

double TColTransf::Builder::Stabilised(const double target[3], const TStabilizeRules& r, const std::string& ink,
                                       const double* seed, double* out, bool& total) const {
  unsigned allowed = 0;
  // allowed has a bit for each ink with a nonzero cap.
  for (int i = 0; i < n_; ++i)
    if (hi_[static_cast<std::size_t>(i)] > 0) allowed |= 1u << i;
  // Scans all 2^n_ - 1 masks. With six open inks and most 4, that is 6 + 15 + 20 + 15 = 56
  // subsets.
  auto subsetsUpTo = [&](int most) {
    std::vector<unsigned> v;
    for (unsigned s = 1; s < (1u << n_); ++s)
      if ((s & ~allowed) == 0 && Count(s) <= most) v.push_back(s);
    return v;
  };
  const int most = std::min(n_, kMaxSubsetInks);
  // A maxInks rule with no allowance becomes a hard cap on subset size, of at least 1.
  const bool hardMax = r.useMaxInks && r.maxInksDeltaE <= 0;
  Found best = Search(subsetsUpTo(hardMax ? std::min(most, std::max(r.maxInks, 1)) : most), target, seed, &r);
  if (best.v.empty()) best = Optimise(allowed, 0, target, seed);  // nothing meets the rules: every ink
  // With an allowance, a build over maxInks is replaced by the best smaller build only if that
  // build costs at most maxInksDeltaE more difference.
  if (r.useMaxInks && !hardMax && Count(best.used) > r.maxInks) {
    Found fewer = Search(subsetsUpTo(std::max(r.maxInks, 1)), target, seed, &r);
    if (!fewer.v.empty() && fewer.d - best.d <= r.maxInksDeltaE) best = std::move(fewer);
  }
  // A rule changes the build's inks; it holds when it costs at most its allowance.
  auto attempt = [&](unsigned subset, unsigned forced, double allowance) {
    // Each attempt is seeded from the current best, so the rules below act in sequence on the
    // result of the ones before.
    Found f = Optimise(subset, forced, target, best.v.data());
    if (f.v.empty() || !Allowed(f.v.data(), r)) return;
    // An allowance of 0 or less accepts any build that passes Allowed, whatever its difference.
    if (allowance <= 0 || f.d - best.d <= allowance) best = std::move(f);
  };
  std::vector<const TStabilizeRules::DropForce*> own;
  for (const auto& df : r.dropForce)
    if (df.target.empty() || df.target == "*" || km::EqualsNoCase(df.target, ink)) own.push_back(&df);
  // In mode 1, rules aimed at this ink replace the general ones.
  const bool general = !(r.mode == 1 && !own.empty());
  if (general && r.forceSolid.on) {
    unsigned forced = 0;
    for (int i = 0; i < n_; ++i) {
      const bool black = i == k_;
      // Option 1 leaves black out of forcing, and option 2 forces only black.
      if ((r.forceSolid.option == 1 && black) || (r.forceSolid.option == 2 && !black)) continue;
      if (best.v[static_cast<std::size_t>(i)] > kUsed && best.v[static_cast<std::size_t>(i)] >= r.forceSolid.percentage &&
          best.v[static_cast<std::size_t>(i)] < hi_[static_cast<std::size_t>(i)])
        forced |= 1u << i;
    }
    // Inks already at or above the percentage but below their cap are pinned at the cap while the
    // rest re-optimise.
    if (forced) attempt(best.used | forced, forced, r.forceSolid.deltaE);
  }
  // Option 1 drops black only for targets with chroma above 10.
  if (general && r.dropBlack.on && k_ >= 0 && ((best.used >> k_) & 1u) &&
      best.v[static_cast<std::size_t>(k_)] <= r.dropBlack.percentage &&
      (r.dropBlack.option != 1 || std::hypot(target[1], target[2]) > 10.0))
    attempt(best.used & ~(1u << k_), 0, r.dropBlack.deltaE);
  if (general && r.dropMin.on && Count(best.used) > 1) {
    unsigned drop = 0;
    int smallest = -1;
    for (int i = 0; i < n_; ++i) {
      if (!((best.used >> i) & 1u) || best.v[static_cast<std::size_t>(i)] > r.dropMin.percentage) continue;
      drop |= 1u << i;
      if (smallest < 0 || best.v[static_cast<std::size_t>(i)] < best.v[static_cast<std::size_t>(smallest)]) smallest = i;
    }
    // Option 1 drops every used ink at or below the percentage; other options drop only the
    // smallest of them.
    if (r.dropMin.option != 1 && smallest >= 0) drop = 1u << smallest;
    // A drop that would leave no ink is never tried.
    if (drop && (best.used & ~drop)) attempt(best.used & ~drop, 0, r.dropMin.deltaE);
  }
  // The ink's own rules hold whatever they cost.
  for (const auto* df : own) {
    const int c = Channel(df->ink);
    if (c < 0) continue;
    const double x = best.v[static_cast<std::size_t>(c)];
    // Drop is checked before force, so an ink that meets both is only dropped.
    if (df->applyDrop && x > kUsed && x <= df->dropPercentage) attempt(best.used & ~(1u << c), 0, 0);
    else if (df->applyForce && x >= df->forcePercentage && x < hi_[static_cast<std::size_t>(c)])
      attempt(best.used | (1u << c), 1u << c, 0);
  }
  // total reports whether the final difference meets totalDeltaE; with no positive bound it is
  // always true.
  total = r.totalDeltaE <= 0 || best.d <= r.totalDeltaE;
  // An ink the build does not count as used is not printed at all.
  for (double& x : best.v)
    if (x <= kUsed) x = 0.0;
  std::copy(best.v.begin(), best.v.end(), out);
  return best.d;
}

double TColTransf::Builder::ExtendedGamut(const double target[3], const double* seed, double* out) const {
  // The chromatic inks around the hue circle.
  std::vector<int> ring;
  // The ring holds only chromatic inks, those with a hue and a nonzero cap, so black and
  // near-neutral inks never join it.
  for (int i = 0; i < n_; ++i)
    if (hue_[static_cast<std::size_t>(i)] >= 0 && hi_[static_cast<std::size_t>(i)] > 0) ring.push_back(i);
  std::sort(ring.begin(), ring.end(), [&](int a, int b) { return hue_[static_cast<std::size_t>(a)] < hue_[static_cast<std::size_t>(b)]; });
  std::vector<unsigned> subsets;
  const unsigned black = k_ >= 0 && hi_[static_cast<std::size_t>(k_)] > 0 ? 1u << k_ : 0u;
  auto add = [&](unsigned s) {
    subsets.push_back(s);
    if (black) subsets.push_back(s | black);
  };
  if (black) subsets.push_back(black);
  // Each ink alone and with its next neighbour in hue, wrapping around, each also with black.
  // Three chromatic inks plus black give 1 + 3 × 4 = 13 subsets.
  for (std::size_t i = 0; i < ring.size(); ++i) {
    add(1u << ring[i]);
    if (ring.size() > 1) add((1u << ring[i]) | (1u << ring[(i + 1) % ring.size()]));
  }
  // No stabilising rules apply here; only cost chooses.
  Found best = Search(subsets, target, seed, nullptr);
  if (best.v.empty()) {
    // With no candidate, for example no chromatic ink and no black, the output is all zero with
    // the 1e9 sentinel.
    std::fill(out, out + n_, 0.0);
    return 1e9;
  }
  std::copy(best.v.begin(), best.v.end(), out);
  return best.d;
}

}  // namespace cms
