// Book implementations behind TInkBook: the in-memory scratch book, JSON books
// with their factory, and resource-database books.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "CMS/InkBook.h"
#include "CMS/TIDB.h"

// Dimensions every book format accepts: each 1..100000 and at most 100,000,000
// places, so that the position arithmetic of either format stays in range.
inline constexpr int kMaxBookDimension = 100000;
inline constexpr std::int64_t kMaxBookCapacity = 100000000;
inline bool BookDimensionsFit(int pages, int rows, int cols) {
  return pages >= 1 && rows >= 1 && cols >= 1 && pages <= kMaxBookDimension && rows <= kMaxBookDimension &&
         cols <= kMaxBookDimension && static_cast<std::int64_t>(pages) * rows * cols <= kMaxBookCapacity;
}
// What tells a book file's versions apart: a save renames a new file over the old.
struct TBookFileStamp {
  ino_t ino = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t size = -1;  // -1: no file
  friend bool operator==(const TBookFileStamp&, const TBookFileStamp&) = default;
};
TBookFileStamp StampOfFile(const std::string& path);

// Positions and names of a book's inks. Keys are lowered names.
class TInkSlots {
 public:
  void SetDimensions(int pages, int rows, int cols);
  bool Inside(TInkPos p) const;
  std::int64_t Index(TInkPos p) const;
  TInkPos PosOf(std::int64_t index) const;
  bool FreeAtEnd(TInkPos& out) const;
  const TInk* At(TInkPos p, std::string* key = nullptr) const;
  const TInk* Find(std::string_view name, TInkPos* pos = nullptr) const;
  void Put(const std::string& key, TInkPos p, const TInk& ink);
  bool Erase(std::string_view name);
  void Clear();
  int Count() const { return static_cast<int>(byIndex_.size()); }
  std::vector<std::pair<TInkPos, TInk>> List() const;
  int pages = 1, rows = 1, cols = 1;

 private:
  std::map<std::int64_t, std::pair<std::string, TInk>> byIndex_;
  std::unordered_map<std::string, std::int64_t> byKey_;
};

// An exclusive lock on a file's "lock" file, recording the owner. A lock left by
// a process that ended is taken over; a live holder makes Acquire fail after a
// bounded wait ("TINTORA_LOCK_TIMEOUT_MS", default 5000).
class TBookLock {
 public:
  TBookLock() = default;
  ~TBookLock() { Release(); }
  TBookLock(const TBookLock&) = delete;
  TBookLock& operator=(const TBookLock&) = delete;
  bool Acquire(const std::string& path, std::string* error);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Temporary books ("_tmp" names) belong to the program that made them.
bool IsTemporaryBookName(std::string_view name);
std::string ThisHost();
// Whether the program `pid` on `host` has ended (false when it cannot be told).
bool ProcessEnded(long pid, const std::string& host);

// Writes `content` to `tmp`, flushes it, keeps the current `target` as `bck`
// and renames `tmp` over `target`.
bool WriteWithBackup(const std::string& target, const std::string& tmp, const std::string& bck,
                     const std::string& content, std::string* error);

// One file of a change that spans several: its content goes to `tmp` first,
// then replaces `target`, the previous version kept as `bck` (when named).
struct TStagedFile {
  std::string target, tmp, bck;
  std::string content;
};
// Writes several files as one change (call it holding the files' lock): every
// content is written and flushed to its `tmp`, the `commit` mark is made, then
// each file is put in place, the `removed` files go and the mark is removed.
// A crash before the mark leaves every old file, after it FinishTogether
// completes the change.
bool WriteTogether(const std::string& commit, const std::vector<TStagedFile>& files, std::string* error,
                   const std::vector<std::string>& removed = {});
// Completes a change whose `commit` mark exists (contents are not needed).
bool FinishTogether(const std::string& commit, const std::vector<TStagedFile>& files, std::string* error);

class TInkBookScratch final : public TInkBook {
 public:
  std::string GetBookName() const override { return "nonsaveable"; }
  std::string GetGuiName() const override { return "nonsaveable"; }
  void GetDimensions(int& p, int& r, int& c) const override { p = slots_.pages, r = slots_.rows, c = slots_.cols; }
  int SetDimensions(int p, int r, int c) override;
  int SetWriteProtected(bool) override { return 0; }
  bool IsJson() const override { return false; }
  bool IsWriteProtected() const override { return false; }
  int Rename(std::string_view) override { return -1; }
  std::string GetMeasurementCondition() const override { return {}; }
  int GetOrigin() const override { return 0; }
  int GetVersionNumber() const override { return 0; }
  bool HasError() const override { return false; }
  int Reload() override { return 0; }
  int SaveAs(std::string_view, std::string_view, const TInkProgress&) override { return 0; }
  int ReplaceAs(std::string_view, std::string_view, const TInkProgress&, bool) override { return 0; }
  int Save() override { return 0; }
  int GetNrOfInks() const override { return static_cast<int>(byName_.size()); }
  int AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) override;
  int RemoveInk(std::string_view inkName) override;
  TInk FindInk(std::string_view inkName, TInkPos* pos) const override;
  int DeletePositionOfInk(std::string_view inkName) override { return RemoveInk(inkName); }
  TInk GetInk(TInkPos pos) const override;
  bool GetFreePositionAtEnd(TInkPos& pos) const override;
  std::vector<std::pair<TInkPos, TInk>> ListInks() const override { return slots_.List(); }
  bool IsScratch() const override { return true; }

