// Color processes: named color spaces the engine converts from and to. Every
// process converts its values to CIE XYZ (Y = 100 for the white of its
// connection white, D50 unless the process says otherwise) and back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CMS/InkMix.h"
#include "REUSE/interp.h"
#include "KernelCMS/Illuminant.h"
#include "KernelCMS/Tristimulus.h"

namespace cms {

// Base of the engine's shared objects: constructors leave a status code here.
class TCMSObj {
 public:
  virtual ~TCMSObj() = default;
  int Status() const { return status_; }

 protected:
  int status_ = 0;
};

struct TProcHeader {
  std::string name, proposedName, date, type, subtype;
  std::int32_t nrInks = 0, kInk = -1;
  std::vector<std::string> inkNames, groupNames;
  std::int32_t complete = 0, edited = 0, spectral = 0;
  std::string proofer, inkLimit, eplName, measCondition;
  std::int32_t proofPr = 0, extRef = 0, ucpr = 0, cdbSupp = 0;
  std::string cmsProd, illum, screen, substrate, inkType, meridolId;
  std::vector<std::int32_t> saturatedInks;
  std::int32_t version = 1;
};

// Options of the inverse conversion (XYZ to device values): the separation.
// Coverages are fractions of a solid (1.0 = 100 %); a limit of 0 is none.
// The black curve runs over the darkness of the color: 0 at the paper, 1 at
// the process's black (all inks solid).
struct TInvOptions {
  bool blackGeneration = true;  // four-ink processes with a black: black replaces part of the gray
  double blackStart = 0.25;     // darkness where black begins
  double blackRange = 1.0;      // span of darkness over which black rises to its full share
  double blackShape = 0.0;      // bend of the curve (-1..1): above 0 black comes later
  bool smoothBlack = false;     // no kink where black sets in and where it levels off
  double strength = 0.5;        // share of the replaceable black taken: 0 least black, 1 most
  double maxBlack = 1.0;        // most black
  double totalLimit = 0.0;      // total area coverage (sum of all inks)
  bool limitByCutting = false;  // over the ink limit every ink is cut back (else black replaces CMY)
  double uca = 0.0;             // under-color addition: black gives back to CMY in neutral shadows (0..1)
  double ucrSelect = 0.0;       // 0 black in every color .. 1 black in near-neutral colors only
  // Chromatic inks in channel order, then black.
  std::array<double, 4> keep{0, 0, 0, 0};      // least chromatic ink kept under black; black up to keep[3]
  std::array<double, 4> dotBreak{0, 0, 0, 0};  // smallest printable dot
  std::array<double, 3> endCMY{1, 1, 1};       // chromatic inks of the darkest neutral
  unsigned channelMask = 0;                    // bit i: channel i may print; 0 every channel
  double preferredBlack = -1.0;                // black to keep where it reproduces the color; -1 none
  // ICC processes: invert the table of `tableIntent` instead of taking B2A.
  bool numeric = false;
  int tableIntent = 1;
  // The options limit what the device values may be (ink limits, channels).
  bool Limits() const;
};

inline constexpr const char* kDefaultIlluminant = "CIE Illuminant D50";
inline constexpr const char* kDefaultObserver = "2 degree";

// Tristimulus weights of one loaded illuminant under one observer, shared by
// the processes that weigh spectra under them.
struct TSpectralWeights {
  TSpectralWeights(kcms::TIlluminantRef ill, const kcms::TObserver& observer);
  kcms::TIlluminantRef illuminant;  // the weights refer to it
  kcms::TTristimulusWeights weights;
  double white[3] = {0, 0, 0};  // the perfect reflector, Y = 100
  bool Valid() const { return weights.Status() == 0; }
  void XYZ(const double* reflectance, double xyz[3]) const {
    const kcms::TTriple t = weights.XYZOfGrid(reflectance);
    xyz[0] = t[0], xyz[1] = t[1], xyz[2] = t[2];
  }
};
using TSpectralWeightsPtr = std::shared_ptr<const TSpectralWeights>;
// The colorimetry behind the processes: the weights of a loaded illuminant
// (its full name) under an observer ("2 degree", "10 degree"); null when unknown.
using WeightsResolver = std::function<TSpectralWeightsPtr(const std::string& illuminant, const std::string& observer)>;
// Through `colorimetry`, with a short name ("D65") standing for the CIE
// illuminant ("CIE Illuminant D65") and an empty one for D50; null when unknown.
TSpectralWeightsPtr ResolveWeights(const WeightsResolver& colorimetry, const std::string& illuminant,
                                   const std::string& observer);

// A rendering intent as a process carries it out on its side of the
// connection space. A link sets one up per process once (PrepareIntent fills
// in the process's part); conversions only read it.
class TGamutMap;
struct TConnIntent {
  // The link's viewing conditions: spectra are weighed under them, and CIE
  // connection spaces are relative to their illuminant's white for this observer.
  std::string illuminant = kDefaultIlluminant, observer = kDefaultObserver;
  int icc = 1;           // ICC intent 0..3
  bool relative = true;  // the media white maps onto the connection white
  bool useB2A = true;    // ICC destinations: their own B2A tables, else numerical inversion
  TInvOptions inv;       // the inverse conversion of destinations
  const TGamutMap* gamutMap = nullptr;  // destinations: what to reproduce outside the gamut
  double white[3] = {0, 0, 0};          // the white relative intents map (PrepareIntent)
  double conn[3] = {0, 0, 0};           // white of the XYZ the process gives and takes here (PrepareIntent)
  TSpectralWeightsPtr weights;          // spectral processes: the weights of the conditions (PrepareIntent)
};

class TProcFac;
class TStreamReader;

// What a process needs while it is read: the data tree's `cmn` folders
// (searched in order) and the factory for processes it refers to.
struct TProcContext {
  std::vector<std::string> cmnFolders;
  TProcFac* factory = nullptr;
};

class TProc : public TCMSObj {
 public:
  explicit TProc(TProcHeader header);

