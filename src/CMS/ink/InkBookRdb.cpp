// Resource-database ink books: the position file ("cb_", "sc_" or "ib_" +
// escaped book name + "_pos.res" in "idb") says how the book is laid out and
// where each ink stands; the inks themselves are kept, in their stream form,
// in the color database's group file "idb/cdb/<colourgroup>.ink".
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"
#include "platform/platform.h"

namespace {

// True when the path is non-empty and stat succeeds on it; a directory of that name counts too,
// since only the result of stat is checked.
bool FileExists(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

// Parses a whole decimal int. Leading blanks are taken as strtol takes them and trailing blanks or
// tabs are allowed, but anything else after the digits is rejected, and out is left untouched on
// any failure. For example "12 \t" gives 12, while "12x", "" and "3000000000" all fail, the last
// through the range check even where long is wider than int.
bool ToInt(const std::string& s, int& out) {
  char* end = nullptr;
  // errno is cleared first so that an ERANGE seen afterwards comes from this strtol call and not
  // from an earlier one.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  out = static_cast<int>(v);
  return true;
}

// An ink's name as its topic (and "inkname" item) writes it: the stream
// escaping, and also every blank that the reader would fold or drop (leading,
// trailing, in a run) and control characters, so that the name reads back.
std::string EscapedInkName(std::string_view inkName) {
  // The stream escaping comes first. The loop below works on its output, so the neighbours it
  // checks for a lone blank are those of the escaped text.
  std::string esc = km::EscapeName(inkName, km::kReservedStream);
  std::string out;
  out.reserve(esc.size() + 8);
  for (std::size_t i = 0; i < esc.size(); ++i) {
    const auto c = static_cast<unsigned char>(esc[i]);
    // A blank is kept only when it stands alone between two non-blanks. For example "A B" stays as
    // it is, while " A", "A " and "A  B" become "%20A", "A%20" and "A%20%20B".
    const bool loneBlank = c == ' ' && i > 0 && i + 1 < esc.size() && esc[i - 1] != ' ' && esc[i + 1] != ' ';
    if ((c == ' ' && !loneBlank) || c < 0x20 || c == 0x7f) {
      out += km::Format("%%%02x", c);
    } else {
      out += esc[i];
    }
  }
  return out;
}

// The topic of an ink. A name whose topic would pass the file's limit on
// names is cut (never inside an escape) and told apart by a hash of the whole
// name, which then stands in the topic's item "inkname".
std::string TopicName(std::string_view inkName, bool* cut) {
  std::string esc = EscapedInkName(inkName);
  *cut = esc.size() > km::rdb::kMaxName;
  if (!*cut) return esc;
  // The hash runs over the raw name, not the escaped one, so two long names that share the kept
  // prefix still get different suffixes unless their hashes collide.
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : inkName) h = (h ^ c) * 16777619u;
  // Nine characters are kept free for the "~" and the eight hex digits of the suffix, so without a
  // dropped escape the topic is exactly kMaxName long.
  std::size_t keep = km::rdb::kMaxName - 9;
  // The cut treats an escape as three characters that start with "%". If one begins at either of
  // the last two kept places it would be split, so the cut moves back to just before its "%"; with
  // an escape at keep - 2, two characters go and the topic then ends before that escape.
  if (keep >= 1 && esc[keep - 1] == '%') keep -= 1;
  else if (keep >= 2 && esc[keep - 2] == '%') keep -= 2;
  return esc.substr(0, keep) + km::Format("~%08x", h);
}

// A color group names a file in the folder of the groups: nothing else.
bool PlainGroupName(const std::string& g) {
  // Rejects empty, "." and "..", and any name with a slash or a NUL, so the group read from a
  // position file names a file directly in the groups folder.
  return !g.empty() && g != "." && g != ".." && g.find('/') == std::string::npos && g.find('\0') == std::string::npos;
}

// The temporary file of a book file: its extension replaced by "tmp".
std::string TmpOf(const std::string& path) { return path.substr(0, path.rfind('.')) + ".tmp"; }


}  // namespace

TInkBookRdb::TInkBookRdb(TInkLibrary& lib, std::string name, std::string gui, int pages, int rows, int cols, int type)
    : lib_(lib), name_(std::move(name)), gui_(std::move(gui)), pages_(pages), rows_(rows), cols_(cols), type_(type) {
  // Bad dimensions or a type outside 0 to 3 only set the error flag; the object is still built,
  // and CreateBook checks HasError before it saves.
  if (!BookDimensionsFit(pages_, rows_, cols_) || type_ < 0 || type_ > 3) error_ = true;
  // A display name equal to the book name, ignoring case, is kept as empty; Write adds "gui_name"
  // only when the two differ, so memory and file agree.
  if (km::EqualsNoCase(gui_, name_)) gui_.clear();
  // The group is derived from the name with file escaping. LoadPosFile later replaces it with the
  // group that the position file names.
  group_ = km::EscapeName(name_, km::kReservedFile);
  // Recompute must follow every change of cols_ or rows_, because IndexOf and Split both depend on
  // the powers of ten it sets.
  Recompute();
}

