// The process factory: registration objects, lookup with building on first
// use, creation from streams and ink descriptions, replace, copy, remove.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CMS/Proc.h"

namespace cms {

// Knows a family of stored processes and builds them from their records.
class TProcRegAndBuild {
 public:
  virtual ~TProcRegAndBuild() = default;
  virtual std::string Kind() const = 0;
  virtual std::vector<TProcHeader> List() const = 0;
  virtual bool Has(const std::string& name) const = 0;
  virtual TProcPtr Build(const std::string& name, const TProcContext& context) = 0;
  // Storing and removing (processes made by the factory); false when not supported.
  virtual bool CanStore(const std::string& type) const = 0;
  virtual bool Store(const TProc& proc) = 0;
  virtual bool Remove(const std::string& name) = 0;
};

// The data tree's process database "voved_proc.res": the read-only tree's
// database first, the writable tree's database over it; new processes go to
// the writable tree.
class TProcRegAndBuildTCMS : public TProcRegAndBuild {
 public:
  // `cmnFolders`: the data tree's cmn folders, the writable one first.
  explicit TProcRegAndBuildTCMS(std::vector<std::string> cmnFolders);
  // Reads the databases; false when none could be read.
  bool Load();
  std::string Kind() const override { return "TCMS"; }
  std::vector<TProcHeader> List() const override;
  bool Has(const std::string& name) const override;
  TProcPtr Build(const std::string& name, const TProcContext& context) override;
  bool CanStore(const std::string& type) const override;
  bool Store(const TProc& proc) override;
  bool Remove(const std::string& name) override;

 private:
  struct Record {
    TProcHeader header;
    std::string folder;  // cmn folder that holds it
  };
  bool ReadDatabase(const std::string& folder);
  bool WriteDatabase() const;
  std::vector<std::string> folders_;
  std::map<std::string, Record> records_;
  std::vector<std::string> order_;
};

class TProcFac {
 public:
  TProcFac();
  explicit TProcFac(std::vector<std::string> cmnFolders);

  // Registration objects; "Failure adding the Register And Build object".
  bool Register(std::shared_ptr<TProcRegAndBuild> reg);
  TProcContext Context();

  // By name, built from its record on first use; "Profile %s not found in database.".
  TProcPtr Find(const std::string& name);
  bool Exists(const std::string& name);
  std::vector<TProcHeader> List();

  // From a process stream; an existing process of the same name is returned.
  TProcPtr CreateFromStream(std::string_view stream);
  // A print ink process from inks on a substrate, stored under a unique name.
  TProcPtr CreateFromInks(const std::string& type, const std::string& proposedName, const XYZ& substrate,
                          std::vector<TProcInk::Ink> inks);
  // Monitor from RGB primaries (D50-adapted XYZ); `wide` names it "widegamut_...".
  TProcPtr CreateMonitor(const std::string& name, const XYZ primaries[3], const XYZ& black, double gamma, bool wide);

  // Connection spaces; the white-relative ones for an illuminant ("lab_NAME", "xyz_NAME").
  TProcPtr GetLab();
  TProcPtr GetXYZ();
  TProcPtr GetSpec();
  TProcPtr GetLabWP(const std::string& illuminant);
  TProcPtr GetXYZWP(const std::string& illuminant);
  // The colorimetry behind illuminant whites and spectral processes; every
  // process the factory holds draws on it.
  void SetColorimetry(WeightsResolver colorimetry);
  // White of an illuminant (Y = 100) for an observer; D50 for the 2 degree
  // observer is built in, the rest comes from the colorimetry. `resolved`, when
  // given, receives the name the colorimetry knows the illuminant by (an empty
  // name is D50; "D65" is "CIE Illuminant D65").
  bool WhiteOf(const std::string& illuminant, double white[3], std::string* resolved = nullptr,
               const std::string& observer = kDefaultObserver) const;

  std::string UniqueName(const std::string& base);
  // 0 on success, non-zero (reported) on failure.
  int Replace(const std::string& name, TProcPtr proc);
  int Copy(const std::string& source, const std::string& destination);
  int Remove(const std::string& name);
  // Header of a stored process as text lines; non-zero when it is not stored.
  int Report(const std::string& name, std::string& text);

  // Builders of stream subtypes that live outside this library (ICC device
  // processes: "iccdevproc"); `stream` is the whole process stream.
  using SubtypeBuilder = std::function<TProcPtr(const TProcHeader& header, std::string_view stream, const TProcContext& ctx)>;
  void RegisterSubtype(const std::string& subtype, SubtypeBuilder builder);
  const SubtypeBuilder* FindSubtype(const std::string& subtype) const;

  // Drops every built process that nothing else holds.
  void Flush();

 private:
  TProcPtr Adopt(TProcPtr p);
  std::vector<std::string> folders_;
  std::vector<std::shared_ptr<TProcRegAndBuild>> regs_;
  std::map<std::string, TProcPtr> procs_;
  std::set<std::string> building_;
  std::map<std::string, SubtypeBuilder> subtypes_;
  WeightsResolver colorimetry_;
};

// The process part of the engine start and stop ("Loading Profiles...",
// "Unloading Profiles..."): the factory over the data tree (root holding r/ and w/).
std::shared_ptr<TProcFac> StartProcesses(const std::string& dataTreeRoot);
void StopProcesses(std::shared_ptr<TProcFac>& factory);

}  // namespace cms
