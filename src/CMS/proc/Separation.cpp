// The numerical inversion of a process: XYZ to device values that print
// it, and for four-ink processes with a black the separation: how much black
// replaces the gray of the chromatic inks, within the ink limits.
//
// Black generation works on the interval of black that reproduces the color:
// Kmin (least black: the chromatic inks do what they can, within the ink
// limit) and Kmax (most black: one chromatic ink left out, or the black at its
// maximum). The black curve, over the darkness of the color, chooses a share
// of that interval; the chromatic inks are then solved for the color, so that
// every black generation prints the same color.
#include <algorithm>
#include <cmath>

#include "CMS/Proc.h"
#include "CMS/internal/colormath.h"
#include "REUSE/message.h"

namespace cms {

namespace {

constexpr int kMaxChannels = 16;
// ΔE*ab within which a color counts as reproduced.
constexpr double kReached = 0.05;
// The ink limit is held a little below the asked total so that values printed
// with four decimals never add up to more.
constexpr double kLimitGuard = 1e-4;
// Weight of the coverage over the ink limit against ΔE*ab in the closest-color search.
constexpr double kExcessWeight = 50.0;

double EffectiveLimit(const TInvOptions& o) { return o.totalLimit > 0 ? std::max(o.totalLimit - kLimitGuard, 0.0) : 0.0; }

struct Problem {
  const TProc& proc;
  const TInvOptions& opt;
  int n = 0;
  double white[3] = {};   // Lab white of the color difference (connection white)
  double target[3] = {};  // Lab
  double lo[kMaxChannels] = {}, hi[kMaxChannels] = {};
  double limit = 0;  // total coverage held in the closest-color search; 0 none

  bool Lab(const double* v, double lab[3]) const {
    double xyz[3];
    if (!proc.SeparationForward(v, xyz, opt)) return false;
    cms_internal::XYZToLab(xyz, white, lab);
    return true;
  }

  double Excess(const double* v) const {
    if (limit <= 0) return 0.0;
    double s = 0;
    for (int i = 0; i < n; ++i) s += v[i];
    return std::max(0.0, s - limit);
  }

