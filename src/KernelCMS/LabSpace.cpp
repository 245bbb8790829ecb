/*
 * Converts XYZ to CIELAB and back against the stored white, derives CIELCh, and computes five
 * color differences on Lab triples. Only XYZToLab and LabToXYZ use the white. The XYZ-based
 * differences convert both colors with that white before calling SquaredDifference, which
 * dispatches every formula. The unsquared variants turn a negative or NaN result into -1.
 */
#include "KernelCMS/LabSpace.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "REUSE/message.h"

namespace kcms {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

double Sq(double v) { return v * v; }

double Ciede2000Squared(const TTriple& s, const TTriple& r) {
  const double L1 = s[0], a1 = s[1], b1 = s[2];
  const double L2 = r[0], a2 = r[1], b2 = r[2];
  const double C1 = std::hypot(a1, b1), C2 = std::hypot(a2, b2);
  const double Cm = (C1 + C2) / 2;
  const double Cm7 = std::pow(Cm, 7);
  // The constant equals 25^7, so G is 0.5 at zero mean chroma, and at Cm = 25 it is 0.5*(1 -
  // sqrt(1/2)) ≈ 0.146.
  const double G = 0.5 * (1 - std::sqrt(Cm7 / (Cm7 + 6103515625.0)));
  const double a1p = (1 + G) * a1, a2p = (1 + G) * a2;
  const double C1p = std::hypot(a1p, b1), C2p = std::hypot(a2p, b2);
  auto hue = [](double b, double a) {
    // An achromatic color (a = b = 0) gets hue 0; every other hue lands in [0, 2π).
    if (b == 0 && a == 0) return 0.0;
    double h = std::atan2(b, a);
    return h < 0 ? h + 2 * kPi : h;
  };
  const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
  const double dLp = L2 - L1, dCp = C2p - C1p;
  double dhp = 0;
  // The hue difference stays 0 when either chroma is 0, and otherwise is wrapped into [-π, π]: 10°
  // - 350° = -340° becomes +20°.
  if (C1p * C2p != 0) {
    dhp = h2p - h1p;
    if (dhp > kPi) dhp -= 2 * kPi;
    else if (dhp < -kPi) dhp += 2 * kPi;
  }
  const double dHp = 2 * std::sqrt(C1p * C2p) * std::sin(dhp / 2);
  const double Lm = (L1 + L2) / 2, Cmp = (C1p + C2p) / 2;
  double hm = h1p + h2p;
  // Hues more than π apart are averaged across 0: 350° and 20° sum to 370°, giving (370 - 360)/2 =
  // 5°.
  if (C1p * C2p != 0) {
    if (std::fabs(h1p - h2p) <= kPi) hm /= 2;
    else if (hm < 2 * kPi) hm = (hm + 2 * kPi) / 2;
    else hm = (hm - 2 * kPi) / 2;
  }
  const double T = 1 - 0.17 * std::cos(hm - 30 * kDeg) + 0.24 * std::cos(2 * hm) + 0.32 * std::cos(3 * hm + 6 * kDeg) -
                   0.20 * std::cos(4 * hm - 63 * kDeg);
  const double dTheta = 30 * kDeg * std::exp(-Sq((hm / kDeg - 275) / 25));
  const double Cmp7 = std::pow(Cmp, 7);
  const double Rc = 2 * std::sqrt(Cmp7 / (Cmp7 + 6103515625.0));
  const double Sl = 1 + 0.015 * Sq(Lm - 50) / std::sqrt(20 + Sq(Lm - 50));
  const double Sc = 1 + 0.045 * Cmp;
  const double Sh = 1 + 0.015 * Cmp * T;
  const double Rt = -std::sin(2 * dTheta) * Rc;
  // kL, kC and kH are all 1 here, and the result stays squared.
  return Sq(dLp / Sl) + Sq(dCp / Sc) + Sq(dHp / Sh) + Rt * (dCp / Sc) * (dHp / Sh);
}

}  // namespace

TLabSpace::TLabSpace(const TTriple& white) : white_(white) {
  // The loop stops at the first negative component, so only that one is set to 0 and the error is
  // logged once.
  for (auto& c : white_) {
    if (c < 0) {
      c = 0;
      KM_ERROR("%s", "Invalid XYZref values");
      status_ = kCmsInvalidArgument;
      break;
    }
  }
}

