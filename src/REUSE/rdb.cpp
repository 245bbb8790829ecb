/*
 * Implements the resource database: a Database owns a Handle holding its resource files in the
 * order they were added, a case mode, a debug flag and the current topic, which calls passed a
 * null topic use. Files are numbered from 1 in the order added, and look-ups by topic and item
 * name search the newest file first. Every public call records its outcome in a process-wide
 * status read by LastStatus. Edits mark their file dirty so Flush rewrites only changed disk
 * files; memory files are never written. Names, values and comments are cut to their limits and
 * refused when they would not read back as written.
 */
#include "REUSE/rdb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "REUSE/files.h"
#include "REUSE/internal/rdb_file.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace km::rdb {

namespace {

// One status for every Database in the process; relaxed loads and stores order it against nothing
// else, so with several threads it holds whatever the last call stored.
std::atomic<int> g_status{RDB_OK};

void SetStatus(int s) { g_status.store(s, std::memory_order_relaxed); }

bool HasLineBreak(std::string_view s) {
  // The length-3 view includes the NUL byte; a plain string literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names must read back as the same name: no structure characters.
bool NameFits(std::string_view s) {
  // Item names also refuse '=' and ':', which topic names may hold; both kinds refuse brackets,
  // '#', ';' and line breaks.
  return !HasLineBreak(s) && s.find_first_of("[]=:#;") == std::string_view::npos;
}
bool TopicNameFits(std::string_view s) {
  return !HasLineBreak(s) && s.find_first_of("[]#;") == std::string_view::npos;
}

// A value must read back as written: no line end, no comment character
// outside a leading quoted part.
bool ValueFits(std::string_view v) {
  // Examples: "a;b" is refused; "\"x;y\" z" passes because the ';' lies inside the leading quotes;
  // "\"x;y" passes as quoted to the line end; "\"x\" ;c" is refused.
  if (HasLineBreak(v)) return false;
  std::size_t i = 0;
  if (!v.empty() && v.front() == '"') {
    std::size_t close = v.find('"', 1);
    if (close == std::string_view::npos) return true;  // quoted to the line end
    i = close + 1;
  }
  if (v.substr(i).find_first_of("#;") != std::string_view::npos) return false;
  return true;
}

// A value quoted to the line end swallows any comment written after it.
bool QuotedToLineEnd(std::string_view v) {
  return !v.empty() && v.front() == '"' && v.find('"', 1) == std::string_view::npos;
}

// Cuts by bytes, so the cut may fall inside a UTF-8 sequence.
std::string CutTo(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// Whether an existing item may take the value: an item with a comment must
// keep it readable.
bool ValueFitsItem(const Item& it, std::string_view v) {
  return ValueFits(v) && (it.Comment().empty() || !QuotedToLineEnd(v));
}

}  // namespace

int LastStatus() noexcept { return g_status.load(std::memory_order_relaxed); }

// `current` is the topic used when a call passes null; the paths that remove a topic or a file
// clear it first when it points there.
struct Handle {
  std::vector<std::unique_ptr<ResFile>> files;  // in the order added
  CaseMode mode = CASE_EXACT;
  bool debug = false;
  Topic* current = nullptr;

  // Formats only with debug on; the text carries the "rdb: " prefix and no added line feed, since
  // each message ends in its own '\n'.
  void TraceF(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
    if (!debug) return;
    va_list ap;
    va_start(ap, format);
    std::string text = "rdb: " + FormatV(format, ap);
    va_end(ap);
    km::Trace(text, false);
  }

  bool Same(std::string_view a, std::string_view b) const {
    return mode == CASE_FREE ? EqualsNoCase(a, b) : a == b;
  }

  // Maps the 1-based public file number to the file, 1 being the oldest added; out of range it
  // sets RDB_ERR_NO_RESFILE, which callers return with unchanged.
  ResFile* File(int pos) {
    if (pos < 1 || pos > static_cast<int>(files.size())) {
      TraceF("Resfile handle is not defined\n");
      SetStatus(RDB_ERR_NO_RESFILE);
      return nullptr;
    }
    return files[static_cast<std::size_t>(pos - 1)].get();
  }

  int FileNumber(const ResFile* f) const {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].get() == f) return static_cast<int>(i + 1);
    return 0;
  }

