// "TN InkBook Suite": ink books as host swatches. The book list and the ink
// cache read the ink database; swatches, custom colors and the document's
// record of books go through the host's suites of the current message.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "REUSE/names.h"
#include "host/Module.h"
#include "host/internal/HostAccess.h"
#include "host/internal/HostDictionary.h"
#include "host/internal/InkEngine.h"
#include "host/internal/InkNames.h"
#include "host/internal/Publisher.h"
#include "host/internal/ServiceClient.h"

namespace host {

namespace {

// Preference section shared by UseClassicColors, PreferredBook and SwatchStrategy.
constexpr const char* kPrefSection = "Tintora/InkManager";
// Key in the document dictionary of an array of per-color records; each record holds the color
// name, its book and the book's display name under the three keys below.
constexpr const char* kRecordList = "EA_InkBooksList";
constexpr const char* kRecordInk = "EA_InkBooksInkName";
constexpr const char* kRecordBook = "EA_InkBooksBookName";
constexpr const char* kRecordGui = "EA_InkBooksBookGUIName";
constexpr const char* kProcessBook = "process";
constexpr const char* kClassicBook = "ClassicColors";
// Capacity in bytes of each caller buffer that the FindInkForName and ComposeInkDisplayName slots
// write; CopyOut is given this size.
constexpr std::size_t kNameOut = 256;  // output buffers of the name slots

using RefKey = std::array<int32_t, 4>;

// Cached data of one ink, keyed by book index and the ink's three reference coordinates; an empty
// displayName marks an entry that has not been loaded yet.
struct CacheEntry {
  std::u16string displayName;
  std::string name;
  // A fresh entry carries RGB -1 and Lab zero with both presence flags at 0, so a failed lookup
  // yields no usable color.
  TNInkColorValues values{{-1, -1, -1}, {0, 0, 0}, 0, 0};
  double opacity = 0;
};

// Module-wide state of the suite. The listing is split into three ordered groups, and a book index
// counts through local, then library, then standard books.
struct InkBookState {
  std::vector<std::string> local, library, standard;
  std::map<std::string, std::string> guiNames;  // book name -> display name
  std::vector<std::u16string> displayNames;
  std::map<RefKey, CacheEntry> cache;
  // `listed` is the only cache flag: LoadBookList does no work while it is set, and
  // ClearInkBookLists resets it.
  bool listed = false;  // an empty listing is a listing too
};

// A function-local static, so the state is built on first use and shared by every slot.
InkBookState& Books() {
  static InkBookState s;
  return s;
}

int32_t BookCount() {
  auto& b = Books();
  return static_cast<int32_t>(b.local.size() + b.library.size() + b.standard.size());
}

// True when the book list is there (filled now or before).
bool LoadBookList() {
  auto& b = Books();
  if (b.listed) return true;
  if (!EnsureColorEngine()) return false;
  const TIDB_Context& ctx = InkContext();
  // Without an ink database context the call reports success, but `listed` stays false, so the
  // next call tries again and BookCount is 0 meanwhile.
  if (!ctx) return true;
  // The account's library books only while the service connection has begun;
  // the user's own and the standard books always.
  const bool begun = service_client::Begun();
  // Sets sort local and standard book names and drop duplicates. Library books go into a map keyed
  // by display name, so they are ordered by what the user sees; a book named in full falls back to
  // its name.
  std::set<std::string> local, standard;
  std::map<std::string, std::string> library;  // display name -> book
  b.guiNames.clear();
  // Books written or removed by other processes since the last listing count too.
  ctx->Database().Rescan();
  // guiNames is rebuilt on every listing and covers all books, including library books left out
  // while the service has not begun.
  for (const TInkBookInfo& info : ctx->Database().ListBooks()) {
    b.guiNames[info.name] = info.guiName;
    if (IsStandardBook(info.name)) standard.insert(info.name);
    else if (info.type >= 2) {
      // Books of type 2 or above go to the library group; any other book whose name starts with
      // "_tmp" is left out of the listing.
      if (begun) library[info.guiName.empty() ? info.name : info.guiName] = info.name;
    } else if (info.name.rfind("_tmp", 0) != 0) local.insert(info.name);
  }
  b.local.assign(local.begin(), local.end());
  b.standard.assign(standard.begin(), standard.end());
  b.library.clear();
  // Only the book names are kept, in display-name order.
  for (const auto& [gui, name] : library) b.library.push_back(name);
  b.listed = true;
  return true;
}

// Maps a flat index onto the three groups. For example, with 2 local, 3 library and 4 standard
// books, index 6 becomes 4 after the local books and 1 after the library books, giving
// standard[1]; a negative index or 9 or more gives null.
const std::string* BookAt(int32_t index) {
  auto& b = Books();
  if (index < 0) return nullptr;
  auto i = static_cast<std::size_t>(index);
  if (i < b.local.size()) return &b.local[i];
  i -= b.local.size();
  if (i < b.library.size()) return &b.library[i];
  i -= b.library.size();
  if (i < b.standard.size()) return &b.standard[i];
  return nullptr;
}

// Linear search over the flat index; BookAt cannot return null inside the loop because `i` stays
// below BookCount.
int32_t IndexOfBook(const std::string& name) {
  for (int32_t i = 0; i < BookCount(); ++i)
    if (*BookAt(i) == name) return i;
  return -1;
}

// An empty result means the book was not in the last listing or has no display name.
std::string GuiNameOf(const std::string& book) {
  auto it = Books().guiNames.find(book);
  return it == Books().guiNames.end() ? std::string() : it->second;
}

// False for an empty book or ink name, a missing context or an unknown book. The existence check
// runs before GetInkByName, and any exception thrown by the lookup is turned into false. When
// `pos` is given, it receives the ink's position.
bool HasInk(const std::string& book, const std::string& ink, TInkPos* pos = nullptr) {
  const TIDB_Context& ctx = InkContext();
  if (!ctx || book.empty() || ink.empty() || !TIDB_BookExists(ctx, book.c_str())) return false;
  try {
    return static_cast<bool>(ctx->Database().GetInkByName(book, ink, pos));
  } catch (...) {
    return false;
  }
}

// ---- The ink cache ----

CacheEntry* Entry(const TNInkRef* ref) {
  // Negative coordinates are rejected without touching the cache. A negative or out-of-range book
  // index still creates an entry, which stays empty.
  if (!ref || ref->a < 0 || ref->b < 0 || ref->c < 0) return nullptr;
  // operator[] inserts an empty entry on first use, so pointers into the map stay valid across
  // later inserts.
  CacheEntry& e = Books().cache[RefKey{ref->book, ref->a, ref->b, ref->c}];
  // Only loaded entries are served from the cache; an entry whose load failed is retried on each
  // call.
  if (!e.displayName.empty()) return &e;
  // The listing must exist before ref->book can be mapped to a book name.
  LoadBookList();
  const std::string* book = BookAt(ref->book);
  const TIDB_Context& ctx = InkContext();
  // On any failure the empty entry is returned, not null, so callers see an ink with no name and
  // no color values.
  if (!book || !ctx || !TIDB_BookExists(ctx, book->c_str())) return &e;
  TInk ink = TIDB_GetInk(ctx, book->c_str(), ref->a, ref->b, ref->c);
  if (!ink) return &e;
  e.name = ink.GetName() ? ink.GetName() : "";
  e.displayName = Utf16(e.name);
  double rgb[3];
  if (TInk_GetRGBValue(ink, rgb, 3) == 0) {
    std::copy(rgb, rgb + 3, e.values.rgb);
    e.values.rgbPresent = 1;
  }
  double lab[3];
  int n = 0;
  bool exact = false;
  // Lab values are taken only when the database returns exactly three components.
  if (TInk_GetValue(ink, "lab", lab, 3, &n, &exact, 5, nullptr, nullptr, 0) == 0 && n == 3) {
    std::copy(lab, lab + 3, e.values.lab);
    e.values.labPresent = 1;
  }
  e.opacity = ink.GetOpacity();
  return &e;
}

// Returned where no cache entry exists; its third member is 1, where a fresh cache entry has 0.
const TNInkColorValues& DefaultValues() {
  static const TNInkColorValues v{{-1, -1, -1}, {0, 0, 0}, 1, 0};
  return v;
}

// ---- Preferences ----

int32_t UseClassicColors() {
  // 1 is the value used when there is no preference suite or GetInteger leaves `v` unchanged, so
  // classic colors are on by default.
  int32_t v = 1;
  if (auto* p = HostSuite<PIPreferencesSuite>(kPIPreferencesSuite); p && p->GetInteger)
    p->GetInteger(kPrefSection, "UseClassicColorsInkBook", &v);
  return v;
}

std::string PreferredBook() {
  // "designer" stays the result unless GetText writes another text. The last byte is forced to
  // zero, so the string always ends inside the 512-byte buffer.
  char buf[512] = "designer";
  if (auto* p = HostSuite<PIPreferencesSuite>(kPIPreferencesSuite); p && p->GetText)
    p->GetText(kPrefSection, "GLOBALPREF_PREFERRED_INKBOOK", buf);
  buf[511] = '\0';
  return buf;
}

// The color strategy that makes the CMYK of swatches; empty: the host's conversion.
std::string SwatchStrategy() {
  char buf[512] = "";
  if (auto* p = HostSuite<PIPreferencesSuite>(kPIPreferencesSuite); p && p->GetText)
    p->GetText(kPrefSection, "ColorStrategy", buf);
  buf[511] = '\0';
  return buf;
}

// ---- The document record ----

struct RecordSuites {
  // Each member fetches its suite when a RecordSuites is built, so one object captures the suites
  // of the current message; ok() requires all four.
  const PIDocumentSuite* doc = HostSuite<PIDocumentSuite>(kPIDocumentSuite);
  const PIDictionarySuite* dict = HostSuite<PIDictionarySuite>(kPIDictionarySuite);
  const PIArraySuite* array = HostSuite<PIArraySuite>(kPIArraySuite);
  const PIEntrySuite* entry = HostSuite<PIEntrySuite>(kPIEntrySuite);
  bool ok() const { return doc && dict && array && entry; }
};

// The record of a color name; none without a document dictionary.
HostDictionary DocumentInkRecord(const std::string& name, bool create, bool* noDictionary = nullptr) {
  // `noDictionary` is set true first and cleared only once a document dictionary exists, so
  // SetInkBookForName can tell "no document" from "no record".
  RecordSuites s;
  if (noDictionary) *noDictionary = true;
  if (!s.ok()) return {};
  HostDictionary doc = HostDictionary::OfCurrentDocument();
  if (!doc) return {};
  if (noDictionary) *noDictionary = false;
  // The record list is found by key in the document dictionary.
  PIDictKey listKey = s.dict->Key(kRecordList);
  if (!listKey) return {};
  PIArrayRef array = nullptr;
  int32_t type = 0;
  // An existing entry is used only when it is an array. Otherwise a new empty array is stored
  // under the key, replacing an entry of any other type. This happens even when `create` is false,
  // so a plain lookup can add an empty list to the document.
  if (s.dict->IsKnown(doc.get(), listKey) && s.dict->GetEntryType(doc.get(), listKey, &type) == 0 &&
      type == kPIEntryArray) {
    PIEntryRef e = nullptr;
    if (s.dict->GetEntry(doc.get(), listKey, &e) == 0 && e) {
      s.entry->ToArray(e, &array);
      s.entry->Release(e);
    }
  } else {
    if (s.array->CreateArray(&array) != 0) array = nullptr;
    if (array) {
      PIEntryRef e = s.entry->FromArray(array);
      if (e) {
        s.dict->SetEntry(doc.get(), listKey, e);
        s.entry->Release(e);
      }
    }
  }
  // From here `array` holds a reference that is released at the end, whichever path is taken.
  if (!array) return {};
  HostDictionary found;
  int32_t n = s.array->Size(array);
  // Linear scan that stops at the first dictionary entry whose color name equals `name` exactly.
  // Entries that are not dictionaries are skipped, and each entry reference is released after use.
  for (int32_t i = 0; i < n && !found; ++i) {
    PIEntryRef e = nullptr;
    if (s.array->GetEntry(array, i, &e) != 0 || !e) continue;
    PIDictionaryRef d = nullptr;
    if (s.entry->GetType(e) == kPIEntryDictionary && s.entry->ToDictionary(e, &d) == 0 && d) {
      HostDictionary rec(s.dict, d);
      if (rec.String(kRecordInk) == name) found = std::move(rec);
    }
    s.entry->Release(e);
  }
  // A new record holds only the color name until the caller writes the book. The returned
  // HostDictionary keeps its own reference after the array is released.
  if (!found && create) {
    PIDictionaryRef d = nullptr;
    if (s.dict->CreateDictionary(&d) == 0 && d) {
      HostDictionary rec(s.dict, d);
      rec.SetString(kRecordInk, name);
      if (PIEntryRef e = s.entry->FromDictionary(d)) {
        s.array->AppendEntry(array, e);
        s.entry->Release(e);
      }
      found = std::move(rec);
    }
  }
  s.array->Release(array);
  return found;
}

// Returns 1 only when there is no document dictionary, and 0 otherwise, including when the record
// could not be made.
int32_t SetInkBookForName(const std::string& name, const std::string& book) {
  bool noDictionary = true;
  HostDictionary rec = DocumentInkRecord(name, true, &noDictionary);
  if (!rec) return noDictionary ? 1 : 0;
  // An unchanged book leaves the record as it is, including its stored display name.
  if (rec.String(kRecordBook) == book) return 0;
  // The old display name is removed before the book changes, so a book with no known display name,
  // or an empty book, leaves none behind.
  rec.Delete(kRecordGui);
  rec.SetString(kRecordBook, book);
  if (!book.empty()) {
    std::string gui = GuiNameOf(book);
    if (!gui.empty()) rec.SetUnicode(kRecordGui, gui);
  }
  return 0;
}

// ---- Names ----

std::string ComposeDisplayName(const std::string& book, const std::string& ink) {
  // An empty book, or a failed listing, leaves the ink name as the display name.
  if (book.empty() || !LoadBookList()) return ink;
  return ComposeInkDisplayName(book, ink);
}

// Resolves a color name to a book and an ink within it. The steps run in order: process names; the
// document record, when `useRecord` is set; classic colors; the preferred book; standard-name
// resolution; and a scan of the standard books. Both outputs are cleared first, so an unresolved
// name returns two empty strings.
void FindInkForName(const std::string& name, std::string* bookOut, std::string* inkOut, bool useRecord) {
  bookOut->clear();
  inkOut->clear();
  // Process names match without case, but the book is set only on an exact match. For example,
  // "Cyan" gives book "process" and ink "Cyan", while "cyan" gives ink "cyan" with an empty book.
  // Both return before any record is touched.
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"}) {
    if (km::EqualsNoCase(name, p)) {
      *inkOut = name;
      if (name == p) *bookOut = kProcessBook;
      return;
    }
  }
  if (!LoadBookList() || !InkContext()) return;
  // The steps below that write the record return, so one lookup serves both
  // the first and the last step.
  HostDictionary rec;
  if (useRecord) {
    rec = DocumentInkRecord(name, false);
    std::string book = rec ? rec.String(kRecordBook) : std::string();
    if (!book.empty()) {
      std::string ink = name;
      bool found = HasInk(book, ink);
      // A standard book may store the ink under a converted name, so the name is converted and
      // tried a second time before the record's book is given up.
      if (!found && IsStandardBook(book)) {
        ink = StandardInkName(book, name);
        found = HasInk(book, ink);
      }
      if (found) {
        *bookOut = book;
        *inkOut = ink;
        return;
      }
    }
  }
  // A classic or preferred match is written to the document record before returning.
  if (UseClassicColors() != 0 && HasInk(kClassicBook, name)) {
    *bookOut = kClassicBook;
    *inkOut = name;
    SetInkBookForName(name, kClassicBook);
    return;
  }
  std::string preferred = PreferredBook();
  if (!preferred.empty() && HasInk(preferred, name)) {
    // A preferred standard book is kept only when composing its display name gives back the
    // searched name; otherwise the search goes on to standard resolution.
    bool keep = !IsStandardBook(preferred) || ComposeDisplayName(preferred, name) == name;
    if (keep) {
      *bookOut = preferred;
      *inkOut = name;
      SetInkBookForName(name, preferred);
      return;
    }
  }
  // Standard-name resolution is tried first; the scan of standard books keeps the first one in
  // listing order that holds the name unchanged.
  std::string book, ink;
  if (ResolveStandardName(name, &book, &ink) && HasInk(book, ink)) {
    *bookOut = book;
    *inkOut = ink;
  } else {
    for (const auto& s : Books().standard) {
      if (HasInk(s, name)) {
        *bookOut = s;
        *inkOut = name;
        break;
      }
    }
  }
  // With no record at this point, the book just found is stored, if any. When a record exists and
  // names another non-empty book, that book overrides the result and the ink falls back to the
  // searched name. An existing record is not rewritten.
  if (!useRecord) rec = DocumentInkRecord(name, false);
  std::string recordBook = rec ? rec.String(kRecordBook) : std::string();
  if (!rec) {
    if (!bookOut->empty()) SetInkBookForName(name, *bookOut);
  } else if (!recordBook.empty() && recordBook != *bookOut) {
    *bookOut = recordBook;
    *inkOut = name;
  }
}

// Copies UTF-16 text with truncation: at most length-1 units and always a terminating zero. For
// example, "Process" with length 4 writes "Pro" and a zero. A null buffer or a non-positive length
// writes nothing.
void CopyOutW(const std::u16string& text, uint16_t* out, int32_t length) {
  if (!out || length <= 0) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(out, text.data(), n * sizeof(uint16_t));
  out[n] = 0;
}

// ---- Host colors ----

bool LabMode() {
  // True only when the document dictionary holds the integer 1 under the spot color mode key;
  // every missing piece gives false.
  HostDictionary doc = HostDictionary::OfCurrentDocument();
  auto* s = HostSuite<PIDictionarySuite>(kPIDictionarySuite);
  if (!doc || !s) return false;
  PIDictKey k = s->Key("AI12_SpotColorMode");
  int32_t v = 0;
  return k && s->IsKnown(doc.get(), k) && s->GetIntegerEntry(doc.get(), k, &v) == 0 && v == 1;
}

// Converts through the host's sample conversion in floats; `n` and `m` must be at most 4 to fit
// the local arrays. The gamut result is ignored.
bool Convert(int32_t from, const double* in, int n, int32_t to, double* out, int m) {
  auto* cc = HostSuite<PIColorConversionSuite>(kPIColorConversionSuite);
  if (!cc || !cc->ConvertSampleColor) return false;
  float fin[4] = {0, 0, 0, 0}, fout[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) fin[i] = static_cast<float>(in[i]);
  PIBool gamut = 0;
  if (cc->ConvertSampleColor(from, fin, to, fout, &gamut) != 0) return false;
  for (int i = 0; i < m; ++i) out[i] = fout[i];
  return true;
}

std::string BookOfRef(const TNInkRef* ref);

// Builds a spot custom color for an ink, choosing a source in this order: a CMYK from the
// preferred color strategy (not in Lab mode), then the ink's Lab, then its RGB. Returns 0 when
// none applies or a conversion fails, and leaves `color` untouched in that case.
PIBool BuildCustomColor(const TNInkRef* ref, PICustomColor* color) {
  if (!color) return 0;
  const CacheEntry* e = Entry(ref);
  if (!e) return 0;
  bool lab = LabMode();
  PICustomColor out{};
  double cmyk[4];
  if (!lab && (e->values.labPresent || e->values.rgbPresent) && StrategyCMYK(SwatchStrategy(), BookOfRef(ref), e->name, cmyk)) {
    // The preferences name a color strategy: its build of the ink is the swatch's CMYK.
    out.kind = kPICustomFourColor;
    std::copy(cmyk, cmyk + 4, out.c);
  } else if (e->values.labPresent) {
    // The a and b components are capped at 127 before use; for example, Lab (60, 130, -20) becomes
    // (60, 127, -20). L and negative values pass unchanged.
    double v[3] = {e->values.lab[0], std::min(e->values.lab[1], 127.0), std::min(e->values.lab[2], 127.0)};
    if (lab) {
      out.kind = kPICustomLab;
      std::copy(v, v + 3, out.c);
    } else {
      out.kind = kPICustomFourColor;
      if (!Convert(kPISpaceLab, v, 3, kPISpaceCMYK, out.c, 4)) return 0;
    }
  } else if (e->values.rgbPresent) {
    if (lab) {
      out.kind = kPICustomLab;
      if (!Convert(kPISpaceRGB, e->values.rgb, 3, kPISpaceLab, out.c, 3)) return 0;
    } else {
      out.kind = kPICustomFourColor;
      if (!Convert(kPISpaceRGB, e->values.rgb, 3, kPISpaceCMYK, out.c, 4)) return 0;
    }
  } else {
    return 0;
  }
  // Every color built here is marked as a spot color.
  out.flags = kPICustomSpot;
  *color = out;
  return 1;
}

// Empty for a null ref or a book index outside the current listing.
std::string BookOfRef(const TNInkRef* ref) {
  LoadBookList();
  const std::string* b = ref ? BookAt(ref->book) : nullptr;
  return b ? *b : std::string();
}

// Writes the ink's custom color into the swatch, but only when the swatch already holds a custom
// color. Whatever the swatch holds, the document record of the composed display name is then
// created or updated with the book and its display name, as long as a color could be built.
void UpdateSwatch(const TNInkRef* ref, PISwatchRef swatch) {
  PICustomColor def{};
  if (!BuildCustomColor(ref, &def)) return;
  auto* sl = HostSuite<PISwatchListSuite>(kPISwatchListSuite);
  auto* cc = HostSuite<PICustomColorSuite>(kPICustomColorSuite);
  PISwatchColor color{};
  if (sl && cc && swatch && sl->GetSwatchColor(swatch, &color) == 0 && color.kind == kPIColorCustom && color.custom)
    cc->SetCustomColor(color.custom, &def);
  // The ink name from the cache is combined with the book to give the display name, which is the
  // key of the record.
  const CacheEntry* e = Entry(ref);
  std::string book = BookOfRef(ref);
  std::string display = ComposeDisplayName(book, e ? e->name : std::string());
  HostDictionary rec = DocumentInkRecord(display, true);
  if (!rec) return;
  rec.SetString(kRecordBook, book);
  std::string gui = GuiNameOf(book);
  if (!gui.empty()) rec.SetUnicode(kRecordGui, gui);
}

PIBool IsInkOpaque(const TNInkRef* ref);

// Appends a swatch for an ink that has Lab or RGB values. The name is cut to 31 characters when
// the display name has 32 or more, and the user is told of the cut. The swatch is removed again
// when neither a custom color nor a process fallback can fill it.
void CreateSwatch(const TNInkRef* ref) {
  const CacheEntry* e = Entry(ref);
  if (!e || (!e->values.labPresent && !e->values.rgbPresent)) return;
  auto* sl = HostSuite<PISwatchListSuite>(kPISwatchListSuite);
  auto* cc = HostSuite<PICustomColorSuite>(kPICustomColorSuite);
  if (!sl || !cc) return;
  PISwatchListRef list = nullptr;
  if (sl->GetSwatchList(nullptr, &list) != 0) return;
  // Once inserted, the swatch must be filled or removed, so every later branch ends in one of the
  // two.
  PISwatchRef swatch = sl->InsertNthSwatch(list, -1);
  if (!swatch) return;
  std::string book = BookOfRef(ref);
  std::string display = ComposeDisplayName(book, e->name);
  std::string name = display;
  // Counted in characters, as the host counts them; a cut never splits one.
  if (km::CountCharacters(display) >= 32) {
    // The alert shows the full display name next to the cut name.
    name = std::string(km::FirstCharacters(display, 31));
    std::string title = FillPattern(Translate("Name of color %s truncated."), {display}, 128);
    std::string message = FillPattern(
        Translate("Name of color %s was truncated to %s to conform to Adobe Illustrator limits."), {display, name},
        256);
    ShowAlert(title, message, "OK");
  }
  // Opaque inks are handed to the ink suite's registration slot before the custom color is made,
  // when that slot exists.
  if (const PIInkSuite* inks = InkSuite(); inks && IsInkOpaque(ref) && inks->slots[105])
    reinterpret_cast<PIInkRegisterProc>(inks->slots[105])(name.c_str(), 45.0, 120.0, 1, "");
  // The custom color starts as an empty four-color spot; UpdateSwatch then replaces it with the
  // ink's real values through BuildCustomColor.
  PICustomColor prelim{};
  prelim.kind = kPICustomFourColor;
  prelim.flags = kPICustomSpot;
  PICustomColorHandle custom = nullptr;
  if (cc->NewCustomColor(&prelim, name.c_str(), &custom) == 0 && custom) {
    PISwatchColor color{};
    color.kind = kPIColorCustom;
    color.custom = custom;
    color.tint = 0;
    sl->SetSwatchColor(swatch, &color);
    // The swatch carries its custom color's name, as the host shows it.
    sl->SetSwatchName(swatch, name.c_str());
    UpdateSwatch(ref, swatch);
  } else if (book == kProcessBook) {
    PISwatchColor color{};
    color.kind = kPIColorFourColor;
    switch (display.empty() ? 0 : display[0]) {
      case 'C': color.c[0] = 1.0; break;
      case 'M': color.c[1] = 1.0; break;
      case 'Y': color.c[2] = 1.0; break;
      case 'B': color.c[3] = 1.0; break;
      default: break;
    }
    sl->SetSwatchColor(swatch, &color);
    sl->SetSwatchName(swatch, display.c_str());
    UpdateSwatch(ref, swatch);
  } else {
    // The third argument of RemoveSwatch is 0.
    sl->RemoveSwatch(list, swatch, 0);
  }
}

// Step 5 of the swatch search: how a custom color stands for the ink.
void JudgeCustom(PICustomColorHandle custom, PISwatchColor* color, PIBool* flag) {
  // The custom color reference is written first, so a spot or registration color, or a failed
  // read, leaves `color` as that custom color with the flag at 0.
  auto* cc = HostSuite<PICustomColorSuite>(kPICustomColorSuite);
  PICustomColor def{};
  *flag = 0;
  color->kind = kPIColorCustom;
  color->custom = custom;
  color->tint = 0;
  if (!cc || cc->GetCustomColor(custom, &def) != 0) return;
  if (def.flags & (kPICustomSpot | kPICustomRegistration)) return;
  // A non-spot four-color custom color becomes a plain four-color value with flag 1. A Lab one is
  // converted to CMYK and becomes flag 1 only when the conversion succeeds.
  if (def.kind == kPICustomFourColor) {
    color->kind = kPIColorFourColor;
    std::copy(def.c, def.c + 4, color->c);
    color->custom = nullptr;
    *flag = 1;
  } else if (def.kind == kPICustomLab) {
    double cmyk[4];
    if (Convert(kPISpaceLab, def.c, 3, kPISpaceCMYK, cmyk, 4)) {
      color->kind = kPIColorFourColor;
      std::copy(cmyk, cmyk + 4, color->c);
      color->custom = nullptr;
      *flag = 1;
    }
  }
}

// A swatch whose color is not custom is passed through unchanged with flag 1; one that cannot be
// read leaves the flag at 0.
void TakeSwatchColor(PISwatchRef swatch, PISwatchColor* color, PIBool* flag) {
  auto* sl = HostSuite<PISwatchListSuite>(kPISwatchListSuite);
  PISwatchColor c{};
  *flag = 0;
  if (!sl || sl->GetSwatchColor(swatch, &c) != 0) return;
  // A custom color with a null handle is treated like any other non-custom color.
  if (c.kind == kPIColorCustom && c.custom) {
    JudgeCustom(c.custom, color, flag);
  } else {
    *color = c;
    *flag = 1;
  }
}

// Space and underscore alike, ASCII letters without case.
bool SameInkName(const std::string& resolved, const std::string& wanted) {
  // `resolved` is compared only with the leading characters of `wanted`, so a shorter resolved
  // name matches a prefix. For example, "Cool Gray" matches "cool_gray 1", while a longer resolved
  // name never matches.
  if (resolved.size() > wanted.size()) return false;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    char a = resolved[i] == '_' ? ' ' : resolved[i];
    char b = wanted[i] == '_' ? ' ' : wanted[i];
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a) != lower(b)) return false;
  }
  return true;
}

