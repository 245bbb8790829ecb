#include "CxF/Import.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CxF/CxF3.h"
#include "CxF/MeasurementConditions.h"
#include "CxF/ServiceExtension.h"
#include "CxF/internal/LadderInk.h"
#include "CxF/internal/XmlSupport.h"
#include "KernelCMS/Spectrum.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

namespace pt = boost::property_tree;
using namespace kcms;

constexpr const char* kOp = "TGCXF_Import_From_String";
constexpr int kMaxLevels = 100;     // per background and ladder
constexpr double kMissing = 101.0;  // tint level of a measurement without an object
constexpr int kMaxTempBooks = 100;

enum ValueKind : int { kNone = -1, kSpectral = 0, kLab = 1, kRGB = 2, kCMYK = 3 };

struct Entry {
  std::string name;
  int kind = kNone;
  std::vector<double> values;
  bool used = false;
  bool inLadder = false;  // consumed by a spot-ink characterisation
};

// Each kind of problem is reported once per import, with a count and a
// first example, when the import ends.
class Tally {
 public:
  void Add(const char* what, const std::string& example) {
    for (auto& p : problems_)
      if (p.what == what) {
        ++p.count;
        return;
      }
    problems_.push_back({what, 1, example});
  }
  int Total() const {
    int n = 0;
    for (const auto& p : problems_) n += p.count;
    return n;
  }
  void Flush() {
    for (const auto& p : problems_) {
      if (p.count == 1)
        KM_WARNING("%s : %s (%s)", kOp, p.what, p.example.c_str());
      else
        KM_WARNING("%s : %s (%d times; first: %s)", kOp, p.what, p.count, p.example.c_str());
    }
    problems_.clear();
  }

 private:
  struct Problem {
    const char* what;
    int count;
    std::string example;
  };
  std::vector<Problem> problems_;
};

// Engine ink names are 8-bit text of at most 255 bytes: the document's name
// as it stands (UTF-8; blanks and control characters included: the books
// store any name), cut at a character boundary.
std::string EngineName(std::string_view text) {
  return std::string(km::FirstBytes(text, kInkNameMax));
}

// A spectrum sampled at start + 10 i nm, on the engine grid.
bool GridValues(const cc::ReflectanceSpectrum& s, std::vector<double>& out) {
  double start = s.StartWL.value_or(kGridFirst);
  if (start < 360.0) start = kGridFirst;
  const std::size_t n = s.values.size();
  if (n < cc::kMinSpectrumBands || n > cc::kMaxSpectrumBands) return false;
  std::array<double, cc::kMaxSpectrumBands> wl{};
  for (std::size_t i = 0; i < n; ++i) wl[i] = start + 10.0 * static_cast<double>(i);
  TSpectrum spec(wl.data(), s.values.data(), static_cast<int32_t>(n));
  if (spec.Status() != kCmsOk) return false;
  const double* g = spec.Grid();
  out.assign(g, g + kGridBands);
  for (double v : out)
    if (v == kGridUnset || !std::isfinite(v)) return false;
  return true;
}

// The measurement-condition index of every color specification. The binding
// has already read the color specifications' devices, so the document is not read
// a second time as a property tree (that would double the import's time and
// peak memory for the same indices).
cc::MeasurementConditions Conditions(const cc::CxF& cxf) {
  cc::MeasurementConditions mc;
  for (const auto& s : cxf.colorSpecifications) {
    int index = cc::MeasurementConditionIndex(s.DeviceIllumination, s.DeviceFilter, s.DevicePolarization);
    if (mc.index.try_emplace(s.Id, index).second) mc.ids.push_back(s.Id);
  }
  return mc;
}

class Importer {
 public:
  Importer(const TIDB_Context& ctx, const cc::CxF& cxf, const TGCXF_Options& options, TGCXF_Summary& summary)
      : ctx_(ctx), cxf_(cxf), opt_(options), sum_(summary) {}

  ~Importer() { tally_.Flush(); }

  void SetConditions(cc::MeasurementConditions mc) { mc_ = std::move(mc); }

  int Run() {
    try {
      return Steps();
    } catch (...) {
      Fail();
      throw;
    }
  }

