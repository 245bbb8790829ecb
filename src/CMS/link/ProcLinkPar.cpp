// Link parameters, black generation presets and resolution presets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CMS/ProcLinkPar.h"
#include "CMS/internal/numbers.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::ParseNumbers;

// An unknown value gives an empty string, which IsValidCMatch uses as its test.
std::string CMatchName(int cmatch) {
  switch (cmatch) {
    case kCMatchPerceptual: return "Perceptual";
    case kCMatchSaturation: return "Saturation";
    case kCMatchRelative: return "Relative Colorimetric";
    case kCMatchAbsolute: return "Absolute Colorimetric";
    default: return {};
  }
}

bool IsValidCMatch(int cmatch) { return !CMatchName(cmatch).empty(); }

// Maps to the ICC rendering-intent numbers: perceptual 0, relative 1, saturation 2, absolute 3; -1
// for an unknown value.
int CMatchToICC(int cmatch) {
  switch (cmatch) {
    case kCMatchPerceptual: return 0;
    case kCMatchRelative: return 1;
    case kCMatchSaturation: return 2;
    case kCMatchAbsolute: return 3;
    default: return -1;
  }
}

// Clamps each value into range; blackRange becomes a share of what lies above blackStart, e.g.
// start 0.25 and range 1.0 give 0.75. ucrSel is held in percent and divided here; tac is only kept
// from going negative.
TInvOptions TProcLinkGCRPar::InvOptions() const {
  TInvOptions o;
  o.blackGeneration = true;
  o.blackStart = std::clamp(start, 0.0, 1.0);
  o.blackRange = std::clamp(range, 0.0, 1.0) * (1.0 - o.blackStart);
  o.blackShape = std::clamp(denChange, -1.0, 1.0);
  o.strength = std::clamp(str, 0.0, 1.0);
  o.maxBlack = std::clamp(maxK, 0.0, 1.0);
  o.totalLimit = std::max(tac, 0.0);
  o.uca = std::clamp(uca, 0.0, 1.0);
  o.ucrSelect = std::clamp(ucrSel / 100.0, 0.0, 1.0);
  for (int i = 0; i < 4; ++i) {
    o.keep[static_cast<std::size_t>(i)] = std::clamp(keep[static_cast<std::size_t>(i)], 0.0, 1.0);
    o.dotBreak[static_cast<std::size_t>(i)] = std::clamp(brk[static_cast<std::size_t>(i)], 0.0, 1.0);
  }
  for (int i = 0; i < 3; ++i) o.endCMY[static_cast<std::size_t>(i)] = std::clamp(endCMY[static_cast<std::size_t>(i)], 0.0, 1.0);
  return o;
}

namespace {

// Values enter records as these strings, so records compare at three decimals: 0.5 and 0.5004 both
// become "0.500".
std::string F(double v) { return km::Format("%5.3lf", v); }
std::string I(int v) { return std::to_string(v); }

// The black generation's part of the link record.
std::vector<std::pair<std::string, std::string>> GCRRecord(const TProcLinkGCRPar& g) {
  return {{"gcr_name", g.name},
          {"gcr_mode", I(g.mode)},
          {"gcr_str", F(g.str)},
          {"gcr_start", F(g.start)},
          {"gcr_max_k", F(g.maxK)},
          {"gcr_tac", F(g.tac)},
          {"gcr_range", F(g.range)},
          {"gcr_uca", F(g.uca)},
          {"gcr_den_change", F(g.denChange)},
          {"ucr_sel", km::Format("%5.1lf", g.ucrSel)},
          {"gcr_keep", km::Format("%5.3lf %5.3lf %5.3lf %5.3lf", g.keep[0], g.keep[1], g.keep[2], g.keep[3])},
          {"gcr_break", km::Format("%5.3lf %5.3lf %5.3lf %5.3lf", g.brk[0], g.brk[1], g.brk[2], g.brk[3])},
          {"gcr_end_cmy", km::Format("%5.3lf %5.3lf %5.3lf", g.endCMY[0], g.endCMY[1], g.endCMY[2])}};
}

}  // namespace

