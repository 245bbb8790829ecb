// Process links: conversions of color values from a source process to a
// destination process under a rendering intent, black mapping, black
// generation, gamut mapping and refinement; computed once into tables and
// kept in the data tree's link databases.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CMS/gamutmap.h"
#include "CMS/procfac.h"

namespace cms {

// Engine rendering intents ("cmatch"). The handle interface maps its codes 0
// and 1 to 3 and 5 and passes the others unchanged.
enum TCMatch : int { kCMatchSaturation = 2, kCMatchPerceptual = 3, kCMatchAbsolute = 4, kCMatchRelative = 5 };
// The intent's name as users see it; empty for an unknown code.
std::string CMatchName(int cmatch);
bool IsValidCMatch(int cmatch);
// ICC intent (0..3) of an engine intent; -1 for an unknown code.
int CMatchToICC(int cmatch);

// Black generation parameters.
class TProcLinkGCRPar {
 public:
  virtual ~TProcLinkGCRPar() = default;
  virtual std::string Kind() const = 0;  // "Classic" or "InkSave"
  virtual std::unique_ptr<TProcLinkGCRPar> Clone() const = 0;
  // The inversion options these parameters give a four-ink destination.
  virtual TInvOptions InvOptions() const;

  std::string name;  // preset name
  int mode = 0;      // 0 classic, 1 ink saving
  double str = 0.5, start = 0.25, maxK = 1.0, tac = 3.4, range = 1.0, uca = 0.0, denChange = 0.0;
  double ucrSel = 0.0;
  std::array<double, 4> keep{0, 0, 0, 0}, brk{0, 0, 0, 0};
  std::array<double, 3> endCMY{1, 1, 1};
};

class TProcLinkGCRParClassic : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParClassic();
  std::string Kind() const override { return "Classic"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParClassic>(*this); }
};

// Ink saving: strong gray component replacement, black from the start.
class TProcLinkGCRParInkSave : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParInkSave();
  std::string Kind() const override { return "InkSave"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParInkSave>(*this); }
  TInvOptions InvOptions() const override;
};

class TProcLinkGCRParFac {
 public:
  // By mode (0 classic, 1 ink saving) or preset name ("Classic", "InkSave"); null for an unknown one.
  static std::unique_ptr<TProcLinkGCRPar> Create(int mode);
  static std::unique_ptr<TProcLinkGCRPar> Create(const std::string& name);
  // The preset that "TCMS_USENEWBLACKGENERATION" selects.
  static std::unique_ptr<TProcLinkGCRPar> Default();
};

// The conversion parameters of a link: every key of the link record.
class TProcLinkPar {
 public:
  TProcLinkPar();
  TProcLinkPar(const TProcLinkPar& o);
  TProcLinkPar& operator=(const TProcLinkPar& o);

  int cmatch = kCMatchPerceptual;
  int nobm = 1;              // no black mapping
  int kmap = 0;              // black mapping (black point scaled onto the destination's)
  int singleColorBlack = 0;  // source black printed with black alone
  int useB2A = 1;            // ICC destinations: their own B2A tables
  int bgmc = 0;              // 0 "No Background", 1 "Background"
  std::string illum = "CIE Illuminant D50";
  std::unique_ptr<TProcLinkGCRPar> gcr;
  int useSmoothBlack = 0;
  int ucpl = 0;
  std::string gamutMapping;  // "Closest", "Focus" or empty (by intent)
  std::string cmykPolicy;
  int outputChannels = 0;
  int bpc = 0;  // black point compensation
  std::string refinementFile;
  int cleanPrimaries = 0, cleanSecondaries = 0;
  double udlKStart = 0.0, udlKEnd = 1.0, udlMaxK = 1.0;
  int udlMultichannel = 0;
  std::string resolution;  // preset; empty: chosen from the processes

  // The record as the link databases store it, in key order.
  std::vector<std::pair<std::string, std::string>> Record() const;
  // Reads a record (unknown keys ignored); false with a message for a bad value.
  bool FromRecord(const std::map<std::string, std::string>& items);
  // Two parameter sets give the same link.
  bool SameAs(const TProcLinkPar& o) const;
};

