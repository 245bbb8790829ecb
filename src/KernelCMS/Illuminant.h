// Illuminants (relative spectral power distributions) and the factory that
// holds those of the engine's data tree.
//
// Illuminant file (extension "ill", 4 to 2048 bytes): "KMIL", then "TEXT" or "V100".
//   TEXT: control bytes and bytes >= 128 skipped; the name up to the next line end
//         (shorter than 1024 characters), then the text spectrum.
//   V100: one byte name length L, L name bytes, the packed spectrum at the next even offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KernelCMS/Spectrum.h"

namespace kcms {

class TIlluminant {
 public:
  // Reads an illuminant file. Status: 0 valid, 1 out of memory, 2 no file name or
  // an extension other than "ill", 4 unreadable, 5 bad size or content, else the
  // status of its spectrum.
  explicit TIlluminant(const std::string& path);
  TIlluminant(std::string name, const TSpectrum& spectrum);

  int32_t Status() const { return status_; }
  const std::string& Name() const { return name_; }
  const TSpectrum& Spectrum() const { return spectrum_; }

  // Correlated color temperature in K (Robertson, 2 degree observer), rounded to
  // the nearest 10 K; -1 when it cannot be determined.
  double Temperature() const;

  // The file forms; both return an empty string when the illuminant cannot be
  // written that way (name too long, spectrum too large for 2048 bytes; for
  // the text form also an empty name or one with bytes the reader skips).
  std::string ToTextFile() const;
  std::string ToV100File() const;

 private:
  void Parse(const std::string& bytes);

  std::string name_;
  TSpectrum spectrum_;
  int32_t status_ = kCmsOk;
};

using TIlluminantRef = std::shared_ptr<const TIlluminant>;

class TIlluminantFactory {
 public:
  // Opens every regular file of `folder` as an illuminant and adds the valid ones;
  // returns the number added.
  int LoadFolder(const std::string& folder);
  void Add(TIlluminantRef illuminant);

  // By name, ignoring ASCII case. "CIE Illuminant D50" falls back to "D50" with a
  // warning. Null (and a logged message) when not found.
  TIlluminantRef Find(std::string_view name) const;
  // By temperature: the name "D%2d" of round(kelvin / 100).
  TIlluminantRef FindByTemperature(double kelvin) const;

  std::size_t Count() const { return list_.size(); }
  TIlluminantRef At(std::size_t i) const { return i < list_.size() ? list_[i] : nullptr; }
  // Iteration in load order: First(), then Next(previous) until null.
  TIlluminantRef First() const { return At(0); }
  TIlluminantRef Next(const TIlluminant* previous) const;
  void Clear() { list_.clear(); }

 private:
  std::vector<TIlluminantRef> list_;
};

inline constexpr const char* kDefaultIlluminantName = "CIE Illuminant D50";

}  // namespace kcms
