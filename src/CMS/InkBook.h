// Ink books: a named, paged collection of inks, stored as JSON (TInkBookJson)
// or in the resource database (TInkBookRdb).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CMS/Ink.h"

// Position of an ink: page, row, column; (-1, -1, -1) asks for the next free one.
struct TInkPos {
  int page = -1;
  int row = -1;
  int col = -1;
  bool IsAuto() const { return page == -1 && row == -1 && col == -1; }
  friend bool operator==(const TInkPos&, const TInkPos&) = default;
};

// Progress: percentage and text; non-zero return cancels.
using TInkProgress = std::function<int(int percent, const char* text)>;

class TInkBook : public std::enable_shared_from_this<TInkBook> {
 public:
  virtual ~TInkBook() = default;
  virtual std::string GetBookName() const = 0;
  virtual std::string GetGuiName() const = 0;
  virtual void GetDimensions(int& pages, int& rows, int& cols) const = 0;
  virtual int SetDimensions(int pages, int rows, int cols) = 0;
  virtual int SetWriteProtected(bool on) = 0;
  virtual bool IsJson() const = 0;
  virtual bool IsWriteProtected() const = 0;
  virtual int Rename(std::string_view newName) = 0;
  virtual std::string GetMeasurementCondition() const = 0;
  virtual int GetOrigin() const = 0;  // the ink book type (0..3)
  virtual int GetVersionNumber() const = 0;
  virtual bool HasError() const = 0;
  virtual int Reload() = 0;
  virtual int SaveAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress) = 0;
  // Writes the book's content as the book `newName`, replacing in one step
  // whatever is stored under that name, with the given write protection.
  virtual int ReplaceAs(std::string_view newName, std::string_view guiName, const TInkProgress& progress,
                        bool writeProtected) = 0;
  virtual int Save() = 0;
  virtual int GetNrOfInks() const = 0;
  virtual int AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) = 0;
  virtual int RemoveInk(std::string_view inkName) = 0;
  virtual TInk FindInk(std::string_view inkName, TInkPos* pos = nullptr) const = 0;
  virtual int DeletePositionOfInk(std::string_view inkName) = 0;
  virtual TInk GetInk(TInkPos pos) const = 0;

  // Next free position after the last ink; false when the book is full.
  virtual bool GetFreePositionAtEnd(TInkPos& pos) const = 0;
  // All inks in position order (page, row, column).
  virtual std::vector<std::pair<TInkPos, TInk>> ListInks() const = 0;
  virtual bool IsScratch() const { return false; }
};

// Value packing of the JSON tint-and-overprint strings: two characters per value.
std::string PackInkValue(double v);
void PackInkValue(double v, std::string& out);
void PackInkValues(const double* v, std::size_t n, std::string& out);
// Reads the packed values; false (and `error`) on odd length or codes outside 40..103.
bool UnpackInkValues(std::string_view packed, std::vector<double>& values, std::string* error = nullptr);
// Rounds to three decimals, halves away from zero.
double RoundInkValue(double v);
