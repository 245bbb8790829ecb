// Color strategies: reading ".ctr" files, preparing and converting.
#include "CMS/ColTransf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "CMS/internal/colormath.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"
#include "platform/platform.h"

namespace cms {

namespace {

const char* const kOptionTexts[] = {"Best Match",     "Stabilized Color Build", "Output Profile",
                                    "Custom Values",  "Smallest CIELAB Delta E", "Refined on the Press",
                                    "Keep in output", "Do not Proof",           "Destination Profile",
                                    "Undefined"};
constexpr int kRampSteps = 20;

std::vector<double> Numbers(const std::string& s) {
  std::vector<double> v;
  std::string t = s;
  for (char& c : t)
    if (c == ',' || c == '[' || c == ']') c = ' ';
  std::istringstream in(t);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

int IntOf(const std::string* s, int fallback) {
  int v = fallback;
  if (s && std::sscanf(s->c_str(), "%d", &v) != 1) v = fallback;
  return v;
}

bool Truthy(const std::string* s) {
  if (!s) return false;
  return *s == "1" || km::EqualsNoCase(*s, "yes") || km::EqualsNoCase(*s, "true");
}

int FindName(const std::vector<std::string>& names, const std::string& n) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (km::EqualsNoCase(names[i], n)) return static_cast<int>(i);
  return -1;
}

}  // namespace

TInkOption InkOptionFromText(const std::string& text) {
  for (int i = 0; i < 10; ++i)
    if (km::EqualsNoCase(text, kOptionTexts[i])) return static_cast<TInkOption>(i);
  return TInkOption::Undefined;
}

const char* InkOptionText(TInkOption o) { return kOptionTexts[static_cast<int>(o)]; }

const std::string* TCtrTopic::Get(const std::string& key) const {
  for (const auto& [k, v] : items)
    if (km::EqualsNoCase(k, key)) return &v;
  return nullptr;
}

const std::string* TColTransf::Setting(const std::string& topic, const std::string& key) const {
  for (const auto& t : topics_)
    if (km::EqualsNoCase(t.name, topic))
      if (auto v = t.Get(key)) return v;
  return nullptr;
}

bool TColTransf::Supports(TInkOption o) const {
  switch (o) {
    case TInkOption::BestMatch:
    case TInkOption::OutputProfile:
    case TInkOption::DestinationProfile:
    case TInkOption::CustomValues:
    case TInkOption::SmallestDeltaE:
    case TInkOption::KeepInOutput:
    case TInkOption::DoNotProof: return true;
    default: return false;
  }
}

std::shared_ptr<TColTransf> TColTransf::Load(const std::vector<std::string>& folders, const std::string& nameIn) {
  std::string name = nameIn;
  if (name.size() > 4 && km::EqualsNoCase(name.substr(name.size() - 4), ".ctr")) name.resize(name.size() - 4);
  if (!platform::IsPlainFileName(name)) {
    KM_ERROR("TColTransf::Load: Color Transformation %s not found", nameIn.c_str());
    return nullptr;
  }
  const std::string file = km::EscapeName(name, km::kReservedFile) + ".ctr";
  for (const auto& f : folders) {
    auto text = km::ReadFile(platform::JoinPath(f, file));
    if (text) return Parse(*text, name);
  }
  KM_ERROR("TColTransf::Load: Color Transformation %s not found", name.c_str());
  return nullptr;
}

std::shared_ptr<TColTransf> TColTransf::Parse(const std::string& text, const std::string& name) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: empty file", name.c_str());
    return nullptr;
  }
  auto db = km::rdb::Database::Open();
  if (db.OpenMemory(text) == 0) {
    KM_ERROR("TColTransf::Load: Color Strategy %s could not be loaded: invalid file format", name.c_str());
    return nullptr;
  }
  std::vector<TCtrTopic> topics;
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
  if (version > kNewestVersion) {
    KM_ERROR("TColTransf::Load: Color Strategy %s has version %d; this engine reads up to %d", name.c_str(), version,
             kNewestVersion);
    return nullptr;
  }
  const std::string* type = head->Get("Type");
  std::shared_ptr<TColTransf> ct;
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

