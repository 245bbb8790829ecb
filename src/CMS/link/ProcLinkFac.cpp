// The link factory and the link databases of the data tree.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "CMS/ProcLinkFac.h"
#include "CMS/internal/linkblob.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"
#include "platform/platform.h"

namespace cms {

// Indexed by the database number DatabaseOf returns: 0 for plain links, 1 for non-unified links
// whose source has more than four channels, 2 for unified links. The same index picks the
// subfolder in kFolders and the file extension in kExtensions.
const char* const TProcLinkRegAndBuildTCMS::kDatabases[3] = {"voved_proc_link.res", "cms_device_link.res",
                                                              "cms_device_link_unified.res"};
// Databases 1 and 2 share one subfolder and number their topics separately, so only the extension
// keeps "link_00008.mcdl" and "link_00008.udl" apart.
const char* const TProcLinkRegAndBuildTCMS::kFolders[3] = {"proclink", "devicelink", "devicelink"};
const char* const TProcLinkRegAndBuildTCMS::kExtensions[3] = {"pl", "mcdl", "udl"};

namespace {

// Current UTC time as "YYYY-MM-DD HH:MM:SS" for a record's "date" item; Record() has no date key,
// so Find never compares it.
std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

// A missing key reads as an empty string, so in Find a stored record without an item matches a
// parameter whose value is empty.
std::string ItemOf(const auto& entry, const std::string& key) {
  auto f = entry.items.find(key);
  return f == entry.items.end() ? std::string() : f->second;
}

// Keeps only entry items, with their values unquoted; when a topic repeats a name, emplace keeps
// the first value.
std::map<std::string, std::string> TopicItems(const km::rdb::Topic& t) {
  std::map<std::string, std::string> m;
  for (const auto& it : t.Items())
    if (it.Kind() == km::rdb::kItemEntry) m.emplace(it.Name(), km::rdb::Unquote(it.Value()));
  return m;
}

}  // namespace

TProcLinkRegAndBuildTCMS::TProcLinkRegAndBuildTCMS(std::vector<std::string> cmnFolders,
                                                   std::vector<std::string> coltrfrmFolders)
    : cmn_(std::move(cmnFolders)), coltrfrm_(std::move(coltrfrmFolders)) {}

// The unified test comes first, so a unified link goes to database 2 whatever its channel count;
// otherwise a 4-channel source gives 0 and a 6-channel source gives 1.
int TProcLinkRegAndBuildTCMS::DatabaseOf(const TProcLink& link) {
  if (dynamic_cast<const TProcLinkUnified*>(&link)) return 2;
  return link.InChannels() > 4 ? 1 : 0;
}

// Rebuilds entries_ from disk, walking cmn_ back to front, so the records of cmn_.front() end up
// last, where Find's backward scan reaches them first. A missing database file is skipped
// silently, an unreadable one is logged and skipped; loaded_ is set even when nothing was read.
void TProcLinkRegAndBuildTCMS::Reload() {
  entries_.clear();
  loaded_ = true;
  // The read-only tree's links first; the writable tree's are found first.
  for (auto f = cmn_.rbegin(); f != cmn_.rend(); ++f) {
    for (int db = 0; db < 3; ++db) {
      const std::string path = platform::JoinPath(*f, kDatabases[db]);
      if (!platform::PathExists(path)) continue;
      auto rdb = km::rdb::Database::Open();
      if (rdb.OpenFile(path) == 0) {
        KM_ERROR("TProcLinkFac::Load: the link database %s cannot be read", path.c_str());
        continue;
      }
      for (auto* t = rdb.FirstTopic(1); t; t = rdb.NextTopic(1)) {
        // Only topics named "link_" plus a suffix are link records; "link_global" holds the
        // counter Store keeps, and internal topics are left out.
        if (t->IsInternal() || t->Name().rfind("link_", 0) != 0 || t->Name() == "link_global") continue;
        entries_.push_back({db, *f, t->Name(), TopicItems(*t)});
      }
    }
  }
}

// Rereads every database on each call through const_cast, so the count includes records written
// since the last load, and entries_ is replaced as a side effect.
int TProcLinkRegAndBuildTCMS::Count() const {
  auto* self = const_cast<TProcLinkRegAndBuildTCMS*>(this);
  self->Reload();
  return static_cast<int>(entries_.size());
}

// Only records of cmn_.front() are removed. The topic goes and the database is flushed before the
// link file is deleted; a name failing IsPlainFileName or a removal error leaves the file but
// still returns true. entries_ is untouched: callers erase the entry.
bool TProcLinkRegAndBuildTCMS::Drop(const Entry& e) {
  if (cmn_.empty() || e.folder != cmn_.front()) return false;  // the read-only tree stays as it is
  const std::string path = platform::JoinPath(e.folder, kDatabases[e.db]);
  auto rdb = km::rdb::Database::Open();
  if (rdb.OpenFile(path) == 0 || !rdb.RemoveTopic(1, e.topic) || !rdb.Flush()) return false;
  auto file = e.items.find("file");
  if (file != e.items.end() && platform::IsPlainFileName(file->second)) {
    std::error_code ec;
    std::filesystem::remove(platform::JoinPath(platform::JoinPath(e.folder, kFolders[e.db]), file->second), ec);
  }
  return true;
}

// A record matches when its database number, its process names (ignoring case) and every key of
// the link's parameter record, version included, are equal. Stale-version records are dropped
// first, then the newest match is loaded; a damaged match is dropped and false is returned without
// trying older ones, so Open computes the link anew.
bool TProcLinkRegAndBuildTCMS::Find(TProcLink& link) {
  if (!loaded_) Reload();
  const int db = DatabaseOf(link);
  const auto record = link.Par().Record();
  auto sameProcesses = [&](const Entry& e) {
    return e.db == db && km::EqualsNoCase(ItemOf(e, "src_process"), link.Source()->Name()) &&
           km::EqualsNoCase(ItemOf(e, "dst_process"), link.Destination()->Name());
  };
  // Links an older engine stored are never reused (their record lacks the
  // version or has another): the writable tree lets go of them.
  const std::string version = std::to_string(kLinkVersion);
  // Only records Drop removed leave entries_; stale ones in other folders stay, and their version
  // item keeps them from matching below.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (sameProcesses(*it) && ItemOf(*it, "version") != version && Drop(*it)) it = entries_.erase(it);
    else ++it;
  }
  // Backward, so records appended by Store this session and those of cmn_.front() are tried before
  // older or read-only ones.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const Entry& e = *it;
    if (!sameProcesses(e)) continue;
    auto get = [&](const std::string& k) { return ItemOf(e, k); };
    bool same = true;
    // Only the keys of the link's own record are compared; the topic's extra items such as "date"
    // and "file" play no part.
    for (const auto& [k, v] : record)
      if (get(k) != v) {
        same = false;
        break;
      }
    if (!same) continue;
    const std::string fileName = get("file");
    const std::string path = platform::JoinPath(platform::JoinPath(e.folder, kFolders[db]), fileName);
    // A file name failing IsPlainFileName is treated like an unreadable file and ends in the
    // damaged-link branch.
    auto bytes = platform::IsPlainFileName(fileName) ? km::ReadFile(path) : std::nullopt;
    bool ok = false;
    if (!bytes) {
      KM_ERROR("TProcLinkFac::Find: Unable to open file %s", path.c_str());
    } else if (db == 0) {
      auto* pl = dynamic_cast<TProcLinkPl*>(&link);
      ok = pl && pl->Load(*bytes, fileName);
    } else if (db == 2) {
      auto* udl = dynamic_cast<TProcLinkUnified*>(&link);
      ok = udl && udl->LoadUDL(*bytes, fileName);
    } else {
      TMCDLFile f;
      auto* pl = dynamic_cast<TProcLinkPl*>(&link);
      ok = pl && f.Parse(*bytes, fileName) && pl->LoadMCDL(f, fileName);
    }
    // ok is also false when the link is not of the class its database expects, which sends that
    // record down the damaged path as well.
    if (ok) {
      last_ = {db, e.topic, fileName};
      return true;
    }
    // A damaged link is never used: it leaves the database and is computed anew.
    KM_WARNING("TProcLinkFac::Find: the stored link %s from %s to %s is damaged and is computed again", e.topic.c_str(),
               link.Source()->Name().c_str(), link.Destination()->Name().c_str());
    Drop(e);
    // std::next(it).base() is the forward iterator to the element *it refers to; the return
    // follows at once because the erase invalidates it.
    entries_.erase(std::next(it).base());
    return false;
  }
  return false;
}

