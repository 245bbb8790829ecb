// CIELAB bound to one reference white, CIELCh (hue in radians), and the five
// color-difference formulas. In every difference the first color is the sample,
// the second the reference (the standard).
#pragma once

#include <cstdint>

#include "KernelCMS/Spectrum.h"

namespace kcms {

enum TDeltaEFormula : int {
  kDeltaE76 = 0,    // "CIELAB Delta E (Classic)"
  kDeltaE94 = 1,    // "Delta E 94"
  kDeltaE2000 = 2,  // "Delta E 2000"
  kDeltaECmc11 = 3, // "CMC(1:1)"
  kDeltaECmc21 = 4, // "CMC(2:1)"
};
inline constexpr int kDeltaEFormulaCount = 5;

class TColorSpaceRepresentation {
 public:
  virtual ~TColorSpaceRepresentation() = default;
};

class TLabSpace : public TColorSpaceRepresentation {
 public:
  // A negative white component becomes 0, "Invalid XYZref values" is logged and
  // the status is 2.
  explicit TLabSpace(const TTriple& white);
  TLabSpace(double xn, double yn, double zn) : TLabSpace(TTriple{xn, yn, zn}) {}
  ~TLabSpace() override = default;

  virtual int LabToXYZ(const TTriple& lab, TTriple& xyz) const;
  virtual int XYZToLab(const TTriple& xyz, TTriple& lab) const;
  // sqrt of DeltaE2XYZ, or -1 when that is negative or not a number.
  virtual double DeltaEXYZ(const TTriple& sample, const TTriple& reference, int formula) const;
  virtual double DeltaE2XYZ(const TTriple& sample, const TTriple& reference, int formula) const;
  virtual double DeltaE2Lab(const TTriple& sample, const TTriple& reference, int formula) const;
  virtual int32_t Status() const { return status_; }

  const TTriple& White() const { return white_; }

  int XYZToLCh(const TTriple& xyz, TTriple& lch) const;
  int LChToXYZ(const TTriple& lch, TTriple& xyz) const;

  static void LabToLCh(const TTriple& lab, TTriple& lch);
  static void LChToLab(const TTriple& lch, TTriple& lab);

  // Squared difference of two Lab triples (no white needed); -1 for an unknown formula.
  static double SquaredDifference(const TTriple& sample, const TTriple& reference, int formula);
  static double Difference(const TTriple& sample, const TTriple& reference, int formula);

  // The formula names, index 0 to 4; `count` receives 5.
  static const char* const* FormulaNames(int* count = nullptr);

  // A Lab relative to white w0 expressed relative to white w1.
  static TTriple Rereference(const TTriple& lab, const TTriple& w0, const TTriple& w1);
  // XYZ carried from one white to another, keeping its Lab values.
  static TTriple CarryXYZ(const TTriple& xyz, const TTriple& fromWhite, const TTriple& toWhite);
  // Distance in the f-space (L, L + 116 a/500, L - 116 b/200): the length of `a`;
  // with `b` the distance a-b; with `c` as well d(a,b)/d(b,c) (0 when d(b,c)^2 < 1e-20).
  static double FSpaceDistance(const TTriple& a, const TTriple* b = nullptr, const TTriple* c = nullptr);

  // The cube-root function of the conversion, with its published constants.
  static double F(double t);

 private:
  TTriple white_;
  int32_t status_ = kCmsOk;
};

}  // namespace kcms
