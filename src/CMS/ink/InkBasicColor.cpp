// Basic color services: what an ink needs when no full color engine is attached.
// Spectra are weighted with CIE Illuminant D50 and the 2 degree observer
// (10 nm sampling, white Y = 100); "calibrator" is sRGB adapted to D50.
#include <algorithm>
#include <cmath>

#include "CMS/InkColor.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

// D50 x CIE 1931 2 degree, 380..730 nm, normalised to Y = 100 for the perfect white.
constexpr double kWeights[kSpectralBands][3] = {
    {0.00319053, 0.00009096, 0.01504309},
    {0.01203651, 0.00034041, 0.05687770},
    {0.06715800, 0.00185846, 0.31842563},
    {0.23401770, 0.00650796, 1.11549692},
    {0.76753301, 0.02284664, 3.68744838},
    {1.56208409, 0.06382591, 7.62389471},
    {2.47994078, 0.16377236, 12.44000615},
    {2.79077851, 0.31543600, 14.71019189},
    {2.50803606, 0.51747649, 14.39619599},
    {1.69978119, 0.79159548, 11.20345133},
    {0.86673771, 1.25986906, 7.36736207},
    {0.28033975, 1.82181426, 4.07399075},
    {0.04463949, 2.94256210, 2.47794703},
    {0.08552070, 4.62547447, 1.45477149},
    {0.58482811, 6.56279374, 0.72329373},
    {1.60855130, 8.37807386, 0.40976751},
    {2.78655950, 9.15419340, 0.19479049},
    {4.22110075, 9.68920424, 0.08521083},
    {5.65930416, 9.47183791, 0.03712580},
    {7.08790197, 8.85406465, 0.01953102},
    {8.62670913, 8.19080753, 0.01553430},
    {9.13475948, 6.73780856, 0.00979074},
    {9.87897844, 5.86860798, 0.00744039},
    {9.47737632, 4.75475792, 0.00321395},
    {8.05254155, 3.59063572, 0.00179061},
    {5.85232784, 2.41417634, 0.00045550},
    {4.21258992, 1.64591033, 0.00018810},
    {2.58271317, 0.97478063, 0.00000000},
    {1.54149926, 0.57023320, 0.00000000},
    {0.85695859, 0.31376058, 0.00000000},
    {0.44121696, 0.16037392, 0.00000000},
    {0.18886369, 0.06830709, 0.00000000},
    {0.09904963, 0.03576863, 0.00000000},
    {0.05120724, 0.01849187, 0.00000000},
    {0.02119677, 0.00765454, 0.00000000},
    {0.01187088, 0.00428679, 0.00000000}
};

// Sums each weight column, which is the XYZ of a spectrum of 1.0 in every band, since ToXYZ is the
// same weighted sum.
struct White {
  double x = 0, y = 0, z = 0;
  White() {
    for (const auto& w : kWeights) {
      x += w[0];
      y += w[1];
      z += w[2];
    }
  }
};
// Function-local static: built once on first use, with initialization the language makes
// thread-safe.
const White& WhitePoint() {
  static const White w;
  return w;
}

// CIE lightness function: cube root above the CIE threshold e, linear segment of slope k below it;
// t = 1 gives 1.
double LabF(double t) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}
// Inverse of LabF, choosing the branch from the cubed value so both functions switch at the same
// point.
double LabFInv(double f) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  double f3 = f * f * f;
  return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

// Works relative to the weighting white point, so the perfect reflector maps to L = 100, a = b =
// 0.
void XYZToLab(const double xyz[3], double lab[3]) {
  const White& w = WhitePoint();
  double fx = LabF(xyz[0] / w.x), fy = LabF(xyz[1] / w.y), fz = LabF(xyz[2] / w.z);
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}

// Exact inverse of XYZToLab against the same white point.
void LabToXYZ(const double lab[3], double xyz[3]) {
  const White& w = WhitePoint();
  double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
  xyz[0] = LabFInv(fx) * w.x;
  xyz[1] = LabFInv(fy) * w.y;
  xyz[2] = LabFInv(fz) * w.z;
}

// sRGB transfer curves; the linear segments avoid the power function near zero.
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Every process, illuminant and observer name is matched ignoring case.
bool Is(std::string_view a, std::string_view b) { return km::EqualsNoCase(a, b); }

// Handles only the processes spec, xyz, lab, lab_wp and calibrator, under one illuminant and
// observer; intent is never used.
class BasicServices final : public IInkColorServices {
 public:
  // No conversion into spectra: only spectral records with exactly kSpectralBands values pass
  // through.
  bool ToSpectrum(const TColorRecord& r, std::vector<double>& spectrum) const override {
    if (!Is(r.process, "spec") || r.values.size() != kSpectralBands) return false;
    spectrum = r.values;
    return true;
  }

  // An empty illuminant or observer means the default; any other name must equal the default,
  // otherwise an error is logged.
  bool SupportedCondition(std::string_view illuminant, std::string_view observer) const {
    if (!illuminant.empty() && !Is(illuminant, DefaultIlluminant())) {
      KM_ERROR("%s : illuminant %.*s is not available", "InkColor", static_cast<int>(illuminant.size()),
               illuminant.data());
      return false;
    }
    if (!observer.empty() && !Is(observer, DefaultObserver())) {
      KM_ERROR("%s : observer %.*s is not available", "InkColor", static_cast<int>(observer.size()),
               observer.data());
      return false;
    }
    return true;
  }

