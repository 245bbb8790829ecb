/*
 * Maps colors that lie outside a destination process's gamut back into it, then turns them into
 * device values. TModLab can bend Lab through a pair of 3D lookup tables read from text files, so
 * that lightness, chroma and hue are measured in that bent space. TGamutMap keeps the destination
 * and an inverse function, which defaults to the destination's FromXYZ. TGamutMapClosest only
 * calls that inverse. TGamutMapFocus first builds a hue boundary of the most chromatic points and
 * the black and white lightness. Its Map then walks the color toward a focal point on the
 * lightness axis, calling the inverse at each step, and at the end pulls channels that are close
 * to solid onto the solid.
 */
#include "CMS/GamutMap.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "CMS/internal/colormath.h"
#include "REUSE/files.h"
#include "REUSE/interp.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace cms {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLMax = 100.390625, kABScale = 255.99609375;

// The file is plain text: a grid size g from 2 to 65, followed by g*g*g*3 finite numbers. For
// example, g = 33 needs 107811 values. A short file or any non-finite value fails.
bool ReadTable(const std::string& path, int& g, std::vector<float>& t) {
  auto data = km::ReadFile(path);
  if (!data) return false;
  std::istringstream in(*data);
  if (!(in >> g) || g < 2 || g > 65) return false;
  t.resize(static_cast<std::size_t>(g) * g * g * 3);
  for (auto& v : t) {
    double d;
    if (!(in >> d) || !std::isfinite(d)) return false;
    v = static_cast<float>(d);
  }
  return true;
}
}  // namespace

// ---- modified Lab ----

bool TModLab::Load(const std::string& cmn) {
  // Both tables are emptied first, so tables from an earlier Load never outlive a failed one.
  to_.clear();
  from_.clear();
  bool ok = true;
  for (const char* name : {"LabToModLab.dat", "ModLabToLab.dat"}) {
    const std::string path = platform::JoinPath(cmn, name);
    // The table is chosen by the file name's first letter, so "LabToModLab.dat" fills to_ and
    // gTo_.
    const bool isTo = name[0] == 'L';
    // An empty folder counts as a missing file.
    if (cmn.empty() || !platform::PathExists(path)) {
      KM_INFO("TModLab::Load: The file %s is not found.", name);
      ok = false;
      continue;
    }
    if (!ReadTable(path, isTo ? gTo_ : gFrom_, isTo ? to_ : from_)) {
      KM_ERROR("TModLab::Load: Invalid file format: %s", path.c_str());
      ok = false;
    }
  }
  // If either file fails, both tables are cleared, so a half-loaded pair never remains.
  if (!ok) to_.clear(), from_.clear();
  return ok;
}

void TModLab::Encode(const double lab[3], double enc[3]) {
  // Scales Lab to grid coordinates in 0..1. For example, L 50 becomes about 0.498, and a = 0
  // becomes 128 / 255.996, about 0.5.
  enc[0] = std::clamp(lab[0], 0.0, kLMax) / kLMax;
  enc[1] = (std::clamp(lab[1], -128.0, 127.996) + 128.0) / kABScale;
  enc[2] = (std::clamp(lab[2], -128.0, 127.996) + 128.0) / kABScale;
}

void TModLab::Decode(const double enc[3], double lab[3]) {
  lab[0] = enc[0] * kLMax;
  lab[1] = enc[1] * kABScale - 128.0;
  lab[2] = enc[2] * kABScale - 128.0;
}

void TModLab::Lookup(const std::vector<float>& t, int g, const double lab[3], double out[3]) {
  double e[3], r[3];
  Encode(lab, e);
  // Multilinear interpolation on a uniform g-cubed grid with three outputs, fed encoded
  // coordinates; the result is decoded back to Lab units.
  km::Interpolate(km::TGrid::Uniform(3, g, 3), t.data(), e, r, km::TGridInterp::Multilinear);
  Decode(r, out);
}

void TModLab::ToMod(const double lab[3], double out[3]) const {
  // With no tables active the mapping is the identity.
  if (!Active()) {
    std::copy(lab, lab + 3, out);
    return;
  }
  Lookup(to_, gTo_, lab, out);
}

void TModLab::FromMod(const double mod[3], double out[3]) const {
  if (!Active()) {
    std::copy(mod, mod + 3, out);
    return;
  }
  Lookup(from_, gFrom_, mod, out);
}

// ---- TGamutMap ----

TGamutMap::TGamutMap(TProcPtr destination, TInverseFn inverse) : dest_(std::move(destination)), inverse_(std::move(inverse)) {
  // A missing destination sets status_, and after that every Map returns false.
  if (!dest_) {
    status_ = 1;
    return;
  }
  channels_ = dest_->Channels();
  // The default inverse captures a raw pointer to the destination, which stays alive because dest_
  // owns it.
  if (!inverse_) {
    TProc* p = dest_.get();
    inverse_ = [p](const double xyz[3], double* dev, double& d, const TInvOptions& o) { return p->FromXYZ(xyz, dev, d, o); };
  }
}