// Looks for the swatch of a book and ink. The flag ends at 0 for a swatch that keeps a spot custom
// color and at 1 for a plain color value.
void FindSwatchColor(const std::string& bookIn, const std::string& ink, PISwatchColor* color, PIBool* flag,
                     PISwatchRef* swatchOut) {
  PISwatchColor localColor{};
  PIBool localFlag = 0;
  if (!color) color = &localColor;
  if (!flag) flag = &localFlag;
  *flag = 0;
  if (swatchOut) *swatchOut = nullptr;
  std::string book = bookIn;
  // With no book given and classic colors on, a classic-colors ink is searched under the classic
  // book, so its display name matches swatches made from it.
  if (book.empty() && UseClassicColors() != 0 && LoadBookList() && HasInk(kClassicBook, ink)) book = kClassicBook;
  std::string display = ComposeDisplayName(book, ink);
  auto* sl = HostSuite<PISwatchListSuite>(kPISwatchListSuite);
  PISwatchRef found = nullptr;
  if (sl) {
    PISwatchListRef list = nullptr;
    sl->GetSwatchList(nullptr, &list);
    // The direct lookup uses the composed display name.
    if (PISwatchRef s = sl->GetSwatchByName(list, display.c_str())) {
      found = s;
      TakeSwatchColor(s, color, flag);
    }
    // The scan runs when no swatch was found, or when the one found holds a plain color, in search
    // of a swatch that holds the ink as a spot.
    if (!found || *flag) {
      int32_t n = sl->CountSwatches(list);
      for (int32_t i = 0; i < n; ++i) {
        PISwatchRef s = sl->GetNthSwatch(list, i);
        const char* nm = nullptr;
        if (!s || sl->GetSwatchName(s, &nm) != 0 || !nm) continue;
        // Swatch names are read up to 128 bytes.
        std::string name(nm, strnlen(nm, 128));
        std::string rb, ri;
        // Each swatch name is resolved with the document record; this call can itself write
        // records for names that have none.
        FindInkForName(name, &rb, &ri, true);
        if (rb != book || !SameInkName(ri, ink)) continue;
        found = s;
        TakeSwatchColor(s, color, flag);
        // The scan stops at the first match whose color stays a spot; when no match does, the last
        // match is kept.
        if (!*flag) break;
      }
    }
  }
  // The fallbacks apply only when no swatch was found and the caller did not ask for one: first a
  // custom color of the display name, then a name of the form "CMYK c,m,y,k" in whole percent, so
  // "CMYK 100,0,50,20" gives 1.0, 0, 0.5 and 0.2 with flag 1.
  if (!found && !swatchOut) {
    auto* cc = HostSuite<PICustomColorSuite>(kPICustomColorSuite);
    PICustomColorHandle custom = nullptr;
    int c = 0, m = 0, y = 0, k = 0;
    if (cc && cc->FindCustomColor(display.c_str(), &custom) == 0 && custom) {
      JudgeCustom(custom, color, flag);
    } else if (std::sscanf(display.c_str(), "CMYK %d,%d,%d,%d", &c, &m, &y, &k) == 4) {
      *color = PISwatchColor{};
      color->kind = kPIColorFourColor;
      // Integer percentages are divided by 100 to give components from 0 to 1.
      color->c[0] = c / 100.0;
      color->c[1] = m / 100.0;
      color->c[2] = y / 100.0;
      color->c[3] = k / 100.0;
      *flag = 1;
    }
  }
  // `swatchOut` receives null when nothing matched.
  if (swatchOut) *swatchOut = found;
}