// Compares the formatted records, name included, so a preset with a changed value or another name
// is no longer a preset; an unknown mode never is.
bool TProcLinkGCRPar::IsPreset() const {
  auto preset = TProcLinkGCRParFac::Create(mode);
  return preset && GCRRecord(*preset) == GCRRecord(*this);
}

// Fields not set here keep the class's default values.
TProcLinkGCRParClassic::TProcLinkGCRParClassic() {
  name = "Classic";
  mode = 0;
  str = 0.5;
  start = 0.25;
  maxK = 1.0;
  tac = 3.4;
}

// Ink saving: black takes most of the gray from light tones on, and the
// total coverage stays lower.
TProcLinkGCRParInkSave::TProcLinkGCRParInkSave() {
  name = "InkSave";
  mode = 1;
  str = 0.9;
  start = 0.05;
  maxK = 1.0;
  tac = 3.0;
}

// Only modes 0 and 1 exist; anything else gives null, which FromRecord and SetOne report as an
// error.
std::unique_ptr<TProcLinkGCRPar> TProcLinkGCRParFac::Create(int mode) {
  if (mode == 0) return std::make_unique<TProcLinkGCRParClassic>();
  if (mode == 1) return std::make_unique<TProcLinkGCRParInkSave>();
  return nullptr;
}

std::unique_ptr<TProcLinkGCRPar> TProcLinkGCRParFac::Create(const std::string& name) {
  if (km::EqualsNoCase(name, "Classic")) return Create(0);
  if (km::EqualsNoCase(name, "InkSave")) return Create(1);
  return nullptr;
}

// Reads a platform setting: a number above 0 picks InkSave; a missing or non-numeric setting gives
// Classic.
std::unique_ptr<TProcLinkGCRPar> TProcLinkGCRParFac::Default() {
  const auto v = platform::GetSetting("TCMS_USENEWBLACKGENERATION");
  return Create(v && std::atoi(v->c_str()) > 0 ? 1 : 0);
}

TProcLinkPar::TProcLinkPar() : gcr(TProcLinkGCRParFac::Default()) {}

// Copies through operator= so that gcr is cloned, not shared.
TProcLinkPar::TProcLinkPar(const TProcLinkPar& o) { *this = o; }

// Every member is copied by name: a member added to the class but not here is lost in copies, and
// so in cached links and the records made from them.
TProcLinkPar& TProcLinkPar::operator=(const TProcLinkPar& o) {
  if (this == &o) return *this;
  cmatch = o.cmatch;
  nobm = o.nobm;
  kmap = o.kmap;
  singleColorBlack = o.singleColorBlack;
  useB2A = o.useB2A;
  bgmc = o.bgmc;
  illum = o.illum;
  observer = o.observer;
  gcr = o.gcr ? o.gcr->Clone() : nullptr;
  useSmoothBlack = o.useSmoothBlack;
  ucpl = o.ucpl;
  gamutMapping = o.gamutMapping;
  cmykPolicy = o.cmykPolicy;
  outputChannels = o.outputChannels;
  bpc = o.bpc;
  refinementFile = o.refinementFile;
  cleanPrimaries = o.cleanPrimaries;
  cleanSecondaries = o.cleanSecondaries;
  udlKStart = o.udlKStart;
  udlKEnd = o.udlKEnd;
  udlMaxK = o.udlMaxK;
  udlMultichannel = o.udlMultichannel;
  resolution = o.resolution;
  return *this;
}