// F(1) = 1 gives L = 100 for a color equal to the white, and F(0) = 0.137931 gives L =
// 116*0.137931 - 16 ≈ 0.
double TLabSpace::F(double t) { return t > 0.008856 ? std::pow(t, 0.33333333333333) : 7.787079 * t + 0.137931; }

int TLabSpace::XYZToLab(const TTriple& xyz, TTriple& lab) const {
  // Negative values are clamped to 0 before dividing, so they map to the same Lab as 0.
  double x = std::max(xyz[0], 0.0) / white_[0];
  double y = std::max(xyz[1], 0.0) / white_[1];
  double z = std::max(xyz[2], 0.0) / white_[2];
  double fx = F(x), fy = F(y), fz = F(z);
  lab = {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
  return 0;
}

int TLabSpace::LabToXYZ(const TTriple& lab, TTriple& xyz) const {
  // g is the inverse of F: 0.206893 is the cube root of 0.008856, and the linear branch undoes
  // 7.787079 t + 0.137931; outputs below 0 are clamped.
  auto g = [](double t) { return t > 0.206893 ? t * t * t : (t - 0.137931) / 7.787079; };
  double fy = (lab[0] + 16) / 116;
  double fx = fy + lab[1] / 500;
  double fz = fy - lab[2] / 200;
  xyz = {std::max(white_[0] * g(fx), 0.0), std::max(white_[1] * g(fy), 0.0), std::max(white_[2] * g(fz), 0.0)};
  return 0;
}

void TLabSpace::LabToLCh(const TTriple& lab, TTriple& lch) {
  const double a = lab[1], b = lab[2];
  double h;
  // Hue comes from atan plus quadrant fixes into [0, 2π): a = 1, b = -1 gives -π/4 + 2π = 7π/4,
  // and with a near 0 the sign of b picks π/2 or 3π/2. Hue is stored second and chroma third.
  if (std::fabs(a) < 1e-20) {
    h = b >= 0 ? kPi / 2 : 3 * kPi / 2;
  } else {
    h = std::atan(b / a);
    if (a < 0) h += kPi;
    else if (b < 0) h += 2 * kPi;
  }
  lch = {lab[0], h, std::sqrt(a * a + b * b)};
}

void TLabSpace::LChToLab(const TTriple& lch, TTriple& lab) {
  lab = {lch[0], lch[2] * std::cos(lch[1]), lch[2] * std::sin(lch[1])};
}

int TLabSpace::XYZToLCh(const TTriple& xyz, TTriple& lch) const {
  TTriple lab;
  XYZToLab(xyz, lab);
  LabToLCh(lab, lch);
  return 0;
}

int TLabSpace::LChToXYZ(const TTriple& lch, TTriple& xyz) const {
  TTriple lab;
  LChToLab(lch, lab);
  return LabToXYZ(lab, xyz);
}

double TLabSpace::SquaredDifference(const TTriple& s, const TTriple& r, int formula) {
  const double dL = s[0] - r[0], da = s[1] - r[1], db = s[2] - r[2];
  switch (formula) {
    case kDeltaE76:
      return dL * dL + da * da + db * db;
    case kDeltaE94: {
      // Delta E 94 is asymmetric: its weights use only the reference chroma, so swapping the two
      // colors changes the result.
      const double C2 = std::hypot(r[1], r[2]);
      const double dC = std::hypot(s[1], s[2]) - C2;
      const double dH2 = da * da + db * db - dC * dC;
      return dL * dL + Sq(dC / (1 + 0.045 * C2)) + dH2 / Sq(1 + 0.015 * C2);
    }
    case kDeltaE2000:
      return Ciede2000Squared(s, r);
    case kDeltaECmc11:
    case kDeltaECmc21: {
      // The lightness factor comes from the enum value: CMC(1:1) = 3 gives l = 1, and CMC(2:1) = 4
      // gives l = 2.
      const double l = formula - 2;
      TTriple lch;
      LabToLCh(r, lch);
      // Every CMC weight comes from the reference alone: its L, its chroma and its hue converted
      // to degrees.
      const double L = r[0], C = lch[2], h = lch[1] / kDeg;
      const double dC = std::hypot(s[1], s[2]) - C;
      const double dH2 = da * da + db * db - dC * dC;
      const double SL = std::max(0.511, 0.040975 * L / (1 + 0.01765 * L));
      const double SC = 0.0638 * C / (1 + 0.0131 * C) + 0.638;
      const double C4 = C * C * C * C;
      const double Fv = std::sqrt(C4 / (C4 + 1900));
      const double T = (h >= 164 && h <= 345) ? 0.56 + std::fabs(0.2 * std::cos((h + 168) * kDeg))
                                              : 0.36 + std::fabs(0.4 * std::cos((h + 35) * kDeg));
      const double SH = SC * (Fv * T + 1 - Fv);
      return Sq(dL / (l * SL)) + Sq(dC / SC) + dH2 / Sq(SH);
    }
    default:
      return -1;
  }
}

double TLabSpace::Difference(const TTriple& s, const TTriple& r, int formula) {
  double d2 = SquaredDifference(s, r, formula);
  // The negated test also catches NaN, so both NaN and the -1 of an unknown formula come back as
  // -1.
  if (!(d2 >= 0)) return -1;
  return std::sqrt(d2);
}

double TLabSpace::DeltaE2Lab(const TTriple& s, const TTriple& r, int formula) const {
  return SquaredDifference(s, r, formula);
}

double TLabSpace::DeltaE2XYZ(const TTriple& s, const TTriple& r, int formula) const {
  TTriple l1, l2;
  XYZToLab(s, l1);
  XYZToLab(r, l2);
  return SquaredDifference(l1, l2, formula);
}

double TLabSpace::DeltaEXYZ(const TTriple& s, const TTriple& r, int formula) const {
  double d2 = DeltaE2XYZ(s, r, formula);
  if (!(d2 >= 0)) return -1;
  return std::sqrt(d2);
}

const char* const* TLabSpace::FormulaNames(int* count) {
  // The order follows the TDeltaEFormula values, so a formula number indexes its own name.
  static const char* const names[kDeltaEFormulaCount] = {"CIELAB Delta E (Classic)", "Delta E 94", "Delta E 2000",
                                                         "CMC(1:1)", "CMC(2:1)"};
  if (count) *count = kDeltaEFormulaCount;
  return names;
}

TTriple TLabSpace::Rereference(const TTriple& lab, const TTriple& w0, const TTriple& w1) {
  // Each f-value is rescaled by F of the white ratio; with w0 equal to w1 every ratio is F(1) = 1,
  // and the Lab comes back unchanged.
  const double rx = F(w0[0] / w1[0]), ry = F(w0[1] / w1[1]), rz = F(w0[2] / w1[2]);
  const double fy = (lab[0] + 16) / 116;
  return {116 * fy * ry - 16, 500 * ((lab[1] / 500 + fy) * rx - fy * ry), 200 * (fy * ry - (fy - lab[2] / 200) * rz)};
}

TTriple TLabSpace::CarryXYZ(const TTriple& xyz, const TTriple& fromWhite, const TTriple& toWhite) {
  // An XYZ equal to fromWhite gives Lab (100, 0, 0), which LabToXYZ turns into exactly toWhite.
  TLabSpace from(fromWhite), to(toWhite);
  TTriple lab, out;
  from.XYZToLab(xyz, lab);
  to.LabToXYZ(lab, out);
  return out;
}

double TLabSpace::FSpaceDistance(const TTriple& a, const TTriple* b, const TTriple* c) {
  // Each mapped coordinate equals 116 f - 16 for fy, fx and fz in turn, so these distances are 116
  // times distances between f-values.
  auto map = [](const TTriple& t) -> TTriple { return {t[0], t[0] + 116 * t[1] / 500, t[0] - 116 * t[2] / 200}; };
  auto d2 = [](const TTriple& p, const TTriple& q) { return Sq(p[0] - q[0]) + Sq(p[1] - q[1]) + Sq(p[2] - q[2]); };
  const TTriple fa = map(a);
  if (!b) return std::sqrt(d2(fa, {0, 0, 0}));
  const TTriple fb = map(*b);
  if (!c) return std::sqrt(d2(fa, fb));
  const double bc = d2(fb, map(*c));
  // When the b-c leg has zero length, the function returns 0 rather than dividing by it.
  if (bc < 1e-20) return 0;
  return std::sqrt(d2(fa, fb)) / std::sqrt(bc);
}

}  // namespace kcms