// ---- Slots ----

int32_t SlotCountInkBooks() {
  // Each slot runs its work inside Guarded or GuardedVoid, which holds the host suites for the
  // call and turns an exception into the failure value given as the first argument.
  return Guarded<int32_t>(0, [] { return LoadBookList() ? BookCount() : 0; });
}

// The text is stored in the module's displayNames, one slot per book, so the returned pointer does
// not point into a temporary; ClearInkBookLists empties the slots.
const uint16_t* SlotGetInkBookDisplayName(int32_t index) {
  return Guarded<const uint16_t*>(nullptr, [&]() -> const uint16_t* {
    if (!LoadBookList()) return nullptr;
    auto& b = Books();
    // The slot vector is sized to the current book count before the index is checked.
    b.displayNames.resize(static_cast<std::size_t>(BookCount()));
    const std::string* book = BookAt(index);
    if (!book) return nullptr;
    auto& slot = b.displayNames[static_cast<std::size_t>(index)];
    std::string gui = GuiNameOf(*book);
    slot = Utf16(gui.empty() ? *book : gui);
    // The book's display name is used when known, else its name.
    return reinterpret_cast<const uint16_t*>(slot.c_str());
  });
}

const char* SlotGetInkBookName(int32_t index) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (!LoadBookList()) return nullptr;
    const std::string* b = BookAt(index);
    return b ? b->c_str() : nullptr;
  });
}

