// JSON ink books: the book file, the tint-and-overprint file and the registry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

using nlohmann::json;

namespace {

// kVersionWritten is what CreateBook stamps into a new book. kVersionReadable is the highest
// version whose inks Load reads. A book above it loads with no inks, and Save and WriteAs refuse
// to write it.
constexpr int kVersionWritten = 17000;
constexpr int kVersionReadable = 17001;
constexpr int kMaxDimension = kMaxBookDimension;

// Maps the three definition codes to their stored words; any other code gives nullptr. ReadInk
// uses code 1 for ladders over white, grey and black by default, and code 2 for a white ladder
// alone.
const char* DefinitionWord(int code) {
  switch (code) {
    case 0: return "solid";
    case 1: return "solidTintsAndOverprints";
    case 2: return "solidAndTints";
    default: return nullptr;
  }
}

// Inverse of DefinitionWord, and the comparison is case-sensitive. A non-string or an unknown word
// gives -1, which ReadInk treats like 0 and reads as a plain color ink.
int DefinitionCode(const json& v) {
  if (!v.is_string()) return -1;
  const auto& s = v.get_ref<const std::string&>();
  for (int c = 0; c <= 2; ++c)
    if (s == DefinitionWord(c)) return c;
  return -1;
}

// An integer member inside [lo, hi]; huge or fractional numbers are refused.
bool GetInt(const json& obj, const char* key, std::int64_t lo, std::int64_t hi, std::int64_t& out, std::string& why) {
  // at() throws when the member is missing; every caller runs inside a try that turns the
  // exception into its error text.
  const json& v = obj.at(key);
  // Floats such as 2.0 are not integers to nlohmann, so a fractional value is refused here rather
  // than truncated.
  if (!v.is_number_integer()) {
    why = std::string("member \"") + key + "\" is not an integer";
    return false;
  }
  // A non-negative number reads as unsigned: both bounds apply to it too.
  if (v.is_number_unsigned() ? (v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi) ||
                                (lo > 0 && v.get<std::uint64_t>() < static_cast<std::uint64_t>(lo)))
                             : (v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi)) {
    // Example for "origin" with lo 0 and hi 3: the value 5 is held as unsigned and 5 > 3 fails;
    // the value -1 is held as signed and -1 < 0 fails.
    why = std::string("member \"") + key + "\" is out of range";
    return false;
  }
  // The value has passed the bounds, and both bounds fit in int64, so reading it as int64 is exact
  // even when it was held as unsigned.
  out = v.get<std::int64_t>();
  return true;
}

// Each element is wrapped in a one-member object under the same key, so GetInt's checks and its
// messages naming the key apply to every element. The first bad element stops the loop and leaves
// the earlier entries of out already written.
bool GetTriple(const json& obj, const char* key, std::int64_t lo, std::int64_t hi, int out[3], std::string& why) {
  const json& v = obj.at(key);
  if (!v.is_array() || v.size() != 3) {
    why = std::string("member \"") + key + "\" is not an array of three integers";
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    json holder = json::object({{key, v[static_cast<std::size_t>(i)]}});
    std::int64_t x = 0;
    if (!GetInt(holder, key, lo, hi, x, why)) return false;
    out[i] = static_cast<int>(x);
  }
  return true;
}

// A path that stat cannot see is not an error: doc becomes null, exists stays false and the call
// succeeds. An empty file also gives a null doc, but with exists true. Only unreadable or
// unparseable content fails, setting error when it is non-null.
bool ReadText(const std::string& path, json& doc, bool& exists, std::string* error) {
  exists = false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    doc = json();
    return true;
  }
  exists = true;
  auto text = km::ReadFile(path);
  if (!text) {
    if (error) *error = "file " + path + " could not be read";
    return false;
  }
  if (text->empty()) {
    doc = json();
    return true;
  }
  try {
    doc = json::parse(*text);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

// Ink keys and registry keys are all made with this lowering, so names that differ only in ASCII
// case share one key.
std::string Lower(std::string_view s) {
  // Bytes lowered as the C library lowers them in the "C" locale.
  return km::ToLowerAscii(s);
}

}  // namespace

// ---------------------------------------------------------------- TInkBookJson

TInkBookJson::TInkBookJson(TInkLibrary& lib, TInkBookJsonFactory& factory, std::string name)
    : lib_(lib), factory_(factory), name_(std::move(name)), gui_(name_) {}

// The 'w' selects the writable part of the data tree. The ext picks the json, tmp, bck, lock or
// commit file of the same book. LoadFromDisk and WriteFiles treat an empty result as having no
// path.
std::string TInkBookJson::BookPath(std::string_view name, std::string_view ext) const {
  return lib_.GetPath('w', "idb.inks", name, ext);
}

std::string TInkBookJson::TintsPath(std::string_view name, std::string_view ext) const {
  return lib_.GetPath('w', "idb.tintsandoverprints", name, ext);
}

// Save compares this stamp with a fresh DiskStamp and merges the disk copy first whenever the two
// differ.
void TInkBookJson::Stamp() { stamp_ = DiskStamp(); }

