// The registry of ink books and the TIDB_ call family.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "CMS/TIDB.h"
#include "CMS/internal/ink/Books.h"
#include "REUSE/guard.h"
#include "REUSE/message.h"
#include "REUSE/files.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"

// ---------------------------------------------------------------- library

TInkLibrary::TInkLibrary(std::string root, std::shared_ptr<IInkColorServices> color)
    : root_(std::move(root)), color_(color ? std::move(color) : InkBasicColorServices()) {
  KM_INFO("Loading Inks and Ink Books...");
  db_ = std::make_unique<TInkDatabase>(*this);
}

// The database is reset here, in the body, so its destructor, which writes the open JSON books,
// runs before any member of the library is destroyed.
TInkLibrary::~TInkLibrary() {
  KM_INFO("Unloading Inks and Ink Books...");
  db_.reset();
}

TInkDatabase& TInkLibrary::Database() { return *db_; }

// Builds root/location/subfolder/name.ext, with each "." in subfolder turned into "/": root
// "/lib", 'w', "idb.cdb", "reds", "ink" gives "/lib/w/idb/cdb/reds.ink". With escape off, a dot in
// the name must be followed by ext, ignoring case, and that extension is stripped: "reds.INK"
// gives the same path, "reds.txt" an empty one. A path of 1024 characters or more is also returned
// as empty.
std::string TInkLibrary::GetPath(char location, std::string_view subfolder, std::string_view name,
                                 std::string_view ext, bool escape) const {
  std::string file = escape ? km::EscapeName(name, km::kReservedFile) : std::string(name);
  if (!escape) {
    auto dot = file.rfind('.');
    if (dot != std::string::npos) {
      std::string_view own = std::string_view(file).substr(dot + 1);
      if (!km::EqualsNoCase(own, ext)) {
        std::string e(ext);
        KM_ERROR("TLibrary::GetPath() : File %s has wrong extension, should be %s", file.c_str(), e.c_str());
        return {};
      }
      file.resize(dot);
    }
  }
  std::string path = root_;
  path += '/';
  path += location;
  path += '/';
  for (char c : subfolder) path += c == '.' ? '/' : c;
  path += '/';
  path += file;
  path += '.';
  path += ext;
  if (path.size() >= 1024) return {};
  return path;
}

// The empty context is the failure value handed to km::Guard.
TIDB_Context TIDB_OpenLibrary(const std::string& root, std::shared_ptr<IInkColorServices> color) {
  return km::Guard("TIDB_OpenLibrary", TIDB_Context(),
                   [&] { return std::make_shared<TInkLibrary>(root, std::move(color)); });
}

// ---------------------------------------------------------------- database

bool TInkDatabase::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  // Upper-cases ASCII letters and compares byte by byte as unsigned; a prefix sorts before the
  // longer name. So "ab" sorts before "ABC", and "Ab" and "aB" are equal in this order.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = km::ToUpperAscii(a[i]), y = km::ToUpperAscii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

TInkDatabase::TInkDatabase(TInkLibrary& library)
    : lib_(library), factory_(std::make_unique<TInkBookJsonFactory>(library)) {}

// Only JSON books are handed to the factory here; RDB books in loaded_ are released without being
// written.
TInkDatabase::~TInkDatabase() {
  // Unsaved changes of open books are written on the way out.
  for (auto& [name, book] : loaded_)
    if (book->IsJson()) factory_->CloseBook(std::static_pointer_cast<TInkBookJson>(book));
}

void TInkDatabase::SetReadSmartColors(bool on) { factory_->smartColors = on; }

// Both names are refused as names of new books and as targets of a copy or a replacement.
bool TInkDatabase::IsReservedName(std::string_view name) {
  return km::EqualsNoCase(name, "none") || km::EqualsNoCase(name, "nonsaveable");
}

// Maps a title, compared without case, to its short book name; an unknown title gives nullopt.
// Several titles can map to one short name.
std::optional<std::string> TInkDatabase::ClassicBookName(std::string_view title) {
  // Titles of the classic books of the color-standard brand (older and newer
  // titles of one book share its short name).
  static const std::pair<const char*, const char*> kTable[] = {
      {"CHROMASET Formula Guide Coated", "cs_fg_c"},
      {"CHROMASET Formula Coated", "cs_fg_c"},
      {"CHROMASET Formula Guide Uncoated", "cs_fg_u"},
      {"CHROMASET Formula Uncoated", "cs_fg_u"},
      {"CHROMASET Formula Guide Matte", "cs_fg_m"},
      {"CHROMASET Solid Matte", "cs_fg_m"},
      {"CHROMASET Pastels & Neons Coated", "cs_pn_c"},
      {"CHROMASET Pastels Coated", "cs_pn_c"},
      {"CHROMASET Pastels & Neons Uncoated", "cs_pn_u"},
      {"CHROMASET Metallics Coated", "cs_met_c"},
      {"CHROMASET Premium Metallics Coated", "cs_met_c"},
      {"CHROMASET Color Bridge Coated", "cs_cb_c"},
      {"CHROMASET Color Bridge Uncoated", "cs_cb_u"},
      {"CHROMASET Process Bridge Coated", "cs_pb_c"},
      {"CHROMASET Extended Gamut Coated", "cs_xg_c"},
  };
  for (const auto& [t, n] : kTable)
    if (km::EqualsNoCase(title, t)) return std::string(n);
  return std::nullopt;
}

