/*
 * Maps an observer's index or exact name to one of two entries and serves that observer's three
 * color-matching functions as spectra on the grid. A failed constructor sets status 2 and leaves
 * the index at 0. ColorMatching then returns null. Each table is built from 81 samples at 380 + 5
 * i nm and resampled when it is constructed.
 */
#include "KernelCMS/Observer.h"

#include <array>

#include "KernelCMS/internal/cie_tables.h"

namespace kcms {

namespace {

constexpr const char* kObserverNames[TObserver::kCount] = {"2 degree", "10 degree"};

// Built once per observer on first use and kept for the life of the process.
const std::array<TSpectrum, 3>& ColorMatchingOf(int index) {
  // The first call of ColorMatchingOf runs both lambdas, so both observers' tables are built
  // together. C++ static-local initialization runs this only once, even across threads, and the
  // tables are never freed.
  static const std::array<TSpectrum, 3>* tables[TObserver::kCount] = {
      [] {
        auto* t = new std::array<TSpectrum, 3>;
        double wl[81];
        // i = 0..80 gives 380, 385, … 780 nm, one wavelength for each of the 81 values taken from
        // a kCmf row.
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

// An index outside 0..kCount-1 gives an empty string, never null.
const char* TObserver::NameOf(int index) { return index >= 0 && index < kCount ? kObserverNames[index] : ""; }

const TSpectrum* TObserver::ColorMatching(int component) const {
  // Invalid objects and components outside 0..2 get null; otherwise the pointer refers to the
  // shared process-wide table.
  if (status_ != kCmsOk || component < 0 || component > 2) return nullptr;
  return &ColorMatchingOf(index_)[static_cast<std::size_t>(component)];
}

}  // namespace kcms