  // Box-constrained Levenberg-Marquardt over the channels flagged free;
  // with `penalise` the coverage over the limit counts against the color.
  // Returns the remaining ΔE*ab (with the penalty when penalising).
  double Solve(double* v, const bool* freeCh, int maxIter, bool penalise) const {
    double lab[3];
    if (!Lab(v, lab)) return 1e9;
    const bool pen = penalise && limit > 0;
    auto objective = [&](const double* x, const double* l) {
      const double de = cms_internal::DeltaE76(l, target);
      if (!pen) return de;
      const double e = kExcessWeight * Excess(x);
      return std::sqrt(de * de + e * e);
    };
    double err = objective(v, lab);
    double lambda = 1e-3;
    int fi[kMaxChannels];
    int nf = 0;
    for (int i = 0; i < n; ++i)
      if (freeCh[i]) fi[nf++] = i;
    if (nf == 0) return err;
    double J[4][kMaxChannels];
    for (int it = 0; it < maxIter && err > 0.005; ++it) {
      for (int k = 0; k < nf; ++k) {
        const int i = fi[k];
        const double old = v[i];
        const double h = old > 0.5 * (lo[i] + hi[i]) ? -1e-4 : 1e-4;
        v[i] = old + h;
        double l2[3];
        if (!Lab(v, l2)) return 1e9;
        v[i] = old;
        for (int c = 0; c < 3; ++c) J[c][k] = (l2[c] - lab[c]) / h;
      }
      const double excess = pen ? Excess(v) : 0.0;
      const int rows = excess > 0 ? 4 : 3;
      for (int k = 0; k < nf; ++k) J[3][k] = kExcessWeight;
      const double r[4] = {target[0] - lab[0], target[1] - lab[1], target[2] - lab[2], -kExcessWeight * excess};
      bool improved = false;
      for (int tries = 0; tries < 8 && !improved; ++tries) {
        // (JᵀJ + λ diag) δ = Jᵀr over the channels not held at a bound; a
        // channel at a bound whose step points outwards is held there.
        bool held[kMaxChannels] = {};
        double step[kMaxChannels] = {};
        bool ok = true;
        for (int pass = 0; pass < nf && ok; ++pass) {
          int act[kMaxChannels], na = 0;
          for (int a = 0; a < nf; ++a)
            if (!held[a]) act[na++] = a;
          if (na == 0) break;
          double A[kMaxChannels][kMaxChannels + 1];
          for (int x = 0; x < na; ++x) {
            for (int y = 0; y < na; ++y) {
              double sum = 0;
              for (int c = 0; c < rows; ++c) sum += J[c][act[x]] * J[c][act[y]];
              A[x][y] = sum;
            }
            A[x][x] += lambda * (A[x][x] + 1e-2);
            double g = 0;
            for (int c = 0; c < rows; ++c) g += J[c][act[x]] * r[c];
            A[x][na] = g;
          }
          for (int col = 0; col < na && ok; ++col) {
            int piv = col;
            for (int row = col + 1; row < na; ++row)
              if (std::fabs(A[row][col]) > std::fabs(A[piv][col])) piv = row;
            if (std::fabs(A[piv][col]) < 1e-300) {
              ok = false;
              break;
            }
            if (piv != col)
              for (int q = 0; q <= na; ++q) std::swap(A[piv][q], A[col][q]);
            for (int row = 0; row < na; ++row) {
              if (row == col) continue;
              const double f = A[row][col] / A[col][col];
              for (int q = col; q <= na; ++q) A[row][q] -= f * A[col][q];
            }
          }
          if (!ok) break;
          bool changed = false;
          for (int a = 0; a < nf; ++a) step[a] = 0;
          for (int x = 0; x < na; ++x) {
            const int a = act[x];
            step[a] = A[x][na] / A[x][x];
            const double cur = v[fi[a]];
            if ((cur <= lo[fi[a]] && step[a] < 0) || (cur >= hi[fi[a]] && step[a] > 0)) {
              held[a] = true;
              changed = true;
            }
          }
          if (!changed) break;
          for (int a = 0; a < nf; ++a)
            if (held[a]) step[a] = 0;
        }
        if (!ok) {
          lambda *= 10;
          continue;
        }
        double trial[kMaxChannels];
        for (int i = 0; i < n; ++i) trial[i] = v[i];
        double stepLen = 0;
        for (int a = 0; a < nf; ++a) {
          const int i = fi[a];
          const double nv = std::clamp(v[i] + step[a], lo[i], hi[i]);
          stepLen = std::max(stepLen, std::fabs(nv - v[i]));
          trial[i] = nv;
        }
        double tl[3];
        if (!Lab(trial, tl)) return 1e9;
        const double te = objective(trial, tl);
        if (te < err) {
          for (int i = 0; i < n; ++i) v[i] = trial[i];
          for (int c = 0; c < 3; ++c) lab[c] = tl[c];
          const double gain = err - te;
          err = te;
          lambda = std::max(lambda * 0.3, 1e-7);
          improved = true;
          if (gain < 1e-5 || stepLen < 1e-7) it = maxIter;
        } else {
          lambda *= 10;
        }
      }
      if (!improved) break;
    }
    return err;
  }

  double DeltaE(const double* v) const {
    double lab[3];
    return Lab(v, lab) ? cms_internal::DeltaE76(lab, target) : 1e9;
  }