// -1 for a null name, an unknown book, a failed listing or an exception.
int32_t SlotFindInkBook(const char* name) {
  if (!name) return -1;
  return Guarded<int32_t>(-1, [&] { return LoadBookList() ? IndexOfBook(name) : -1; });
}

// One function per property: 0 gives the book's ink count, 1 its origin, and any other value 1 or
// 0 for write protection. Each returns 0 when the book or context cannot be found.
template <int Which>
int32_t SlotBookProperty(int32_t index) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!LoadBookList()) return 0;
    const std::string* b = BookAt(index);
    const TIDB_Context& ctx = InkContext();
    if (!b || !ctx) return 0;
    auto book = ctx->Database().GetBook(*b, true);
    if (!book) return 0;
    if (Which == 0) return book->GetNrOfInks();
    if (Which == 1) return book->GetOrigin();
    return book->IsWriteProtected() ? 1 : 0;
  });
}

// Case-sensitive substring search of the book's inks that starts at *position, with a negative
// value taken as 0. On a hit, *position and the page, row and column receive the ink's place;
// after a full pass with no hit, *position becomes -1. Passing the last hit plus one gives the
// next match.
void SlotFindInkInBook(int32_t index, const uint16_t* search, int32_t* a, int32_t* b, int32_t* c,
                       int32_t* position) {
  GuardedVoid([&] {
    if (!search || !position || !LoadBookList()) return;
    const std::string* book = BookAt(index);
    const TIDB_Context& ctx = InkContext();
    if (!book || !ctx) return;
    auto bk = ctx->Database().GetBook(*book, true);
    if (!bk) return;
    std::string needle = Utf8(reinterpret_cast<const char16_t*>(search));
    auto inks = bk->ListInks();
    for (std::size_t i = static_cast<std::size_t>(std::max(*position, 0)); i < inks.size(); ++i) {
      const char* nm = inks[i].second.GetName();
      if (nm && std::string(nm).find(needle) != std::string::npos) {
        *position = static_cast<int32_t>(i);
        if (a) *a = inks[i].first.page;
        if (b) *b = inks[i].first.row;
        if (c) *c = inks[i].first.col;
        return;
      }
    }
    *position = -1;
  });
}