// Grid density of a link table from the resolution presets.
int PresetGridPoints(const std::string& preset);  // 0 for an unknown preset
// The preset for a destination kind and a source channel count.
std::string ChoosePreset(bool monitorDestination, int sourceChannels, bool accurate);

// A computed table: `grid` points per input, `outputs` values per node.
class TProcLinkRep {
 public:
  int inputs = 0, outputs = 0, grid = 0;
  std::vector<float> nodes;  // first input varies slowest
  std::vector<double> inLo, inHi;  // input range of each input (device: 0..1)
  std::size_t NodeCount() const;
  bool Valid() const;
};

// Interpolation in a table: tetrahedral for three inputs, tetrahedral and
// linear for four, multilinear otherwise.
class TProcLinkTableWrapper {
 public:
  explicit TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep);
  const TProcLinkRep& Rep() const { return *rep_; }
  void Eval(const double* in, double* out) const;
  void EvalMany(const double* in, double* out, std::size_t n) const;

 private:
  void Eval3(const double* in, double* out) const;
  void Eval4(const double* in, double* out) const;
  void EvalN(const double* in, double* out) const;
  std::shared_ptr<const TProcLinkRep> rep_;
  std::vector<std::size_t> stride_;
};

// Steps applied to link output.
class TProcLinkPostProcessor {
 public:
  virtual ~TProcLinkPostProcessor() = default;
  virtual void Apply(const double* in, double* out) const = 0;
};

// Pure primaries (and secondaries) of the source stay free of the other inks.
class TProcLinkCleanColors : public TProcLinkPostProcessor {
 public:
  TProcLinkCleanColors(int channels, bool primaries, bool secondaries);
  void Apply(const double* in, double* out) const override;

 private:
  int n_;
  bool primaries_, secondaries_;
};

// Combines two results of the same destination.
class TProcLinkBlender {
 public:
  virtual ~TProcLinkBlender() = default;
  virtual void Blend(const double* a, const double* b, double* out, int channels) const = 0;
};
class TProcLinkMaxBlender : public TProcLinkBlender {
 public:
  void Blend(const double* a, const double* b, double* out, int channels) const override;
};
// Overprint of two ink amounts: 1 - (1 - a)(1 - b).
class TProcLinkMulBlender : public TProcLinkBlender {
 public:
  void Blend(const double* a, const double* b, double* out, int channels) const override;
};

// Device-link refinement: lightness, chroma and hue shifts in fourteen sectors.
class TProcLinkRefinement {
 public:
  static const char* const kSectors[14];
  struct Shift {
    double dL = 0, dC = 0, dH = 0;  // CIELAB units; hue in degrees
  };
  // Reads a refinement file ("Sector=dL dC dH" lines, the color mixer
  // section, "end=DeviceLinkRefinement14"); false with a message.
  bool Parse(const std::string& text, const std::string& name);
  std::string Write() const;
  // Adjusts a CIELAB color by the sectors it belongs to.
  void Apply(double lab[3]) const;
  std::array<Shift, 14> shifts{};
  std::array<double, 14> mixer{};  // color mixer weights (1 = as is)
};

class TProcLinkRefinementFactory {
 public:
  // From the data tree's coltrfrm folders; null with a message.
  static std::shared_ptr<TProcLinkRefinement> Load(const std::vector<std::string>& folders, const std::string& name);
};

// Caller-supplied conversion of one sample (user-defined links).
using TProcLinkUserFn = std::function<bool(const double* in, double* out)>;

class TProcLink : public TCMSObj {
 public:
  TProcLink(TProcPtr source, TProcPtr destination, const TProcLinkPar& par);
  virtual ~TProcLink() = default;
  const TProcPtr& Source() const { return src_; }
  const TProcPtr& Destination() const { return dst_; }
  const TProcLinkPar& Par() const { return par_; }
  virtual std::string Kind() const = 0;
  int InChannels() const;
  int OutChannels() const;

  // One sample; `gamut` receives the destination's gamut distance when given.
  virtual bool Convert(const double* in, double* out, double* gamut = nullptr) const;
  // `n` packed samples; `gamut` (n values) optional.
  virtual bool ConvertMany(const double* in, double* out, std::size_t n, double* gamut = nullptr) const;
  // The conversion through the connection space, sample by sample (no table).
  bool ConvertDirect(const double* in, double* out, double& gamut) const;