// The header is fully validated before any member is assigned. A bad header leaves the earlier
// header members as they were, but the slots stay cleared. On success, book_ and tints_ take the
// given documents, and any repairs below are made to those copies and recorded in added_ and
// removed_.
bool TInkBookJson::Load(const json& book, const json& tints, bool smart, std::string* error) {
  std::string why;
  error_ = false;
  smart_ = smart;
  // Cleared before validation, so a failed Load leaves a book with no inks in memory.
  slots_.Clear();
  try {
    if (!book.is_object()) {
      why = "the book file is not a JSON object";
    } else {
      std::string name = book.at("bookName").get<std::string>();
      std::string gui = book.contains("guiName") ? book.at("guiName").get<std::string>() : name;
      int dims[3];
      std::int64_t version = 0, origin = 0;
      // Short-circuit order: the first failing check sets why and the later ones are not run.
      if (GetTriple(book, "dimensions", 1, kMaxDimension, dims, why) &&
          GetInt(book, "versionNumber", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), version,
                 why) &&
          GetInt(book, "origin", 0, 3, origin, why)) {
        // GetTriple has checked each dimension alone; this is a further check on the three taken
        // together.
        if (!BookDimensionsFit(dims[0], dims[1], dims[2])) {
          why = "member \"dimensions\" is out of range";
        } else {
          // "writeProtected" and "inks" are required: at() throws when they are missing, and the
          // catch turns that into why. "guiName", "measurementCondition" and "abbreviations" are
          // optional.
          bool wp = book.at("writeProtected").get<bool>();
          std::string mc = book.contains("measurementCondition") ? book.at("measurementCondition").get<std::string>()
                                                                  : std::string();
          bool abbr = book.contains("abbreviations") && book.at("abbreviations").get<bool>();
          const json& inks = book.at("inks");
          if (!inks.is_object()) {
            why = "member \"inks\" is not an object";
          } else {
            name_ = name;
            gui_ = gui;
            slots_.SetDimensions(dims[0], dims[1], dims[2]);
            version_ = static_cast<int>(version);
            origin_ = static_cast<int>(origin);
            writeProtected_ = wp;
            mc_ = mc;
            abbreviations_ = abbr;
          }
        }
      }
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!why.empty()) {
    if (error) *error = why;
    error_ = true;
    return false;
  }
  book_ = book;
  // A null tints document, as from a missing file, becomes an empty object. "tintAndOverprintData"
  // is forced to be an object, so later code can index it without checks.
  tints_ = tints.is_object() ? tints : json::object();
  if (!tints_.contains("tintAndOverprintData") || !tints_["tintAndOverprintData"].is_object())
    tints_["tintAndOverprintData"] = json::object();
  // A book whose version is one above kVersionReadable keeps its header but reads no inks, and it
  // still returns true so that it can be listed and viewed.
  newerVersion_ = version_ > kVersionReadable;
  if (newerVersion_) {
    KM_WARNING("Ink book %s has version %d, newer than %d: its inks are not read and the book is write-protected",
               name_.c_str(), version_, kVersionReadable);
    return true;
  }
  const json& tintData = tints_["tintAndOverprintData"];
  // The pointer is empty when this object is not owned by a shared_ptr; the inks are then placed
  // without a book link.
  auto self = std::static_pointer_cast<TInkBook>(weak_from_this().lock());
  // Every ink that can be read is kept; what was odd about it is reported,
  // and the member is put right in the document, so that a save keeps it.
  struct Moved {
    std::string from, to;
    TInkPos pos;
  };
  // Renames and moves are collected and applied after the loop, because the loop iterates over
  // book_["inks"] and must not change it meanwhile.
  std::vector<Moved> moved;
  struct Displaced {
    std::string key;
    TInk ink;
    const char* why;
  };
  std::vector<Displaced> displaced;  // inks whose stored place is unusable
  // Lowered names already placed. An ink whose name collides with a claimed name, or with another
  // stored key, is skipped.
  std::set<std::string> claimed;
  for (const auto& [key, obj] : book_["inks"].items()) {
    TInkPos pos;
    std::string inkWhy, note;
    // pos is set once the position parses, even when that place is unusable. note collects
    // oddities that do not stop the ink from being read.
    TInk ink = ReadInk(obj, tintData, key, smart, pos, inkWhy, note);
    if (!ink) {
      KM_ERROR("TInkBookJson::Load : ink %s of book %s skipped: %s", key.c_str(), name_.c_str(), inkWhy.c_str());
      continue;
    }
    const std::string own = Lower(ink.GetName());
    if (!note.empty())
      KM_WARNING("TInkBookJson::Load : ink %s of book %s: %s", own.c_str(), name_.c_str(), note.c_str());
    // Example: a member keyed "Red" whose inkName is "red" gets own "red". It is skipped when a
    // key "red" exists or "red" was claimed; otherwise it is kept and renamed to "red".
    if (own != key) {
      if (claimed.count(own) || book_["inks"].contains(own)) {
        KM_ERROR("TInkBookJson::Load : ink %s of book %s is stored under the key \"%s\" and another ink has its "
                 "name: it stays in the file and is not shown",
                 own.c_str(), name_.c_str(), key.c_str());
        continue;
      }
      KM_WARNING("TInkBookJson::Load : ink %s of book %s was stored under the key \"%s\"", own.c_str(),
                 name_.c_str(), key.c_str());
    }
    // The name is claimed before the place check, so a displaced ink still keeps its name against
    // later inks.
    claimed.insert(own);
    // Displaced inks are placed only after every well-placed ink, so a correctly placed ink never
    // loses its slot to a misplaced one listed before it.
    if (!slots_.Inside(pos) || slots_.At(pos)) {
      displaced.push_back({key, ink, slots_.Inside(pos) ? "taken by another ink" : "outside the book"});
      continue;
    }
    if (self) ink.SetBookLink(self);
    slots_.Put(own, pos, ink);
    // A well-placed ink under the wrong key is queued only to rename its member.
    if (own != key) moved.push_back({key, own, pos});
  }
  // Each displaced ink takes the place FreeAtEnd gives. When the book is full, one page of the
  // same rows and columns is appended and recorded in the document's dimensions.
  for (auto& [key, ink, why] : displaced) {
    // The stored position is captured for the log before the member is rewritten.
    const std::string was = book_["inks"][key]["position"].dump();
    TInkPos pos;
    if (!slots_.FreeAtEnd(pos)) {
      slots_.SetDimensions(slots_.pages + 1, slots_.rows, slots_.cols);
      book_["dimensions"] = json::array({slots_.pages, slots_.rows, slots_.cols});
      headerChanged_ = true;
      slots_.FreeAtEnd(pos);
    }
    KM_WARNING("TInkBookJson::Load : ink %s of book %s stood at %s, %s; moved to %d %d %d", ink.GetName(),
               name_.c_str(), was.c_str(), why, pos.page, pos.row, pos.col);
    const std::string own = Lower(ink.GetName());
    if (self) ink.SetBookLink(self);
    slots_.Put(own, pos, ink);
    moved.push_back({key, own, pos});
  }
  // The member is taken from its old key, given its new position and stored under the new key, and
  // its tint entry follows a rename. The new key always goes into added_, even when only the
  // position changed, so that a merge in Save writes the repair over the disk copy.
  for (const auto& m : moved) {
    json obj = std::move(book_["inks"][m.from]);
    book_["inks"].erase(m.from);
    obj["position"] = json::array({m.pos.page, m.pos.row, m.pos.col});
    book_["inks"][m.to] = std::move(obj);
    json& td = tints_["tintAndOverprintData"];
    if (m.from != m.to && td.contains(m.from)) {
      td[m.to] = std::move(td[m.from]);
      td.erase(m.from);
    }
    if (m.from != m.to) removed_.insert(m.from);
    added_.insert(m.to);
  }
  return true;
}

