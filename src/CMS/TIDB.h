// The ink database: the registry of ink books (TInkDatabase) and the flat
// TIDB_ call family through which code outside the engine reaches it. TIDB_
// calls return 0 or -1 (or a boolean, or an empty handle) and never throw.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CMS/Ink.h"
#include "CMS/InkBook.h"

class TInkDatabase;
class TInkBookJsonFactory;

// The part of the color library that the ink database needs: the data tree
// (root folder holding "r" and "w"), its path rule and the color services.
class TInkLibrary {
 public:
  TInkLibrary(std::string root, std::shared_ptr<IInkColorServices> color = nullptr);
  ~TInkLibrary();

  const std::string& Root() const { return root_; }
  // root/location/subfolder (dots become folders)/escaped name.ext; empty when the
  // path would reach 1024 bytes or the name carries another extension.
  std::string GetPath(char location, std::string_view subfolder, std::string_view name, std::string_view ext,
                      bool escape = true) const;
  const std::shared_ptr<IInkColorServices>& Color() const { return color_; }
  TInkDatabase& Database();

 private:
  std::string root_;
  std::shared_ptr<IInkColorServices> color_;
  std::unique_ptr<TInkDatabase> db_;
};

// The engine context handed to every TIDB_ call.
using TIDB_Context = std::shared_ptr<TInkLibrary>;
TIDB_Context TIDB_OpenLibrary(const std::string& root, std::shared_ptr<IInkColorServices> color = nullptr);

// A book as the lists report it.
struct TInkBookInfo {
  std::string name;
  std::string guiName;
  int type = 0;
  bool json = true;
  bool writeProtected = false;
  int inks = 0;
};

class TInkDatabase {
 public:
  explicit TInkDatabase(TInkLibrary& library);
  ~TInkDatabase();

  std::shared_ptr<TInkBook> GetBook(std::string_view name, bool load);
  // Whether the book exists; `canonical` receives the name as the book writes it.
  bool BookExists(std::string_view name, std::string* canonical = nullptr);
  bool CreateBook(std::string_view name, std::string_view guiName, int pages, int rows, int cols, int type, bool json,
                  std::string_view extra);
  int CloseBook(std::string_view name);
  int RemoveBook(std::string_view name);
  int DestroyBook(std::string_view name);
  int FlushBook(std::string_view name);
  int FlushBookAs(std::string_view source, std::string_view target, std::string_view guiName,
                  const TInkProgress& progress);
  // Saves `source` as `target` like FlushBookAs, but an existing target is
  // replaced in one step: a failure keeps it, a crash leaves it or the new one.
  int ReplaceBook(std::string_view source, std::string_view target, std::string_view guiName, bool writeProtected,
                  const TInkProgress& progress);
  int SetWriteProtected(std::string_view name, bool on);
  int AddInk(std::string_view book, TInkPos pos, std::string_view inkName, const TInk& ink, bool replace);
  TInk GetInk(std::string_view book, TInkPos pos);
  TInk GetInkByName(std::string_view book, std::string_view inkName, TInkPos* pos = nullptr);
  int RemoveInkFromBook(std::string_view book, std::string_view inkName);
  int SetNrOfPagesInBook(std::string_view book, int pages);
  std::string GetBookFileName(std::string_view guiName, int type);

  // Known names (never "nonsaveable"), and per type (0..3); type -1 lists all books.
  const std::vector<std::string>& KnownNames();
  std::vector<std::string> NamesOfType(int type);
  std::vector<TInkBookInfo> ListBooks();
  std::shared_ptr<TInkBook> Scratch();
  void Rescan();

  // Measured inks of JSON books read as smart colors (type 5) from now on.
  void SetReadSmartColors(bool on);

  static bool IsReservedName(std::string_view name);
  // Classic book titles and their short book names.
  static std::optional<std::string> ClassicBookName(std::string_view title);