// Always writes into cmn_.front(). The record's values are checked, the link file is written, and
// only then are the counter and the record added and flushed; if that fails, the new file is
// removed again. Only links deriving from TProcLinkPl can be stored.
bool TProcLinkRegAndBuildTCMS::Store(TProcLink& link) {
  if (cmn_.empty()) {
    KM_ERROR("TProcLinkFac::Store: Unable to add processlink to cache file");
    return false;
  }
  if (!loaded_) Reload();
  const int db = DatabaseOf(link);
  auto* pl = dynamic_cast<TProcLinkPl*>(&link);
  if (!pl) {
    KM_ERROR("TProcLinkFac::Store: Unable to save this type of device link");
    return false;
  }
  // A record that would not read back as written would never be found again:
  // such a link is used, but not stored.
  std::vector<std::pair<std::string, std::string>> fields = {{"src_process", link.Source()->Name()},
                                                             {"dst_process", link.Destination()->Name()}};
  for (const auto& kv : link.Par().Record()) fields.push_back(kv);
  // Quote gives std::nullopt for a value the database cannot hold; checking before any write
  // leaves the disk unchanged.
  for (const auto& [k, v] : fields)
    if (!km::rdb::Quote(v)) {
      KM_WARNING("TProcLinkFac::Store: the link is not stored: its %s cannot be written to the database", k.c_str());
      return false;
    }
  const std::string folder = cmn_.front();
  const std::string dbPath = platform::JoinPath(folder, kDatabases[db]);
  const std::string fileFolder = platform::JoinPath(folder, kFolders[db]);
  if (!platform::MakeDirectories(fileFolder)) {
    KM_ERROR("TProcLinkFac::Store: Unable to make this type of device link permanent");
    return false;
  }
  auto rdb = km::rdb::Database::Open();
  const bool exists = platform::PathExists(dbPath);
  if ((exists ? rdb.OpenFile(dbPath) : rdb.CreateFile(dbPath)) == 0) {
    KM_ERROR("TProcLinkFac::Store: Unable to add processlink to cache file");
    return false;
  }
  // Next free number.
  int next = 1;
  for (auto* t = rdb.FirstTopic(1); t; t = rdb.NextTopic(1)) {
    int n = 0;
    if (std::sscanf(t->Name().c_str(), "link_%d", &n) == 1) next = std::max(next, n + 1);
  }
  const std::string topic = km::Format("link_%05d", next);
  const std::string fileName = topic + "." + kExtensions[db];
  std::string content;
  if (db == 0) {
    content = pl->Serialize();
  } else if (db == 2) {
    // db is 2 only when DatabaseOf found a TProcLinkUnified, which is what this static_cast relies
    // on.
    content = static_cast<TProcLinkUnified*>(pl)->SerializeUDL();
  } else {
    content = pl->MakeMCDL().Serialize();
  }
  std::string why;
  if (!km::WriteFileAtomically(platform::JoinPath(fileFolder, fileName), content, &why)) {
    KM_ERROR("TProcLinkFac::Store: %s (%s)",
             db == 1 ? "Unable to save .mcdl file to database" : "Unable to save .pl file to database", why.c_str());
    return false;
  }
  // Global counter, then the link's record.
  km::rdb::Topic* global = rdb.FindTopicIn(1, "link_global");
  if (!global) global = rdb.AddTopic(1, "link_global");
  km::rdb::Topic* t = global ? rdb.AddTopic(1, topic) : nullptr;
  bool ok = global && t;
  if (ok) ok = rdb.PutItem(global, "nrol", std::to_string(next)) != nullptr;
  std::map<std::string, std::string> items;
  // items keeps the unquoted values, as TopicItems would read them back, for entries_; after a
  // failed write the rest are still collected but no longer written.
  auto add = [&](const std::string& k, const std::string& v) {
    items[k] = v;
    if (ok) ok = rdb.AddItem(t, k, km::rdb::Quote(v).value_or(v)) != nullptr;
  };
  add(fields[0].first, fields[0].second);
  add(fields[1].first, fields[1].second);
  add("date", Today());
  add("file", fileName);
  for (std::size_t i = 2; i < fields.size(); ++i) add(fields[i].first, fields[i].second);
  if (!ok || !rdb.Flush()) {
    std::error_code ec;
    std::filesystem::remove(platform::JoinPath(fileFolder, fileName), ec);
    KM_ERROR("TProcLinkFac::Store: Unable to add processlink to cache file");
    return false;
  }
  entries_.push_back({db, folder, topic, items});
  last_ = {db, topic, fileName};
  link.SetStoredAs(fileName);
  return true;
}