// The ladders a tint entry holds per level: the letters w, g, k in this
// order; absent means all three for an ink with overprints, white alone for
// a line-work ink.
static std::string TintBackgrounds(const json& tint, int code) {
  // Only a string member counts; anything else falls back to "wgk" for code 1 and "w" otherwise.
  if (tint.is_object() && tint.contains("backgrounds") && tint["backgrounds"].is_string())
    return tint["backgrounds"].get<std::string>();
  return code == 1 ? "wgk" : "w";
}

// White is always present and first, and the letters keep the order w, g, k; strings such as "g"
// or "gw" are refused.
static bool ValidBackgrounds(const std::string& b) { return b == "w" || b == "wg" || b == "wk" || b == "wgk"; }

// Turns one stored member into a TInk without changing the book. On failure it returns an empty
// TInk with why set. A missing inkName, position, solidValues, entranceProfile or opacity throws
// from at() and becomes why. The book flag abbreviations_ decides whether "abbr" is read.
TInk TInkBookJson::ReadInk(const json& obj, const json& tintData, const std::string& key, bool smart, TInkPos& pos,
                           std::string& why, std::string& note) const {
  try {
    if (!obj.is_object()) {
      why = "not a JSON object";
      return TInk();
    }
    std::string inkName = obj.at("inkName").get<std::string>();
    if (inkName.empty()) {
      why = "\"inkName\" is empty";
      return TInk();
    }
    int code = obj.contains("inkDefinition") ? DefinitionCode(obj.at("inkDefinition")) : -1;
    int p[3];
    // Any int is accepted here; whether the place lies inside the book is judged by Load.
    if (!GetTriple(obj, "position", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), p, why))
      return TInk();
    pos = TInkPos{p[0], p[1], p[2]};
    const json& sv = obj.at("solidValues");
    // More than 4096 values is refused with the same message as a non-array. A non-number element
    // makes get<double> throw, which is caught below.
    if (!sv.is_array() || sv.size() > 4096) {
      why = "member \"solidValues\" is not an array of numbers";
      return TInk();
    }
    std::vector<double> values;
    values.reserve(sv.size());
    for (const auto& v : sv) values.push_back(v.get<double>());
    std::string profile = obj.at("entranceProfile").get<std::string>();
    double opacity = obj.at("opacity").get<double>();
    // Example: an ink marked solidTintsAndOverprints with three solid values is read as a color
    // ink in its entranceProfile. The note is set, and the stored inkDefinition is not changed.
    if ((code == 1 || code == 2) && values.size() != static_cast<std::size_t>(kSpectralBands)) {
      // Kept as it stands: a color ink of its stored values; the member itself is left alone.
      note = km::Format("its solid holds %zu values, not a spectrum of %d: read as a color ink in \"%s\"",
                        values.size(), kSpectralBands, profile.c_str());
      code = 0;
    }
    TInk ink;
    if (code == 1 || code == 2) {
      std::vector<double> tintsV, specs;
      std::string bg = code == 1 ? "wgk" : "w";
      // The entry is looked up by the stored key first, then by the lowered ink name, so ladders
      // are found for an ink whose member Load is about to rename.
      auto t = tintData.find(key);
      if (t == tintData.end()) t = tintData.find(Lower(inkName));
      if (t != tintData.end()) {
        std::string packWhy;
        if (!t->is_object()) {
          packWhy = "not an object";
        } else if (!ValidBackgrounds(bg = TintBackgrounds(*t, code))) {
          packWhy = "unknown backgrounds \"" + bg + "\"";
        } else if (!UnpackInkValues(t->at("tint").get_ref<const std::string&>(), tintsV, &packWhy) ||
                   !UnpackInkValues(t->at("spec").get_ref<const std::string&>(), specs, &packWhy)) {
        } else if (specs.size() != tintsV.size() * kSpectralBands * bg.size()) {
          packWhy = km::Format("%zu values for %zu levels", specs.size(), tintsV.size());
        }
        // Any fault drops the whole ladder; the ink keeps only its solid, and the note says so.
        if (!packWhy.empty()) {
          note = "its tint data cannot be read (" + packWhy + "): the solid alone is kept";
          tintsV.clear();
        }
      }
      const std::size_t perLevel = static_cast<std::size_t>(kSpectralBands) * bg.size();
      TColorRecord solid{inkName, "spec", values};
      std::vector<double> pct;
      std::vector<TColorRecord> w, g, k;
      // With no ladder there is one level at 100 % on white, holding the solid. g and k stay empty
      // and are passed as nullptr.
      if (tintsV.empty()) {
        // No ladder stored: the solid alone.
        pct.push_back(100.0);
        w.push_back(solid);
      } else {
        for (std::size_t i = 0; i < tintsV.size(); ++i) {
          // Levels are stored as fractions and handed over as percentages: 0.5 becomes 50.
          pct.push_back(tintsV[i] * 100.0);
          // Level i starts at i × perLevel. Within it, background b is the b-th run of
          // kSpectralBands values, in the order of the letters of bg. Example: with "wk", the
          // black spectrum of level 2 starts at 2 × 2 × kSpectralBands + kSpectralBands.
          auto at = specs.begin() + static_cast<long>(i * perLevel);
          for (std::size_t b = 0; b < bg.size(); ++b) {
            auto& ladder = bg[b] == 'w' ? w : bg[b] == 'g' ? g : k;
            ladder.push_back({{}, "spec", std::vector<double>(at + static_cast<long>(b) * kSpectralBands,
                                                              at + static_cast<long>(b + 1) * kSpectralBands)});
          }
        }
      }
      // Counts and raw pointers into the local vectors are passed. The flag that follows the
      // ladders is true only for solidAndTints.
      ink = TInk(inkName, name_, static_cast<int>(pct.size()), pct.data(), w.data(), g.empty() ? nullptr : g.data(),
                 k.empty() ? nullptr : k.data(), code == 2, smart);
      ink.SetColor(solid);
      ink.SetProcess("spec");
      ink.SetOpacity(opacity);
    } else {
      ink = TInk(values, profile, opacity);
      ink.SetName(inkName);
      ink.SetGroupName(name_);
    }
    // The "abbr" member is used only when the book stores abbreviations, and an empty value is
    // ignored.
    if (abbreviations_ && obj.contains("abbr")) {
      std::string a = obj.at("abbr").get<std::string>();
      if (!a.empty()) ink.SetAbbreviation(a);
    }
    if (obj.contains("edited")) ink.SetModified(obj.at("edited").get<bool>());
    if (obj.contains("mc")) ink.SetMeasurementCondition(obj.at("mc").get<std::string>());
    if (ink.Rep()) ink.Rep()->context = lib_.Color();
    return ink;
  } catch (const std::exception& e) {
    why = e.what();
    return TInk();
  }
}