  const TProcHeader& Header() const { return h_; }
  TProcHeader& Header() { return h_; }
  const std::string& Name() const { return h_.name; }
  const std::string& Type() const { return h_.type; }
  const std::string& Subtype() const { return h_.subtype; }
  int NrInks() const { return h_.nrInks; }
  const std::vector<std::string>& InkNames() const { return h_.inkNames; }
  const std::vector<std::string>& GroupNames() const { return h_.groupNames; }
  int KInk() const { return h_.kInk; }
  bool IsComplete() const { return h_.complete != 0; }
  bool IsSpectral() const { return h_.spectral != 0; }
  const std::string& Illuminant() const { return h_.illum; }
  const std::string& MeasCondition() const { return h_.measCondition; }

  // Values one color of the process has (inks; 3 for lab and xyz; 36 for spec).
  virtual int Channels() const { return h_.nrInks; }
  // Device processes take fractions 0..1 (clamped); connection spaces take any number.
  virtual bool HasDeviceValues() const { return true; }
  // White of the XYZ values this process produces and takes.
  virtual void ConnectionWhite(double white[3]) const;

  // Values to XYZ; refuses NaN, clamps device values to 0..1.
  bool ToXYZ(const double* values, double xyz[3]) const;
  // XYZ to values with the signed gamut distance (CIELAB units, negative outside).
  bool FromXYZ(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options = {}) const;
  virtual bool WhitePoint(double xyz[3]) const;  // paper or monitor white
  virtual bool BlackPoint(double xyz[3]) const;  // all inks (or all channels) at full value

