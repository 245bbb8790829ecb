/*
 * Keeps the registry of colour processes. TProcRegAndBuildTCMS reads a resource database from each
 * cmn folder, keeps one header record per lowercased name and builds a process from that header
 * plus its stored stream file. TProcFac caches built processes by lowercased name and asks its
 * registrations, newest first, for any name not cached; names none of them know fall back to
 * built-in lab, xyz, spec, lab_<illuminant> and xyz_<illuminant> processes. Stores, copies and
 * removals go to the first folder, whose database is the only one rewritten. StartProcesses wires
 * a factory and one database registration over a writable and a read-only tree.
 */
#include "CMS/ProcFac.h"

#include "CMS/ProcICC.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "CMS/internal/colormath.h"
#include "CMS/internal/resfile.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::ResTopic;

namespace {

// The database file read from and written to each cmn folder. kTypes lists the process types
// Report accepts.
constexpr const char* kDbName = "voved_proc.res";
const char* const kTypes[] = {"print", "kprint", "mon", "lab", "lab_wp", "xyz", "spec", "proof", "scantr", "scanng", "scanrf"};

bool KnownType(const std::string& t) {
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* k) { return t == k; });
}

// Maps a type to its counter key in proc_global. Both Lab types share nrop_lab; print, kprint and
// proof share nrop_print; any other type t uses nrop_t, so mon gives nrop_mon.
std::string CounterOf(const std::string& type) {
  if (type == "lab" || type == "lab_wp") return "nrop_lab";
  if (type == "print" || type == "kprint" || type == "proof") return "nrop_print";
  return "nrop_" + type;
}

// Example: "[Cyan;Magenta;;Black]" gives {Cyan, Magenta, empty, Black}. A ; or # ends an item and
// keeps it even when empty, a bracket ends an item only when it is non-empty, and leading spaces
// are dropped. "[]" gives an empty list, and "[A;]" gives {A, empty}.
std::vector<std::string> SplitList(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  bool any = false;
  for (char c : cms_internal::Unquote(v)) {
    if (c == '[' || c == ']' || c == '#' || c == ';') {
      if (any || !cur.empty()) out.push_back(cur);
      cur.clear();
      any = c == ';' || c == '#';
    } else if (c != ' ' || !cur.empty()) {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  for (auto& s : out) s = km::UnescapeName(s);
  return out;
}

// Builds the form SplitList reads: a quoted, bracketed, ;-separated list of escaped names.
// Example: {A, B} becomes "[A;B]" when neither name needs escaping.
std::string JoinList(const std::vector<std::string>& names) {
  std::string s = "\"[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ";";
    s += km::EscapeName(names[i], km::kReservedStream);
  }
  return s + "]\"";
}

// Reads the first integer of the unquoted value. v is left unchanged when the key is absent or
// holds no integer, so header defaults survive optional keys.
bool ReadInt(const ResTopic& t, const char* key, std::int32_t& v) {
  const std::string* s = t.Find(key);
  if (!s) return false;
  int x = 0;
  if (std::sscanf(cms_internal::Unquote(*s).c_str(), "%d", &x) != 1) return false;
  v = x;
  return true;
}

// An absent key reads as an empty string.
std::string ReadStr(const ResTopic& t, const char* key) {
  const std::string* s = t.Find(key);
  return s ? cms_internal::Unquote(*s) : std::string();
}

// The stream file path relative to a cmn folder: proc/<encoded name>.prc.
std::string ProcFileOf(const std::string& name) { return platform::JoinPath("proc", EncodeProcName(name) + ".prc"); }

}  // namespace

// ---- TProcRegAndBuildTCMS ----

TProcRegAndBuildTCMS::TProcRegAndBuildTCMS(std::vector<std::string> cmnFolders) : folders_(std::move(cmnFolders)) {}

bool TProcRegAndBuildTCMS::Load() {
  // Starts from an empty registry, so a reload also drops records that have vanished from disk.
  records_.clear();
  order_.clear();
  bool any = false;
  // Read-only tree first; the writable tree's records override it.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) any = ReadDatabase(*it) || any;
  return any;
}