// Any half-finished paired write is completed first, so the book and tint files read next belong
// together. When the writable book exists, its tints are read from the writable part only.
// Otherwise both files come from the read-only part. When neither book exists, the null document
// makes Load fail.
bool TInkBookJson::LoadFromDisk(bool smart, std::string* error) {
  json book, tints;
  bool exists = false, tintsExist = false;
  std::string path = BookPath(name_, "json");
  if (path.empty()) {
    if (error) *error = "no path for book " + name_;
    return false;
  }
  // The comma expression marks the book as failed and returns false.
  if (!FinishInterruptedWrite(name_, false, error)) return error_ = true, false;
  if (!ReadText(path, book, exists, error)) return error_ = true, false;
  if (!exists) {
    // Books delivered with the data tree lie in the read-only part.
    std::string ro = lib_.GetPath('r', "idb.inks", name_, "json");
    if (!ReadText(ro, book, exists, error)) return error_ = true, false;
    if (exists && !ReadText(lib_.GetPath('r', "idb.tintsandoverprints", name_, "json"), tints, tintsExist, error))
      return error_ = true, false;
  } else if (!ReadText(TintsPath(name_, "json"), tints, tintsExist, error)) {
    return error_ = true, false;
  }
  // Load may put odd members right: those repairs are changes of their own.
  added_.clear();
  removed_.clear();
  headerChanged_ = false;
  dirty_ = false;
  if (!Load(book, tints, smart, error)) return false;
  Stamp();
  return true;
}

// The smart flag of the last Load is reused. Failure is logged and reported as -1.
int TInkBookJson::Reload() {
  std::string why;
  if (!LoadFromDisk(smart_, &why)) {
    KM_ERROR("TInkBookJson::Reload : book %s: %s", name_.c_str(), why.c_str());
    return -1;
  }
  return 0;
}

// Example: in a 2×4×5 book with an ink on page 1, SetDimensions(3,4,5) succeeds without a scan.
// SetDimensions(1,4,5) fails because page 1 ≥ 1. Only memory changes here, and Save writes it.
int TInkBookJson::SetDimensions(int p, int r, int c) {
  if (!BookDimensionsFit(p, r, c) || IsWriteProtected()) return -1;
  // Existing inks must keep their places; more pages of the same shape keep
  // them all.
  if (p < slots_.pages || r != slots_.rows || c != slots_.cols)
    for (const auto& [pos, ink] : slots_.List())
      if (pos.page >= p || pos.row >= r || pos.col >= c) return -1;
  slots_.SetDimensions(p, r, c);
  book_["dimensions"] = json::array({p, r, c});
  headerChanged_ = true;
  dirty_ = true;
  return 0;
}

// The value default of !on makes a missing member count as different. Nothing is written only when
// memory and document both already hold on. Any other change is saved at once, and Save's result
// is returned.
int TInkBookJson::SetWriteProtected(bool on) {
  if (newerVersion_ && !on) {
    KM_ERROR("TInkBookJson::SetWriteProtected : book %s was written by a newer version and stays write-protected",
             name_.c_str());
    return -1;
  }
  if (on == writeProtected_ && book_.value("writeProtected", !on) == on) return 0;
  writeProtected_ = on;
  book_["writeProtected"] = on;
  headerChanged_ = true;
  dirty_ = true;
  return Save();
}

// Only memory and "bookName" change. All later paths follow name_, so the next Save writes files
// under the new name; the registry is not touched here.
int TInkBookJson::Rename(std::string_view newName) {
  if (newName.empty()) return -1;
  name_ = std::string(newName);
  book_["bookName"] = name_;
  headerChanged_ = true;
  dirty_ = true;
  return 0;
}