// Registers a name or updates its type. A new name is appended to known_ and all_; a known name
// keeps its place and its type changes only when type is 0 or above, so -1 never hides a type
// already recorded. Each per-type list is then purged of the name, ignoring case, and the name
// goes back into the list of its current type when that is 0 to 3. Empty names and "nonsaveable"
// are never registered.
void TInkDatabase::AddKnownName(const std::string& name, int type) {
  if (name.empty() || km::EqualsNoCase(name, "nonsaveable")) return;
  if (knownType_.count(name)) {
    if (type >= 0) knownType_[name] = type;
  } else {
    known_.push_back(name);
    knownType_[name] = type;
    all_.push_back(name);
  }
  for (auto& l : perType_)
    l.erase(std::remove_if(l.begin(), l.end(), [&](const std::string& s) { return km::EqualsNoCase(s, name); }),
            l.end());
  int t = knownType_[name];
  if (t >= 0 && t <= 3) perType_[t].push_back(name);
}

// Forgets a name in every list and map, and drops each display name that maps to it; no file is
// touched.
void TInkDatabase::RemoveKnownName(std::string_view name) {
  auto drop = [&](std::vector<std::string>& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](const std::string& s) { return km::EqualsNoCase(s, name); }),
            l.end());
  };
  drop(known_);
  drop(all_);
  for (auto& l : perType_) drop(l);
  if (auto it = knownType_.find(name); it != knownType_.end()) knownType_.erase(it);
  if (auto it = knownJson_.find(name); it != knownJson_.end()) knownJson_.erase(it);
  for (auto it = guiNames_.begin(); it != guiNames_.end();)
    it = km::EqualsNoCase(it->second, name) ? guiNames_.erase(it) : std::next(it);
}

// A temporary book is cleared only when the process that left it has ended and this database has
// not loaded it; its files go only after its registry entry is gone.
void TInkDatabase::RemoveAbandonedBooks() {
  std::vector<TInkBookJsonFactory::Entry> entries;
  if (!factory_->ListBooks(entries)) return;
  for (const auto& e : entries) {
    if (!IsTemporaryBookName(e.name) || !ProcessEnded(e.pid, e.host) || loaded_.count(e.name)) continue;
    KM_INFO("removing the temporary book %s left by process %ld", e.name.c_str(), e.pid);
    if (factory_->UnregisterBook(e.name)) RemoveFiles(e.name, true);
  }
}

// Rebuilds every name list from disk; loaded_ is left as it is. JSON books come first from the
// registry, so a JSON book hides an RDB book of the same name. RDB position files follow from 'w'
// and then 'r', and a name already seen is skipped, so a book in both trees is listed once. Loaded
// books not found on disk are added last, so they stay known.
void TInkDatabase::BuildNames() {
  RemoveAbandonedBooks();
  known_.clear();
  knownType_.clear();
  knownJson_.clear();
  all_.clear();
  for (auto& l : perType_) l.clear();
  guiNames_.clear();
  std::vector<TInkBookJsonFactory::Entry> entries;
  std::string why;
  // A registry that cannot be read is reported and the scan goes on with whatever entries were
  // listed.
  if (!factory_->ListBooks(entries, &why))
    KM_ERROR("TInkDatabase : book registry %s cannot be read: %s", factory_->RegistryPath("json").c_str(),
             why.c_str());
  for (const auto& e : entries) {
    AddKnownName(e.name, e.origin);
    knownJson_[e.name] = true;
    if (!e.guiName.empty() && !km::EqualsNoCase(e.guiName, e.name)) guiNames_[e.guiName] = e.name;
  }
  // Resource-database books: position files under "idb" in both trees.
  for (char loc : {'w', 'r'}) {
    std::string dir = lib_.Root() + "/" + loc + "/idb";
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    std::vector<std::string> files;
    while (dirent* ent = readdir(d)) files.emplace_back(ent->d_name);
    closedir(d);
    // Sorted, so names are registered in the same order whatever order readdir gives.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      constexpr std::string_view suffix = "_pos.res";
      // The name part between prefix and suffix must be non-empty: "cb__pos.res" is skipped, as
      // are "." and "..".
      if (f.size() <= 3 + suffix.size() || f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      std::string prefix = f.substr(0, 3);
      if (prefix != "cb_" && prefix != "sc_" && prefix != "ib_") continue;
      std::string name = km::UnescapeName(f.substr(3, f.size() - 3 - suffix.size()));
      if (knownJson_.count(name)) continue;
      // "sc_" files are type 2 and "cb_" and "ib_" files type 1, the same mapping as FindPosFile.
      AddKnownName(name, prefix == "sc_" ? 2 : 1);
      knownJson_[name] = false;
    }
  }
  for (const auto& [name, book] : loaded_)
    if (!knownType_.count(name)) {
      AddKnownName(book->GetBookName(), book->GetOrigin());
      knownJson_[name] = book->IsJson();
    }
  namesBuilt_ = true;
}

void TInkDatabase::Rescan() { BuildNames(); }

// The list is built on first use; after that only calls such as Rescan, CreateBook or RemoveBook
// change it.
const std::vector<std::string>& TInkDatabase::KnownNames() {
  if (!namesBuilt_) BuildNames();
  return known_;
}

// A negative type asks for all names; a type above 3 gets an empty list.
std::vector<std::string> TInkDatabase::NamesOfType(int type) {
  if (!namesBuilt_) BuildNames();
  if (type < 0) return all_;
  return type <= 3 ? perType_[type] : std::vector<std::string>();
}