  // The best point of a grid over the free channels (the others as they are).
  bool Seed(double* v, const bool* freeCh) const {
    const int g = n <= 3 ? 5 : 3;
    int idx[kMaxChannels] = {};
    double t[kMaxChannels], best = 1e300;
    for (;;) {
      for (int i = 0; i < n; ++i)
        t[i] = freeCh[i] ? lo[i] + (hi[i] - lo[i]) * static_cast<double>(idx[i]) / (g - 1) : v[i];
      double lab[3];
      if (Lab(t, lab)) {
        const double e = cms_internal::DeltaE76(lab, target) + kExcessWeight * Excess(t);
        if (e < best) {
          best = e;
          std::copy(t, t + n, v);
        }
      }
      int j = 0;
      while (j < n && (!freeCh[j] || ++idx[j] == g)) idx[j++] = 0;
      if (j == n) break;
    }
    return best < 1e300;
  }
};

// The share of the black interval the black curve gives a color of darkness
// `d` (0 paper .. 1 the process's black) and neutrality `neutral` (1 gray .. 0 chromatic).
double BlackShare(const TInvOptions& o, double d, double neutral) {
  double x;
  if (o.blackRange > 1e-6) x = (d - o.blackStart) / o.blackRange;
  else x = d >= o.blackStart ? 1.0 : 0.0;
  x = std::clamp(x, 0.0, 1.0);
  if (o.smoothBlack) x = x * x * (3.0 - 2.0 * x);
  double r = x > 0 ? std::pow(x, std::pow(3.0, std::clamp(o.blackShape, -1.0, 1.0))) : 0.0;
  r *= std::clamp(o.strength, 0.0, 1.0);
  // Under-color removal: black confined to near-neutral colors.
  r *= 1.0 - std::clamp(o.ucrSelect, 0.0, 1.0) * (1.0 - neutral);
  // Under-color addition: the neutral shadows keep more chromatic ink.
  const double shadow = std::clamp((d - 0.5) / 0.5, 0.0, 1.0);
  r *= 1.0 - std::clamp(o.uca, 0.0, 1.0) * shadow * neutral;
  return std::clamp(r, 0.0, 1.0);
}

// One solution of the separation at a fixed black.
struct AtBlack {
  double v[kMaxChannels] = {};
  double de = 1e9;
  bool ok = false;  // reproduces the color within the limits
};

}  // namespace

bool TInvOptions::Limits() const {
  return totalLimit > 0 || maxBlack < 1.0 || channelMask != 0 || endCMY[0] < 1.0 || endCMY[1] < 1.0 ||
         endCMY[2] < 1.0 || dotBreak[0] > 0 || dotBreak[1] > 0 || dotBreak[2] > 0 || dotBreak[3] > 0;
}

void TProc::ApplyLimits(double* v, const TInvOptions& o) const {
  const int n = std::min(Channels(), kMaxChannels);
  const int k = KInk() >= 0 && KInk() < n ? KInk() : -1;
  for (int i = 0; i < n; ++i)
    if (o.channelMask && !((o.channelMask >> i) & 1u)) v[i] = 0.0;
  if (k >= 0 && n == 4) v[k] = std::min(v[k], std::clamp(o.maxBlack, 0.0, 1.0));
  const double limit = EffectiveLimit(o);
  if (limit <= 0) return;
  double sum = 0, chroma = 0;
  for (int i = 0; i < n; ++i) {
    sum += v[i];
    if (i != k) chroma += v[i];
  }
  if (sum <= limit) return;
  if (o.limitByCutting || k < 0) {
    for (int i = 0; i < n; ++i) v[i] *= limit / sum;
    return;
  }
  // The chromatic inks give way first, the black only when they cannot.
  const double keepChroma = std::max(0.0, chroma - (sum - limit));
  for (int i = 0; i < n; ++i)
    if (i != k) v[i] = chroma > 0 ? v[i] * keepChroma / chroma : 0.0;
  if (keepChroma <= 0) v[k] = std::min(v[k], limit);
}

bool TProc::InvertNumerically(const double xyz[3], double* values, double& gamutDistance,
                              const TInvOptions& options) const {
  const int n = Channels();
  if (n < 1 || n > kMaxChannels) {
    KM_ERROR("TProc::FromXYZ: process %s cannot be inverted", h_.name.c_str());
    return false;
  }
  Problem p{*this, options};
  p.n = n;
  ConnectionWhite(p.white);
  if (!(p.white[0] > 0 && p.white[1] > 0 && p.white[2] > 0) || !std::isfinite(p.white[0] + p.white[1] + p.white[2])) {
    KM_ERROR("TProc::FromXYZ: No Lab Space, or bad Lab space");
    return false;
  }
  cms_internal::XYZToLab(xyz, p.white, p.target);
  const int k = h_.kInk;
  for (int i = 0; i < n; ++i) {
    p.lo[i] = 0.0;
    p.hi[i] = options.channelMask && !((options.channelMask >> i) & 1u) ? 0.0 : 1.0;
  }
  const bool useBlack = options.blackGeneration && n == 4 && k >= 0 && k < 4 && p.hi[k] > 0;
  const double limit = EffectiveLimit(options);
  const bool holdLimit = limit > 0 && !options.limitByCutting;
  if (holdLimit) p.limit = limit;

  double v[kMaxChannels] = {};
  bool freeCh[kMaxChannels];
  double err = 0;

  if (!useBlack) {
    for (int i = 0; i < n; ++i) freeCh[i] = p.hi[i] > p.lo[i];
    if (!p.Seed(v, freeCh)) {
      KM_ERROR("TProc::FromXYZ: process %s cannot convert", h_.name.c_str());
      return false;
    }
    err = p.Solve(v, freeCh, 40, true);
    err = p.DeltaE(v);
  } else {
    int ch[3], nc = 0;
    for (int i = 0; i < 4; ++i)
      if (i != k) ch[nc++] = i;
    // Where the color lies: darkness between paper and the process's black,
    // and how neutral it is, both relative to the paper.
    double paper[3], black[3], zeros[4] = {0, 0, 0, 0}, ones[4] = {1, 1, 1, 1}, rel[3], blackLab[3];
    if (!SeparationForward(zeros, paper, options) || !SeparationForward(ones, black, options)) return false;
    cms_internal::XYZToLab(xyz, paper, rel);
    cms_internal::XYZToLab(black, paper, blackLab);
    const double darkness = std::clamp((100.0 - rel[0]) / std::max(100.0 - blackLab[0], 1.0), 0.0, 1.0);
    const double neutral = std::clamp(1.0 - std::hypot(rel[1], rel[2]) / 25.0, 0.0, 1.0);
    p.hi[k] = std::clamp(options.maxBlack, 0.0, 1.0);
    for (int j = 0; j < 3; ++j) {
      const double end = std::clamp(options.endCMY[static_cast<std::size_t>(j)], 0.0, 1.0);
      p.hi[ch[j]] = std::min(p.hi[ch[j]], 1.0 - (1.0 - end) * neutral * darkness);
    }
    for (int i = 0; i < 4; ++i) freeCh[i] = i != k && p.hi[i] > 0;
    const double maxK = p.hi[k];

    // The chromatic inks at a given black, from a start.
    auto at = [&](double K, const double* start, int iters) {
      AtBlack a;
      std::copy(start, start + 4, a.v);
      a.v[k] = K;
      p.Solve(a.v, freeCh, iters, false);
      a.de = p.DeltaE(a.v);
      double sum = 0;
      for (int i = 0; i < 4; ++i) sum += a.v[i];
      a.ok = a.de <= kReached && (!holdLimit || sum <= limit + 1e-9);
      return a;
    };
    // Bisection between a black that fails and one that works.
    auto edge = [&](double bad, double good, AtBlack& goodSol) {
      for (int it = 0; it < 9; ++it) {
        const double mid = 0.5 * (bad + good);
        AtBlack m = at(mid, goodSol.v, 12);
        if (m.ok) {
          good = mid;
          goodSol = m;
        } else {
          bad = mid;
        }
      }
      return good;
    };

    // How the chromatic inks change per unit black at a solution (the
    // color held): J_cmy · s = -J_k, by Cramer's rule.
    auto slopes = [&](const double* at0, double slope[3]) {
      double J[3][4], lab0[3];
      if (!p.Lab(at0, lab0)) return false;
      for (int i = 0; i < 4; ++i) {
        double x[4] = {at0[0], at0[1], at0[2], at0[3]}, l[3];
        const double h = x[i] > 0.5 ? -1e-4 : 1e-4;
        x[i] += h;
        if (!p.Lab(x, l)) return false;
        for (int c = 0; c < 3; ++c) J[c][i] = (l[c] - lab0[c]) / h;
      }
      auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      double a[3][3];
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 3; ++j) a[c][j] = J[c][ch[j]];
      const double det = det3(a);
      if (std::fabs(det) < 1e-12) return false;
      for (int j = 0; j < 3; ++j) {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m[r][c] = c == j ? -J[r][k] : a[r][c];
        slope[j] = det3(m) / det;
      }
      return true;
    };
    // Solves the color with the chromatic ink `j` held at `value` and the
    // black free between `kLo` and `kHi`, from `e`.
    auto boundary = [&](AtBlack& e, int j, double value, double kLo, double kHi) {
      e.v[ch[j]] = value;
      bool fr[4];
      for (int i = 0; i < 4; ++i) fr[i] = i != ch[j] && p.hi[i] > 0;
      const double lo = p.lo[k], hi = p.hi[k];
      p.lo[k] = kLo;
      p.hi[k] = kHi;
      e.v[k] = std::clamp(e.v[k], kLo, kHi);
      p.Solve(e.v, fr, 30, false);
      p.lo[k] = lo;
      p.hi[k] = hi;
      e.de = p.DeltaE(e.v);
      double sum = 0;
      for (int i = 0; i < 4; ++i) sum += e.v[i];
      e.ok = e.de <= kReached && (!holdLimit || sum <= limit + 1e-9);
      return e.ok;
    };
    // The most black that still reproduces the color, from a solution at
    // `k0`: the chromatic ink that runs out first as black grows is held at
    // 0 and the black solved with the other two.
    auto mostBlack = [&](const AtBlack& from, double k0, AtBlack& out) {
      double slope[3];
      if (k0 < maxK && slopes(from.v, slope)) {
        // The inks that run out as black grows, the nearest first.
        int order[3] = {0, 1, 2};
        double reach[3];
        for (int j = 0; j < 3; ++j) reach[j] = slope[j] < -1e-6 ? from.v[ch[j]] / -slope[j] : 1e9;
        std::sort(order, order + 3, [&](int x, int y) { return reach[x] < reach[y]; });
        for (int o = 0; o < 3 && reach[order[o]] < 1e9; ++o) {
          AtBlack e = from;
          e.v[k] = std::min(k0 + reach[order[o]], maxK);
          if (boundary(e, order[o], 0.0, k0, maxK)) {
            out = e;
            return e.v[k];
          }
          if (e.v[k] >= maxK - 1e-9) break;  // the black reaches its maximum first
        }
      }
      AtBlack m = at(maxK, from.v, 20);
      if (m.ok) {
        out = m;
        return maxK;
      }
      out = from;
      return edge(maxK, k0, out);
    };
    // The least black that reproduces the color, from a solution at `k1`
    // (none at 0): going down in black, the chromatic ink that reaches its
    // maximum first, or the ink limit, decides.
    auto leastBlack = [&](const AtBlack& from, double k1, AtBlack& out) {
      double slope[3];
      if (slopes(from.v, slope)) {
        int first = -1;
        double reach = 0.0, sum = 0, dsum = 1.0;
        for (int i = 0; i < 4; ++i) sum += from.v[i];
        for (int j = 0; j < 3; ++j) {
          dsum += slope[j];
          if (slope[j] < -1e-6) {
            const double Kj = k1 - (p.hi[ch[j]] - from.v[ch[j]]) / -slope[j];
            if (Kj > reach) reach = Kj, first = j;
          }
        }
        const bool byLimit = holdLimit && dsum < -1e-6 && k1 - (limit - sum) / -dsum > reach;
        if (byLimit) {
          // The total falls with the black: secant steps onto the limit.
          double ka = k1, fa = sum - limit, kb = std::clamp(k1 - (limit - sum) / -dsum, 0.0, k1);
          AtBlack b = from;
          for (int it = 0; it < 5; ++it) {
            b = at(kb, b.v, 12);
            double sb = 0;
            for (int i = 0; i < 4; ++i) sb += b.v[i];
            const double fb = sb - limit;
            if (b.ok && fb > -2e-3) {
              out = b;
              return kb;
            }
            if (!(std::fabs(fb - fa) > 1e-12)) break;
            const double kn = std::clamp(kb - fb * (kb - ka) / (fb - fa), 0.0, k1);
            if (b.ok) ka = kb, fa = fb;
            kb = kn;
          }
        } else if (first >= 0) {
          AtBlack e = from;
          e.v[k] = reach;
          if (boundary(e, first, p.hi[ch[first]], 0.0, k1)) {
            out = e;
            return e.v[k];
          }
        }
      }
      out = from;
      return edge(0.0, k1, out);
    };

    v[k] = 0.0;
    if (!p.Seed(v, freeCh)) {
      KM_ERROR("TProc::FromXYZ: process %s cannot convert", h_.name.c_str());
      return false;
    }
    AtBlack lowSol = at(0.0, v, 40), highSol;
    double kMin = 0, kMax = -1;
    bool found = lowSol.ok;
    if (!found && maxK > 0) {
      // More black may reach the color (dark colors, the ink limit): the
      // black moves too, from there to the least black.
      AtBlack f = lowSol;
      bool all[4];
      for (int i = 0; i < 4; ++i) all[i] = p.hi[i] > 0;
      f.v[k] = 0.5 * maxK;
      p.Solve(f.v, all, 40, true);
      f = at(f.v[k], f.v, 12);
      for (int j = 4; j >= 1 && !f.ok; --j) f = at(maxK * j / 4.0, lowSol.v, 40);
      if (f.ok) {
        const double k1 = f.v[k];
        highSol = f;
        kMin = leastBlack(f, k1, lowSol);
        if (k1 >= maxK) kMax = maxK;
        found = true;
      }
    }
    if (!found) {
      // Out of reach within the limits: the closest color, every ink free.
      double best[kMaxChannels];
      std::copy(lowSol.v, lowSol.v + 4, best);
      double bestErr = p.DeltaE(best) + kExcessWeight * p.Excess(best);
      for (int j = 1; j <= 4 && maxK > 0; ++j) {
        AtBlack s = at(maxK * j / 4.0, lowSol.v, 20);
        const double e = s.de + kExcessWeight * p.Excess(s.v);
        if (e < bestErr) {
          bestErr = e;
          std::copy(s.v, s.v + 4, best);
        }
      }
      bool all[4];
      for (int i = 0; i < 4; ++i) all[i] = p.hi[i] > 0;
      p.Solve(best, all, 40, true);
      std::copy(best, best + 4, v);
      err = p.DeltaE(v);
    } else {
      const double share = BlackShare(options, darkness, neutral);
      const bool keepBlack = options.keep[3] > 0;
      const bool preferred = options.preferredBlack >= 0;
      if (kMax < 0 && (share > 0 || keepBlack || preferred)) kMax = mostBlack(lowSol, kMin, highSol);
      if (kMax < kMin) {
        kMax = kMin;
        highSol = lowSol;
      }
      double K = preferred ? std::clamp(options.preferredBlack, kMin, kMax) : kMin + share * (kMax - kMin);
      if (keepBlack) K = std::max(K, std::min(options.keep[3], kMax));
      auto start = [&](double K2, double* s) {
        const double t = kMax > kMin ? (K2 - kMin) / (kMax - kMin) : 0.0;
        for (int i = 0; i < 4; ++i) s[i] = lowSol.v[i] + t * (highSol.v[i] - lowSol.v[i]);
      };
      double s0[4];
      AtBlack sol = lowSol;
      if (K > kMin) {
        start(K, s0);
        sol = at(K, s0, 40);
        if (!sol.ok) {
          sol = lowSol;
          K = kMin;
        }
      }
      // The chromatic inks kept under the black.
      auto keeps = [&](const AtBlack& s) {
        for (int j = 0; j < 3; ++j) {
          const double need = std::min(options.keep[static_cast<std::size_t>(j)], lowSol.v[ch[j]]);
          if (s.v[ch[j]] < need - 1e-6) return false;
        }
        return true;
      };
      if (K > kMin && !keeps(sol)) {
        double good = kMin, bad = K;
        AtBlack g = lowSol;
        for (int it = 0; it < 9; ++it) {
          const double mid = 0.5 * (good + bad);
          start(mid, s0);
          AtBlack m = at(mid, s0, 12);
          if (m.ok && keeps(m)) {
            good = mid;
            g = m;
          } else {
            bad = mid;
          }
        }
        sol = g;
      }
      std::copy(sol.v, sol.v + 4, v);
      err = sol.de;
    }
  }