// The place is chosen in this order. An existing name keeps its place, but only with replace. An
// automatic place takes the first free slot at the end. An explicit place must lie inside the book
// and be empty. The book lock is held until return, and nothing is written to disk.
int TInkBookJson::AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) {
  if (!ink || inkName.empty() || IsWriteProtected()) return -1;
  TBookLock lock;
  std::string why;
  if (!lock.Acquire(BookPath(name_, "lock"), &why)) {
    KM_ERROR("TInkBookJson::AddInk : %s", why.c_str());
    return -1;
  }
  std::string key = Lower(inkName);
  TInkPos existing;
  if (slots_.Find(key, &existing)) {
    if (!replace) return -1;
    pos = existing;
  } else if (pos.IsAuto()) {
    if (!slots_.FreeAtEnd(pos)) return -1;
  } else {
    std::string other;
    if (!slots_.Inside(pos)) return -1;
    if (slots_.At(pos, &other) && !(replace && other == key)) return -1;
  }
  // The solid in the ink's own process.
  auto solid = ink.GetColor();
  if (!solid) return -1;
  json values = json::array();
  // At most kSpectralBands solid values are kept, each rounded by RoundInkValue.
  for (std::size_t i = 0; i < solid->values.size() && i < static_cast<std::size_t>(kSpectralBands); ++i)
    values.push_back(RoundInkValue(solid->values[i]));
  // A measured ink's ladders decide its definition: white alone is "solidAndTints"
  // (line work, also when it was read as a smart color), more is "solidTintsAndOverprints".
  std::string bg = "w";
  // Grey and black ladders are judged from level 0 alone. Inks that are not real, and line-work
  // inks, keep white alone.
  if (ink.IsReal() && !ink.IsLineWork() && ink.GetNrOfTints() > 0) {
    if (ink.GetTintColor(0, TInkBackground::Grey)) bg += 'g';
    if (ink.GetTintColor(0, TInkBackground::Black)) bg += 'k';
  }
  // Example: a real ink with a grey ladder and no black one gets bg "wg" and code 1, and
  // "backgrounds":"wg" is stored because it differs from the default "wgk".
  int code = !ink.IsReal() ? 0 : bg == "w" ? 2 : 1;
  json tint;
  if (code != 0) {
    // Spectral definitions need a spectral solid; the process name is compared without regard to
    // case.
    if (!km::EqualsNoCase(solid->process, "spec")) {
      KM_ERROR("TInkBookJson::AddInk : the solid of ink %.*s is not a spectrum", static_cast<int>(inkName.size()),
               inkName.data());
      return -1;
    }
    std::string t, s;
    const int perLevel = static_cast<int>(bg.size());
    t.reserve(2 * static_cast<std::size_t>(ink.GetNrOfTints()));
    s.reserve(2 * static_cast<std::size_t>(kSpectralBands * perLevel * ink.GetNrOfTints()));
    const auto& svc = lib_.Color();
    std::vector<double> spec;
    for (int i = 0; i < ink.GetNrOfTints(); ++i) {
      // The stored level is 1 minus GetTintValue; ReadInk later multiplies the stored value by
      // 100.
      PackInkValue((1.0 - ink.GetTintValue(i)), t);
      for (char b : bg) {
        const auto which = b == 'w' ? TInkBackground::White : b == 'g' ? TInkBackground::Grey : TInkBackground::Black;
        const TColorRecord* r = ink.GetTintColor(i, which);
        // Every ladder color must convert to a spectrum of exactly kSpectralBands values. One
        // failure aborts before the book is touched.
        if (!r || !svc->ToSpectrum(*r, spec) || spec.size() != static_cast<std::size_t>(kSpectralBands)) {
          KM_ERROR("Couldn't find the color %s for %.*s", b == 'w' ? "White" : b == 'g' ? "Grey" : "Black",
                   static_cast<int>(inkName.size()), inkName.data());
          return -1;
        }
        // The layout matches what ReadInk expects: each level holds the backgrounds in the order
        // of bg.
        PackInkValues(spec.data(), spec.size(), s);
      }
    }
    tint = json::object({{"tint", t}, {"spec", s}});
    // Only a ladder set that the definition does not imply is named.
    if (code == 1 && bg != "wgk") tint["backgrounds"] = bg;
  }
  json obj = json::object();
  obj["inkName"] = std::string(inkName);
  obj["position"] = json::array({pos.page, pos.row, pos.col});
  obj["inkDefinition"] = DefinitionWord(code);
  // A color ink keeps its solid's process as its profile; spectral definitions are always stored
  // as "spec".
  obj["entranceProfile"] = code == 0 ? solid->process : std::string("spec");
  obj["solidValues"] = std::move(values);
  obj["opacity"] = RoundInkValue(ink.GetOpacity());
  obj["mc"] = ink.GetMeasurementCondition();
  obj["edited"] = ink.IsModified();
  if (abbreviations_) obj["abbr"] = std::string(ink.GetAbbreviation());
  // Build the in-memory ink from what is stored, so that memory and file agree.
  TInkPos readPos;
  std::string note;
  // The tint entry is passed under the key only for spectral definitions. A failure here leaves
  // the book unchanged.
  TInk stored = ReadInk(obj, code ? json::object({{key, tint}}) : json::object(), key, smart_, readPos, why, note);
  if (!stored) {
    KM_ERROR("TInkBookJson::AddInk : ink %s: %s", key.c_str(), why.c_str());
    return -1;
  }
  // Without stored abbreviations, the abbreviation is kept in memory only.
  if (!abbreviations_ && ink.GetAbbreviation()[0]) stored.SetAbbreviation(ink.GetAbbreviation());
  stored.SetBookLink(shared_from_this());
  // The document, the tint entry and the slots change together. A color ink loses any old ladder
  // entry, so none is left behind.
  book_["inks"][key] = std::move(obj);
  if (code) tints_["tintAndOverprintData"][key] = std::move(tint);
  else tints_["tintAndOverprintData"].erase(key);
  slots_.Put(key, readPos, stored);
  // These sets are what MergeFromDisk replays over a disk copy that changed meanwhile.
  added_.insert(key);
  removed_.erase(key);
  dirty_ = true;
  return 0;
}

