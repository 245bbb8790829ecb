// The connection spaces: CIELAB and XYZ relative to a white, and
// reflectance spectra on the spectral grid.
#include <algorithm>
#include <cmath>

#include "CMS/Proc.h"
#include "CMS/internal/colormath.h"
#include "KernelCMS/SpectralFit.h"
#include "REUSE/message.h"

namespace cms {

using cms_internal::kD50;

// white is copied only when WhitePoint returns 0, and otherwise keeps its initial value.
TSpectralWeights::TSpectralWeights(kcms::TIlluminantRef ill, const kcms::TObserver& observer)
    : illuminant(std::move(ill)), weights(*illuminant, observer) {
  kcms::TTriple w;
  if (weights.WhitePoint(w) == 0) std::copy(w.begin(), w.end(), white);
}

// ---- CIE connection spaces ----

TProcYYYDXX::TProcYYYDXX(TProcHeader header, const double white[3]) : TProc(std::move(header)) {
  // white_ is the fixed white these 3-value spaces are made with. It is their white point, and
  // black is zero.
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

bool TProcYYYDXX::PrepareIntent(TConnIntent& intent) const {
  // The white the process was made with is its illuminant's for the 2 degree
  // observer; another observer sees the same light with another white.
  std::copy(white_, white_ + 3, intent.conn);
  // With another observer, the connection white becomes that observer's white for the header
  // illuminant, or for kDefaultIlluminant when the header has none. If no weights are found, the
  // intent fails.
  if (intent.observer != kDefaultObserver) {
    auto w = WeightsOf(h_.illum.empty() ? std::string(kDefaultIlluminant) : h_.illum, intent.observer);
    if (!w) return false;
    std::copy(w->white, w->white + 3, intent.conn);
  }
  // white equals conn, so these spaces never take a Bradford adaptation.
  std::copy(intent.conn, intent.conn + 3, intent.white);
  return true;
}

bool TProcYYYDXX::ToConnection(const double* v, double xyz[3], const TConnIntent& intent) const {
  for (int i = 0; i < 3; ++i)
    if (std::isnan(v[i])) {
      KM_ERROR("TProc::ToXYZ: value %d of process %s is not a number", i + 1, h_.name.c_str());
      return false;
    }
  // Values are read against the intent's connection white, which can differ from white_ under
  // another observer.
  ValuesToXYZ(v, intent.conn, xyz);
  return true;
}

bool TProcYYYDXX::FromConnection(const double xyz[3], double* v, double& d, const TConnIntent& intent) const {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(xyz[i])) {
      KM_ERROR("TProc::FromXYZ: XYZ value %d for process %s is not a number", i + 1, h_.name.c_str());
      return false;
    }
  XYZToValues(xyz, intent.conn, v);
  // A fixed distance is reported, and no gamut test is made for connection spaces.
  d = 100.0;
  return true;
}

bool TProcYYYDXX::DoToXYZ(const double* v, double xyz[3]) const {
  ValuesToXYZ(v, white_, xyz);
  return true;
}
bool TProcYYYDXX::DoFromXYZ(const double xyz[3], double* v, double& d, const TInvOptions&) const {
  XYZToValues(xyz, white_, v);
  d = 100.0;
  return true;
}

void TProcLabDXX::ValuesToXYZ(const double* v, const double white[3], double xyz[3]) const {
  cms_internal::LabToXYZ(v, white, xyz);
}
void TProcLabDXX::XYZToValues(const double xyz[3], const double white[3], double* v) const {
  cms_internal::XYZToLab(xyz, white, v);
}

// A null white means D50.
TProcLabD50::TProcLabD50(TProcHeader header, const double* white) : TProcLabDXX(std::move(header), white ? white : kD50) {}

// XYZ passes through unchanged, and the white is ignored.
void TProcXYZDXX::ValuesToXYZ(const double* v, const double*, double xyz[3]) const {
  for (int i = 0; i < 3; ++i) xyz[i] = v[i];
}
void TProcXYZDXX::XYZToValues(const double xyz[3], const double*, double* v) const {
  for (int i = 0; i < 3; ++i) v[i] = xyz[i];
}

// ---- reflectance spectra ----

TProcReflSpec::TProcReflSpec(TProcHeader header) : TProc(std::move(header)) { h_.spectral = 1; }

// own_ is resolved for the header illuminant and the default observer. Until this is called,
// DoToXYZ, DoFromXYZ and WhitePoint fail and ConnectionWhite falls back to D50.
void TProcReflSpec::SetColorimetry(WeightsResolver colorimetry) {
  TProc::SetColorimetry(std::move(colorimetry));
  own_ = WeightsOf(h_.illum.empty() ? std::string(kDefaultIlluminant) : h_.illum, kDefaultObserver);
}

void TProcReflSpec::ConnectionWhite(double white[3]) const {
  if (own_) std::copy(own_->white, own_->white + 3, white);
  else std::copy(kD50, kD50 + 3, white);
}

bool TProcReflSpec::DoToXYZ(const double* v, double xyz[3]) const {
  if (!own_) {
    KM_ERROR("TProcReflSpec::ToXYZ: no colorimetry loaded for process %s", h_.name.c_str());
    return false;
  }
  own_->XYZ(v, xyz);
  return true;
}
bool TProcReflSpec::ToSpectrum(const double* v, double* refl) const {
  // Values are the 36 reflectance samples of the spectral grid, copied as they are.
  for (int i = 0; i < 36; ++i) refl[i] = v[i];
  return true;
}
bool TProcReflSpec::WhitePoint(double xyz[3]) const {
  if (!own_) return false;
  std::copy(own_->white, own_->white + 3, xyz);
  return true;
}
bool TProcReflSpec::BlackPoint(double xyz[3]) const {
  xyz[0] = xyz[1] = xyz[2] = 0;
  return true;
}

bool TProcReflSpec::PrepareIntent(TConnIntent& intent) const {
  // Spectra are weighed under the link's light and observer: no adaptation.
  intent.weights = WeightsOf(intent.illuminant, intent.observer);
  if (!intent.weights) return false;
  // conn and white both take the weights' white, so ToConnection applies no adaptation.
  std::copy(intent.weights->white, intent.weights->white + 3, intent.conn);
  std::copy(intent.weights->white, intent.weights->white + 3, intent.white);
  return true;
}

bool TProcReflSpec::ToConnection(const double* v, double xyz[3], const TConnIntent& intent) const {
  // Without intent weights, the process's own weights are used through ToXYZ.
  if (!intent.weights) return ToXYZ(v, xyz);
  for (int i = 0; i < 36; ++i)
    if (std::isnan(v[i])) {
      KM_ERROR("TProc::ToXYZ: value %d of process %s is not a number", i + 1, h_.name.c_str());
      return false;
    }
  intent.weights->XYZ(v, xyz);
  return true;
}

bool TProcReflSpec::Fit(const TSpectralWeights& w, const double xyz[3], double* v, double& gamutDistance) {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(xyz[i])) {
      KM_ERROR("TProcReflSpec::FromXYZ: XYZ value %d is not a number", i + 1);
      return false;
    }
  // From the flat grey of the color's lightness.
  const double start = std::clamp(w.white[1] > 0 ? xyz[1] / w.white[1] : 0.5, 0.001, 0.999);
  // Example: target Y 20 under a white with Y 100 fills all 36 samples with 0.2. A white Y of 0
  // gives 0.5.
  std::fill(v, v + 36, start);
  kcms::TSpectralFitInput in;
  in.weights = &w.weights;
  in.target = {xyz[0], xyz[1], xyz[2]};
  const kcms::TTriple white{w.white[0], w.white[1], w.white[2]};
  in.white = &white;
  // A nonzero result from SpectralFit counts as failure.
  if (kcms::SpectralFit(in, v) != 0) {
    KM_ERROR("TProcReflSpec::FromXYZ: the spectral fit failed");
    return false;
  }
  // The distance to the color asked for: the fit's CIELAB takes a negative
  // component as 0, and so would call colors beyond the object colors reached.
  double got[3], a[3], b[3];
  w.XYZ(v, got);
  cms_internal::XYZToLab(xyz, w.white, a);
  cms_internal::XYZToLab(got, w.white, b);
  const double dE = cms_internal::DeltaE76(a, b);
  // A ΔE*ab of 0.5 or less counts as reached and gives 0. Beyond that the negative ΔE marks the
  // colour as outside, so ΔE 3 gives -3.
  gamutDistance = dE <= 0.5 ? 0.0 : -dE;
  return true;
}

bool TProcReflSpec::FromConnection(const double xyz[3], double* v, double& gamutDistance,
                                   const TConnIntent& intent) const {
  // Without intent weights this goes through FromXYZ, and so through DoFromXYZ with own_.
  if (!intent.weights) return FromXYZ(xyz, v, gamutDistance, intent.inv);
  return Fit(*intent.weights, xyz, v, gamutDistance);
}

bool TProcReflSpec::DoFromXYZ(const double xyz[3], double* v, double& d, const TInvOptions&) const {
  if (!own_) {
    KM_ERROR("TProcReflSpec::FromXYZ: no colorimetry loaded for process %s", h_.name.c_str());
    return false;
  }
  return Fit(*own_, xyz, v, d);
}

}  // namespace cms
