// ICC profiles as processes: a device profile of the data tree's `icc`
// folders (or a path a caller gives) offered through the process interface,
// so that links and strategies treat ICC devices like the engine's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CMS/ProcFac.h"
#include "ICC/ICCProf.h"

namespace cms {

class TProcICCDev : public TProc {
 public:
  // Null (reported) when the profile is no device profile the engine can evaluate.
  static std::shared_ptr<TProcICCDev> Make(const std::string& name, std::shared_ptr<icc::TICCDeviceProf> profile);
  TProcICCDev(TProcHeader header, std::shared_ptr<icc::TICCDeviceProf> profile);

  const icc::TICCDeviceProf& Profile() const { return *prof_; }
  const icc::TICCHead& ICCHeader() const { return prof_->Head(); }
  std::string ICCDescription() const { return prof_->Description(); }

  // Device values to XYZ of the connection space (D50, Y = 100) under an ICC
  // intent (0..3); intents other than absolute are relative to the media white.
  bool ToXYZIntent(const double* values, double xyz[3], int intent) const;
  // XYZ to device values through the profile's B2A table of the intent, with
  // the gamut distance of GamutDistance.
  bool FromXYZIntent(const double xyz[3], double* values, double& gamutDistance, int intent) const;
  // Negative (the colorimetric round-trip difference, at least 1) for a color
  // outside the gamut, 0 inside; the "gamt" tag decides where the profile has one.
  double GamutDistance(const double xyz[3], bool absolute = false) const;
  // Values of the "gamt" table above this are outside.
  static constexpr double kGamutTagOutside = 0.5 / 255.0;
  // The same by the engine's separation: numerical inversion of the A2B
  // table of `options.tableIntent`, with its black generation and ink limits.
  bool FromXYZInverted(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options) const;

  // The tables of the intent; they are media-relative already and map the gamut themselves.
  bool PrepareIntent(TConnIntent& intent) const override;
  bool ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const override;
  bool FromConnection(const double xyz[3], double* values, double& gamutDistance,
                      const TConnIntent& intent) const override;
  bool NeedsGamutMap() const override { return false; }
  // The engine's own separation maps the gamut through the link; B2A tables do it themselves.
  bool NeedsGamutMapFor(const TConnIntent& intent) const override { return !intent.useB2A; }

  void ConnectionWhite(double white[3]) const override;
  bool WhitePoint(double xyz[3]) const override;  // media white, absolute
  bool BlackPoint(double xyz[3]) const override;
  bool DoToXYZ(const double* values, double xyz[3]) const override;
  // The table of the options' intent.
  bool SeparationForward(const double* values, double xyz[3], const TInvOptions& options) const override;

 protected:
  bool DoFromXYZ(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options) const override;

 private:
  icc::TICCDeviceMethodPtr ToMethod(int intent) const;
  icc::TICCDeviceMethodPtr FromMethod(int intent) const;
  std::shared_ptr<icc::TICCDeviceProf> prof_;
  mutable icc::TICCDeviceMethodPtr to_[4], from_[4], gamut_;
  mutable bool gamutTried_ = false;
};

// The ICC profiles of the data tree's `icc` folders; a name is the file name
// ("ISOCoated_v2_eci.icc"), or an absolute path to a profile elsewhere.
class TProcRegAndBuildICC : public TProcRegAndBuild {
 public:
  // `iccFolders`: searched in order (the writable tree's first).
  explicit TProcRegAndBuildICC(std::vector<std::string> iccFolders);
  std::string Kind() const override { return "ICC"; }
  std::vector<TProcHeader> List() const override;
  bool Has(const std::string& name) const override;
  TProcPtr Build(const std::string& name, const TProcContext& context) override;
  bool CanStore(const std::string&) const override { return false; }
  bool Store(const TProc&) override { return false; }
  bool Remove(const std::string&) override { return false; }
  // Full path of a profile name; empty when none.
  std::string PathOf(const std::string& name) const;

 private:
  std::vector<std::string> folders_;
};

// Registers the ICC registration object over the data tree (root holding r/ and w/).
bool RegisterICCProcesses(TProcFac& factory, const std::string& dataTreeRoot);

}  // namespace cms