// Returns false without an error when the folder has no database. A file that cannot be read or
// parsed, or that lacks proc_global, is reported and skipped as a whole.
bool TProcRegAndBuildTCMS::ReadDatabase(const std::string& folder) {
  const std::string path = platform::JoinPath(folder, kDbName);
  if (!platform::PathExists(path)) return false;
  auto text = km::ReadFile(path);
  if (!text) {
    KM_ERROR("TProcRegAndBuildTCMS::Load: Unable to open file %s", path.c_str());
    return false;
  }
  std::vector<ResTopic> topics;
  int line = 0;
  if (!cms_internal::ParseRes(*text, topics, line)) {
    KM_ERROR("TProcRegAndBuildTCMS::Load: Invalid file format: %s", path.c_str());
    return false;
  }
  const ResTopic* global = nullptr;
  for (const auto& t : topics)
    if (t.name == "proc_global") global = &t;
  if (!global) {
    KM_ERROR("TProcRegAndBuildTCMS::Load: section proc_global missing in %s", path.c_str());
    return false;
  }
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& t : topics) {
    // Every section named proc_ other than proc_global is one process, whose name is the unescaped
    // rest of the section name.
    if (t.name.rfind("proc_", 0) != 0 || t.name == "proc_global") continue;
    Record rec;
    TProcHeader& h = rec.header;
    h.name = km::UnescapeName(t.name.substr(5));
    const char* missing = nullptr;
    // A section missing type, nrs or proc_is_complete is reported and skipped. The two integers
    // must also parse.
    if (!t.Find("type")) missing = "type";
    else if (!ReadInt(t, "nrs", h.nrInks)) missing = "nrs";
    else if (!ReadInt(t, "proc_is_complete", h.complete)) missing = "proc_is_complete";
    if (missing) {
      KM_ERROR("TProcRegAndBuildTCMS::Load: key %s missing for process %s in %s", missing, h.name.c_str(), path.c_str());
      continue;
    }
    // The section is counted before the ink range check, so one rejected only for its ink count
    // still agrees with the file's counters.
    ++total;
    h.type = ReadStr(t, "type");
    ++counts[CounterOf(h.type)];
    if (h.nrInks < 0 || h.nrInks > 64) {
      KM_ERROR("TProcRegAndBuildTCMS::Load: process %s has a bad number of inks", h.name.c_str());
      continue;
    }
    h.subtype = ReadStr(t, "subtype");
    h.date = ReadStr(t, "date");
    ReadInt(t, "cdb_supp", h.cdbSupp);
    h.inkNames = SplitList(ReadStr(t, "inkn"));
    h.groupNames = SplitList(ReadStr(t, "grpn"));
    // Ink and group lists are padded or cut to nrs, so a list shorter than the ink count gains
    // empty names.
    h.inkNames.resize(static_cast<std::size_t>(h.nrInks));
    h.groupNames.resize(static_cast<std::size_t>(h.nrInks));
    ReadInt(t, "ucpr", h.ucpr);
    ReadInt(t, "proofproc", h.proofPr);
    h.cmsProd = ReadStr(t, "cms_product");
    // kInk must lie in -1..nrs-1; an absent or out-of-range value becomes -1. Example: kink 4 with
    // 4 inks.
    if (!ReadInt(t, "kink", h.kInk) || h.kInk >= h.nrInks || h.kInk < -1) h.kInk = -1;
    h.illum = ReadStr(t, "illum");
    ReadInt(t, "edited", h.edited);
    ReadInt(t, "spectral", h.spectral);
    h.measCondition = ReadStr(t, "meascondition");
    h.meridolId = ReadStr(t, "meridolid");
    h.inkType = ReadStr(t, "inktype");
    ReadInt(t, "version", h.version);
    h.screen = ReadStr(t, "screening");
    h.substrate = ReadStr(t, "substrate");
    h.proofer = ReadStr(t, "proofer");
    h.inkLimit = ReadStr(t, "inklimit");
    h.eplName = ReadStr(t, "eplname");
    rec.folder = folder;
    const std::string key = km::ToLowerAscii(h.name);
    // Keys are lowercased. A later folder's record of the same name replaces the earlier one but
    // keeps its first position in order_.
    if (!records_.count(key)) order_.push_back(key);
    records_[key] = std::move(rec);
  }
  // The counters must agree with the sections; a mismatch is reported, the
  // records stay usable.
  std::int32_t nrop = -1;
  if (!ReadInt(*global, "nrop", nrop) || nrop != total)
    KM_ERROR("TProcRegAndBuildTCMS::Load: counter nrop of %s is wrong (%d, the database holds %d)", path.c_str(), nrop, total);
  // Each per-type counter is checked against the sections counted under CounterOf. An absent
  // counter shows as -1 in the message.
  for (const char* c : {"nrop_xyz", "nrop_lab", "nrop_print", "nrop_mon", "nrop_spec", "nrop_scantr", "nrop_scanng", "nrop_scanrf"}) {
    std::int32_t v = -1;
    const int have = counts.count(c) ? counts[c] : 0;
    if (!ReadInt(*global, c, v) || v != have)
      KM_ERROR("TProcRegAndBuildTCMS::Load: counter %s of %s is wrong (%d, the database holds %d)", c, path.c_str(), v, have);
  }
  return true;
}