// Does not build the names first; an unknown name gives -1.
int TInkDatabase::TypeOfKnown(std::string_view name) {
  auto it = knownType_.find(name);
  return it == knownType_.end() ? -1 : it->second;
}

// Made on first use with one page of one row and 1000 columns. It is not kept in loaded_; GetBook
// hands it out for "nonsaveable".
std::shared_ptr<TInkBook> TInkDatabase::Scratch() {
  if (!scratch_) {
    scratch_ = std::make_shared<TInkBookScratch>();
    scratch_->SetDimensions(1, 1, 1000);
  }
  return scratch_;
}

// The format comes from knownJson_, and a name missing there is tried as RDB. The RDB book starts
// at 1, 1, 1 and takes its real size from LoadPosFile; its type comes from the prefix of the
// position file found.
std::shared_ptr<TInkBook> TInkDatabase::LoadFromDisk(const std::string& name) {
  auto j = knownJson_.find(name);
  if (j != knownJson_.end() && j->second) {
    std::string why;
    auto book = factory_->OpenBook(name, &why);
    if (!book) KM_ERROR("TInkDatabase::GetBook : book %s: %s", name.c_str(), why.c_str());
    return book;
  }
  int type = 1;
  if (TInkBookRdb::FindPosFile(lib_, name, &type).empty()) return nullptr;
  auto book = std::make_shared<TInkBookRdb>(lib_, name, std::string(), 1, 1, 1, type);
  if (!book->LoadPosFile()) return nullptr;
  return book;
}

// Looks in this order: empty name, the scratch book, books already loaded, then known names. With
// load false a known but unloaded book still gives nullptr, so existence is tested with
// BookExists. A newly loaded book is kept under its own name, and its display name is recorded.
std::shared_ptr<TInkBook> TInkDatabase::GetBook(std::string_view name, bool load) {
  if (name.empty()) return nullptr;
  if (km::EqualsNoCase(name, "nonsaveable")) return Scratch();
  if (auto it = loaded_.find(name); it != loaded_.end()) return it->second;
  if (!namesBuilt_) BuildNames();
  auto it = knownType_.find(name);
  std::string n(name);
  if (it == knownType_.end()) {
    KM_ERROR("%s : Can not find book %s", "TInkDatabase::GetBook", n.c_str());
    return nullptr;
  }
  if (!load) return nullptr;
  auto book = LoadFromDisk(it->first);
  if (!book) {
    KM_ERROR("%s : Can not load book %s", "TInkDatabase::GetBook", n.c_str());
    return nullptr;
  }
  loaded_[book->GetBookName()] = book;
  if (!km::EqualsNoCase(book->GetGuiName(), book->GetBookName()) && !book->GetGuiName().empty())
    guiNames_[book->GetGuiName()] = book->GetBookName();
  return book;
}

// Same lookup order as GetBook, without loading anything; canonical gets the name as it is stored.
bool TInkDatabase::BookExists(std::string_view name, std::string* canonical) {
  if (name.empty()) return false;
  if (km::EqualsNoCase(name, "nonsaveable")) {
    if (canonical) *canonical = "nonsaveable";
    return true;
  }
  if (auto it = loaded_.find(name); it != loaded_.end()) {
    if (canonical) *canonical = it->second->GetBookName();
    return true;
  }
  if (!namesBuilt_) BuildNames();
  auto it = knownType_.find(name);
  if (it == knownType_.end()) return false;
  if (canonical) *canonical = it->first;
  return true;
}

bool TInkDatabase::CreateBook(std::string_view name, std::string_view guiName, int pages, int rows, int cols, int type,
                              bool json, std::string_view extra) {
  if (name.empty()) return false;
  if (!namesBuilt_) BuildNames();
  // The name is compared without case with every known name, then with the loaded books.
  for (const auto& k : known_)
    if (km::EqualsNoCase(k, name)) {
      KM_ERROR(" %s : Can not add book %s to db , exists already ", "CreateBook", k.c_str());
      return false;
    }
  if (loaded_.count(name)) {
    std::string n(name);
    KM_ERROR(" %s : Can not add book %s to db , exists already ", "CreateBook", n.c_str());
    return false;
  }
  if (IsReservedName(name)) {
    KM_ERROR("Reserved book name");
    return false;
  }
  if (!BookDimensionsFit(pages, rows, cols)) {
    KM_ERROR(" %s : Invalid dimensions", "CreateBook");
    return false;
  }
  if (type < 0 || type > 3) {
    KM_ERROR(" %s : Invalid ink book type", "CreateBook");
    return false;
  }
  // Type 3 books exist only in the JSON format.
  if (type == 3 && !json) {
    KM_ERROR(" %s : RDB format is not supported for cloud books", "CreateBook");
    return false;
  }
  std::shared_ptr<TInkBook> book;
  if (json) {
    book = factory_->CreateBook(name, pages, rows, cols, type, guiName, extra);
  } else {
    auto rdb = std::make_shared<TInkBookRdb>(lib_, std::string(name), std::string(guiName), pages, rows, cols, type);
    // An RDB book is saved at once, so its files exist as soon as it is created; a book in error
    // or a failed save gives no book.
    if (!rdb->HasError() && rdb->Save() == 0) book = rdb;
  }
  if (!book || book->HasError()) return false;
  loaded_[book->GetBookName()] = book;
  AddKnownName(book->GetBookName(), type);
  knownJson_[book->GetBookName()] = json;
  if (!guiName.empty() && !km::EqualsNoCase(guiName, name)) guiNames_[std::string(guiName)] = book->GetBookName();
  return true;
}

