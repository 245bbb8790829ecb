// Resource database: INI-like resource files made of topics ("[name]") and
// items ("name = value"), several files searched as one.
//
// A Database holds up to ten resource files. Look-ups search them from the
// most recently added to the first added, so a later file overrides the same
// item of an earlier one. Every operation sets the module-wide status word
// (LastStatus) and returns false / nullptr / 0 (or -1 for counts) on failure.
// With the debug flag set, every operation writes a trace line starting with
// "rdb: " to the trace channel (km::Trace). A syntax error in a file is always
// reported through the message channel.
//
// Topics and items are owned by their file; the Topic* and Item* pointers
// handed out stay valid until their topic is removed, their file is removed,
// or the database is closed.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace km::rdb {

// The status word of the last operation.
enum Status : int {
  RDB_OK = 0,
  RDB_ERR_FILE = 2,           // a file cannot be created or opened (also: syntax error)
  RDB_ERR_NO_ENTRIES = 3,     // the database already holds kMaxFiles files
  RDB_ERR_NO_HANDLE = 4,      // no database handle (default-constructed, moved-from or closed)
  RDB_ERR_NOT_FOUND = 5,      // no such topic, item or position; end of an iteration
  RDB_ERR_NO_RESFILE = 6,     // no resource file at that position
  RDB_ERR_REFUSED = 7,        // a name, value or comment the file format cannot hold
  RDB_ERR_FLUSH = 12,         // writing a file failed
  RDB_ERR_BUFFER_SHORT = 18,  // the caller's buffer cannot hold the value
};

enum CaseMode : int { CASE_EXACT = 0, CASE_FREE = 1 };

inline constexpr int kMaxFiles = 10;
inline constexpr std::size_t kMaxName = 255;     // topic and item names
inline constexpr std::size_t kMaxValue = 2047;   // item values
inline constexpr std::size_t kMaxComment = 255;  // comments
inline constexpr std::size_t kMaxLine = 4096;    // longer lines are read in pieces
inline constexpr int kItemEntry = 0;             // name and/or value
inline constexpr int kItemComment = 1;           // comment line (blank name and value)
// Every file starts with this topic; items before the first topic line belong to it.
inline constexpr std::string_view kInternalTopic = "_internal_";

// Outcome of the last operation (module-wide; read it right after the call).
int LastStatus() noexcept;

struct ResFile;  // one resource file (internal)

class Item {
 public:
  int Kind() const noexcept { return kind_; }
  const std::string& Name() const noexcept { return name_; }
  const std::string& Value() const noexcept { return value_; }
  const std::string& Comment() const noexcept { return comment_; }
  char CommentChar() const noexcept { return commentChar_; }  // ';' or '#'

 private:
  friend class Database;
  friend struct Handle;
  friend struct ResFile;
  int kind_ = kItemEntry;
  std::string name_;
  std::string value_;
  std::string comment_;
  char commentChar_ = ';';
};

class Topic {
 public:
  Topic() = default;
  Topic(const Topic&) = delete;
  Topic& operator=(const Topic&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::string& Comment() const noexcept { return comment_; }
  char CommentChar() const noexcept { return commentChar_; }
  bool IsInternal() const noexcept { return internal_; }
  int ItemCount() const noexcept { return static_cast<int>(items_.size()); }
  const std::list<Item>& Items() const noexcept { return items_; }

 private:
  friend class Database;
  friend struct Handle;
  friend struct ResFile;
  std::string name_;
  std::string comment_;
  char commentChar_ = ';';
  bool internal_ = false;
  std::list<Item> items_;
  std::list<Item>::iterator cursor_;  // item iteration; items_.end() before the first
  ResFile* file_ = nullptr;
};

struct Handle;  // the database's state (internal)

class Database {
 public:
  // No handle: every call fails with RDB_ERR_NO_HANDLE. Use Open().
  Database() noexcept;
  ~Database();  // closes: every file is released, nothing is written
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  static Database Open();
  void Close() noexcept;
  explicit operator bool() const noexcept { return h_ != nullptr; }

  bool SetCaseMode(CaseMode mode);
  bool SetDebug(bool on);

  // Adding files: the result is the number of files now held, or 0.
  int CreateFile(const std::string& path);  // empty and dirty; written by Flush
  int CreateMemoryFile();
  int OpenFile(const std::string& path);
  int OpenMemory(std::string_view buffer);
  bool RemoveLastFile();
  int FileCount() const noexcept;

