// The CIE standard observers: index 0 "2 degree" (CIE 1931), index 1 "10 degree"
// (CIE 1964). Their color-matching functions are built in as the published
// 5 nm tables (380 to 780 nm) and resampled onto the grid once per process.
#pragma once

#include <cstdint>
#include <string_view>

#include "KernelCMS/Spectrum.h"

namespace kcms {

class TObserver {
 public:
  static constexpr int kCount = 2;

  TObserver() = default;  // "2 degree"
  explicit TObserver(int index);
  explicit TObserver(std::string_view name);  // matched exactly; unknown -> status 2

  int32_t Status() const { return status_; }
  int Index() const { return index_; }
  const char* Name() const { return NameOf(index_); }
  static const char* NameOf(int index);  // "" for an unknown index

  bool operator==(const TObserver& o) const { return index_ == o.index_; }

  // x̄, ȳ, z̄ as sampled spectra on the grid (shared, never freed); null when invalid.
  const TSpectrum* ColorMatching(int component) const;

 private:
  int index_ = 0;
  int32_t status_ = kCmsOk;
};

}  // namespace kcms