// Closing "nonsaveable" succeeds with no effect. A JSON book is written through the factory unless
// it is write-protected; the book then leaves loaded_ and is read from disk again on its next use.
int TInkDatabase::CloseBook(std::string_view name) {
  auto it = loaded_.find(name);
  if (it == loaded_.end()) {
    if (km::EqualsNoCase(name, "nonsaveable")) return 0;
    std::string n(name);
    KM_ERROR(" %s : book %s doesn't exist in the list of loaded books", "CloseBook", n.c_str());
    return -1;
  }
  if (it->second->IsJson() && !it->second->IsWriteProtected())
    factory_->CloseBook(std::static_pointer_cast<TInkBookJson>(it->second));
  loaded_.erase(it);
  return 0;
}

namespace {
void RemoveFile(const std::string& path) {
  if (!path.empty()) unlink(path.c_str());
}
}  // namespace

// Reads protection and origin of a book that is not loaded. origin starts as the known type. For a
// JSON book the files are tried in 'w' then 'r', main file before backup, and the first one that
// parses as a JSON object decides; false means that none of them read.
bool TInkDatabase::StoredProtection(const std::string& name, bool& writeProtected, int& origin) {
  writeProtected = false;
  origin = TypeOfKnown(name);
  if (knownJson_.count(name) && knownJson_[name]) {
    // The book file, else its backup: any version that still reads tells.
    for (char loc : {'w', 'r'})
      for (const char* ext : {"json", "bck"}) {
        auto text = km::ReadFile(lib_.GetPath(loc, "idb.inks", name, ext));
        if (!text) continue;
        nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
        if (!doc.is_object()) continue;
        auto wp = doc.find("writeProtected");
        auto version = doc.find("versionNumber");
        auto type = doc.find("origin");
        writeProtected = (wp != doc.end() && wp->is_boolean() && wp->get<bool>()) ||
                         (version != doc.end() && version->is_number_integer() && version->get<std::int64_t>() > 17001);
        if (type != doc.end() && type->is_number_integer()) origin = static_cast<int>(type->get<std::int64_t>());
        return true;
      }
    return false;
  }
  // For an RDB book only "write_protected" of General is read; origin is set from the prefix of
  // the file found.
  std::string path = TInkBookRdb::FindPosFile(lib_, name, &origin);
  km::rdb::Database db = km::rdb::Database::Open();
  if (path.empty() || !db || db.OpenFile(path) != 1) return false;
  auto wp = db.GetInt("General", "write_protected");
  writeProtected = wp && *wp != 0;
  return true;
}

// Removes only files in 'w'; files in 'r' stay. A JSON book loses each listed extension in both
// folders; an RDB book loses every staged file with its temporary file, and then the commit mark.
// Failing unlinks are ignored.
void TInkDatabase::RemoveFiles(const std::string& name, bool json) {
  if (json) {
    for (const char* ext : {"json", "bck", "tmp", "commit"}) {
      RemoveFile(lib_.GetPath('w', "idb.inks", name, ext));
      RemoveFile(lib_.GetPath('w', "idb.tintsandoverprints", name, ext));
    }
    return;
  }
  // The probe is used for its paths only; its type does not matter, since Files lists both
  // prefixes.
  TInkBookRdb probe(lib_, name, {}, 1, 1, 1, 1);
  for (const TStagedFile& f : probe.Files(km::EscapeName(name, km::kReservedFile))) {
    RemoveFile(f.target);
    RemoveFile(f.tmp);
  }
  RemoveFile(probe.CommitPath());
}

// The book is loaded when it can be, so its own flag and origin decide; a protected book of origin
// 2 can still be removed.
int TInkDatabase::RemoveBook(std::string_view name) {
  if (!namesBuilt_) BuildNames();
  std::string n(name);
  if (!knownType_.count(name) && !loaded_.count(name)) {
    KM_ERROR("Error in %s : book %s is not in the list of books ", "TInkDatabase::RemoveBook", n.c_str());
    return -1;
  }
  // GetBook also puts the book into loaded_, from which it is erased again below.
  auto book = GetBook(name, true);
  std::string canonical = book ? book->GetBookName() : n;
  if (auto it = knownType_.find(name); !book && it != knownType_.end()) canonical = it->first;
  bool writeProtected = false;
  int origin = -1;
  if (book) {
    writeProtected = book->IsWriteProtected();
    origin = book->GetOrigin();
  } else if (!StoredProtection(canonical, writeProtected, origin)) {
    // No file of it reads at all: nothing is left to protect.
    writeProtected = false;
  }
  if (writeProtected && origin != 2) {
    KM_ERROR("Error in %s : book %s read-only", "TInkDatabase::RemoveBook", n.c_str());
    return -1;
  }
  bool json = book ? book->IsJson() : knownJson_.count(name) && knownJson_[n];
  if (auto it = loaded_.find(name); it != loaded_.end()) loaded_.erase(it);
  // A JSON book's files go only after it leaves the registry; if that fails the files stay, though
  // the book has already left loaded_.
  if (json && !factory_->UnregisterBook(canonical)) return -1;
  RemoveFiles(canonical, json);
  RemoveKnownName(canonical);
  return 0;
}

