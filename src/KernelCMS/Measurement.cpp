/*
 * Implements the three measured-color forms on a base that keeps the geometry, extra values and a
 * status. XYZ is the central conversion, and the base Lab and RelativeDensities both go through
 * the virtual XYZ. A spectrum integrates with tristimulus weights built on each call. The XYZ and
 * Lab forms answer only for the very illuminant object they hold and an equal observer. Allocation
 * failures become status 1 or a null result.
 */
#include "KernelCMS/Measurement.h"

#include <cmath>
#include <new>

#include "KernelCMS/LabSpace.h"
#include "KernelCMS/SpectralFit.h"
#include "KernelCMS/Tristimulus.h"

namespace kcms {

TOneMeasurement::TOneMeasurement(const TMeasGeom& geometry, const double* extras, int extraCount)
    : geometry_(geometry) {
  // Extras are copied only for a non-null pointer and a positive count; on allocation failure the
  // list stays empty and the status is 1.
  if (extras && extraCount > 0) {
    try {
      extras_.assign(extras, extras + extraCount);
    } catch (const std::bad_alloc&) {
      status_ = kCmsNoMemory;
    }
  }
}

int TOneMeasurement::StatusDensities(int set, TDensities& out) const {
  out = TDensities{};
  // Without a spectrum, only the set number is checked, against the range 0 to kDensitySetCount -
  // 1.
  if (set < 0 || set >= kDensitySetCount) return kCmsInvalidArgument;
  return kCmsOk;
}

int TOneMeasurement::RelativeDensities(const TOneMeasurement& paper, int set, TDensities& out,
                                       const TIlluminant* illuminant, const TObserver* observer) const {
  out = TDensities{};
  if (set < 0 || set >= kDensitySetCount) return kCmsInvalidArgument;
  // When both sides have spectra, the paper's status densities are subtracted band by band with a
  // floor of 0: 1.2 - 0.1 = 1.1, but 0.05 - 0.1 = 0.
  if (SpectrumGrid() && paper.SpectrumGrid()) {
    TDensities own, base;
    StatusDensities(set, own);
    paper.StatusDensities(set, base);
    for (std::size_t i = 0; i < 4; ++i) out.d[i] = std::max(0.0, own.d[i] - base.d[i]);
    out.channel = DominantChannel(out.d.data(), 4);
    return kCmsOk;
  }
  // Null arguments fall back to the sample's own illuminant and observer. A spectrum has neither,
  // so without them its XYZ returns 3, and that status is passed on.
  const TIlluminant* ill = illuminant ? illuminant : MeasuredIlluminant();
  const TObserver* obs = observer ? observer : MeasuredObserver();
  TTriple sample;
  if (int st = XYZ(ill, obs, &sample)) return st;
  TTriple base{100, 100, 100};
  TTriple p;
  // The paper under the sample's illuminant and observer, or the plain 100.
  if (paper.XYZ(ill, obs, &p) == kCmsOk) base = p;
  double d[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // Both values are floored at 1e-10 so the log never sees 0: paper Y 100 and sample Y 10 give
    // log10(10) = 1.
    double s = sample[i] > 1e-10 ? sample[i] : 1e-10;
    double b = base[i] > 1e-10 ? base[i] : 1e-10;
    d[i] = std::log10(b / s);
  }
  // The fourth slot repeats the Y density, and the dominant channel is chosen among the three XYZ
  // densities only.
  out.d = {d[0], d[1], d[2], d[1]};
  out.channel = DominantChannel(d, 3);
  return kCmsOk;
}

int TOneMeasurement::Lab(const TIlluminant* illuminant, const TObserver* observer, const TTriple& white,
                         TTriple* lab) const {
  if (!lab) return kCmsMissingArgument;
  TTriple xyz;
  if (int st = XYZ(illuminant, observer, &xyz)) return st;
  TLabSpace(white).XYZToLab(xyz, *lab);
  return kCmsOk;
}

// --- reflection spectrum

TReflectionSpectrum::TReflectionSpectrum(const TSpectrum* spectrum, const TMeasGeom& geometry, const double* extras,
                                         int extraCount)
    : TOneMeasurement(geometry, extras, extraCount) {
  // Without a spectrum the status is 3 and spectrum_ stays null, so XYZ later returns invalid
  // argument and SpectrumGrid returns null.
  if (!spectrum) {
    status_ = kCmsMissingArgument;
    return;
  }
  try {
    spectrum_ = std::make_unique<TSpectrum>(*spectrum);
  } catch (const std::bad_alloc&) {
    status_ = kCmsNoMemory;
  }
}

TReflectionSpectrum::TReflectionSpectrum(const TReflectionSpectrum& other)
    : TOneMeasurement(other), spectrum_(other.spectrum_ ? std::make_unique<TSpectrum>(*other.spectrum_) : nullptr) {}

std::unique_ptr<TOneMeasurement> TReflectionSpectrum::Clone() const {
  try {
    // The clone is built through the deep-copy constructor, and an allocation failure gives null
    // instead of an exception.
    auto c = std::unique_ptr<TReflectionSpectrum>(new TReflectionSpectrum(*this));
    return c;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int TReflectionSpectrum::StatusDensities(int set, TDensities& out) const {
  if (!spectrum_) return TOneMeasurement::StatusDensities(set, out);
  return kcms::StatusDensities(spectrum_->Grid(), set, out);
}

int TReflectionSpectrum::XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const {
  if (!illuminant || !observer || !xyz) return kCmsMissingArgument;
  if (!spectrum_) return kCmsInvalidArgument;
  // Weights are rebuilt on every call from the illuminant and observer, and a failed build returns
  // its status.
  TTristimulusWeights w(*illuminant, *observer);
  if (w.Status() != kCmsOk) return w.Status();
  return w.XYZ(*spectrum_, *xyz);
}

const double* TReflectionSpectrum::SpectrumGrid() const { return spectrum_ ? spectrum_->Grid() : nullptr; }

// The reference is unused here; the result is a deep copy of this spectrum.
std::unique_ptr<TReflectionSpectrum> TReflectionSpectrum::ToReflectionSpectrum(const TOneMeasurement*) const {
  try {
    return std::unique_ptr<TReflectionSpectrum>(new TReflectionSpectrum(*this));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// --- XYZ

TXYZMeasurement::TXYZMeasurement(const TTriple& xyz, TIlluminantRef illuminant, const TObserver& observer,
                                 const TMeasGeom& geometry, const double* extras, int extraCount)
    : TOneMeasurement(geometry, extras, extraCount), xyz_(xyz), illuminant_(std::move(illuminant)), observer_(observer) {
  if (!illuminant_) status_ = kCmsMissingArgument;
}

std::unique_ptr<TOneMeasurement> TXYZMeasurement::Clone() const {
  try {
    return std::unique_ptr<TOneMeasurement>(new TXYZMeasurement(*this));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int TXYZMeasurement::XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const {
  if (!xyz) return kCmsMissingArgument;
  // The illuminant is matched by object address, not by name, so an equal illuminant loaded
  // separately still gives the mismatch -1.
  if (illuminant != illuminant_.get() || !observer || !(*observer == observer_)) return kCmsMismatch;
  *xyz = xyz_;
  return kCmsOk;
}

std::unique_ptr<TReflectionSpectrum> TXYZMeasurement::ToReflectionSpectrum(const TOneMeasurement*) const {
  // XYZ values alone are never turned into a spectrum.
  return nullptr;
}

// --- Lab

TLABMeasurement::TLABMeasurement(const TTriple& lab, TIlluminantRef illuminant, const TObserver& observer,
                                 const TTriple& white, const TMeasGeom& geometry, const double* extras, int extraCount)
    : TOneMeasurement(geometry, extras, extraCount),
      lab_(lab),
      illuminant_(std::move(illuminant)),
      observer_(observer),
      white_(white) {
  if (!illuminant_) status_ = kCmsMissingArgument;
}

std::unique_ptr<TOneMeasurement> TLABMeasurement::Clone() const {
  try {
    return std::unique_ptr<TOneMeasurement>(new TLABMeasurement(*this));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int TLABMeasurement::XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const {
  if (!xyz) return kCmsMissingArgument;
  if (illuminant != illuminant_.get() || !observer || !(*observer == observer_)) return kCmsMismatch;
  // XYZ is rebuilt from the stored Lab with the stored white, not with any white of the caller.
  TLabSpace(white_).LabToXYZ(lab_, *xyz);
  return kCmsOk;
}

int TLABMeasurement::Lab(const TIlluminant* illuminant, const TObserver* observer, const TTriple& white,
                         TTriple* lab) const {
  if (!lab) return kCmsMissingArgument;
  // When every white coordinate is within 0.1 (a stored 96.42 accepts 96.5 but not 96.6), the
  // stored Lab is returned as is. Otherwise the base path goes through XYZ, which must match the
  // own illuminant and observer.
  if (std::fabs(white[0] - white_[0]) <= 0.1 && std::fabs(white[1] - white_[1]) <= 0.1 &&
      std::fabs(white[2] - white_[2]) <= 0.1) {
    *lab = lab_;
    return kCmsOk;
  }
  return TOneMeasurement::Lab(illuminant, observer, white, lab);
}

std::unique_ptr<TReflectionSpectrum> TLABMeasurement::ToReflectionSpectrum(const TOneMeasurement* reference) const {
  // A fit needs a reference that has a spectrum and an own illuminant.
  if (!reference || !reference->SpectrumGrid() || !illuminant_) return nullptr;
  TTristimulusWeights w(*illuminant_, observer_);
  if (w.Status() != kCmsOk) return nullptr;
  TSpectralFitInput in;
  in.weights = &w;
  TLabSpace(white_).LabToXYZ(lab_, in.target);
  in.white = &white_;
  double grid[kGridBands];
  // The reference grid is the starting point for SpectralFit, and whatever the grid holds after a
  // successful fit becomes the new spectrum.
  std::copy(reference->SpectrumGrid(), reference->SpectrumGrid() + kGridBands, grid);
  if (SpectralFit(in, grid) != kCmsOk) return nullptr;
  try {
    TSpectrum s(grid);
    // The result keeps this measurement's geometry and extras, and its constructor deep-copies the
    // local spectrum.
    auto out = std::make_unique<TReflectionSpectrum>(&s, geometry_, extras_.data(), static_cast<int>(extras_.size()));
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace kcms
