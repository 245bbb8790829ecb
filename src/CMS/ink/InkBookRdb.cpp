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

bool FileExists(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

bool ToInt(const std::string& s, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  out = static_cast<int>(v);
  return true;
}

std::string TopicName(std::string_view inkName) { return km::EscapeName(inkName, km::kReservedStream); }

}  // namespace

TInkBookRdb::TInkBookRdb(TInkLibrary& lib, std::string name, std::string gui, int pages, int rows, int cols, int type)
    : lib_(lib), name_(std::move(name)), gui_(std::move(gui)), pages_(pages), rows_(rows), cols_(cols), type_(type) {
  if (!BookDimensionsFit(pages_, rows_, cols_) || type_ < 0 || type_ > 3) error_ = true;
  if (km::EqualsNoCase(gui_, name_)) gui_.clear();
  group_ = km::EscapeName(name_, km::kReservedFile);
  Recompute();
}

std::int64_t TInkBookRdb::PowerOfTenAbove(int n) {
  std::int64_t p = 10;
  while (p <= n && p < 10000000000LL) p *= 10;
  return p;
}

void TInkBookRdb::Recompute() {
  c10_ = PowerOfTenAbove(cols_);
  r10_ = PowerOfTenAbove(rows_);
}

std::int64_t TInkBookRdb::IndexOf(int page, int col, int row) const {
  return (static_cast<std::int64_t>(page) * c10_ + col) * r10_ + row;
}

void TInkBookRdb::Split(std::int64_t index, int& page, int& col, int& row) const {
  page = static_cast<int>(index / (c10_ * r10_));
  col = static_cast<int>((index / r10_) % c10_);
  row = static_cast<int>(index % r10_);
}

std::string TInkBookRdb::PosFilePath(std::string_view name, int type) const {
  std::string file = std::string(type == 2 ? "sc_" : "cb_") + km::EscapeName(name, km::kReservedFile) + "_pos";
  return lib_.GetPath('w', "idb", file, "res", false);
}

std::string TInkBookRdb::GroupPath(std::string_view group, char location) const {
  return lib_.GetPath(location, "idb.cdb", group, "ink", false);
}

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

