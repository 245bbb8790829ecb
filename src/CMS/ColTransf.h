// Color strategies (".ctr" files of the data tree's "coltrfrm" folders):
// for every ink of a source, how it is rendered in an output process, and
// the links that needs. A source is either a process (its channels are the
// inks) or a set of spot inks from ink books.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CMS/Ink.h"
#include "CMS/ProcLinkFac.h"

namespace cms {

enum class TInkOption {
  BestMatch,
  StabilizedColorBuild,
  OutputProfile,
  CustomValues,
  SmallestDeltaE,
  RefinedOnPress,
  KeepInOutput,
  DoNotProof,
  DestinationProfile,
  Undefined
};
// "Best Match", "Output Profile", ...; Undefined for an unknown text.
TInkOption InkOptionFromText(const std::string& text);
const char* InkOptionText(TInkOption option);

// A tone curve, inputs ascending, both ends 0..1.
using TToneCurve = std::vector<std::pair<double, double>>;
double ApplyToneCurve(const TToneCurve& curve, double v);

struct TColTransfInk {
  std::string inkName, bookName;
  TInkOption option = TInkOption::Undefined;
  std::string valueSource;             // "Custom Values", "Refined Values", "Measured Lab Values", "Target Lab Values"
  std::vector<double> customValues;    // destination values of the solid (then the extra output inks)
  std::vector<double> refinedValues;   // the same, as refined on the press
  bool hasTarget = false;
  std::array<double, 3> targetLab{0, 0, 0};  // "TargetLab": the Lab the ink is meant to be (D50)
};

struct TInkMap {
  std::string srcInk, srcBook, dstInk, dstBook;
};
struct TBookMap {
  std::string srcBook, dstBook;
};
// "INKMOD": the ink's tints printed at other values, and its opacity.
struct TInkMod {
  std::string inkName;
  TToneCurve tone;       // tint in, tint printed
  double opacity = -1;   // -1: the ink's own
};
// "EOIMC": an ink of a book the output prints besides its process inks;
// builds may use it up to `maxValue`.
struct TMultiChannelInk {
  std::string book, ink;
  double maxValue = 1.0;
};

// Rules of stabilised color builds ("Stabilize Color Builds Settings").
// Percentages are fractions here (0.05 = 5 %).
struct TStabilizeRules {
  bool use = false;
  int formula = 2;            // "Difference Function": 0 CIE76, 1 CIE94, 2 CIEDE2000, 3 CMC 1:1, 4 CMC 2:1
  double totalDeltaE = 0;     // the largest difference a stabilised build may have (0: any)
  bool useMaxInks = false;
  int maxInks = 4;
  double maxInksDeltaE = 0;   // what fewer inks may cost (0: always fewer)
  struct Rule {
    bool on = false;
    int option = 0;
    double deltaE = 0;        // what the rule may cost (0: always applied)
    double percentage = 0;
  };
  Rule forceSolid;            // option 0 every ink, 1 chromatic inks only, 2 black only
  Rule dropBlack;             // option 0 always, 1 only in chromatic colors
  Rule dropMin;               // option 0 the smallest ink, 1 every ink below the percentage
  bool allowBlueBlack = false;
  double blueBlackMin = 0, blueBlackMax = 1;
  int mode = 0;               // 0 every rule; 1 an ink's own drop/force rules replace the general ones
  struct DropForce {
    std::string target, ink;  // the source ink ("" or "*": every ink) and the output ink
    bool applyDrop = false, applyForce = false;
    double dropPercentage = 0, forcePercentage = 1;
  };
  std::vector<DropForce> dropForce;
  struct Avoid {
    std::string first, second;  // output inks
    bool applyRange = false;    // only while the second lies between the percentages
    double dropPercentage = 0, forcePercentage = 1;
  };
  std::vector<Avoid> avoid;
};

// The file as topics of items, in file order (every section and key kept).
struct TCtrTopic {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
  const std::string* Get(const std::string& key) const;
};

// A spot ink as a source of a strategy, with the book it comes from.
struct TStrategyInk {
  TInk ink;
  std::string book;
};
// Finds an ink of a book (ink and book mapping, multichannel inks); an empty handle when none.
using TInkResolver = std::function<TInk(const std::string& book, const std::string& ink)>;

// What a caller sets over the strategy file.
struct TStrategyOverrides {
  std::string dstProcess;  // empty: the file's "dst Process"
  int cmatch = -1;         // -1: the file's intent, else the kind's
  std::string illuminant;  // empty: the file's "Illuminant"
  std::string observer;    // empty: "2 degree"
  TLinkParamList params;   // link parameters (user units), after the file's own
};

// One ink as the strategy renders its solid.
struct TInkBuild {
  std::string name;
  TInkOption option = TInkOption::OutputProfile;  // the rendering it ended with
  std::vector<double> values;                     // one per output (OutputNames())
  double lab[3] = {0, 0, 0};     // the values printed through the destination, CIELAB D50 2 degree
  double inkLab[3] = {0, 0, 0};  // the ink's own CIELAB, D50 2 degree
  double dE00 = 0;               // CIEDE2000 of lab against inkLab
  bool inGamut = false;          // the destination prints the ink within the strategy's tolerance
  bool kept = false;             // printed with its own ink (a plate of its own), not built
};

class TColTransf : public TCMSObj {
 public:
  static constexpr int kNewestVersion = 17001;
  // Reads "NAME.ctr" (NAME may carry the extension) from the folders; null with a message.
  static std::shared_ptr<TColTransf> Load(const std::vector<std::string>& folders, const std::string& name);
  // From the text of a strategy file.
  static std::shared_ptr<TColTransf> Parse(const std::string& text, const std::string& name);
  // A classic strategy without a file: every ink through the output profile.
  static std::shared_ptr<TColTransf> Plain();
  TColTransf();
  ~TColTransf() override;