// Forgets a book in memory only; no file is removed. It returns 0 when the name is known, loaded
// or not, and also when a loaded book is unknown.
int TInkDatabase::DestroyBook(std::string_view name) {
  std::string n(name);
  if (!namesBuilt_) BuildNames();
  bool known = knownType_.count(name) > 0;
  auto it = loaded_.find(name);
  if (!known) KM_ERROR("Error in %s : book %s is not in the list of books ", "DestroyBook", n.c_str());
  if (it == loaded_.end()) {
    KM_ERROR("Error in %s : book %s is not in the list of loaded books ", "DestroyBook", n.c_str());
    if (!known) return -1;
  } else {
    loaded_.erase(it);
  }
  RemoveKnownName(name);
  return 0;
}

// Saves the loaded book; "nonsaveable" succeeds without any write.
int TInkDatabase::FlushBook(std::string_view name) {
  if (km::EqualsNoCase(name, "nonsaveable")) return 0;
  auto it = loaded_.find(name);
  if (it == loaded_.end()) {
    std::string n(name);
    KM_ERROR("%s : inkbook %s is not loaded", "FlushBook", n.c_str());
    return -1;
  }
  return it->second->Save();
}

// Classic titles are mapped first, except for types 2 and 3; then recorded display names; any
// other name is returned as given and taken as a file name.
std::string TInkDatabase::GetBookFileName(std::string_view guiName, int type) {
  if (!namesBuilt_) BuildNames();
  if (type != 2 && type != 3)
    if (auto classic = ClassicBookName(guiName)) return *classic;
  auto it = guiNames_.find(guiName);
  return it == guiNames_.end() ? std::string(guiName) : it->second;
}

// Writes a copy of source under a new target name; source stays loaded with its own state. A
// target equal to source, ignoring case, is refused.
int TInkDatabase::FlushBookAs(std::string_view source, std::string_view target, std::string_view guiName,
                              const TInkProgress& progress) {
  if (source.empty() || target.empty()) return -1;
  if (!BookExists(source)) return -1;
  if (!km::EqualsNoCase(source, target) && IsReservedName(target)) {
    KM_ERROR("Reserved book name");
    return -1;
  }
  if (km::EqualsNoCase(source, target)) return -1;
  std::string t(target);
  // From the scratch book only the target name is registered, with its type if one is already
  // known; no file is written.
  if (km::EqualsNoCase(source, "nonsaveable")) {
    AddKnownName(t, TypeOfKnown(t));
    return 0;
  }
  if (BookExists(target)) {
    KM_ERROR("%s : Book %s exists already.", "FlushBookAs", t.c_str());
    return -1;
  }
  auto book = GetBook(source, true);
  if (!book) return -1;
  // The display name may not already belong to another existing book.
  if (GuiNameTaken(guiName, target, book->GetOrigin(), "FlushBookAs")) return -1;
  if (!namesBuilt_) BuildNames();
  if (book->SaveAs(target, guiName, progress) != 0) return -1;
  NoteSaved(t, *book, guiName);
  return 0;
}

// A display name is taken when it maps to an existing book other than target; an empty display
// name is never taken.
bool TInkDatabase::GuiNameTaken(std::string_view guiName, std::string_view target, int type, const char* op) {
  if (guiName.empty()) return false;
  std::string mapped = GetBookFileName(guiName, type);
  if (km::EqualsNoCase(mapped, target) || !BookExists(mapped)) return false;
  std::string g(guiName);
  KM_ERROR("%s : Book %s exists already.", op, g.c_str());
  return true;
}

void TInkDatabase::NoteSaved(const std::string& name, const TInkBook& book, std::string_view guiName) {
  AddKnownName(name, book.GetOrigin());
  knownJson_[name] = book.IsJson();
  if (!guiName.empty() && !km::EqualsNoCase(guiName, name)) guiNames_[std::string(guiName)] = name;
}

// Writes source's contents under target, which may already exist. An existing target's protection
// is checked as for RemoveBook before anything is written.
int TInkDatabase::ReplaceBook(std::string_view source, std::string_view target, std::string_view guiName,
                              bool writeProtected, const TInkProgress& progress) {
  if (source.empty() || target.empty() || !BookExists(source) || km::EqualsNoCase(source, "nonsaveable")) return -1;
  if (km::EqualsNoCase(source, target)) return -1;
  if (IsReservedName(target)) {
    KM_ERROR("Reserved book name");
    return -1;
  }
  auto book = GetBook(source, true);
  if (!book) return -1;
  if (!namesBuilt_) BuildNames();
  std::string existing;
  const bool exists = BookExists(target, &existing);
  // Without an existing book the target name is written as given.
  if (!exists) existing = std::string(target);
  if (GuiNameTaken(guiName, target, book->GetOrigin(), "ReplaceBook")) return -1;
  // The book replaced: its protection as for a removal, its format for the files that go.
  bool oldProtected = false, oldJson = book->IsJson();
  if (exists) {
    int oldOrigin = TypeOfKnown(existing);
    oldJson = knownJson_.count(existing) && knownJson_[existing];
    if (auto it = loaded_.find(existing); it != loaded_.end()) {
      oldProtected = it->second->IsWriteProtected();
      oldOrigin = it->second->GetOrigin();
      oldJson = it->second->IsJson();
    } else {
      StoredProtection(existing, oldProtected, oldOrigin);
    }
    if (oldProtected && oldOrigin != 2) {
      KM_ERROR("Error in %s : book %s read-only", "ReplaceBook", existing.c_str());
      return -1;
    }
  }
  // Written under existing, the stored spelling of target when target already exists.
  if (book->ReplaceAs(existing, guiName, progress, writeProtected) != 0) return -1;
  if (exists) {
    // The old loaded copy of the target is dropped, so the next GetBook reads the new files.
    loaded_.erase(existing);
    if (oldJson != book->IsJson()) {
      // The new book is complete in its own format; the old one's files go after it.
      if (oldJson) factory_->UnregisterBook(existing);
      RemoveFiles(existing, oldJson);
    }
    // The target's old entries go, and NoteSaved below records it again with the new book's type
    // and format.
    RemoveKnownName(existing);
  }
  NoteSaved(existing, *book, guiName);
  return 0;
}

