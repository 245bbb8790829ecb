// The named measurement geometries (13 of them, index 0 to 12).
#pragma once

#include <cstdint>
#include <string_view>

#include "KernelCMS/Spectrum.h"

namespace kcms {

class TMeasGeom {
 public:
  static constexpr int kCount = 13;

  TMeasGeom() = default;  // "Ill 45, Obs 0"
  explicit TMeasGeom(int index);               // above 12: index 0 and status 2
  explicit TMeasGeom(std::string_view name);   // matched exactly; unknown -> status 2

  int32_t Status() const { return status_; }
  int Index() const { return index_; }
  const char* Name() const { return NameOf(index_); }
  static const char* NameOf(int index);  // "" for an unknown index

  // Index of a geometry name, ignoring ASCII case; -1 (and a logged message) when unknown.
  static int IndexFromName(std::string_view name);

  bool operator==(const TMeasGeom& o) const { return index_ == o.index_; }

 private:
  int index_ = 0;
  int32_t status_ = kCmsOk;
};

}  // namespace kcms