  // Spectra are weighted sums over all bands; other processes need at least three values and
  // ignore any extras; lab and lab_wp are treated alike; unknown processes fail.
  bool ToXYZ(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double xyz[3]) const override {
    if (!SupportedCondition(illuminant, observer)) return false;
    if (Is(r.process, "spec")) {
      if (r.values.size() != kSpectralBands) return false;
      xyz[0] = xyz[1] = xyz[2] = 0.0;
      for (int i = 0; i < kSpectralBands; ++i)
        for (int c = 0; c < 3; ++c) xyz[c] += kWeights[i][c] * r.values[static_cast<std::size_t>(i)];
      return true;
    }
    if (r.values.size() < 3) return false;
    if (Is(r.process, "xyz")) {
      std::copy_n(r.values.begin(), 3, xyz);
      return true;
    }
    if (Is(r.process, "lab") || Is(r.process, "lab_wp")) {
      LabToXYZ(r.values.data(), xyz);
      return true;
    }
    if (Is(r.process, "calibrator")) {
      static constexpr double m[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                         {0.2225045, 0.7168786, 0.0606169},
                                         {0.0139322, 0.0971045, 0.7141733}};
      double lin[3];
      // Values are clamped to 0..1 before decoding, so out-of-range RGB cannot produce
      // out-of-range light.
      for (int c = 0; c < 3; ++c) lin[c] = SrgbDecode(std::clamp(r.values[static_cast<std::size_t>(c)], 0.0, 1.0));
      for (int i = 0; i < 3; ++i) xyz[i] = 100.0 * (m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]);
      return true;
    }
    return false;
  }

  // Lab records are returned as stored; all others go through XYZ and then Lab against the same
  // white point.
  bool ToLab(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double lab[3]) const override {
    if ((Is(r.process, "lab") || Is(r.process, "lab_wp")) && r.values.size() >= 3 &&
        SupportedCondition(illuminant, observer)) {
      std::copy_n(r.values.begin(), 3, lab);
      return true;
    }
    double xyz[3];
    if (!ToXYZ(r, illuminant, observer, xyz)) return false;
    XYZToLab(xyz, lab);
    return true;
  }

  bool HasProcess(std::string_view p) const override {
    return Is(p, "spec") || Is(p, "lab") || Is(p, "lab_wp") || Is(p, "xyz") || Is(p, "calibrator");
  }
  // Unknown processes report 0 channels.
  int ChannelCount(std::string_view p) const override {
    if (Is(p, "spec")) return kSpectralBands;
    return HasProcess(p) ? 3 : 0;
  }
  // The process is not checked: anything but calibrator gets the range 0 to 100.
  void ValueRange(std::string_view p, double& lo, double& hi) const override {
    lo = 0.0;
    hi = Is(p, "calibrator") ? 1.0 : 100.0;
  }
  bool SeparatesFromLab(std::string_view p, int) const override { return Is(p, "lab") || Is(p, "lab_wp"); }

  // For xyz and lab the gamut distance is always 0; for calibrator it is minus the largest excess
  // of a linear channel beyond 0..1, so linear 1.2 gives -0.2 and encodes to 1.0 when correction
  // is on.
  bool FromXYZ(std::string_view p, const double xyz[3], std::string_view illuminant, std::string_view observer,
               int intent, bool gamutCorrection, std::vector<double>& values,
               double& gamutDistance) const override {
    (void)intent;
    if (!SupportedCondition(illuminant, observer)) return false;
    gamutDistance = 0.0;
    if (Is(p, "xyz")) {
      values.assign(xyz, xyz + 3);
      return true;
    }
    if (Is(p, "lab") || Is(p, "lab_wp")) {
      values.resize(3);
      XYZToLab(xyz, values.data());
      return true;
    }
    if (!Is(p, "calibrator")) return false;
    static constexpr double m[3][3] = {{3.1338561, -1.6168667, -0.4906146},
                                       {-0.9787684, 1.9161415, 0.0334540},
                                       {0.0719453, -0.2289914, 1.4052427}};
    values.resize(3);
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
      double lin = (m[i][0] * xyz[0] + m[i][1] * xyz[1] + m[i][2] * xyz[2]) / 100.0;
      double over = lin < 0.0 ? -lin : (lin > 1.0 ? lin - 1.0 : 0.0);
      worst = std::max(worst, over);
      if (gamutCorrection) lin = std::clamp(lin, 0.0, 1.0);
      // Without correction, negative linear values keep their sign through the encoding instead of
      // failing.
      values[static_cast<std::size_t>(i)] = lin < 0.0 ? -SrgbEncode(-lin) : SrgbEncode(lin);
    }
    // The distance reflects the uncorrected values even when correction clamped them, which is
    // what lets GetValue see that a result is out of gamut.
    gamutDistance = worst > 1e-9 ? -worst : 0.0;
    return true;
  }

  // Media-white-relative Lab is decoded against the same white point as plain Lab, so both
  // processes give the same values here.
  bool FromLabMWP(std::string_view p, const double lab[3], std::string_view illuminant, std::string_view observer,
                  int intent, bool gamutCorrection, std::vector<double>& values,
                  double& gamutDistance) const override {
    double xyz[3];
    LabToXYZ(lab, xyz);
    return FromXYZ(p, xyz, illuminant, observer, intent, gamutCorrection, values, gamutDistance);
  }
};

}  // namespace

// Returns one shared instance created on first use; TInkRep's default constructor attaches it, so
// every rep shares it unless its context is replaced.
std::shared_ptr<IInkColorServices> InkBasicColorServices() {
  static const std::shared_ptr<IInkColorServices> services = std::make_shared<BasicServices>();
  return services;
}