// Turning protection on is written by the book itself; turning it off is also followed by a flush
// of the book.
int TInkDatabase::SetWriteProtected(std::string_view name, bool on) {
  std::string n(name);
  auto book = GetBook(name, true);
  if (!book || book->SetWriteProtected(on) != 0) {
    KM_ERROR("%s : Can not set write-protected flag on book %s", "SetWriteProtected", n.c_str());
    return -1;
  }
  if (!book->IsWriteProtected() && FlushBook(book->GetBookName()) != 0) {
    KM_ERROR("%s : Can not set write-protected flag on book %s (error saving)", "SetWriteProtected", n.c_str());
    return -1;
  }
  return 0;
}

int TInkDatabase::AddInk(std::string_view bookName, TInkPos pos, std::string_view inkName, const TInk& ink,
                         bool replace) {
  inkName = StoredInkName(inkName);  // the name the ink keeps is the one it is found by
  auto book = GetBook(bookName, true);
  std::string b(bookName), i(inkName);
  auto fail = [&] {
    KM_ERROR("%s : Error adding ink %s at position %d %d %d in book %s", "AddInk", i.c_str(), pos.page, pos.row,
             pos.col, b.c_str());
    return -1;
  };
  if (!book) return fail();
  int p, r, c;
  book->GetDimensions(p, r, c);
  // An explicit place is checked against the book's size here; an automatic one passes on for the
  // book to place.
  bool inside = pos.page >= 0 && pos.page < p && pos.row >= 0 && pos.row < r && pos.col >= 0 && pos.col < c;
  if (!pos.IsAuto() && !inside) return fail();
  if (book->AddInk(ink, pos, inkName, replace) != 0) return fail();
  return 0;
}

TInk TInkDatabase::GetInk(std::string_view bookName, TInkPos pos) {
  auto book = GetBook(bookName, true);
  TInk ink = book ? book->GetInk(pos) : TInk();
  if (!ink) {
    std::string b(bookName);
    KM_ERROR("%s : Can not find ink at position %d %d %d in book %s", "GetInk", pos.page, pos.row, pos.col, b.c_str());
  }
  return ink;
}

TInk TInkDatabase::GetInkByName(std::string_view bookName, std::string_view inkName, TInkPos* pos) {
  inkName = StoredInkName(inkName);
  auto book = GetBook(bookName, true);
  if (!book) {
    std::string b(bookName);
    KM_ERROR("%s : Can not find book %s ", "idb_get_ink", b.c_str());
    return TInk();
  }
  return book->FindInk(inkName, pos);
}

int TInkDatabase::RemoveInkFromBook(std::string_view bookName, std::string_view inkName) {
  inkName = StoredInkName(inkName);
  auto book = GetBook(bookName, true);
  if (!book || book->RemoveInk(inkName) != 0) {
    std::string b(bookName), i(inkName);
    KM_ERROR("%s : Can not find ink %s in book %s", "RemoveInkFromBook", i.c_str(), b.c_str());
    return -1;
  }
  return 0;
}

// Rows and columns stay as they are; the book decides whether the new page count fits its inks.
int TInkDatabase::SetNrOfPagesInBook(std::string_view bookName, int pages) {
  auto book = GetBook(bookName, true);
  int p = 0, r = 0, c = 0;
  if (book) book->GetDimensions(p, r, c);
  if (!book || book->SetDimensions(pages, r, c) != 0) {
    std::string b(bookName);
    KM_ERROR("%s : Can not set number of pages in book %s", "SetNrOfPagesInBook", b.c_str());
    return -1;
  }
  return 0;
}

// Each known book is loaded to report on it, in case-insensitive order; a book that does not load
// is listed with its known type and -1 inks.
std::vector<TInkBookInfo> TInkDatabase::ListBooks() {
  if (!namesBuilt_) BuildNames();
  std::vector<TInkBookInfo> out;
  std::vector<std::string> names = known_;
  std::sort(names.begin(), names.end(), NoCaseLess());
  for (const auto& n : names) {
    auto book = GetBook(n, true);
    TInkBookInfo info;
    info.name = n;
    if (book) {
      info.name = book->GetBookName();
      info.guiName = book->GetGuiName();
      info.type = book->GetOrigin();
      info.json = book->IsJson();
      info.writeProtected = book->IsWriteProtected();
      info.inks = book->GetNrOfInks();
    } else {
      info.type = TypeOfKnown(n);
      info.inks = -1;
    }
    out.push_back(std::move(info));
  }
  return out;
}

// ---------------------------------------------------------------- TIDB_

