// The connection-space arithmetic the profiles need: D50, XYZ <-> Lab and the
// ICC encodings of Lab and XYZ in tables (values 0..1).
#pragma once

#include <algorithm>
#include <cmath>

#include "ICC/ICCTags.h"
#include "REUSE/interp.h"

namespace icc::internal {

constexpr double kD50X = 0.9642, kD50Y = 1.0, kD50Z = 0.8249;
// Largest XYZ value of the u1Fixed15 encoding.
constexpr double kMaxXYZ = 1.0 + 32767.0 / 32768.0;

inline double LabF(double t) {
  constexpr double limit = (24.0 / 116.0) * (24.0 / 116.0) * (24.0 / 116.0);
  return t <= limit ? (841.0 / 108.0) * t + 16.0 / 116.0 : std::cbrt(t);
}
inline double LabFInv(double t) {
  constexpr double limit = 24.0 / 116.0;
  return t <= limit ? (108.0 / 841.0) * (t - 16.0 / 116.0) : t * t * t;
}

// XYZ (white wx, wy, wz) -> Lab.
inline void XYZToLab(const double* xyz, double* lab, double wx = kD50X, double wy = kD50Y, double wz = kD50Z) {
  double fx = LabF(xyz[0] / wx), fy = LabF(xyz[1] / wy), fz = LabF(xyz[2] / wz);
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}
inline void LabToXYZ(const double* lab, double* xyz, double wx = kD50X, double wy = kD50Y, double wz = kD50Z) {
  double fy = (lab[0] + 16.0) / 116.0;
  double fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
  xyz[0] = wx * LabFInv(fx);
  xyz[1] = wy * LabFInv(fy);
  xyz[2] = wz * LabFInv(fz);
}

// Connection-space values (Lab, or XYZ with the D50 white Y = 1) to the
// table encoding 0..1, and back.
inline void EncodePcs(TPcsEnc enc, const double* v, double* n) {
  switch (enc) {
    case TPcsEnc::Lab4:
      n[0] = km::ClampUnit(v[0] / 100.0);
      n[1] = km::ClampUnit((v[1] + 128.0) / 255.0);
      n[2] = km::ClampUnit((v[2] + 128.0) / 255.0);
      break;
    case TPcsEnc::Lab2:
      n[0] = km::ClampUnit(v[0] * (652.8 / 65535.0));
      n[1] = km::ClampUnit((v[1] + 128.0) * (256.0 / 65535.0));
      n[2] = km::ClampUnit((v[2] + 128.0) * (256.0 / 65535.0));
      break;
    case TPcsEnc::XYZ:
      for (int i = 0; i < 3; ++i) n[i] = km::ClampUnit(v[i] / kMaxXYZ);
      break;
    case TPcsEnc::None:
      break;
  }
}
inline void DecodePcs(TPcsEnc enc, const double* n, double* v) {
  switch (enc) {
    case TPcsEnc::Lab4:
      v[0] = n[0] * 100.0;
      v[1] = n[1] * 255.0 - 128.0;
      v[2] = n[2] * 255.0 - 128.0;
      break;
    case TPcsEnc::Lab2:
      v[0] = n[0] * (65535.0 / 652.8);
      v[1] = n[1] * (65535.0 / 256.0) - 128.0;
      v[2] = n[2] * (65535.0 / 256.0) - 128.0;
      break;
    case TPcsEnc::XYZ:
      for (int i = 0; i < 3; ++i) v[i] = n[i] * kMaxXYZ;
      break;
    case TPcsEnc::None:
      break;
  }
}

}  // namespace icc::internal