 private:
  int Steps() {
    condition_ = opt_.measurementCondition;
    if (condition_ == -1 && !mc_.empty()) condition_ = mc_.First();
    if (opt_.json && !mc_.empty() && condition_ >= 0 && condition_ <= 3)
      mcName_ = "M" + std::to_string(condition_);
    sum_.measurementCondition = mcName_;

    if (!CreateTemporaryBook()) return kTGCXF_Failed;
    ReadObjects();
    for (const auto& r : cxf_.customResources.items)
      if (r.localName == "SpotInkCharacterisation" && !SpotInks(r.xml)) return Fail();
    for (const auto& r : cxf_.customResources.items)
      if (r.localName == "Tintora") {
        if (!ServiceLadders(r.xml)) return Fail();
        break;
      }
    if (!RemainingObjects()) return Fail();
    if (protect_ && TIDB_SetWriteProtected(ctx_, book_.c_str(), 1) != 0) return Fail();
    sum_.book = book_;
    sum_.skipped = tally_.Total();
    int pages = 0, rows = 0, cols = 0;
    if (auto b = ctx_->Database().GetBook(book_, true)) b->GetDimensions(pages, rows, cols);
    sum_.pages = pages;
    return 0;
  }

  // A half-made book is no result: it goes again, so that failed imports
  // neither leave books behind nor use up the temporary names.
  int Fail() {
    if (!book_.empty()) TIDB_RemoveBook(ctx_, book_.c_str());
    return kTGCXF_Failed;
  }

  bool CreateTemporaryBook() {
    for (int n = 0; n <= kMaxTempBooks; ++n) {
      std::string name = "_tmp" + std::to_string(n) + "_";
      if (TIDB_BookExists(ctx_, name.c_str())) continue;
      if (TIDB_CreateBook(ctx_, name.c_str(), "cromalin", 1, 4, 5, opt_.bookType, opt_.json, "") == 0) {
        book_ = name;
        // A cloud book starts write-protected; the import fills it first.
        auto b = ctx_->Database().GetBook(book_, true);
        protect_ = b && b->IsWriteProtected();
        if (protect_ && TIDB_SetWriteProtected(ctx_, book_.c_str(), 0) != 0) return false;
        return true;
      }
      // The name was free: the book itself cannot be made (type, format,
      // folder), and no other name would fare better.
      KM_ERROR("%s : the temporary ink book %s cannot be created", kOp, name.c_str());
      return false;
    }
    KM_ERROR("%s : no free name for a temporary ink book", kOp);
    return false;
  }

  // Whether a value measured under `spec` belongs to another condition.
  bool OtherCondition(const std::string& spec, const cc::Object& o) {
    if (mc_.empty()) return false;
    auto idx = mc_.Of(spec);
    if (!idx) {
      tally_.Add("a color value names an unknown color specification", ObjectText(o) + ": \"" + spec + "\"");
      return false;
    }
    return *idx != condition_;
  }

  static std::string ObjectText(const cc::Object& o) { return "object \"" + o.Id + "\" \"" + o.Name + "\""; }