bool TColTransf::ReadSettings() {
  auto s = [&](const char* key) { return Setting("Color Strategy", key); };
  if (auto v = s("src Process")) srcProcess = *v;
  if (auto v = s("dst Process")) dstProcess = *v;
  if (auto v = s("Illuminant"); v && !v->empty()) illuminant = *v;
  if (auto v = s("Overprint Model"); v && !v->empty()) {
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
  bpc = Truthy(s("Black Point Compensation")) ? 1 : 0;
  if (auto v = s("DeviceLinkRefinementFile")) refinementFile = *v;
  // Ink mapping.
  useInkMapping = Truthy(Setting("InkMapping", "UseInkMapping"));
  const int nMaps = IntOf(Setting("InkMapping", "NumberOfInkMapping"), 0);
  for (int i = 1; i <= nMaps && i <= 1000; ++i) {
    const std::string t = km::Format("INKMAP %d", i);
    TInkMap m;
    if (auto v = Setting(t, "SrcInkName")) m.srcInk = *v;
    if (auto v = Setting(t, "SrcInkBookName")) m.srcBook = *v;
    if (auto v = Setting(t, "DstInkName")) m.dstInk = *v;
    if (auto v = Setting(t, "DstInkBookName")) m.dstBook = *v;
    if (!m.srcInk.empty()) inkMaps.push_back(std::move(m));
  }
  // Extra output inks.
  if (Truthy(Setting("Extra output inks", "use extra output inks"))) {
    const int n = IntOf(Setting("Extra output inks", "number of extra output inks"), 0);
    for (int i = 1; i <= n && i <= 256; ++i)
      if (auto v = Setting(km::Format("EOI %d", i), "inkname")) extraOutputInks.push_back(*v);
  }
  // Per-ink advanced options.
  const int nInks = IntOf(Setting("Advanced Options", "number of inks"), 0);
  for (int i = 1; i <= nInks && i <= 4096; ++i) {
    const std::string t = km::Format("INK %d", i);
    TColTransfInk ink;
    if (auto v = Setting(t, "InkName")) ink.inkName = *v;
    if (auto v = Setting(t, "InkBookName")) ink.bookName = *v;
    if (auto v = Setting(t, "Option")) ink.option = InkOptionFromText(*v);
    if (auto v = Setting(t, "ValueSource")) ink.valueSource = *v;
    if (auto v = Setting(t, "CustomValues")) ink.customValues = Numbers(*v);
    if (ink.inkName.empty()) continue;
    if (ink.option == TInkOption::Undefined || !Supports(ink.option)) {
      KM_WARNING("Conversion setting for ink %s (inkbook: %s) could not be loaded (not yet supported?) - using Default settings",
                 ink.inkName.c_str(), ink.bookName.c_str());
      ink.option = DefaultOption();
    }
    inkSettings.push_back(std::move(ink));
  }
  // Conversion tables per ink book.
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
          v = "Default";
        }
        conversionTables[book] = v;
      }
  return true;
}

std::string TColTransf::Write() const {
  std::string s;
  for (const auto& t : topics_) {
    s += "[" + t.name + "]\n";
    for (const auto& [k, v] : t.items) s += k + "=\t" + km::rdb::Quote(v).value_or(v) + "\n";
    s += "\n";
  }
  return s;
}

TInkOption TColTransf::OptionOf(int i) const {
  if (i < 0 || i >= NrInputs()) return TInkOption::Undefined;
  return inputs_[static_cast<std::size_t>(i)].option;
}