// The key set and order are what SameAs compares and Find matches against stored topics; Store
// writes them after the process names. Black generation keys appear only when gcr is set. Key
// names, spelling included, must agree with FromRecord and kKeys.
std::vector<std::pair<std::string, std::string>> TProcLinkPar::Record() const {
  std::vector<std::pair<std::string, std::string>> r;
  r.emplace_back("version", I(kLinkVersion));
  r.emplace_back("cmatch", I(cmatch));
  r.emplace_back("nobm", I(nobm));
  r.emplace_back("kmap", I(kmap));
  r.emplace_back("singlecolorblack", I(singleColorBlack));
  r.emplace_back("useb2a", I(useB2A));
  r.emplace_back("bgmc", I(bgmc));
  r.emplace_back("illum", illum);
  r.emplace_back("observer", observer);
  if (gcr)
    for (auto& kv : GCRRecord(*gcr)) r.push_back(std::move(kv));
  r.emplace_back("usesmoothblack", I(useSmoothBlack));
  r.emplace_back("ucpl", I(ucpl));
  r.emplace_back("gamut mapping technique", gamutMapping);
  r.emplace_back("CMYK Policy", cmykPolicy);
  r.emplace_back("Output Channels", I(outputChannels));
  r.emplace_back("black point compensation", I(bpc));
  r.emplace_back("devicelink refinement file", refinementFile);
  r.emplace_back("clean primaries", I(cleanPrimaries));
  r.emplace_back("clean secondaries", I(cleanSecondaries));
  r.emplace_back("uld_kstart", F(udlKStart));
  r.emplace_back("udl_kend", F(udlKEnd));
  r.emplace_back("udl_maxk", F(udlMaxK));
  r.emplace_back("udl_multichannel", I(udlMultichannel));
  r.emplace_back("resolution", resolution);
  // The separation model the table was computed with: tables of an older
  // model are computed anew.
  r.emplace_back("sepmodel", "2");
  return r;
}

// Only keys present change a member; missing ones keep the current values. A number that does not
// read marks the result false while reading goes on; an unknown black generation mode returns
// false at once, later members untouched. Without gcr_mode the black generation is removed.
// version and sepmodel are not read.
bool TProcLinkPar::FromRecord(const std::map<std::string, std::string>& items) {
  auto get = [&](const char* k) -> const std::string* {
    auto it = items.find(k);
    return it == items.end() ? nullptr : &it->second;
  };
  bool ok = true;
  auto rdInt = [&](const char* k, int& v) {
    if (auto s = get(k)) {
      // sscanf takes a leading number, so "12abc" reads as 12 and is accepted.
      if (std::sscanf(s->c_str(), "%d", &v) != 1) ok = false;
    }
  };
  auto rdDbl = [&](const char* k, double& v) {
    if (auto s = get(k)) {
      if (std::sscanf(s->c_str(), "%lf", &v) != 1 || !std::isfinite(v)) ok = false;
    }
  };
  auto rdStr = [&](const char* k, std::string& v) {
    if (auto s = get(k)) v = *s;
  };
  rdInt("cmatch", cmatch);
  rdInt("nobm", nobm);
  rdInt("kmap", kmap);
  rdInt("singlecolorblack", singleColorBlack);
  rdInt("useb2a", useB2A);
  rdInt("bgmc", bgmc);
  rdStr("illum", illum);
  rdStr("observer", observer);
  // The mode's preset is built first and then overwritten by each stored value, so values missing
  // from the record keep the preset's.
  if (get("gcr_mode")) {
    int mode = 0;
    rdInt("gcr_mode", mode);
    gcr = TProcLinkGCRParFac::Create(mode);
    if (!gcr) {
      KM_ERROR("TProcLinkPar::Read: unknown black generation mode %d", mode);
      return false;
    }
    rdStr("gcr_name", gcr->name);
    rdDbl("gcr_str", gcr->str);
    rdDbl("gcr_start", gcr->start);
    rdDbl("gcr_max_k", gcr->maxK);
    rdDbl("gcr_tac", gcr->tac);
    rdDbl("gcr_range", gcr->range);
    rdDbl("gcr_uca", gcr->uca);
    rdDbl("gcr_den_change", gcr->denChange);
    rdDbl("ucr_sel", gcr->ucrSel);
    // ok && short-circuits, so once ok is false these lists are not parsed.
    if (auto s = get("gcr_keep")) ok = ok && ParseNumbers(*s, gcr->keep.data(), 4);
    if (auto s = get("gcr_break")) ok = ok && ParseNumbers(*s, gcr->brk.data(), 4);
    if (auto s = get("gcr_end_cmy")) ok = ok && ParseNumbers(*s, gcr->endCMY.data(), 3);
  } else {
    gcr.reset();
  }
  rdInt("usesmoothblack", useSmoothBlack);
  rdInt("ucpl", ucpl);
  rdStr("gamut mapping technique", gamutMapping);
  rdStr("CMYK Policy", cmykPolicy);
  rdInt("Output Channels", outputChannels);
  rdInt("black point compensation", bpc);
  rdStr("devicelink refinement file", refinementFile);
  rdInt("clean primaries", cleanPrimaries);
  rdInt("clean secondaries", cleanSecondaries);
  rdDbl("uld_kstart", udlKStart);
  rdDbl("udl_kend", udlKEnd);
  rdDbl("udl_maxk", udlMaxK);
  rdInt("udl_multichannel", udlMultichannel);
  rdStr("resolution", resolution);
  if (!ok) KM_ERROR("TProcLinkPar::Read: a value of the link record cannot be read");
  return ok;
}