  void ReadObjects() {
    entries_.resize(cxf_.objects.size());
    for (std::size_t i = 0; i < cxf_.objects.size(); ++i) {
      const cc::Object& o = cxf_.objects[i];
      Entry& e = entries_[i];
      e.name = EngineName(o.Name);
      if (e.name.empty()) e.name = EngineName(o.Id);
      if (e.name.empty()) e.name = "Object " + std::to_string(i + 1);
      for (const auto& item : o.colorValues.items) {
        if (const auto* s = std::get_if<cc::ReflectanceSpectrum>(&item)) {
          if (OtherCondition(s->ColorSpecification, o)) continue;
          std::vector<double> grid;
          if (!GridValues(*s, grid)) {
            tally_.Add("a spectrum cannot be placed on the engine grid and is skipped", ObjectText(o));
            continue;
          }
          e.kind = kSpectral;
          e.values = std::move(grid);
        } else if (const auto* lab = std::get_if<cc::ColorCIELab>(&item)) {
          if (e.kind != kNone || OtherCondition(lab->ColorSpecification, o)) continue;
          e.kind = kLab;
          e.values = {lab->L, lab->A, lab->B};
        }
      }
      for (const auto& item : o.deviceColorValues.items) {
        if (e.kind != kNone && e.kind != kLab) break;
        if (const auto* rgb = std::get_if<cc::ColorRGB>(&item)) {
          double range = rgb->MaxRange && *rgb->MaxRange > 0 ? *rgb->MaxRange : 255.0;
          e.kind = kRGB;
          e.values = {rgb->R / range, rgb->G / range, rgb->B / range};
        } else if (const auto* cmyk = std::get_if<cc::ColorCMYK>(&item)) {
          e.kind = kCMYK;
          // Percent of ink to the engine's device values (1 = full ink, as every
          // CMYK process of the engine takes them); the inverted form would turn a
          // press blue into a dark brown.
          e.values = {cmyk->Cyan / 100.0, cmyk->Magenta / 100.0, cmyk->Yellow / 100.0, cmyk->Black / 100.0};
        }
      }
      if (e.kind == kNone)
        tally_.Add("an object without a reflectance spectrum, CIELAB, RGB or CMYK value is left out",
                   ObjectText(o));
    }
  }

  // Ink names are unique in a book (without regard to case): a repeated name
  // gets a number rather than replacing the earlier ink.
  std::string UniqueName(const std::string& wanted) {
    std::string key = km::ToLowerAscii(wanted);
    if (names_.insert(key).second) return wanted;
    // Numbers below the one remembered are taken already: a name repeated
    // n times costs n tries in all, not n squared.
    int& next = nextNumber_.try_emplace(key, 2).first->second;
    for (int k = next;; ++k) {
      std::string suffix = " (" + std::to_string(k) + ")";
      std::size_t cut = std::min(wanted.size(), kInkNameMax - suffix.size());
      while (cut > 0 && cut < wanted.size() && (static_cast<unsigned char>(wanted[cut]) & 0xC0) == 0x80) --cut;
      std::string candidate = wanted.substr(0, cut) + suffix;
      if (names_.insert(km::ToLowerAscii(candidate)).second) {
        next = k + 1;
        tally_.Add("an ink name is used twice; the later ink is numbered", "\"" + wanted + "\"");
        return candidate;
      }
    }
  }

  bool FreePosition(int& page, int& row, int& col) {
    if (TIDB_GetFreePositionAtEnd(ctx_, book_.c_str(), &page, &row, &col) == 0) return true;
    TIDB_AddPage(ctx_, book_.c_str());
    if (TIDB_GetFreePositionAtEnd(ctx_, book_.c_str(), &page, &row, &col) == 0) return true;
    KM_ERROR("Could not find a free position at end in book %s", book_.c_str());
    return false;
  }

  static TColorRecord SpecRecord(const std::vector<double>& values) { return TColorRecord{"", "spec", values}; }

  bool AddColorInk(const std::string& wanted, const char* process, const std::vector<double>& values,
                   const std::string& mc) {
    int page, row, col;
    if (!FreePosition(page, row, col)) return false;
    std::string name = UniqueName(wanted);
    TInk ink = TIDB_NewColorInk(ctx_, process, values.data(), static_cast<int>(values.size()), 0.0, name.c_str(),
                                0, mc.c_str());
    if (!ink) {
      KM_ERROR("%s : the color ink %s cannot be made in the process %s", kOp, name.c_str(), process);
      return false;
    }
    int rc = TIDB_AddInk(ctx_, book_.c_str(), page, row, col, ink, name.c_str(), false);
    TIDB_RemoveInk(ctx_, "nonsaveable", name.c_str());
    if (rc != 0) {
      KM_ERROR("%s : the color ink %s cannot be added to book %s", kOp, name.c_str(), book_.c_str());
      return false;
    }
    ++sum_.colorInks;
    return true;
  }

  using Ladder = cc::detail::TintLadder;