bool TColTransf::BuildRamp(TProcLinkFac& links, int cmatch, Input& in, RampLinks& opened) {
  // The ink alone at each tint, converted into the destination.
  const bool smallest = in.option == TInkOption::SmallestDeltaE;
  TProcLinkPar par;
  par.illum = illuminant;
  par.cmatch = in.option == TInkOption::BestMatch ? cmatch : kCMatchRelative;
  if (smallest) par.gamutMapping = "Closest";
  auto& [toLab, fromLab] = opened[{par.cmatch, smallest}];
  if (!toLab || !fromLab) {
    auto lab = links.Processes()->GetLab();
    toLab = lab ? links.Open(src_, lab, par) : nullptr;
    fromLab = lab ? links.Open(lab, dst_, par) : nullptr;
  }
  if (!toLab || !fromLab) {
    KM_ERROR(in.option == TInkOption::SmallestDeltaE ? "Error creating device link for smallest dE algorithm"
                                                     : "Error creating CMYK device link\n");
    return false;
  }
  std::vector<double> v(static_cast<std::size_t>(src_->Channels()), 0.0);
  const auto nd = static_cast<std::size_t>(dst_->Channels());
  for (int step = 0; step <= kRampSteps; ++step) {
    v[static_cast<std::size_t>(in.srcChannel)] = step / double(kRampSteps);
    double l[3];
    std::vector<double> out(nd);
    if (!toLab->Convert(v.data(), l) || !fromLab->Convert(l, out.data())) {
      KM_ERROR("Error creating baseline for smallest dE algorithm");
      return false;
    }
    in.ramp.push_back(std::move(out));
  }
  return true;
}

namespace {

// A curve file: lines of input and output percentages, inputs ascending.
bool ReadCurve(const std::vector<std::string>& folders, const std::string& name, std::vector<std::pair<double, double>>& c) {
  if (!platform::IsPlainFileName(name)) return false;
  for (const auto& f : folders) {
    auto text = km::ReadFile(platform::JoinPath(f, name));
    if (!text) continue;
    std::istringstream in(*text);
    std::string line;
    c.clear();
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == ';' || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::istringstream ls(line);
      double x, y;
      if (!(ls >> x >> y) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 100 || y < 0 || y > 100) return false;
      if (!c.empty() && x <= c.back().first * 100.0) return false;
      c.emplace_back(x / 100.0, y / 100.0);
    }
    return c.size() >= 2;
  }
  return false;
}

double ApplyCurve(const std::vector<std::pair<double, double>>& c, double v) {
  if (v <= c.front().first) return c.front().second;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (v <= c[i].first) {
      const double t = (v - c[i - 1].first) / (c[i].first - c[i - 1].first);
      return c[i - 1].second + t * (c[i].second - c[i - 1].second);
    }
  return c.back().second;
}

}  // namespace

bool TColTransf::LoadCurves(const std::vector<std::string>& folders) {
  curves_.clear();
  channelCurves_.assign(outputNames_.size(), {});
  struct Ref {
    std::string ink, book, file;
    bool tuning;
  };
  std::vector<Ref> refs;
  std::string general;
  if (Truthy(Setting("DGS", "use DGS"))) {
    if (auto g = Setting("DGS", "general dgc")) general = *g;
    const int n = IntOf(Setting("DGS", "number of dgcs"), 0);
    for (int i = 1; i <= n && i <= 256; ++i) {
      const std::string t = km::Format("DGS %d", i);
      Ref r{"", "", "", false};
      if (auto v = Setting(t, "inkname")) r.ink = *v;
      if (auto v = Setting(t, "inkbookname")) r.book = *v;
      if (auto v = Setting(t, "dgcname")) r.file = *v;
      refs.push_back(r);
    }
  }
  if (Truthy(Setting("TC", "use TC"))) {
    const int n = IntOf(Setting("TC", "number of tcs"), 0);
    for (int i = 1; i <= n && i <= 256; ++i) {
      const std::string t = km::Format("TC %d", i);
      Ref r{"", "", "", true};
      if (auto v = Setting(t, "inkname")) r.ink = *v;
      if (auto v = Setting(t, "inkbookname")) r.book = *v;
      if (auto v = Setting(t, "dgcname")) r.file = *v;
      refs.push_back(r);
    }
  }
  curves_.reserve(refs.size() + 1);
  std::vector<bool> hasOwn(outputNames_.size(), false);
  for (const auto& r : refs) {
    Curve c;
    if (!ReadCurve(folders, r.file, c)) {
      if (r.tuning)
        KM_ERROR("Error in %s : strategy %s. Tuning Curve could not be loaded for %s %s", "TColTransf::InitConvert",
                 name_.c_str(), r.book.c_str(), r.ink.c_str());
      else
        KM_ERROR("Error in %s : strategy %s. Dgc file %s could not be loaded", "TColTransf::InitConvert", name_.c_str(),
                 r.file.c_str());
      return false;
    }
    curves_.push_back(std::move(c));
    const int ch = FindName(outputNames_, r.ink);
    if (ch < 0) continue;
    if (!r.tuning) hasOwn[static_cast<std::size_t>(ch)] = true;
    channelCurves_[static_cast<std::size_t>(ch)].push_back(&curves_.back());
  }
  if (!general.empty()) {
    Curve c;
    if (!ReadCurve(folders, general, c)) {
      KM_ERROR("Error in %s : strategy %s. Dgc file %s could not be loaded", "TColTransf::InitConvert", name_.c_str(),
               general.c_str());
      return false;
    }
    curves_.push_back(std::move(c));
    // The general curve serves the channels without their own, before any tuning.
    for (std::size_t ch = 0; ch < outputNames_.size(); ++ch)
      if (!hasOwn[ch]) channelCurves_[ch].insert(channelCurves_[ch].begin(), &curves_.back());
  }
  return true;
}