// Exact string comparison of records: values equal at three decimals count as equal, names
// differing only in case do not.
bool TProcLinkPar::SameAs(const TProcLinkPar& o) const { return Record() == o.Record(); }

// An empty policy counts as Convert; "Preserve" and "Preserve Black" both give PreserveBlack,
// ignoring case.
TCMYKPolicy CMYKPolicyOf(const std::string& text) {
  if (text.empty() || km::EqualsNoCase(text, "Convert")) return TCMYKPolicy::Convert;
  if (km::EqualsNoCase(text, "Preserve") || km::EqualsNoCase(text, "Preserve Black")) return TCMYKPolicy::PreserveBlack;
  return TCMYKPolicy::Unknown;
}

// Starts from the black generation's options, or defaults without one. For unified links the udl
// values replace start, range and maximum black: kstart 0.2 and kend 0.9 give start 0.2, range
// 0.7. Without multichannel and with over four destination channels only mask bits 0 to 3 stay: 0
// (all) becomes 15, 0x13 becomes 3.
TInvOptions TProcLinkPar::InvOptions(bool unified, int destinationChannels) const {
  TInvOptions o = gcr ? gcr->InvOptions() : TInvOptions{};
  o.smoothBlack = useSmoothBlack != 0;
  o.limitByCutting = ucpl != 0;
  o.channelMask = outputChannels > 0 ? static_cast<unsigned>(outputChannels) : 0u;
  if (unified) {
    o.blackStart = std::clamp(udlKStart, 0.0, 1.0);
    o.blackRange = std::clamp(udlKEnd - udlKStart, 0.0, 1.0);
    o.maxBlack = std::clamp(udlMaxK, 0.0, 1.0);
    if (!udlMultichannel && destinationChannels > 4) o.channelMask = (o.channelMask ? o.channelMask : ~0u) & 0xFu;
  }
  // numeric is on unless useb2a is set.
  o.numeric = useB2A == 0;
  return o;
}

// Lists the black generation keys whose values differ from the preset of gcr's mode, or from the
// default preset when the mode has none; gcr_name is listed when the mode has no preset or differs
// from the default's. Flags are listed when set, CMYK Policy when it is not Convert.
std::vector<std::string> TProcLinkPar::SeparationKeys() const {
  std::vector<std::string> keys;
  if (gcr) {
    auto preset = TProcLinkGCRParFac::Create(gcr->mode);
    auto deflt = TProcLinkGCRParFac::Default();
    const auto mine = GCRRecord(*gcr);
    const auto ref = GCRRecord(preset ? *preset : *deflt);
    if (!preset || gcr->mode != deflt->mode) keys.push_back("gcr_name");
    for (std::size_t i = 2; i < mine.size(); ++i)
      if (mine[i].second != ref[i].second) keys.push_back(mine[i].first);
  }
  if (useSmoothBlack) keys.push_back("usesmoothblack");
  if (ucpl) keys.push_back("ucpl");
  if (outputChannels) keys.push_back("Output Channels");
  if (CMYKPolicyOf(cmykPolicy) != TCMYKPolicy::Convert) keys.push_back("CMYK Policy");
  return keys;
}

// Lists the unified keys whose values differ from 0, 1, 1 and 0 respectively.
std::vector<std::string> TProcLinkPar::UnifiedKeys() const {
  std::vector<std::string> keys;
  if (udlKStart != 0.0) keys.push_back("uld_kstart");
  if (udlKEnd != 1.0) keys.push_back("udl_kend");
  if (udlMaxK != 1.0) keys.push_back("udl_maxk");
  if (udlMultichannel) keys.push_back("udl_multichannel");
  return keys;
}