  // Accepts a topic only if its file_ is one of this handle's open files, so a topic belonging to
  // another Database is refused; it is a linear scan over the files.
  bool Owns(const Topic* t) const { return t && FileNumber(t->file_) != 0; }

  Topic* FirstTopicNamed(ResFile& f, std::string_view name) {
    for (Topic& t : f.topics)
      if (Same(t.Name(), name)) return &t;
    return nullptr;
  }

  // Only items of kind kItemEntry are matched, so other kinds of line never match a name.
  Item* FirstItemNamed(Topic& t, std::string_view name) {
    for (Item& it : t.items_)
      if (it.Kind() == kItemEntry && Same(it.Name(), name)) return &it;
    return nullptr;
  }

  // Look-up order: newest file first; in a file its first matching topic.
  Item* Lookup(std::string_view topic, std::string_view item, ResFile** holder = nullptr) {
    // Example: with files 1 and 2 both holding topic T, an item that only file 1's T holds is
    // still found, because the search goes on to older files when the newer T lacks the item.
    for (auto f = files.rbegin(); f != files.rend(); ++f) {
      Topic* t = FirstTopicNamed(**f, topic);
      if (!t) continue;
      if (Item* it = FirstItemNamed(*t, item)) {
        if (holder) *holder = f->get();
        return it;
      }
    }
    TraceF("Item not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }

  // Returns the new file's number, which equals the file count after the push.
  int Add(std::unique_ptr<ResFile> f) {
    files.push_back(std::move(f));
    TraceF("Resource file added\n");
    SetStatus(RDB_OK);
    return static_cast<int>(files.size());
  }

  // Sets RDB_ERR_NO_ENTRIES once kMaxFiles files are open; each create and open call checks it
  // before doing any other work.
  bool Full() {
    if (files.size() < static_cast<std::size_t>(kMaxFiles)) return false;
    TraceF("No resource entries left\n");
    SetStatus(RDB_ERR_NO_ENTRIES);
    return true;
  }
};

Database::Database() noexcept = default;
// Destruction goes through Close, which drops the files without flushing them, so unflushed
// changes are lost.
Database::~Database() { Close(); }
Database::Database(Database&& o) noexcept : h_(std::move(o.h_)) {}
// Closes this database's files before taking over the other's handle; the moved-from object is
// left without a handle and answers every call with RDB_ERR_NO_HANDLE.
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = std::move(o.h_);
  }
  return *this;
}

// The only way to get a working Database; a default-constructed one has no handle.
Database Database::Open() {
  Database db;
  db.h_ = std::make_unique<Handle>();
  SetStatus(RDB_OK);
  return db;
}

void Database::Close() noexcept {
  if (!h_) return;
  h_->TraceF("Close database\n");
  h_.reset();
  SetStatus(RDB_OK);
}

// Starts each public method: without a handle it sets RDB_ERR_NO_HANDLE and returns the given
// failure value.
#define RDB_NEED_HANDLE(fail)          \
  do {                                 \
    if (!h_) {                         \
      SetStatus(RDB_ERR_NO_HANDLE);    \
      return fail;                     \
    }                                  \
  } while (0)

bool Database::SetCaseMode(CaseMode mode) {
  RDB_NEED_HANDLE(false);
  // Any value other than CASE_FREE means exact matching; the mode affects only later look-ups.
  h_->mode = mode == CASE_FREE ? CASE_FREE : CASE_EXACT;
  h_->TraceF("Database in mode (%s)\n", h_->mode == CASE_FREE ? "CASE_FREE" : "CASE_EXACT");
  SetStatus(RDB_OK);
  return true;
}

bool Database::SetDebug(bool on) {
  RDB_NEED_HANDLE(false);
  h_->debug = on;
  h_->TraceF("Debugging activated\n");
  SetStatus(RDB_OK);
  return true;
}