int TColTransf::InitConvert(TProcLinkFac& links, const TProcPtr& source, const std::vector<std::string>& srcInks,
                            const std::vector<std::string>& dstInks, int cmatchIn,
                            const std::vector<std::string>& extraInks) {
  try {
    inputs_.clear();
    outputNames_.clear();
    link_.reset();
    auto& procs = *links.Processes();
    src_ = source;
    if (!src_ && !srcProcess.empty()) src_ = procs.Find(srcProcess);
    if (!src_) {
      KM_ERROR("%s : Unable to load strategy source profile %s", name_.c_str(), srcProcess.c_str());
      return -1;
    }
    dst_ = dstProcess.empty() ? nullptr : procs.Find(dstProcess);
    if (!dst_) {
      KM_ERROR("%s : Unable to load profile %s", name_.c_str(), dstProcess.c_str());
      return -1;
    }
    int cm = cmatch >= 0 ? cmatch : cmatchIn >= 0 ? cmatchIn : DefaultCMatch();
    if (auto env = platform::GetSetting("TCMS_COLOR_MATCH"); env && !env->empty()) cm = std::atoi(env->c_str());
    if (!IsValidCMatch(cm)) {
      KM_ERROR("%s : Wrong cmatch parameter\n", name_.c_str());
      return -1;
    }
    // Inks of the source.
    std::vector<std::string> names = srcInks.empty() ? src_->InkNames() : srcInks;
    if (names.empty() || src_->NrInks() == 0) {
      KM_ERROR("%s : Cannot load inks for conversion - missing inks in source profile? \n", name_.c_str());
      return -1;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      Input in;
      in.name = names[i];
      in.srcChannel = FindName(src_->InkNames(), names[i]);
      if (in.srcChannel < 0) {
        KM_ERROR("Error in %s : strategy %s. Could not load ink nr %d", "TColTransf::InitConvert", name_.c_str(),
                 static_cast<int>(i) + 1);
        return -1;
      }
      in.option = DefaultOption();
      for (const auto& s : inkSettings)
        if (km::EqualsNoCase(s.inkName, in.name)) {
          in.option = s.option;
          in.custom = s.customValues;
        }
      inputs_.push_back(std::move(in));
    }
    // Outputs: the destination's inks, then extra output inks.
    outputNames_ = dstInks.empty() ? dst_->InkNames() : dstInks;
    if (static_cast<int>(outputNames_.size()) != dst_->Channels()) outputNames_ = dst_->InkNames();
    outputNames_.resize(static_cast<std::size_t>(dst_->Channels()));
    for (const auto& e : extraOutputInks)
      if (FindName(outputNames_, e) < 0) outputNames_.push_back(e);
    for (const auto& e : extraInks)
      if (FindName(outputNames_, e) < 0) outputNames_.push_back(e);
    // Ink mapping.
    std::vector<std::string> target(inputs_.size());
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      target[i] = inputs_[i].name;
      if (!useInkMapping) continue;
      for (const auto& m : inkMaps)
        if (km::EqualsNoCase(m.srcInk, inputs_[i].name)) {
          KM_INFO("Ink Mapping : The ink '%s %s' is mapped to :'%s %s'", m.srcBook.c_str(), m.srcInk.c_str(),
                  m.dstBook.c_str(), m.dstInk.c_str());
          target[i] = m.dstInk;
        }
    }
    // What each ink's option needs.
    TProcLinkPar par;
    par.illum = illuminant;
    par.cmatch = cm;
    par.bpc = bpc;
    par.kmap = bpc;
    par.singleColorBlack = blackMapping == "Single Color Black";
    par.nobm = blackMapping == "No Black Mapping" || blackMapping.empty();
    par.gamutMapping = gamutMapping;
    par.refinementFile = refinementFile;
    bool needLink = false;
    RampLinks rampLinks;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      Input& in = inputs_[i];
      switch (in.option) {
        case TInkOption::OutputProfile:
        case TInkOption::DestinationProfile: needLink = true; break;
        case TInkOption::KeepInOutput:
          in.keepChannel = FindName(outputNames_, target[i]);
          if (in.keepChannel < 0) {
            outputNames_.push_back(target[i]);
            in.keepChannel = static_cast<int>(outputNames_.size()) - 1;
          }
          break;
        case TInkOption::CustomValues:
          if (static_cast<int>(in.custom.size()) != dst_->Channels()) {
            KM_WARNING("Conversion setting for ink %s (inkbook: %s) could not be loaded (not yet supported?) - using Default settings",
                       in.name.c_str(), "");
            in.option = TInkOption::OutputProfile;
            needLink = true;
          }
          break;
        case TInkOption::BestMatch:
        case TInkOption::SmallestDeltaE:
          if (!BuildRamp(links, cm == kCMatchAbsolute || in.option == TInkOption::BestMatch ? kCMatchAbsolute : cm, in,
                         rampLinks))
            return -1;
          break;
        case TInkOption::DoNotProof: break;
        default:
          in.option = TInkOption::OutputProfile;
          needLink = true;
      }
    }
    if (needLink) {
      link_ = links.Open(src_, dst_, par);
      if (!link_) {
        KM_ERROR("Error creating CMYK device link\n");
        return -1;
      }
    }
    if (!LoadCurves(links.ColtrfrmFolders())) return -1;
    log_ = false;
    if (auto env = platform::GetSetting("KM_LOG_COLTRANSF"); env && !env->empty() && *env != "0") {
      log_ = true;
      const auto& cmn = links.CmnFolders();
      if (!cmn.empty()) logFolder_ = platform::JoinPath(std::filesystem::path(cmn.front()).parent_path().string(), "coltrfrmlog");
    }
    logLines_.clear();
    running_ = false;
    return 0;
  } catch (const std::bad_alloc&) {
    KM_ERROR("%s : The application went out of memory while calculating the Device Link for process inks.\nIf the problem persists, try creating a CMYK profile instead",
             name_.c_str());
    return -1;
  }
}