// ---- link parameters as users give them ----

namespace {

// How SetOne reads a value and which range it accepts.
enum class Unit { Flag, Percent, Strength, Shape, Coverage, Keep4, Keep3, Mask, Text };

struct KeySpec {
  const char* key;
  Unit unit;
  bool separation;  // asks for the engine's own separation
};

// The order here is the order LinkParamKeys returns. separation marks keys for which
// ApplyLinkParams forces useB2A to 0.
const KeySpec kKeys[] = {
    {"gcr_name", Unit::Text, true},          {"gcr_mode", Unit::Text, true},
    {"gcr_str", Unit::Strength, true},       {"gcr_start", Unit::Percent, true},
    {"gcr_max_k", Unit::Percent, true},      {"gcr_tac", Unit::Coverage, true},
    {"gcr_range", Unit::Percent, true},      {"gcr_uca", Unit::Strength, true},
    {"gcr_den_change", Unit::Shape, true},   {"ucr_sel", Unit::Strength, true},
    {"gcr_keep", Unit::Keep4, true},         {"gcr_break", Unit::Keep4, true},
    {"gcr_end_cmy", Unit::Keep3, true},      {"usesmoothblack", Unit::Flag, true},
    {"ucpl", Unit::Flag, true},              {"nobm", Unit::Flag, false},
    {"kmap", Unit::Flag, false},             {"singlecolorblack", Unit::Flag, false},
    {"useb2a", Unit::Flag, false},           {"bgmc", Unit::Text, false},
    {"gamut mapping technique", Unit::Text, false}, {"CMYK Policy", Unit::Text, true},
    {"Output Channels", Unit::Mask, true},   {"black point compensation", Unit::Flag, false},
    {"clean primaries", Unit::Flag, false},  {"clean secondaries", Unit::Flag, false},
    {"uld_kstart", Unit::Percent, true},     {"udl_kend", Unit::Percent, true},
    {"udl_maxk", Unit::Percent, true},       {"udl_multichannel", Unit::Flag, true},
};

// Linear search, case-sensitive: "CMYK Policy" must come with exactly that case.
const KeySpec* FindKey(const std::string& key) {
  for (const auto& k : kKeys)
    if (key == k.key) return &k;
  return nullptr;
}

// The numbers of a value: blank- or comma-separated, each with an optional "%".
bool Numbers(const std::string& text, std::vector<double>& out) {
  out.clear();
  const char* p = text.c_str();
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (!*p) break;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    p = end;
    if (*p == '%') ++p;
    if (*p && *p != ' ' && *p != '\t' && *p != ',') return false;
    out.push_back(v);
  }
  return !out.empty();
}

