/*
 * Evaluates the internal steps that sit between a profile's tags, and builds them through the step
 * factory functions. Each Eval reads one pixel of InChannels values from in and writes OutChannels
 * values to out. The matrix and Lab steps also override EvalMany, which walks n pixels packed
 * three doubles apiece. The direction of a step is fixed when it is built, by its class or its
 * inverse flag. An inverse matrix step needs Invert to run after m is set, or inv stays the
 * identity.
 */
#include "ICC/internal/steps.h"

#include <cmath>

#include "ICC/internal/pcs.h"

namespace icc::internal {

void TICCStep::Print(std::string& out) const { out += "\tinternal step " + SigText(typeSig_) + "\n"; }

// Scaling comes before clipping. XYZIn uses scale 0.01 with no clip, so Y = 100 becomes 1 and
// values above the white pass through.
void TICCDeviceNormType::Eval(const double* in, double* out, const TICCStepRole&) const {
  for (int i = 0; i < channels; ++i) {
    double v = in[i] * scale;
    out[i] = clip ? km::ClampUnit(v) : v;
  }
}

namespace {
// A missing curve acts as the identity.
inline double Trc(const std::shared_ptr<const TICCCurveType>& c, double v) { return c ? c->EvalCurve(v) : v; }
inline double InvTrc(const std::shared_ptr<const TICCCurveType>& c, double v) { return c ? c->EvalInverse(v) : v; }
}  // namespace

// Inputs are clamped to 0..1 before the curves, but the result is not clamped. Because m is
// row-major, r = 1, g = b = 0 gives (m[0], m[3], m[6]), the red colorant column.
void TICCKMMatrType::Eval(const double* in, double* out, const TICCStepRole&) const {
  const double r = Trc(trc[0], km::ClampUnit(in[0])), g = Trc(trc[1], km::ClampUnit(in[1])), b = Trc(trc[2], km::ClampUnit(in[2]));
  out[0] = m[0] * r + m[1] * g + m[2] * b;
  out[1] = m[3] * r + m[4] * g + m[5] * b;
  out[2] = m[6] * r + m[7] * g + m[8] * b;
}

// The qualified call skips virtual dispatch. in and out each hold 3 * n doubles.
void TICCKMMatrType::EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole& role) const {
  for (std::size_t k = 0; k < n; ++k) TICCKMMatrType::Eval(in + 3 * k, out + 3 * k, role);
}

// The matrix result is clamped into the curve's domain, and the curve's result is clamped again.
void TICCInverseKMMatrType::Eval(const double* in, double* out, const TICCStepRole&) const {
  const double x = in[0], y = in[1], z = in[2];
  out[0] = km::ClampUnit(InvTrc(trc[0], km::ClampUnit(inv[0] * x + inv[1] * y + inv[2] * z)));
  out[1] = km::ClampUnit(InvTrc(trc[1], km::ClampUnit(inv[3] * x + inv[4] * y + inv[5] * z)));
  out[2] = km::ClampUnit(InvTrc(trc[2], km::ClampUnit(inv[6] * x + inv[7] * y + inv[8] * z)));
}

void TICCInverseKMMatrType::EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole& role) const {
  for (std::size_t k = 0; k < n; ++k) TICCInverseKMMatrType::Eval(in + 3 * k, out + 3 * k, role);
}

// Builds the adjugate divided by the determinant. A NaN or near-zero determinant fails the test
// and leaves inv unchanged.
bool TICCInverseKMMatrType::Invert() {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (!(std::fabs(det) > 1e-12)) return false;
  const double id = 1.0 / det;
  inv[0] = (e * i - f * h) * id;
  inv[1] = (c * h - b * i) * id;
  inv[2] = (b * f - c * e) * id;
  inv[3] = (f * g - d * i) * id;
  inv[4] = (a * i - c * g) * id;
  inv[5] = (c * d - a * f) * id;
  inv[6] = (d * h - e * g) * id;
  inv[7] = (b * g - a * h) * id;
  inv[8] = (a * e - b * d) * id;
  return true;
}

void TICCXYZRelType::Eval(const double* in, double* out, const TICCStepRole&) const {
  if (inverse) {
    out[0] = in[0] / s.X, out[1] = in[1] / s.Y, out[2] = in[2] / s.Z;
  } else {
    out[0] = in[0] * s.X, out[1] = in[1] * s.Y, out[2] = in[2] * s.Z;
  }
}

// The inverse reads only Y from in[1]. Forward, with the D50 white, Y = 0.5 gives (0.4821, 0.5,
// 0.41245).
void TICCYRelType::Eval(const double* in, double* out, const TICCStepRole&) const {
  if (inverse) {
    out[0] = in[1] / white.Y;
  } else {
    out[0] = in[0] * white.X, out[1] = in[0] * white.Y, out[2] = in[0] * white.Z;
  }
}

// With lStar, forward 0.5 gives Lab (50, 0, 0), and the inverse keeps L* / 100. Otherwise Y times
// the white is taken to Lab against D50, so the D50 white with Y = 1 gives (100, 0, 0).
void TICCLType::Eval(const double* in, double* out, const TICCStepRole&) const {
  if (lStar) {
    if (inverse) out[0] = in[0] / 100.0;
    else out[0] = in[0] * 100.0, out[1] = 0.0, out[2] = 0.0;
    return;
  }
  if (inverse) {
    double xyz[3];
    LabToXYZ(in, xyz);
    out[0] = xyz[1] / white.Y;
  } else {
    const double xyz[3] = {in[0] * white.X, in[0] * white.Y, in[0] * white.Z};
    XYZToLab(xyz, out);
  }
}