  // The process as a link sees it: values to XYZ of the connection white
  // under an intent, and back (with the signed gamut distance).
  virtual bool PrepareIntent(TConnIntent& intent) const;
  virtual bool ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const;
  virtual bool FromConnection(const double xyz[3], double* values, double& gamutDistance,
                              const TConnIntent& intent) const;
  // Whether a link maps the colors this process cannot reproduce.
  virtual bool NeedsGamutMap() const { return HasDeviceValues(); }
  virtual bool NeedsGamutMapFor(const TConnIntent&) const { return NeedsGamutMap(); }
  // Holds device values to the limits of `options` (channels, black, ink limit).
  void ApplyLimits(double* values, const TInvOptions& options) const;
  // Monitors and scanners: the darkest color has every channel at 0.
  bool IsAdditive() const;
  std::vector<double> DarkestValues() const;
  // Values of a middle color, to try a conversion out.
  virtual std::vector<double> MidValues() const;
  // Reflectance on the spectral grid; only spectral processes provide it.
  virtual bool ToSpectrum(const double* values, double* reflectance) const;
  // Boundary of the reachable colors, as Lab of the connection white.
  virtual std::vector<std::array<double, 3>> GamutBoundaryLab() const;

  // The process stream: header and subclass record.
  bool Write(std::string& out) const;
  // Reads a stream: the header into a TProcEmpty, then the subclass that the
  // subtype selects. Null on failure (reported).
  static std::shared_ptr<TProc> Read(std::string_view stream, const TProcContext& context);

  // Loads the subclass record of a process file over this process (the
  // file's header is checked for the name only).
  bool Load(std::string_view stream, const TProcContext& context);

  // Forward conversion without checks, for the inversion loops.
  virtual bool DoToXYZ(const double* values, double xyz[3]) const;
  // The forward conversion the numerical inversion inverts.
  virtual bool SeparationForward(const double* values, double xyz[3], const TInvOptions&) const {
    return DoToXYZ(values, xyz);
  }

  // The colorimetry the factory gives its processes (spectral weights, whites
  // of illuminants under either observer).
  virtual void SetColorimetry(WeightsResolver colorimetry) { colorimetry_ = std::move(colorimetry); }
  // Weights of an illuminant (a short name such as "D65" stands for "CIE
  // Illuminant D65") under an observer; null (reported) when unknown.
  TSpectralWeightsPtr WeightsOf(const std::string& illuminant, const std::string& observer) const;

 protected:
  virtual bool DoFromXYZ(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options) const;
  virtual bool WriteRecord(std::string& out) const;
  virtual bool ReadRecord(TStreamReader& reader, const TProcContext& context);
  // Numerical inversion of SeparationForward over the device cube, with
  // the black generation and limits of `options`.
  bool InvertNumerically(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options) const;


  TProcHeader h_;
  WeightsResolver colorimetry_;
  friend class TProcFac;
};

using TProcPtr = std::shared_ptr<TProc>;

// A registered process without its data: only the header.
class TProcEmpty : public TProc {
 public:
  using TProc::TProc;
};

// CIE connection spaces relative to a white.
class TProcYYYDXX : public TProc {
 public:
  TProcYYYDXX(TProcHeader header, const double white[3]);
  int Channels() const override { return 3; }
  bool HasDeviceValues() const override { return false; }
  void ConnectionWhite(double white[3]) const override;
  // Relative to the white of the process's illuminant for the link's observer.
  bool PrepareIntent(TConnIntent& intent) const override;
  bool ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const override;
  bool FromConnection(const double xyz[3], double* values, double& gamutDistance,
                      const TConnIntent& intent) const override;
  bool DoToXYZ(const double* values, double xyz[3]) const override;
  bool WhitePoint(double xyz[3]) const override;
  bool BlackPoint(double xyz[3]) const override;
  std::vector<std::array<double, 3>> GamutBoundaryLab() const override { return {}; }

 protected:
  // Values relative to `white` to XYZ relative to it, and back.
  virtual void ValuesToXYZ(const double* v, const double white[3], double xyz[3]) const = 0;
  virtual void XYZToValues(const double xyz[3], const double white[3], double* v) const = 0;
  bool DoFromXYZ(const double xyz[3], double* values, double& d, const TInvOptions& o) const override;
  double white_[3];
};

class TProcLabDXX : public TProcYYYDXX {
 public:
  using TProcYYYDXX::TProcYYYDXX;
  std::vector<double> MidValues() const override { return {50.0, 0.0, 0.0}; }

