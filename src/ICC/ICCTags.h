// ICC tag objects. A tag is read from its bytes (type signature first), written
// back, printed for diagnostics, and can act as one step of a device method,
// converting an array of channel values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "REUSE/interp.h"

namespace icc {

using TSig = std::uint32_t;

constexpr TSig Sig(const char (&s)[5]) {
  return (TSig(std::uint8_t(s[0])) << 24) | (TSig(std::uint8_t(s[1])) << 16) | (TSig(std::uint8_t(s[2])) << 8) |
         TSig(std::uint8_t(s[3]));
}
// The four characters of a signature; bytes outside printable ASCII as "\xNN".
std::string SigText(TSig sig);
// The same with trailing blanks removed ("RGB ", "Lab " -> "RGB", "Lab").
std::string SigWord(TSig sig);

struct TXYZNumber {
  double X = 0, Y = 0, Z = 0;
};

// How a table reads or writes the connection space on one of its sides:
// `None` for device values (0..1), the others for the ICC encodings.
enum class TPcsEnc : std::uint8_t { None, Lab2, Lab4, XYZ };

// The role a step plays in its method (which side, if any, is the PCS).
struct TICCStepRole {
  TPcsEnc in = TPcsEnc::None;
  TPcsEnc out = TPcsEnc::None;
  // Three-input grids: trilinear instead of tetrahedral interpolation.
  bool trilinear = false;
};

class TICCTag {
 public:
  explicit TICCTag(TSig typeSig) : typeSig_(typeSig) {}
  virtual ~TICCTag() = default;
  TICCTag(const TICCTag&) = delete;
  TICCTag& operator=(const TICCTag&) = delete;

  TSig TypeSig() const { return typeSig_; }

  // Reads the tag from its data (which starts with the type signature);
  // false after a message on the engine's channel.
  virtual bool Parse(const std::uint8_t* data, std::size_t size) = 0;
  // Appends the tag's bytes; false for objects that never occur in a file.
  virtual bool Write(std::string& out) const = 0;
  // Diagnostic text.
  virtual void Print(std::string& out) const;

  // As a step of a device method: channel counts (0 = not a step).
  virtual int InChannels() const { return 0; }
  virtual int OutChannels() const { return 0; }
  virtual void Eval(const double* in, double* out, const TICCStepRole& role) const;
  // True for a step that passes its values through unchanged.
  virtual bool IsIdentity() const { return false; }
  // `n` values of InChannels()/OutChannels() each, packed.
  virtual void EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole& role) const;

 protected:
  TSig typeSig_;
};

using TICCTagPtr = std::shared_ptr<TICCTag>;

class TICCXYZType : public TICCTag {
 public:
  TICCXYZType() : TICCTag(Sig("XYZ ")) {}
  explicit TICCXYZType(TXYZNumber v) : TICCTag(Sig("XYZ ")), value(v) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  TXYZNumber value;
};

// Base of "curv" and "para". Values 0..1 in and out.
class TICCCurveType : public TICCTag {
 public:
  using TICCTag::TICCTag;
  virtual double EvalCurve(double x) const = 0;
  virtual double EvalInverse(double y) const = 0;
  int InChannels() const override { return 1; }
  int OutChannels() const override { return 1; }
  void Eval(const double* in, double* out, const TICCStepRole& role) const override;
  // Bytes taken by the last Parse (curves inside table tags are packed).
  std::size_t ParsedSize() const { return parsed_; }
  // Builds the right curve type from data; null after a message.
  static std::shared_ptr<TICCCurveType> Read(const std::uint8_t* data, std::size_t size);

 protected:
  std::size_t parsed_ = 0;
};
using TICCCurvePtr = std::shared_ptr<TICCCurveType>;