namespace {

// A null context gives a null database.
TInkDatabase* Db(const TIDB_Context& ctx) { return ctx ? &ctx->Database() : nullptr; }

// A name counts only when it is non-null and non-empty.
bool Named(const char* s) { return s && *s; }

// A call that names a book first checks that the book exists.
TInkDatabase* DbWithBook(const TIDB_Context& ctx, const char* book) {
  TInkDatabase* db = Db(ctx);
  if (!db || !Named(book) || !db->BookExists(book)) return nullptr;
  return db;
}

// The boundary of the TIDB_ calls; an allocation failure in the ink
// database's own words.
template <class F, class R>
R Guard(R failure, F&& f) noexcept {
  // Runs f under km::Guard with the given failure value; the handler reports an allocation failure
  // as "Can not malloc!" and anything else with the call's name.
  return km::Guard("TIDB", failure, std::forward<F>(f), [](const char* call, const char* what) {
    if (what == km::kNoMemory) KM_ERROR("Can not malloc!");
    else KM_ERROR("%s : %s", call, what);
  });
}

// Process names are compared without case; values in these spaces are passed on without scaling in
// TIDB_NewColorInk.
bool IsConnectionSpace(std::string_view p) {
  return km::EqualsNoCase(p, "spec") || km::EqualsNoCase(p, "lab") || km::EqualsNoCase(p, "xyz") ||
         km::EqualsNoCase(p, "lab_wp");
}

// Maps intents 0 and 1 to 3 and 5, and passes every other value unchanged.
int TranslateIntent(int intent) {
  if (intent == 0) return 3;
  if (intent == 1) return 5;
  return intent;
}

}  // namespace

bool TIDB_BookExists(const TIDB_Context& ctx, const char* book) {
  return Guard(false, [&] { return DbWithBook(ctx, book) != nullptr; });
}

int TIDB_CreateBook(const TIDB_Context& ctx, const char* name, const char* guiName, int pages, int rows, int cols,
                    int type, bool json, const char* extra) {
  return Guard(-1, [&] {
    TInkDatabase* db = Db(ctx);
    if (!db || !Named(name)) return -1;
    return db->CreateBook(name, guiName ? guiName : "", pages, rows, cols, type, json, extra ? extra : "") ? 0 : -1;
  });
}

int TIDB_GetFreePositionAtEnd(const TIDB_Context& ctx, const char* bookName, int* page, int* row, int* col) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, bookName);
    // All three output pointers are required; they are written only on success.
    if (!db || !page || !row || !col) return -1;
    auto book = db->GetBook(bookName, true);
    TInkPos p;
    if (!book || !book->GetFreePositionAtEnd(p)) return -1;
    *page = p.page;
    *row = p.row;
    *col = p.col;
    return 0;
  });
}

// Adds a page by setting the page count one higher; it fails when SetDimensions does, as on a
// protected book.
int TIDB_AddPage(const TIDB_Context& ctx, const char* bookName) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, bookName);
    if (!db) return -1;
    auto book = db->GetBook(bookName, true);
    if (!book) return -1;
    int p, r, c;
    book->GetDimensions(p, r, c);
    return db->SetNrOfPagesInBook(bookName, p + 1);
  });
}

int TIDB_AddInk(const TIDB_Context& ctx, const char* book, int page, int row, int col, const TInk& ink,
                const char* inkName, bool replace) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    if (!db || !Named(inkName) || !ink) return -1;
    return db->AddInk(book, TInkPos{page, row, col}, inkName, ink, replace);
  });
}

int TIDB_AddRealInk(const TIDB_Context& ctx, const char* book, int page, int row, int col, int nTints,
                    const double* percentages, const TColorRecord* onWhite, const TColorRecord* onGrey,
                    const TColorRecord* onBlack, const char* inkName, bool replace, const char* mc) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    // At least one tint and its percentages are required; each color record below is checked with
    // its own message.
    if (!db || !Named(inkName) || nTints <= 0 || !percentages) return -1;
    if (!onWhite) {
      KM_ERROR("problem in copying colour on white");
      return -1;
    }
    if (!onGrey) {
      KM_ERROR("problem in copying colour on grey");
      return -1;
    }
    if (!onBlack) {
      KM_ERROR("problem in copying colour on black");
      return -1;
    }
    TInk ink(inkName, book, nTints, percentages, onWhite, onGrey, onBlack, false);
    // The new ink gets the context's color services before it is added.
    ink.Rep()->context = ctx->Color();
    ink.SetMeasurementCondition(mc ? mc : "");
    return db->AddInk(book, TInkPos{page, row, col}, inkName, ink, replace);
  });
}

TInk TIDB_NewColorInk(const TIDB_Context& ctx, const char* process, const double* values, int nValues, double opacity,
                      const char* inkName, int options, const char* mc) {
  (void)options;
  return Guard(TInk(), [&]() -> TInk {
    TInkDatabase* db = Db(ctx);
    // At most 4096 values are taken; the process must be named.
    if (!db || !Named(process) || !values || nValues <= 0 || nValues > 4096) return TInk();
    const auto& svc = ctx->Color();
    std::vector<double> v(values, values + nValues);
    if (!IsConnectionSpace(process)) {
      if (!svc->HasProcess(process)) {
        KM_ERROR("TIDB_NewColorInk : process %s could not be made", process);
        return TInk();
      }
      double lo = 0.0, hi = 1.0;
      svc->ValueRange(process, lo, hi);
      // Each value is clamped to 0..1 and then mapped into the process's range: with a range of 0
      // to 100, 0.25 gives 25 and 1.5 gives 100.
      for (double& x : v) x = lo + std::clamp(x, 0.0, 1.0) * (hi - lo);
    }
    TInk ink(v, process, std::clamp(opacity, 0.0, 1.0));
    ink.Rep()->context = svc;
    ink.SetName(inkName ? inkName : "");
    ink.SetGroupName("nonsaveable");
    ink.SetMeasurementCondition(mc ? mc : "");
    auto scratch = db->Scratch();
    // An unnamed ink is named after the address of its representation, so each unnamed ink gets
    // its own scratch entry; a named ink replaces any scratch ink of that name.
    std::string key = inkName && *inkName ? inkName : km::Format("ink %p", static_cast<void*>(ink.Rep()));
    if (!inkName || !*inkName) ink.SetName(key);
    if (scratch->AddInk(ink, TInkPos{}, key, true) != 0) return TInk();
    ink.SetBookLink(scratch);
    return ink;
  });
}

