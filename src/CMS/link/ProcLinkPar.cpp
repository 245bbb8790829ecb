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

int CMatchToICC(int cmatch) {
  switch (cmatch) {
    case kCMatchPerceptual: return 0;
    case kCMatchRelative: return 1;
    case kCMatchSaturation: return 2;
    case kCMatchAbsolute: return 3;
    default: return -1;
  }
}

TInvOptions TProcLinkGCRPar::InvOptions() const {
  TInvOptions o;
  o.blackGeneration = maxK > 0.0;
  o.blackStart = std::clamp(start, 0.0, 1.0);
  o.maxBlack = std::clamp(maxK, 0.0, 1.0);
  return o;
}

TProcLinkGCRParClassic::TProcLinkGCRParClassic() {
  name = "Classic";
  mode = 0;
  str = 0.5;
  start = 0.25;
  maxK = 1.0;
  tac = 3.4;
}

TProcLinkGCRParInkSave::TProcLinkGCRParInkSave() {
  name = "InkSave";
  mode = 1;
  str = 0.9;
  start = 0.05;
  maxK = 1.0;
  tac = 3.0;
}

TInvOptions TProcLinkGCRParInkSave::InvOptions() const {
  TInvOptions o = TProcLinkGCRPar::InvOptions();
  // A stronger replacement moves the black's start down towards white.
  o.blackStart = std::clamp(start * (1.0 - str) + 0.0, 0.0, 1.0);
  return o;
}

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

std::unique_ptr<TProcLinkGCRPar> TProcLinkGCRParFac::Default() {
  const auto v = platform::GetSetting("TCMS_USENEWBLACKGENERATION");
  return Create(v && std::atoi(v->c_str()) > 0 ? 1 : 0);
}

TProcLinkPar::TProcLinkPar() : gcr(TProcLinkGCRParFac::Default()) {}

TProcLinkPar::TProcLinkPar(const TProcLinkPar& o) { *this = o; }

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

namespace {

std::string F(double v) { return km::Format("%5.3lf", v); }
std::string I(int v) { return std::to_string(v); }

}  // namespace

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
  if (gcr) {
    r.emplace_back("gcr_name", gcr->name);
    r.emplace_back("gcr_mode", I(gcr->mode));
    r.emplace_back("gcr_str", F(gcr->str));
    r.emplace_back("gcr_start", F(gcr->start));
    r.emplace_back("gcr_max_k", F(gcr->maxK));
    r.emplace_back("gcr_tac", F(gcr->tac));
    r.emplace_back("gcr_range", F(gcr->range));
    r.emplace_back("gcr_uca", F(gcr->uca));
    r.emplace_back("gcr_den_change", F(gcr->denChange));
    r.emplace_back("ucr_sel", km::Format("%5.1lf", gcr->ucrSel));
    r.emplace_back("gcr_keep", km::Format("%5.3lf %5.3lf %5.3lf %5.3lf", gcr->keep[0], gcr->keep[1], gcr->keep[2], gcr->keep[3]));
    r.emplace_back("gcr_break", km::Format("%5.3lf %5.3lf %5.3lf %5.3lf", gcr->brk[0], gcr->brk[1], gcr->brk[2], gcr->brk[3]));
    r.emplace_back("gcr_end_cmy", km::Format("%5.3lf %5.3lf %5.3lf", gcr->endCMY[0], gcr->endCMY[1], gcr->endCMY[2]));
  }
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
  return r;
}

bool TProcLinkPar::FromRecord(const std::map<std::string, std::string>& items) {
  auto get = [&](const char* k) -> const std::string* {
    auto it = items.find(k);
    return it == items.end() ? nullptr : &it->second;
  };
  bool ok = true;
  auto rdInt = [&](const char* k, int& v) {
    if (auto s = get(k)) {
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

bool TProcLinkPar::SameAs(const TProcLinkPar& o) const { return Record() == o.Record(); }

int PresetGridPoints(const std::string& p) {
  static const std::pair<const char*, int> kPresets[] = {
      {"fastmon3", 17}, {"accumon3", 33}, {"fastmon4", 11}, {"accumon4", 17}, {"fastmon6", 6},
      {"accumon6", 9},  {"fastpri3", 17}, {"accupri3", 33}, {"fastpri4", 11}, {"accupri4", 17},
      {"fastpri6", 6},  {"accupri6icc", 9}, {"accupri6tavo", 11}};
  for (const auto& [name, g] : kPresets)
    if (p == name) return g;
  return 0;
}

std::string ChoosePreset(bool monitor, int channels, bool accurate) {
  const int c = channels <= 3 ? 3 : channels == 4 ? 4 : 6;
  std::string s = std::string(accurate ? "accu" : "fast") + (monitor ? "mon" : "pri") + std::to_string(c);
  if (c == 6 && accurate && !monitor) s += "icc";
  return s;
}

}  // namespace cms