 protected:
  void ValuesToXYZ(const double* v, const double white[3], double xyz[3]) const override;
  void XYZToValues(const double xyz[3], const double white[3], double* v) const override;
};

class TProcLabD50 : public TProcLabDXX {
 public:
  // `white`: the engine's D50 white (null: the tabulated D50).
  explicit TProcLabD50(TProcHeader header, const double* white = nullptr);
};

class TProcXYZDXX : public TProcYYYDXX {
 public:
  using TProcYYYDXX::TProcYYYDXX;

 protected:
  void ValuesToXYZ(const double* v, const double white[3], double xyz[3]) const override;
  void XYZToValues(const double xyz[3], const double white[3], double* v) const override;
};

// Reflectance spectra: weighed under the process's illuminant on its own, and
// under the link's illuminant and observer in a link. The inverse fits a
// reflectance to the color.
class TProcReflSpec : public TProc {
 public:
  explicit TProcReflSpec(TProcHeader header);
  void SetColorimetry(WeightsResolver colorimetry) override;
  void ConnectionWhite(double white[3]) const override;
  int Channels() const override { return 36; }
  bool HasDeviceValues() const override { return false; }
  bool DoToXYZ(const double* values, double xyz[3]) const override;
  bool ToSpectrum(const double* values, double* reflectance) const override;
  bool WhitePoint(double xyz[3]) const override;
  bool BlackPoint(double xyz[3]) const override;
  std::vector<double> MidValues() const override { return std::vector<double>(36, 0.5); }
  std::vector<std::array<double, 3>> GamutBoundaryLab() const override { return {}; }
  bool PrepareIntent(TConnIntent& intent) const override;
  bool ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const override;
  // The spectral fit; the gamut distance is negative when no reflectance
  // reaches the color within 0.5 CIELAB units.
  bool FromConnection(const double xyz[3], double* values, double& gamutDistance,
                      const TConnIntent& intent) const override;

 protected:
  bool DoFromXYZ(const double xyz[3], double* values, double& d, const TInvOptions& o) const override;

 private:
  static bool Fit(const TSpectralWeights& w, const double xyz[3], double* values, double& gamutDistance);
  TSpectralWeightsPtr own_;  // under the process's illuminant and the 2 degree observer
};

// Measured device: a monitor (primaries and tone curve) or a print process
// (ink mixing model fed by a measurement file under cmn/meas).
class TProcXYZDev : public TProc {
 public:
  explicit TProcXYZDev(TProcHeader header);
  // Monitor with primaries (XYZ of each channel at full drive, D50-adapted),
  // black and the sRGB tone curve (gamma <= 0) or a pure power `gamma`.
  static std::shared_ptr<TProcXYZDev> MakeMonitor(const std::string& name, const XYZ primaries[3], const XYZ& black,
                                                  double gamma);
  // Print process measured by the file `measFile` (relative to cmn/meas).
  static std::shared_ptr<TProcXYZDev> MakePrint(const std::string& name, const std::string& measFile,
                                                const TProcContext& context);
  bool IsMonitor() const { return monitor_; }
  int Channels() const override { return model_ ? model_->Inks() : (monitor_ ? 3 : h_.nrInks); }
  const TInkMixModel* Model() const { return model_.get(); }
  bool DoToXYZ(const double* values, double xyz[3]) const override;
  bool WhitePoint(double xyz[3]) const override;
  bool BlackPoint(double xyz[3]) const override;

 protected:
  bool DoFromXYZ(const double xyz[3], double* values, double& d, const TInvOptions& o) const override;
  bool WriteRecord(std::string& out) const override;
  bool ReadRecord(TStreamReader& reader, const TProcContext& context) override;

