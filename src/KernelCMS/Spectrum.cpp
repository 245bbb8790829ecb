/*
 * Holds a spectrum either as a fixed grid of 36 values (kind 0) or as its own samples (kind 1),
 * which Resample interpolates linearly onto the grid. It is read from raw arrays, from a text form
 * with loose separators or from a little-endian packed form. Each constructor first fills the grid
 * with kGridUnset, validates its input and records a status instead of throwing. std::bad_alloc is
 * caught and becomes status 1. Packed() rebuilds the packed form into a mutable cache on each
 * call, and ReadPacked reverses it. Grid bands that cannot be interpolated keep kGridUnset.
 */
#include "KernelCMS/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "REUSE/message.h"

namespace kcms {

namespace {

bool Finite(double v) { return std::isfinite(v); }

// Piecewise-linear interpolation over points sorted by x.
class TLinInterp {
 public:
  bool Add(double x, double y) {
    // Accepts wavelengths 0 to 1000 nm only; NaN fails too, since both comparisons are false.
    if (!(x >= 0.0 && x <= 1000.0)) return false;
    points_.emplace_back(x, y);
    return true;
  }
  void Sort() {
    // Stable, so points sharing a wavelength stay in input order.
    std::stable_sort(points_.begin(), points_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // False (and a logged message) when no value can be had at x.
  bool At(double x, double& y) const {
    if (points_.size() < 2) {
      KM_ERROR("%s : too little function points", "lin_interp");
      return false;
    }
    // hi is the first point beyond x. It is pulled back to the last segment or forward to the
    // first, so x outside the points extrapolates from the end segment. With points 0, 400, 500,
    // 1000 and x = 450, the segment is 400–500 and t = 0.5.
    auto hi = std::upper_bound(points_.begin(), points_.end(), x,
                               [](double v, const auto& p) { return v < p.first; });
    if (hi == points_.end()) --hi;
    if (hi == points_.begin()) ++hi;
    auto lo = hi - 1;
    double dx = hi->first - lo->first;
    // Two points at the same wavelength make dx zero, and the band cannot be computed.
    if (dx <= 1e-20) {
      KM_ERROR("%s : not a function !!", "lin_interp");
      return false;
    }
    // Weighted, so that no intermediate leaves the range of the two values.
    const double t = (x - lo->first) / dx;
    y = lo->second * (1.0 - t) + hi->second * t;
    return true;
  }
  std::vector<std::pair<double, double>> points_;
};

// Low byte first; bits above 16 are dropped.
void PutU16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xff));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

unsigned GetU16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8); }

}  // namespace

TSpectrum::TSpectrum() { grid_.fill(kGridUnset); }

TSpectrum::TSpectrum(const TSpectrum& other) { *this = other; }

// The packed cache is cleared rather than copied, so the next Packed() call rebuilds it from the
// copied data.
TSpectrum& TSpectrum::operator=(const TSpectrum& other) {
  if (this == &other) return *this;
  try {
    kind_ = other.kind_;
    wavelengths_ = other.wavelengths_;
    values_ = other.values_;
    grid_ = other.grid_;
    packed_.clear();
    status_ = other.status_;
  } catch (const std::bad_alloc&) {
    wavelengths_.clear();
    values_.clear();
    grid_.fill(kGridUnset);
    status_ = kCmsNoMemory;
  }
  return *this;
}

TSpectrum::~TSpectrum() { grid_.fill(kGridUnset); }

// Kind stays 0. Every one of the 36 values must be finite, or the grid stays all unset with status
// 2.
TSpectrum::TSpectrum(const double* grid) {
  grid_.fill(kGridUnset);
  if (!grid) {
    status_ = kCmsInvalidArgument;
    return;
  }
  for (int i = 0; i < kGridBands; ++i) {
    if (!Finite(grid[i])) {
      status_ = kCmsInvalidArgument;
      return;
    }
  }
  std::copy(grid, grid + kGridBands, grid_.begin());
}

TSpectrum::TSpectrum(const double* wavelengths, const double* values, int32_t count) {
  grid_.fill(kGridUnset);
  kind_ = kSampled;
  // The count is checked before either array is read.
  if (!wavelengths || !values || count < 1 || count > kMaxSpectrumSamples) {
    status_ = kCmsInvalidArgument;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!Finite(wavelengths[i]) || !Finite(values[i])) {
      status_ = kCmsInvalidArgument;
      return;
    }
  }
  try {
    wavelengths_.assign(wavelengths, wavelengths + count);
    values_.assign(values, values + count);
  } catch (const std::bad_alloc&) {
    wavelengths_.clear();
    values_.clear();
    status_ = kCmsNoMemory;
    return;
  }
  Resample();
}

