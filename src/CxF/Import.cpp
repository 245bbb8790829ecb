#include "CxF/Import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CxF/CxF3.h"
#include "CxF/MeasurementConditions.h"
#include "CxF/ServiceExtension.h"
#include "CxF/internal/LadderInk.h"
#include "CxF/internal/Reader.h"
#include "CxF/internal/TintoraReader.h"
#include "CxF/internal/XmlSupport.h"
#include "KernelCMS/Spectrum.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

using namespace kcms;
using cc::detail::SaxHandler;
using cc::detail::XStr;
using cc::detail::View;

constexpr const char* kOp = "TGCXF_Import_From_String";
constexpr int kMaxLevels = 100;     // per background and ladder
constexpr double kMissing = 101.0;  // tint level of a measurement without an object
constexpr int kMaxTempBooks = 100;

enum ValueKind : int { kNone = -1, kSpectral = 0, kLab = 1, kRGB = 2, kCMYK = 3 };

// One color value of an object as read; a spectrum already on the engine
// grid (or marked as not placeable there).
struct Value {
  int kind = kNone;
  int specification = -1;  // index of its ColorSpecification text
  bool onGrid = true;
  std::vector<double> values;
};

// What the import keeps of one object of the collection. Until the
// condition is known `value` is the one value read (nearly every object has
// one); an object with more keeps them all apart. Then it is the value chosen.
struct Entry {
  std::string name;  // the ink name it would get
  std::string id;
  std::string writtenName;  // the Name attribute, kept where it differs from `name`
  bool nameAsWritten = true;
  bool used = false;
  bool inLadder = false;  // consumed by a spot-ink characterisation
  Value value;
};

constexpr std::size_t kNoObject = static_cast<std::size_t>(-1);

// A spot-ink characterisation set as written; at most one measurement past
// the limit is kept per measurement set, which is enough to refuse it.
struct SpotInkMeasurement {
  std::string tintLevel, objectRef;
  std::size_t object = kNoObject;  // the object its reference names, once the document is read
};
struct SpotInkMeasurementSet {
  std::string background;
  std::vector<SpotInkMeasurement> measurements;
};
struct SpotInkSet {
  std::string name;
  std::vector<SpotInkMeasurementSet> sets;
};

// Reads one "SpotInkCharacterisation" element. Its structure elements are
// those of its own namespace (or, in another namespace, written with the
// prefix "sic"); attributes are the unprefixed ones.
class SpotInkReader final : public SaxHandler {
 public:
  explicit SpotInkReader(std::vector<SpotInkSet>& out) : out_(out) {}

  void StartElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                    const xercesc::Attributes& attrs) override {
    const int depth = depth_++;
    if (depth == 0) {
      namespace_ = View(uri);
    } else if (depth == 1) {
      inSet_ = Is(uri, localName, qName, u"SpotInkCharacterisationSet", u"sic:SpotInkCharacterisationSet");
      if (inSet_) out_.push_back({cc::detail::Attribute(attrs, u"SpotInkName"), {}});
    } else if (depth == 2 && inSet_) {
      inMeasurementSet_ = Is(uri, localName, qName, u"MeasurementSet", u"sic:MeasurementSet");
      if (inMeasurementSet_) out_.back().sets.push_back({cc::detail::Attribute(attrs, u"Background"), {}});
    } else if (depth == 3 && inMeasurementSet_ && Is(uri, localName, qName, u"Measurement", u"sic:Measurement")) {
      auto& m = out_.back().sets.back().measurements;
      if (m.size() <= static_cast<std::size_t>(kMaxLevels)) {
        SpotInkMeasurement& one = m.emplace_back();
        cc::detail::ReadAttributes(attrs, {{u"TintLevel", &one.tintLevel}, {u"ObjectRef", &one.objectRef}});
      }
    }
  }
  void EndElement(const XMLCh*, const XMLCh*, const XMLCh*) override {
    --depth_;
    if (depth_ == 1) inSet_ = false;
    if (depth_ == 2) inMeasurementSet_ = false;
  }
  void Characters(const XMLCh*, std::size_t) override {}

 private:
  bool Is(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName, XStr name, XStr prefixed) {
    return OwnNamespace(uri) ? View(localName) == name : View(qName) == prefixed;
  }
  bool OwnNamespace(const XMLCh* uri) {
    // The parser hands out one pointer per namespace: compare texts once.
    if (uri == namespacePointer_) return true;
    if (View(uri) != namespace_) return false;
    namespacePointer_ = uri;
    return true;
  }

  std::vector<SpotInkSet>& out_;
  std::u16string namespace_;
  const XMLCh* namespacePointer_ = nullptr;
  int depth_ = 0;
  bool inSet_ = false;
  bool inMeasurementSet_ = false;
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