// Smallest power of ten strictly above n, never below 10 and stopping at 10^10. For example 9
// gives 10, 10 gives 100, 999 gives 1000, and 0 or a negative n gives 10. The cap keeps the loop
// finite and the packed indices within int64.
std::int64_t TInkBookRdb::PowerOfTenAbove(int n) {
  std::int64_t p = 10;
  while (p <= n && p < 10000000000LL) p *= 10;
  return p;
}

void TInkBookRdb::Recompute() {
  c10_ = PowerOfTenAbove(cols_);
  r10_ = PowerOfTenAbove(rows_);
}

// Packs a place into one number: the row in the lowest decimal digits, the column above it, the
// page on top. With c10_ = 100 and r10_ = 10, page 2, column 5, row 3 gives (2*100+5)*10+3 = 2053.
// Every column below c10_ and every row below r10_ maps to a distinct index.
std::int64_t TInkBookRdb::IndexOf(int page, int col, int row) const {
  return (static_cast<std::int64_t>(page) * c10_ + col) * r10_ + row;
}

// Inverse of IndexOf under the same c10_ and r10_: 2053 with 100 and 10 gives page 2053/1000 = 2,
// column (2053/10)%100 = 5 and row 2053%10 = 3. An index packed before a Recompute that changed
// the powers splits into another place, which is why SetDimensions and MergeFromDisk pack every
// ink again.
void TInkBookRdb::Split(std::int64_t index, int& page, int& col, int& row) const {
  page = static_cast<int>(index / (c10_ * r10_));
  col = static_cast<int>((index / r10_) % c10_);
  row = static_cast<int>(index % r10_);
}

// Always in the writable tree 'w'. Type 2 gets "sc_" and every other type "cb_", so "ib_" files
// are found and read but never written under that prefix.
std::string TInkBookRdb::PosFilePath(std::string_view name, int type) const {
  std::string file = std::string(type == 2 ? "sc_" : "cb_") + km::EscapeName(name, km::kReservedFile) + "_pos";
  return lib_.GetPath('w', "idb", file, "res", false);
}

// The location chooses the tree; the subfolder "idb.cdb" becomes "idb/cdb" in GetPath.
std::string TInkBookRdb::GroupPath(std::string_view group, char location) const {
  return lib_.GetPath(location, "idb.cdb", group, "ink", false);
}

// Looks in 'w' before 'r' and tries "cb_", "sc_", "ib_" in that order in each tree, returning the
// first file that exists. So a writable copy hides a read-only one, and a "cb_" file hides an
// "sc_" file of the same name. type and location may be null and are set only on success; an empty
// string means that no position file was found.
std::string TInkBookRdb::FindPosFile(TInkLibrary& lib, std::string_view name, int* type, char* location) {
  const std::string esc = km::EscapeName(name, km::kReservedFile);
  static const std::pair<const char*, int> kPrefixes[] = {{"cb_", 1}, {"sc_", 2}, {"ib_", 1}};
  for (char loc : {'w', 'r'})
    for (const auto& [prefix, t] : kPrefixes) {
      std::string p = lib.GetPath(loc, "idb", std::string(prefix) + esc + "_pos", "res", false);
      if (FileExists(p)) {
        if (type) *type = t;
        if (location) *location = loc;
        return p;
      }
    }
  return {};
}

// The lock file and the commit mark depend only on the book name and live in 'w', so every program
// working on that tree uses the same two files for a book.
std::string TInkBookRdb::LockPath() const { return lib_.GetPath('w', "idb", name_, "lock"); }
std::string TInkBookRdb::CommitPath() const { return lib_.GetPath('w', "idb", name_, "commit"); }

// The staged file set of a book whose inks are in group. The position files of both prefixes are
// listed whatever the book's type, so finishing or removing also covers a book that changed its
// type. An empty path from GetPath is left out of the set.
std::vector<TStagedFile> TInkBookRdb::Files(std::string_view group) const {
  std::vector<TStagedFile> files;
  auto add = [&](const std::string& path) {
    if (!path.empty()) files.push_back({path, TmpOf(path), {}, {}});
  };
  // The inks first, then the position file that names them.
  add(GroupPath(group, 'w'));
  for (int type : {1, 2}) add(PosFilePath(name_, type));
  return files;
}