TProcLinkFac::TProcLinkFac(std::shared_ptr<TProcFac> processes, std::vector<std::string> cmnFolders,
                           std::vector<std::string> coltrfrmFolders)
    : procs_(std::move(processes)), cmn_(std::move(cmnFolders)), coltrfrm_(std::move(coltrfrmFolders)) {}

// Order matters: Open asks every registered object to Find in this order, but only the first one
// to Store.
bool TProcLinkFac::Register(std::shared_ptr<TProcLinkRegAndBuild> reg) {
  if (!reg) {
    KM_ERROR("TProcLinkFac::Register: Failure adding the Register And Build object");
    return false;
  }
  regs_.push_back(std::move(reg));
  return true;
}

// Without procs_ only an empty illuminant is refused; with it, the illuminant alone and then with
// the observer must give a white point. The illuminant clash counts only when both processes have
// device values and both name an illuminant, compared ignoring case.
bool TProcLinkFac::CheckProcesses(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& par) {
  if (!src || !dst || !src->IsComplete() || !dst->IsComplete()) {
    KM_ERROR("TProcLinkFac::Open: Cannot find source or destination process");
    return false;
  }
  if (!IsValidCMatch(par.cmatch)) {
    KM_ERROR("TProcLinkFac::Open: Wrong cmatch parameter\n");
    return false;
  }
  double w[3];
  if (par.illum.empty() || (procs_ && !procs_->WhiteOf(par.illum, w))) {
    KM_ERROR("TProcLinkFac::Open: Wrong proposed illuminant");
    return false;
  }
  if (procs_ && !procs_->WhiteOf(par.illum, w, nullptr, par.observer)) {
    KM_ERROR("TProcLinkFac::Open: Wrong proposed observer %s", par.observer.c_str());
    return false;
  }
  // Device processes measured under different light cannot share the connection space.
  if (src->HasDeviceValues() && dst->HasDeviceValues() && !src->Illuminant().empty() && !dst->Illuminant().empty() &&
      !km::EqualsNoCase(src->Illuminant(), dst->Illuminant())) {
    KM_ERROR("TProcLinkFac::Open: Processes are characterized by a different illuminant");
    return false;
  }
  return true;
}