// Forward scales the XYZ per component and then takes Lab against D50; the inverse undoes it in
// the reverse order. With kOne the XYZ is used as it is.
void TICCLabType::Eval(const double* in, double* out, const TICCStepRole&) const {
  if (inverse) {
    double xyz[3];
    LabToXYZ(in, xyz);
    out[0] = xyz[0] / s.X, out[1] = xyz[1] / s.Y, out[2] = xyz[2] / s.Z;
  } else {
    const double xyz[3] = {in[0] * s.X, in[1] * s.Y, in[2] * s.Z};
    XYZToLab(xyz, out);
  }
}

void TICCLabType::EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole& role) const {
  for (std::size_t k = 0; k < n; ++k) TICCLabType::Eval(in + 3 * k, out + 3 * k, role);
}

// Both the input and the output are clamped to 0..1. Without a curve the clamped value passes
// through.
void TICCInverseCurveType::Eval(const double* in, double* out, const TICCStepRole&) const {
  out[0] = km::ClampUnit(curve ? curve->EvalInverse(km::ClampUnit(in[0])) : in[0]);
}

namespace step {

namespace {
// kOne makes the Lab steps relative to the media white. kD50 is the white of the Y and L* steps
// that take none.
const TXYZNumber kOne{1, 1, 1}, kD50{kD50X, kD50Y, kD50Z};
}  // namespace

// DeviceIn and DeviceOut build the same class and differ only in signature.
TICCTagPtr DeviceIn(int channels, double scale, bool clip) {
  return std::make_shared<TICCDeviceNormType>(Sig("_DNO"), channels, scale, clip);
}
TICCTagPtr DeviceOut(int channels, double scale, bool clip) {
  return std::make_shared<TICCDeviceNormType>(Sig("_dno"), channels, scale, clip);
}
TICCTagPtr XYZIn() { return std::make_shared<TICCDeviceNormType>(Sig("_XNO"), 3, 0.01, false); }
TICCTagPtr LabIn() { return std::make_shared<TICCDeviceNormType>(Sig("_LNO"), 3, 1.0, false); }
TICCTagPtr XYZOut() { return std::make_shared<TICCDeviceNormType>(Sig("_xno"), 3, 100.0, false); }
TICCTagPtr LabOut() { return std::make_shared<TICCDeviceNormType>(Sig("_xno"), 3, 1.0, false); }
TICCTagPtr XYZToLab() { return std::make_shared<TICCLabType>(Sig("_LX "), kOne, false); }
TICCTagPtr XYZToLab(const TXYZNumber& scale) { return std::make_shared<TICCLabType>(Sig("_LXR"), scale, false); }
TICCTagPtr LabToXYZ() { return std::make_shared<TICCLabType>(Sig("_lx "), kOne, true); }
TICCTagPtr LabToXYZ(const TXYZNumber& scale) { return std::make_shared<TICCLabType>(Sig("_lxr"), scale, true); }
TICCTagPtr RelativeToAbsoluteXYZ(const TXYZNumber& scale) {
  return std::make_shared<TICCXYZRelType>(Sig("_XRX"), scale, false);
}
TICCTagPtr AbsoluteToRelativeXYZ(const TXYZNumber& scale) {
  return std::make_shared<TICCXYZRelType>(Sig("_xrx"), scale, true);
}
TICCTagPtr YToXYZ(const TXYZNumber& white) { return std::make_shared<TICCYRelType>(Sig("_YRY"), white, false); }
TICCTagPtr XYZToY(const TXYZNumber& white) { return std::make_shared<TICCYRelType>(Sig("_yry"), white, true); }
TICCTagPtr YToLab() { return std::make_shared<TICCLType>(Sig("_LY "), kD50, false); }
TICCTagPtr YToLab(const TXYZNumber& white) { return std::make_shared<TICCLType>(Sig("_LYR"), white, false); }
TICCTagPtr LabToY() { return std::make_shared<TICCLType>(Sig("_ly "), kD50, true); }
TICCTagPtr LabToY(const TXYZNumber& white) { return std::make_shared<TICCLType>(Sig("_lyr"), white, true); }
// Shares the "_LY " signature with YToLab and differs only by the lStar flag.
TICCTagPtr LStarToLab() { return std::make_shared<TICCLType>(Sig("_LY "), kD50, false, true); }
TICCTagPtr LabToLStar() { return std::make_shared<TICCLType>(Sig("_ly "), kD50, true, true); }
// Starts with no curves and the identity matrix. The caller fills trc and m.
std::shared_ptr<TICCKMMatrType> RGBToXYZ() { return std::make_shared<TICCKMMatrType>(); }
// The caller sets m and then calls Invert before any Eval.
std::shared_ptr<TICCInverseKMMatrType> XYZToRGB() { return std::make_shared<TICCInverseKMMatrType>(); }
TICCTagPtr InverseCurve(std::shared_ptr<const TICCCurveType> curve) {
  auto t = std::make_shared<TICCInverseCurveType>();
  t->curve = std::move(curve);
  return t;
}

}  // namespace step

}  // namespace icc::internal