 private:
  // Two handles per ink: one in the slots, one here (see TInk's release rule).
  TInkSlots slots_;
  std::unordered_map<std::string, TInk> byName_;
  int counter_ = 0;
};

class TInkBookJsonFactory;

class TInkBookJson final : public TInkBook {
 public:
  TInkBookJson(TInkLibrary& lib, TInkBookJsonFactory& factory, std::string name);
  // Builds the in-memory state from the two documents; false with `error` when the header is unusable.
  bool Load(const nlohmann::json& book, const nlohmann::json& tints, bool smartColors, std::string* error);
  bool LoadFromDisk(bool smartColors, std::string* error);

  std::string GetBookName() const override { return name_; }
  std::string GetGuiName() const override { return gui_; }
  void GetDimensions(int& p, int& r, int& c) const override { p = slots_.pages, r = slots_.rows, c = slots_.cols; }
  int SetDimensions(int p, int r, int c) override;
  int SetWriteProtected(bool on) override;
  bool IsJson() const override { return true; }
  bool IsWriteProtected() const override { return writeProtected_ || newerVersion_; }
  int Rename(std::string_view newName) override;
  std::string GetMeasurementCondition() const override { return mc_; }
  int GetOrigin() const override { return origin_; }
  int GetVersionNumber() const override { return version_; }
  bool HasError() const override { return error_; }
  int Reload() override;
  int SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) override;
  int ReplaceAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                bool writeProtected) override;
  int Save() override;
  int GetNrOfInks() const override { return slots_.Count(); }
  int AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) override;
  int RemoveInk(std::string_view inkName) override;
  TInk FindInk(std::string_view inkName, TInkPos* pos) const override;
  int DeletePositionOfInk(std::string_view inkName) override { return RemoveInk(inkName); }
  TInk GetInk(TInkPos pos) const override;
  bool GetFreePositionAtEnd(TInkPos& pos) const override { return slots_.FreeAtEnd(pos); }
  std::vector<std::pair<TInkPos, TInk>> ListInks() const override { return slots_.List(); }

  const nlohmann::json& BookDoc() const { return book_; }
  const nlohmann::json& TintsDoc() const { return tints_; }
  bool Dirty() const { return dirty_; }

  std::string BookPath(std::string_view name, std::string_view ext) const;
  std::string TintsPath(std::string_view name, std::string_view ext) const;

 private:
  friend class TInkBookJsonFactory;
  // An ink member of "inks" stored under `key`, with its ladder from `tintData`;
  // an empty ink with `why` when it cannot be read, `note` on what was odd.
  TInk ReadInk(const nlohmann::json& obj, const nlohmann::json& tintData, const std::string& key, bool smart,
               TInkPos& pos, std::string& why, std::string& note) const;
  bool WriteFiles(std::string_view name, const nlohmann::json& book, const nlohmann::json& tints,
                  std::string* error) const;
  // The tint file and the book file of `name`, as one change writes them.
  std::vector<TStagedFile> Files(std::string_view name) const;
  // Completes a write of `name` that a crash cut short after its commit mark.
  bool FinishInterruptedWrite(std::string_view name, bool locked, std::string* error) const;
  bool MergeFromDisk(std::string* error);
  int WriteAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
              std::optional<bool> writeProtected);
  void Stamp();

  TInkLibrary& lib_;
  TInkBookJsonFactory& factory_;
  std::string name_, gui_, mc_;
  int version_ = 17000;
  int origin_ = 0;
  bool writeProtected_ = false;
  bool newerVersion_ = false;
  bool abbreviations_ = false;
  bool error_ = false;
  bool dirty_ = false;
  bool smart_ = false;
  nlohmann::json book_ = nlohmann::json::object();
  nlohmann::json tints_ = nlohmann::json::object();
  TInkSlots slots_;
  // Changes since the last load or save, replayed over a book another process saved meanwhile.
  std::set<std::string> added_, removed_;
  bool headerChanged_ = false;
  TBookFileStamp stamp_;
  TBookFileStamp DiskStamp() const { return StampOfFile(BookPath(name_, "json")); }
};