// Fills `ref` from the ink's position in the book and returns 1; returns 0 and leaves `ref`
// untouched when the ink is not found.
int32_t SlotGetInkReference(int32_t index, const char* ink, TNInkRef* ref) {
  if (!ink || !ref) return 0;
  return Guarded<int32_t>(0, [&] {
    if (!LoadBookList()) return 0;
    const std::string* book = BookAt(index);
    TInkPos pos;
    if (!book || !HasInk(*book, ink, &pos)) return 0;
    *ref = TNInkRef{index, pos.page, pos.row, pos.col};
    return 1;
  });
}

// The returned text belongs to the cache entry; an ink that could not be loaded gives an empty
// string, not null.
const uint16_t* SlotGetInkDisplayNameW(const TNInkRef* ref) {
  return Guarded<const uint16_t*>(nullptr, [&]() -> const uint16_t* {
    CacheEntry* e = Entry(ref);
    return e ? reinterpret_cast<const uint16_t*>(e->displayName.c_str()) : nullptr;
  });
}

const char* SlotGetInkName(const TNInkRef* ref) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    CacheEntry* e = Entry(ref);
    return e ? e->name.c_str() : nullptr;
  });
}

// Inks with an opacity above 0.02 count as opaque; unloaded inks have opacity 0.
PIBool IsInkOpaque(const TNInkRef* ref) {
  CacheEntry* e = Entry(ref);
  return e && e->opacity > 0.02 ? 1 : 0;
}
PIBool SlotIsInkOpaque(const TNInkRef* ref) {
  return Guarded<PIBool>(0, [&] { return IsInkOpaque(ref); });
}