  // Prepares the direct conversion (gamut map, refinement, white and black
  // mapping); false with a message.
  bool Prepare(const std::vector<std::string>& cmnFolders, const std::vector<std::string>& coltrfrmFolders);
  void AddPostProcessor(std::shared_ptr<TProcLinkPostProcessor> p) { post_.push_back(std::move(p)); }
  const std::string& StoredAs() const { return storedAs_; }
  void SetStoredAs(std::string file) { storedAs_ = std::move(file); }

 protected:
  bool SourceToConnection(const double* in, double xyz[3]) const;
  bool ConnectionToDestination(const double xyz[3], double* out, double& gamut) const;
  void PostProcess(const double* in, double* out) const;
  TProcPtr src_, dst_;
  TProcLinkPar par_;
  int iccIntent_ = 1;
  bool relative_ = true;
  double srcWhite_[3], dstWhite_[3], conn_[3];  // media whites and the connection white
  bool bpc_ = false;
  double srcBlack_[3] = {0, 0, 0}, dstBlack_[3] = {0, 0, 0};
  std::unique_ptr<TGamutMap> gamutMap_;
  std::shared_ptr<TProcLinkRefinement> refinement_;
  TInvOptions inv_;
  std::vector<std::shared_ptr<TProcLinkPostProcessor>> post_;
  std::string storedAs_;
};
using TProcLinkPtr = std::shared_ptr<TProcLink>;

// Computed into a table over the source's device values.
class TProcLinkPl : public TProcLink {
 public:
  using TProcLink::TProcLink;
  std::string Kind() const override { return "pl"; }
  // Computes the table at the grid density of `preset`; false with a message.
  bool Compute(const std::string& preset);
  bool HasTable() const { return table_ != nullptr; }
  const TProcLinkRep* Table() const { return rep_.get(); }
  void SetTable(std::shared_ptr<const TProcLinkRep> rep);
  bool Convert(const double* in, double* out, double* gamut = nullptr) const override;
  bool ConvertMany(const double* in, double* out, std::size_t n, double* gamut = nullptr) const override;

  // The ".pl" file: fields closed by "@ENDPLFIELD", with a checksum over the
  // table; Load refuses a damaged file (false with a message).
  std::string Serialize() const;
  bool Load(const std::string& bytes, const std::string& name);

 protected:
  std::shared_ptr<const TProcLinkRep> rep_;
  std::unique_ptr<TProcLinkTableWrapper> table_;
};

// With its black generation parameters (four-ink destinations).
class TProcLinkPlGCR : public TProcLinkPl {
 public:
  using TProcLinkPl::TProcLinkPl;
  std::string Kind() const override { return "plgcr"; }
};

// Restricted to some channels of a master link's source; the others stay at fixed values.
class TProcLinkPart : public TProcLink {
 public:
  TProcLinkPart(TProcPtr source, TProcLinkPtr master, std::vector<int> channels, std::vector<double> fixed);
  std::string Kind() const override { return "part"; }
  bool Convert(const double* in, double* out, double* gamut = nullptr) const override;

 private:
  TProcLinkPtr master_;
  std::vector<int> channels_;
  std::vector<double> fixed_;
};

// For processes whose data changed since a table could be stored: converts
// sample by sample and is never stored.
class TProcLinkDirty : public TProcLink {
 public:
  using TProcLink::TProcLink;
  std::string Kind() const override { return "dirty"; }
};

// A caller's own conversion.
class TProcLinkUserDefined : public TProcLink {
 public:
  TProcLinkUserDefined(TProcPtr source, TProcPtr destination, const TProcLinkPar& par, TProcLinkUserFn fn);
  std::string Kind() const override { return "user"; }
  bool Convert(const double* in, double* out, double* gamut = nullptr) const override;

 private:
  TProcLinkUserFn fn_;
};

// Link of a unified process, stored as a unified device link (".udl").
class TProcLinkUnified : public TProcLinkPl {
 public:
  using TProcLinkPl::TProcLinkPl;
  std::string Kind() const override { return "udl"; }
  // Fields closed by "@ENDUDLFIELD".
  std::string SerializeUDL() const;
  bool LoadUDL(const std::string& bytes, const std::string& name);
};