TProcLinkPtr TProcLinkFac::Open(const std::string& src, const std::string& dst, const TProcLinkPar& par) {
  if (!procs_) return nullptr;
  TProcPtr s = procs_->Find(src), d = s ? procs_->Find(dst) : nullptr;
  if (!s || !d) {
    KM_ERROR("TProcLinkFac::Open: Cannot find source or destination process");
    return nullptr;
  }
  return Open(s, d, par);
}

// origin_ tells callers how the result was obtained: "open" (cached), "direct", "stored" or
// "computed", and stays empty on failure. Order: process checks, normalised parameters, the weak
// cache, part processes, sample-by-sample links, stored links, then computation. Allocation
// failure anywhere returns null.
TProcLinkPtr TProcLinkFac::Open(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& parIn) {
  origin_.clear();
  if (!CheckProcesses(src, dst, parIn)) return nullptr;
  try {
    TProcLinkPar par = parIn;
    // The record names the illuminant as the colorimetry knows it ("D65" and
    // "CIE Illuminant D65" are one link).
    if (procs_) {
      double w[3];
      // CheckProcesses already accepted the illuminant, so the result is ignored; only the
      // canonical name written into par.illum matters, for the cache and record comparisons below.
      procs_->WhiteOf(par.illum, w, &par.illum, par.observer);
    }
    const bool monitor = dst->Type() == "mon";
    // e.g. a 4-channel source to a monitor gets "accumon4"; set before the cache lookup, the
    // default takes part in the comparison.
    if (par.resolution.empty() && src->HasDeviceValues()) par.resolution = ChoosePreset(monitor, src->Channels(), true);
    // Expired weak pointers are pruned while scanning; a hit needs the very same process objects
    // and an equal parameter record.
    for (auto it = cache_.begin(); it != cache_.end();) {
      auto l = it->lock();
      if (!l) {
        it = cache_.erase(it);
        continue;
      }
      if (l->Source() == src && l->Destination() == dst && l->Par().SameAs(par)) {
        origin_ = "open";
        return l;
      }
      ++it;
    }
    // A part of a process converts through its master's link, the other
    // channels held at their fixed values.
    if (auto* part = dynamic_cast<const TProcPart*>(src.get()); part && part->Master() && !src->Header().edited) {
      TProcLinkPtr master = Open(part->Master(), dst, par);
      if (!master) return nullptr;
      auto link = std::make_shared<TProcLinkPart>(src, master, part->PartChannels(), part->FixedValues());
      if (link->Status() != 0) {
        KM_ERROR("TProcLinkFac::Open: the part process %s does not fit its master %s", src->Name().c_str(),
                 part->Master()->Name().c_str());
        return nullptr;
      }
      cache_.push_back(link);
      return link;
    }
    if (src->Header().edited || dst->Header().edited || !src->HasDeviceValues()) {
      // Changed processes and connection-space sources convert sample by sample.
      std::shared_ptr<TProcLink> link;
      if (src->Header().edited || dst->Header().edited) link = std::make_shared<TProcLinkDirty>(src, dst, par);
      else link = std::make_shared<TProcLinkPl>(src, dst, par);
      if (!link->Prepare(cmn_, coltrfrm_)) return nullptr;
      origin_ = "direct";
      cache_.push_back(link);
      return link;
    }
    std::shared_ptr<TProcLinkPl> link;
    // The unified subtype wins over black generation; the GCR link needs a destination with a
    // black ink index, exactly four channels and a black generation in par.
    if (src->Subtype() == "procunified") link = std::make_shared<TProcLinkUnified>(src, dst, par);
    else if (dst->KInk() >= 0 && dst->Channels() == 4 && par.gcr) link = std::make_shared<TProcLinkPlGCR>(src, dst, par);
    else link = std::make_shared<TProcLinkPl>(src, dst, par);
    // A stored link is prepared like a computed one: no call runs it on default whites.
    if (!link->Prepare(cmn_, coltrfrm_)) return nullptr;
    for (auto& reg : regs_) {
      if (reg->Find(*link)) {
        origin_ = "stored";
        cache_.push_back(link);
        return link;
      }
    }
    // A failed Store only warns: the computed link is still cached and returned.
    if (!link->Compute(par.resolution)) return nullptr;
    origin_ = "computed";
    if (!regs_.empty() && !regs_.front()->Store(*link))
      KM_WARNING("TProcLinkFac::Open: the link from %s to %s is used without being stored", src->Name().c_str(),
                 dst->Name().c_str());
    cache_.push_back(link);
    return link;
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcLinkFac::Open: No memory");
    return nullptr;
  }
}

TProcLinkPtr TProcLinkFac::NewUserDefined(const TProcPtr& src, const TProcPtr& dst, const TProcLinkPar& par,
                                          TProcLinkUserFn fn) {
  if (!src || !dst) {
    KM_ERROR("TProcLinkFac::NewUserDefined: Cannot find source or destination process");
    return nullptr;
  }
  if (!fn) {
    KM_ERROR("TProcLinkFac::NewUserDefined: no conversion function");
    return nullptr;
  }
  try {
    return std::make_shared<TProcLinkUserDefined>(src, dst, par, std::move(fn));
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcLinkFac::NewUserDefined: No memory");
    return nullptr;
  }
}

}  // namespace cms