// Completes a write that stopped after its commit mark was made. With locked false the book lock
// is taken here for the duration of the call; a caller that already holds it, as Write does for
// its target, passes true. Without a commit mark there is nothing to do and the result is true.
bool TInkBookRdb::FinishInterruptedWrite(bool locked) {
  const std::string commit = CommitPath();
  if (!FileExists(commit)) return true;
  TBookLock lock;
  std::string why;
  if (!locked && !lock.Acquire(LockPath(), &why)) {
    KM_ERROR("TInkBookRdb : book %s: %s", name_.c_str(), why.c_str());
    return false;
  }
  // The group passed is the escaped book name, the one Write uses for this name, not group_, which
  // after a load may name another group.
  if (!FinishTogether(commit, Files(km::EscapeName(name_, km::kReservedFile)), &why)) {
    KM_ERROR("TInkBookRdb : book %s: %s", name_.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Reads a book's files into d without touching this object's state, so LoadPosFile and
// MergeFromDisk can each choose what to take from it. A pending interrupted write is finished
// first, so the files read belong to one completed write.
bool TInkBookRdb::ReadDisk(Disk& d) {
  if (!FinishInterruptedWrite(false)) return false;
  std::string path = FindPosFile(lib_, name_, &d.type, &d.location);
  if (path.empty()) return false;
  // The stamp is taken from the position file found, before it is parsed; Write later compares it
  // with the file's current stamp to notice a save by another program.
  d.stamp = StampOfFile(path);
  km::rdb::Database db = km::rdb::Database::Open();
  if (!db || db.OpenFile(path) != 1) {
    KM_ERROR("Unable to open file %s", path.c_str());
    return false;
  }
  auto fail = [&](const char* field) {
    KM_ERROR("Unable to get field %s in group %s", field, name_.c_str());
    return false;
  };
  int count = 0;
  bool haveGeneral = false;
  std::set<std::string> names;
  // Topics are walked in file order. The first "General" topic must come before every ink topic,
  // otherwise reading fails as if "colourgroup" were missing; a later topic that is also named
  // "General" is read as an ink.
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    if (t->IsInternal()) continue;
    // Finds the first entry item of the current topic with that name; items of other kinds are
    // passed over.
    auto item = [&](const char* n) -> const km::rdb::Item* {
      for (const auto& it : t->Items())
        if (it.Kind() == km::rdb::kItemEntry && it.Name() == n) return &it;
      return nullptr;
    };
    if (!haveGeneral && t->Name() == "General") {
      haveGeneral = true;
      const km::rdb::Item* i;
      if (!(i = item("colourgroup"))) return fail("colourgroup");
      d.group = km::rdb::Unquote(i->Value());
      if (!PlainGroupName(d.group)) {
        KM_ERROR("Invalid color group %s in group %s", d.group.c_str(), name_.c_str());
        return false;
      }
      struct {
        const char* name;
        int* out;
      } ints[] = {{"nr_of_pages", &d.pages}, {"nr_of_columns", &d.cols}, {"nr_of_rows", &d.rows}, {"nr_of_colours", &count}};
      for (auto& f : ints)
        if (!(i = item(f.name)) || !ToInt(i->Value(), *f.out)) return fail(f.name);
      if ((i = item("gui_name"))) d.gui = km::rdb::DecodeText(i->Value());
      // VOVED is optional; a value that is present but does not parse is taken as 0.
      if ((i = item("VOVED")) && !ToInt(i->Value(), d.voved)) d.voved = 0;
      int wp = 0;
      // Only a present, numeric and non-zero "write_protected" marks the book as protected.
      d.writeProtected = (i = item("write_protected")) && ToInt(i->Value(), wp) && wp != 0;
      // Counts of zero or below become 1 before the fit check, so a file that says "0" pages reads
      // as a book of one page.
      d.pages = std::max(d.pages, 1);
      d.cols = std::max(d.cols, 1);
      d.rows = std::max(d.rows, 1);
      if (!BookDimensionsFit(d.pages, d.rows, d.cols)) {
        KM_ERROR("Invalid dimensions %d %d %d in group %s", d.pages, d.cols, d.rows, name_.c_str());
        return false;
      }
      continue;
    }
    if (!haveGeneral) return fail("colourgroup");
    const km::rdb::Item* pos = item("position");
    if (!pos) return fail("position");
    int p = 0, c = 0, r = 0;
    char extra = 0;
    // Exactly three numbers are needed: page, column, row, in that order. The "%c" catches
    // trailing text, so "1 2 3" passes while "1 2 3 x" and "1 2" fail; trailing blanks alone pass,
    // because the blank before %c skips them.
    if (std::sscanf(pos->Value().c_str(), "%d %d %d %c", &p, &c, &r, &extra) != 3) return fail("position");
    if (p < 0 || p >= d.pages) {
      KM_ERROR("Invalid page number %d in group %s", p, name_.c_str());
      return false;
    }
    if (c < 0 || c >= d.cols || r < 0 || r >= d.rows) {
      KM_ERROR("Invalid position %d %d %d of ink %s in group %s", p, c, r, t->Name().c_str(), name_.c_str());
      return false;
    }
    const km::rdb::Item* full = item("inkname");
    // A cut topic carries the full name in its "inkname" item; otherwise the topic name itself is
    // the escaped ink name.
    std::string inkName = km::UnescapeName(full ? full->Value() : t->Name());
    // Names are compared in lower case, so a "Red" after "red" is skipped and the first one in the
    // file wins.
    if (!names.insert(km::ToLowerAscii(inkName)).second) continue;  // one ink per name
    // TInkPos takes page, row, column, while the file gives page, column, row.
    d.positions.push_back({TInkPos{p, r, c}, inkName});
  }
  if (!haveGeneral) return fail("colourgroup");
  (void)count;
  // The inks themselves, from the group file.
  std::string gpath = GroupPath(d.group, d.location);
  // A missing group file is not an error here: the book reads with positions only, and LoadPosFile
  // then reports each ink it cannot find.
  if (auto text = km::ReadFile(gpath)) {
    std::size_t at = 0;
    while (at < text->size()) {
      std::string why;
      TInk ink = TInk::Read(*text, at, &why);
      // Reading stops at the first ink that does not parse; the inks before it are kept and
      // ReadDisk still succeeds.
      if (!ink) {
        KM_ERROR("File %s could not be read: %s", gpath.c_str(), why.c_str());
        break;
      }
      // Keyed by lower-cased name, so a later ink of the same name replaces an earlier one.
      d.inks[km::ToLowerAscii(ink.GetName())] = ink;
    }
  }
  return true;
}

// Replaces this book's whole state with what is on disk. It calls shared_from_this, so the object
// must already be owned by a shared_ptr when this runs, as it is in LoadFromDisk.
bool TInkBookRdb::LoadPosFile() {
  Disk d;
  // On failure the book is marked in error, and its previous contents stay as they were.
  if (!ReadDisk(d)) {
    error_ = true;
    return false;
  }
  pages_ = d.pages;
  cols_ = d.cols;
  rows_ = d.rows;
  // Recompute comes before the inks are packed, because IndexOf must use the dimensions just read.
  Recompute();
  inks_.clear();
  pageStarts_.clear();
  auto self = shared_from_this();
  for (const auto& [pos, inkName] : d.positions) {
    auto it = d.inks.find(km::ToLowerAscii(inkName));
    // A position whose ink is not in the group file is dropped with an error; it is then absent
    // from inks_ and is not written at the next save.
    if (it == d.inks.end()) {
      KM_ERROR("Ink %s of book %s is missing in its color group %s", inkName.c_str(), name_.c_str(), d.group.c_str());
      continue;
    }
    it->second.SetBookLink(self);
    // Each ink is linked to this book, and its representation, when it has one, gets the library's
    // color services.
    if (it->second.Rep()) it->second.Rep()->context = lib_.Color();
    // For each page this records the index in inks_ of that page's first ink in position-file
    // order, which need not be the ink at the lowest place.
    if (!pageStarts_.count(pos.page)) pageStarts_[pos.page] = inks_.size();
    inks_.emplace_back(IndexOf(pos.page, pos.col, pos.row), it->second);
  }
  gui_ = km::EqualsNoCase(d.gui, name_) ? std::string() : d.gui;
  group_ = d.group;
  type_ = d.type;
  voved_ = d.voved;
  location_ = d.location;
  writeProtected_ = d.writeProtected;
  stamp_ = d.stamp;
  // A freshly loaded book counts as saved: no pending adds, no removes and no header change.
  added_.clear();
  removed_.clear();
  headerChanged_ = false;
  changed_ = false;
  error_ = false;
  return true;
}

int TInkBookRdb::Reload() { return LoadPosFile() ? 0 : -1; }

// Fails on a protected book and when any existing ink would fall outside the new size, leaving
// everything unchanged. The places are split under the old powers of ten before Recompute and
// packed again after it: growing columns from 9 to 12 changes c10_ from 10 to 100, and an old
// index would then split into another place.
int TInkBookRdb::SetDimensions(int p, int r, int c) {
  if (!BookDimensionsFit(p, r, c) || writeProtected_) return -1;
  std::vector<std::tuple<int, int, int>> old;
  for (const auto& [idx, ink] : inks_) {
    int pp, cc, rr;
    Split(idx, pp, cc, rr);
    if (pp >= p || cc >= c || rr >= r) return -1;
    old.emplace_back(pp, cc, rr);
  }
  pages_ = p;
  rows_ = r;
  cols_ = c;
  Recompute();
  for (std::size_t i = 0; i < inks_.size(); ++i)
    inks_[i].first = IndexOf(std::get<0>(old[i]), std::get<1>(old[i]), std::get<2>(old[i]));
  changed_ = true;
  headerChanged_ = true;
  return 0;
}

// Only the name in memory and the group derived from it change here; no file is touched. The stamp
// is cleared, since it describes the file read under the old name.
int TInkBookRdb::Rename(std::string_view newName) {
  if (newName.empty()) return -1;
  name_ = std::string(newName);
  group_ = km::EscapeName(name_, km::kReservedFile);
  changed_ = true;
  headerChanged_ = true;
  stamp_ = {};
  return 0;
}

// Unlike other changes, the flag is written at once. If that save fails the flag is set back,
// while changed_ and headerChanged_ stay set.
int TInkBookRdb::SetWriteProtected(bool on) {
  if (on == writeProtected_) return 0;
  // Kept in the position file: saved at once, as a JSON book does.
  writeProtected_ = on;
  headerChanged_ = true;
  changed_ = true;
  if (Save() != 0) {
    writeProtected_ = !on;
    return -1;
  }
  return 0;
}

// A linear, case-insensitive search that returns the first match in inks_ order; with no match an
// empty TInk is returned and pos is left as it was.
TInk TInkBookRdb::FindInk(std::string_view inkName, TInkPos* pos) const {
  for (const auto& [idx, ink] : inks_)
    if (km::EqualsNoCase(ink.GetName(), inkName)) {
      if (pos) {
        int p, c, r;
        Split(idx, p, c, r);
        *pos = TInkPos{p, r, c};
      }
      return ink;
    }
  return TInk();
}

// A place outside the book gives an empty TInk without a search; otherwise its packed index is
// compared with each stored index.
TInk TInkBookRdb::GetInk(TInkPos pos) const {
  if (pos.page < 0 || pos.row < 0 || pos.col < 0 || pos.page >= pages_ || pos.row >= rows_ || pos.col >= cols_)
    return TInk();
  std::int64_t idx = IndexOf(pos.page, pos.col, pos.row);
  for (const auto& [i, ink] : inks_)
    if (i == idx) return ink;
  return TInk();
}

// Sorted by page, then row, then column, which is reading order; inks_ itself keeps the order in
// which inks were loaded or added.
std::vector<std::pair<TInkPos, TInk>> TInkBookRdb::ListInks() const {
  std::vector<std::tuple<int, int, int, TInk>> tmp;
  for (const auto& [idx, ink] : inks_) {
    int p, c, r;
    Split(idx, p, c, r);
    tmp.emplace_back(p, r, c, ink);
  }
  std::stable_sort(tmp.begin(), tmp.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  std::vector<std::pair<TInkPos, TInk>> out;
  for (auto& [p, r, c, ink] : tmp) out.emplace_back(TInkPos{p, r, c}, ink);
  return out;
}

// Works in row-major ordinals, (page*rows + row)*cols + col, not in packed indices. With rows 2
// and cols 3, an ink at page 0, row 1, column 2 is ordinal 5, so the next is 6: a one-page book
// has no room (6 >= 6), a two-page book gives page 1, row 0, column 0. Empty cells before the last
// ink are not reused, and an empty book gives page 0, row 0, column 0.
bool TInkBookRdb::GetFreePositionAtEnd(TInkPos& pos) const {
  std::int64_t last = -1;
  for (const auto& [idx, ink] : inks_) {
    int p, c, r;
    Split(idx, p, c, r);
    last = std::max(last, (static_cast<std::int64_t>(p) * rows_ + r) * cols_ + c);
  }
  std::int64_t next = last + 1;
  if (next >= static_cast<std::int64_t>(pages_) * rows_ * cols_) return false;
  pos.col = static_cast<int>(next % cols_);
  pos.row = static_cast<int>((next / cols_) % rows_);
  pos.page = static_cast<int>(next / (static_cast<std::int64_t>(cols_) * rows_));
  return true;
}

int TInkBookRdb::AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) {
  // An empty ink, an empty name or a protected book is refused before anything is looked at.
  if (!ink || inkName.empty() || writeProtected_) return -1;
  TInkPos existing;
  std::size_t at = inks_.size();
  // The search keeps the last case-insensitive match, the entry that is then replaced.
  for (std::size_t i = 0; i < inks_.size(); ++i)
    if (km::EqualsNoCase(inks_[i].second.GetName(), inkName)) at = i;
  // An ink of that name already in the book is replaced only when replace is set, and it keeps its
  // own place; the pos given is ignored.
  if (at < inks_.size()) {
    if (!replace) return -1;
    FindInk(inkName, &existing);
    pos = existing;
  } else if (pos.IsAuto()) {
    if (!GetFreePositionAtEnd(pos)) return -1;
  } else {
    if (pos.page < 0 || pos.row < 0 || pos.col < 0 || pos.page >= pages_ || pos.row >= rows_ || pos.col >= cols_)
      return -1;
    TInk there = GetInk(pos);
    // A cell already taken by another ink is refused, so an explicit place never overwrites a
    // different ink.
    if (there && !(replace && km::EqualsNoCase(there.GetName(), inkName))) return -1;
  }
  // The book stores a clone that carries the given name, this book's name as its group and a link
  // back to this book.
  TInk stored = ink.Clone();
  stored.SetName(inkName);
  stored.SetGroupName(name_);
  stored.SetBookLink(shared_from_this());
  std::int64_t idx = IndexOf(pos.page, pos.col, pos.row);
  if (at < inks_.size()) inks_[at] = {idx, stored};
  else inks_.emplace_back(idx, stored);
  changed_ = true;
  // added_ and removed_ hold lower-case names and never hold the same name at once; MergeFromDisk
  // uses them to tell this program's changes apart from the disk's.
  added_.insert(km::ToLowerAscii(inkName));
  removed_.erase(km::ToLowerAscii(inkName));
  return 0;
}

// Removes the first case-insensitive match. A protected book or an unknown name returns -1 and
// changes nothing.
int TInkBookRdb::RemoveInk(std::string_view inkName) {
  if (writeProtected_) return -1;
  for (auto it = inks_.begin(); it != inks_.end(); ++it)
    if (km::EqualsNoCase(it->second.GetName(), inkName)) {
      inks_.erase(it);
      changed_ = true;
      removed_.insert(km::ToLowerAscii(inkName));
      added_.erase(km::ToLowerAscii(inkName));
      return 0;
    }
  return -1;
}

// Used by Write when the position file changed since it was read. Disk inks are kept unless this
// program removed or added them; inks added here go to the places this program gave them. An ink
// held here that was neither added here nor found on disk is dropped, since the disk version no
// longer has it.
bool TInkBookRdb::MergeFromDisk() {
  Disk d;
  if (!ReadDisk(d)) return false;
  // Another program saved the book meanwhile: its version, with this one's
  // changes made over it. An ink that finds its place taken moves to the end.
  std::vector<std::pair<TInkPos, TInk>> mine = ListInks();
  std::map<std::string, std::pair<TInkPos, TInk>> merged;  // lowered name -> place, ink
  for (const auto& [pos, inkName] : d.positions) {
    std::string key = km::ToLowerAscii(inkName);
    auto it = d.inks.find(key);
    if (it != d.inks.end() && !removed_.count(key) && !added_.count(key)) merged[key] = {pos, it->second};
  }
  // The merged book is as large as the larger of the two versions in each dimension.
  int pages = std::max(pages_, d.pages), rows = std::max(rows_, d.rows), cols = std::max(cols_, d.cols);
  auto taken = [&](TInkPos p, const std::string& key) {
    for (const auto& [k, e] : merged)
      if (k != key && e.first == p) return true;
    return false;
  };
  for (const auto& [pos, ink] : mine) {
    std::string key = km::ToLowerAscii(ink.GetName());
    if (!added_.count(key)) continue;
    TInkPos p = pos;
    // A place held by a different ink is given up for the row-major ordinal just after the largest
    // one merged so far, under the merged sizes. With rows 2, cols 3 and one page filled up to
    // page 0, row 1, column 2, next is 6, so pages becomes 2 and the ink goes to page 1, row 0,
    // column 0.
    if (taken(p, key)) {
      std::int64_t next = 0;
      for (const auto& [k, e] : merged)
        next = std::max(next, (static_cast<std::int64_t>(e.first.page) * rows + e.first.row) * cols + e.first.col + 1);
      if (next >= static_cast<std::int64_t>(pages) * rows * cols) ++pages;
      p = TInkPos{static_cast<int>(next / (static_cast<std::int64_t>(rows) * cols)),
                  static_cast<int>((next / cols) % rows), static_cast<int>(next % cols)};
    }
    merged[key] = {p, ink};
  }
  // The display name and the protection come from disk unless this program changed the header.
  if (!headerChanged_) {
    gui_ = km::EqualsNoCase(d.gui, name_) ? std::string() : d.gui;
    writeProtected_ = d.writeProtected;
  }
  pages_ = pages;
  rows_ = rows;
  cols_ = cols;
  Recompute();
  // Position order of the merged book; the list keeps the disk's order where it can.
  std::vector<std::pair<TInkPos, TInk>> list;
  for (auto& [k, e] : merged) list.push_back(e);
  // The map yields inks in lower-case name order, and the stable sort then puts them in reading
  // order of their places.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.page, a.first.row, a.first.col) < std::tie(b.first.page, b.first.row, b.first.col);
  });
  inks_.clear();
  auto self = shared_from_this();
  for (auto& [p, ink] : list) {
    ink.SetBookLink(self);
    if (ink.Rep()) ink.Rep()->context = lib_.Color();
    inks_.emplace_back(IndexOf(p.page, p.col, p.row), ink);
  }
  // The VOVED value is always taken from disk.
  voved_ = d.voved;
  return true;
}