// The defaults stand in both for an unknown ref and for an exception.
const TNInkColorValues* SlotGetInkColorValues(const TNInkRef* ref) {
  return Guarded<const TNInkColorValues*>(&DefaultValues(), [&]() -> const TNInkColorValues* {
    CacheEntry* e = Entry(ref);
    return e ? &e->values : &DefaultValues();
  });
}

// The third argument is ignored; `output` must have room for three Lab values. Returns 1 when they
// were read.
int32_t SlotInkValues(const TNInkRef* ref, double* output, int32_t) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!ref || !output || !LoadBookList()) return 0;
    const std::string* book = BookAt(ref->book);
    const TIDB_Context& ctx = InkContext();
    if (!book || !ctx || !TIDB_BookExists(ctx, book->c_str())) return 0;
    TInk ink = TIDB_GetInk(ctx, book->c_str(), ref->a, ref->b, ref->c);
    if (!ink) return 0;
    int n = 0;
    bool exact = false;
    return TInk_GetValue(ink, "lab", output, 3, &n, &exact, 5, nullptr, nullptr, 0) == 0 ? 1 : 0;
  });
}

// One function per record mode: `true` lets the document record decide and lets it be written, and
// `false` skips the first record lookup.
template <bool UseRecord>
void SlotFindInkForName(const char* name, char* book, char* ink) {
  // Both buffers are cleared before any work, so a null name or an exception still leaves empty
  // strings.
  CopyOut("", book, kNameOut);
  CopyOut("", ink, kNameOut);
  if (!name) return;
  GuardedVoid([&] {
    std::string b, i;
    FindInkForName(name, &b, &i, UseRecord);
    CopyOut(b, book, kNameOut);
    CopyOut(i, ink, kNameOut);
  });
}

// Always returns 0. The output is cleared first, and a null book or ink is treated as empty.
int32_t SlotComposeInkDisplayName(const char* book, const char* ink, char* output) {
  if (!output) return 0;
  CopyOut("", output, kNameOut);
  GuardedVoid([&] { CopyOut(ComposeDisplayName(book ? book : "", ink ? ink : ""), output, kNameOut); });
  return 0;
}

