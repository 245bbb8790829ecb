// Color strategy files: reading and writing ".ctr" files, every setting
// into what the strategy carries out, and what it cannot carry out named.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "CMS/ColTransf.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"
#include "platform/platform.h"

namespace cms {

namespace {

// Loads color strategy files. Load finds the named ".ctr" file in a list of folders. Parse turns
// its sections into TCtrTopic lists of key/value text and picks the strategy class from the Type
// key. ReadSettings turns that text into the strategy's fields, link parameter lists, ink and book
// mappings, ink modifications, stabilize rules and per-ink options. Many unknown, malformed or
// unsupported settings go through NotHonoured, which either warns once and lets loading go on, or
// under "Give Error On Profile Ignored" logs an error and makes loading fail. Write turns the
// stored sections back into text.
const char* const kOptionTexts[] = {"Best Match",     "Stabilized Color Build", "Output Profile",
                                    "Custom Values",  "Smallest CIELAB Delta E", "Refined on the Press",
                                    "Keep in output", "Do not Proof",           "Destination Profile",
                                    "Undefined"};

// Reads every number in a list written with commas, brackets, semicolons or blanks, e.g. "[0.2,
// 0.4; 1]" gives {0.2, 0.4, 1}; reading stops at the first token that is not a number, so "1 x 2"
// gives {1}.
std::vector<double> Numbers(const std::string& s) {
  std::vector<double> v;
  std::string t = s;
  for (char& c : t)
    if (c == ',' || c == '[' || c == ']' || c == ';') c = ' ';
  std::istringstream in(t);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// A missing setting or one not starting with an integer gives the fallback; "12abc" gives 12.
int IntOf(const std::string* s, int fallback) {
  int v = fallback;
  if (s && std::sscanf(s->c_str(), "%d", &v) != 1) v = fallback;
  return v;
}

// Only "1", "yes", "true" or "on" (any case) count as set; a missing setting, "0", "2" or "no" all
// give false.
bool Truthy(const std::string* s) {
  if (!s) return false;
  return *s == "1" || km::EqualsNoCase(*s, "yes") || km::EqualsNoCase(*s, "true") || km::EqualsNoCase(*s, "on");
}

// A number of the file, or false when the text is none.
bool Number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // strtod skips leading blanks and the loop skips trailing ones; "" fails because nothing was
  // consumed, "3 x" fails on the leftover text, and "inf" or "nan" fail the finiteness check.
  return end != s.c_str() && end && *end == '\0' && std::isfinite(v);
}


// The sections a strategy file may hold and their keys; "INK %d" stands for
// every numbered section of that name.
struct Section {
  const char* name;
  std::vector<const char*> keys;
};
// ReadSettings uses this table only to name unknown keys. Sections with empty key lists accept
// just the black generation keys and the " Convertion Table" keys that are known in every section.
const std::vector<Section>& Sections() {
  static const std::vector<Section> s = {
      {"Color Strategy",
       {"VOVED", "Type", "src Process", "dst Process", "Rendering Intent", "Black Mapping", "Gamut Mapping",
        "Black Point Compensation", "Force UDL", "CMYK Policy", "Tolerance", "Illuminant", "Overprint Model",
        "Match Inks or Solids", "Use Optimized DGCs", "Linearize Spot Colors", "Convert Opaque Inks",
        "Convert Unregistered Inks", "put opaque inks last", "Give Error On Profile Ignored", "Maximum Coverage",
        "DeviceLinkRefinementFile", "DeviceLinkRefinementSpotColors", "Overrule Substrate Color"}},
      {"Black Generation", {}},
      {"InkMapping", {"UseInkMapping", "NumberOfInkMapping", "InkBookMapping", "UseInkBookMapping", "NumberOfInkBookMapping"}},
      {"InkBookMapping", {"InkBookMapping", "UseInkBookMapping", "NumberOfInkBookMapping"}},
      {"INKMAP %d", {"SrcInkName", "SrcInkBookName", "DstInkName", "DstInkBookName"}},
      {"INKBOOKMAP %d", {"SrcInkBookName", "DstInkBookName"}},
      {"INKMOD %d", {"InkName", "InkBookName", "NumberOfPercentages", "Percentages", "Modification", "Opacity"}},
      {"Extra output inks", {"use extra output inks", "number of extra output inks"}},
      {"EOI %d", {"inkname", "inkbookname", "CustomValuesIndex"}},
      {"Inks for MultiChannel", {"use inks for MultiChannel", "number of inks for MultiChannel"}},
      {"EOIMC %d", {"inkbooknameMC", "inknameMC", "valueMC"}},
      {"DGS", {"use DGS", "general dgc", "number of dgcs"}},
      {"DGS %d", {"inkname", "inkbookname", "dgcname"}},
      {"TC", {"use TC", "number of tcs"}},
      {"TC %d", {"inkname", "inkbookname", "dgcname"}},
      {"Stabilize Color Builds Settings",
       {"Use Stabilize Color Builds", "Difference Function", "Total DeltaE", "Use Maximum Number of Inks",
        "Maximum Number of Inks", "Maximum Number of Inks DeltaE", "Force Solid", "Force Solid Option",
        "Force Solid DeltaE", "Force Solid Percentage", "Drop Black", "Drop Black Option", "Drop Black DeltaE",
        "Drop Black Percentage", "Drop Min", "Drop Min Option", "Drop Min DeltaE", "Drop Min Percentage",
        "Allow Blue Black Combinations", "Allow Blue Black Min Percentage", "Allow Blue Black Max Percentage",
        "StabilizeRulesMode", "NumDropForceRules", "NumAvoidCombinationRules"}},
      {"Clean Colors settings", {"clean primaries", "clean secondaries"}},
      {"Advanced Options", {"number of inks"}},
      {"INK %d", {"InkName", "InkBookName", "Option", "ValueSource", "CustomValues", "RefinedValues", "TargetLab"}},
      {"Conversion Tables", {}},
  };
  return s;
}

// "INK 12" matches "INK %d".
bool SectionMatches(const std::string& topic, const char* pattern) {
  std::string p = pattern;
  const auto at = p.find("%d");
  if (at == std::string::npos) return km::EqualsNoCase(topic, p);
  // The topic must be longer than the text before "%d", start with it in any case, and end in
  // digits only: "INK 12" matches, "INK " and "INK 1a" do not, and "INKMOD 3" does not match "INK
  // %d".
  const std::string head = p.substr(0, at);
  if (topic.size() <= head.size() || !km::EqualsNoCase(topic.substr(0, head.size()), head)) return false;
  return std::all_of(topic.begin() + static_cast<long>(head.size()), topic.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The prefix test is case-sensitive, and ReadSettings accepts these keys only inside "Stabilize
// Color Builds Settings".
bool IsPerRuleKey(const std::string& key) {
  for (const char* p : {"DropForceRule", "AvoidCombinationRule"})
    if (key.rfind(p, 0) == 0) return true;
  return false;
}

// Black generation keys of process and special inks; the strategy writes
// them in record units (fractions; "ucr_sel" in percent).
struct GcrKey {
  const char* suffix;
  const char* linkKey;
  int count;      // numbers; 0 for a text
  double scale;   // record unit to the link parameter's user unit
};
// Numeric values are multiplied by scale when passed on, e.g. process_gcr_str "0.5" becomes
// gcr_str "50"; ucr_sel keeps scale 1 because the file already holds percent, and gcr_name (count
// 0) is passed on as text.
constexpr GcrKey kGcrKeys[] = {
    {"gcr_name", "gcr_name", 0, 1},        {"gcr_str", "gcr_str", 1, 100},      {"gcr_start", "gcr_start", 1, 100},
    {"gcr_max_k", "gcr_max_k", 1, 100},    {"ucr_sel", "ucr_sel", 1, 1},        {"gcr_keep", "gcr_keep", 4, 100},
    {"gcr_break", "gcr_break", 4, 100},    {"gcr_end_cmy", "gcr_end_cmy", 3, 100},
    {"usesmoothblack", "usesmoothblack", 1, 1},
};

// True for "process_" or "special_" followed by a kGcrKeys suffix, "useB2A" or "blackgen";
// "blackgen2" counts only after "special_", and all comparisons are case-sensitive.
bool IsGcrKey(const std::string& key) {
  for (const char* prefix : {"process_", "special_"}) {
    if (key.rfind(prefix, 0) != 0) continue;
    const std::string rest = key.substr(std::string(prefix).size());
    for (const auto& g : kGcrKeys)
      if (rest == g.suffix) return true;
    if (rest == "useB2A" || rest == "blackgen" || (rest == "blackgen2" && std::string(prefix) == "special_")) return true;
  }
  return false;
}

}  // namespace

// The enum value is the index of the matching text in kOptionTexts, compared in any case; text not
// in the table gives Undefined.
TInkOption InkOptionFromText(const std::string& text) {
  for (int i = 0; i < 10; ++i)
    if (km::EqualsNoCase(text, kOptionTexts[i])) return static_cast<TInkOption>(i);
  return TInkOption::Undefined;
}

const char* InkOptionText(TInkOption o) { return kOptionTexts[static_cast<int>(o)]; }

// Piecewise linear lookup through (input, output) points in rising input order; inputs below the
// first or above the last point take that point's output, and an empty curve returns v. Example
// with points (0,0), (0.5,0.4), (1,1): v=0.25 gives t=0.5 and 0.2.
double ApplyToneCurve(const TToneCurve& c, double v) {
  if (c.empty()) return v;
  if (v <= c.front().first) return c.front().second;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (v <= c[i].first) {
      const double t = (v - c[i - 1].first) / (c[i].first - c[i - 1].first);
      return c[i - 1].second + t * (c[i].second - c[i - 1].second);
    }
  return c.back().second;
}

// A duplicate key yields the first entry; the pointer is valid only while items is left unchanged.
const std::string* TCtrTopic::Get(const std::string& key) const {
  for (const auto& [k, v] : items)
    if (km::EqualsNoCase(k, key)) return &v;
  return nullptr;
}

// Several sections with the same name are searched in file order, so the first one holding the key
// wins.
const std::string* TColTransf::Setting(const std::string& topic, const std::string& key) const {
  for (const auto& t : topics_)
    if (km::EqualsNoCase(t.name, topic))
      if (auto v = t.Get(key)) return v;
  return nullptr;
}

// The base strategy accepts every option except Undefined; subclasses narrow the set, and
// ReadSettings falls back to DefaultOption for any ink whose option is refused here.
bool TColTransf::Supports(TInkOption o) const { return o != TInkOption::Undefined; }

bool TColTransfDigital::Supports(TInkOption o) const {
  // A digital press prints every color through its profile: no plates of
  // their own, no builds made on a press.
  return o == TInkOption::OutputProfile || o == TInkOption::DestinationProfile || o == TInkOption::CustomValues ||
         o == TInkOption::DoNotProof;
}

// Returns whether loading may go on. Each message text is reported only once; a repeat returns the
// same answer without logging again. With errorOnIgnored the first report also sets failed_, which
// makes ReadSettings return false even where a caller ignores this result.
bool TColTransf::NotHonoured(const std::string& what) {
  if (!reported_.insert(what).second) return !errorOnIgnored;
  const std::string label = name_.empty() ? std::string("(none)") : name_;
  if (errorOnIgnored) {
    KM_ERROR("Color Strategy %s: %s (Give Error On Profile Ignored)", label.c_str(), what.c_str());
    failed_ = true;
    return false;
  }
  KM_WARNING("Color Strategy %s: %s", label.c_str(), what.c_str());
  return true;
}

std::shared_ptr<TColTransf> TColTransf::Load(const std::vector<std::string>& folders, const std::string& nameIn) {
  std::string name = nameIn;
  // "a.ctr" becomes "a"; a name of exactly ".ctr" is kept as is.
  if (name.size() > 4 && km::EqualsNoCase(name.substr(name.size() - 4), ".ctr")) name.resize(name.size() - 4);
  if (!platform::IsPlainFileName(name)) {
    KM_ERROR("TColTransf::Load: Color Transformation %s not found", nameIn.c_str());
    return nullptr;
  }
  const std::string file = km::EscapeName(name, km::kReservedFile) + ".ctr";
  // The first folder that yields the file decides: its parse result is returned even when null,
  // and later folders are not tried.
  for (const auto& f : folders) {
    auto text = km::ReadFile(platform::JoinPath(f, file));
    if (text) return Parse(*text, name);
  }
  KM_ERROR("TColTransf::Load: Color Transformation %s not found", name.c_str());
  return nullptr;
}

// Holds no sections and is never passed through ReadSettings, so every setting keeps the value the
// class gives it and Write returns an empty string.
std::shared_ptr<TColTransf> TColTransf::Plain() {
  auto ct = std::make_shared<TColTransfClassic>();
  ct->version_ = kNewestVersion;
  ct->name_ = "Output Profile";  // what the messages call it
  return ct;
}

std::shared_ptr<TColTransf> TColTransf::Parse(const std::string& text, const std::string& name) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: empty file", name.c_str());
    return nullptr;
  }
  // OpenMemory returning 0 is taken as a parse failure.
  auto db = km::rdb::Database::Open();
  if (db.OpenMemory(text) == 0) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: invalid file format", name.c_str());
    return nullptr;
  }
  std::vector<TCtrTopic> topics;
  // Internal topics are skipped and only entry items are kept, with their quoting removed, so the
  // kept items are what Setting, ReadSettings and Write work on.
  for (auto* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    if (t->IsInternal()) continue;
    TCtrTopic ct;
    ct.name = t->Name();
    for (const auto& it : t->Items())
      if (it.Kind() == km::rdb::kItemEntry) ct.items.emplace_back(it.Name(), km::rdb::Unquote(it.Value()));
    topics.push_back(std::move(ct));
  }
  const TCtrTopic* head = nullptr;
  for (const auto& t : topics)
    if (km::EqualsNoCase(t.name, "Color Strategy")) head = &t;
  if (!head) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: no section Color Strategy", name.c_str());
    return nullptr;
  }
  int version = 0;
  const std::string* v = head->Get("VOVED");
  if (!v || std::sscanf(v->c_str(), "%d", &version) != 1) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: no version", name.c_str());
    return nullptr;
  }
  // Files written by a newer format are refused outright rather than read in part.
  if (version > kNewestVersion) {
    KM_ERROR("TColTransf::Load: Color Strategy %s has version %d; this engine reads up to %d", name.c_str(), version,
             kNewestVersion);
    return nullptr;
  }
  const std::string* type = head->Get("Type");
  std::shared_ptr<TColTransf> ct;
  // A missing or empty Type means Classic; other values must match one of the five names exactly,
  // including case.
  if (!type || type->empty()) ct = std::make_shared<TColTransfClassic>();
  else if (*type == "ProofV2") ct = std::make_shared<TColTransfProof>();
  else if (*type == "Meridol") ct = std::make_shared<TColTransfMeridol>();
  else if (*type == "Digital") ct = std::make_shared<TColTransfDigital>();
  else if (*type == "InkSimulator") ct = std::make_shared<TColTransfInkSimulator>();
  else if (*type == "Classic") ct = std::make_shared<TColTransfClassic>();
  else {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: unknown type %s", name.c_str(), type->c_str());
    return nullptr;
  }
  ct->name_ = name;
  ct->version_ = version;
  ct->topics_ = std::move(topics);
  if (!ct->ReadSettings()) return nullptr;
  return ct;
}