// A spectrum sampled at start + 10 i nm, on the engine grid. Its samples
// are taken over.
bool GridValues(cc::ReflectanceSpectrum& s, std::vector<double>& out) {
  double start = s.StartWL.value_or(kGridFirst);
  if (start < 360.0) start = kGridFirst;
  const std::size_t n = s.values.size();
  if (n < cc::kMinSpectrumBands || n > cc::kMaxSpectrumBands) return false;
  if (start == kGridFirst && n == static_cast<std::size_t>(kGridBands)) {
    // Sampled on the grid itself, as nearly every library is.
    out = std::move(s.values);
  } else {
    std::array<double, cc::kMaxSpectrumBands> wl{};
    for (std::size_t i = 0; i < n; ++i) wl[i] = start + 10.0 * static_cast<double>(i);
    TSpectrum spec(wl.data(), s.values.data(), static_cast<int32_t>(n));
    if (spec.Status() != kCmsOk) return false;
    const double* g = spec.Grid();
    out.assign(g, g + kGridBands);
  }
  for (double v : out)
    if (v == kGridUnset || !std::isfinite(v)) return false;
  return true;
}

// Streams the document once, keeping of each object only its name and its
// values on the engine grid, of the characterisation and the extension only
// what the ladders need; then builds the book. Nothing is written for a
// document that does not read to its end.
class Importer final : public cc::detail::CxfSink {
 public:
  Importer(const TIDB_Context& ctx, const TGCXF_Options& options, TGCXF_Summary& summary)
      : ctx_(ctx), opt_(options), sum_(summary) {}

  ~Importer() override { tally_.Flush(); }

  int Run(std::string_view document) {
    cc::detail::ReadResult read = cc::detail::ReadCxf(document, cc::ParseOptions(), *this);
    if (read.code != cc::kParseOk) return read.code;
    ids_ = std::move(read.ids);
    if (opt_.bookType != 2) mc_ = cc::ConditionsOf(specifications_);
    try {
      return Steps();
    } catch (...) {
      Fail();
      throw;
    }
  }

  void OnObject(cc::Object& o, std::size_t position) override {
    Entry& e = entries_.emplace_back();
    e.name = EngineName(o.Name);
    if (e.name.empty()) e.name = EngineName(o.Id);
    if (e.name.empty()) e.name = "Object " + std::to_string(position + 1);
    e.id = std::move(o.Id);
    if (e.name != o.Name) {
      e.nameAsWritten = false;
      e.writtenName = std::move(o.Name);
    }
    std::vector<Value> read;
    for (auto& item : o.colorValues.items) {
      Value& v = read.emplace_back();
      if (auto* s = std::get_if<cc::ReflectanceSpectrum>(&item)) {
        v.kind = kSpectral;
        v.specification = Specification(s->ColorSpecification);
        v.onGrid = GridValues(*s, v.values);
      } else if (const auto* lab = std::get_if<cc::ColorCIELab>(&item)) {
        v.kind = kLab;
        v.specification = Specification(lab->ColorSpecification);
        v.values = {lab->L, lab->A, lab->B};
      }
    }
    // Of the device values only the first can be taken.
    if (!o.deviceColorValues.items.empty()) {
      const auto& item = o.deviceColorValues.items.front();
      Value& v = read.emplace_back();
      if (const auto* rgb = std::get_if<cc::ColorRGB>(&item)) {
        double range = rgb->MaxRange && *rgb->MaxRange > 0 ? *rgb->MaxRange : 255.0;
        v.kind = kRGB;
        v.values = {rgb->R / range, rgb->G / range, rgb->B / range};
      } else if (const auto* cmyk = std::get_if<cc::ColorCMYK>(&item)) {
        v.kind = kCMYK;
        // Percent of ink to the engine's device values (1 = full ink, as every
        // CMYK process of the engine takes them); the inverted form would turn a
        // press blue into a dark brown.
        v.values = {cmyk->Cyan / 100.0, cmyk->Magenta / 100.0, cmyk->Yellow / 100.0, cmyk->Black / 100.0};
      }
    }
    if (read.size() == 1) e.value = std::move(read.front());
    else if (read.size() > 1) moreValues_.emplace_back(entries_.size() - 1, std::move(read));
  }

  void OnColorSpecification(cc::ColorSpecification& s) override { specifications_.push_back(std::move(s)); }

  SaxHandler* OnCustomResource(XStr namespaceURI, XStr localName) override {
    // A characterisation in no namespace has no structure elements to tell.
    if (localName == u"SpotInkCharacterisation" && !namespaceURI.empty()) {
      spotInkReader_.emplace(spotInks_.emplace_back());
      return &*spotInkReader_;
    }
    // Only the first extension counts.
    if (localName == u"Tintora" && !extensionReader_) return &extensionReader_.emplace();
    return nullptr;
  }

