// The connection spaces: CIELAB and XYZ relative to a white, and
// reflectance spectra on the spectral grid.
#include <algorithm>

#include "CMS/Proc.h"
#include "CMS/internal/colormath.h"
#include "REUSE/message.h"

namespace cms {

using cms_internal::kD50;

TProcYYYDXX::TProcYYYDXX(TProcHeader header, const double white[3]) : TProc(std::move(header)) {
  for (int i = 0; i < 3; ++i) white_[i] = white[i];
}
void TProcYYYDXX::ConnectionWhite(double white[3]) const {
  for (int i = 0; i < 3; ++i) white[i] = white_[i];
}
bool TProcYYYDXX::WhitePoint(double xyz[3]) const {
  for (int i = 0; i < 3; ++i) xyz[i] = white_[i];
  return true;
}
bool TProcYYYDXX::BlackPoint(double xyz[3]) const {
  xyz[0] = xyz[1] = xyz[2] = 0;
  return true;
}

bool TProcLabDXX::DoToXYZ(const double* v, double xyz[3]) const {
  cms_internal::LabToXYZ(v, white_, xyz);
  return true;
}
bool TProcLabDXX::DoFromXYZ(const double xyz[3], double* v, double& d, const TInvOptions&) const {
  cms_internal::XYZToLab(xyz, white_, v);
  d = 100.0;
  return true;
}

TProcLabD50::TProcLabD50(TProcHeader header, const double* white) : TProcLabDXX(std::move(header), white ? white : kD50) {}

bool TProcXYZDXX::DoToXYZ(const double* v, double xyz[3]) const {
  for (int i = 0; i < 3; ++i) xyz[i] = v[i];
  return true;
}
bool TProcXYZDXX::DoFromXYZ(const double xyz[3], double* v, double& d, const TInvOptions&) const {
  for (int i = 0; i < 3; ++i) v[i] = xyz[i];
  d = 100.0;
  return true;
}

TProcReflSpec::TProcReflSpec(TProcHeader header) : TProc(std::move(header)) {
  h_.spectral = 1;
  std::copy(kD50, kD50 + 3, white_);
}

void TProcReflSpec::SetColorimetry(SpectrumToXYZFn fn, const double white[3]) {
  toXYZ_ = std::move(fn);
  std::copy(white, white + 3, white_);
}

void TProcReflSpec::ConnectionWhite(double white[3]) const { std::copy(white_, white_ + 3, white); }

bool TProcReflSpec::DoToXYZ(const double* v, double xyz[3]) const {
  if (!toXYZ_) {
    KM_ERROR("TProcReflSpec::ToXYZ: no colorimetry loaded for process %s", h_.name.c_str());
    return false;
  }
  return toXYZ_(v, h_.illum.empty() ? std::string("CIE Illuminant D50") : h_.illum, xyz);
}
bool TProcReflSpec::ToSpectrum(const double* v, double* refl) const {
  for (int i = 0; i < 36; ++i) refl[i] = v[i];
  return true;
}
bool TProcReflSpec::WhitePoint(double xyz[3]) const {
  double ones[36];
  std::fill(ones, ones + 36, 1.0);
  return DoToXYZ(ones, xyz);
}
bool TProcReflSpec::BlackPoint(double xyz[3]) const {
  xyz[0] = xyz[1] = xyz[2] = 0;
  return true;
}

}  // namespace cms