// Fills the strategy from topics_ in a fixed order; hard errors (overprint model, rendering
// intent) return false at once, other problems go through NotHonoured. The final result also
// reflects failed_ from reports whose answer was not checked.
bool TColTransf::ReadSettings() {
  auto s = [&](const char* key) { return Setting("Color Strategy", key); };
  // A missing or empty value gives the fallback; any other value counts as set only when Truthy,
  // so with fallback true an entry "maybe" still gives false.
  auto flag = [&](const char* key, bool fallback) {
    const std::string* v = s(key);
    return v && !v->empty() ? Truthy(v) : fallback;
  };
  // Read before anything else because every later NotHonoured call depends on it.
  errorOnIgnored = flag("Give Error On Profile Ignored", false);
  // Whatever the file holds that this engine does not know, once by name.
  for (const auto& t : topics_) {
    const Section* sec = nullptr;
    for (const auto& candidate : Sections())
      if (SectionMatches(t.name, candidate.name)) sec = &candidate;
    for (const auto& [k, v] : t.items) {
      // Black generation keys and " Convertion Table" keys (suffix compared case-sensitively)
      // count as known in any section; keys of a section matching no pattern are otherwise all
      // reported, one message per key.
      bool known = IsGcrKey(k) || (k.size() > 17 && k.substr(k.size() - 17) == " Convertion Table");
      if (sec) {
        for (const char* key : sec->keys) known = known || km::EqualsNoCase(k, key);
        known = known || (km::EqualsNoCase(sec->name, "Stabilize Color Builds Settings") && IsPerRuleKey(k));
      }
      if (!known && !NotHonoured(km::Format("[%s] %s is not a setting this engine knows; not honoured", t.name.c_str(), k.c_str())))
        return false;
    }
  }
  if (auto v = s("src Process")) srcProcess = *v;
  if (auto v = s("dst Process")) dstProcess = *v;
  if (auto v = s("Illuminant"); v && !v->empty()) illuminant = *v;
  if (auto v = s("Overprint Model"); v && !v->empty()) {
    // Case-sensitive, and an unknown model fails the load instead of being reported through
    // NotHonoured.
    if (*v != "Classic" && *v != "Generic" && *v != "Gravure") {
      KM_ERROR("TColTransf::Load: Color Strategy %s: unknown overprint model %s", name_.c_str(), v->c_str());
      return false;
    }
    overprintModel = *v;
  }
  if (auto v = s("Rendering Intent"); v && !v->empty()) {
    static const std::pair<const char*, int> kIntents[] = {{"Perceptual", kCMatchPerceptual},
                                                          {"Saturation", kCMatchSaturation},
                                                          {"Relative Colorimetric", kCMatchRelative},
                                                          {"Absolute Colorimetric", kCMatchAbsolute}};
    // -2 marks "no intent matched" while the four names are compared in any case.
    cmatch = -2;
    for (const auto& [t, c] : kIntents)
      if (km::EqualsNoCase(*v, t)) cmatch = c;
    if (cmatch == -2) {
      KM_ERROR("TColTransf::Load: Color Strategy %s: Wrong cmatch parameter %s", name_.c_str(), v->c_str());
      return false;
    }
  }
  if (auto v = s("Black Mapping")) blackMapping = *v;
  if (auto v = s("Gamut Mapping")) gamutMapping = *v;
  bpc = flag("Black Point Compensation", false) ? 1 : 0;
  if (auto v = s("DeviceLinkRefinementFile")) refinementFile = *v;
  refineSpotColors = flag("DeviceLinkRefinementSpotColors", false);
  forceUDL = flag("Force UDL", false);
  overruleSubstrate = flag("Overrule Substrate Color", false);
  linearizeSpots = flag("Linearize Spot Colors", false);
  opaqueLast = flag("put opaque inks last", false);
  convertOpaque = flag("Convert Opaque Inks", true);
  convertUnregistered = flag("Convert Unregistered Inks", true);
  if (auto v = s("Tolerance"); v && !v->empty()) {
    double t = 0;
    // A value that is not a number or is negative is reported, and tolerance keeps its earlier
    // value.
    if (!Number(*v, t) || t < 0) {
      if (!NotHonoured("Tolerance " + *v + " is no color difference; not honoured")) return false;
    } else {
      tolerance = t;
    }
  }
  if (auto v = s("Match Inks or Solids"); v && !v->empty()) {
    // "Inks" leaves matchSolids unchanged; any other value is reported.
    if (km::EqualsNoCase(*v, "Solids")) matchSolids = true;
    else if (!km::EqualsNoCase(*v, "Inks") && !NotHonoured("Match Inks or Solids " + *v + " is neither Inks nor Solids; not honoured"))
      return false;
  }
  // This setting is refused whenever it is set.
  if (flag("Use Optimized DGCs", false) &&
      !NotHonoured("Use Optimized DGCs: the data tree holds no optimized dot gain curves; not honoured"))
    return false;

  // Link parameters: the file's main settings and black generation, in the
  // link parameters' user units, checked one by one.
  TLinkParamList common, processOnly;
  // Maximum Coverage and Gamut Mapping are passed on as raw text; each value is checked only
  // later, one parameter at a time.
  if (auto v = s("Maximum Coverage"); v && !v->empty()) common.emplace_back("gcr_tac", *v);
  if (!blackMapping.empty()) {
    if (km::EqualsNoCase(blackMapping, "No Black Mapping")) common.emplace_back("nobm", "1");
    else if (km::EqualsNoCase(blackMapping, "Single Color Black")) common.emplace_back("singlecolorblack", "1");
    else if (km::EqualsNoCase(blackMapping, "Black Mapping")) common.emplace_back("kmap", "1");
    else if (!NotHonoured("Black Mapping " + blackMapping + " is not known; not honoured")) return false;
  }
  if (!gamutMapping.empty()) common.emplace_back("gamut mapping technique", gamutMapping);
  if (bpc) common.emplace_back("black point compensation", "1");
  if (auto v = s("CMYK Policy"); v && !v->empty()) processOnly.emplace_back("CMYK Policy", *v);
  if (auto v = Setting("Clean Colors settings", "clean primaries"); v && Truthy(v)) processOnly.emplace_back("clean primaries", "1");
  if (auto v = Setting("Clean Colors settings", "clean secondaries"); v && Truthy(v))
    processOnly.emplace_back("clean secondaries", "1");
  // Records whether a coverage limit was given; useB2A is refused when a limit or black generation
  // is in force.
  const bool limited = std::any_of(common.begin(), common.end(), [](const auto& p) { return p.first == "gcr_tac"; });
  // Unlike Setting, searches every section, so black generation keys are found wherever the file
  // places them, the first section in file order winning.
  auto any = [&](const std::string& key) -> const std::string* {
    for (const auto& t : topics_)
      if (auto v = t.Get(key)) return v;
    return nullptr;
  };
  auto blackGeneration = [&](const std::string& prefix, TLinkParamList& out) -> bool {
    TLinkParamList gcr;
    for (const auto& g : kGcrKeys) {
      const std::string key = prefix + g.suffix;
      const std::string* v = any(key);
      if (!v || v->empty()) continue;
      if (g.count == 0) {
        gcr.emplace_back(g.linkKey, *v);
        continue;
      }
      std::vector<double> n = Numbers(*v);
      // A value with the wrong count of numbers is reported and skipped, while the other keys of
      // the same prefix are still used.
      if (static_cast<int>(n.size()) != g.count) {
        if (!NotHonoured(km::Format("%s=%s needs %d numbers; not honoured", key.c_str(), v->c_str(), g.count))) return false;
        continue;
      }
      std::string value;
      // Example: process_gcr_keep "0.1,0.2,0.3,0.4" becomes "10 20 30 40".
      for (double x : n) value += (value.empty() ? "" : " ") + km::Format("%.6g", x * g.scale);
      gcr.emplace_back(g.linkKey, value);
    }
    const std::string* on = any(prefix + "blackgen");
    // An explicit blackgen entry decides; without one, black generation is on as soon as any of
    // its keys has a value.
    const bool generate = on ? Truthy(on) : !gcr.empty();
    const std::string* b2a = any(prefix + "useB2A");
    if (generate) out.insert(out.end(), gcr.begin(), gcr.end());
    if (b2a && !b2a->empty()) {
      // useB2A=1 is passed on only when neither black generation nor a coverage limit applies; a
      // false useB2A is passed on as "0".
      if (Truthy(b2a) && (generate || limited)) {
        if (!NotHonoured(prefix + "useB2A=1: the output's B2A tables cannot hold the black generation and Maximum Coverage; "
                                  "the engine's separation serves"))
          return false;
      } else {
        out.emplace_back("useb2a", Truthy(b2a) ? "1" : "0");
      }
    }
    return true;
  };
  // The process list holds the common parameters, the process-only ones and process black
  // generation; the special list holds the common ones and its own black generation.
  processParams = common;
  processParams.insert(processParams.end(), processOnly.begin(), processOnly.end());
  specialParams = common;
  if (!blackGeneration("process_", processParams)) return false;
  // With special_blackgen2 set, special inks reuse the process_ black generation keys.
  if (Truthy(any("special_blackgen2"))) {
    if (!blackGeneration("process_", specialParams)) return false;
  } else if (!blackGeneration("special_", specialParams)) {
    return false;
  }
  // Each value checked on its own: a refused one is named and left out.
  for (TLinkParamList* list : {&processParams, &specialParams}) {
    TLinkParamList kept;
    for (const auto& p : *list) {
      TProcLinkPar scratch;
      std::string why;
      // Each parameter is tried alone on a scratch TProcLinkPar; refused ones are dropped and
      // their reason reported, and a reason shared by both lists is reported once since
      // NotHonoured keys on the text.
      if (ApplyLinkParams(scratch, {p}, why)) kept.push_back(p);
      else if (!NotHonoured(why + "; not honoured")) return false;
    }
    *list = std::move(kept);
  }

  // Ink mapping and book mapping.
  useInkMapping = Truthy(Setting("InkMapping", "UseInkMapping"));
  const int nMaps = IntOf(Setting("InkMapping", "NumberOfInkMapping"), 0);
  // At most 1000 sections "INKMAP 1" to "INKMAP n" are read; an entry without SrcInkName is
  // dropped without a message.
  for (int i = 1; i <= nMaps && i <= 1000; ++i) {
    const std::string t = km::Format("INKMAP %d", i);
    TInkMap m;
    if (auto v = Setting(t, "SrcInkName")) m.srcInk = *v;
    if (auto v = Setting(t, "SrcInkBookName")) m.srcBook = *v;
    if (auto v = Setting(t, "DstInkName")) m.dstInk = *v;
    if (auto v = Setting(t, "DstInkBookName")) m.dstBook = *v;
    if (!m.srcInk.empty()) inkMaps.push_back(std::move(m));
  }
  // The switch is looked up under four key and section names; the first one present decides, even
  // if its value is false.
  const std::string* useBooks = Setting("InkMapping", "InkBookMapping");
  if (!useBooks) useBooks = Setting("InkMapping", "UseInkBookMapping");
  if (!useBooks) useBooks = Setting("InkBookMapping", "UseInkBookMapping");
  if (!useBooks) useBooks = Setting("InkBookMapping", "InkBookMapping");
  if (Truthy(useBooks)) {
    const std::string* count = Setting("InkMapping", "NumberOfInkBookMapping");
    if (!count) count = Setting("InkBookMapping", "NumberOfInkBookMapping");
    const int n = IntOf(count, 0);
    for (int i = 1; i <= n && i <= 1000; ++i) {
      const std::string t = km::Format("INKBOOKMAP %d", i);
      TBookMap m;
      if (auto v = Setting(t, "SrcInkBookName")) m.srcBook = *v;
      if (auto v = Setting(t, "DstInkBookName")) m.dstBook = *v;
      // A book mapping is kept only when both book names are given.
      if (!m.srcBook.empty() && !m.dstBook.empty()) bookMaps.push_back(std::move(m));
    }
  }
  // Ink modifications: every "INKMOD n" section.
  for (const auto& t : topics_) {
    // Unlike the numbered loops, this walks the sections themselves, so each "INKMOD n" section
    // yields its own modification, whatever its number.
    if (!SectionMatches(t.name, "INKMOD %d")) continue;
    TInkMod mod;
    if (auto v = t.Get("InkName")) mod.inkName = *v;
    std::vector<double> p, m;
    if (auto v = t.Get("Percentages")) p = Numbers(*v);
    if (auto v = t.Get("Modification")) m = Numbers(*v);
    // NumberOfPercentages defaults to the count of Percentages, so only a stated count that
    // differs rejects the section.
    const int n = IntOf(t.Get("NumberOfPercentages"), static_cast<int>(p.size()));
    bool ok = !mod.inkName.empty() && n == static_cast<int>(p.size()) && p.size() == m.size();
    for (std::size_t i = 0; ok && i < p.size(); ++i) {
      // Percentages must rise strictly and both lists stay in 0..100; they are stored as
      // fractions, e.g. Percentages "0,50,100" with Modification "0,45,100" gives (0,0),
      // (0.5,0.45), (1,1).
      ok = p[i] >= 0 && p[i] <= 100 && m[i] >= 0 && m[i] <= 100 && (i == 0 || p[i] > p[i - 1]);
      if (ok) mod.tone.emplace_back(p[i] / 100.0, m[i] / 100.0);
    }
    if (auto v = t.Get("Opacity"); v && !v->empty()) {
      double o = 0;
      // Values above 1 are read as percent and the rest as fractions: "50" and "0.5" both give
      // 0.5, and "1" gives 1.
      if (Number(*v, o) && o >= 0 && o <= 100) mod.opacity = o > 1.0 ? o / 100.0 : o;
      else ok = false;
    }
    if (!ok) {
      if (!NotHonoured("[" + t.name + "] is no valid ink modification; not honoured")) return false;
      continue;
    }
    inkMods.push_back(std::move(mod));
  }
  // Extra output inks and the inks of multichannel outputs.
  if (Truthy(Setting("Extra output inks", "use extra output inks"))) {
    const int n = IntOf(Setting("Extra output inks", "number of extra output inks"), 0);
    for (int i = 1; i <= n && i <= 256; ++i)
      if (auto v = Setting(km::Format("EOI %d", i), "inkname")) {
        extraOutputInks.push_back(*v);
        // extraOutputIndex stays parallel to extraOutputInks, with -1 where no CustomValuesIndex
        // is given.
        extraOutputIndex.push_back(IntOf(Setting(km::Format("EOI %d", i), "CustomValuesIndex"), -1));
      }
  }
  {
    const std::string* use = Setting("Inks for MultiChannel", "use inks for MultiChannel");
    const int n = IntOf(Setting("Inks for MultiChannel", "number of inks for MultiChannel"), 0);
    // Without a "use" key the inks are still read; with one they are read only when it is true. At
    // most 16 are read.
    for (int i = 1; (!use || Truthy(use)) && i <= n && i <= 16; ++i) {
      const std::string t = km::Format("EOIMC %d", i);
      TMultiChannelInk m;
      if (auto v = Setting(t, "inkbooknameMC")) m.book = *v;
      if (auto v = Setting(t, "inknameMC")) m.ink = *v;
      double value = 100;
      // valueMC defaults to 100 percent; one that is not a number in 0..100 is reported and its
      // ink skipped. "80" gives maxValue 0.8.
      if (auto v = Setting(t, "valueMC"); v && !v->empty() && (!Number(*v, value) || value < 0 || value > 100)) {
        if (!NotHonoured("[" + t + "] valueMC " + *v + " is no percentage; not honoured")) return false;
        continue;
      }
      m.maxValue = value / 100.0;
      if (!m.ink.empty()) multiChannelInks.push_back(std::move(m));
    }
  }
  // Stabilised color builds.
  {
    const std::string topic = "Stabilize Color Builds Settings";
    auto st = [&](const std::string& key) { return Setting(topic, key); };
    auto num = [&](const std::string& key, double fallback) {
      double v = fallback;
      // The NotHonoured result is not checked here; a refused number falls back, and with
      // errorOnIgnored the load still fails through failed_.
      if (auto t = st(key); t && !t->empty() && !Number(*t, v)) {
        NotHonoured(key + " " + *t + " is no number; not honoured");
        v = fallback;
      }
      return v;
    };
    // Fallbacks are fractions and file values percent; the value is clamped to 0..100 before
    // scaling back, so "150" gives 1.0 and a missing key with fallback 1 gives 1.0.
    auto pct = [&](const std::string& key, double fallback) { return std::clamp(num(key, fallback * 100.0), 0.0, 100.0) / 100.0; };
    TStabilizeRules& r = stabilize;
    r.use = Truthy(st("Use Stabilize Color Builds"));
    if (auto f = st("Difference Function"); f && !f->empty()) {
      static const std::pair<const char*, int> kFormulas[] = {
          {"CIE76", 0},      {"dE76", 0},        {"CIELAB Delta E (Classic)", 0}, {"CIE94", 1}, {"dE94", 1},
          {"Delta E 94", 1}, {"CIEDE2000", 2},   {"dE2000", 2},  {"Delta E 2000", 2}, {"CMC(1:1)", 3},
          {"CMC 1:1", 3},    {"CMC(2:1)", 4},    {"CMC 2:1", 4}};
      int formula = -1;
      double n = 0;
      // An integer 0..4 is taken as the formula index; the names below are tried after it. An
      // unknown text is reported and r.formula keeps its earlier value.
      if (Number(*f, n) && n >= 0 && n <= 4 && n == std::floor(n)) formula = static_cast<int>(n);
      for (const auto& [text, idx] : kFormulas)
        if (km::EqualsNoCase(*f, text)) formula = idx;
      if (formula < 0) {
        if (!NotHonoured("Difference Function " + *f + " is not known; CIEDE2000 serves")) return false;
      } else {
        r.formula = formula;
      }
    }
    r.totalDeltaE = num("Total DeltaE", 0);
    r.useMaxInks = Truthy(st("Use Maximum Number of Inks"));
    r.maxInks = static_cast<int>(num("Maximum Number of Inks", 4));
    r.maxInksDeltaE = num("Maximum Number of Inks DeltaE", 0);
    auto rule = [&](const std::string& n, TStabilizeRules::Rule& out) {
      out.on = Truthy(st(n));
      out.option = static_cast<int>(num(n + " Option", 0));
      out.deltaE = num(n + " DeltaE", 0);
      out.percentage = pct(n + " Percentage", 0);
    };
    rule("Force Solid", r.forceSolid);
    rule("Drop Black", r.dropBlack);
    rule("Drop Min", r.dropMin);
    r.allowBlueBlack = Truthy(st("Allow Blue Black Combinations"));
    r.blueBlackMin = pct("Allow Blue Black Min Percentage", 0);
    r.blueBlackMax = pct("Allow Blue Black Max Percentage", 1);
    r.mode = static_cast<int>(num("StabilizeRulesMode", 0));
    const int nd = static_cast<int>(num("NumDropForceRules", 0));
    for (int i = 0; i < nd && i < 256; ++i) {
      // Rules are numbered from 0 or from 1: both are read.
      for (int at : {i, i + 1}) {
        const std::string p = km::Format("DropForceRule%d_", at);
        if (!st(p + "Ink")) continue;
        TStabilizeRules::DropForce df;
        if (auto v = st(p + "Target")) df.target = *v;
        df.ink = *st(p + "Ink");
        df.applyDrop = Truthy(st(p + "ApplyDrop"));
        df.dropPercentage = pct(p + "DropPercentage", 0);
        df.applyForce = Truthy(st(p + "ApplyForceSolid"));
        df.forcePercentage = pct(p + "ForceSolidPercentage", 1);
        if (std::none_of(r.dropForce.begin(), r.dropForce.end(), [&](const auto& o) { return o.ink == df.ink && o.target == df.target; }))
          r.dropForce.push_back(df);
        break;
      }
    }
    const int na = static_cast<int>(num("NumAvoidCombinationRules", 0));
    for (int i = 0; i < na && i < 256; ++i) {
      for (int at : {i, i + 1}) {
        const std::string p = km::Format("AvoidCombinationRule%d_", at);
        // Both inks must be given; pairs are compared in order, so (A,B) and (B,A) are distinct
        // rules.
        if (!st(p + "FirstInk") || !st(p + "SecondInk")) continue;
        TStabilizeRules::Avoid a;
        a.first = *st(p + "FirstInk");
        a.second = *st(p + "SecondInk");
        a.applyRange = Truthy(st(p + "ApplyRange"));
        a.dropPercentage = pct(p + "DropPercentage", 0);
        a.forcePercentage = pct(p + "ForceSolidPercentage", 1);
        if (std::none_of(r.avoid.begin(), r.avoid.end(), [&](const auto& o) { return o.first == a.first && o.second == a.second; }))
          r.avoid.push_back(a);
        break;
      }
    }
  }
  // Per-ink advanced options.
  const int nInks = IntOf(Setting("Advanced Options", "number of inks"), 0);
  // At most 4096 "INK n" sections are read.
  for (int i = 1; i <= nInks && i <= 4096; ++i) {
    const std::string t = km::Format("INK %d", i);
    TColTransfInk ink;
    if (auto v = Setting(t, "InkName")) ink.inkName = *v;
    if (auto v = Setting(t, "InkBookName")) ink.bookName = *v;
    if (auto v = Setting(t, "Option")) ink.option = InkOptionFromText(*v);
    if (auto v = Setting(t, "ValueSource")) ink.valueSource = *v;
    if (auto v = Setting(t, "CustomValues")) ink.customValues = Numbers(*v);
    if (auto v = Setting(t, "RefinedValues")) ink.refinedValues = Numbers(*v);
    if (auto v = Setting(t, "TargetLab")) {
      std::vector<double> lab = Numbers(*v);
      // Needs exactly three numbers with L in 0..100; a* and b* are not range-checked.
      if (lab.size() == 3 && lab[0] >= 0 && lab[0] <= 100) {
        ink.hasTarget = true;
        std::copy(lab.begin(), lab.end(), ink.targetLab.begin());
      } else if (!NotHonoured("[" + t + "] TargetLab " + *v + " is no CIELAB color; not honoured")) {
        return false;
      }
    }
    // A nameless section is dropped only after its TargetLab was checked, so a bad value there is
    // still reported.
    if (ink.inkName.empty()) continue;
    const bool noValues = (ink.option == TInkOption::RefinedOnPress && ink.refinedValues.empty() && ink.customValues.empty());
    // The warning is logged for every such ink, while the NotHonoured report is made only when an
    // Option text was given and only once per distinct message.
    if (ink.option == TInkOption::Undefined || !Supports(ink.option) || noValues) {
      KM_WARNING("Conversion setting for ink %s (inkbook: %s) could not be loaded (not yet supported?) - using Default settings",
                 ink.inkName.c_str(), ink.bookName.c_str());
      if (const std::string* o = Setting(t, "Option");
          o && !NotHonoured(km::Format("[%s] Option %s for ink %s", t.c_str(), o->c_str(), ink.inkName.c_str()) +
                            (noValues ? " without refined values" : "") + "; the default serves"))
        return false;
      ink.option = DefaultOption();
    }
    inkSettings.push_back(std::move(ink));
  }
  // Conversion tables per ink book: where the values of the book's inks come from.
  static const char* const kTables[] = {"Default", "Custom Values", "Refined Values", "Measured Lab Values",
                                        "Target Lab Values"};
  const std::string suffix = " Convertion Table";
  for (auto& t : topics_)
    for (auto& [k, v] : t.items)
      if (k.size() > suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string book = k.substr(0, k.size() - suffix.size());
        bool known = false;
        for (const char* kt : kTables) known = known || km::EqualsNoCase(v, kt);
        if (!known) {
          KM_WARNING("The Color Strategy refers to an unknown conversion table for ink book %s.\nThe conversion table will be reset to default.",
                     book.c_str());
          // The stored item itself is reset, so Write saves "Default" for an unknown table.
          v = "Default";
        }
        // A book named in several entries keeps the last value in file order, with its case as
        // written.
        conversionTables[book] = v;
      }
  return !failed_;
}

// Writes the sections as read (only conversion-table values may have changed), not the parsed
// fields. Each key is followed by "=", a tab and the value, and each section by a blank line; a
// value Quote gives no result for is written as it stands.
std::string TColTransf::Write() const {
  std::string s;
  for (const auto& t : topics_) {
    s += "[" + t.name + "]\n";
    for (const auto& [k, v] : t.items) s += k + "=\t" + km::rdb::Quote(v).value_or(v) + "\n";
    s += "\n";
  }
  return s;
}

}  // namespace cms
