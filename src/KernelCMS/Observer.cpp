#include "KernelCMS/Observer.h"

#include <array>

#include "KernelCMS/MeasGeom.h"
#include "KernelCMS/internal/cie_tables.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

constexpr const char* kObserverNames[TObserver::kCount] = {"2 degree", "10 degree"};

// Built once per observer on first use and kept for the life of the process.
const std::array<TSpectrum, 3>& ColorMatchingOf(int index) {
  static const std::array<TSpectrum, 3>* tables[TObserver::kCount] = {
      [] {
        auto* t = new std::array<TSpectrum, 3>;
        double wl[81];
        for (int i = 0; i < 81; ++i) wl[i] = 380.0 + 5.0 * i;
        for (int c = 0; c < 3; ++c) (*t)[c] = TSpectrum(wl, kcms::kCmf[0][c], 81);
        return t;
      }(),
      [] {
        auto* t = new std::array<TSpectrum, 3>;
        double wl[81];
        for (int i = 0; i < 81; ++i) wl[i] = 380.0 + 5.0 * i;
        for (int c = 0; c < 3; ++c) (*t)[c] = TSpectrum(wl, kcms::kCmf[1][c], 81);
        return t;
      }(),
  };
  return *tables[index];
}

constexpr const char* kGeometryNames[TMeasGeom::kCount] = {
    "Ill 45, Obs 0",
    "Ill 0, Obs 45",
    "Ill Diffuse, Obs 8",
    "Ill Diffuse, Obs 8, Specular included",
    "Ill 8, Obs Diffuse",
    "Ill 8, Obs Diffuse, Specular included",
    "Ill None, Obs 0",
    "Ill 45, Obs 0, Pol Filter",
    "Ill 45, Obs 0, D65 Filter",
    "Ill 45, Obs 0, UV Filter",
    "Ill None, Obs 0, Pol Filter",
    "Ill None, Obs 0, D65 Filter",
    "Ill None, Obs 0, UV Filter",
};

}  // namespace

TObserver::TObserver(int index) {
  if (index < 0 || index >= kCount) {
    status_ = kCmsInvalidArgument;
    return;
  }
  index_ = index;
}

TObserver::TObserver(std::string_view name) {
  for (int i = 0; i < kCount; ++i) {
    if (name == kObserverNames[i]) {
      index_ = i;
      return;
    }
  }
  status_ = kCmsInvalidArgument;
}

const char* TObserver::NameOf(int index) { return index >= 0 && index < kCount ? kObserverNames[index] : ""; }

const TSpectrum* TObserver::ColorMatching(int component) const {
  if (status_ != kCmsOk || component < 0 || component > 2) return nullptr;
  return &ColorMatchingOf(index_)[static_cast<std::size_t>(component)];
}

TMeasGeom::TMeasGeom(int index) {
  if (index < 0 || index >= kCount) {
    status_ = kCmsInvalidArgument;
    return;
  }
  index_ = index;
}

TMeasGeom::TMeasGeom(std::string_view name) {
  for (int i = 0; i < kCount; ++i) {
    if (name == kGeometryNames[i]) {
      index_ = i;
      return;
    }
  }
  status_ = kCmsInvalidArgument;
}

const char* TMeasGeom::NameOf(int index) { return index >= 0 && index < kCount ? kGeometryNames[index] : ""; }

int TMeasGeom::IndexFromName(std::string_view name) {
  for (int i = 0; i < kCount; ++i)
    if (km::EqualsNoCase(name, kGeometryNames[i])) return i;
  KM_ERROR("%s", "Unkown Geometry");
  return -1;
}