// An ink present only in the document also counts; Load keeps skipped members there. The lock is
// taken only after the existence check.
int TInkBookJson::RemoveInk(std::string_view inkName) {
  if (IsWriteProtected()) return -1;
  std::string key = Lower(inkName);
  if (!slots_.Find(key) && !book_["inks"].contains(key)) return -1;
  TBookLock lock;
  std::string why;
  if (!lock.Acquire(BookPath(name_, "lock"), &why)) {
    KM_ERROR("TInkBookJson::RemoveInk : %s", why.c_str());
    return -1;
  }
  slots_.Erase(key);
  book_["inks"].erase(key);
  tints_["tintAndOverprintData"].erase(key);
  removed_.insert(key);
  added_.erase(key);
  dirty_ = true;
  return 0;
}

// Returns a copy, or an empty TInk when the name is unknown; pos is filled as Find fills it.
TInk TInkBookJson::FindInk(std::string_view inkName, TInkPos* pos) const {
  const TInk* i = slots_.Find(inkName, pos);
  return i ? *i : TInk();
}

TInk TInkBookJson::GetInk(TInkPos pos) const {
  const TInk* i = slots_.At(pos);
  return i ? *i : TInk();
}

// Each entry holds the target, temporary and backup paths plus an empty content that WriteFiles
// fills; files[0] is the tints file and files[1] is the book.
std::vector<TStagedFile> TInkBookJson::Files(std::string_view name) const {
  // Tints first: a book file never names ladders that are not on disk yet.
  return {{TintsPath(name, "json"), TintsPath(name, "tmp"), TintsPath(name, "bck"), {}},
          {BookPath(name, "json"), BookPath(name, "tmp"), BookPath(name, "bck"), {}}};
}

// A commit file is left when a paired write stopped partway, and FinishTogether completes that
// write. A caller that already holds the lock passes locked as true, as Save does. No commit file,
// or no path, means there is nothing to do.
bool TInkBookJson::FinishInterruptedWrite(std::string_view name, bool locked, std::string* error) const {
  const std::string commit = BookPath(name, "commit");
  struct stat st {};
  if (commit.empty() || stat(commit.c_str(), &st) != 0) return true;
  TBookLock lock;
  if (!locked && !lock.Acquire(BookPath(name, "lock"), error)) return false;
  return FinishTogether(commit, Files(name), error);
}

bool TInkBookJson::WriteFiles(std::string_view name, const json& book, const json& tints, std::string* error) const {
  std::vector<TStagedFile> files = Files(name);
  if (files[0].target.empty() || files[1].target.empty()) {
    if (error) *error = "no path for book " + std::string(name);
    return false;
  }
  try {
    // nlohmann's dump throws on strings that are not valid UTF-8, so dumping sits inside the try.
    files[0].content = tints.dump();
    files[1].content = book.dump();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  // The two files change as one: a crash leaves the old pair or the new one.
  return WriteTogether(BookPath(name, "commit"), files, error);
}

// Rebuilds the book from the newer disk copy plus this object's own changes. It carries over
// header members (only when headerChanged_), removals, the larger dimensions, and added inks,
// which move when another process took their place. Load then replaces memory with the merged
// result. The change sets are restored afterwards, dropping what Load's repairs added; the repairs
// stay in the merged document.
bool TInkBookJson::MergeFromDisk(std::string* error) {
  json diskBook, diskTints;
  bool exists = false, tintsExist = false;
  std::string why;
  // When the disk book is missing or unusable, nothing is merged and Save writes memory as it
  // stands.
  if (!ReadText(BookPath(name_, "json"), diskBook, exists, &why) || !exists || !diskBook.is_object() ||
      !diskBook.contains("inks") || !diskBook["inks"].is_object()) {
    // Nothing usable on disk: what we hold is the book.
    return true;
  }
  if (!ReadText(TintsPath(name_, "json"), diskTints, tintsExist, &why) || !diskTints.is_object())
    diskTints = json::object();
  if (!diskTints.contains("tintAndOverprintData") || !diskTints["tintAndOverprintData"].is_object())
    diskTints["tintAndOverprintData"] = json::object();
  json merged = diskBook;
  // "inks" and "dimensions" are excluded because they are merged below.
  if (headerChanged_)
    for (const auto& [k, v] : book_.items())
      if (k != "inks" && k != "dimensions") merged[k] = v;
  json& inks = merged["inks"];
  json& td = diskTints["tintAndOverprintData"];
  // Removals come first, so that a removed key does not hold a place.
  for (const auto& k : removed_) {
    inks.erase(k);
    td.erase(k);
  }
  // Both sides may have grown the book: the larger dimensions hold every ink.
  int dims[3] = {slots_.pages, slots_.rows, slots_.cols};
  int disk[3];
  std::string dimWhy;
  // at() throws when "dimensions" is missing; the memory dimensions are then used alone.
  try {
    if (GetTriple(merged, "dimensions", 1, kMaxDimension, disk, dimWhy))
      for (int i = 0; i < 3; ++i) dims[i] = std::max(dims[i], disk[i]);
  } catch (const std::exception&) {
  }
  merged["dimensions"] = json::array({dims[0], dims[1], dims[2]});
  // Only an occupancy map: the empty TInk values merely mark places as taken.
  TInkSlots taken;
  taken.SetDimensions(dims[0], dims[1], dims[2]);
  auto posOf = [](const json& o, TInkPos& p) {
    try {
      const json& a = o.at("position");
      p = TInkPos{a.at(0).get<int>(), a.at(1).get<int>(), a.at(2).get<int>()};
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const auto& [k, o] : inks.items()) {
    // Disk versions of our added keys are skipped, so they do not block the places our own copies
    // hold.
    if (added_.count(k)) continue;
    TInkPos p;
    if (posOf(o, p) && taken.Inside(p)) taken.Put(k, p, TInk());
  }
  for (const auto& k : added_) {
    // Keys in added_ that memory's document no longer holds are skipped.
    const json* mine = book_["inks"].contains(k) ? &book_["inks"][k] : nullptr;
    if (!mine) continue;
    json o = *mine;
    TInkPos p;
    std::string holder;
    if (!posOf(o, p) || !taken.Inside(p) || (taken.At(p, &holder) && holder != k)) {
      // Another process took this place meanwhile: the ink moves to the end.
      if (!taken.FreeAtEnd(p)) {
        dims[0] += 1;
        taken.SetDimensions(dims[0], dims[1], dims[2]);
        merged["dimensions"] = json::array({dims[0], dims[1], dims[2]});
        taken.FreeAtEnd(p);
      }
      o["position"] = json::array({p.page, p.row, p.col});
    }
    taken.Put(k, p, TInk());
    inks[k] = std::move(o);
    // The tint entry follows our copy: it is copied when we have one and erased when we do not.
    if (tints_["tintAndOverprintData"].contains(k)) td[k] = tints_["tintAndOverprintData"][k];
    else td.erase(k);
  }
  auto keepAdded = added_;
  auto keepRemoved = removed_;
  if (!Load(merged, diskTints, smart_, error)) return false;
  added_ = keepAdded;
  removed_ = keepRemoved;
  return true;
}

// Steps in order: take the lock, finish any interrupted write, merge when the disk stamp changed,
// write both files, then take a new stamp and clear the change sets. Any failure returns -1 and
// keeps the sets, so a later Save merges again.
int TInkBookJson::Save() {
  if (newerVersion_) {
    KM_ERROR("TInkBookJson::Save : book %s was written by a newer version (%d) and is not overwritten",
             name_.c_str(), version_);
    return -1;
  }
  TBookLock lock;
  std::string why;
  if (!lock.Acquire(BookPath(name_, "lock"), &why)) {
    KM_ERROR("TInkBookJson::Save : %s", why.c_str());
    return -1;
  }
  if (!FinishInterruptedWrite(name_, true, &why)) {
    KM_ERROR("TInkBookJson::Save : book %s: %s", name_.c_str(), why.c_str());
    return -1;
  }
  // Only stamp equality is tested.
  if (!(DiskStamp() == stamp_) && !MergeFromDisk(&why)) {
    KM_ERROR("TInkBookJson::Save : book %s: %s", name_.c_str(), why.c_str());
    return -1;
  }
  if (!WriteFiles(name_, book_, tints_, &why)) {
    KM_ERROR("TInkBookJson::Save : book %s: %s", name_.c_str(), why.c_str());
    return -1;
  }
  Stamp();
  added_.clear();
  removed_.clear();
  headerChanged_ = false;
  dirty_ = false;
  return 0;
}

// The copy keeps the current write-protection.
int TInkBookJson::SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) {
  return WriteAs(newName, guiName, progress, std::nullopt);
}

// The copy takes the write-protection given.
int TInkBookJson::ReplaceAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                            bool writeProtected) {
  return WriteAs(newName, guiName, progress, writeProtected);
}

