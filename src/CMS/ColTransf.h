// Color strategies (".ctr" files of the data tree's "coltrfrm" folders):
// for every ink of a source, how it is rendered in an output process, and
// the links that needs.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

struct TColTransfInk {
  std::string inkName, bookName;
  TInkOption option = TInkOption::Undefined;
  std::string valueSource;            // "Custom Values", "Refined Values", "Measured Lab Values", "Target Lab Values"
  std::vector<double> customValues;  // destination values of the solid
};

struct TInkMap {
  std::string srcInk, srcBook, dstInk, dstBook;
};

// The file as topics of items, in file order (every section and key kept).
struct TCtrTopic {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
  const std::string* Get(const std::string& key) const;
};

class TColTransf : public TCMSObj {
 public:
  static constexpr int kNewestVersion = 17001;
  // Reads "NAME.ctr" (NAME may carry the extension) from the folders; null with a message.
  static std::shared_ptr<TColTransf> Load(const std::vector<std::string>& folders, const std::string& name);
  // From the text of a strategy file.
  static std::shared_ptr<TColTransf> Parse(const std::string& text, const std::string& name);
  virtual ~TColTransf() = default;

  virtual std::string Kind() const = 0;  // "Classic", "ProofV2", "Meridol", "Digital", "InkSimulator"
  // The option of inks the file says nothing about.
  virtual TInkOption DefaultOption() const { return TInkOption::OutputProfile; }
  virtual int DefaultCMatch() const { return kCMatchPerceptual; }
  // Options this kind carries out; others fall back to the default.
  virtual bool Supports(TInkOption option) const;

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
  std::vector<TColTransfInk> inkSettings;
  std::vector<TInkMap> inkMaps;
  bool useInkMapping = false;
  std::vector<std::string> extraOutputInks;
  std::map<std::string, std::string> conversionTables;  // book -> table

  // Preparation: processes, inks, mapping, links. 0 or -1 (reported).
  int InitConvert(TProcLinkFac& links, const TProcPtr& source, const std::vector<std::string>& srcInks,
                  const std::vector<std::string>& dstInks, int cmatch, const std::vector<std::string>& extraInks);
  int NrInputs() const { return static_cast<int>(inputs_.size()); }
  int NrOutputs() const { return static_cast<int>(outputNames_.size()); }
  const std::vector<std::string>& OutputNames() const { return outputNames_; }
  // The option each input ink ended with.
  TInkOption OptionOf(int input) const;
  // `count` interleaved samples of NrInputs() values to NrOutputs() values.
  int Convert(const double* in, double* out, int count);
  // Logs the duration (and writes the conversion log when asked for).
  void EndConvert();
  const std::string& LastLogFile() const { return logFile_; }

 protected:
  bool ReadSettings();
  std::string name_;
  int version_ = 0;
  std::vector<TCtrTopic> topics_;

 private:
  struct Input {
    std::string name;
    int srcChannel = -1;     // channel of the source process
    TInkOption option = TInkOption::OutputProfile;
    std::vector<std::vector<double>> ramp;  // destination values at tints 0, 1/20 .. 1
    int keepChannel = -1;    // output channel of "Keep in output"
    std::vector<double> custom;
  };
  // The links to and from Lab a ramp is converted through, by colour match
  // and whether the ramp is for the smallest colour difference; opened once
  // for all the inks of a conversion.
  using RampLinks = std::map<std::pair<int, bool>, std::pair<TProcLinkPtr, TProcLinkPtr>>;
  bool BuildRamp(TProcLinkFac& links, int cmatch, Input& in, RampLinks& opened);
  // Calibration ("DGS") and tuning ("TC") curves of the output channels.
  bool LoadCurves(const std::vector<std::string>& folders);
  using Curve = std::vector<std::pair<double, double>>;  // 0..1 in, 0..1 out, ascending
  std::vector<std::vector<const Curve*>> channelCurves_;  // per output channel, applied in order
  std::vector<Curve> curves_;
  TProcPtr src_, dst_;
  TProcLinkPtr link_;  // process inks
  std::vector<Input> inputs_;
  std::vector<std::string> outputNames_;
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
class TColTransfProof : public TColTransf {
 public:
  std::string Kind() const override { return "ProofV2"; }
  TInkOption DefaultOption() const override { return TInkOption::BestMatch; }
  int DefaultCMatch() const override { return kCMatchAbsolute; }
};
class TColTransfMeridol : public TColTransf {
 public:
  std::string Kind() const override { return "Meridol"; }
  TInkOption DefaultOption() const override { return TInkOption::SmallestDeltaE; }
};
class TColTransfDigital : public TColTransf {
 public:
  std::string Kind() const override { return "Digital"; }
  int DefaultCMatch() const override { return kCMatchRelative; }
};
class TColTransfInkSimulator : public TColTransf {
 public:
  std::string Kind() const override { return "InkSimulator"; }
  TInkOption DefaultOption() const override { return TInkOption::SmallestDeltaE; }
  int DefaultCMatch() const override { return kCMatchAbsolute; }
};

}  // namespace cms