// Ignores the distance and leaves the whole search to the inverse.
bool TGamutMapClosest::Map(const double xyz[3], double, double* device, double& finalDistance,
                           const TInvOptions& options) const {
  if (status_) return false;
  return inverse_(xyz, device, finalDistance, options);
}

// ---- TGamutMapFocus ----

TGamutMapFocus::TGamutMapFocus(TProcPtr destination, const double* white, const std::string& cmnFolder, TInverseFn inverse)
    : TGamutMap(std::move(destination), std::move(inverse)) {
  if (status_) return;
  // white_ is the white that ToLCh and FromLCh use for XYZ and Lab.
  if (white) std::copy(white, white + 3, white_);
  else dest_->ConnectionWhite(white_);
  // With no folder no tables are loaded.
  if (!cmnFolder.empty()) modLab_.Load(cmnFolder);
  // Boundary: the most chromatic point of every hue sector.
  constexpr int kSectors = 180;
  // There are 180 sectors of 2 degrees each; a chroma of -1 marks a sector that is still empty.
  std::vector<std::array<double, 3>> best(kSectors, {0.0, -1.0, 0.0});
  double dw[3];
  dest_->ConnectionWhite(dw);
  for (const auto& lab : dest_->GamutBoundaryLab()) {
    double xyz[3], lch[3];
    cms_internal::LabToXYZ(lab.data(), dw, xyz);
    ToLCh(xyz, lch);
    // Neutral points, and NaN chroma, have no hue and are skipped.
    if (!(lch[1] > 0)) continue;
    // For example, hue pi falls in sector 90. The clamp catches a hue that rounds to 2 pi.
    const int s = std::clamp(static_cast<int>(lch[2] / (2 * kPi) * kSectors), 0, kSectors - 1);
    if (lch[1] > best[static_cast<std::size_t>(s)][1]) best[static_cast<std::size_t>(s)] = {lch[0], lch[1], lch[2]};
  }
  for (const auto& b : best)
    if (b[1] > 0) boundary_.push_back(b);
  std::sort(boundary_.begin(), boundary_.end(), [](auto& a, auto& b) { return a[2] < b[2]; });
  // A wrapped copy of the last point, moved down by 2 pi, goes first, and one of the first point,
  // moved up by 2 pi, goes last. CuspAt can then interpolate across hue 0. For example, hues 0.1
  // and 6.2 gain -0.083 and 6.383.
  if (!boundary_.empty()) {
    auto first = boundary_.front(), last = boundary_.back();
    first[2] += 2 * kPi;
    last[2] -= 2 * kPi;
    boundary_.insert(boundary_.begin(), last);
    boundary_.push_back(first);
  }
  double xyz[3], lch[3];
  // blackL_ and whiteL_ change only when the destination reports the point.
  if (dest_->BlackPoint(xyz)) {
    ToLCh(xyz, lch);
    blackL_ = lch[0];
  }
  if (dest_->WhitePoint(xyz)) {
    ToLCh(xyz, lch);
    whiteL_ = lch[0];
  }
  // The reference cusp is the boundary point with the smallest (L - blackL_) / C, the flattest
  // line from black. For example, with blackL_ 0, the point (60, 80) gives 0.75 and beats (90,
  // 20), which gives 4.5. The starting ratio is a large sentinel.
  double ratio = (100.0 - std::max(blackL_, 0.0)) / 0.001;
  for (const auto& b : boundary_) {
    const double r = (b[0] - blackL_) / b[1];
    if (b[1] > 0 && r < ratio) {
      ratio = r;
      refCusp_ = {b[0], b[2], b[1]};
      refValid_ = true;
    }
  }
}

void TGamutMapFocus::ToLCh(const double xyz[3], double lch[3]) const {
  double lab[3], mod[3];
  cms_internal::XYZToLab(xyz, white_, lab);
  modLab_.ToMod(lab, mod);
  lch[0] = mod[0];
  lch[1] = std::hypot(mod[1], mod[2]);
  double h = std::atan2(mod[2], mod[1]);
  if (h < 0) h += 2 * kPi;
  lch[2] = h;
}

void TGamutMapFocus::FromLCh(const double lch[3], double xyz[3]) const {
  const double mod[3] = {lch[0], lch[1] * std::cos(lch[2]), lch[1] * std::sin(lch[2])};
  double lab[3];
  modLab_.FromMod(mod, lab);
  cms_internal::LabToXYZ(lab, white_, xyz);
}

