// Spectra on the engine's spectral grid: 36 bands from 380 nm to 730 nm in 10 nm
// steps. Every spectrum, whatever its own sampling, is resampled onto the grid
// when it is built; all colorimetry works on the grid values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "KernelCMS/Status.h"

namespace kcms {

inline constexpr int kGridBands = 36;
inline constexpr double kGridFirst = 380.0;
inline constexpr double kGridLast = 730.0;
inline constexpr double kGridStep = 10.0;
inline constexpr int kMaxSpectrumSamples = 1024;
inline constexpr double kGridUnset = -1.0;  // a grid value not (yet) known

// A color triple: X Y Z, L* a* b*, or L* h C* (hue in radians).
using TTriple = std::array<double, 3>;

class TSpectrum {
 public:
  enum Kind : int32_t { kFixedGrid = 0, kSampled = 1 };
  struct TextForm {};
  struct PackedForm {};

  // Kind 0 with every grid value unset.
  TSpectrum();
  TSpectrum(const TSpectrum& other);
  TSpectrum& operator=(const TSpectrum& other);
  TSpectrum(TSpectrum&& other) noexcept = default;
  TSpectrum& operator=(TSpectrum&& other) noexcept = default;
  ~TSpectrum();

  // A ready grid of 36 values (kind 0).
  explicit TSpectrum(const double* grid);
  // 1 to 1024 samples (kind 1); other counts, NaN or infinite numbers give status 2.
  TSpectrum(const double* wavelengths, const double* values, int32_t count);
  // The text form: a count n, n wavelengths, n values; anything but + - . and the
  // digits separates numbers.
  TSpectrum(TextForm, std::string_view text);
  // The packed form (see Packed()); `used` receives the bytes it occupies.
  TSpectrum(PackedForm, const void* data, std::size_t size, std::size_t* used = nullptr);

  int32_t Status() const { return status_; }
  int32_t GetKind() const { return kind_; }
  int32_t SampleCount() const { return static_cast<int32_t>(values_.size()); }
  const double* Wavelengths() const { return wavelengths_.data(); }
  const double* Values() const { return values_.data(); }

  // The 36 grid values; on request the grid's first and last wavelength and band count.
  const double* Grid(double* first = nullptr, double* last = nullptr, int* bands = nullptr) const;

  // The packed form, rebuilt on each call and kept until the spectrum changes:
  // little-endian u16 kind; for kind 1 u16 count and count u16 wavelengths (floor);
  // i16 exponent e and the values as u16 mantissas m (value = m * 2^e / 65535).
  // Values below 0 pack as 0.
  const std::vector<std::uint8_t>& Packed() const;

  // Sum over the grid of the products of both spectra's values; status 2 when either is missing.
  static int InnerProduct(const TSpectrum* a, const TSpectrum* b, double* result);

 private:
  void Resample();
  void ReadText(std::string_view text);
  void ReadPacked(const void* data, std::size_t size, std::size_t* used);

  int32_t kind_ = kFixedGrid;
  std::vector<double> wavelengths_;
  std::vector<double> values_;
  std::array<double, kGridBands> grid_;
  mutable std::vector<std::uint8_t> packed_;
  int32_t status_ = kCmsOk;
};

}  // namespace kcms
