// Color records of inks and the color services through which an ink turns its
// records into spectra, CIE values and process values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One color: an optional name (at most 255 bytes), the process that says what the
// coordinates are ("spec", "lab", "xyz", "lab_wp" or a library process), the coordinates.
struct TColorRecord {
  std::string name;
  std::string process;
  std::vector<double> values;
};
using CDB_DATA = TColorRecord;

inline constexpr int kSpectralBands = 36;  // 380..730 nm in 10 nm steps

// What an ink needs of the color engine. The engine context supplies one; a
// basic set (spectra, Lab, XYZ, "calibrator" RGB; D50 and 2 degree) stands in
// where no full engine is attached.
class IInkColorServices {
 public:
  virtual ~IInkColorServices() = default;

  virtual std::string DefaultIlluminant() const { return "CIE Illuminant D50"; }
  virtual std::string DefaultObserver() const { return "2 degree"; }

  // Reflectance spectrum on the engine grid; false when the record has none.
  virtual bool ToSpectrum(const TColorRecord& record, std::vector<double>& spectrum) const = 0;
  // XYZ (illuminant Y = 100) and CIELAB of a record; false with a message on failure.
  virtual bool ToXYZ(const TColorRecord& record, std::string_view illuminant, std::string_view observer,
                     double xyz[3]) const = 0;
  virtual bool ToLab(const TColorRecord& record, std::string_view illuminant, std::string_view observer,
                     double lab[3]) const = 0;

  // Whether the process can be made, its channel count and value range.
  virtual bool HasProcess(std::string_view process) const = 0;
  virtual int ChannelCount(std::string_view process) const = 0;
  virtual void ValueRange(std::string_view process, double& lo, double& hi) const {
    (void)process;
    lo = 0.0;
    hi = 1.0;
  }
  // Whether the process separates from CIELAB relative to the media white
  // under the rendering intent.
  virtual bool SeparatesFromLab(std::string_view process, int intent) const = 0;
  // Conversions into a process; `gamutDistance` negative when outside the gamut.
  virtual bool FromXYZ(std::string_view process, const double xyz[3], std::string_view illuminant,
                       std::string_view observer, int intent, bool gamutCorrection,
                       std::vector<double>& values, double& gamutDistance) const = 0;
  virtual bool FromLabMWP(std::string_view process, const double lab[3], std::string_view illuminant,
                          std::string_view observer, int intent, bool gamutCorrection,
                          std::vector<double>& values, double& gamutDistance) const = 0;
};

// The basic color services (D50, 2 degree; processes "spec", "lab", "lab_wp",
// "xyz" and the display RGB process "calibrator").
std::shared_ptr<IInkColorServices> InkBasicColorServices();

namespace kcms {
class TColorimetryEngine;
}
namespace cms {
class TProcFac;
}

// Color services of the full engine: illuminants and observers of the started
// colorimetry, processes of the process factory (either may be null; the basic
// services answer then).
std::shared_ptr<IInkColorServices> InkEngineColorServices(std::shared_ptr<kcms::TColorimetryEngine> colorimetry,
                                                          std::shared_ptr<cms::TProcFac> processes);