  bool AddRealInk(const std::string& wanted, const Ladder& l) {
    int page, row, col;
    if (!FreePosition(page, row, col)) return false;
    std::string name = UniqueName(wanted);
    if (cc::detail::StoreLadderInk(ctx_, book_, page, row, col, name, l, mcName_) != 0) {
      KM_ERROR("%s : the ink %s cannot be added to book %s", kOp, name.c_str(), book_.c_str());
      return false;
    }
    ++sum_.realInks;
    return true;
  }

  // ---- spot-ink characterisation

  struct Level {
    double tint = kMissing;
    int object = -1;
  };

  static const pt::ptree* Child(const pt::ptree& t, const char* key) {
    auto it = t.find(key);
    return it == t.not_found() ? nullptr : &it->second;
  }
  static std::string Attr(const pt::ptree& t, const char* name) {
    const pt::ptree* a = Child(t, "<xmlattr>");
    if (!a) return {};
    const pt::ptree* v = Child(*a, name);
    return v ? v->data() : std::string();
  }

  bool SpotInks(const std::string& xml) {
    pt::ptree tree;
    try {
      std::istringstream in("<?xml version=\"1.0\"?>" + xml);
      pt::read_xml(in, tree, pt::xml_parser::no_comments);
    } catch (const pt::xml_parser_error& e) {
      tally_.Add("a spot-ink characterisation cannot be read and is skipped", e.what());
      return true;
    }
    const pt::ptree* root = Child(tree, "sic:SpotInkCharacterisation");
    if (!root) return true;
    for (const auto& [key, set] : *root)
      if (key == "sic:SpotInkCharacterisationSet" && !SpotInk(set)) return false;
    return true;
  }

  bool SpotInk(const pt::ptree& set) {
    std::string inkName = EngineName(Attr(set, "SpotInkName"));
    if (inkName.empty()) {
      tally_.Add("a spot ink without a name is skipped", "SpotInkCharacterisationSet");
      return true;
    }
    static const char* kBackgrounds[3] = {"Substrate", "Process_Grey", "Process_Black"};
    std::array<std::vector<Level>, 3> levels;
    std::array<bool, 3> seen{};
    for (const auto& [key, ms] : set) {
      if (key != "sic:MeasurementSet") continue;
      std::string bg = Attr(ms, "Background");
      int b = 0;
      while (b < 3 && bg != kBackgrounds[b]) ++b;
      if (b == 3) {
        tally_.Add("a measurement set on an unknown background is ignored", inkName + ": \"" + bg + "\"");
        continue;
      }
      if (seen[static_cast<std::size_t>(b)]) {
        tally_.Add("a second measurement set on the same background is ignored", inkName + ": " + bg);
        continue;
      }
      seen[static_cast<std::size_t>(b)] = true;
      auto& lv = levels[static_cast<std::size_t>(b)];
      for (const auto& [mkey, m] : ms) {
        if (mkey != "sic:Measurement") continue;
        if (lv.size() >= static_cast<std::size_t>(kMaxLevels)) {
          tally_.Add("a spot ink with more than 100 measurements on one background is refused",
                     inkName + ": " + bg);
          return true;
        }
        Level l;
        std::string ref = Attr(m, "ObjectRef");
        double tint = 0;
        const cc::Object* o = cxf_.FindObject(ref);
        if (!cc::detail::ParseNumber(std::string_view(Attr(m, "TintLevel")), tint) || tint < 0.0 || tint > 100.0) {
          tally_.Add("a measurement with a malformed tint level is dropped",
                     inkName + ": \"" + Attr(m, "TintLevel") + "\"");
        } else if (!o) {
          tally_.Add("a measurement refers to no object and is dropped", inkName + ": \"" + ref + "\"");
        } else {
          int idx = static_cast<int>(o - cxf_.objects.data());
          if (entries_[static_cast<std::size_t>(idx)].kind != kSpectral) {
            tally_.Add("a measurement refers to an object without a spectrum and is dropped",
                       inkName + ": \"" + ref + "\"");
          } else {
            l.tint = tint;
            l.object = idx;
          }
        }
        lv.push_back(l);
      }
    }
    auto& white = levels[0];
    auto& grey = levels[1];
    auto& black = levels[2];
    // Grey and black ladders pair with the white one entry by entry.
    for (int b = 1; b < 3; ++b) {
      auto& lv = levels[static_cast<std::size_t>(b)];
      if (!lv.empty() && lv.size() != white.size()) {
        tally_.Add("a ladder whose length differs from the one on white is ignored",
                   inkName + ": " + kBackgrounds[b]);
        lv.clear();
      }
    }
    // Ascending by tint; grey and black move in step.
    for (std::size_t pass = 0; pass + 1 < white.size(); ++pass) {
      bool swapped = false;
      for (std::size_t i = 0; i + 1 < white.size() - pass; ++i) {
        if (white[i].tint > white[i + 1].tint) {
          std::swap(white[i], white[i + 1]);
          if (!grey.empty()) std::swap(grey[i], grey[i + 1]);
          if (!black.empty()) std::swap(black[i], black[i + 1]);
          swapped = true;
        }
      }
      if (!swapped) break;
    }
    std::size_t n = 0;
    for (const auto& l : white) n += l.tint != kMissing;
    for (int b = 1; b < 3; ++b) {
      auto& lv = levels[static_cast<std::size_t>(b)];
      for (std::size_t i = 0; i < n && !lv.empty(); ++i)
        if (lv[i].object < 0) {
          tally_.Add("a ladder with a dropped measurement is ignored", inkName + ": " + kBackgrounds[b]);
          lv.clear();
        }
    }
    if (n == 0) {
      tally_.Add("a spot ink without a measurement on white is skipped", inkName);
      return true;
    }
    for (auto* lv : {&white, &grey, &black})
      for (std::size_t i = 0; i < n && !lv->empty(); ++i) {
        Entry& e = entries_[static_cast<std::size_t>((*lv)[i].object)];
        e.used = e.inLadder = true;
      }
    if (n == 1) return AddColorInk(inkName, "spec", entries_[static_cast<std::size_t>(white[0].object)].values, mcName_);
    if (!grey.empty() && black.empty())
      tally_.Add("a ladder on grey needs one on black as well; only the one on white is kept", inkName);
    Ladder ladder;
    for (std::size_t k = n; k-- > 0;) {
      auto spectrum = [&](const std::vector<Level>& lv) {
        return SpecRecord(entries_[static_cast<std::size_t>(lv[k].object)].values);
      };
      ladder.tints.push_back(white[k].tint);
      ladder.white.push_back(spectrum(white));
      if (!black.empty()) ladder.black.push_back(spectrum(black));
      if (!black.empty() && !grey.empty()) ladder.grey.push_back(spectrum(grey));
    }
    return AddRealInk(inkName, ladder);
  }