// Returns headers in the order their names were first seen while loading or storing.
std::vector<TProcHeader> TProcRegAndBuildTCMS::List() const {
  std::vector<TProcHeader> out;
  for (const auto& k : order_) out.push_back(records_.at(k).header);
  return out;
}

bool TProcRegAndBuildTCMS::Has(const std::string& name) const { return records_.count(km::ToLowerAscii(name)) != 0; }

// Incomplete records, kprint records with another subtype and unknown types give a TProcEmpty. The
// spec, lab, lab_wp and xyz types are made from the header alone with the illuminant's white,
// while print, kprint and mon load their stream file. The result is nullptr on an unknown
// illuminant, a missing or unreadable file, or a failed Load.
TProcPtr TProcRegAndBuildTCMS::Build(const std::string& name, const TProcContext& ctx) {
  auto it = records_.find(km::ToLowerAscii(name));
  if (it == records_.end()) return nullptr;
  const TProcHeader& h = it->second.header;
  TProcPtr p;
  const double d50[3] = {cms_internal::kD50[0], cms_internal::kD50[1], cms_internal::kD50[2]};
  if (!h.complete) return std::make_shared<TProcEmpty>(h);
  bool needsFile = true;
  if (h.type == "print") {
    if (h.subtype == "inkproc") p = std::make_shared<TProcInk>(h);
    else p = std::make_shared<TProcXYZDev>(h);
  } else if (h.type == "kprint") {
    if (h.subtype == "nandk") p = std::make_shared<TProcNAndK>(h);
    else if (h.subtype == "mc") p = std::make_shared<TProcMC>(h);
  } else if (h.type == "mon") {
    p = std::make_shared<TProcXYZDev>(h);
  } else {
    needsFile = false;
    double w[3] = {d50[0], d50[1], d50[2]};
    // Without a factory the white stays D50; with one, the header's illuminant must resolve.
    if (ctx.factory && !ctx.factory->WhiteOf(h.illum, w)) {
      KM_ERROR("TProcRegAndBuildTCMS::Build: unknown illuminant %s of process %s", h.illum.c_str(), h.name.c_str());
      return nullptr;
    }
    if (h.type == "spec") p = std::make_shared<TProcReflSpec>(h);
    else if (h.type == "lab") p = std::make_shared<TProcLabD50>(h, w);
    else if (h.type == "lab_wp") p = std::make_shared<TProcLabDXX>(h, w);
    else if (h.type == "xyz") p = std::make_shared<TProcXYZDXX>(h, w);
  }
  if (!p) return std::make_shared<TProcEmpty>(h);
  if (!needsFile) return p;
  const std::string rel = ProcFileOf(h.name);
  std::string path;
  // Stream files are searched in folder order, so the first folder's copy wins.
  for (const auto& f : folders_) {
    const std::string c = platform::JoinPath(f, rel);
    if (platform::PathExists(c)) {
      path = c;
      break;
    }
  }
  if (path.empty()) {
    KM_ERROR("TProcRegAndBuildTCMS::Build: Error finding file for process %s", h.name.c_str());
    return nullptr;
  }
  auto data = km::ReadFile(path);
  if (!data) {
    KM_ERROR("TProcRegAndBuildTCMS::Build: Unable to open file %s", path.c_str());
    return nullptr;
  }
  if (!p->Load(*data, ctx)) return nullptr;
  return p;
}

// Only print, kprint, mon and proof can be stored, and only when there is a folder to write to.
bool TProcRegAndBuildTCMS::CanStore(const std::string& type) const {
  return !folders_.empty() && (type == "print" || type == "kprint" || type == "mon" || type == "proof");
}

// Writes the process stream under proc/ in the first folder before touching the registry, so a
// failed write adds no record. The record then points at that folder, and that folder's whole
// database is rewritten.
bool TProcRegAndBuildTCMS::Store(const TProc& proc) {
  if (folders_.empty()) return false;
  std::string stream;
  if (!proc.Write(stream)) return false;
  const std::string dir = platform::JoinPath(folders_.front(), "proc");
  std::string err;
  if (!platform::MakeDirectories(dir) ||
      !km::WriteFileAtomically(platform::JoinPath(folders_.front(), ProcFileOf(proc.Name())), stream, &err)) {
    KM_ERROR("TProcRegAndBuildTCMS::Store: Unable to open file %s %s", proc.Name().c_str(), err.c_str());
    return false;
  }
  const std::string key = km::ToLowerAscii(proc.Name());
  if (!records_.count(key)) order_.push_back(key);
  records_[key] = {proc.Header(), folders_.front()};
  if (!WriteDatabase()) return false;
  return true;
}