bool TInkBookRdb::LoadPosFile() {
  int type = 1;
  char loc = 'w';
  std::string path = FindPosFile(lib_, name_, &type, &loc);
  if (path.empty()) {
    error_ = true;
    return false;
  }
  km::rdb::Database db = km::rdb::Database::Open();
  if (!db || db.OpenFile(path) != 1) {
    KM_ERROR("Unable to open file %s", path.c_str());
    error_ = true;
    return false;
  }
  auto fail = [&](const char* field) {
    KM_ERROR("Unable to get field %s in group %s", field, name_.c_str());
    error_ = true;
    return false;
  };
  std::string group, gui;
  int pages = 0, cols = 0, rows = 0, count = 0, voved = 0;
  bool haveGeneral = false;
  std::vector<std::pair<std::int64_t, std::string>> positions;
  std::map<int, std::size_t> pageStarts;
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    if (t->IsInternal()) continue;
    auto item = [&](const char* n) -> const km::rdb::Item* {
      for (const auto& it : t->Items())
        if (it.Kind() == km::rdb::kItemEntry && it.Name() == n) return &it;
      return nullptr;
    };
    if (!haveGeneral && t->Name() == "General") {
      haveGeneral = true;
      const km::rdb::Item* i;
      if (!(i = item("colourgroup"))) return fail("colourgroup");
      group = km::rdb::Unquote(i->Value());
      struct {
        const char* name;
        int* out;
      } ints[] = {{"nr_of_pages", &pages}, {"nr_of_columns", &cols}, {"nr_of_rows", &rows}, {"nr_of_colours", &count}};
      for (auto& f : ints)
        if (!(i = item(f.name)) || !ToInt(i->Value(), *f.out)) return fail(f.name);
      if ((i = item("gui_name"))) gui = km::rdb::Unquote(i->Value());
      if ((i = item("VOVED")) && !ToInt(i->Value(), voved)) voved = 0;
      pages = std::max(pages, 1);
      cols = std::max(cols, 1);
      rows = std::max(rows, 1);
      if (!BookDimensionsFit(pages, rows, cols)) {
        KM_ERROR("Invalid dimensions %d %d %d in group %s", pages, cols, rows, name_.c_str());
        error_ = true;
        return false;
      }
      pages_ = pages;
      cols_ = cols;
      rows_ = rows;
      Recompute();
      continue;
    }
    if (!haveGeneral) return fail("colourgroup");
    const km::rdb::Item* pos = item("position");
    if (!pos) return fail("position");
    int p = 0, c = 0, r = 0;
    char extra = 0;
    if (std::sscanf(pos->Value().c_str(), "%d %d %d %c", &p, &c, &r, &extra) != 3) return fail("position");
    if (p < 0 || p >= pages_) {
      KM_ERROR("Invalid page number %d in group %s", p, name_.c_str());
      error_ = true;
      return false;
    }
    if (c < 0 || c >= cols_ || r < 0 || r >= rows_) {
      KM_ERROR("Invalid position %d %d %d of ink %s in group %s", p, c, r, t->Name().c_str(), name_.c_str());
      error_ = true;
      return false;
    }
    if (!pageStarts.count(p)) pageStarts[p] = positions.size();
    positions.emplace_back(IndexOf(p, c, r), km::UnescapeName(t->Name()));
  }
  if (!haveGeneral) return fail("colourgroup");
  // The inks themselves, from the group file.
  std::map<std::string, TInk> byName;
  std::string gpath = GroupPath(group, loc);
  if (auto text = km::ReadFile(gpath)) {
    std::size_t at = 0;
    while (at < text->size()) {
      std::string why;
      TInk ink = TInk::Read(*text, at, &why);
      if (!ink) {
        KM_ERROR("File %s could not be read: %s", gpath.c_str(), why.c_str());
        break;
      }
      byName[km::ToLowerAscii(ink.GetName())] = ink;
    }
  }
  inks_.clear();
  auto self = shared_from_this();
  for (const auto& [index, inkName] : positions) {
    auto it = byName.find(km::ToLowerAscii(inkName));
    if (it == byName.end()) {
      KM_ERROR("Ink %s of book %s is missing in its color group %s", inkName.c_str(), name_.c_str(), group.c_str());
      continue;
    }
    it->second.SetBookLink(self);
    if (it->second.Rep()) it->second.Rep()->context = lib_.Color();
    inks_.emplace_back(index, it->second);
  }
  pageStarts_ = std::move(pageStarts);
  gui_ = km::EqualsNoCase(gui, name_) ? std::string() : gui;
  group_ = group;
  type_ = type;
  voved_ = voved;
  location_ = loc;
  changed_ = false;
  error_ = false;
  (void)count;
  return true;
}

int TInkBookRdb::Reload() { return LoadPosFile() ? 0 : -1; }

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
  return 0;
}

int TInkBookRdb::Rename(std::string_view newName) {
  if (newName.empty()) return -1;
  name_ = std::string(newName);
  group_ = km::EscapeName(name_, km::kReservedFile);
  changed_ = true;
  return 0;
}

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