TSpectrum::TSpectrum(TextForm, std::string_view text) {
  grid_.fill(kGridUnset);
  kind_ = kSampled;
  try {
    ReadText(text);
  } catch (const std::bad_alloc&) {
    wavelengths_.clear();
    values_.clear();
    status_ = kCmsNoMemory;
  }
}

void TSpectrum::ReadText(std::string_view text) {
  std::size_t pos = 0;
  // Only signs, dots and digits form tokens, so "1-2" is one token, which the full-parse checks
  // below reject.
  auto isNum = [](char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); };
  // Next number as its text; empty at the end.
  auto next = [&]() -> std::string {
    while (pos < text.size() && !isNum(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && isNum(text[pos])) ++pos;
    return std::string(text.substr(start, pos - start));
  };
  std::string tok = next();
  char* end = nullptr;
  // The count must parse completely in base 10, so "3.0" or "3x" fails.
  long n = tok.empty() ? 0 : std::strtol(tok.c_str(), &end, 10);
  if (tok.empty() || *end != '\0' || n < 1 || n > kMaxSpectrumSamples) {
    status_ = kCmsInvalidArgument;
    return;
  }
  std::vector<double> nums;
  nums.reserve(static_cast<std::size_t>(2 * n));
  // Reads exactly 2n numbers and ignores any text after them. Fewer numbers give status 2.
  for (long i = 0; i < 2 * n; ++i) {
    tok = next();
    if (tok.empty()) break;
    double v = std::strtod(tok.c_str(), &end);
    if (*end != '\0' || !Finite(v)) {
      status_ = kCmsInvalidArgument;
      return;
    }
    nums.push_back(v);
  }
  if (static_cast<long>(nums.size()) != 2 * n) {
    status_ = kCmsInvalidArgument;
    return;
  }
  // The first n numbers are wavelengths and the rest are values: "2 400 500 0.1 0.2" samples 0.1
  // at 400 nm and 0.2 at 500 nm.
  wavelengths_.assign(nums.begin(), nums.begin() + n);
  values_.assign(nums.begin() + n, nums.end());
  Resample();
}

TSpectrum::TSpectrum(PackedForm, const void* data, std::size_t size, std::size_t* used) {
  grid_.fill(kGridUnset);
  if (used) *used = 0;
  try {
    ReadPacked(data, size, used);
  } catch (const std::bad_alloc&) {
    wavelengths_.clear();
    values_.clear();
    grid_.fill(kGridUnset);
    status_ = kCmsNoMemory;
  }
}

void TSpectrum::ReadPacked(const void* data, std::size_t size, std::size_t* used) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || size < 2) {
    status_ = kCmsInvalidArgument;
    return;
  }
  // A kind above 1 is kept in kind_ but gives status 3.
  unsigned kind = GetU16(p);
  if (kind > 1) {
    kind_ = static_cast<int32_t>(kind);
    status_ = kCmsMissingArgument;  // invalid kind
    return;
  }
  kind_ = static_cast<int32_t>(kind);
  std::size_t off = 2;
  // Kind 0 always carries 36 values and has no wavelength block.
  std::size_t n = kGridBands;
  if (kind == kSampled) {
    if (size < off + 2) {
      status_ = kCmsInvalidArgument;
      return;
    }
    n = GetU16(p + off);
    off += 2;
    // Also ensures the n 16-bit wavelengths fit in the buffer before they are read.
    if (n < 1 || n > static_cast<std::size_t>(kMaxSpectrumSamples) || size < off + 2 * n) {
      status_ = kCmsInvalidArgument;
      return;
    }
    wavelengths_.resize(n);
    for (std::size_t i = 0; i < n; ++i) wavelengths_[i] = GetU16(p + off + 2 * i);
    off += 2 * n;
  }
  // Room for the exponent and n mantissas.
  if (size < off + 2 + 2 * n) {
    wavelengths_.clear();
    status_ = kCmsInvalidArgument;
    return;
  }
  // The 16 bits are read as signed, so 0xFFFF is -1.
  int e = static_cast<std::int16_t>(GetU16(p + off));
  off += 2;
  // Exponents outside what the writer produces would give infinities or denormal garbage.
  if (e < -127 || e > 1023) {
    wavelengths_.clear();
    status_ = kCmsInvalidArgument;
    return;
  }
  // value = m · 2^e / 65535. With e = 0, m = 65535 gives 1.0 and m = 0 gives 0.
  double scale = std::ldexp(1.0, e) / 65535.0;
  std::vector<double> vals(n);
  for (std::size_t i = 0; i < n; ++i) vals[i] = GetU16(p + off + 2 * i) * scale;
  off += 2 * n;
  // Counts the kind, count, wavelengths, exponent and mantissas. It stays 0 whenever the input is
  // rejected.
  if (used) *used = off;
  // Kind-0 values go straight into the grid without resampling, and wavelengths_ and values_ stay
  // empty.
  if (kind == kFixedGrid) {
    std::copy(vals.begin(), vals.end(), grid_.begin());
    return;
  }
  values_ = std::move(vals);
  Resample();
}