class TInkBookJsonFactory {
 public:
  explicit TInkBookJsonFactory(TInkLibrary& lib) : lib_(lib) {}
  std::shared_ptr<TInkBookJson> CreateBook(std::string_view name, int pages, int rows, int cols, int type,
                                           std::string_view guiName, std::string_view extra);
  std::shared_ptr<TInkBookJson> OpenBook(std::string_view name, std::string* error);
  void CloseBook(const std::shared_ptr<TInkBookJson>& book);
  bool RegisterBook(std::string_view name, std::string_view guiName, int type);
  bool UnregisterBook(std::string_view name);
  struct Entry {
    std::string name, guiName;
    int origin = -1;
    long pid = 0;  // temporary books: the program that made them, on `host`
    std::string host;
  };
  // The registered books; false with `error` when the registry cannot be read.
  bool ListBooks(std::vector<Entry>& out, std::string* error = nullptr);
  std::string RegistryPath(std::string_view ext) const;
  bool smartColors = false;

 private:
  bool ReadRegistry(nlohmann::json& doc, std::string* error);
  bool ChangeRegistry(const std::function<void(nlohmann::json&)>& change);
  TInkLibrary& lib_;
};

// Resource-database book: a position file (cb_/sc_/ib_ prefix) and the inks in
// the color database's group file.
class TInkBookRdb final : public TInkBook {
 public:
  TInkBookRdb(TInkLibrary& lib, std::string name, std::string gui, int pages, int rows, int cols, int type);
  // Reads the position file and the inks; false (with messages) on failure.
  bool LoadPosFile();
  // The position file that exists for `name`, with the type it reads as; empty when none.
  static std::string FindPosFile(TInkLibrary& lib, std::string_view name, int* type, char* location = nullptr);

  std::string GetBookName() const override { return name_; }
  std::string GetGuiName() const override { return gui_.empty() ? name_ : gui_; }
  void GetDimensions(int& p, int& r, int& c) const override { p = pages_, r = rows_, c = cols_; }
  int SetDimensions(int p, int r, int c) override;
  int SetWriteProtected(bool on) override;
  bool IsJson() const override { return false; }
  bool IsWriteProtected() const override { return writeProtected_; }
  int Rename(std::string_view newName) override;
  std::string GetMeasurementCondition() const override { return {}; }
  int GetOrigin() const override { return type_; }
  int GetVersionNumber() const override { return voved_; }
  bool HasError() const override { return error_; }
  int Reload() override;
  int SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) override;
  int ReplaceAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                bool writeProtected) override;
  int Save() override { return SaveAs(name_, gui_, nullptr); }
  int GetNrOfInks() const override { return static_cast<int>(inks_.size()); }
  int AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) override;
  int RemoveInk(std::string_view inkName) override;
  TInk FindInk(std::string_view inkName, TInkPos* pos) const override;
  int DeletePositionOfInk(std::string_view inkName) override { return RemoveInk(inkName); }
  TInk GetInk(TInkPos pos) const override;
  bool GetFreePositionAtEnd(TInkPos& pos) const override;
  std::vector<std::pair<TInkPos, TInk>> ListInks() const override;

  // Position index arithmetic.
  static std::int64_t PowerOfTenAbove(int n);
  std::int64_t IndexOf(int page, int col, int row) const;
  void Split(std::int64_t index, int& page, int& col, int& row) const;
  std::string PosFilePath(std::string_view name, int type) const;
  std::string GroupPath(std::string_view group, char location) const;
  std::int64_t SavedAt() const { return savedAt_; }
  // The lock and the commit mark of the book's changes ("idb/NAME.lock", ".commit").
  std::string LockPath() const;
  std::string CommitPath() const;
  // Every file a change of the book may write (the group `group` and both position files).
  std::vector<TStagedFile> Files(std::string_view group) const;
  // Completes a change that a crash cut short after its commit mark.
  bool FinishInterruptedWrite(bool locked);

 private:
  // What the position file and the group hold on disk.
  struct Disk {
    std::string group, gui;
    int pages = 0, cols = 0, rows = 0, voved = 0, type = 1;
    bool writeProtected = false;
    char location = 'w';
    std::vector<std::pair<TInkPos, std::string>> positions;  // in file order
    std::map<std::string, TInk> inks;                        // lowered name -> ink of the group
    TBookFileStamp stamp;
  };
  bool ReadDisk(Disk& d);
  bool MergeFromDisk();
  // SaveAs and ReplaceAs; without `protect` the book keeps its own protection.
  int Write(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
            std::optional<bool> protect);
  void Recompute();
  TInkLibrary& lib_;
  std::string name_, gui_;
  int pages_ = 1, rows_ = 1, cols_ = 1, type_ = 1, voved_ = 0;
  std::int64_t c10_ = 10, r10_ = 10;
  bool writeProtected_ = false, error_ = false, changed_ = true;
  char location_ = 'w';
  std::string group_;
  // Inks in list order with their position index.
  std::vector<std::pair<std::int64_t, TInk>> inks_;
  std::map<int, std::size_t> pageStarts_;
  std::int64_t savedAt_ = 0;
  // Changes since the load or the last save, replayed over a version another program saved meanwhile.
  std::set<std::string> added_, removed_;
  bool headerChanged_ = false;
  TBookFileStamp stamp_;
};