  // Dots smaller than an ink's smallest printable dot are left out (or
  // printed at that dot); the other inks make up the color.
  if (n == 4 && k >= 0 && k < 4) {
    bool fixedCh[4] = {};
    for (int pass = 0; pass < 4; ++pass) {
      int worst = -1;
      for (int j = 0, c = 0; j < 4; ++j) {
        const double br = options.dotBreak[static_cast<std::size_t>(j == k ? 3 : c)];
        if (j != k) ++c;
        if (!fixedCh[j] && v[j] > 1e-6 && v[j] < br - 1e-9) {
          worst = j;
          v[j] = v[j] < 0.5 * br ? 0.0 : br;
          break;
        }
      }
      if (worst < 0) break;
      fixedCh[worst] = true;
      bool others[4];
      for (int i = 0; i < 4; ++i) others[i] = !fixedCh[i] && p.hi[i] > 0;
      p.Solve(v, others, 40, true);
      err = p.DeltaE(v);
    }
  }

  ApplyLimits(v, options);
  for (int i = 0; i < n; ++i) values[i] = v[i];
  err = p.DeltaE(v);
  if (err <= kReached) {
    double margin = 1.0;
    for (int i = 0; i < n; ++i) margin = std::min(margin, std::min(v[i], 1.0 - v[i]));
    gamutDistance = margin * 100.0;
  } else {
    gamutDistance = -err;
  }
  return true;
}

}  // namespace cms