// Any sample outside 0 to 1000 nm gives status 4 with the whole grid unset.
void TSpectrum::Resample() {
  packed_.clear();
  grid_.fill(kGridUnset);
  TLinInterp li;
  try {
    li.points_.reserve(values_.size() + 2);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (!li.Add(wavelengths_[i], values_[i])) {
        status_ = kCmsResampleFailed;
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    status_ = kCmsNoMemory;
    return;
  }
  li.Sort();
  if (!li.points_.empty()) {
    // Held constant beyond the sampled range (room was reserved above).
    double first = li.points_.front().second, last = li.points_.back().second;
    // The padding points at 0 and 1000 nm hold the end values, so bands outside the sampled range
    // take the nearest sample. With samples from 400 to 700 nm, the 380 nm band gets the 400 nm
    // value.
    li.points_.insert(li.points_.begin(), {0.0, first});
    li.points_.emplace_back(1000.0, last);
  }
  for (int i = 0; i < kGridBands; ++i) {
    double y;
    // A band whose interpolation fails keeps kGridUnset.
    if (li.At(kGridFirst + kGridStep * i, y)) grid_[i] = y;
  }
}

// Returns the internal array whatever the status.
const double* TSpectrum::Grid(double* first, double* last, int* bands) const {
  if (first) *first = kGridFirst;
  if (last) *last = kGridLast;
  if (bands) *bands = kGridBands;
  return grid_.data();
}

const std::vector<std::uint8_t>& TSpectrum::Packed() const {
  packed_.clear();
  try {
    // Kind 1 packs its own samples; kind 0 packs the grid.
    const double* vals = kind_ == kSampled ? values_.data() : grid_.data();
    std::size_t n = kind_ == kSampled ? values_.size() : static_cast<std::size_t>(kGridBands);
    packed_.reserve(6 + 4 * n);
    PutU16(packed_, kind_ == kSampled ? 1u : 0u);
    if (kind_ == kSampled) {
      PutU16(packed_, static_cast<unsigned>(n));
      for (std::size_t i = 0; i < n; ++i) {
        // Wavelengths are floored and clamped, so 412.7 packs as 412.
        double w = std::floor(wavelengths_[i]);
        PutU16(packed_, static_cast<unsigned>(std::clamp(w, 0.0, 65535.0)));
      }
    }
    // Finds the smallest e from -127, capped at 1023, with every value below 2^e. A largest value
    // of 0.8 gives e = 0; exactly 1.0 gives e = 1. Negative values never raise e.
    int e = -127;
    for (std::size_t i = 0; i < n; ++i)
      while (vals[i] >= std::ldexp(1.0, e) && e < 1023) ++e;
    PutU16(packed_, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(e))));
    double scale = 65535.0 / std::ldexp(1.0, e);
    for (std::size_t i = 0; i < n; ++i) {
      // A value read from a packed form is a whole mantissa up to the rounding
      // of the product: it packs to that mantissa again, not to the one below.
      const double x = vals[i] * scale, whole = std::nearbyint(x);
      // Without this, 32768 read back and rescaled could come out as 32767.99999 and floor to
      // 32767.
      double m = std::fabs(x - whole) < 1e-6 ? whole : std::floor(x);
      // Negative values clamp to mantissa 0.
      PutU16(packed_, static_cast<unsigned>(std::clamp(m, 0.0, 65535.0)));
    }
  } catch (const std::bad_alloc&) {
    packed_.clear();
  }
  return packed_;
}

// Uses only the two grids, so kind-1 spectra contribute their resampled values. The spectra's
// statuses are not consulted.
int TSpectrum::InnerProduct(const TSpectrum* a, const TSpectrum* b, double* result) {
  if (!a || !b || !result) return kCmsInvalidArgument;
  double s = 0;
  for (int i = 0; i < kGridBands; ++i) s += a->grid_[i] * b->grid_[i];
  *result = s;
  return kCmsOk;
}

}  // namespace kcms