int Database::CreateFile(const std::string& path) {
  RDB_NEED_HANDLE(0);
  if (h_->Full()) return 0;
  // The file itself is written by the next flush; here only check that it can be.
  std::string folder = ".";
  // Folder of the path: "/a" gives "/", "dir/f" gives "dir", and a bare name the current folder
  // ".".
  if (auto slash = path.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  // Requires a non-empty path not ending in '/', an existing folder the process may write to and
  // search, and that the path is not itself a folder; an existing regular file passes and is
  // overwritten by the next flush.
  bool ok = !path.empty() && path.back() != '/' && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(folder.c_str(), W_OK | X_OK) == 0 &&
            !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (!ok) {
    h_->TraceF("Failed to create file\n");
    SetStatus(RDB_ERR_FILE);
    return 0;
  }
  auto f = std::make_unique<ResFile>();
  f->path = path;
  // Dirty from the start, so the next Flush writes the file even if nothing is added to it.
  f->dirty = true;
  return h_->Add(std::move(f));
}

int Database::CreateMemoryFile() {
  RDB_NEED_HANDLE(0);
  if (h_->Full()) return 0;
  auto f = std::make_unique<ResFile>();
  // Flush skips memory files; FileText gives their text.
  f->memory = true;
  return h_->Add(std::move(f));
}

int Database::OpenFile(const std::string& path) {
  RDB_NEED_HANDLE(0);
  if (h_->Full()) return 0;
  // Temporary files of a flush that a crash interrupted go on the next open.
  RemoveStaleTemporaries(path);
  // Only regular files: a folder, a pipe or a device is no resource file.
  struct stat st {};
  std::optional<std::string> text;
  // ReadFile runs only for regular files; anything else leaves `text` empty and fails like an
  // unreadable file.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) text = ReadFile(path);
  if (!text) {
    h_->TraceF("Failed to open file\n");
    SetStatus(RDB_ERR_FILE);
    return 0;
  }
  auto f = std::make_unique<ResFile>();
  f->path = path;
  SyntaxError err;
  // A syntax error is also reported through the message channel as an error, besides the trace and
  // the status.
  if (!ParseResource(*f, *text, &err)) {
    KM_ERROR("%s", SyntaxReport(err).c_str());
    h_->TraceF("Failed to open file\n");
    SetStatus(RDB_ERR_FILE);
    return 0;
  }
  return h_->Add(std::move(f));
}

int Database::OpenMemory(std::string_view buffer) {
  RDB_NEED_HANDLE(0);
  if (h_->Full()) return 0;
  auto f = std::make_unique<ResFile>();
  f->memory = true;
  SyntaxError err;
  if (!ParseResource(*f, buffer, &err)) {
    KM_ERROR("%s", SyntaxReport(err).c_str());
    h_->TraceF("Failed to open memory file\n");
    SetStatus(RDB_ERR_FILE);
    return 0;
  }
  return h_->Add(std::move(f));
}

bool Database::RemoveLastFile() {
  RDB_NEED_HANDLE(false);
  if (h_->files.empty()) {
    h_->TraceF("No resource files to remove\n");
    SetStatus(RDB_ERR_NO_RESFILE);
    return false;
  }
  // Clears `current` before the file and its topics are destroyed, so a later call with a null
  // topic does not reach the removed file.
  if (h_->current && h_->current->file_ == h_->files.back().get()) h_->current = nullptr;
  h_->files.pop_back();
  h_->TraceF("Resource file removed\n");
  SetStatus(RDB_OK);
  return true;
}

int Database::FileCount() const noexcept { return h_ ? static_cast<int>(h_->files.size()) : 0; }

// Stops at the first failed write and returns false: files written before it are clean, while the
// failed file and any later dirty files stay dirty.
bool Database::Flush() {
  RDB_NEED_HANDLE(false);
  h_->TraceF("Flush database\n");
  for (auto& f : h_->files) {
    if (!f->dirty || f->memory) continue;
    std::string why;
    // `dirty` is cleared only after the write succeeds.
    if (!WriteFileAtomically(f->path, WriteResource(*f), &why)) {
      h_->TraceF("Failed to write file (%s): %s\n", f->path.c_str(), why.c_str());
      SetStatus(RDB_ERR_FLUSH);
      return false;
    }
    f->dirty = false;
  }
  SetStatus(RDB_OK);
  return true;
}

// Serialises the file as Flush would write it, memory files included, without changing `dirty`.
std::optional<std::string> Database::FileText(int file) {
  RDB_NEED_HANDLE(std::nullopt);
  ResFile* f = h_->File(file);
  if (!f) return std::nullopt;
  SetStatus(RDB_OK);
  return WriteResource(*f);
}

bool Database::IsDirty(int file) {
  RDB_NEED_HANDLE(false);
  ResFile* f = h_->File(file);
  if (!f) return false;
  SetStatus(RDB_OK);
  return f->dirty;
}

int Database::TopicCount(int file) {
  RDB_NEED_HANDLE(-1);
  ResFile* f = h_->File(file);
  if (!f) return -1;
  SetStatus(RDB_OK);
  return static_cast<int>(f->topics.size());
}

Topic* Database::AddTopic(int file, std::string_view name, std::string_view comment, char commentChar) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) {
    h_->TraceF("Failed to add topic (%s)\n", std::string(name).c_str());
    return nullptr;
  }
  // Names longer than kMaxName are cut before the checks, so the stored name may be shorter than
  // the one passed.
  std::string n = CutTo(name, kMaxName);
  // Blank names, names holding '[', ']', '#', ';' or a line break, and comments with a line break
  // are refused with RDB_ERR_REFUSED.
  if (IsBlankText(n) || !TopicNameFits(n) || HasLineBreak(comment)) {
    h_->TraceF("Failed to create topic (%s)\n", n.c_str());
    SetStatus(RDB_ERR_REFUSED);
    return nullptr;
  }
  Topic& t = f->NewTopic(f->topics.end(), std::move(n), CutTo(comment, kMaxComment), commentChar);
  f->dirty = true;
  // The new topic becomes current, so a following AddItem with a null topic goes into it.
  h_->current = &t;
  h_->TraceF("Topic (%s) appended to file (%d)\n", t.Name().c_str(), file);
  SetStatus(RDB_OK);
  return &t;
}