TInk TInkBookRdb::GetInk(TInkPos pos) const {
  if (pos.page < 0 || pos.row < 0 || pos.col < 0 || pos.page >= pages_ || pos.row >= rows_ || pos.col >= cols_)
    return TInk();
  std::int64_t idx = IndexOf(pos.page, pos.col, pos.row);
  for (const auto& [i, ink] : inks_)
    if (i == idx) return ink;
  return TInk();
}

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
  if (!ink || inkName.empty() || writeProtected_) return -1;
  TInkPos existing;
  std::size_t at = inks_.size();
  for (std::size_t i = 0; i < inks_.size(); ++i)
    if (km::EqualsNoCase(inks_[i].second.GetName(), inkName)) at = i;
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
    if (there && !(replace && km::EqualsNoCase(there.GetName(), inkName))) return -1;
  }
  TInk stored = ink.Clone();
  stored.SetName(inkName);
  stored.SetGroupName(name_);
  stored.SetBookLink(shared_from_this());
  std::int64_t idx = IndexOf(pos.page, pos.col, pos.row);
  if (at < inks_.size()) inks_[at] = {idx, stored};
  else inks_.emplace_back(idx, stored);
  changed_ = true;
  return 0;
}

int TInkBookRdb::RemoveInk(std::string_view inkName) {
  if (writeProtected_) return -1;
  for (auto it = inks_.begin(); it != inks_.end(); ++it)
    if (km::EqualsNoCase(it->second.GetName(), inkName)) {
      inks_.erase(it);
      changed_ = true;
      return 0;
    }
  return -1;
}

int TInkBookRdb::SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) {
  if (newName.empty()) return -1;
  std::string target(newName);
  std::string group = km::EscapeName(target, km::kReservedFile);
  auto flushColorDb = [&] {
    std::string text;
    for (const auto& [idx, ink] : inks_) ink.Write(text);
    std::string why, gpath = GroupPath(group, 'w');
    if (gpath.empty() || !platform::MakeDirectories(gpath.substr(0, gpath.rfind('/'))) ||
        !km::WriteFileAtomically(gpath, text, &why)) {
      KM_WARNING("Warning: flush failed. !");
    }
  };
  if (!changed_ && km::EqualsNoCase(target, name_) && location_ == 'w') {
    flushColorDb();
    return 0;
  }
  if (progress && progress(0, "saving")) return -1;
  std::string path = PosFilePath(target, type_);
  if (path.empty() || !platform::MakeDirectories(path.substr(0, path.rfind('/')))) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
  km::rdb::Database db = km::rdb::Database::Open();
  if (!db || db.CreateFile(path) != 1) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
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
  for (const auto& [idx, ink] : inks_) {
    int p, c, r;
    Split(idx, p, c, r);
    std::string topic = TopicName(ink.GetName());
    if (topic.size() > km::rdb::kMaxName) topic.resize(km::rdb::kMaxName);  // as the file keeps it
    ++count;
    if (db.FindTopic(topic)) --count;
    km::rdb::Topic* t = db.AddTopic(1, topic);
    if (!t) {
      KM_ERROR("Unable to add topic %s to file %s", topic.c_str(), path.c_str());
      return -1;
    }
    char value[64];
    std::snprintf(value, sizeof value, "%d %d %d", p, c, r);
    if (!db.AddItem(t, "position", value)) {
      KM_ERROR("Unable to add position for ink %s", ink.GetName());
      return -1;
    }
  }
  if (!db.AddItem(general, "nr_of_colours", std::to_string(count))) {
    KM_ERROR("Unable to add 'nr_of_colours'. Topic General. File %s", path.c_str());
    return -1;
  }
  std::string gui(guiName);
  if (!gui.empty() && !km::EqualsNoCase(gui, target) && !db.AddItem(general, "gui_name", gui)) {
    KM_ERROR("Unable to add 'gui_name' for topic General.File %s", path.c_str());
    return -1;
  }
  if (progress) progress(50, "saving");
  if (!db.Flush()) {
    KM_ERROR("Error in %s : Resource file %s could not be created\n", "TInkBookRdb::SaveAs", path.c_str());
    return -1;
  }
  db.Close();
  savedAt_ = static_cast<std::int64_t>(std::time(nullptr));
  flushColorDb();
  if (km::EqualsNoCase(target, name_)) {
    changed_ = false;
    location_ = 'w';
  }
  if (progress) progress(100, "done");
  return 0;
}