// Sets one key; false with `why`.
bool SetOne(TProcLinkPar& par, const KeySpec& spec, const std::string& value, std::string& why) {
  const std::string key = spec.key;
  auto bad = [&](const char* expected) {
    why = key + ": expected " + expected + ", got \"" + value + "\"";
    return false;
  };
  // A single black generation value with no black generation yet lands on the default preset,
  // created on first use.
  auto gcr = [&]() -> TProcLinkGCRPar& {
    if (!par.gcr) par.gcr = TProcLinkGCRParFac::Default();
    return *par.gcr;
  };
  std::vector<double> v;
  // Parsed once for every unit; text units other than gcr_mode ignore it.
  const bool numeric = Numbers(value, v);
  auto one = [&](double lo, double hi, double& x) {
    if (!numeric || v.size() != 1 || v[0] < lo || v[0] > hi) return false;
    x = v[0];
    return true;
  };
  double x = 0;
  switch (spec.unit) {
    case Unit::Flag: {
      // Exactly 0 or 1; nobm and kmap are set as opposites, so nobm 1 gives kmap 0.
      if (!one(0, 1, x) || (x != 0 && x != 1)) return bad("0 or 1");
      const int f = static_cast<int>(x);
      if (key == "usesmoothblack") par.useSmoothBlack = f;
      else if (key == "ucpl") par.ucpl = f;
      else if (key == "nobm") par.nobm = f, par.kmap = 1 - f;
      else if (key == "kmap") par.kmap = f, par.nobm = 1 - f;
      else if (key == "singlecolorblack") par.singleColorBlack = f;
      else if (key == "useb2a") par.useB2A = f;
      else if (key == "black point compensation") par.bpc = f;
      else if (key == "clean primaries") par.cleanPrimaries = f;
      else if (key == "clean secondaries") par.cleanSecondaries = f;
      else par.udlMultichannel = f;
      return true;
    }
    case Unit::Percent:
      if (!one(0, 100, x)) return bad("a coverage from 0 to 100 (percent)");
      x /= 100.0;
      if (key == "gcr_start") gcr().start = x;
      else if (key == "gcr_max_k") gcr().maxK = x;
      else if (key == "gcr_range") gcr().range = x;
      else if (key == "uld_kstart") par.udlKStart = x;
      else if (key == "udl_kend") par.udlKEnd = x;
      else par.udlMaxK = x;
      return true;
    case Unit::Strength:
      if (!one(0, 100, x)) return bad("a strength from 0 to 100");
      if (key == "gcr_str") gcr().str = x / 100.0;
      else if (key == "gcr_uca") gcr().uca = x / 100.0;
      else gcr().ucrSel = x;  // the record keeps the selection in percent
      return true;
    case Unit::Shape:
      if (!one(-100, 100, x)) return bad("a bend from -100 to 100");
      gcr().denChange = x / 100.0;
      return true;
    case Unit::Coverage:
      if (!one(0, 6400, x)) return bad("a total coverage in percent (0: no limit)");
      gcr().tac = x / 100.0;
      return true;
    case Unit::Keep4:
    case Unit::Keep3: {
      const std::size_t n = spec.unit == Unit::Keep4 ? 4 : 3;
      if (!numeric || v.size() != n || *std::min_element(v.begin(), v.end()) < 0 || *std::max_element(v.begin(), v.end()) > 100)
        return bad(n == 4 ? "four coverages C M Y K from 0 to 100" : "three coverages C M Y from 0 to 100");
      for (std::size_t i = 0; i < n; ++i) {
        const double c = v[i] / 100.0;
        if (key == "gcr_keep") gcr().keep[i] = c;
        else if (key == "gcr_break") gcr().brk[i] = c;
        else gcr().endCMY[i] = c;
      }
      return true;
    }
    case Unit::Mask:
      // Whole numbers only; 0 means all channels.
      if (!one(0, 65535, x) || x != std::floor(x)) return bad("a channel mask from 0 (all) to 65535, bit i for channel i");
      par.outputChannels = static_cast<int>(x);
      return true;
    case Unit::Text:
      break;
  }
  // A preset replaces the whole black generation, dropping values set before it; gcr_mode must be
  // a whole 0 or 1.
  if (key == "gcr_name" || key == "gcr_mode") {
    std::unique_ptr<TProcLinkGCRPar> preset;
    if (key == "gcr_name") preset = TProcLinkGCRParFac::Create(value);
    else if (one(0, 1, x) && x == std::floor(x)) preset = TProcLinkGCRParFac::Create(static_cast<int>(x));
    if (!preset) return bad(key == "gcr_name" ? "Classic or InkSave" : "0 (Classic) or 1 (InkSave)");
    par.gcr = std::move(preset);
    return true;
  }
  if (key == "bgmc") {
    if (value == "0" || km::EqualsNoCase(value, "No Background")) par.bgmc = 0;
    else if (value == "1" || km::EqualsNoCase(value, "Background")) par.bgmc = 1;
    else return bad("0 (No Background) or 1 (Background)");
    return true;
  }
  if (key == "gamut mapping technique") {
    if (value.empty()) par.gamutMapping.clear();
    else if (km::EqualsNoCase(value, "Closest")) par.gamutMapping = "Closest";
    else if (km::EqualsNoCase(value, "Focus")) par.gamutMapping = "Focus";
    else if (km::EqualsNoCase(value, "None")) par.gamutMapping = "None";
    else return bad("Closest, Focus or None");
    return true;
  }
  // "CMYK Policy"
  switch (CMYKPolicyOf(value)) {
    case TCMYKPolicy::Convert: par.cmykPolicy = "Convert"; return true;
    case TCMYKPolicy::PreserveBlack: par.cmykPolicy = "Preserve Black"; return true;
    case TCMYKPolicy::Unknown: break;
  }
  return bad("Convert or Preserve Black");
}

}  // namespace