  virtual std::string Kind() const = 0;  // "Classic", "ProofV2", "Meridol", "Digital", "InkSimulator"
  // The option of inks the file says nothing about.
  virtual TInkOption DefaultOption() const { return TInkOption::OutputProfile; }
  virtual int DefaultCMatch() const { return kCMatchPerceptual; }
  // Options this kind carries out; others are reported and fall back to the default.
  virtual bool Supports(TInkOption option) const;
  // Spot inks are printed together through one model of their overprints.
  virtual bool SimulatesOverprints() const { return forceUDL; }

  const std::string& Name() const { return name_; }
  int Version() const { return version_; }
  const std::vector<TCtrTopic>& Topics() const { return topics_; }
  const std::string* Setting(const std::string& topic, const std::string& key) const;
  std::string Write() const;  // the file text

  // Main settings as read.
  std::string srcProcess, dstProcess, illuminant = "CIE Illuminant D50", overprintModel = "Classic";
  int cmatch = -1;  // from "Rendering Intent"; -1: the caller's
  std::string blackMapping, gamutMapping, refinementFile;
  int bpc = 0;
  bool forceUDL = false, refineSpotColors = false, overruleSubstrate = false;
  bool matchSolids = false, linearizeSpots = false, opaqueLast = false, errorOnIgnored = false;
  bool convertOpaque = true, convertUnregistered = true;
  double tolerance = 1.0;  // CIEDE2000 within which an ink counts as reproduced
  std::vector<TColTransfInk> inkSettings;
  std::vector<TInkMap> inkMaps;
  bool useInkMapping = false;
  std::vector<TBookMap> bookMaps;
  std::vector<TInkMod> inkMods;
  std::vector<std::string> extraOutputInks;
  std::vector<int> extraOutputIndex;  // "CustomValuesIndex" of each extra output ink
  std::vector<TMultiChannelInk> multiChannelInks;
  std::map<std::string, std::string> conversionTables;  // book -> table
  TStabilizeRules stabilize;
  // Link parameters (user units) of process inks and of spot inks.
  TLinkParamList processParams, specialParams;

  // Preparation for a process source: processes, inks, mapping, links. 0 or -1 (reported).
  int InitConvert(TProcLinkFac& links, const TProcPtr& source, const std::vector<std::string>& srcInks,
                  const std::vector<std::string>& dstInks, int cmatch, const std::vector<std::string>& extraInks);
  // Preparation for spot inks: each ink is one input. 0 or -1 (reported).
  int InitInks(TProcLinkFac& links, const std::vector<TStrategyInk>& inks, const TStrategyOverrides& overrides,
               const TInkResolver& resolver);
  int NrInputs() const;
  int NrOutputs() const { return static_cast<int>(outputNames_.size()); }
  const std::vector<std::string>& OutputNames() const { return outputNames_; }
  const TProcPtr& Destination() const { return dst_; }
  // The option each input ink ended with.
  TInkOption OptionOf(int input) const;
  // The solid of a spot ink (InitInks) as rendered; false with a message.
  bool BuildInk(int input, TInkBuild& out);
  // `count` interleaved samples of NrInputs() values to NrOutputs() values.
  int Convert(const double* in, double* out, int count);
  // Logs the duration (and writes the conversion log when asked for).
  void EndConvert();
  const std::string& LastLogFile() const { return logFile_; }