// SaveAs keeps the book's current protection; ReplaceAs writes the protection it is given.
int TInkBookRdb::SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) {
  return Write(newName, guiName, progress, std::nullopt);
}

int TInkBookRdb::ReplaceAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                           bool writeProtected) {
  return Write(newName, guiName, progress, writeProtected);
}

// Writes the book under newName. Under its own name, ignoring case, this object's state is updated
// on success; under another name a copy is written and this object stays as it was, its pending
// changes included.
int TInkBookRdb::Write(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                       std::optional<bool> protect) {
  if (newName.empty()) return -1;
  const std::string target(newName);
  const bool same = km::EqualsNoCase(target, name_);
  // Nothing to do when the book is unchanged, held from 'w' under its own name and its protection
  // stays; a book read from 'r' is always written, which puts a copy into 'w'.
  if (!changed_ && same && location_ == 'w' && protect.value_or(writeProtected_) == writeProtected_) return 0;
  // A progress callback that returns true at the start cancels with -1 before anything is locked;
  // the results of the later calls are ignored.
  if (progress && progress(0, "saving")) return -1;
  // A different display name under the same name counts as a header change, which MergeFromDisk
  // checks before it takes the disk's header.
  if (same && guiName != gui_) headerChanged_ = true;
  // The target's own lock and commit mark: a copy under another name is
  // written as that book.
  TInkBookRdb targetBook(lib_, target, std::string(guiName), 1, 1, 1, type_);
  TBookLock lock;
  std::string why;
  // The lock lives until the function returns, so finishing, merging and the staged write all
  // happen under it.
  if (!lock.Acquire(targetBook.LockPath(), &why)) {
    KM_ERROR("Error in %s : %s", "TInkBookRdb::SaveAs", why.c_str());
    return -1;
  }
  // true is passed because the lock is already held by this call.
  if (!targetBook.FinishInterruptedWrite(true)) return -1;
  // Saved by another program since it was read: merged with that version (its
  // display name and protection too, unless this program changed them). A
  // book whose files are gone or no longer read is what this program holds.
  std::string gui(guiName);
  // A merge happens only when saving under this book's own name with a stamp set, and only if a
  // position file exists whose stamp now differs from the one read.
  if (std::string onDisk = FindPosFile(lib_, name_, nullptr);
      same && stamp_.size >= 0 && !onDisk.empty() && !(StampOfFile(onDisk) == stamp_)) {
    // After a successful merge the display name written is the one the merge left in gui_.
    if (MergeFromDisk())
      gui = gui_;
    else
      KM_WARNING("TInkBookRdb::SaveAs : book %s changed on disk and does not read; it is written as held here",
                 name_.c_str());
  }
  const bool writeProtected = protect.value_or(writeProtected_);
  // The group file is named after the target book, not after the group this book was read with.
  const std::string group = km::EscapeName(target, km::kReservedFile);
  const std::string path = PosFilePath(target, type_);
  if (path.empty()) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
  km::rdb::Database db = km::rdb::Database::Open();
  // The position file is built in memory, and only its text is used; nothing reaches disk until
  // WriteTogether.
  if (!db || db.CreateMemoryFile() != 1) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
  // "General" is the first topic, as ReadDisk requires of the file.
  km::rdb::Topic* general = db.AddTopic(1, "General");
  if (!general) {
    KM_ERROR("Unable to add topic 'General' to file %s", path.c_str());
    return -1;
  }
  if (!db.AddItem(general, "colourgroup", group)) {
    KM_ERROR("Unable to add 'colourgroup' for topic General.File %s", path.c_str());
    return -1;
  }
  if (!db.AddItem(general, "nr_of_pages", std::to_string(pages_))) {
    KM_ERROR("Unable to add 'nr_of_pages' for topic General.File %s", path.c_str());
    return -1;
  }
  if (!db.AddItem(general, "nr_of_columns", std::to_string(cols_))) {
    KM_ERROR("Unable to add 'nr_of_columns'. Topic General. File %s", path.c_str());
    return -1;
  }
  if (!db.AddItem(general, "nr_of_rows", std::to_string(rows_))) {
    KM_ERROR("Unable to add 'nr_of_rows'. Topic General. File %s", path.c_str());
    return -1;
  }
  int count = 0;
  std::string inks;
  for (const auto& [idx, ink] : inks_) {
    int p, c, r;
    Split(idx, p, c, r);
    bool cut = false;
    std::string topic = TopicName(ink.GetName(), &cut);
    ++count;
    // An ink whose topic already stands in the file is counted once, so nr_of_colours counts
    // distinct topics.
    if (db.FindTopicIn(1, topic)) --count;
    km::rdb::Topic* t = db.AddTopic(1, topic);
    if (!t) {
      KM_ERROR("Unable to add topic %s to file %s", topic.c_str(), path.c_str());
      return -1;
    }
    char value[64];
    // Written as page, column, row, the order ReadDisk expects; 64 bytes hold three ints with
    // their blanks.
    std::snprintf(value, sizeof value, "%d %d %d", p, c, r);
    // "inkname" is added only for a cut topic, with the full escaped name that the topic could not
    // hold.
    if (!db.AddItem(t, "position", value) || (cut && !db.AddItem(t, "inkname", EscapedInkName(ink.GetName())))) {
      KM_ERROR("Unable to add position for ink %s", ink.GetName());
      return -1;
    }
    // Each ink's stream form is appended to the group file's text in inks_ order.
    ink.Write(inks);
  }
  // nr_of_colours is added after the inks, since only then is the count known.
  if (!db.AddItem(general, "nr_of_colours", std::to_string(count))) {
    KM_ERROR("Unable to add 'nr_of_colours'. Topic General. File %s", path.c_str());
    return -1;
  }
  // The display name is stored only when it is non-empty and differs from the target name, encoded
  // as text.
  if (!gui.empty() && !km::EqualsNoCase(gui, target) && !db.AddItem(general, "gui_name", km::rdb::EncodeText(gui))) {
    KM_ERROR("Unable to add 'gui_name' for topic General.File %s", path.c_str());
    return -1;
  }
  // The protection is written only when set; a missing item reads back as unprotected.
  if (writeProtected && !db.AddItem(general, "write_protected", "1")) {
    KM_ERROR("Unable to add 'write_protected' for topic General.File %s", path.c_str());
    return -1;
  }
  if (progress) progress(50, "saving");
  auto text = db.FileText(1);
  const std::string gpath = GroupPath(group, 'w');
  if (!text || gpath.empty()) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
  // The inks and the position file that names them change as one; a position
  // file of the other prefix (a book that changed its type) goes with them.
  std::vector<TStagedFile> files = {{gpath, TmpOf(gpath), {}, std::move(inks)}, {path, TmpOf(path), {}, std::move(*text)}};
  std::vector<std::string> removed;
  // The position file of the other prefix goes in the same write, so a book whose type changed
  // does not keep its old file beside the new one.
  if (std::string other = PosFilePath(target, type_ == 2 ? 1 : 2); FileExists(other)) removed.push_back(other);
  // The folders of both files are made first. The write then runs under the target's commit mark,
  // so an interrupted write can be completed later by FinishInterruptedWrite.
  if (!platform::MakeDirectories(path.substr(0, path.rfind('/'))) ||
      !platform::MakeDirectories(gpath.substr(0, gpath.rfind('/'))) ||
      !WriteTogether(targetBook.CommitPath(), files, &why, removed)) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    KM_ERROR("Warning: flush failed. ! (%s)", why.c_str());
    return -1;
  }
  // savedAt_ is set on every successful write, a copy under another name included.
  savedAt_ = static_cast<std::int64_t>(std::time(nullptr));
  if (same) {
    changed_ = false;
    location_ = 'w';
    writeProtected_ = writeProtected;
    group_ = group;
    // The stamp of the file just written is kept, so the next save does not take this program's
    // own write for another program's.
    stamp_ = StampOfFile(path);
    added_.clear();
    removed_.clear();
    headerChanged_ = false;
  }
  if (progress) progress(100, "done");
  return 0;
}
