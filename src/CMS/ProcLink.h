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

#include "CMS/GamutMap.h"
#include "CMS/ProcFac.h"
#include "CMS/ProcLinkPar.h"
#include "CMS/ProcLinkTable.h"

namespace cms {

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
  // `n` packed samples in 16 bits: device values 0..65535; Lab L * 655.35,
  // (a + 128) * 257, (b + 128) * 257; XYZ 1.15 fixed point (Y = 100 as
  // 32768); reflectance 0..65535. Through the doubles, a block at a time.
  virtual bool ConvertMany16(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const;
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
  bool ConnectionToDestination(const double xyz[3], double* out, double& gamut, const TConnIntent& intent) const;
  void PostProcess(const double* in, double* out) const;
  // Reports by name the parameters that cannot act on these processes.
  void ReportIdleParameters() const;
  bool PrepareBlackTone();
  bool SingleColorBlack(const double* in, const double xyz[3], double* out) const;
  TProcPtr src_, dst_;
  TProcLinkPar par_;
  TConnIntent srcIntent_, dstIntent_;  // the intent on either side of the connection space
  double srcConn_[3], conn_[3];        // the source's connection white and the link's (the destination's)
  bool bpc_ = false, kmap_ = false;
  double srcBlack_[3] = {0, 0, 0}, dstBlack_[3] = {0, 0, 0};
  // "Background": the source's paper as a color (XYZ of both papers in the connection space).
  bool background_ = false;
  double srcPaper_[3] = {0, 0, 0}, dstPaper_[3] = {0, 0, 0};
  // "Preserve Black": destination black of the source's black, by lightness (65 steps).
  std::vector<double> blackTone_;
  std::unique_ptr<TGamutMap> gamutMap_;
  std::shared_ptr<TProcLinkRefinement> refinement_;
  std::vector<std::shared_ptr<TProcLinkPostProcessor>> post_;
  std::string storedAs_;
};
using TProcLinkPtr = std::shared_ptr<TProcLink>;

struct TMCDLFile;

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
  // The table in 16-bit fixed point when both processes take device values
  // (see TProcLinkTableWrapper::Fixed16): the conversion entirely in
  // integers. Not Ok() otherwise.
  const km::TGrid16& Fixed16() const;
  bool Convert(const double* in, double* out, double* gamut = nullptr) const override;
  bool ConvertMany(const double* in, double* out, std::size_t n, double* gamut = nullptr) const override;
  // In integers where Fixed16 is Ok(), otherwise through the doubles.
  bool ConvertMany16(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const override;

  // The ".pl" file: fields closed by "@ENDPLFIELD", with a checksum over the
  // table; Load refuses a damaged file (false with a message).
  std::string Serialize() const;
  bool Load(const std::string& bytes, const std::string& name);

  // Sources of more than four inks: besides the table over every ink, finer
  // tables over groups of inks (ink maps); a sample that uses only the inks
  // of a group is read from the group's table. The first group holds the
  // first four inks (at the high resolution), each further ink forms a
  // group with the black (at the low resolution).
  struct SubTable {
    std::vector<int> channels;  // source channel of each table input
    std::shared_ptr<const TProcLinkRep> rep;
    std::shared_ptr<TProcLinkTableWrapper> table;
  };
  const std::vector<SubTable>& SubTables() const { return subTables_; }
  // The ".mcdl" file of the link, and the link from one (false with a message).
  TMCDLFile MakeMCDL() const;
  bool LoadMCDL(const TMCDLFile& file, const std::string& name);

 protected:
  std::shared_ptr<TProcLinkRep> ComputeRep(const std::vector<int>& channels, int grid);
  bool AddSubTable(std::vector<int> channels, std::shared_ptr<const TProcLinkRep> rep);
  std::shared_ptr<const TProcLinkRep> rep_;
  std::unique_ptr<TProcLinkTableWrapper> table_;
  std::vector<SubTable> subTables_;
  std::string highResolution_, lowResolution_;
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
  // Source channels of the high-resolution table (first, when there is one),
  // then of each low-resolution table.
  std::vector<std::vector<int>> inkMaps;
  std::vector<std::shared_ptr<TProcLinkRep>> lowResTables;
  std::shared_ptr<TProcLinkRep> highResTable;
  std::string privateTag;
  std::string Serialize() const;
  bool Parse(const std::string& bytes, const std::string& fileName);
};

}  // namespace cms