 private:
  bool ParseRecord(const std::string& text, const TProcContext& context);
  bool monitor_ = false;
  double m_[3][3] = {}, mi_[3][3] = {}, black_[3] = {};
  double gamma_ = 0;  // <= 0: sRGB curve
  std::string measFile_;
  std::unique_ptr<TInkMixModel> model_;
};

// Device described by a regular table: device values (g steps per channel)
// to XYZ, interpolated multilinearly.
class TProcData : public TProc {
 public:
  explicit TProcData(TProcHeader header);
  // `table` holds g^n XYZ triples, the first channel varying fastest.
  bool SetTable(int steps, std::vector<XYZ> table);
  int Channels() const override { return nodes_.empty() ? h_.nrInks : n_; }
  bool DoToXYZ(const double* values, double xyz[3]) const override;

 protected:
  bool WriteRecord(std::string& out) const override;
  bool ReadRecord(TStreamReader& reader, const TProcContext& context) override;
  int steps_ = 0, n_ = 0;
  km::TGrid grid_;
  std::vector<double> nodes_;  // XYZ per node
};

class TProcMC : public TProcData {
 public:
  explicit TProcMC(TProcHeader header);
};

class TProcNAndK : public TProcData {
 public:
  explicit TProcNAndK(TProcHeader header);  // the black is the last ink
};

// Inks printed on a substrate: each ink has its solid on the substrate and a
// wedge; overprints follow a multiplicative (subtractive) model and feed the
// ink mixing model.
class TProcInk : public TProc {
 public:
  explicit TProcInk(TProcHeader header);
  struct Ink {
    std::string name;
    XYZ solid{};
    std::vector<double> percentages;  // optional wedge, 0..1 ascending
    std::vector<XYZ> wedge;
  };
  bool SetInks(const XYZ& substrate, std::vector<Ink> inks);
  int Channels() const override { return model_ ? model_->Inks() : h_.nrInks; }
  bool DoToXYZ(const double* values, double xyz[3]) const override;
  bool WhitePoint(double xyz[3]) const override;

 protected:
  bool WriteRecord(std::string& out) const override;
  bool ReadRecord(TStreamReader& reader, const TProcContext& context) override;

 private:
  XYZ substrate_{};
  std::vector<Ink> inks_;
  std::unique_ptr<TInkMixModel> model_;
};

// Some channels of a master process; the others stay at fixed values.
class TProcPart : public TProc {
 public:
  explicit TProcPart(TProcHeader header);
  bool SetMaster(TProcPtr master, std::vector<int> channels, std::vector<double> fixed);
  const TProcPtr& Master() const { return master_; }
  const std::vector<int>& PartChannels() const { return channels_; }  // master channel of each channel
  const std::vector<double>& FixedValues() const { return fixed_; }   // every master channel
  int Channels() const override { return master_ ? static_cast<int>(channels_.size()) : h_.nrInks; }
  bool DoToXYZ(const double* values, double xyz[3]) const override;

 protected:
  bool WriteRecord(std::string& out) const override;
  bool ReadRecord(TStreamReader& reader, const TProcContext& context) override;

 private:
  TProcPtr master_;
  std::string masterName_;
  std::vector<int> channels_;
  std::vector<double> fixed_;
};

// Inks unified from several source processes: each source contributes its
// channels; the sources' colors combine multiplicatively relative to their white.
class TProcUnified : public TProc {
 public:
  explicit TProcUnified(TProcHeader header);
  struct Source {
    TProcPtr proc;
    std::string name;
    std::vector<int> channels;  // for each source channel, the unified channel
  };
  bool SetSources(std::vector<Source> sources);
  int Channels() const override { return sources_.empty() ? h_.nrInks : n_; }
  bool DoToXYZ(const double* values, double xyz[3]) const override;

 protected:
  bool WriteRecord(std::string& out) const override;
  bool ReadRecord(TStreamReader& reader, const TProcContext& context) override;

 private:
  std::vector<Source> sources_;
  int n_ = 0;
};

// Bradford adaptation of XYZ seen under white `from` to white `to`.
void AdaptXYZ(const double xyz[3], const double from[3], const double to[3], double out[3]);

// Name encoding of process names and file names; ink names for "inkn".
std::string EncodeProcName(std::string_view name);
std::string EncodeInkName(std::string_view name);

}  // namespace cms