// Writes the current document and tints under another name. This object keeps its own name, stamp
// and change sets. Only the first progress call can cancel the write. The book lock is released
// before the registry is changed under its own lock.
int TInkBookJson::WriteAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                          std::optional<bool> writeProtected) {
  if (newerVersion_) {
    KM_ERROR("TInkBookJson::SaveAs : book %s was written by a newer version (%d) and is not copied", name_.c_str(),
             version_);
    return -1;
  }
  if (newName.empty()) return -1;
  if (progress && progress(0, "saving")) return -1;
  json book = book_;
  book["bookName"] = std::string(newName);
  book["guiName"] = guiName.empty() ? std::string(newName) : std::string(guiName);
  if (writeProtected) book["writeProtected"] = *writeProtected;
  TBookLock lock;
  std::string why;
  if (!lock.Acquire(BookPath(newName, "lock"), &why)) {
    KM_ERROR("TInkBookJson::SaveAs : %s", why.c_str());
    return -1;
  }
  if (!WriteFiles(newName, book, tints_, &why)) {
    KM_ERROR("TInkBookJson::SaveAs : book %.*s: %s", static_cast<int>(newName.size()), newName.data(), why.c_str());
    return -1;
  }
  lock.Release();
  if (progress) progress(50, "registering");
  if (!factory_.RegisterBook(newName, book["guiName"].get<std::string>(), origin_)) return -1;
  if (progress) progress(100, "done");
  return 0;
}

// ---------------------------------------------------------------- factory

std::string TInkBookJsonFactory::RegistryPath(std::string_view ext) const {
  // The registry sits in the writable part of the data tree, and ext picks its json, tmp, bck or
  // lock file.
  return lib_.GetPath('w', "idb", "inkbooks", ext, false);
}

// The backup is tried only when the main file exists but cannot be read or parsed; a missing file
// gives an empty registry. A backup that is not an object is not used. A main file that parses to
// a non-object is an error.
bool TInkBookJsonFactory::ReadRegistry(json& doc, std::string* error) {
  bool exists = false;
  std::string why;
  if (!ReadText(RegistryPath("json"), doc, exists, &why)) {
    // A damaged registry: the previous version is the best we have.
    json bck;
    bool bexists = false;
    if (ReadText(RegistryPath("bck"), bck, bexists, nullptr) && bexists && bck.is_object()) {
      KM_WARNING("TInkBookJsonFactory : registry unreadable (%s), using its backup", why.c_str());
      doc = std::move(bck);
    } else {
      if (error) *error = why;
      return false;
    }
  }
  if (doc.is_null()) doc = json::object();
  if (!doc.is_object()) {
    if (error) *error = "the book registry is not a JSON object";
    return false;
  }
  // A missing or non-object "inkBooks" is replaced by an empty object, so callers can index it
  // directly.
  if (!doc.contains("inkBooks") || !doc["inkBooks"].is_object()) doc["inkBooks"] = json::object();
  return true;
}

