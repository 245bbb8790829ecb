// Gamut mapping: what a destination process reproduces in place of a color
// its inverse conversion reports outside its gamut (negative distance).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CMS/Proc.h"

namespace cms {

// XYZ to device values with the signed gamut distance (negative outside).
using TInverseFn = std::function<bool(const double xyz[3], double* device, double& distance, const TInvOptions&)>;

// Modified Lab through the tables "LabToModLab.dat" and "ModLabToLab.dat" of
// the cmn folder; plain CIELAB when a table is missing. Table file: the grid
// size g (2..65) then g^3 lines of three encoded outputs (0..1), index
// (iL * g + ia) * g + ib; inputs and outputs encoded as L/100.390625,
// (a + 128)/255.99609375, (b + 128)/255.99609375.
class TModLab {
 public:
  // Reports "The file LabToModLab.dat is not found." (or ModLabToLab) when absent.
  bool Load(const std::string& cmnFolder);
  bool Active() const { return !to_.empty() && !from_.empty(); }
  void ToMod(const double lab[3], double out[3]) const;
  void FromMod(const double mod[3], double out[3]) const;
  // Lab clamped and encoded to 0..1 for the table lookup.
  static void Encode(const double lab[3], double enc[3]);
  static void Decode(const double enc[3], double lab[3]);

 private:
  static void Lookup(const std::vector<float>& t, int g, const double lab[3], double out[3]);
  int gTo_ = 0, gFrom_ = 0;
  std::vector<float> to_, from_;
};

class TGamutMap : public TCMSObj {
 public:
  // `inverse` defaults to the destination's own FromXYZ.
  TGamutMap(TProcPtr destination, TInverseFn inverse = {});
  // `distance` is the destination's distance for `xyz`; a color at -0.5 or
  // more is converted unchanged.
  virtual bool Map(const double xyz[3], double distance, double* device, double& finalDistance,
                   const TInvOptions& options = {}) const = 0;
  int Channels() const { return channels_; }

 protected:
  TProcPtr dest_;
  TInverseFn inverse_;
  int channels_ = 0;
};

// The destination's inverse finds the closest reproducible color itself.
class TGamutMapClosest : public TGamutMap {
 public:
  using TGamutMap::TGamutMap;
  bool Map(const double xyz[3], double distance, double* device, double& finalDistance,
           const TInvOptions& options = {}) const override;
};

// Moves the color towards a focal point on the lightness axis until it
// reaches the gamut.
class TGamutMapFocus : public TGamutMap {
 public:
  // `white`: the white of the link's illuminant and observer (null: the
  // destination's connection white); `cmnFolder` may hold the modified-Lab tables.
  TGamutMapFocus(TProcPtr destination, const double* white = nullptr, const std::string& cmnFolder = {},
                 TInverseFn inverse = {});
  bool Map(const double xyz[3], double distance, double* device, double& finalDistance,
           const TInvOptions& options = {}) const override;

  // Cusp lightness and chroma at a hue (radians), limited by white and black.
  bool CuspAt(double hue, double& lightness, double& chroma) const;
  double BlackLightness() const { return blackL_; }
  double WhiteLightness() const { return whiteL_; }
  // Reference cusp: lightness, hue, chroma.
  const std::array<double, 3>& ReferenceCusp() const { return refCusp_; }
  const std::vector<std::array<double, 3>>& Boundary() const { return boundary_; }  // L, C, h

 private:
  void ToLCh(const double xyz[3], double lch[3]) const;
  void FromLCh(const double lch[3], double xyz[3]) const;
  double white_[3];
  TModLab modLab_;
  std::vector<std::array<double, 3>> boundary_;
  double blackL_ = -1.0, whiteL_ = -1.0;
  std::array<double, 3> refCusp_{100.0, 0.0, 0.001};
  bool refValid_ = false;
};

}  // namespace cms
