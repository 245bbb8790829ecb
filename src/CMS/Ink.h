// Ink records: the handle `TInk` that callers pass around, the shared
// representation `TInkRep` behind it, and its two kinds, the color ink
// `TColInk` (one solid color record) and the measured ink `TRealInk` (tint
// ladders on white, grey and black backgrounds with a printing model).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CMS/InkColor.h"

class TInkBook;
class TRealPit;

// Ink type codes.
enum : std::int32_t {
  kInkTypeUndefined = -1,
  kInkTypeBlackAndWhite = 1,
  kInkTypeRaster = 2,
  kInkTypeColor = 3,
  kInkTypeLineWork = 4,
  kInkTypeSmartColour = 5,
};

// The word the ink stream writes for a type; empty for undefined or unknown codes.
std::string_view InkTypeWord(std::int32_t type);
// The code of a type word; -1 when unknown.
std::int32_t InkTypeFromWord(std::string_view word);

// Options of GetValue.
enum : int {
  kGetValueCheckExact = 1,  // convert again without gamut correction to judge exactness
};

inline constexpr std::size_t kInkNameMax = 255;
// A name as an ink keeps it: at most kInkNameMax bytes, cut where no UTF-8
// sequence is split.
std::string_view StoredInkName(std::string_view name);

// Shared representation. Its reference count is changed only atomically; all
// other fields belong to the thread that owns the ink book.
class TInkRep {
 public:
  TInkRep();
  virtual ~TInkRep();
  TInkRep(const TInkRep&) = delete;
  TInkRep& operator=(const TInkRep&) = delete;

  // 1 when the two differ in measurement condition or opacity (0.01 tolerance).
  virtual int Compare(const TInkRep& other) const;
  virtual void SetName(std::string_view name);
  virtual const TColorRecord* GetWhite() const { return nullptr; }
  virtual const TColorRecord* GetGrey() const { return nullptr; }
  virtual const TColorRecord* GetBlack() const { return nullptr; }
  virtual int SetWhite(const TColorRecord&) { return -1; }
  virtual int SetGrey(const TColorRecord&) { return -1; }
  virtual int SetInkOnGrey(const TColorRecord&) { return -1; }
  virtual int SetBlack(const TColorRecord&) { return -1; }
  virtual int SetInkOnBlack(const TColorRecord&) { return -1; }
  virtual const TColorRecord* GetInkOnGrey() const { return nullptr; }
  virtual const TColorRecord* GetInkOnBlack() const { return nullptr; }
  virtual bool IsLineWork() const { return type_ == kInkTypeLineWork; }
  virtual int BuildPrintModel() { return -1; }
  virtual double GetOpacity() const { return opacity_; }
  // Appends the ink's stream form to `out`.
  virtual void Write(std::string& out) const;
  // Reads the fields this kind knows from `in` at `pos`; false on malformed input.
  virtual bool Read(std::string_view in, std::size_t& pos);
  virtual bool IsReal() const { return false; }
  // Number of model entries (tint levels); a color ink has 1.
  virtual int GetNrOfModelEntries() const { return color_ ? 1 : 0; }
  virtual std::unique_ptr<TInkRep> Clone() const = 0;

  // Reference count.
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns the count after the decrement.
  int Release() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int RefCount() const { return refs_.load(std::memory_order_acquire); }

  // Plain fields.
  std::shared_ptr<IInkColorServices> context;
  char name[kInkNameMax + 1] = {};
  std::unique_ptr<TRealPit> realPit;
  std::string process;                   // entrance profile; may be empty
  std::weak_ptr<TInkBook> bookLink;
  std::unique_ptr<TColorRecord> color_;  // ink on white
  std::int32_t type_ = kInkTypeUndefined;
  double opacity_ = 0.0;
  std::string measurementCondition;
  char abbreviation[kInkNameMax + 1] = {};
  char groupName[kInkNameMax + 1] = {};
  std::uint8_t modified = 0;
  std::uint8_t extraMeasurements = 0;

 protected:
  void CopyBaseTo(TInkRep& target) const;
  // One field of the stream form; false when the value is malformed.
  virtual bool ReadField(std::string_view key, std::string_view value, bool realField);

 private:
  std::atomic<std::int32_t> refs_{1};
};

class TColInk : public TInkRep {
 public:
  TColInk();
  explicit TColInk(const TColorRecord& record);
  TColInk(std::string_view name, std::string_view group, std::int32_t type);
  TColInk(const std::vector<double>& values, std::string_view process, double opacity);
  std::unique_ptr<TInkRep> Clone() const override;
};

class TRealInk : public TInkRep {
 public:
  TRealInk();
  // From measurements: n tint percentages (100 = solid) and n records per background.
  TRealInk(std::string_view name, std::string_view group, int n, const double* percentages,
           const TColorRecord* onWhite, const TColorRecord* onGrey, const TColorRecord* onBlack,
           bool lineWork);
  ~TRealInk() override;

  const TColorRecord* GetWhite() const override;
  const TColorRecord* GetGrey() const override;
  const TColorRecord* GetBlack() const override;
  int SetWhite(const TColorRecord& r) override;
  int SetGrey(const TColorRecord& r) override;
  int SetInkOnGrey(const TColorRecord& r) override;
  int SetBlack(const TColorRecord& r) override;
  int SetInkOnBlack(const TColorRecord& r) override;
  const TColorRecord* GetInkOnGrey() const override;
  const TColorRecord* GetInkOnBlack() const override;
  int BuildPrintModel() override;
  void Write(std::string& out) const override;
  bool Read(std::string_view in, std::size_t& pos) override;
  bool IsReal() const override { return true; }
  int GetNrOfModelEntries() const override { return nLevels; }
  std::unique_ptr<TInkRep> Clone() const override;

