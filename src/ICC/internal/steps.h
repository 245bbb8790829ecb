// Internal steps of device methods: computations that stand between the real
// tags of a profile. They carry private signatures that never occur in a
// file and are never written.
#pragma once

#include "ICC/ICCTags.h"

namespace icc::internal {

class TICCStep : public TICCTag {
 public:
  using TICCTag::TICCTag;
  bool Parse(const std::uint8_t*, std::size_t) override { return false; }
  bool Write(std::string&) const override { return false; }
  void Print(std::string& out) const override;
};

// "_DNO" (device values 0..1, clipped) and "_XNO" (XYZ with Y = 100 to the
// connection space's Y = 1): scale then clip when `clip`.
class TICCDeviceNormType : public TICCStep {
 public:
  TICCDeviceNormType(TSig sig, int channels, double scale, bool clip)
      : TICCStep(sig), channels(channels), scale(scale), clip(clip) {}
  int InChannels() const override { return channels; }
  int OutChannels() const override { return channels; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  bool IsIdentity() const override { return scale == 1.0 && !clip; }
  int channels;
  double scale;
  bool clip;
};
// "_dno", "_xno" and "_LNO" share the form.
using TICCInverseDeviceNormType = TICCDeviceNormType;
using TICCLabNormType = TICCDeviceNormType;

// "_MAT": the three TRC curves, then the colorant matrix (columns rXYZ, gXYZ, bXYZ).
class TICCKMMatrType : public TICCStep {
 public:
  TICCKMMatrType() : TICCStep(Sig("_MAT")) {}
  int InChannels() const override { return 3; }
  int OutChannels() const override { return 3; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  void EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole&) const override;
  std::shared_ptr<const TICCCurveType> trc[3];
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

 protected:
  explicit TICCKMMatrType(TSig sig) : TICCStep(sig) {}
};

// "_mat": the inverse matrix, then the inverse curves.
class TICCInverseKMMatrType : public TICCKMMatrType {
 public:
  TICCInverseKMMatrType() : TICCKMMatrType(Sig("_mat")) {}
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  void EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole&) const override;
  double inv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Inverts `m` into `inv`; false when singular.
  bool Invert();
};

// "_XRX": relative XYZ to absolute (times media white / illuminant per
// component); "_xrx" the reverse (`inverse`).
class TICCXYZRelType : public TICCStep {
 public:
  TICCXYZRelType(TSig sig, TXYZNumber scale, bool inverse) : TICCStep(sig), s(scale), inverse(inverse) {}
  int InChannels() const override { return 3; }
  int OutChannels() const override { return 3; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  TXYZNumber s;
  bool inverse;
};
using TICCInverseXYZRelType = TICCXYZRelType;

// "_YRY": Y (0..1 of the white) to XYZ = Y * white; "_yry": XYZ to Y.
class TICCYRelType : public TICCStep {
 public:
  TICCYRelType(TSig sig, TXYZNumber white, bool inverse) : TICCStep(sig), white(white), inverse(inverse) {}
  int InChannels() const override { return inverse ? 3 : 1; }
  int OutChannels() const override { return inverse ? 1 : 3; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  TXYZNumber white;
  bool inverse;
};
using TICCInverseYRelType = TICCYRelType;

// "_LY " / "_LYR": Y to Lab, the XYZ being Y * white (D50 for the result
// relative to the media white, the absolute white relative to the
// illuminant); "_ly " / "_lyr" the reverse.
class TICCLType : public TICCStep {
 public:
  TICCLType(TSig sig, TXYZNumber white, bool inverse, bool lStar = false)
      : TICCStep(sig), white(white), inverse(inverse), lStar(lStar) {}
  int InChannels() const override { return inverse ? 3 : 1; }
  int OutChannels() const override { return inverse ? 1 : 3; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  TXYZNumber white;
  bool inverse;
  // Gray profiles with a Lab connection space: the curve gives L* / 100.
  bool lStar;
};
using TICCInverseLType = TICCLType;

// "_LX " / "_LXR": XYZ to Lab (D50), after scaling the XYZ by `s` (1 for
// media-relative values, media white / illuminant for absolute ones);
// "_lx " / "_lxr" the reverse.
class TICCLabType : public TICCStep {
 public:
  TICCLabType(TSig sig, TXYZNumber scale, bool inverse) : TICCStep(sig), s(scale), inverse(inverse) {}
  int InChannels() const override { return 3; }
  int OutChannels() const override { return 3; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  void EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole&) const override;
  TXYZNumber s;
  bool inverse;
};
using TICCInverseLabType = TICCLabType;

// "_ktr": the inverse of a curve (the gray TRC).
class TICCInverseCurveType : public TICCStep {
 public:
  TICCInverseCurveType() : TICCStep(Sig("_ktr")) {}
  int InChannels() const override { return 1; }
  int OutChannels() const override { return 1; }
  void Eval(const double* in, double* out, const TICCStepRole&) const override;
  std::shared_ptr<const TICCCurveType> curve;
};

// The steps by what they do, each saying its direction once. A step that
// takes a `scale` (media white / illuminant) or a `white` is the absolute
// variant; without it the step is relative to the media white.
namespace step {
// "_DNO": the caller's values into the chain (scaled, clipped to 0..1 when `clip`).
TICCTagPtr DeviceIn(int channels, double scale = 1.0, bool clip = true);
// "_dno": the chain's values out to the caller.
TICCTagPtr DeviceOut(int channels, double scale = 1.0, bool clip = true);
TICCTagPtr XYZIn();   // "_XNO": XYZ with Y = 100 to the connection space (Y = 1)
TICCTagPtr LabIn();   // "_LNO": Lab as given
TICCTagPtr XYZOut();  // "_xno": the connection space's XYZ to Y = 100
TICCTagPtr LabOut();  // "_xno": Lab as it is
TICCTagPtr XYZToLab();                        // "_LX "
TICCTagPtr XYZToLab(const TXYZNumber& scale);  // "_LXR"
TICCTagPtr LabToXYZ();                        // "_lx "
TICCTagPtr LabToXYZ(const TXYZNumber& scale);  // "_lxr"
TICCTagPtr RelativeToAbsoluteXYZ(const TXYZNumber& scale);  // "_XRX"
TICCTagPtr AbsoluteToRelativeXYZ(const TXYZNumber& scale);  // "_xrx"
TICCTagPtr YToXYZ(const TXYZNumber& white);  // "_YRY"
TICCTagPtr XYZToY(const TXYZNumber& white);  // "_yry"
TICCTagPtr YToLab();                         // "_LY " (D50)
TICCTagPtr YToLab(const TXYZNumber& white);  // "_LYR"
TICCTagPtr LabToY();                         // "_ly " (D50)
TICCTagPtr LabToY(const TXYZNumber& white);  // "_lyr"
TICCTagPtr LStarToLab();  // "_LY ": a gray curve that gives L* / 100
TICCTagPtr LabToLStar();  // "_ly "
// "_MAT": the three curves, then the colorant matrix; "_mat" its inverse.
std::shared_ptr<TICCKMMatrType> RGBToXYZ();
std::shared_ptr<TICCInverseKMMatrType> XYZToRGB();
// "_ktr": the inverse of a curve.
TICCTagPtr InverseCurve(std::shared_ptr<const TICCCurveType> curve);
}  // namespace step

}  // namespace icc::internal