 private:
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  void BuildNames();
  void AddKnownName(const std::string& name, int type);
  void RemoveKnownName(std::string_view name);
  int TypeOfKnown(std::string_view name);
  std::shared_ptr<TInkBook> LoadFromDisk(const std::string& name);
  // The write protection and type that a book's files record, for a book that
  // cannot be loaded; false when none of its files can be read.
  bool StoredProtection(const std::string& name, bool& writeProtected, int& origin);
  void RemoveFiles(const std::string& name, bool json);
  // Whether another book already goes by `guiName` (reported for `op`).
  bool GuiNameTaken(std::string_view guiName, std::string_view target, int type, const char* op);
  // A book saved as `name`: in the name lists, and its display name mapped.
  void NoteSaved(const std::string& name, const TInkBook& book, std::string_view guiName);
  // Temporary books ("_tmp...") left behind by programs that ended.
  void RemoveAbandonedBooks();

  TInkLibrary& lib_;
  std::unique_ptr<TInkBookJsonFactory> factory_;
  bool namesBuilt_ = false;
  std::vector<std::string> known_;
  std::map<std::string, int, NoCaseLess> knownType_;  // name -> type, -1 unknown
  std::map<std::string, bool, NoCaseLess> knownJson_;
  std::vector<std::string> perType_[4];
  std::vector<std::string> all_;
  std::map<std::string, std::shared_ptr<TInkBook>, NoCaseLess> loaded_;
  std::map<std::string, std::string, NoCaseLess> guiNames_;
  std::shared_ptr<TInkBook> scratch_;
};

// ---- the flat call family
bool TIDB_BookExists(const TIDB_Context& ctx, const char* book);
int TIDB_CreateBook(const TIDB_Context& ctx, const char* name, const char* guiName, int pages, int rows, int cols,
                    int type, bool json, const char* extra);
int TIDB_GetFreePositionAtEnd(const TIDB_Context& ctx, const char* book, int* page, int* row, int* col);
int TIDB_AddPage(const TIDB_Context& ctx, const char* book);
int TIDB_AddInk(const TIDB_Context& ctx, const char* book, int page, int row, int col, const TInk& ink,
                const char* inkName, bool replace);
int TIDB_AddRealInk(const TIDB_Context& ctx, const char* book, int page, int row, int col, int nTints,
                    const double* percentages, const TColorRecord* onWhite, const TColorRecord* onGrey,
                    const TColorRecord* onBlack, const char* inkName, bool replace, const char* measurementCondition);
TInk TIDB_NewColorInk(const TIDB_Context& ctx, const char* process, const double* values, int nValues, double opacity,
                      const char* inkName, int options, const char* measurementCondition);
using TIDB_ProgressFn = int (*)(void* data, int percent, const char* text);
int TIDB_FlushBookAs(const TIDB_Context& ctx, const char* source, const char* target, const char* guiName,
                     TIDB_ProgressFn progress, void* progressData);
// As TIDB_FlushBookAs, but an existing target is replaced (its old content
// stays when anything fails; a crash leaves the old or the new book), and the
// target is written with the given write protection. A write-protected target
// of another type than 2 is refused like a removal.
int TIDB_ReplaceBook(const TIDB_Context& ctx, const char* source, const char* target, const char* guiName,
                     int writeProtected, TIDB_ProgressFn progress, void* progressData);
int TIDB_FlushBook(const TIDB_Context& ctx, const char* book);
int TIDB_CloseBook(const TIDB_Context& ctx, const char* book);
int TIDB_RemoveBook(const TIDB_Context& ctx, const char* book);
int TIDB_SetWriteProtected(const TIDB_Context& ctx, const char* book, int on);
int TIDB_GetBookFileName(const TIDB_Context& ctx, const char* guiName, char* out, int type);  // out: 256 bytes
int TIDB_GetNrOfInks(const TIDB_Context& ctx, const char* book);
TInk TIDB_GetInk(const TIDB_Context& ctx, const char* book, int page, int row, int col);
TInk TIDB_GetInkByName(const TIDB_Context& ctx, const char* book, const char* inkName);
int TIDB_RemoveInk(const TIDB_Context& ctx, const char* book, const char* inkName);

int TInk_GetValue(const TInk& ink, const char* process, double* values, int maxValues, int* nValues, bool* exact,
                  int intent, const char* illuminant, const char* observer, int options);
int TInk_GetRGBValue(const TInk& ink, double rgb[3], int intent);
