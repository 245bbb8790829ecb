// One measured color: as a reflectance spectrum, as XYZ or as CIELAB, each with
// its measurement geometry and a list of extra values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KernelCMS/Density.h"
#include "KernelCMS/Illuminant.h"
#include "KernelCMS/MeasGeom.h"
#include "KernelCMS/Observer.h"
#include "KernelCMS/Spectrum.h"

namespace kcms {

class TReflectionSpectrum;

class TOneMeasurement {
 public:
  virtual ~TOneMeasurement() = default;
  virtual std::unique_ptr<TOneMeasurement> Clone() const = 0;
  // Densities relative to a paper: with spectra on both sides the status densities
  // minus the paper's (negatives become 0); otherwise log10(paper/sample) of X, Y, Z
  // (paper 100 when its XYZ cannot be had). `illuminant`/`observer` may be null
  // for measurements that carry their own.
  virtual int RelativeDensities(const TOneMeasurement& paper, int set, TDensities& out,
                                const TIlluminant* illuminant = nullptr, const TObserver* observer = nullptr) const;
  // Four zero densities and channel 0 without a spectrum.
  virtual int StatusDensities(int set, TDensities& out) const;
  virtual int XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const = 0;
  virtual const double* SpectrumGrid() const { return nullptr; }
  virtual int Lab(const TIlluminant* illuminant, const TObserver* observer, const TTriple& white, TTriple* lab) const;
  virtual const TSpectrum* Spectrum() const { return nullptr; }
  // Null when the conversion is not possible.
  virtual std::unique_ptr<TReflectionSpectrum> ToReflectionSpectrum(const TOneMeasurement* reference) const = 0;

  int32_t Status() const { return status_; }
  const TMeasGeom& Geometry() const { return geometry_; }
  const std::vector<double>& Extras() const { return extras_; }
  // The illuminant and observer the values belong to; null for spectra.
  virtual const TIlluminant* MeasuredIlluminant() const { return nullptr; }
  virtual const TObserver* MeasuredObserver() const { return nullptr; }

 protected:
  TOneMeasurement(const TMeasGeom& geometry, const double* extras, int extraCount);
  TOneMeasurement(const TOneMeasurement&) = default;
  TOneMeasurement& operator=(const TOneMeasurement&) = default;

  int32_t status_ = kCmsOk;  // 0 valid, 1 out of memory, 3 missing argument
  TMeasGeom geometry_;
  std::vector<double> extras_;
};

class TReflectionSpectrum : public TOneMeasurement {
 public:
  // A deep copy of `spectrum`; without one the status is 3.
  explicit TReflectionSpectrum(const TSpectrum* spectrum, const TMeasGeom& geometry = TMeasGeom(),
                               const double* extras = nullptr, int extraCount = 0);
  TReflectionSpectrum(const TReflectionSpectrum& other);  // deep copy

  std::unique_ptr<TOneMeasurement> Clone() const override;
  int StatusDensities(int set, TDensities& out) const override;
  int XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const override;
  const double* SpectrumGrid() const override;
  const TSpectrum* Spectrum() const override { return spectrum_.get(); }
  std::unique_ptr<TReflectionSpectrum> ToReflectionSpectrum(const TOneMeasurement* reference) const override;

 private:
  std::unique_ptr<TSpectrum> spectrum_;
};

class TXYZMeasurement : public TOneMeasurement {
 public:
  TXYZMeasurement(const TTriple& xyz, TIlluminantRef illuminant, const TObserver& observer,
                  const TMeasGeom& geometry = TMeasGeom(), const double* extras = nullptr, int extraCount = 0);

  std::unique_ptr<TOneMeasurement> Clone() const override;
  // The stored values; -1 for another illuminant object or observer.
  int XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const override;
  std::unique_ptr<TReflectionSpectrum> ToReflectionSpectrum(const TOneMeasurement* reference) const override;
  const TIlluminant* MeasuredIlluminant() const override { return illuminant_.get(); }
  const TObserver* MeasuredObserver() const override { return &observer_; }
  const TTriple& Values() const { return xyz_; }

 private:
  TTriple xyz_;
  TIlluminantRef illuminant_;
  TObserver observer_;
};

class TLABMeasurement : public TOneMeasurement {
 public:
  TLABMeasurement(const TTriple& lab, TIlluminantRef illuminant, const TObserver& observer, const TTriple& white,
                  const TMeasGeom& geometry = TMeasGeom(), const double* extras = nullptr, int extraCount = 0);

  std::unique_ptr<TOneMeasurement> Clone() const override;
  // Its Lab converted with its own white; -1 for another illuminant object or observer.
  int XYZ(const TIlluminant* illuminant, const TObserver* observer, TTriple* xyz) const override;
  // The stored Lab when each coordinate of `white` lies within 0.1 of its own white.
  int Lab(const TIlluminant* illuminant, const TObserver* observer, const TTriple& white, TTriple* lab) const override;
  // Fits a reflectance (mode 0) starting from the reference's spectrum.
  std::unique_ptr<TReflectionSpectrum> ToReflectionSpectrum(const TOneMeasurement* reference) const override;
  const TIlluminant* MeasuredIlluminant() const override { return illuminant_.get(); }
  const TObserver* MeasuredObserver() const override { return &observer_; }
  const TTriple& Values() const { return lab_; }
  const TTriple& White() const { return white_; }

 private:
  TTriple lab_;
  TIlluminantRef illuminant_;
  TObserver observer_;
  TTriple white_;
};

}  // namespace kcms