Topic* Database::InsertTopic(int file, int pos, std::string_view name, std::string_view comment,
                             char commentChar) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) {
    h_->TraceF("Failed to add topic (%s)\n", std::string(name).c_str());
    return nullptr;
  }
  std::string n = CutTo(name, kMaxName);
  if (IsBlankText(n) || !TopicNameFits(n) || HasLineBreak(comment)) {
    h_->TraceF("Failed to create topic (%s)\n", n.c_str());
    SetStatus(RDB_ERR_REFUSED);
    return nullptr;
  }
  // The internal topic stays first.
  if (pos < 2 || pos > static_cast<int>(f->topics.size()) + 1) {
    h_->TraceF("Failed to insert topic (%s)\n", n.c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  // pos is the 1-based place the new topic takes, from 2 to count+1: with 3 topics 2..4 are valid,
  // and 4 appends. std::next walks pos - 1 topics to the one the new topic goes before.
  auto where = std::next(f->topics.begin(), pos - 1);
  Topic& t = f->NewTopic(where, std::move(n), CutTo(comment, kMaxComment), commentChar);
  f->dirty = true;
  h_->current = &t;
  h_->TraceF("Topic (%s) inserted in file (%d)\n", t.Name().c_str(), file);
  SetStatus(RDB_OK);
  return &t;
}

Topic* Database::FirstTopic(int file) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) return nullptr;
  // The topic cursor belongs to the file and is shared by every caller; NextTopic advances it.
  f->cursor = f->topics.begin();
  h_->TraceF("List topic (%s)\n", f->cursor->Name().c_str());
  SetStatus(RDB_OK);
  return &*f->cursor;
}

Topic* Database::NextTopic(int file) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) return nullptr;
  // Once at the end the cursor stays there, so repeated NextTopic calls keep returning null until
  // FirstTopic resets it.
  if (f->cursor != f->topics.end()) ++f->cursor;
  if (f->cursor == f->topics.end()) {
    h_->TraceF("No more topics in resource file\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  h_->TraceF("List topic (%s)\n", f->cursor->Name().c_str());
  SetStatus(RDB_OK);
  return &*f->cursor;
}

Topic* Database::TopicAt(int file, int pos) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) return nullptr;
  if (pos < 1 || pos > static_cast<int>(f->topics.size())) {
    h_->TraceF("No topics at pos (%d)\n", pos);
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  Topic& t = *std::next(f->topics.begin(), pos - 1);
  h_->TraceF("At loc (%d) topic (%s)\n", pos, t.Name().c_str());
  SetStatus(RDB_OK);
  return &t;
}

