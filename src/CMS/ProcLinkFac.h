// The links of an engine: the link databases of the data tree and the
// factory that opens a stored link or computes and stores a new one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CMS/ProcFac.h"
#include "CMS/ProcLink.h"

namespace cms {

// Knows a family of stored links.
class TProcLinkRegAndBuild {
 public:
  virtual ~TProcLinkRegAndBuild() = default;
  virtual std::string Kind() const = 0;
  // Loads the stored link of the same processes and parameters into `link`;
  // false when there is none or it is damaged.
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