// Interpolates L and C linearly between the boundary points on either side of the hue. L is then
// kept 5 inside black and white, for example 99 becomes 93 when black is 2 and white is 98. When
// white and black lie less than 10 apart, L is their midpoint.
bool TGamutMapFocus::CuspAt(double hue, double& L, double& C) const {
  if (boundary_.size() < 2) return false;
  hue = std::fmod(hue, 2 * kPi);
  if (hue < 0) hue += 2 * kPi;
  std::size_t k = 1;
  while (k < boundary_.size() - 1 && boundary_[k][2] < hue) ++k;
  const auto& a = boundary_[k - 1];
  const auto& b = boundary_[k];
  // Equal hues give t = 0.
  const double t = b[2] > a[2] ? std::clamp((hue - a[2]) / (b[2] - a[2]), 0.0, 1.0) : 0.0;
  L = a[0] + t * (b[0] - a[0]);
  C = a[1] + t * (b[1] - a[1]);
  if (whiteL_ - blackL_ < 10) {
    L = (whiteL_ + blackL_) / 2;
  } else {
    L = std::clamp(L, blackL_ + 5, whiteL_ - 5);
  }
  return true;
}

bool TGamutMapFocus::Map(const double xyz[3], double distance, double* device, double& finalDistance,
                         const TInvOptions& options) const {
  if (status_) return false;
  // A distance of -0.5 or more counts as in gamut, or close enough, and goes straight to the
  // inverse.
  if (distance >= -0.5 || boundary_.size() < 2) return inverse_(xyz, device, finalDistance, options);
  double lch[3];
  ToLCh(xyz, lch);
  double cuspL, cuspC;
  if (!CuspAt(lch[2], cuspL, cuspC)) return inverse_(xyz, device, finalDistance, options);
  // Focal point on the lightness axis, from the cusp at this hue.
  double focalL = cuspL;
  if (refValid_ && cuspC > 0) {
    // For example, with blackL_ 0, a cusp at L 60 and C 80, and a color with C 120, the focal L is
    // 45. A color at L 40 pulls this down by 0.2 * 5, to 44.
    focalL = blackL_ + (cuspL - blackL_) * (lch[1] / 2) / cuspC;
    if (focalL > lch[0]) focalL -= 0.2 * (focalL - lch[0]);
  }
  if (lch[0] > cuspL) focalL = std::clamp(focalL, cuspL, std::max(cuspL, whiteL_));
  else focalL = std::clamp(focalL, std::min(cuspL, blackL_), cuspL);
  // (cs, sn) is the unit step toward (focalL, C 0). Each step moves L by length * cs and lowers C
  // by length * sn.
  double dl = focalL - lch[0], dc = -lch[1];
  const double len = std::hypot(dl, dc);
  if (len < 1e-9) return inverse_(xyz, device, finalDistance, options);
  const double cs = dl / len, sn = -dc / len;
  const double d0 = -distance;
  double d = distance;
  double cur[3] = {lch[0], lch[1], lch[2]};
  double x[3];
  auto step = [&](double length) {
    cur[0] += length * cs;
    cur[1] = std::max(0.0, cur[1] - length * sn);
    FromLCh(cur, x);
    return inverse_(x, device, d, options);
  };
  bool ok = true;
  // Each step is as long as the current distance. The walk ends when the distance rises above -1,
  // after 200 steps, when L leaves 0..200, or when C reaches 0 at the focal L.
  for (int it = 0; it < 200 && d < -1; ++it) {
    if (!step(std::fabs(d))) return false;
    if (cur[0] < 0 || cur[0] > 200) {
      ok = false;
      break;
    }
    if (cur[1] <= 0 && std::fabs(cur[0] - focalL) < 1e-6) break;
  }
  // One more unit step follows if the color is still more than 0.01 outside.
  if (ok && d < -0.01 && !step(1.0)) return false;
  // Solid clean-up: values close to the solid become the solid.
  if (d0 >= 20) {
    double m = 0;
    for (int i = 0; i < channels_; ++i) m = std::max(m, 1 - device[i]);
    if (m >= 0.2) {
      double upper = 0.05, lower = 0.02;
      if (d0 <= 50) {
        upper = (d0 - 20) * 0.05 / 30;
        lower = (d0 - 20) * 0.02 / 30;
      }
      if (m < 0.5) {
        upper *= (m - 0.2) / 0.3;
        lower *= (m - 0.2) / 0.3;
      }
      for (int i = 0; i < std::min(channels_, 4); ++i) {
        const double u = 1 - device[i];
        if (u < lower) device[i] = 1.0;
        else if (u < upper && upper > lower) device[i] = 1 + (device[i] - 1) * (u - lower) / (upper - lower);
      }
    }
  }
  // Reports the distance from the last inverse call.
  finalDistance = d;
  return true;
}

}  // namespace cms