bool TProcRegAndBuildTCMS::Remove(const std::string& name) {
  auto it = records_.find(km::ToLowerAscii(name));
  // Only records stored in the first folder can be removed; a record from another folder returns
  // false.
  if (it == records_.end() || folders_.empty() || it->second.folder != folders_.front()) return false;
  std::remove(platform::JoinPath(folders_.front(), ProcFileOf(it->second.header.name)).c_str());
  order_.erase(std::find(order_.begin(), order_.end(), it->first));
  records_.erase(it);
  const bool ok = WriteDatabase();
  Load();  // a record of the read-only tree of the same name shows again
  return ok;
}

// Requires folders_ to be non-empty, which Store and Remove check.
bool TProcRegAndBuildTCMS::WriteDatabase() const {
  // The writable tree's database holds the records stored there.
  std::vector<ResTopic> topics;
  // Writes _internal_ first, then proc_global with counters computed the way ReadDatabase checks
  // them, then one section per record in order_.
  topics.push_back({"_internal_", {}});
  ResTopic global{"proc_global", {}};
  std::map<std::string, int> counts;
  int total = 0;
  std::vector<ResTopic> procs;
  for (const auto& k : order_) {
    const Record& r = records_.at(k);
    if (r.folder != folders_.front()) continue;
    const TProcHeader& h = r.header;
    ++total;
    ++counts[CounterOf(h.type)];
    ResTopic t{"proc_" + EncodeProcName(h.name), {}};
    auto add = [&](const char* key, const std::string& v) { t.items.emplace_back(key, v); };
    // Empty strings stay unquoted, and other values are wrapped in double quotes. Keys with empty
    // values are written for fields the header does not carry.
    auto quoted = [](const std::string& v) { return v.empty() ? v : "\"" + v + "\""; };
    add("nrs", std::to_string(h.nrInks));
    add("type", h.type);
    add("subtype", h.subtype);
    add("wenc", "");
    add("benc", "");
    add("date", quoted(h.date));
    add("cdb_supp", std::to_string(h.cdbSupp));
    add("inkn", JoinList(h.inkNames));
    add("grpn", JoinList(h.groupNames));
    add("bpres", "");
    add("ucpr", std::to_string(h.ucpr));
    add("proofproc", std::to_string(h.proofPr));
    add("proc_is_complete", std::to_string(h.complete));
    add("tableproc", "");
    add("guiname", quoted(h.name));
    add("cms_product", quoted(h.cmsProd));
    add("grad_tab", "");
    add("lin_tab", "");
    add("attached_dgc", "");
    add("kink", std::to_string(h.kInk));
    add("illum", quoted(h.illum));
    add("edited", std::to_string(h.edited));
    add("spectral", std::to_string(h.spectral));
    add("meascondition", quoted(h.measCondition));
    add("meridolid", quoted(h.meridolId));
    add("inktype", quoted(h.inkType));
    add("version", std::to_string(h.version));
    add("screening", quoted(h.screen));
    add("substrate", quoted(h.substrate));
    add("proofer", quoted(h.proofer));
    add("inklimit", quoted(h.inkLimit));
    add("eplname", quoted(h.eplName));
    procs.push_back(std::move(t));
  }
  global.items.emplace_back("nrop", std::to_string(total));
  for (const char* c : {"nrop_xyz", "nrop_lab", "nrop_print", "nrop_mon", "nrop_spec", "nrop_scantr", "nrop_scanng", "nrop_scanrf"})
    global.items.emplace_back(c, std::to_string(counts.count(c) ? counts[c] : 0));
  topics.push_back(std::move(global));
  for (auto& t : procs) topics.push_back(std::move(t));
  const auto text = cms_internal::FormatRes(topics);
  // FormatRes can refuse a record, and then nothing is written.
  if (!text) {
    KM_ERROR("TProcRegAndBuildTCMS::Store: a process record cannot be written to %s", kDbName);
    return false;
  }
  std::string err;
  if (!km::WriteFileAtomically(platform::JoinPath(folders_.front(), kDbName), *text, &err)) {
    KM_ERROR("TProcRegAndBuildTCMS::Store: Unable to open file %s: %s", kDbName, err.c_str());
    return false;
  }
  return true;
}

