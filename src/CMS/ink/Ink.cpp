// Ink handles and representations.
#include "CMS/Ink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CMS/InkBook.h"
#include "CMS/internal/ink/RealPit.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

// Returns the prefix of name that fits a stored name, at most kInkNameMax bytes as cut by
// km::FirstBytes; CopyName takes its length from here, so every stored name, group and
// abbreviation is cut the same way.
std::string_view StoredInkName(std::string_view name) { return km::FirstBytes(name, kInkNameMax); }

namespace {

// The array reference fixes the buffer at kInkNameMax + 1 bytes, so the truncated copy plus its
// terminator always fits; src need not be NUL-terminated because only n bytes are read from it.
void CopyName(char (&dst)[kInkNameMax + 1], std::string_view src) {
  std::size_t n = StoredInkName(src).size();
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Deep copy, so a clone never shares a record with its source; a null record stays null.
std::unique_ptr<TColorRecord> CopyRecord(const TColorRecord* r) {
  return r ? std::make_unique<TColorRecord>(*r) : nullptr;
}

// A record counts as present only if it exists and holds at least one value; the TRealInk getters
// use this to report empty background records as missing.
bool HasValues(const std::unique_ptr<TColorRecord>& r) { return r && !r->values.empty(); }

const std::shared_ptr<IInkColorServices>& Services(const TInkRep& rep) { return rep.context; }

}  // namespace

// An unknown code yields an empty view, which InkTypeFromWord never matches against a real word.
std::string_view InkTypeWord(std::int32_t type) {
  switch (type) {
    case kInkTypeBlackAndWhite: return "BLACKANDWHITE";
    case kInkTypeRaster: return "RASTER";
    case kInkTypeColor: return "COLOR";
    case kInkTypeLineWork: return "LWINK";
    case kInkTypeSmartColour: return "SMARTCOLOUR";
    default: return {};
  }
}

// Scans codes 1 to 5 through InkTypeWord; the comparison is case-sensitive, and any word not
// matched, including an empty one, gives kInkTypeUndefined.
std::int32_t InkTypeFromWord(std::string_view word) {
  for (std::int32_t t = 1; t <= 5; ++t)
    if (InkTypeWord(t) == word) return t;
  return kInkTypeUndefined;
}

// ---------------------------------------------------------------- TInkRep

TInkRep::TInkRep() : context(InkBasicColorServices()) {}
TInkRep::~TInkRep() = default;

// Not an ordering: 0 means equal measurement condition and opacities within 0.01 of each other
// (0.50 and 0.505 match), 1 means anything else.
int TInkRep::Compare(const TInkRep& other) const {
  bool sameMc = measurementCondition.size() == other.measurementCondition.size() &&
                measurementCondition == other.measurementCondition;
  bool sameOpacity = std::fabs(GetOpacity() - other.GetOpacity()) <= 0.01;
  return sameMc && sameOpacity ? 0 : 1;
}

// The solid color record carries the ink's name, so renaming updates both copies.
void TInkRep::SetName(std::string_view n) {
  CopyName(name, n);
  if (color_) color_->name = name;
}

// Copies every base field; the context and book link are shared pointers and are shared, while the
// color record is deep-copied; the cached print model is left out, so a clone builds its own.
void TInkRep::CopyBaseTo(TInkRep& t) const {
  t.context = context;
  std::memcpy(t.name, name, sizeof name);
  t.process = process;
  t.bookLink = bookLink;
  t.color_ = CopyRecord(color_.get());
  t.type_ = type_;
  t.opacity_ = opacity_;
  t.measurementCondition = measurementCondition;
  std::memcpy(t.abbreviation, abbreviation, sizeof abbreviation);
  std::memcpy(t.groupName, groupName, sizeof groupName);
  t.modified = modified;
  t.extraMeasurements = extraMeasurements;
}

// ---------------------------------------------------------------- TColInk

TColInk::TColInk() { type_ = kInkTypeColor; }

// Delegates to the default constructor for the color type; the name is truncated into the fixed
// buffer.
TColInk::TColInk(const TColorRecord& record) : TColInk() {
  color_ = std::make_unique<TColorRecord>(record);
  process = record.process;
  CopyName(name, record.name);
}

// Does not delegate, so the type comes from the argument rather than the color default.
TColInk::TColInk(std::string_view n, std::string_view group, std::int32_t type) {
  CopyName(name, n);
  CopyName(groupName, group);
  type_ = type;
}

// The record gets an empty name and takes proc as its process; the handle later renames it through
// SetName or SetColor.
TColInk::TColInk(const std::vector<double>& values, std::string_view proc, double opacity) : TColInk() {
  color_ = std::make_unique<TColorRecord>(TColorRecord{{}, std::string(proc), values});
  process = std::string(proc);
  opacity_ = opacity;
}

// Only base fields exist to copy here, so CopyBaseTo is the whole clone.
std::unique_ptr<TInkRep> TColInk::Clone() const {
  auto c = std::make_unique<TColInk>();
  CopyBaseTo(*c);
  return c;
}

// ---------------------------------------------------------------- TRealInk

TRealInk::TRealInk() { type_ = kInkTypeRaster; }
TRealInk::~TRealInk() = default;

// Builds a tint ladder of count steps: p holds tint percentages, w the measurements on white, and
// g and k optional measurements on grey and black, all with count entries.
TRealInk::TRealInk(std::string_view n, std::string_view group, int count, const double* p,
                   const TColorRecord* w, const TColorRecord* g, const TColorRecord* k, bool lineWork) {
  CopyName(name, n);
  CopyName(groupName, group);
  type_ = lineWork ? kInkTypeLineWork : kInkTypeRaster;
  // Without a ladder the ink keeps only its name, group and type; nLevels stays at its default and
  // no records are set.
  if (count <= 0 || !p || !w) return;
  nLevels = count;
  tintValues.resize(static_cast<std::size_t>(count));
  // Percentage becomes tint value: p = 100 gives 0.0, p = 25 gives 0.75, p = 0 gives 1.0.
  for (int i = 0; i < count; ++i) tintValues[static_cast<std::size_t>(i)] = (100.0 - p[i]) / 100.0;
  onWhite.assign(w, w + count);
  // A missing grey or black row is filled with default records, whose empty values make
  // GetTintColor report them as null.
  if (g) onGrey.assign(g, g + count);
  else onGrey.resize(static_cast<std::size_t>(count));
  if (k) onBlack.assign(k, k + count);
  else onBlack.resize(static_cast<std::size_t>(count));
  // The first ladder entry is taken as the ink itself and the last as the bare background, on each
  // of the three backgrounds.
  color_ = std::make_unique<TColorRecord>(onWhite.front());
  color_->name = name;
  process = color_->process;
  white = std::make_unique<TColorRecord>(onWhite.back());
  inkOnGrey = std::make_unique<TColorRecord>(onGrey.front());
  grey = std::make_unique<TColorRecord>(onGrey.back());
  inkOnBlack = std::make_unique<TColorRecord>(onBlack.front());
  black = std::make_unique<TColorRecord>(onBlack.back());
}

// Empty records are reported as missing so callers never see a record without values.
const TColorRecord* TRealInk::GetWhite() const { return HasValues(white) ? white.get() : nullptr; }
const TColorRecord* TRealInk::GetGrey() const { return HasValues(grey) ? grey.get() : nullptr; }
const TColorRecord* TRealInk::GetBlack() const { return HasValues(black) ? black.get() : nullptr; }
const TColorRecord* TRealInk::GetInkOnGrey() const { return HasValues(inkOnGrey) ? inkOnGrey.get() : nullptr; }
const TColorRecord* TRealInk::GetInkOnBlack() const { return HasValues(inkOnBlack) ? inkOnBlack.get() : nullptr; }

// Each setter drops the cached print model and clears the failure flag, so the next
// BuildPrintModel recomputes from the new record; they always return 0.
int TRealInk::SetWhite(const TColorRecord& r) { white = std::make_unique<TColorRecord>(r); realPit.reset(); modelFailed = false; return 0; }
int TRealInk::SetGrey(const TColorRecord& r) { grey = std::make_unique<TColorRecord>(r); realPit.reset(); modelFailed = false; return 0; }
int TRealInk::SetInkOnGrey(const TColorRecord& r) { inkOnGrey = std::make_unique<TColorRecord>(r); realPit.reset(); modelFailed = false; return 0; }
int TRealInk::SetBlack(const TColorRecord& r) { black = std::make_unique<TColorRecord>(r); realPit.reset(); modelFailed = false; return 0; }
int TRealInk::SetInkOnBlack(const TColorRecord& r) { inkOnBlack = std::make_unique<TColorRecord>(r); realPit.reset(); modelFailed = false; return 0; }

// The cached model and failure flag are not copied, so the clone rebuilds its model on first use.
std::unique_ptr<TInkRep> TRealInk::Clone() const {
  auto c = std::make_unique<TRealInk>();
  CopyBaseTo(*c);
  c->white = CopyRecord(white.get());
  c->grey = CopyRecord(grey.get());
  c->black = CopyRecord(black.get());
  c->inkOnGrey = CopyRecord(inkOnGrey.get());
  c->inkOnBlack = CopyRecord(inkOnBlack.get());
  c->absorption = absorption;
  c->magic = magic;
  c->nLevels = nLevels;
  c->tintValues = tintValues;
  c->onWhite = onWhite;
  c->onGrey = onGrey;
  c->onBlack = onBlack;
  return c;
}

// Inverts the layer model used in TRealPit::Predict, R = r + t2*a/(1 - r*a), from two measurements
// r1 over background a1 and r2 over a2. Example: a1 = 0.9, a2 = 0.5, r1 ≈ 0.5945, r2 ≈ 0.3632 give
// r = 0.1 and t2 = 0.5. It fails when the backgrounds are too alike, the denominator vanishes or
// a1 is near zero.
bool SolveLayer(double a1, double r1, double a2, double r2, double& r, double& t2) {
  double den = a1 - a2 + a1 * a2 * (r2 - r1);
  if (std::fabs(a1 - a2) < 1e-4 || std::fabs(den) < 1e-9 || a1 <= 1e-6) return false;
  r = std::clamp((a1 * r2 - a2 * r1) / den, 0.0, 0.999);
  t2 = std::clamp((r1 - r) * (1.0 - r * a1) / a1, 0.0, 1.0);
  return std::isfinite(r) && std::isfinite(t2);
}

// Fills absorption with the film reflectance r and magic with t2, level-major: entry lv*bands + b.
// A white background and every on-white step must convert to spectra of one band count, or both
// vectors are cleared and -1 is returned.
int TRealInk::CalculateAbsAndMagData() {
  absorption.clear();
  magic.clear();
  const auto& svc = Services(*this);
  std::vector<double> paper, greyBg;
  if (!svc || nLevels <= 0 || !white || !svc->ToSpectrum(*white, paper)) {
    KM_ERROR("%s: cannot convert greyandwhite to absorption and magic. ", "CalculateAbsAndMagData");
    return -1;
  }
  // The grey background is optional; without it every level falls back to the transmitting-only
  // model.
  bool haveGrey = grey && svc->ToSpectrum(*grey, greyBg);
  const std::size_t bands = paper.size();
  absorption.reserve(bands * static_cast<std::size_t>(nLevels));
  magic.reserve(bands * static_cast<std::size_t>(nLevels));
  std::vector<double> sw, sg;
  for (std::size_t lv = 0; lv < static_cast<std::size_t>(nLevels); ++lv) {
    if (!svc->ToSpectrum(onWhite[lv], sw) || sw.size() != bands) {
      absorption.clear();
      magic.clear();
      KM_ERROR("%s: cannot convert greyandwhite to absorption and magic. ", "CalculateAbsAndMagData");
      return -1;
    }
    // Grey is judged per level, so one unconvertible grey step only affects that level.
    bool layered = haveGrey && svc->ToSpectrum(onGrey[lv], sg) && sg.size() == bands;
    for (std::size_t b = 0; b < bands; ++b) {
      double r = 0.0, t2 = 0.0;
      // Without a usable grey sample the film is taken as purely transmitting.
      if (!layered || !SolveLayer(paper[b], sw[b], greyBg[b], sg[b], r, t2)) {
        r = 0.0;
        // Example: paper 0.8 and ink on white 0.4 give t2 = 0.5; a near-black paper band gives 0.
        t2 = paper[b] > 1e-6 ? std::clamp(sw[b] / paper[b], 0.0, 1.0) : 0.0;
      }
      absorption.push_back(r);
      magic.push_back(t2);
    }
  }
  return 0;
}

// Builds the model once and caches it in realPit; a failure is also remembered, so later calls
// return -1 at once until a setter clears modelFailed.
int TRealInk::BuildPrintModel() {
  if (realPit) return 0;
  if (modelFailed) return -1;
  if (CalculateAbsAndMagData() != 0) {
    modelFailed = true;
    return -1;
  }
  auto pit = std::make_unique<TRealPit>();
  // CalculateAbsAndMagData succeeded, so nLevels is positive and both vectors hold nLevels blocks
  // of equal length.
  const std::size_t bands = absorption.size() / static_cast<std::size_t>(nLevels);
  for (std::size_t lv = 0; lv < static_cast<std::size_t>(nLevels); ++lv) {
    TRealPit::Level level;
    // Coverage is the printed fraction: a 25% step has tint 0.75 and coverage 0.25.
    level.coverage = 1.0 - tintValues[lv];
    level.r.assign(absorption.begin() + static_cast<long>(lv * bands), absorption.begin() + static_cast<long>((lv + 1) * bands));
    level.t2.assign(magic.begin() + static_cast<long>(lv * bands), magic.begin() + static_cast<long>((lv + 1) * bands));
    pit->levels.push_back(std::move(level));
  }
  // The bare paper is the zero-coverage layer even when the ladder omits it.
  std::sort(pit->levels.begin(), pit->levels.end(),
            [](const TRealPit::Level& a, const TRealPit::Level& b) { return a.coverage < b.coverage; });
  // The inserted layer has r = 0 and t2 = 1, which Predict turns into the background spectrum
  // itself.
  if (pit->levels.front().coverage > 1e-9) {
    TRealPit::Level paper;
    paper.r.assign(bands, 0.0);
    paper.t2.assign(bands, 1.0);
    pit->levels.insert(pit->levels.begin(), std::move(paper));
  }
  // Slots 0, 1 and 2 hold white, grey and black, and Predict indexes them by the background's
  // integer value; context is non-null here because CalculateAbsAndMagData rejected a missing one,
  // and a failed conversion leaves that slot empty.
  const TColorRecord* bg[3] = {white.get(), grey.get(), black.get()};
  for (int i = 0; i < 3; ++i)
    if (bg[i]) context->ToSpectrum(*bg[i], pit->backgrounds[i]);
  realPit = std::move(pit);
  return 0;
}

// Linearly interpolates r and t2 between the two levels around the coverage, then applies the
// layer model over the chosen background; it fails when there are no levels or that background's
// spectrum is missing or of another length.
bool TRealPit::Predict(double coverage, TInkBackground bg, std::vector<double>& out) const {
  const auto& rg = backgrounds[static_cast<int>(bg)];
  if (levels.empty() || rg.size() != levels.front().r.size()) return false;
  coverage = std::clamp(coverage, 0.0, 1.0);
  std::size_t hi = 0;
  while (hi + 1 < levels.size() && levels[hi].coverage < coverage) ++hi;
  // Example: levels at 0, 0.5 and 1 with coverage 0.25 give lo = 0, hi = 1 and f = 0.5; at or
  // below the first level lo equals hi, span is 0 and f = 1 selects that level.
  std::size_t lo = hi > 0 ? hi - 1 : 0;
  double span = levels[hi].coverage - levels[lo].coverage;
  double f = span > 1e-12 ? (coverage - levels[lo].coverage) / span : 1.0;
  f = std::clamp(f, 0.0, 1.0);
  out.resize(rg.size());
  for (std::size_t b = 0; b < rg.size(); ++b) {
    double r = levels[lo].r[b] + f * (levels[hi].r[b] - levels[lo].r[b]);
    double t2 = levels[lo].t2[b] + f * (levels[hi].t2[b] - levels[lo].t2[b]);
    double d = 1.0 - r * rg[b];
    // The denominator stays positive while r < 1 and the background is at most 1; the guard keeps
    // r alone otherwise.
    out[b] = d > 1e-12 ? r + t2 * rg[b] / d : r;
  }
  return true;
}

// ---------------------------------------------------------------- TInk

TInk::TInk(TInkRep* rep) : rep_(rep), builtOnNull_(rep ? 0 : 1) {
  if (rep_) rep_->AddRef();
}

TInk::TInk(const TColorRecord& record) : rep_(new TColInk(record)) {}

TInk::TInk(const std::vector<double>& values, std::string_view process, double opacity)
    : rep_(new TColInk(values, process, opacity)) {}

// Only the color type gets a TColInk; every other type gets a TRealInk with no tint ladder.
TInk::TInk(std::string_view name, std::string_view group, std::int32_t type) {
  if (type == kInkTypeColor) {
    rep_ = new TColInk(name, group, type);
  } else {
    auto* r = new TRealInk();
    CopyName(r->name, name);
    CopyName(r->groupName, group);
    r->type_ = type;
    rep_ = r;
  }
}

TInk::TInk(std::string_view name, std::string_view group, int n, const double* p, const TColorRecord* w,
           const TColorRecord* g, const TColorRecord* k, bool lineWork, bool smartColour)
    : rep_(new TRealInk(name, group, n, p, w, g, k, lineWork)) {
  // The smart-colour flag overrides the raster or line-work type chosen by the TRealInk
  // constructor.
  if (smartColour) rep_->type_ = kInkTypeSmartColour;
}

// Takes over the rep without calling AddRef, unlike the TInkRep pointer constructor.
TInk TInk::Adopt(std::unique_ptr<TInkRep> rep) {
  TInk h;
  h.rep_ = rep.release();
  return h;
}

// Copies share the rep and add a reference; Clone makes an independent copy.
TInk::TInk(const TInk& o) : rep_(o.rep_), builtOnNull_(o.builtOnNull_) {
  if (rep_) rep_->AddRef();
}

// The source is left empty, so its destructor releases nothing.
TInk::TInk(TInk&& o) noexcept : rep_(o.rep_), builtOnNull_(o.builtOnNull_) { o.rep_ = nullptr; }

TInk& TInk::operator=(const TInk& o) {
  // Sharing the same rep already is a no-op, so the reference count stays unchanged.
  if (this == &o || rep_ == o.rep_) return *this;
  // The new reference is taken before the old one is released; destroyed_ is reset because
  // ReleaseRep sets it.
  if (o.rep_) o.rep_->AddRef();
  ReleaseRep();
  rep_ = o.rep_;
  destroyed_ = 0;
  return *this;
}

TInk& TInk::operator=(TInk&& o) noexcept {
  if (this == &o) return *this;
  ReleaseRep();
  rep_ = o.rep_;
  o.rep_ = nullptr;
  destroyed_ = 0;
  return *this;
}

TInk::~TInk() { ReleaseRep(); }

namespace {
// Marks, per thread, the rep currently being removed from a scratch book, so handle releases
// triggered inside RemoveInk do not start a second removal of the same rep.
thread_local const TInkRep* gDetaching = nullptr;
}

// Releases this handle's reference once; destroyed_ makes later calls only clear rep_.
void TInk::ReleaseRep() {
  if (!rep_ || destroyed_) {
    rep_ = nullptr;
    return;
  }
  TInkRep* rep = rep_;
  rep_ = nullptr;
  destroyed_ = 1;
  // The scratch book holds two handles of each ink; when the last caller's handle
  // goes, the ink leaves the scratch book.
  if (rep->RefCount() == 3 && gDetaching != rep && km::EqualsNoCase(rep->groupName, "nonsaveable")) {
    if (auto book = rep->bookLink.lock(); book && book->IsScratch()) {
      // The previous marker is saved and restored so nested removals of other inks still work.
      const TInkRep* outer = gDetaching;
      gDetaching = rep;
      book->RemoveInk(rep->name);
      gDetaching = outer;
    }
  }
  if (rep->Release() == 0) delete rep;
}

// On an empty handle, getters return an empty string, 0, false or kInkTypeUndefined and setters do
// nothing; returned names point into the rep's buffer and live as long as the rep.
const char* TInk::GetName() const { return rep_ ? rep_->name : ""; }
const char* TInk::GetGroupName() const { return rep_ ? rep_->groupName : ""; }
void TInk::SetName(std::string_view n) { if (rep_) rep_->SetName(n); }
// Group names and abbreviations are truncated exactly like ink names.
void TInk::SetGroupName(std::string_view n) { if (rep_) CopyName(rep_->groupName, n); }
void TInk::SetAbbreviation(std::string_view a) { if (rep_) CopyName(rep_->abbreviation, a); }
const char* TInk::GetAbbreviation() const { return rep_ ? rep_->abbreviation : ""; }
std::int32_t TInk::GetType() const { return rep_ ? rep_->type_ : kInkTypeUndefined; }
void TInk::SetType(std::int32_t t) { if (rep_) rep_->type_ = t; }
double TInk::GetOpacity() const { return rep_ ? rep_->GetOpacity() : 0.0; }
void TInk::SetOpacity(double o) { if (rep_) rep_->opacity_ = o; }
std::string TInk::GetMeasurementCondition() const { return rep_ ? rep_->measurementCondition : std::string(); }
void TInk::SetMeasurementCondition(std::string_view mc) { if (rep_) rep_->measurementCondition = std::string(mc); }
bool TInk::IsModified() const { return rep_ && rep_->modified; }
void TInk::SetModified(bool on) { if (rep_) rep_->modified = on ? 1 : 0; }
bool TInk::HasExtraMeasurements() const { return rep_ && rep_->extraMeasurements; }
void TInk::SetExtraMeasurements(bool on) { if (rep_) rep_->extraMeasurements = on ? 1 : 0; }
void TInk::SetProcess(std::string_view p) { if (rep_) rep_->process = std::string(p); }
void TInk::SetBookLink(const std::shared_ptr<TInkBook>& b) { if (rep_) rep_->bookLink = b; }
bool TInk::IsLineWork() const { return rep_ && rep_->IsLineWork(); }
bool TInk::IsReal() const { return rep_ && rep_->IsReal(); }

// Returns an owned copy of the solid color; a rep without one logs an error and returns null.
std::unique_ptr<TColorRecord> TInk::GetColor() const {
  if (!rep_) return nullptr;
  if (!rep_->color_) {
    KM_ERROR("Couldn't find the color of Ink on White for %s", rep_->name);
    return nullptr;
  }
  return std::make_unique<TColorRecord>(*rep_->color_);
}

// The record is renamed after the ink, its process is adopted only if the ink has none, and the
// cached print model is dropped so it is rebuilt from the new color.
int TInk::SetColor(const TColorRecord& record) {
  if (!rep_) return -1;
  rep_->color_ = std::make_unique<TColorRecord>(record);
  rep_->color_->name = rep_->name;
  if (rep_->process.empty()) rep_->process = record.process;
  rep_->realPit.reset();
  return 0;
}

// A built model reports "spec"; with fewer than 3 model entries the stored process is returned,
// else "cromalin" while a book is still linked, else empty; otherwise building the model decides
// between "spec" and empty.
std::string TInk::GetProcess() const {
  if (!rep_) return {};
  if (rep_->realPit) return "spec";
  if (rep_->GetNrOfModelEntries() < 3) {
    if (!rep_->process.empty()) return rep_->process;
    return rep_->bookLink.expired() ? std::string() : std::string("cromalin");
  }
  return rep_->BuildPrintModel() == 0 ? "spec" : std::string();
}

namespace {
// Returns an owned copy of a background record, logging when the rep lacks it; an empty handle
// returns null silently.
std::unique_ptr<TColorRecord> Background(const TInkRep* rep, const TColorRecord* r, const char* what) {
  if (!rep) return nullptr;
  if (!r) {
    KM_ERROR("Couldn't find the color %s for %s", what, rep->name);
    return nullptr;
  }
  return std::make_unique<TColorRecord>(*r);
}
}  // namespace

std::unique_ptr<TColorRecord> TInk::GetWhite() const { return Background(rep_, rep_ ? rep_->GetWhite() : nullptr, "White"); }
std::unique_ptr<TColorRecord> TInk::GetGrey() const { return Background(rep_, rep_ ? rep_->GetGrey() : nullptr, "Grey"); }
std::unique_ptr<TColorRecord> TInk::GetBlack() const { return Background(rep_, rep_ ? rep_->GetBlack() : nullptr, "Black"); }
std::unique_ptr<TColorRecord> TInk::GetInkOnGrey() const {
  return Background(rep_, rep_ ? rep_->GetInkOnGrey() : nullptr, "of Ink on Grey");
}
std::unique_ptr<TColorRecord> TInk::GetInkOnBlack() const {
  return Background(rep_, rep_ ? rep_->GetInkOnBlack() : nullptr, "of Ink on Black");
}

// Tint queries only work on TRealInk reps; any other rep reports 0 tints.
int TInk::GetNrOfTints() const {
  auto* r = dynamic_cast<const TRealInk*>(rep_);
  return r ? r->nLevels : 0;
}

double TInk::GetTintValue(int level) const {
  auto* r = dynamic_cast<const TRealInk*>(rep_);
  // -1 marks an invalid request, since real tint values lie between 0 and 1.
  if (!r || level < 0 || level >= r->nLevels) return -1.0;
  return r->tintValues[static_cast<std::size_t>(level)];
}

const TColorRecord* TInk::GetTintColor(int level, TInkBackground bg) const {
  auto* r = dynamic_cast<const TRealInk*>(rep_);
  if (!r || level < 0 || level >= r->nLevels) return nullptr;
  // Any background other than White or Grey selects the black row.
  const auto& arr = bg == TInkBackground::White ? r->onWhite : bg == TInkBackground::Grey ? r->onGrey : r->onBlack;
  const TColorRecord& rec = arr[static_cast<std::size_t>(level)];
  // The pointer refers into the rep's ladder and stays valid only while that ladder is unchanged;
  // empty placeholder records give null.
  return rec.values.empty() ? nullptr : &rec;
}

int TInk::BuildPrintModel() { return rep_ ? rep_->BuildPrintModel() : -1; }

int TInk::PredictTintSpectrum(double coverage, TInkBackground bg, std::vector<double>& spectrum) const {
  // The model is built lazily here; a failed build or a missing background spectrum gives -1.
  if (!rep_ || rep_->BuildPrintModel() != 0 || !rep_->realPit) return -1;
  return rep_->realPit->Predict(coverage, bg, spectrum) ? 0 : -1;
}

int TInk::GetSpectrum(std::vector<double>& spectrum) const {
  if (!rep_) return -1;
  if (!rep_->color_) {
    KM_ERROR("Couldn't find the color of Ink on White for %s", rep_->name);
    return -1;
  }
  // Succeeds only when the color services can express the solid color as a spectrum.
  return rep_->context && rep_->context->ToSpectrum(*rep_->color_, spectrum) ? 0 : -1;
}

namespace {
// An empty argument selects the service default; the result may view d, so d must outlive it,
// which is why callers keep il and ob as locals.
std::string_view OrDefault(std::string_view v, const std::string& d) { return v.empty() ? std::string_view(d) : v; }
}  // namespace

int TInk::GetXYZ(double xyz[3], std::string_view illuminant, std::string_view observer) const {
  if (!rep_ || !rep_->context) return -1;
  if (!rep_->color_) {
    KM_ERROR("Couldn't find the color of Ink on White for %s", rep_->name);
    return -1;
  }
  const auto& s = *rep_->context;
  std::string il = s.DefaultIlluminant(), ob = s.DefaultObserver();
  return s.ToXYZ(*rep_->color_, OrDefault(illuminant, il), OrDefault(observer, ob), xyz) ? 0 : -1;
}

int TInk::GetLab(double lab[3], std::string_view illuminant, std::string_view observer) const {
  if (!rep_ || !rep_->context) return -1;
  if (!rep_->color_) {
    KM_ERROR("Couldn't find the color of Ink on White for %s", rep_->name);
    return -1;
  }
  const auto& s = *rep_->context;
  std::string il = s.DefaultIlluminant(), ob = s.DefaultObserver();
  return s.ToLab(*rep_->color_, OrDefault(illuminant, il), OrDefault(observer, ob), lab) ? 0 : -1;
}

int TInk::GetValue(std::string_view process, std::vector<double>& values, bool* exact, std::string_view illuminant,
                   std::string_view observer, int intent, int options) const {
  // exact starts false so every early failure reports an inexact result.
  if (exact) *exact = false;
  if (!rep_ || !rep_->context) return -1;
  const TColorRecord* solid = rep_->color_.get();
  if (!solid) {
    KM_ERROR("Couldn't find the color of Ink on White for %s", rep_->name);
    return -1;
  }
  const auto& s = *rep_->context;
  std::string il = s.DefaultIlluminant(), ob = s.DefaultObserver();
  illuminant = OrDefault(illuminant, il);
  observer = OrDefault(observer, ob);
  // Order of attempts: a spectral request, then the solid color's own process copied unchanged,
  // then a conversion through the color services.
  if (km::EqualsNoCase(process, "spec")) {
    if (!s.ToSpectrum(*solid, values)) {
      KM_ERROR("TInkRep::GetValue() no spectrum for %s", rep_->name);
      return -1;
    }
    if (exact) *exact = true;
    return 0;
  }
  // Process names match ignoring case; a copied record is exact by definition.
  if (km::EqualsNoCase(solid->process, process)) {
    values = solid->values;
    if (exact) *exact = true;
    return 0;
  }
  std::string proc(process);
  if (!s.HasProcess(process)) {
    KM_ERROR("TInkRep::GetValue() process %s could not be made", proc.c_str());
    return -1;
  }
  // Step 4: the media-white path (CIELAB relative to the paper) or XYZ; step 5
  // converts the same color again without the out-of-gamut correction.
  double distance = 0.0;
  bool ok;
  double color[3] = {0, 0, 0};  // CIELAB relative to the media white, or XYZ
  const bool viaLab = s.SeparatesFromLab(process, intent);
  auto convert = [&](bool correction, std::vector<double>& out, double& d) {
    return viaLab ? s.FromLabMWP(process, color, illuminant, observer, intent, correction, out, d)
                  : s.FromXYZ(process, color, illuminant, observer, intent, correction, out, d);
  };
  if (viaLab) {
    // The paper of a measured ink, else the perfect reflector.
    double xyz[3], wp[3];
    ok = s.ToXYZ(*solid, illuminant, observer, xyz);
    // Ink on white is scaled so its paper maps onto the perfect reflector: paper Y 90, perfect Y
    // 100 and ink Y 45 give Y 50.
    const TColorRecord* paper = rep_->GetWhite();
    // A flat spectrum of 1.0 in every band serves as the reference white and, without a measured
    // paper, as the paper too.
    TColorRecord perfect{{}, "spec", std::vector<double>(kSpectralBands, 1.0)};
    ok = ok && s.ToXYZ(paper ? *paper : perfect, illuminant, observer, wp);
    double ref[3];
    ok = ok && s.ToXYZ(perfect, illuminant, observer, ref);
    if (ok && wp[1] > 1e-9) {
      for (int i = 0; i < 3; ++i) xyz[i] = xyz[i] / wp[i] * ref[i];
      TColorRecord rel{{}, "xyz", {xyz[0], xyz[1], xyz[2]}};
      ok = s.ToLab(rel, illuminant, observer, color);
    }
    ok = ok && convert(true, values, distance);
    if (!ok) {
      KM_ERROR("TInkRep::GetValue() problem in FromLabMWP()");
      return -1;
    }
  } else {
    ok = s.ToXYZ(*solid, illuminant, observer, color) && convert(true, values, distance);
    if (!ok) {
      KM_ERROR("TInkRep::GetValue() problem in FromXYZ()");
      return -1;
    }
  }
  // A negative distance signals an out-of-gamut result; with kGetValueCheckExact the color is
  // converted again without correction and that result replaces the first if it succeeds.
  if ((options & kGetValueCheckExact) && distance < 0.0) {
    std::vector<double> raw;
    double d2 = 0.0;
    if (convert(false, raw, d2)) {
      values = std::move(raw);
      distance = d2;
    }
  }
  // exact is true only when the last conversion reported a non-negative gamut distance.
  if (exact) *exact = distance >= 0.0;
  return 0;
}

// Unlike copying a handle, this deep-copies the rep, so changes to the clone never reach the
// original; an empty handle clones to an empty handle.
TInk TInk::Clone() const { return rep_ ? Adopt(rep_->Clone()) : TInk(); }