  bool ReadField(std::string_view key, std::string_view value, bool realField) override;

  // Layer data per tint level from the grey and white samples; -1 on failure.
  int CalculateAbsAndMagData();

  std::unique_ptr<TColorRecord> white, grey, black, inkOnGrey, inkOnBlack;
  std::vector<double> absorption;  // per level and band: layer reflectance r
  std::vector<double> magic;       // per level and band: squared layer transmittance t^2
  std::int32_t nLevels = 0;
  std::vector<double> tintValues;  // 1 - coverage
  std::vector<TColorRecord> onWhite, onGrey, onBlack;
  bool modelFailed = false;
};

// Background selector for tint predictions.
enum class TInkBackground { White = 0, Grey = 1, Black = 2 };

// The handle. Copies share the representation.
class TInk {
 public:
  TInk() = default;
  explicit TInk(TInkRep* rep);  // shares `rep` (count incremented); null gives an empty handle
  explicit TInk(const TColorRecord& record);
  TInk(const std::vector<double>& values, std::string_view process, double opacity);
  TInk(std::string_view name, std::string_view group, std::int32_t type);
  TInk(std::string_view name, std::string_view group, int n, const double* percentages,
       const TColorRecord* onWhite, const TColorRecord* onGrey, const TColorRecord* onBlack,
       bool lineWork, bool smartColour = false);
  // Takes over a freshly made representation (count 1) without incrementing.
  static TInk Adopt(std::unique_ptr<TInkRep> rep);
  TInk(const TInk& other);
  TInk(TInk&& other) noexcept;
  TInk& operator=(const TInk& other);
  TInk& operator=(TInk&& other) noexcept;
  ~TInk();

  explicit operator bool() const { return rep_ != nullptr; }
  TInkRep* Rep() const { return rep_; }
  bool BuiltOnNull() const { return builtOnNull_ != 0; }

  // Identity.
  const char* GetName() const;
  const char* GetGroupName() const;
  void SetName(std::string_view name);
  void SetGroupName(std::string_view name);
  void SetAbbreviation(std::string_view abbr);
  const char* GetAbbreviation() const;
  std::int32_t GetType() const;
  void SetType(std::int32_t type);
  double GetOpacity() const;
  void SetOpacity(double opacity);
  std::string GetMeasurementCondition() const;
  void SetMeasurementCondition(std::string_view mc);
  bool IsModified() const;
  void SetModified(bool on);
  bool HasExtraMeasurements() const;
  void SetExtraMeasurements(bool on);
  void SetProcess(std::string_view process);
  void SetBookLink(const std::shared_ptr<TInkBook>& book);
  bool IsLineWork() const;
  bool IsReal() const;

  // Color. GetColor answers a copy of the solid (null when absent, with a message).
  std::unique_ptr<TColorRecord> GetColor() const;
  int SetColor(const TColorRecord& record);
  // The process in which the ink's solid is defined: the printing model's
  // "realpit" for a real ink with a built model, else the entrance profile,
  // else "cromalin"; empty for an empty handle.
  std::string GetProcess() const;

  // Backgrounds (real inks; null otherwise, with a message for a real ink).
  std::unique_ptr<TColorRecord> GetWhite() const;
  std::unique_ptr<TColorRecord> GetGrey() const;
  std::unique_ptr<TColorRecord> GetBlack() const;
  std::unique_ptr<TColorRecord> GetInkOnGrey() const;
  std::unique_ptr<TColorRecord> GetInkOnBlack() const;

  // Tint ladder (real inks): levels in ladder order, the stored value is 1 - coverage.
  int GetNrOfTints() const;
  double GetTintValue(int level) const;  // -1 when out of range
  const TColorRecord* GetTintColor(int level, TInkBackground bg) const;
  int BuildPrintModel();
  // Predicted reflectance of the ink at `coverage` (0..1) on a background.
  int PredictTintSpectrum(double coverage, TInkBackground bg, std::vector<double>& spectrum) const;

  // Values. `values` receives the coordinates; `exact` whether they are in gamut.
  int GetValue(std::string_view process, std::vector<double>& values, bool* exact,
               std::string_view illuminant = {}, std::string_view observer = {}, int intent = 0,
               int options = 0) const;
  int GetLab(double lab[3], std::string_view illuminant = {}, std::string_view observer = {}) const;
  int GetXYZ(double xyz[3], std::string_view illuminant = {}, std::string_view observer = {}) const;
  int GetSpectrum(std::vector<double>& spectrum) const;

  // Stream form.
  void Write(std::string& out) const;
  // Reads one ink written by Write; an empty handle and `error` on malformed input.
  static TInk Read(std::string_view in, std::size_t& pos, std::string* error = nullptr);

  // A deep copy with a new representation.
  TInk Clone() const;

 private:
  void ReleaseRep();
  TInkRep* rep_ = nullptr;
  std::int32_t builtOnNull_ = 0;
  std::int32_t destroyed_ = 0;
};