// Reading, changing and writing all happen under the registry lock, so concurrent processes do not
// lose each other's entries. WriteWithBackup keeps the previous file as the backup that
// ReadRegistry falls back on.
bool TInkBookJsonFactory::ChangeRegistry(const std::function<void(json&)>& change) {
  TBookLock lock;
  std::string why;
  if (!lock.Acquire(RegistryPath("lock"), &why)) {
    KM_ERROR("TInkBookJsonFactory : %s", why.c_str());
    return false;
  }
  json doc;
  if (!ReadRegistry(doc, &why)) {
    KM_ERROR("TInkBookJsonFactory : registry %s: %s", RegistryPath("json").c_str(), why.c_str());
    return false;
  }
  change(doc);
  if (!WriteWithBackup(RegistryPath("json"), RegistryPath("tmp"), RegistryPath("bck"), doc.dump(2), &why)) {
    KM_ERROR("TInkBookJsonFactory : %s", why.c_str());
    return false;
  }
  return true;
}

// The entry is keyed by the lowered name, so it replaces any entry whose name differs only in
// case; type is stored as the origin.
bool TInkBookJsonFactory::RegisterBook(std::string_view name, std::string_view guiName, int type) {
  return ChangeRegistry([&](json& doc) {
    json entry = json::object({{"bookName", std::string(name)}, {"guiName", std::string(guiName)}, {"origin", type}});
    // A temporary book names its program, so that one left by a crash can go.
    if (IsTemporaryBookName(name)) entry["process"] = json::object({{"pid", getpid()}, {"host", ThisHost()}});
    doc["inkBooks"][Lower(name)] = std::move(entry);
  });
}

// Erasing a missing key changes nothing, but the registry is still rewritten.
bool TInkBookJsonFactory::UnregisterBook(std::string_view name) {
  return ChangeRegistry([&](json& doc) { doc["inkBooks"].erase(Lower(name)); });
}

namespace {
// Entries without a string bookName are skipped. A name already listed, in any case, is skipped,
// so the first registry read wins. An integer origin outside 0 to 3 becomes -1.
void AddEntries(const json& doc, std::vector<TInkBookJsonFactory::Entry>& out) {
  if (!doc.is_object() || !doc.contains("inkBooks") || !doc["inkBooks"].is_object()) return;
  for (const auto& [key, e] : doc["inkBooks"].items()) {
    TInkBookJsonFactory::Entry en;
    if (e.is_object() && e.contains("bookName") && e["bookName"].is_string()) en.name = e["bookName"];
    else continue;
    bool listed = false;
    for (const auto& o : out) listed = listed || km::EqualsNoCase(o.name, en.name);
    if (listed) continue;
    if (e.contains("guiName") && e["guiName"].is_string()) en.guiName = e["guiName"];
    if (e.contains("origin") && e["origin"].is_number_integer()) {
      auto o = e["origin"].get<std::int64_t>();
      en.origin = o >= 0 && o <= 3 ? static_cast<int>(o) : -1;
    }
    if (e.contains("process") && e["process"].is_object()) {
      const json& p = e["process"];
      if (p.contains("pid") && p["pid"].is_number_integer()) en.pid = p["pid"].get<long>();
      if (p.contains("host") && p["host"].is_string()) en.host = p["host"].get<std::string>();
    }
    out.push_back(std::move(en));
  }
}
}  // namespace

// A fault in the writable registry fails the listing; the read-only registry's faults are only
// warned about. The writable registry is added first, so its entries shadow read-only ones of the
// same name.
bool TInkBookJsonFactory::ListBooks(std::vector<Entry>& out, std::string* error) {
  out.clear();
  json doc;
  if (!ReadRegistry(doc, error)) return false;
  AddEntries(doc, out);
  // Books delivered with the data tree are registered in its read-only part.
  json ro;
  bool exists = false;
  std::string why;
  std::string roPath = lib_.GetPath('r', "idb", "inkbooks", "json", false);
  if (!ReadText(roPath, ro, exists, &why)) KM_WARNING("TInkBookJsonFactory : registry %s: %s", roPath.c_str(), why.c_str());
  else if (exists) AddEntries(ro, out);
  return true;
}

// Refuses any name already listed, in any case. Type 3 makes the new book write-protected.
std::shared_ptr<TInkBookJson> TInkBookJsonFactory::CreateBook(std::string_view name, int pages, int rows, int cols,
                                                              int type, std::string_view guiName,
                                                              std::string_view extra) {
  (void)extra;
  std::vector<Entry> books;
  std::string why;
  if (!ListBooks(books, &why)) {
    KM_ERROR("TInkBookJsonFactory::CreateBook : registry: %s", why.c_str());
    return nullptr;
  }
  for (const auto& b : books)
    if (km::EqualsNoCase(b.name, name)) return nullptr;
  json doc = json::object();
  doc["bookName"] = std::string(name);
  doc["guiName"] = guiName.empty() ? std::string(name) : std::string(guiName);
  doc["dimensions"] = json::array({pages, rows, cols});
  doc["versionNumber"] = kVersionWritten;
  doc["measurementCondition"] = "";
  doc["writeProtected"] = type == 3;
  doc["origin"] = type;
  doc["inks"] = json::object();
  auto book = std::make_shared<TInkBookJson>(lib_, *this, std::string(name));
  if (!book->Load(doc, json::object({{"tintAndOverprintData", json::object()}}), smartColors, &why)) {
    KM_ERROR("TInkBookJsonFactory::CreateBook : %s", why.c_str());
    return nullptr;
  }
  // Written at once, so that the registry never names a book without a file.
  book->headerChanged_ = true;
  book->Stamp();
  if (book->Save() != 0) return nullptr;
  if (!RegisterBook(name, doc["guiName"].get<std::string>(), type)) return nullptr;
  return book;
}

// The registry is not consulted: any name with a book file in the writable or read-only part
// opens.
std::shared_ptr<TInkBookJson> TInkBookJsonFactory::OpenBook(std::string_view name, std::string* error) {
  auto book = std::make_shared<TInkBookJson>(lib_, *this, std::string(name));
  if (!book->LoadFromDisk(smartColors, error)) return nullptr;
  return book;
}

void TInkBookJsonFactory::CloseBook(const std::shared_ptr<TInkBookJson>& book) {
  // Only dirty books that are not write-protected are saved, and Save's result is ignored.
  if (book && book->Dirty() && !book->IsWriteProtected()) book->Save();
}
