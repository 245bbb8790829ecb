// Small color arithmetic the processes need at every conversion: XYZ <-> CIELAB
// for a given white, CIEDE2000, Bradford adaptation. Kept inline so the
// numerical inversion and the ink mixing benchmarks stay cheap.
#pragma once

#include <algorithm>
#include <cmath>

namespace cms_internal {

inline constexpr double kD50[3] = {96.4212, 100.0, 82.5188};

inline double LabF(double t) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}
inline double LabFInv(double f) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  const double f3 = f * f * f;
  return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

inline void XYZToLab(const double xyz[3], const double white[3], double lab[3]) {
  const double fx = LabF(xyz[0] / white[0]), fy = LabF(xyz[1] / white[1]), fz = LabF(xyz[2] / white[2]);
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}

inline void LabToXYZ(const double lab[3], const double white[3], double xyz[3]) {
  const double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
  xyz[0] = white[0] * LabFInv(fx);
  xyz[1] = white[1] * LabFInv(fy);
  xyz[2] = white[2] * LabFInv(fz);
}

inline double DeltaE76(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// CIEDE2000 with kL = kC = kH = 1; `sample` and `reference` are L a b.
inline double DeltaE00(const double s[3], const double r[3]) {
  constexpr double pi = 3.14159265358979323846;
  const double c1 = std::hypot(s[1], s[2]), c2 = std::hypot(r[1], r[2]);
  const double cm = (c1 + c2) / 2.0, cm7 = std::pow(cm, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(cm7 / (cm7 + 6103515625.0)));
  const double a1 = (1 + g) * s[1], a2 = (1 + g) * r[1];
  const double cp1 = std::hypot(a1, s[2]), cp2 = std::hypot(a2, r[2]);
  auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    double h = std::atan2(b, a) * 180.0 / pi;
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(s[2], a1), h2 = hue(r[2], a2);
  const double dL = r[0] - s[0], dC = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh * pi / 360.0);
  const double lm = (s[0] + r[0]) / 2.0, cpm = (cp1 + cp2) / 2.0;
  double hm = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) > 180) hm = (h1 + h2 < 360) ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    else hm = (h1 + h2) / 2;
  }
  const double t = 1 - 0.17 * std::cos((hm - 30) * pi / 180) + 0.24 * std::cos(2 * hm * pi / 180) +
                   0.32 * std::cos((3 * hm + 6) * pi / 180) - 0.20 * std::cos((4 * hm - 63) * pi / 180);
  const double dTheta = 30 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25));
  const double cpm7 = std::pow(cpm, 7.0);
  const double rc = 2 * std::sqrt(cpm7 / (cpm7 + 6103515625.0));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
  const double rt = -std::sin(2 * dTheta * pi / 180) * rc;
  const double l = dL / sl, c = dC / sc, h = dH / sh;
  return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

// Bradford adaptation of `xyz` seen under white `from` to white `to`.
inline void Bradford(const double xyz[3], const double from[3], const double to[3], double out[3]) {
  static constexpr double m[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  static constexpr double mi[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                                      {0.4323053, 0.5183603, 0.0492912},
                                      {-0.0085287, 0.0400428, 0.9684867}};
  double s[3], d[3], c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = m[i][0] * from[0] + m[i][1] * from[1] + m[i][2] * from[2];
    d[i] = m[i][0] * to[0] + m[i][1] * to[1] + m[i][2] * to[2];
    c[i] = (m[i][0] * xyz[0] + m[i][1] * xyz[1] + m[i][2] * xyz[2]) * (s[i] != 0 ? d[i] / s[i] : 1.0);
  }
  for (int i = 0; i < 3; ++i) out[i] = mi[i][0] * c[0] + mi[i][1] * c[1] + mi[i][2] * c[2];
}

}  // namespace cms_internal