bool Database::RemoveTopic(int file, std::string_view name) {
  RDB_NEED_HANDLE(false);
  ResFile* f = h_->File(file);
  if (!f) return false;
  std::string n(name);
  for (auto it = f->topics.begin(); it != f->topics.end(); ++it) {
    // The internal topic is never removed; only the first matching topic goes, and later ones with
    // the same name stay.
    if (it->IsInternal() || !h_->Same(it->Name(), name)) continue;
    // Moving the cursor back one topic lets the next NextTopic continue with the topic after the
    // removed one.
    if (f->cursor == it) f->cursor = std::prev(it);
    if (h_->current == &*it) h_->current = nullptr;
    f->topics.erase(it);
    f->dirty = true;
    h_->TraceF("Topic (%s) removed from file (%d)\n", n.c_str(), file);
    SetStatus(RDB_OK);
    return true;
  }
  h_->TraceF("Topic (%s) not found in file (%d)\n", n.c_str(), file);
  SetStatus(RDB_ERR_NOT_FOUND);
  return false;
}

namespace {

enum class ItemCheck { Ok, Refused };

ItemCheck CheckItem(const std::string& name, const std::string& value, std::string_view comment) {
  // A blank name is allowed only with a blank value: an item with both blank passes, while a blank
  // name with value "x" is refused.
  if (IsBlankText(name) && !IsBlankText(value)) return ItemCheck::Refused;
  if (!NameFits(name) || !ValueFits(value) || HasLineBreak(comment)) return ItemCheck::Refused;
  // A value quoted to the line end would swallow the comment written after it, so the pair is
  // refused.
  if (!comment.empty() && QuotedToLineEnd(value)) return ItemCheck::Refused;
  return ItemCheck::Ok;
}

}  // namespace