// ---- TProcFac ----

TProcFac::TProcFac() = default;
TProcFac::TProcFac(std::vector<std::string> cmnFolders) : folders_(std::move(cmnFolders)) {}

// Registrations are kept in the order added, and Find and List search them from the newest. A null
// registration or an allocation failure returns false.
bool TProcFac::Register(std::shared_ptr<TProcRegAndBuild> reg) {
  if (!reg) {
    KM_ERROR("TProcFac::Register: Failure adding the Register And Build object");
    return false;
  }
  try {
    regs_.push_back(std::move(reg));
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcFac::Register: No memory");
    return false;
  }
  return true;
}

// Gives processes being built the folders and this factory, so they can resolve other processes by
// name. The context refers to this factory and is usable only while the factory lives.
TProcContext TProcFac::Context() { return {folders_, this}; }

// The resolver is applied to every cached process now and, through Adopt, to each one cached
// later.
void TProcFac::SetColorimetry(WeightsResolver colorimetry) {
  colorimetry_ = std::move(colorimetry);
  for (auto& [k, p] : procs_) Adopt(p);
}

// The resolver is asked first. Without its answer, only the default illuminant or D50 with the
// default observer yields the built-in D50 white, and an empty illuminant means the default one.
// resolved, when given, receives the illuminant name used.
bool TProcFac::WhiteOf(const std::string& illuminant, double white[3], std::string* resolved,
                       const std::string& observer) const {
  if (auto w = ResolveWeights(colorimetry_, illuminant, observer)) {
    std::copy(w->white, w->white + 3, white);
    if (resolved) *resolved = w->illuminant->Name();
    return true;
  }
  const std::string name = illuminant.empty() ? std::string(kDefaultIlluminant) : illuminant;
  if (observer == kDefaultObserver && (km::EqualsNoCase(name, kDefaultIlluminant) || km::EqualsNoCase(name, "D50"))) {
    for (int i = 0; i < 3; ++i) white[i] = cms_internal::kD50[i];
    if (resolved) *resolved = kDefaultIlluminant;
    return true;
  }
  return false;
}

// Caches the process under its lowercased name, replacing any earlier entry. A null pointer passes
// through uncached.
TProcPtr TProcFac::Adopt(TProcPtr p) {
  if (!p) return p;
  if (colorimetry_) p->SetColorimetry(colorimetry_);
  procs_[km::ToLowerAscii(p->Name())] = p;
  return p;
}

// Built-in names such as lab count only after they have been created and cached.
bool TProcFac::Exists(const std::string& name) {
  if (procs_.count(km::ToLowerAscii(name))) return true;
  return std::any_of(regs_.begin(), regs_.end(), [&](auto& r) { return r->Has(name); });
}

// Lists registrations newest first, then cached processes. A name already seen, in any case, is
// not listed again.
std::vector<TProcHeader> TProcFac::List() {
  std::vector<TProcHeader> out;
  std::set<std::string> seen;
  for (auto it = regs_.rbegin(); it != regs_.rend(); ++it)
    for (auto& h : (*it)->List())
      if (seen.insert(km::ToLowerAscii(h.name)).second) out.push_back(h);
  for (const auto& [k, p] : procs_)
    if (seen.insert(k).second) out.push_back(p->Header());
  return out;
}

// Checks the cache first, then the newest registration that knows the name. If that build fails,
// older registrations and built-ins are not tried. The building_ set makes a process whose build
// asks for its own name, such as a partial process naming itself as master, get nullptr instead of
// recursing.
TProcPtr TProcFac::Find(const std::string& name) {
  const std::string key = km::ToLowerAscii(name);
  if (auto it = procs_.find(key); it != procs_.end()) return it->second;
  for (auto it = regs_.rbegin(); it != regs_.rend(); ++it) {
    if (!(*it)->Has(name)) continue;
    if (!building_.insert(key).second) {
      KM_ERROR("TProcFac::Find: process %s refers to itself", name.c_str());
      return nullptr;
    }
    TProcPtr p = (*it)->Build(name, Context());
    building_.erase(key);
    return Adopt(p);
  }
  // The illuminant suffix of a built-in name keeps its original case. Example: LAB_D65 becomes
  // lab_D65 under the key lab_d65, while lab_wp itself is not a built-in.
  if (key == "lab") return GetLab();
  if (key == "xyz") return GetXYZ();
  if (key == "spec") return GetSpec();
  if (key.rfind("lab_", 0) == 0 && key != "lab_wp") return GetLabWP(name.substr(4));
  if (key.rfind("xyz_", 0) == 0) return GetXYZWP(name.substr(4));
  KM_ERROR("TProcFac::Find: Profile %s not found in database.", name.c_str());
  return nullptr;
}