class TICCSampledCurveType : public TICCCurveType {
 public:
  TICCSampledCurveType() : TICCCurveType(Sig("curv")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  double EvalCurve(double x) const override;
  double EvalInverse(double y) const override;
  bool IsIdentity() const override { return table.empty() && !isGamma; }
  bool isGamma = false;
  double gamma = 1.0;               // u8Fixed8 when stored
  std::vector<std::uint16_t> table;  // sampled form, 2 or more entries
  // Builds the search index of EvalInverse (Parse does it; call after
  // changing `table`).
  void IndexTable();

 private:
  // For increasing tables: per bucket of output values, the first segment
  // that may hold them, so that inversion searches one or two segments.
  std::vector<std::uint32_t> index_;
  std::size_t indexedSize_ = 0;
};

class TICCParametricCurveType : public TICCCurveType {
 public:
  TICCParametricCurveType() : TICCCurveType(Sig("para")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  double EvalCurve(double x) const override;
  double EvalInverse(double y) const override;
  static int ParamCount(int functionType);  // -1 for an unknown type
  int functionType = 0;
  double p[7] = {1, 0, 0, 0, 0, 0, 0};  // g a b c d e f
};

// The grid of a table tag: per input channel its number of points, and the
// output values as doubles 0..1 (the first input varies slowest).
struct TICCClut {
  std::vector<int> grid;
  int outputs = 0;
  std::vector<double> data;
  // Interpolates `in` (0..1; outside the range and NaN at the nearest
  // edge) into `out`: tetrahedrally, or multilinearly when `trilinear`
  // (Lab-indexed tables).
  void Eval(const double* in, double* out, bool trilinear = false) const;
  km::TGrid shape;  // from `grid` and `outputs` (MakeStrides)
  void MakeStrides();
};

// Base of the table tags: matrix, input curves, grid, output curves.
class TICCLutType : public TICCTag {
 public:
  using TICCTag::TICCTag;
  int InChannels() const override { return inChannels; }
  int OutChannels() const override { return outChannels; }
  // The grid points per input channel (empty without a grid).
  std::vector<int> GridSize() const { return clut ? clut->grid : std::vector<int>{}; }
  // The Lab encoding the table uses for the connection space.
  virtual TPcsEnc LabEncoding() const = 0;
  int inChannels = 0;
  int outChannels = 0;
  std::shared_ptr<TICCClut> clut;
};

// "mft1" and "mft2": matrix (used for XYZ input), input tables, grid, output tables.
class TICCLut16Type : public TICCLutType {
 public:
  TICCLut16Type() : TICCLutType(Sig("mft2")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  void Eval(const double* in, double* out, const TICCStepRole& role) const override;
  TPcsEnc LabEncoding() const override { return eightBit ? TPcsEnc::Lab4 : TPcsEnc::Lab2; }
  double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Curves as sampled values 0..1, `inEntries` per input, `outEntries` per output.
  std::vector<std::vector<double>> inCurves, outCurves;
  bool eightBit = false;

 protected:
  explicit TICCLut16Type(TSig sig) : TICCLutType(sig) {}
};

class TICCLut8Type : public TICCLut16Type {
 public:
  TICCLut8Type() : TICCLut16Type(Sig("mft1")) { eightBit = true; }
};

// The 8- and 16-bit tables in their roles; the role only tells the table
// which side holds the connection space.
class TICCLut8A2BType : public TICCLut8Type {};
class TICCLut8B2AType : public TICCLut8Type {};
class TICCLut16A2BType : public TICCLut16Type {};
class TICCLut16B2AType : public TICCLut16Type {};
class TICCLut8GamtType : public TICCLut8Type {};
class TICCLut16GamtType : public TICCLut16Type {};

// "mAB " and "mBA ".
class TICCLutAtoBType : public TICCLutType {
 public:
  TICCLutAtoBType() : TICCLutType(Sig("mAB ")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  void Eval(const double* in, double* out, const TICCStepRole& role) const override;
  TPcsEnc LabEncoding() const override { return TPcsEnc::Lab4; }
  bool IsBToA() const { return typeSig_ == Sig("mBA "); }
  std::vector<TICCCurvePtr> aCurves, mCurves, bCurves;
  bool hasMatrix = false;
  double matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  int clutPrecision = 2;

 protected:
  explicit TICCLutAtoBType(TSig sig) : TICCLutType(sig) {}
};
using TICCLutA2BType = TICCLutAtoBType;
class TICCLutB2AType : public TICCLutAtoBType {
 public:
  TICCLutB2AType() : TICCLutAtoBType(Sig("mBA ")) {}
};
class TICCLutB2AGamtType : public TICCLutB2AType {};

class TICCTextType : public TICCTag {
 public:
  TICCTextType() : TICCTag(Sig("text")) {}
  explicit TICCTextType(std::string t) : TICCTag(Sig("text")), text(std::move(t)) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  std::string text;
};

class TICCTextDescrType : public TICCTag {
 public:
  TICCTextDescrType() : TICCTag(Sig("desc")) {}
  explicit TICCTextDescrType(std::string t) : TICCTag(Sig("desc")), text(std::move(t)) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  std::string text;     // the ASCII description
  std::string rawTail;  // Unicode and ScriptCode parts, kept as read
};

class TICCMultiLocalizedUnicodeType : public TICCTag {
 public:
  TICCMultiLocalizedUnicodeType() : TICCTag(Sig("mluc")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  struct Record {
    std::string language, country;  // two letters each
    std::u16string text;
  };
  std::vector<Record> records;
  // The English (else the first) text as UTF-8.
  std::string Text() const;
  void SetText(const std::string& ascii);
};

class TICCColorantTableType : public TICCTag {
 public:
  TICCColorantTableType() : TICCTag(Sig("clrt")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  struct Colorant {
    std::string name;
    std::uint16_t pcs[3] = {0, 0, 0};
  };
  std::vector<Colorant> colorants;
};

class TICCDataType : public TICCTag {
 public:
  TICCDataType() : TICCTag(Sig("data")) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  bool binary = true;
  std::string bytes;
};

// Any other type: held as bytes, written back unchanged.
class TICCUnknownType : public TICCTag {
 public:
  TICCUnknownType() : TICCTag(0) {}
  bool Parse(const std::uint8_t* data, std::size_t size) override;
  bool Write(std::string& out) const override;
  void Print(std::string& out) const override;
  std::string bytes;
};

// The text of a "desc", "mluc" or "text" tag; empty for other tags.
std::string TagText(const TICCTag& tag);

}  // namespace icc