// A null book means no book, which lets FindSwatchColor choose classic colors.
void SlotFindSwatchColor(const char* book, const char* ink, PISwatchColor* color, PIBool* flag,
                         PISwatchRef* swatch) {
  if (!ink) return;
  GuardedVoid([&] { FindSwatchColor(book ? book : "", ink, color, flag, swatch); });
}

void SlotUpdateSwatch(const TNInkRef* ref, PISwatchRef swatch) {
  GuardedVoid([&] { UpdateSwatch(ref, swatch); });
}

void SlotCreateSwatch(const TNInkRef* ref) {
  GuardedVoid([&] { CreateSwatch(ref); });
}

PIBool SlotBuildCustomColor(const TNInkRef* ref, PICustomColor* color) {
  return Guarded<PIBool>(0, [&] { return BuildCustomColor(ref, color); });
}

// Fills up to `count` refs with the inks of book `index` nearest to the given Lab color, sorted by
// difference. `formula` selects one of the five methods of DeltaENames, in the same order. Inks
// without Lab values are skipped. Returns the number written.
int32_t SlotFindClosestInks(int32_t index, double L, double a, double b, int32_t formula, int32_t count,
                            TNInkRef* refs, double* differences) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    // Any out-of-range argument or failed listing gives 0 before any output is touched.
    if (!refs || !differences || count <= 0 || formula < 0 || formula > 4 || !LoadBookList()) return 0;
    const std::string* book = BookAt(index);
    const TIDB_Context& ctx = InkContext();
    if (!book || !ctx) return 0;
    auto bk = ctx->Database().GetBook(*book, true);
    if (!bk) return 0;
    const double target[3] = {L, a, b};
    std::vector<std::pair<double, TInkPos>> found;
    for (const auto& [pos, ink] : bk->ListInks()) {
      double lab[3];
      int n = 0;
      bool exact = false;
      if (TInk_GetValue(ink, "lab", lab, 3, &n, &exact, 5, nullptr, nullptr, 0) != 0) continue;
      found.emplace_back(DeltaE(formula, target, lab), pos);
    }
    // A stable sort keeps inks with equal differences in the book's listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    int32_t n = std::min<int32_t>(count, static_cast<int32_t>(found.size()));
    for (int32_t i = 0; i < n; ++i) {
      const auto& [d, pos] = found[static_cast<std::size_t>(i)];
      refs[i] = TNInkRef{index, pos.page, pos.row, pos.col};
      differences[i] = d;
    }
    return n;
  });
}

// Needs no host suites, so it runs without a guard; the array is static and its five names match
// formulas 0 to 4.
const char* const* SlotDeltaENames(int32_t* count) {
  static const char* const kNames[] = {"CIELAB Delta E (Classic)", "Delta E 94", "Delta E 2000", "CMC(1:1)",
                                       "CMC(2:1)"};
  if (count) *count = 5;
  return kNames;
}

// `flag` is cleared first. It ends at 1 only when the ink's CMYK under D50 is reported exact.
void SlotProcessEquivalent(const char* name, double* values, PIBool* flag) {
  if (flag) *flag = 0;
  if (!name || !values) return;
  GuardedVoid([&] {
    std::string book, ink;
    FindInkForName(name, &book, &ink, true);
    const TIDB_Context& ctx = InkContext();
    if (!ctx || !HasInk(book, ink)) return;
    TInk t = TIDB_GetInkByName(ctx, book.c_str(), ink.c_str());
    double v[4] = {0, 0, 0, 0};
    int n = 0;
    bool exact = false;
    // The document's process space: its four-color process of the data tree.
    if (TInk_GetValue(t, "cmyk", v, 4, &n, &exact, 5, "CIE Illuminant D50", nullptr, 0) != 0) return;
    // Each component is stored as 1 minus the database value; for example, 0.25 becomes 0.75.
    for (int i = 0; i < 4; ++i) values[i] = 1.0 - v[i];
    if (flag) *flag = exact ? 1 : 0;
  });
}

// 1 only for a listed book whose name is a library identifier.
PIBool SlotIsLibraryBook(int32_t index) {
  return Guarded<PIBool>(0, [&]() -> PIBool {
    if (!LoadBookList()) return 0;
    const std::string* b = BookAt(index);
    return b && IsLibraryIdentifier(*b) ? 1 : 0;
  });
}

// The sources are tried in order: the listed book's display name, then "Process" for process inks,
// then the display name stored in the document record. Returns 1 when non-empty text was written.
PIBool SlotGetBookDisplayNameForColor(const char* name, uint16_t* text, int32_t length) {
  if (!name) return 0;
  // The buffer is cleared before any work, so a failed call leaves it empty.
  CopyOutW(u"", text, length);
  return Guarded<PIBool>(0, [&]() -> PIBool {
    std::string book, ink;
    FindInkForName(name, &book, &ink, true);
    // A book missing from the listing, or one without a display name, falls through to the next
    // source.
    if (IndexOfBook(book) >= 0) {
      std::string gui = GuiNameOf(book);
      if (!gui.empty()) {
        CopyOutW(Utf16(gui), text, length);
        return 1;
      }
    }
    if (book == kProcessBook) {
      CopyOutW(u"Process", text, length);
      return 1;
    }
    // This call creates a record for the color when none exists yet.
    HostDictionary rec = DocumentInkRecord(name, true);
    std::u16string gui = rec ? rec.Unicode(kRecordGui) : std::u16string();
    CopyOutW(gui, text, length);
    return gui.empty() ? 0 : 1;
  });
}

// 1 only for the four process names in exact case; the other arguments are ignored.
int32_t SlotProcessInkQuery(const char* name, int32_t, int32_t, void*, void*) {
  if (!name) return 0;
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"})
    if (std::strcmp(name, p) == 0) return 1;
  return 0;
}

// Returns 1 for a null argument, a missing document dictionary or an exception, and 0 otherwise.
int32_t SlotSetInkBookForName(const char* ink, const char* book) {
  if (!ink || !book) return 1;
  return Guarded<int32_t>(1, [&] { return SetInkBookForName(ink, book); });
}

// The third argument is ignored.
int32_t SlotSetInkBookForNameFlag(const char* ink, const char* book, int32_t) {
  return SlotSetInkBookForName(ink, book);
}