int TIDB_FlushBookAs(const TIDB_Context& ctx, const char* source, const char* target, const char* guiName,
                     TIDB_ProgressFn progress, void* data) {
  return Guard(-1, [&] {
    TInkDatabase* db = Db(ctx);
    if (!db || !Named(source) || !Named(target)) return -1;
    TInkProgress p;
    // The C callback and its data pointer are wrapped into a TInkProgress only when a callback is
    // given.
    if (progress) p = [progress, data](int percent, const char* text) { return progress(data, percent, text); };
    return db->FlushBookAs(source, target, guiName ? guiName : "", p);
  });
}

int TIDB_ReplaceBook(const TIDB_Context& ctx, const char* source, const char* target, const char* guiName,
                     int writeProtected, TIDB_ProgressFn progress, void* data) {
  return Guard(-1, [&] {
    TInkDatabase* db = Db(ctx);
    if (!db || !Named(source) || !Named(target)) return -1;
    TInkProgress p;
    if (progress) p = [progress, data](int percent, const char* text) { return progress(data, percent, text); };
    return db->ReplaceBook(source, target, guiName ? guiName : "", writeProtected != 0, p);
  });
}

int TIDB_FlushBook(const TIDB_Context& ctx, const char* book) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db ? db->FlushBook(book) : -1;
  });
}

int TIDB_CloseBook(const TIDB_Context& ctx, const char* book) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db ? db->CloseBook(book) : -1;
  });
}

int TIDB_RemoveBook(const TIDB_Context& ctx, const char* book) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db ? db->RemoveBook(book) : -1;
  });
}

int TIDB_SetWriteProtected(const TIDB_Context& ctx, const char* book, int on) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db ? db->SetWriteProtected(book, on != 0) : -1;
  });
}

// out must hold at least 256 bytes: names of up to 255 characters are copied with their
// terminator, longer ones fail and nothing is copied.
int TIDB_GetBookFileName(const TIDB_Context& ctx, const char* guiName, char* out, int type) {
  return Guard(-1, [&] {
    TInkDatabase* db = Db(ctx);
    if (!db || !Named(guiName) || !out) return -1;
    std::string n = db->GetBookFileName(guiName, type);
    if (n.size() > 255) return -1;
    std::memcpy(out, n.c_str(), n.size() + 1);
    return 0;
  });
}

int TIDB_GetNrOfInks(const TIDB_Context& ctx, const char* bookName) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, bookName);
    auto book = db ? db->GetBook(bookName, true) : nullptr;
    return book ? book->GetNrOfInks() : -1;
  });
}

TInk TIDB_GetInk(const TIDB_Context& ctx, const char* book, int page, int row, int col) {
  return Guard(TInk(), [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db ? db->GetInk(book, TInkPos{page, row, col}) : TInk();
  });
}

TInk TIDB_GetInkByName(const TIDB_Context& ctx, const char* book, const char* inkName) {
  return Guard(TInk(), [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db && Named(inkName) ? db->GetInkByName(book, inkName) : TInk();
  });
}

int TIDB_RemoveInk(const TIDB_Context& ctx, const char* book, const char* inkName) {
  return Guard(-1, [&] {
    TInkDatabase* db = DbWithBook(ctx, book);
    return db && Named(inkName) ? db->RemoveInkFromBook(book, inkName) : -1;
  });
}

int TInk_GetValue(const TInk& ink, const char* process, double* values, int maxValues, int* nValues, bool* exact,
                  int intent, const char* illuminant, const char* observer, int options) {
  return Guard(-1, [&] {
    // An empty ink, an unnamed process, a null buffer or no room at all is refused.
    if (!ink || !Named(process) || !values || maxValues <= 0) return -1;
    if (intent == -1) {
      KM_ERROR("TInk_GetValue : illegal rendering intent");
      return -1;
    }
    std::vector<double> v;
    if (ink.GetValue(process, v, exact, illuminant ? illuminant : "", observer ? observer : "",
                     TranslateIntent(intent), options) != 0)
      return -1;
    // More values than maxValues fails with nothing copied; nValues is optional.
    if (static_cast<int>(v.size()) > maxValues) return -1;
    std::copy(v.begin(), v.end(), values);
    if (nValues) *nValues = static_cast<int>(v.size());
    return 0;
  });
}

int TInk_GetRGBValue(const TInk& ink, double rgb[3], int intent) {
  return Guard(-1, [&] {
    if (!ink || !rgb) return -1;
    if (intent == -1) {
      KM_ERROR("TInk_GetRGBValue : illegal rendering intent");
      return -1;
    }
    std::vector<double> v;
    bool exact = false;
    // Asks for the "calibrator" process under D50 and takes the first three values; fewer than
    // three fails.
    if (ink.GetValue("calibrator", v, &exact, "CIE Illuminant D50", "", TranslateIntent(intent), 0) != 0 ||
        v.size() < 3)
      return -1;
    std::copy_n(v.begin(), 3, rgb);
    return 0;
  });
}