// Multi-color device link file (".mcdl"): fields closed by "@ENDMCDLFIELD".
struct TMCDLFile {
  int version = 1;
  std::string name;
  std::string resolution;
  std::shared_ptr<TProcLinkRep> table;          // the table at "resolution"
  std::string highResolution, lowResolution;
  std::vector<std::vector<int>> inkMaps;        // source channels of each low-resolution table
  std::vector<std::shared_ptr<TProcLinkRep>> lowResTables;
  std::shared_ptr<TProcLinkRep> highResTable;
  std::string privateTag;
  std::string Serialize() const;
  bool Parse(const std::string& bytes, const std::string& fileName);
};

// Knows a family of stored links.
class TProcLinkRegAndBuild {
 public:
  virtual ~TProcLinkRegAndBuild() = default;
  virtual std::string Kind() const = 0;
  // Loads the stored link of the same processes and parameters into `link`
  // (not yet prepared); false when there is none or it is damaged.
  virtual bool Find(TProcLink& link) = 0;
  virtual bool Store(TProcLink& link) = 0;
  virtual int Count() const = 0;
};

// The data tree's link databases: "voved_proc_link.res" (".pl" files),
// "cms_device_link.res" (".mcdl" files) and "cms_device_link_unified.res"
// (".udl" files), in the writable tree's cmn folder, the read-only tree's under it.
class TProcLinkRegAndBuildTCMS : public TProcLinkRegAndBuild {
 public:
  // `cmnFolders`: the writable tree's cmn folder first.
  TProcLinkRegAndBuildTCMS(std::vector<std::string> cmnFolders, std::vector<std::string> coltrfrmFolders);
  std::string Kind() const override { return "TCMS"; }
  bool Find(TProcLink& link) override;
  bool Store(TProcLink& link) override;
  int Count() const override;
  // Topic and file of a stored link (after Find or Store).
  struct Where {
    int db = -1;
    std::string topic, file;
  };
  Where Last() const { return last_; }
  // Which database a link goes to: 0 process links, 1 device links, 2 unified.
  static int DatabaseOf(const TProcLink& link);
  static const char* const kDatabases[3];
  static const char* const kFolders[3];
  static const char* const kExtensions[3];

 private:
  struct Entry {
    int db = 0;
    std::string folder;  // cmn folder of the database
    std::string topic;
    std::map<std::string, std::string> items;
  };
  void Reload();
  bool Drop(const Entry& e);
  std::vector<std::string> cmn_, coltrfrm_;
  std::vector<Entry> entries_;
  bool loaded_ = false;
  Where last_;
};

// The links of an engine: stored links first, new ones computed and stored.
class TProcLinkFac {
 public:
  TProcLinkFac(std::shared_ptr<TProcFac> processes, std::vector<std::string> cmnFolders,
               std::vector<std::string> coltrfrmFolders);
  bool Register(std::shared_ptr<TProcLinkRegAndBuild> reg);
  // Opens a link: a stored one of the same processes and parameters, else a
  // new one computed, stored and returned. Null with a message.
  TProcLinkPtr Open(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& par);
  TProcLinkPtr Open(const std::string& src, const std::string& dst, const TProcLinkPar& par);
  TProcLinkPtr NewUserDefined(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& par, TProcLinkUserFn fn);
  // Where the last Open found its link: "stored", "computed" or "direct".
  const std::string& LastOrigin() const { return origin_; }
  const std::shared_ptr<TProcFac>& Processes() const { return procs_; }
  const std::vector<std::string>& CmnFolders() const { return cmn_; }
  const std::vector<std::string>& ColtrfrmFolders() const { return coltrfrm_; }
  void Flush() { cache_.clear(); }

 private:
  bool CheckProcesses(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& par);
  std::shared_ptr<TProcFac> procs_;
  std::vector<std::string> cmn_, coltrfrm_;
  std::vector<std::shared_ptr<TProcLinkRegAndBuild>> regs_;
  std::vector<std::weak_ptr<TProcLink>> cache_;
  std::string origin_;
};

}  // namespace cms