// When the name is already known, the existing process is returned and the newly read one is
// dropped.
TProcPtr TProcFac::CreateFromStream(std::string_view stream) {
  TProcPtr p = TProc::Read(stream, Context());
  if (!p) return nullptr;
  if (Exists(p->Name())) {
    KM_INFO("TProcFac::CreateFromStream: such a process exists, we do not make it new");
    return Find(p->Name());
  }
  return Adopt(p);
}

TProcPtr TProcFac::CreateFromInks(const std::string& type, const std::string& proposedName, const XYZ& substrate,
                                  std::vector<TProcInk::Ink> inks) {
  // The last registration able to store the type is used.
  TProcRegAndBuild* reg = nullptr;
  for (auto& r : regs_)
    if (r->CanStore(type)) reg = r.get();
  if (!reg) {
    KM_ERROR("TProcFac::CreateFromInks: Cannot find compatible process registration object in the factory");
    return nullptr;
  }
  TProcHeader h;
  h.name = UniqueName(proposedName);
  // proposedName is kept only when UniqueName changed it.
  if (h.name != proposedName) h.proposedName = proposedName;
  h.type = type;
  h.subtype = "inkproc";
  h.complete = 1;
  h.illum = "CIE Illuminant D50";
  auto p = std::make_shared<TProcInk>(h);
  if (!p->SetInks(substrate, std::move(inks)) || !reg->Store(*p)) {
    KM_ERROR("TProcFac::CreateFromInks: Cannot make process!!");
    return nullptr;
  }
  return Adopt(p);
}

// With wide set, the name gets the widegamut_ prefix. The first registration able to store
// monitors keeps the process, which is adopted afterwards either way.
TProcPtr TProcFac::CreateMonitor(const std::string& name, const XYZ primaries[3], const XYZ& black, double gamma, bool wide) {
  const std::string n = wide ? "widegamut_" + name : name;
  if (Exists(n)) {
    KM_INFO("TProcFac::CreateMonitor: such a process exists, we do not make it new");
    return Find(n);
  }
  TProcPtr p = TProcXYZDev::MakeMonitor(n, primaries, black, gamma);
  if (!p) {
    KM_ERROR("TProcFac::CreateMonitor: Cannot make process!!");
    return nullptr;
  }
  for (auto& r : regs_)
    if (r->CanStore("mon")) {
      r->Store(*p);
      break;
    }
  return Adopt(p);
}

namespace {
// spec headers get 36 channels and the spectral flag. xyz gets X,Y,Z names and every other type
// gets L,a,b, so lab_wp is named like lab.
TProcHeader ConnHeader(const std::string& name, const std::string& type, const std::string& illum) {
  TProcHeader h;
  h.name = name;
  h.type = type;
  h.complete = 1;
  h.illum = illum;
  if (type == "spec") {
    h.nrInks = 36;
    h.spectral = 1;
  } else {
    h.nrInks = 3;
    h.inkNames = type == "xyz" ? std::vector<std::string>{"X", "Y", "Z"} : std::vector<std::string>{"L", "a", "b"};
  }
  h.groupNames.resize(static_cast<std::size_t>(h.nrInks));
  h.inkNames.resize(static_cast<std::size_t>(h.nrInks));
  return h;
}
}  // namespace

// A registered lab record wins over the built-in, which takes its D50 white from WhiteOf or from
// the built-in constant.
TProcPtr TProcFac::GetLab() {
  if (auto it = procs_.find("lab"); it != procs_.end()) return it->second;
  for (auto& r : regs_)
    if (r->Has("lab")) return Find("lab");
  double w[3];
  if (!WhiteOf("CIE Illuminant D50", w)) std::copy(cms_internal::kD50, cms_internal::kD50 + 3, w);
  return Adopt(std::make_shared<TProcLabD50>(ConnHeader("lab", "lab", "CIE Illuminant D50"), w));
}

TProcPtr TProcFac::GetXYZ() {
  if (auto it = procs_.find("xyz"); it != procs_.end()) return it->second;
  for (auto& r : regs_)
    if (r->Has("xyz")) return Find("xyz");
  double w[3];
  if (!WhiteOf("CIE Illuminant D50", w)) std::copy(cms_internal::kD50, cms_internal::kD50 + 3, w);
  return Adopt(std::make_shared<TProcXYZDXX>(ConnHeader("xyz", "xyz", "CIE Illuminant D50"), w));
}