  // ---- service extension

  bool ServiceLadders(const std::string& xml) {
    tn::c_Tintora ext;
    if (tn::Parse(xml, ext) != tn::kExtOk) {
      tally_.Add("the service extension cannot be read and is ignored", "tn:Tintora");
      return true;
    }
    const tn::c_TNLibrary& lib = ext.Library();
    sum_.libraryName = lib.name;
    struct Group {
      std::size_t key;
      std::vector<std::pair<double, std::size_t>> members;  // tint, object
    };
    std::vector<Group> groups;
    std::vector<int> groupOf(entries_.size(), -1);
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < lib.ColorCount(); ++i) {
      const tn::c_TNColor& c = lib.Color(i);
      auto own = tn::ObjectIndex(c.ref, count);
      if (!own) {
        tally_.Add("a service color refers to no object and is ignored", "ref \"" + c.ref + "\"");
        continue;
      }
      entries_[*own].used = true;
      std::size_t key = *own;
      if (c.stdref) {
        if (auto solid = tn::ObjectIndex(*c.stdref, count)) key = *solid;
        else tally_.Add("a service color's solid reference designates no object", "stdref \"" + *c.stdref + "\"");
      }
      if (groupOf[key] < 0) {
        groupOf[key] = static_cast<int>(groups.size());
        groups.push_back({key, {}});
      }
      groups[static_cast<std::size_t>(groupOf[key])].members.emplace_back(c.Tint, *own);
    }
    auto release = [&](std::size_t obj) {
      if (!entries_[obj].inLadder) entries_[obj].used = false;
    };
    for (auto& g : groups) {
      const std::string& name = entries_[g.key].name;
      // Only spectra make a ladder; other members stay single colors.
      std::vector<std::pair<double, std::size_t>> ladder;
      for (const auto& m : g.members) {
        if (g.members.size() >= 2 && entries_[m.second].kind != kSpectral) {
          tally_.Add("a service color without a spectrum is left out of its ladder", entries_[m.second].name);
          release(m.second);
        } else if (g.members.size() >= 2 && (m.first < 0.0 || m.first > 100.0)) {
          tally_.Add("a service color with a tint outside 0 to 100 is left out of its ladder",
                     entries_[m.second].name);
          release(m.second);
        } else {
          ladder.push_back(m);
        }
      }
      if (ladder.size() > static_cast<std::size_t>(kMaxLevels)) {
        tally_.Add("a service ladder with more than 100 tints is refused; its colors stay single", name);
        for (const auto& m : ladder) release(m.second);
        continue;
      }
      if (ladder.size() < 2) {
        if (!ladder.empty()) release(ladder.front().second);
        continue;
      }
      std::stable_sort(ladder.begin(), ladder.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      Ladder l;
      for (std::size_t k = ladder.size(); k-- > 0;) {
        l.tints.push_back(ladder[k].first);
        l.white.push_back(SpecRecord(entries_[ladder[k].second].values));
      }
      if (!AddRealInk(name, l)) return false;
    }
    return true;
  }