// Built on the first call and kept; the list follows kKeys' order.
const std::vector<std::string>& LinkParamKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& s : kKeys) k.emplace_back(s.key);
    return k;
  }();
  return keys;
}

bool IsLinkParamKey(const std::string& key) { return FindKey(key) != nullptr; }

// Every key is checked before anything changes, so an unknown key leaves par as it was; a bad
// value later returns false with earlier keys already applied. Presets get their own pass before
// the other values, so single black generation values apply on top of a preset wherever they stand
// in the list.
bool ApplyLinkParams(TProcLinkPar& par, const TLinkParamList& settings, std::string& why, bool* unknownKey) {
  if (unknownKey) *unknownKey = false;
  for (const auto& [k, v] : settings)
    if (!FindKey(k)) {
      why = "unknown link parameter \"" + k + "\"";
      if (unknownKey) *unknownKey = true;
      return false;
    }
  // A preset replaces every black generation value: it goes first; given
  // twice (by name and by mode) it must be the same.
  int presetMode = -1;
  for (const auto& [k, v] : settings) {
    if (k != "gcr_name" && k != "gcr_mode") continue;
    if (!SetOne(par, *FindKey(k), v, why)) return false;
    // SetOne succeeded, so par.gcr holds the preset; gcr_name "InkSave" with gcr_mode "0" is
    // refused here.
    if (presetMode >= 0 && presetMode != par.gcr->mode) {
      why = "gcr_name and gcr_mode name different presets";
      return false;
    }
    presetMode = par.gcr->mode;
  }
  bool separation = false;
  const std::string* explicitB2A = nullptr;
  const std::string* kmapKey = nullptr;
  int blackMapping = -1;
  for (const auto& [k, v] : settings) {
    const KeySpec& spec = *FindKey(k);
    separation = separation || spec.separation;
    if (k == "gcr_name" || k == "gcr_mode") continue;
    if (!SetOne(par, spec, v, why)) return false;
    if (k == "useb2a") explicitB2A = &v;
    if (k == "kmap" || k == "nobm") {
      // e.g. kmap=1 then nobm=1: the first gives kmap 1, the second kmap 0, and the pair is
      // refused.
      if (blackMapping >= 0 && blackMapping != par.kmap) {
        why = *kmapKey + " and " + k + " ask for different black mappings";
        return false;
      }
      blackMapping = par.kmap;
      kmapKey = &k;
    }
  }
  // Any key asking for the engine's own separation switches useB2A off; only an explicit useb2a=1
  // in the same list is an error.
  if (separation) {
    if (explicitB2A && par.useB2A) {
      why = "useb2a=1 keeps the destination's own B2A separation, which cannot honour the black generation and ink limits asked for";
      return false;
    }
    par.useB2A = 0;
  }
  return true;
}

// Names match exactly, case included; an unknown name gives 0.
int PresetGridPoints(const std::string& p) {
  static const std::pair<const char*, int> kPresets[] = {
      {"fastmon3", 17}, {"accumon3", 33}, {"fastmon4", 11}, {"accumon4", 17}, {"fastmon6", 6},
      {"accumon6", 9},  {"fastpri3", 17}, {"accupri3", 33}, {"fastpri4", 11}, {"accupri4", 17},
      {"fastpri6", 6},  {"accupri6icc", 9}, {"accupri6tavo", 11}};
  for (const auto& [name, g] : kPresets)
    if (p == name) return g;
  return 0;
}

// Up to 3 channels count as 3, exactly 4 as 4, anything more as 6; an accurate 5-channel printer
// gives "accupri6icc", a fast 3-channel monitor "fastmon3". Every name built here is one
// PresetGridPoints knows.
std::string ChoosePreset(bool monitor, int channels, bool accurate) {
  const int c = channels <= 3 ? 3 : channels == 4 ? 4 : 6;
  std::string s = std::string(accurate ? "accu" : "fast") + (monitor ? "mon" : "pri") + std::to_string(c);
  if (c == 6 && accurate && !monitor) s += "icc";
  return s;
}

}  // namespace cms