// The built-in spectral process takes no white.
TProcPtr TProcFac::GetSpec() {
  if (auto it = procs_.find("spec"); it != procs_.end()) return it->second;
  for (auto& r : regs_)
    if (r->Has("spec")) return Find("spec");
  return Adopt(std::make_shared<TProcReflSpec>(ConnHeader("spec", "spec", "CIE Illuminant D50")));
}

// Unlike for lab, the illuminant must resolve through WhiteOf, or the result is nullptr. The
// result is cached under the lowercased name.
TProcPtr TProcFac::GetLabWP(const std::string& illuminant) {
  const std::string name = "lab_" + illuminant;
  if (auto it = procs_.find(km::ToLowerAscii(name)); it != procs_.end()) return it->second;
  double w[3];
  if (!WhiteOf(illuminant, w)) {
    KM_ERROR("TProcFac::GetLabWP: Profile %s not found in database.", name.c_str());
    return nullptr;
  }
  return Adopt(std::make_shared<TProcLabDXX>(ConnHeader(name, "lab_wp", illuminant), w));
}

TProcPtr TProcFac::GetXYZWP(const std::string& illuminant) {
  const std::string name = "xyz_" + illuminant;
  if (auto it = procs_.find(km::ToLowerAscii(name)); it != procs_.end()) return it->second;
  double w[3];
  if (!WhiteOf(illuminant, w)) {
    KM_ERROR("TProcFac::GetXYZWP: Profile %s not found in database.", name.c_str());
    return nullptr;
  }
  return Adopt(std::make_shared<TProcXYZDXX>(ConnHeader(name, "xyz", illuminant), w));
}

// Appends a five-digit counter: if Press is taken it becomes Press00001, then Press00002 and so
// on. The base is cut to 400 characters to fit the buffer, and an empty string is returned when
// all 99999 numbers are taken.
std::string TProcFac::UniqueName(const std::string& base) {
  if (!Exists(base)) return base;
  char buf[512];
  for (int i = 1; i < 100000; ++i) {
    std::snprintf(buf, sizeof buf, "%s%05d", base.substr(0, 400).c_str(), i);
    if (!Exists(buf)) return buf;
  }
  return {};
}

// Returns 0 on success and 1 on failure. A cached process that has another holder (a use count
// above 1) cannot be replaced. The new process is renamed to name and only cached, not stored.
int TProcFac::Replace(const std::string& name, TProcPtr proc) {
  if (!proc) return 1;
  const std::string key = km::ToLowerAscii(name);
  if (auto it = procs_.find(key); it != procs_.end() && it->second.use_count() > 1) {
    KM_ERROR("TProcFac::Replace: This process is already referenced, so it cannot be replaced");
    return 1;
  }
  proc->Header().name = name;
  procs_[key] = std::move(proc);
  return 0;
}

// Makes an independent copy by writing the source's stream and reading it back, then renames it,
// clears proposedName and stores it in the last registration that can store its type. Returns 0 on
// success and 1 otherwise.
int TProcFac::Copy(const std::string& source, const std::string& destination) {
  if (Exists(destination)) {
    KM_ERROR("TProcFac::Copy: Destination Process already exists");
    return 1;
  }
  TProcPtr src = Find(source);
  if (!src) {
    KM_ERROR("TProcFac::Copy: Cannot find process");
    return 1;
  }
  TProcRegAndBuild* reg = nullptr;
  for (auto& r : regs_)
    if (r->CanStore(src->Type())) reg = r.get();
  std::string stream;
  if (!reg || !src->Write(stream)) {
    KM_ERROR("TProcFac::Copy: Process type not supported yet for copying");
    return 1;
  }
  TProcPtr copy = TProc::Read(stream, Context());
  if (!copy) {
    KM_ERROR("TProcFac::Copy: Process type not supported yet for copying");
    return 1;
  }
  copy->Header().name = destination;
  copy->Header().proposedName.clear();
  if (!reg->Store(*copy)) return 1;
  Adopt(copy);
  return 0;
}