  // ---- single colors

  bool RemainingObjects() {
    for (const Entry& e : entries_) {
      if (e.used || e.kind == kNone) continue;
      bool ok = false;
      switch (e.kind) {
        case kSpectral: ok = AddColorInk(e.name, "spec", e.values, mcName_); break;
        case kLab: ok = AddColorInk(e.name, "lab", e.values, ""); break;
        case kRGB: ok = AddColorInk(e.name, "calibrator", e.values, ""); break;
        case kCMYK: ok = AddColorInk(e.name, "ISOCoated_v2_eci.icc", e.values, ""); break;
        default: ok = true;
      }
      if (!ok) return false;
    }
    return true;
  }

  const TIDB_Context& ctx_;
  const cc::CxF& cxf_;
  const TGCXF_Options& opt_;
  TGCXF_Summary& sum_;
  cc::MeasurementConditions mc_;
  int condition_ = -1;
  std::string mcName_;
  std::string book_;
  bool protect_ = false;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, int> nextNumber_;  // lower-case name -> next number to try
  Tally tally_;
};

}  // namespace

int TGCXF_Import(const TIDB_Context& ctx, std::string_view document, const TGCXF_Options& options,
                 TGCXF_Summary& summary) noexcept {
  summary = TGCXF_Summary{};
  try {
    if (!ctx) {
      KM_ERROR("%s : no ink database", kOp);
      return kTGCXF_Failed;
    }
    cc::CxF cxf;
    int code = cc::Parse(document, cxf);
    if (code != cc::kParseOk) return code;
    Importer importer(ctx, cxf, options, summary);
    if (options.bookType != 2) importer.SetConditions(Conditions(cxf));
    return importer.Run();
  } catch (const std::bad_alloc&) {
    KM_ERROR("%s : out of memory", kOp);
  } catch (const std::exception& e) {
    KM_ERROR("%s : %s", kOp, e.what());
  } catch (...) {
    KM_ERROR("%s : unexpected failure", kOp);
  }
  return kTGCXF_Failed;
}

int TGCXF_Import_From_String(const TIDB_Context& ctx, std::string_view document, int bookType, char* bookNameOut,
                             bool json) noexcept {
  if (!bookNameOut) return kTGCXF_Failed;
  TGCXF_Options options;
  options.bookType = bookType;
  options.json = json;
  options.measurementCondition = -1;
  TGCXF_Summary summary;
  int rc = TGCXF_Import(ctx, document, options, summary);
  if (rc == 0) {
    std::size_t n = std::min<std::size_t>(summary.book.size(), 255);
    std::memcpy(bookNameOut, summary.book.data(), n);
    bookNameOut[n] = '\0';
  }
  return rc;
}
