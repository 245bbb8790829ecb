// The color arithmetic of the inner loops (numerical inversion, gamut
// stepping): XYZ <-> CIELAB for a white and Bradford adaptation, inline so the
// loops stay cheap. Color differences come from TLabSpace.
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

// Two whites the adaptation would not tell apart.
inline bool SameWhite(const double a[3], const double b[3]) {
  return std::fabs(a[0] - b[0]) < 1e-9 && std::fabs(a[1] - b[1]) < 1e-9 && std::fabs(a[2] - b[2]) < 1e-9;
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