Item* Database::AddItem(Topic* topic, std::string_view name, std::string_view value, std::string_view comment,
                        char commentChar) {
  RDB_NEED_HANDLE(nullptr);
  // A null topic means the current one; when there is none, Owns fails and the status is
  // RDB_ERR_NOT_FOUND.
  if (!topic) topic = h_->current;
  std::string n = CutTo(name, kMaxName), v = CutTo(value, kMaxValue);
  if (!h_->Owns(topic)) {
    h_->TraceF("Failed to append item (%s)\n", n.c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  if (CheckItem(n, v, comment) != ItemCheck::Ok) {
    h_->TraceF("Failed to create item (%s)\n", n.c_str());
    SetStatus(RDB_ERR_REFUSED);
    return nullptr;
  }
  Item& it = ResFile::NewItem(*topic, topic->items_.end(), std::move(n), std::move(v),
                              CutTo(comment, kMaxComment), commentChar);
  // Marks the topic's own file, which need not be the newest file.
  topic->file_->dirty = true;
  h_->TraceF("Item (%s) added to topic (%s)\n", it.Name().c_str(), topic->Name().c_str());
  SetStatus(RDB_OK);
  return &it;
}

Item* Database::InsertItem(Topic* topic, int pos, std::string_view name, std::string_view value,
                           std::string_view comment, char commentChar) {
  RDB_NEED_HANDLE(nullptr);
  if (!topic) topic = h_->current;
  std::string n = CutTo(name, kMaxName), v = CutTo(value, kMaxValue);
  // Insert positions run 1..count+1; count+1 appends like AddItem.
  if (!h_->Owns(topic) || pos < 1 || pos > topic->ItemCount() + 1) {
    h_->TraceF("Failed to insert item (%s)\n", n.c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  if (CheckItem(n, v, comment) != ItemCheck::Ok) {
    h_->TraceF("Failed to create item (%s)\n", n.c_str());
    SetStatus(RDB_ERR_REFUSED);
    return nullptr;
  }
  auto where = std::next(topic->items_.begin(), pos - 1);
  Item& it = ResFile::NewItem(*topic, where, std::move(n), std::move(v), CutTo(comment, kMaxComment), commentChar);
  topic->file_->dirty = true;
  h_->TraceF("Item (%s) added to topic (%s)\n", it.Name().c_str(), topic->Name().c_str());
  SetStatus(RDB_OK);
  return &it;
}

Item* Database::FirstItem(Topic* topic) {
  RDB_NEED_HANDLE(nullptr);
  if (!topic) topic = h_->current;
  if (!h_->Owns(topic)) {
    h_->TraceF("Topic not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  // The item cursor belongs to the topic and is shared, so two listings of one topic at once move
  // the same cursor.
  topic->cursor_ = topic->items_.begin();
  if (topic->cursor_ == topic->items_.end()) {
    h_->TraceF("No more items in topic (%s)\n", topic->Name().c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  h_->TraceF("List item (%s) in topic (%s)\n", topic->cursor_->Name().c_str(), topic->Name().c_str());
  SetStatus(RDB_OK);
  return &*topic->cursor_;
}

Item* Database::NextItem(Topic* topic) {
  RDB_NEED_HANDLE(nullptr);
  if (!topic) topic = h_->current;
  if (!h_->Owns(topic)) {
    h_->TraceF("Topic not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  if (topic->cursor_ != topic->items_.end()) ++topic->cursor_;
  if (topic->cursor_ == topic->items_.end()) {
    h_->TraceF("No more items in topic (%s)\n", topic->Name().c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  h_->TraceF("List item (%s) in topic (%s)\n", topic->cursor_->Name().c_str(), topic->Name().c_str());
  SetStatus(RDB_OK);
  return &*topic->cursor_;
}

Item* Database::ItemAt(Topic* topic, int pos) {
  RDB_NEED_HANDLE(nullptr);
  if (!topic) topic = h_->current;
  if (!h_->Owns(topic)) {
    h_->TraceF("Topic not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  if (pos < 1 || pos > topic->ItemCount()) {
    h_->TraceF("No items at (%d) in topic (%s)\n", pos, topic->Name().c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  Item& it = *std::next(topic->items_.begin(), pos - 1);
  h_->TraceF("At loc (%d) item (%s) in topic (%s)\n", pos, it.Name().c_str(), topic->Name().c_str());
  SetStatus(RDB_OK);
  return &it;
}

Topic* Database::FindTopic(std::string_view name) {
  RDB_NEED_HANDLE(nullptr);
  // Counts down from the newest file; the `i-- > 0` test ends after index 0 without the unsigned
  // index wrapping into the loop body.
  for (std::size_t i = h_->files.size(); i-- > 0;) {
    if (Topic* t = h_->FirstTopicNamed(*h_->files[i], name)) {
      // The found topic becomes current; FindItem then searches it.
      h_->current = t;
      h_->TraceF("Topic (%s) found in file (%d)\n", t->Name().c_str(), static_cast<int>(i + 1));
      SetStatus(RDB_OK);
      return t;
    }
  }
  h_->TraceF("Topic not found\n");
  SetStatus(RDB_ERR_NOT_FOUND);
  return nullptr;
}

Item* Database::FindItem(std::string_view name) {
  RDB_NEED_HANDLE(nullptr);
  Topic* t = h_->current;
  // FindItem searches only the current topic and no other file, unlike the Read and Get calls.
  Item* it = t ? h_->FirstItemNamed(*t, name) : nullptr;
  if (!it) {
    h_->TraceF("Item not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  h_->TraceF("Item (%s) found in topic (%s)\n", it->Name().c_str(), t->Name().c_str());
  SetStatus(RDB_OK);
  return it;
}

Topic* Database::FindTopicIn(int file, std::string_view name) {
  RDB_NEED_HANDLE(nullptr);
  ResFile* f = h_->File(file);
  if (!f) return nullptr;
  Topic* t = h_->FirstTopicNamed(*f, name);
  if (!t) {
    h_->TraceF("Topic not found\n");
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  h_->current = t;
  h_->TraceF("Topic (%s) found in file (%d)\n", t->Name().c_str(), file);
  SetStatus(RDB_OK);
  return t;
}

Item* Database::PutItem(Topic* topic, std::string_view name, std::string_view value) {
  RDB_NEED_HANDLE(nullptr);
  if (!topic) topic = h_->current;
  if (!h_->Owns(topic)) {
    h_->TraceF("Failed to append item (%s)\n", std::string(name).c_str());
    SetStatus(RDB_ERR_NOT_FOUND);
    return nullptr;
  }
  // Names are stored cut to their limit; look for the one AddItem would store.
  Item* it = h_->FirstItemNamed(*topic, CutTo(name, kMaxName));
  // A new item goes through AddItem with its name and comment checks; an existing item only has
  // its new value checked.
  if (!it) return AddItem(topic, name, value);
  std::string v = CutTo(value, kMaxValue);
  // An item with a comment refuses a value quoted to the line end, which would make the comment
  // read as part of the value.
  if (!ValueFitsItem(*it, v)) {
    h_->TraceF("Could not change (%s) to = %s\n", it->Name().c_str(), v.c_str());
    SetStatus(RDB_ERR_REFUSED);
    return nullptr;
  }
  it->value_ = std::move(v);
  topic->file_->dirty = true;
  h_->TraceF("(%s) changed to = %s\n", it->Name().c_str(), it->Value().c_str());
  SetStatus(RDB_OK);
  return it;
}

Topic* Database::CurrentTopic() const noexcept { return h_ ? h_->current : nullptr; }

bool Database::ReadDouble(std::string_view topic, std::string_view item, double* value) {
  RDB_NEED_HANDLE(false);
  Item* it = h_->Lookup(topic, item);
  if (!it) return false;
  // strtod reads the longest numeric prefix; a value without one reads as 0 and still succeeds,
  // e.g. "abc" gives 0.0 and "2.5mm" gives 2.5.
  double d = std::strtod(it->Value().c_str(), nullptr);
  if (value) *value = d;
  h_->TraceF("Double value = %f\n", d);
  SetStatus(RDB_OK);
  return true;
}

bool Database::ReadInt(std::string_view topic, std::string_view item, int* value) {
  RDB_NEED_HANDLE(false);
  Item* it = h_->Lookup(topic, item);
  if (!it) return false;
  long l = std::strtol(it->Value().c_str(), nullptr, 10);
  // Clamped to the int range where long is wider: "99999999999" gives INT_MAX with a 64-bit long.
  int i = l > INT_MAX ? INT_MAX : l < INT_MIN ? INT_MIN : static_cast<int>(l);
  if (value) *value = i;
  h_->TraceF("Integer value = %d\n", i);
  SetStatus(RDB_OK);
  return true;
}

// Strips the quotes only from a single quoted part followed at most by blanks and tabs: "\"a b\"
// " gives "a b", while "\"a\" b" and "\"a\"b\"" stay as they are.
std::string Unquote(std::string_view value) {
  if (!value.empty() && value.front() == '"') {
    std::size_t second = value.find('"', 1);
    if (second != std::string_view::npos && value.find('"', second + 1) == std::string_view::npos) {
      std::size_t last = value.find_last_not_of(" \t");
      if (last == second) return std::string(value.substr(1, second - 1));
    }
  }
  return std::string(value);
}

// Returns the text as it is when it reads back unchanged, else wraps it in quotes; text with a '"'
// that would need quoting, or with a line break, gives nullopt. E.g. " x" gives "\" x\"" and "a;b"
// gives "\"a;b\"".
std::optional<std::string> Quote(std::string_view value) {
  if (HasLineBreak(value)) return std::nullopt;
  const bool plain = value.empty() || (value.front() != ' ' && value.back() != ' ' && value.front() != '"' &&
                                       value.find_first_of(";#\t\r") == std::string_view::npos &&
                                       value.find("  ") == std::string_view::npos);
  if (plain) return std::string(value);
  if (value.find('"') != std::string_view::npos) return std::nullopt;
  return "\"" + std::string(value) + "\"";
}

std::string EncodeText(std::string_view text) {
  // Text that needs no quotes is written as it is; all other text is quoted with '%', '"', CR, LF
  // and NUL written as %hh, e.g. "50%;" becomes "\"50%25;\"".
  if (auto q = Quote(text); q && *q == text) return *q;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    if (c == '%' || c == '"' || c == '\r' || c == '\n' || c == '\0') {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string DecodeText(std::string_view value) {
  std::string inner = Unquote(value);
  // An unchanged size means Unquote stripped nothing, so the %hh escapes are decoded only in
  // quoted values.
  if (inner.size() == value.size()) return inner;  // not quoted
  return UnescapeName(inner);
}

bool Database::ReadString(std::string_view topic, std::string_view item, char* buffer, std::size_t size) {
  RDB_NEED_HANDLE(false);
  Item* it = h_->Lookup(topic, item);
  if (!it) return false;
  std::string s = Unquote(it->Value());
  // Needs room for the terminator: `size` must exceed the unquoted length, so "abc" needs 4 bytes.
  if (!buffer || s.size() >= size) {
    h_->TraceF(size == 0 ? "Cannot copy in zero length buffer\n" : "User buffer to short to hold value\n");
    SetStatus(RDB_ERR_BUFFER_SHORT);
    return false;
  }
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  h_->TraceF("String value = %s\n", buffer);
  SetStatus(RDB_OK);
  return true;
}

bool Database::ReadRaw(std::string_view topic, std::string_view item, char* buffer, std::size_t size) {
  RDB_NEED_HANDLE(false);
  Item* it = h_->Lookup(topic, item);
  if (!it) return false;
  if (!buffer || size == 0) {
    h_->TraceF("Cannot copy in zero length buffer\n");
    SetStatus(RDB_ERR_BUFFER_SHORT);
    return false;
  }
  const std::string& v = it->Value();
  // ReadRaw cuts instead of failing: with size 4, "abcdef" yields "abc", and the call still
  // returns true with RDB_OK.
  std::size_t n = v.size() < size ? v.size() : size - 1;
  if (n < v.size()) h_->TraceF("User buffer to short to hold value\n");
  std::memcpy(buffer, v.data(), n);
  buffer[n] = '\0';
  h_->TraceF("String value = %s\n", buffer);
  SetStatus(RDB_OK);
  return true;
}

std::optional<std::string> Database::GetString(std::string_view topic, std::string_view item) {
  RDB_NEED_HANDLE(std::nullopt);
  Item* it = h_->Lookup(topic, item);
  if (!it) return std::nullopt;
  h_->TraceF("String value = %s\n", it->Value().c_str());
  SetStatus(RDB_OK);
  return it->Value();
}

std::optional<std::string> Database::GetUnquoted(std::string_view topic, std::string_view item) {
  RDB_NEED_HANDLE(std::nullopt);
  Item* it = h_->Lookup(topic, item);
  if (!it) return std::nullopt;
  std::string s = Unquote(it->Value());
  h_->TraceF("String value = %s\n", s.c_str());
  SetStatus(RDB_OK);
  return s;
}

// Goes through ReadDouble, so the status and the tracing are the same.
std::optional<double> Database::GetDouble(std::string_view topic, std::string_view item) {
  double d = 0;
  if (!ReadDouble(topic, item, &d)) return std::nullopt;
  return d;
}

std::optional<int> Database::GetInt(std::string_view topic, std::string_view item) {
  int i = 0;
  if (!ReadInt(topic, item, &i)) return std::nullopt;
  return i;
}

// Changes an item found by Lookup in whichever file holds it and never creates one; a missing item
// leaves Lookup's RDB_ERR_NOT_FOUND as the status.
bool Database::SetInt(std::string_view topic, std::string_view item, int value) {
  RDB_NEED_HANDLE(false);
  std::string name(item);
  ResFile* holder = nullptr;
  Item* it = h_->Lookup(topic, item, &holder);
  if (!it) {
    h_->TraceF("Could not change (%s) to = %d\n", name.c_str(), value);
    return false;
  }
  it->value_ = std::to_string(value);
  // holder is the file Lookup found the item in, which is the file to mark dirty.
  holder->dirty = true;
  h_->TraceF("(%s) changed to = %d\n", name.c_str(), value);
  SetStatus(RDB_OK);
  return true;
}

bool Database::SetString(std::string_view topic, std::string_view item, std::string_view value) {
  RDB_NEED_HANDLE(false);
  std::string name(item);
  std::string v = CutTo(value, kMaxValue);
  ResFile* holder = nullptr;
  Item* it = h_->Lookup(topic, item, &holder);
  if (!it || !ValueFitsItem(*it, v)) {
    h_->TraceF("Could not change (%s) to = %s\n", name.c_str(), v.c_str());
    // A missing item keeps Lookup's RDB_ERR_NOT_FOUND; only a refused value sets RDB_ERR_REFUSED.
    if (it) SetStatus(RDB_ERR_REFUSED);
    return false;
  }
  it->value_ = std::move(v);
  holder->dirty = true;
  h_->TraceF("(%s) changed to = %s\n", name.c_str(), it->Value().c_str());
  SetStatus(RDB_OK);
  return true;
}

}  // namespace km::rdb