 protected:
  bool ReadSettings();
  // Names a setting this engine does not carry out, once; false when the
  // strategy gives an error for it ("Give Error On Profile Ignored").
  bool NotHonoured(const std::string& what);
  std::string name_;
  int version_ = 0;
  std::vector<TCtrTopic> topics_;

 private:
  struct Input;
  struct BuildExtra;
  class Builder;
  struct Overprint;
  bool Prepare(TProcLinkFac& links, const std::string& dstName, int cmatchIn, const TStrategyOverrides* o);
  bool MakeLinkPar(bool process, const TStrategyOverrides* o, TProcLinkPar& par);
  bool InkXYZ(const TInk& ink, const TColorRecord& record, double xyz[3]) const;
  bool InkColor(Input& in) const;
  bool SetUpInk(Input& in, const TInkResolver& resolver);
  bool PrepareBuilds(const std::vector<BuildExtra>& extras, const std::vector<std::string>& names);
  bool ColorAt(const Input& in, double t, double xyz[3]) const;
  void LinkSource(const double color[3], const double paper[3], int cm, double out[3]) const;
  bool RenderColor(const Input& in, const double color[3], const double paper[3], std::vector<double>& out);
  void ApplyCurves(double* y) const;
  bool BuildRamp(Input& in);
  bool RenderSolid(Input& in, double tint, std::vector<double>& out);
  bool LoadCurves(const std::vector<std::string>& folders);
  bool PrepareOverprints();
  void Finish(const TProcLinkFac& links);
  std::vector<std::vector<const TToneCurve*>> channelCurves_;  // per output channel, applied in order
  std::vector<TToneCurve> curves_;
  TProcLinkFac* links_ = nullptr;
  TProcPtr src_, dst_, output_;  // output_: the printing condition a proof simulates
  TProcLinkPtr link_;            // process inks
  TProcLinkPtr buildLink_, bestLink_;  // XYZ to the output: the strategy's intent; closest absolute
  TProcLinkPtr proofLink_;             // XYZ to the proof process (proofs only)
  double outputPaper_[3] = {0, 0, 0}, outputPaperOfSource_[3] = {0, 0, 0}, overprintPaper_[3] = {0, 0, 0};
  std::vector<int> eoiChannels_;       // output channel of each extra output ink
  TProcLinkPar processPar_, specialPar_;
  int cm_ = kCMatchPerceptual;
  std::string observer_ = "2 degree";
  std::vector<Input> inputs_;
  std::vector<std::string> outputNames_;
  std::shared_ptr<Builder> builder_;
  std::shared_ptr<Overprint> overprint_;
  std::set<std::string> reported_;
  bool failed_ = false;  // a setting was refused ("Give Error On Profile Ignored")
  std::vector<std::string> logLines_;
  bool log_ = false, running_ = false;
  std::string logFolder_, logFile_;
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;
};

class TColTransfClassic : public TColTransf {
 public:
  std::string Kind() const override { return "Classic"; }
};
// Proofing: the output's color as the output prints it ("src Process"),
// reproduced on the proof process ("dst Process").
class TColTransfProof : public TColTransf {
 public:
  std::string Kind() const override { return "ProofV2"; }
  TInkOption DefaultOption() const override { return TInkOption::BestMatch; }
  int DefaultCMatch() const override { return kCMatchAbsolute; }
};
// Extended-gamut separation: a spot ink is built from the output's inks
// nearest to it in hue (two neighbouring chromatic inks and black).
class TColTransfMeridol : public TColTransf {
 public:
  std::string Kind() const override { return "Meridol"; }
};
// Digital presses print everything through the output profile.
class TColTransfDigital : public TColTransf {
 public:
  std::string Kind() const override { return "Digital"; }
  int DefaultCMatch() const override { return kCMatchRelative; }
  bool Supports(TInkOption option) const override;
};
// Ink simulation: spot inks and their overprints predicted by the ink mixing model.
class TColTransfInkSimulator : public TColTransf {
 public:
  std::string Kind() const override { return "InkSimulator"; }
  int DefaultCMatch() const override { return kCMatchAbsolute; }
  bool SimulatesOverprints() const override { return true; }
};

}  // namespace cms