// A cached process that has another holder is not removed. Every registration knowing the name is
// asked to remove it, and 1 is returned when some knew it but none removed it (such as a read-only
// record) or when nothing knows it. Otherwise the cache entry is dropped and 0 is returned.
int TProcFac::Remove(const std::string& name) {
  const std::string key = km::ToLowerAscii(name);
  auto it = procs_.find(key);
  if (it != procs_.end() && it->second.use_count() > 1) {
    KM_ERROR("TProcFac::Remove: Process still referenced, Cannot remove it");
    return 1;
  }
  bool stored = false, removed = false;
  for (auto& r : regs_)
    if (r->Has(name)) {
      stored = true;
      removed = r->Remove(name) || removed;
    }
  if (stored && !removed) {
    KM_ERROR("TProcFac::Remove: Cannot remove process");
    return 1;
  }
  if (!stored && it == procs_.end()) {
    KM_ERROR("TProcFac::Remove: Cannot remove process");
    return 1;
  }
  if (it != procs_.end()) procs_.erase(it);
  return 0;
}

// Needs a stored process of a known type. The header comes from the last registration listing the
// name, or else from the built process. text gets one key<TAB>value line per field, with ink and
// group names joined by ;.
int TProcFac::Report(const std::string& name, std::string& text) {
  if (!Exists(name)) {
    KM_ERROR("TProcFac::Report: Process unknown");
    return 1;
  }
  const bool stored = std::any_of(regs_.begin(), regs_.end(), [&](auto& r) { return r->Has(name); });
  TProcHeader h;
  bool found = false;
  for (auto& r : regs_)
    for (auto& x : r->List())
      if (km::EqualsNoCase(x.name, name)) h = x, found = true;
  if (!found) {
    TProcPtr p = Find(name);
    if (!p) return 1;
    h = p->Header();
  }
  if (!KnownType(h.type)) {
    KM_ERROR("TProcFac::Report: Process type unknown");
    return 1;
  }
  if (!stored) {
    KM_ERROR("TProcFac::Report: Process is not a permanently stored process");
    return 1;
  }
  text.clear();
  auto line = [&](const char* k, const std::string& v) { text += std::string(k) + "\t" + v + "\n"; };
  std::string inks, groups;
  for (std::size_t i = 0; i < h.inkNames.size(); ++i) inks += (i ? ";" : "") + h.inkNames[i];
  for (std::size_t i = 0; i < h.groupNames.size(); ++i) groups += (i ? ";" : "") + h.groupNames[i];
  line("name", h.name);
  line("type", h.type);
  line("subtype", h.subtype);
  line("nrinks", std::to_string(h.nrInks));
  line("kink", std::to_string(h.kInk));
  line("inkn", inks);
  line("grpn", groups);
  line("compl", std::to_string(h.complete));
  line("spectral", std::to_string(h.spectral));
  line("illum", h.illum);
  line("meascondition", h.measCondition);
  line("version", std::to_string(h.version));
  return 0;
}

// A later builder for the same subtype replaces the earlier one. FindSubtype returns a pointer
// into the map, or null when the subtype is absent.
void TProcFac::RegisterSubtype(const std::string& subtype, SubtypeBuilder builder) {
  subtypes_[subtype] = std::move(builder);
}

const TProcFac::SubtypeBuilder* TProcFac::FindSubtype(const std::string& subtype) const {
  auto it = subtypes_.find(subtype);
  return it == subtypes_.end() ? nullptr : &it->second;
}

// Drops every cached process held by the cache alone; processes still used elsewhere stay.
void TProcFac::Flush() {
  for (auto it = procs_.begin(); it != procs_.end();) {
    if (it->second.use_count() == 1) it = procs_.erase(it);
    else ++it;
  }
}

std::shared_ptr<TProcFac> StartProcesses(const std::string& root) {
  KM_INFO("Loading Profiles...");
  // w/cmn comes first, so stream files are searched there first and stores go there. r/cmn is
  // loaded first and overridden by it. A missing database only warns, and the factory is still
  // returned.
  std::vector<std::string> folders = {platform::JoinPath(root, "w/cmn"), platform::JoinPath(root, "r/cmn")};
  auto fac = std::make_shared<TProcFac>(folders);
  auto reg = std::make_shared<TProcRegAndBuildTCMS>(folders);
  if (!reg->Load()) KM_WARNING("StartProcesses: no process database found on %s", root.c_str());
  fac->Register(reg);
  // ICC profiles of the tree's icc folders are processes too.
  if (!RegisterICCProcesses(*fac, root)) KM_WARNING("StartProcesses: ICC profiles of %s are not available", root.c_str());
  return fac;
}

// Releases the caller's reference; the factory is destroyed once no other holder keeps it.
void StopProcesses(std::shared_ptr<TProcFac>& factory) {
  KM_INFO("Unloading Profiles...");
  factory.reset();
}

}  // namespace cms