// Entry `index` of the document record: its color and book names; the count
// of records for a negative index.
int32_t SlotRecordQuery(int32_t index, char* name, int32_t nameLength, char* book, int32_t bookLength) {
  // Reads the record list without creating it, unlike DocumentInkRecord, so a document without
  // records gives 0 for every index.
  return Guarded<int32_t>(0, [&]() -> int32_t {
    RecordSuites s;
    HostDictionary doc = HostDictionary::OfCurrentDocument();
    if (!s.ok() || !doc) return 0;
    PIDictKey k = s.dict->Key(kRecordList);
    PIEntryRef e = nullptr;
    PIArrayRef array = nullptr;
    // The record list is read only when the key is known and its entry can be fetched.
    if (!k || !s.dict->IsKnown(doc.get(), k) || s.dict->GetEntry(doc.get(), k, &e) != 0 || !e) return 0;
    s.entry->ToArray(e, &array);
    s.entry->Release(e);
    if (!array) return 0;
    int32_t n = s.array->Size(array);
    // A negative index returns the record count. An index in range returns 1 after copying the
    // names. An out-of-range index returns 0.
    int32_t result = index < 0 ? n : 0;
    if (index >= 0 && index < n && s.array->GetEntry(array, index, &e) == 0 && e) {
      PIDictionaryRef d = nullptr;
      if (s.entry->ToDictionary(e, &d) == 0 && d) {
        HostDictionary rec(s.dict, d);
        if (name && nameLength > 0) CopyOut(rec.String(kRecordInk), name, static_cast<std::size_t>(nameLength));
        if (book && bookLength > 0) CopyOut(rec.String(kRecordBook), book, static_cast<std::size_t>(bookLength));
        result = 1;
      }
      s.entry->Release(e);
    }
    s.array->Release(array);
    return result;
  });
}

// Bad arguments give kPIBadParameterErr. A color engine or context that is not available gives the
// "!CMS" code, which is also the result of an exception.
PIErr SlotConvertName(const char* a, const char* b, char* output, int32_t length) {
  if (!a || !b || !output || length <= 0) return kPIBadParameterErr;
  return Guarded<PIErr>(FourCC("!CMS"), [&]() -> PIErr {
    if (!EnsureColorEngine() || !InkContext()) return FourCC("!CMS");
    // Only standard books convert the name; for other books the ink name is copied unchanged.
    std::string converted = IsStandardBook(a) ? StandardInkName(a, b) : std::string(b);
    CopyOut(converted, output, static_cast<std::size_t>(length));
    return 0;
  });
}

// Both caller arrays are resized to the number of standard title pairs, and entry i of each
// receives the first or second text of pair i.
PIErr SlotNamePairs(PIArrayRef first, PIArrayRef second) {
  if (!first || !second) return kPIBadParameterErr;
  return Guarded<PIErr>(FourCC("!CMS"), [&]() -> PIErr {
    if (!EnsureColorEngine() || !InkContext()) return FourCC("!CMS");
    auto* arr = HostSuite<PIArraySuite>(kPIArraySuite);
    auto* ent = HostSuite<PIEntrySuite>(kPIEntrySuite);
    if (!arr || !ent) return FourCC("!CMS");
    auto pairs = StandardBookTitles();
    arr->Resize(first, static_cast<int32_t>(pairs.size()));
    arr->Resize(second, static_cast<int32_t>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // The same code fills both arrays: the first array gets the pair's first text and the second
      // its second.
      for (auto [array, text] : {std::pair{first, &pairs[i].first}, std::pair{second, &pairs[i].second}}) {
        if (PIEntryRef e = ent->FromString(text->c_str())) {
          arr->SetEntry(array, static_cast<int32_t>(i), e);
          ent->Release(e);
        }
      }
    }
    return 0;
  });
}

// The color name is resolved as FindInkForName does with the record. With `true` the flag tests
// the book for being a standard book, with `false` for being a library identifier.
template <bool Standard>
PIBool SlotNameFlag(const char* name) {
  if (!name) return 0;
  return Guarded<PIBool>(0, [&]() -> PIBool {
    std::string book, ink;
    FindInkForName(name, &book, &ink, true);
    return (Standard ? IsStandardBook(book) : IsLibraryIdentifier(book)) ? 1 : 0;
  });
}

}  // namespace

// Forces the next LoadBookList to rescan the database. guiNames is rebuilt by that rescan, and the
// ink cache is left as it is.
void ClearInkBookLists() {
  auto& b = Books();
  b.local.clear();
  b.library.clear();
  b.standard.clear();
  b.displayNames.clear();
  b.listed = false;
}

std::vector<TNSlot> InkBookSlots() {
  // C++20 designated initializers must follow the declaration order of TNInkBookSuite, so the
  // order of these lines has to follow the suite's members.
  const TNInkBookSuite suite = {.CountInkBooks = &SlotCountInkBooks,
                                .GetInkBookDisplayName = &SlotGetInkBookDisplayName,
                                .GetInkBookName = &SlotGetInkBookName,
                                .FindInkBook = &SlotFindInkBook,
                                .BookProperty0 = &SlotBookProperty<0>,
                                .BookProperty1 = &SlotBookProperty<1>,
                                .BookProperty2 = &SlotBookProperty<2>,
                                .FindInkInBook = &SlotFindInkInBook,
                                .GetInkReference = &SlotGetInkReference,
                                .GetInkDisplayNameW = &SlotGetInkDisplayNameW,
                                .GetInkName = &SlotGetInkName,
                                .IsInkOpaque = &SlotIsInkOpaque,
                                .GetInkColorValues = &SlotGetInkColorValues,
                                .InkValues = &SlotInkValues,
                                .FindInkForName = &SlotFindInkForName<true>,
                                .ComposeInkDisplayName = &SlotComposeInkDisplayName,
                                .FindSwatchColor = &SlotFindSwatchColor,
                                .UpdateSwatch = &SlotUpdateSwatch,
                                .CreateSwatch = &SlotCreateSwatch,
                                .BuildCustomColor = &SlotBuildCustomColor,
                                .FindClosestInks = &SlotFindClosestInks,
                                .DeltaENames = &SlotDeltaENames,
                                .ProcessEquivalent = &SlotProcessEquivalent,
                                .IsLibraryBook = &SlotIsLibraryBook,
                                .GetBookDisplayNameForColor = &SlotGetBookDisplayNameForColor,
                                .FindInkForNameWithoutRecord = &SlotFindInkForName<false>,
                                .ProcessInkQuery = &SlotProcessInkQuery,
                                .SetInkBookForName = &SlotSetInkBookForName,
                                .RecordQuery = &SlotRecordQuery,
                                .SetInkBookForNameFlag = &SlotSetInkBookForNameFlag,
                                .ConvertName = &SlotConvertName,
                                .NamePairs = &SlotNamePairs,
                                .IsStandardBookColor = &SlotNameFlag<true>,
                                .IsLibraryBookColor = &SlotNameFlag<false>};
  // The suite table is handed to SlotsOf, whose result is returned to the caller.
  return SlotsOf(suite);
}

}  // namespace host