 private:
  int Specification(const std::string& text) {
    auto [it, fresh] = specificationIds_.try_emplace(text, static_cast<int>(specificationTexts_.size()));
    if (fresh) specificationTexts_.push_back(text);
    return it->second;
  }

  int Steps() {
    condition_ = opt_.measurementCondition;
    if (condition_ == -1 && !mc_.empty()) condition_ = mc_.First();
    if (opt_.json && !mc_.empty() && condition_ >= 0 && condition_ <= 3)
      mcName_ = "M" + std::to_string(condition_);
    sum_.measurementCondition = mcName_;

    if (!CreateTemporaryBook()) return kTGCXF_Failed;
    ResolveObjects();
    if (extensionReader_) extensionCode_ = extensionReader_->Finish(extension_, extensionDetail_);
    CountReferences();
    for (const auto& resource : spotInks_)
      for (const SpotInkSet& set : resource) {
        if (!SpotInk(set)) return Fail();
        Release(set);
      }
    std::vector<std::vector<SpotInkSet>>().swap(spotInks_);
    if (extensionReader_ && !ServiceLadders()) return Fail();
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
  bool OtherCondition(int spec, const Entry& e) {
    if (mc_.empty()) return false;
    const std::string& text = specificationTexts_[static_cast<std::size_t>(spec)];
    auto idx = mc_.Of(text);
    if (!idx) {
      tally_.Add("a color value names an unknown color specification", ObjectText(e) + ": \"" + text + "\"");
      return false;
    }
    return *idx != condition_;
  }

  static std::string ObjectText(const Entry& e) {
    return "object \"" + e.id + "\" \"" + (e.nameAsWritten ? e.name : e.writtenName) + "\"";
  }

  // Chooses each object's value now that the condition is known: a
  // spectrum replaces what came before it, CIELAB fills in only where nothing
  // was taken, a device value where nothing or CIELAB was.
  void ResolveObjects() {
    auto more = moreValues_.begin();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      Value chosen;
      auto consider = [&](Value& v) {
        if (v.kind == kSpectral) {
          if (OtherCondition(v.specification, e)) return;
          if (!v.onGrid) {
            tally_.Add("a spectrum cannot be placed on the engine grid and is skipped", ObjectText(e));
            return;
          }
        } else if (v.kind == kLab) {
          if (chosen.kind != kNone || OtherCondition(v.specification, e)) return;
        } else if (chosen.kind != kNone && chosen.kind != kLab) {
          return;
        }
        chosen = std::move(v);
      };
      if (more != moreValues_.end() && more->first == i) {
        for (Value& v : more->second) consider(v);
        ++more;
      } else if (e.value.kind != kNone) {
        consider(e.value);
      }
      e.value = std::move(chosen);
      if (e.value.kind == kNone)
        tally_.Add("an object without a reflectance spectrum, CIELAB, RGB or CMYK value is left out",
                   ObjectText(e));
    }
    std::vector<std::pair<std::size_t, std::vector<Value>>>().swap(moreValues_);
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

  // How many ladder references each object has. An object that went into a
  // ladder needs its values no more once its last reference is built: they
  // are given back while the book grows, which keeps the import's memory
  // near the size of the book.
  void CountReferences() {
    references_.assign(entries_.size(), 0);
    for (auto& resource : spotInks_)
      for (auto& set : resource)
        for (auto& ms : set.sets)
          for (auto& m : ms.measurements) {
            auto it = ids_.find(m.objectRef);
            if (it == ids_.end()) continue;
            m.object = it->second;
            ++references_[m.object];
          }
    std::unordered_map<std::string, std::size_t>().swap(ids_);  // every reference is resolved now
    if (extensionCode_ != tn::kExtOk) return;
    for (const tn::c_TNColor& c : extension_.library.colors)
      for (const std::string* ref : {&c.ref, c.stdref ? &*c.stdref : nullptr})
        if (auto i = ref ? tn::ObjectIndex(*ref, entries_.size()) : std::nullopt) ++references_[*i];
  }

  void Release(const SpotInkSet& set) {
    for (const auto& ms : set.sets)
      for (const auto& m : ms.measurements)
        if (m.object != kNoObject && --references_[m.object] == 0 && entries_[m.object].inLadder)
          std::vector<double>().swap(entries_[m.object].value.values);
  }

  struct Level {
    double tint = kMissing;
    int object = -1;
  };

  bool SpotInk(const SpotInkSet& set) {
    std::string inkName = EngineName(set.name);
    if (inkName.empty()) {
      tally_.Add("a spot ink without a name is skipped", "SpotInkCharacterisationSet");
      return true;
    }
    static const char* kBackgrounds[3] = {"Substrate", "Process_Grey", "Process_Black"};
    std::array<std::vector<Level>, 3> levels;
    std::array<bool, 3> seen{};
    for (const SpotInkMeasurementSet& ms : set.sets) {
      const std::string& bg = ms.background;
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
      for (const SpotInkMeasurement& m : ms.measurements) {
        if (lv.size() >= static_cast<std::size_t>(kMaxLevels)) {
          tally_.Add("a spot ink with more than 100 measurements on one background is refused",
                     inkName + ": " + bg);
          return true;
        }
        Level l;
        double tint = 0;
        if (!cc::detail::ParseNumber(std::string_view(m.tintLevel), tint) || tint < 0.0 || tint > 100.0) {
          tally_.Add("a measurement with a malformed tint level is dropped", inkName + ": \"" + m.tintLevel + "\"");
        } else if (m.object == kNoObject) {
          tally_.Add("a measurement refers to no object and is dropped", inkName + ": \"" + m.objectRef + "\"");
        } else {
          int idx = static_cast<int>(m.object);
          if (entries_[static_cast<std::size_t>(idx)].value.kind != kSpectral) {
            tally_.Add("a measurement refers to an object without a spectrum and is dropped",
                       inkName + ": \"" + m.objectRef + "\"");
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
    if (n == 1) return AddColorInk(inkName, "spec", entries_[static_cast<std::size_t>(white[0].object)].value.values, mcName_);
    Ladder ladder;
    // A ladder on grey makes a raster ink with grey and black; a black
    // background that was not measured reads as reflecting nothing, which the
    // printing model takes as no such measurement.
    const std::vector<double> unmeasured(static_cast<std::size_t>(kGridBands), 0.0);
    auto on = [&](const std::vector<Level>& lv, std::size_t k) {
      const auto object = static_cast<std::size_t>(lv[k].object);
      std::vector<double>& values = entries_[object].value.values;
      // An object this one reference names hands its values over.
      if (references_[object] == 1) return TColorRecord{"", "spec", std::move(values)};
      return SpecRecord(values);
    };
    for (std::size_t k = n; k-- > 0;) {
      ladder.tints.push_back(white[k].tint);
      ladder.white.push_back(on(white, k));
      if (!black.empty()) ladder.black.push_back(on(black, k));
      else if (!grey.empty()) ladder.black.push_back(SpecRecord(unmeasured));
      if (!grey.empty()) ladder.grey.push_back(on(grey, k));
    }
    return AddRealInk(inkName, ladder);
  }

  // ---- service extension

  bool ServiceLadders() {
    const tn::c_Tintora& ext = extension_;
    extensionReader_->Report(extensionCode_, extensionDetail_);
    if (extensionCode_ != tn::kExtOk) {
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
        if (g.members.size() >= 2 && entries_[m.second].value.kind != kSpectral) {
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
        l.white.push_back(SpecRecord(entries_[ladder[k].second].value.values));
      }
      if (!AddRealInk(name, l)) return false;
    }
    return true;
  }

  // ---- single colors

  bool RemainingObjects() {
    for (const Entry& e : entries_) {
      if (e.used || e.value.kind == kNone) continue;
      bool ok = false;
      const std::vector<double>& v = e.value.values;
      switch (e.value.kind) {
        case kSpectral: ok = AddColorInk(e.name, "spec", v, mcName_); break;
        case kLab: ok = AddColorInk(e.name, "lab", v, ""); break;
        case kRGB: ok = AddColorInk(e.name, "calibrator", v, ""); break;
        case kCMYK: ok = AddColorInk(e.name, "ISOCoated_v2_eci.icc", v, ""); break;
        default: ok = true;
      }
      if (!ok) return false;
    }
    return true;
  }

  const TIDB_Context& ctx_;
  const TGCXF_Options& opt_;
  TGCXF_Summary& sum_;
  cc::MeasurementConditions mc_;
  int condition_ = -1;
  std::string mcName_;
  std::string book_;
  bool protect_ = false;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::size_t, std::vector<Value>>> moreValues_;  // entry -> its values, where several
  std::unordered_map<std::string, std::size_t> ids_;  // object id -> first entry with it
  std::vector<cc::ColorSpecification> specifications_;
  std::unordered_map<std::string, int> specificationIds_;
  std::vector<std::string> specificationTexts_;
  std::vector<std::vector<SpotInkSet>> spotInks_;  // per characterisation resource
  std::optional<SpotInkReader> spotInkReader_;
  std::optional<tn::detail::TintoraReader> extensionReader_;
  tn::c_Tintora extension_;
  int extensionCode_ = tn::kExtOk;
  std::string extensionDetail_;
  std::vector<std::uint32_t> references_;  // per entry, see CountReferences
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
    Importer importer(ctx, options, summary);
    return importer.Run(document);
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