  // Writes every dirty file with a path (memory files are never written),
  // each to a temporary file renamed over the old one; stops at the first
  // failure, which leaves the old file intact and the file dirty.
  bool Flush();
  // The text a flush writes for the file at `file` (1-based).
  std::optional<std::string> FileText(int file);
  bool IsDirty(int file);

  // Topics of the file at `file` (1-based). Positions are 1-based and count
  // the internal topic, which is always the first. Blank topic names and
  // names holding "[]#;" or a line end are refused.
  int TopicCount(int file);
  Topic* AddTopic(int file, std::string_view name, std::string_view comment = {}, char commentChar = ';');
  // The new topic becomes the pos-th topic (2 .. count+1).
  Topic* InsertTopic(int file, int pos, std::string_view name, std::string_view comment = {},
                     char commentChar = ';');
  Topic* FirstTopic(int file);
  Topic* NextTopic(int file);
  Topic* TopicAt(int file, int pos);
  bool RemoveTopic(int file, std::string_view name);

  // Items of a topic (nullptr: the current topic). An item whose name and
  // value are both blank is a comment line. Refused (RDB_ERR_REFUSED): a
  // blank name with a non-blank value, names holding "[]=:#;" or a line end,
  // values as for SetString. Over-long texts are cut as the reader cuts them.
  // The new item becomes the pos-th item (1 .. count+1).
  Item* AddItem(Topic* topic, std::string_view name, std::string_view value, std::string_view comment = {},
                char commentChar = ';');
  Item* InsertItem(Topic* topic, int pos, std::string_view name, std::string_view value,
                   std::string_view comment = {}, char commentChar = ';');
  Item* FirstItem(Topic* topic);
  Item* NextItem(Topic* topic);
  Item* ItemAt(Topic* topic, int pos);

  // Finds a topic in look-up order and makes it the current topic; FindItem
  // searches the current topic.
  Topic* FindTopic(std::string_view name);
  Item* FindItem(std::string_view name);
  Topic* CurrentTopic() const noexcept;
  // The first topic of that name in one file (for writing into that file);
  // it becomes the current topic.
  Topic* FindTopicIn(int file, std::string_view name);
  // Sets the first entry `name` of `topic` (nullptr: the current topic) to
  // `value`, or appends it when the topic has none; checks as AddItem.
  Item* PutItem(Topic* topic, std::string_view name, std::string_view value);

  // Typed reads of an item of a named topic, in look-up order.
  bool ReadDouble(std::string_view topic, std::string_view item, double* value);
  bool ReadInt(std::string_view topic, std::string_view item, int* value);
  // With quote removal; fails (RDB_ERR_BUFFER_SHORT) without touching the
  // buffer when the result does not fit.
  bool ReadString(std::string_view topic, std::string_view item, char* buffer, std::size_t size);
  // The raw value cut to fit; the buffer always ends with a zero byte.
  bool ReadRaw(std::string_view topic, std::string_view item, char* buffer, std::size_t size);
  // Conveniences over the same look-up.
  std::optional<std::string> GetString(std::string_view topic, std::string_view item);    // raw
  std::optional<std::string> GetUnquoted(std::string_view topic, std::string_view item);  // quote removal
  std::optional<double> GetDouble(std::string_view topic, std::string_view item);
  std::optional<int> GetInt(std::string_view topic, std::string_view item);

  // Changes the value of an existing item (found in look-up order); its file
  // becomes dirty. Values that would not read back as given (a line end, a
  // comment character outside double quotes) are refused (RDB_ERR_REFUSED).
  bool SetInt(std::string_view topic, std::string_view item, int value);
  bool SetString(std::string_view topic, std::string_view item, std::string_view value);

 private:
  std::unique_ptr<Handle> h_;
};

// Quote removal: the text between the quotes of a value that starts with a
// double quote, holds exactly two and ends (blanks aside) with the second;
// otherwise the whole value.
std::string Unquote(std::string_view value);

// The text to write for a value so that it reads back through Unquote as
// given: quoted where the reader would fold blanks or stop at a comment
// character; nothing when no text does (a line break, or a double quote in
// a value that needs quoting).
std::optional<std::string> Quote(std::string_view value);

// The value to write for any text so that DecodeText reads it back exactly:
// the text itself where it reads back as it stands, otherwise the text in
// double quotes with "%", the double quote, line ends and zero bytes written
// as "%" and two hexadecimal digits.
std::string EncodeText(std::string_view text);
// Reverses EncodeText: a quoted value (as Unquote takes it) has its "%hh"
// turned back into bytes; any other value is the text as it stands.
std::string DecodeText(std::string_view value);

}  // namespace km::rdb