int TColTransf::Convert(const double* in, double* out, int count) {
  if (count <= 0) {
    KM_ERROR("Number Of Samples to convert = 0");
    return -1;
  }
  if (!src_ || !dst_ || inputs_.empty()) {
    KM_ERROR("Error in %s : strategy %s. The strategy is not prepared", "TColTransf::Convert", name_.c_str());
    return -1;
  }
  if (!running_) {
    running_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  const auto ni = inputs_.size(), no = outputNames_.size(), nd = static_cast<std::size_t>(dst_->Channels());
  std::vector<double> srcVals, linkOut(nd), part(nd);
  try {
    srcVals.resize(static_cast<std::size_t>(src_->Channels()));
  } catch (const std::bad_alloc&) {
    KM_ERROR("Error in %s : strategy %s. Unable to allocate for %d samples.", "TColTransf::Convert", name_.c_str(), count);
    return -1;
  }
  TProcLinkMulBlender blend;
  for (int s = 0; s < count; ++s) {
    const double* x = in + static_cast<std::size_t>(s) * ni;
    double* y = out + static_cast<std::size_t>(s) * no;
    std::fill(y, y + no, 0.0);
    std::fill(srcVals.begin(), srcVals.end(), 0.0);
    bool anyLink = false;
    for (std::size_t i = 0; i < ni; ++i) {
      const Input& inp = inputs_[i];
      const double v = std::clamp(x[i], 0.0, 1.0);
      if (inp.option == TInkOption::OutputProfile || inp.option == TInkOption::DestinationProfile) {
        srcVals[static_cast<std::size_t>(inp.srcChannel)] = v;
        anyLink = true;
      }
    }
    if (link_ && anyLink) {
      if (!link_->Convert(srcVals.data(), linkOut.data())) return -1;
      std::copy(linkOut.begin(), linkOut.end(), y);
    }
    for (std::size_t i = 0; i < ni; ++i) {
      const Input& inp = inputs_[i];
      const double v = std::clamp(x[i], 0.0, 1.0);
      switch (inp.option) {
        case TInkOption::KeepInOutput: y[inp.keepChannel] = v; break;
        case TInkOption::CustomValues:
          for (std::size_t c = 0; c < nd; ++c) part[c] = v * inp.custom[c];
          blend.Blend(y, part.data(), y, static_cast<int>(nd));
          break;
        case TInkOption::BestMatch:
        case TInkOption::SmallestDeltaE: {
          if (v <= 0.0) break;
          const double pos = v * kRampSteps;
          const int k = std::min(static_cast<int>(pos), kRampSteps - 1);
          const double f = pos - k;
          const auto& a = inp.ramp[static_cast<std::size_t>(k)];
          const auto& b = inp.ramp[static_cast<std::size_t>(k + 1)];
          for (std::size_t c = 0; c < nd; ++c) part[c] = a[c] + f * (b[c] - a[c]);
          if (dst_->HasDeviceValues()) blend.Blend(y, part.data(), y, static_cast<int>(nd));
          else std::copy(part.begin(), part.end(), y);
          break;
        }
        default: break;
      }
    }
    if (dst_->HasDeviceValues())
      for (std::size_t c = 0; c < no; ++c) {
        y[c] = std::clamp(y[c], 0.0, 1.0);
        if (c < channelCurves_.size())
          for (const Curve* curve : channelCurves_[c]) y[c] = ApplyCurve(*curve, y[c]);
      }
    if (log_ && logLines_.size() < 100000) {
      std::string line;
      for (std::size_t i = 0; i < ni; ++i) line += km::Format("%s%.4f", i ? " " : "", x[i]);
      line += " ->";
      for (std::size_t c = 0; c < no; ++c) line += km::Format(" %.4f", y[c]);
      logLines_.push_back(std::move(line));
    }
  }
  return 0;
}

void TColTransf::EndConvert() {
  if (running_) seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  else seconds_ = 0.0;
  running_ = false;
  KM_INFO("Color Strategy Conversion took %7.2lf seconds", seconds_);
  if (log_ && !logFolder_.empty()) {
    platform::MakeDirectories(logFolder_);
    logFile_ = platform::JoinPath(logFolder_, "log_" + km::EscapeName(name_, km::kReservedFile) + ".txt");
    std::string text = km::Format("Color Strategy %s (%s): %s -> %s\n", name_.c_str(), Kind().c_str(),
                                  src_ ? src_->Name().c_str() : "", dst_ ? dst_->Name().c_str() : "");
    for (const auto& l : logLines_) text += l + "\n";
    text += km::Format("Color Strategy Conversion took %7.2lf seconds\n", seconds_);
    std::string why;
    if (!km::WriteFileAtomically(logFile_, text, &why))
      KM_WARNING("TColTransf::EndConvert: the conversion log %s cannot be written (%s)", logFile_.c_str(), why.c_str());
  }
  logLines_.clear();
}

}  // namespace cms
