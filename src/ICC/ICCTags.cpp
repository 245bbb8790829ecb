/*
 * Parses, writes, prints and evaluates ICC tag types: XYZ numbers, sampled and parametric curves,
 * mft1/mft2 and mAB/mBA lookup tables, plain, description and multi-localized texts, colorant
 * tables, data and unknown tags. Each Parse receives the tag's bytes starting at its type
 * signature, checks the signature and every size before reading, and on failure reports through
 * KM_ERROR and returns false. Each Write appends the same layout (signature, four zero bytes,
 * body) to a string. The table tags evaluate as method steps: the TICCStepRole says whether inputs
 * and outputs are connection-space values to encode or decode and whether grids interpolate
 * trilinearly. Sampled curves build an index for inverse lookup when parsed, which EvalInverse
 * uses only while it still matches the table.
 */
#include "ICC/ICCTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ICC/internal/bytes.h"
#include "ICC/internal/pcs.h"
#include "REUSE/message.h"

namespace icc {

using namespace internal;

namespace {

// Channel limit of table tags (the ICC formats allow 15).
constexpr int kMaxLutChannels = 16;

// The 8 bytes are the type signature and the reserved word, so callers reading past data+8 must
// still check their own minimum size.
bool CheckSig(const std::uint8_t* data, std::size_t size, TSig expected) {
  return size >= 8 && U32(data) == expected;
}

// Formats one double with a printf-style pattern and appends the result to `out`.
void Appendf(std::string& out, const char* fmt, double v) { out += km::Format(fmt, v); }

// A zero, negative or NaN base gives 0 instead of the NaN or infinity that pow returns for
// fractional exponents; e.g. SafePow(-0.1, 2.2) = 0.
double SafePow(double base, double e) {
  if (!(base > 0)) return 0.0;
  return std::pow(base, e);
}

// Linear interpolation in a sampled curve of values 0..1.
inline double EvalSampled(const std::vector<double>& t, double x) {
  // An empty curve is the identity and a single entry is a constant; x <= 0 (and NaN, since the
  // comparison fails) gives the first entry and x >= 1 the last. Example: 5 entries, x = 0.6 gives
  // pos 2.4, i = 2, f = 0.4, so t[2] + 0.4 * (t[3] - t[2]).
  const std::size_t n = t.size();
  if (n == 0) return x;
  if (n == 1) return t[0];
  if (!(x > 0)) return t[0];
  if (x >= 1) return t[n - 1];
  double pos = x * double(n - 1);
  std::size_t i = std::size_t(pos);
  // Keeps i + 1 inside the table when rounding puts pos at n - 1.
  if (i >= n - 1) i = n - 2;
  double f = pos - double(i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

}  // namespace

// Bytes are taken most significant first; printable ASCII is kept and anything else becomes \xNN,
// so the text is always readable.
std::string SigText(TSig sig) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned c = (sig >> shift) & 0xff;
    if (c >= 0x20 && c < 0x7f) s.push_back(char(c));
    else s += km::Format("\\x%02x", c);
  }
  return s;
}

// Drops the trailing spaces that pad short signatures, e.g. "XYZ " becomes "XYZ".
std::string SigWord(TSig sig) {
  std::string s = SigText(sig);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---------------------------------------------------------------- TICCTag

void TICCTag::Print(std::string& out) const { out += "\tTag of type " + SigText(typeSig_) + "\n"; }

// Default step: copies the first min(inputs, outputs) values and leaves any further outputs as
// they were.
void TICCTag::Eval(const double* in, double* out, const TICCStepRole&) const {
  const int n = std::min(InChannels(), OutChannels());
  for (int i = 0; i < n; ++i) out[i] = in[i];
}

// Sets are packed back to back, the k-th input at k * InChannels and the k-th output at k *
// OutChannels.
void TICCTag::EvalMany(const double* in, double* out, std::size_t n, const TICCStepRole& role) const {
  const std::size_t ni = std::size_t(InChannels()), no = std::size_t(OutChannels());
  for (std::size_t k = 0; k < n; ++k) Eval(in + k * ni, out + k * no, role);
}

// ---------------------------------------------------------------- XYZ

bool TICCXYZType::Parse(const std::uint8_t* data, std::size_t size) {
  // 20 bytes are the 8-byte header plus three s15Fixed16 numbers.
  if (!CheckSig(data, size, Sig("XYZ ")) || size < 20) {
    KM_ERROR("%s", "data for the XYZ tag doesn't have the right signature");
    return false;
  }
  // Each further element takes 12 bytes; extra elements only raise a warning and are not stored.
  if ((size - 8) / 12 > 1)
    KM_WARNING("%s", "Not able to read in an multiple element XYZ type object, only first XYZ value will be read in.");
  value = {S15F16(data + 8), S15F16(data + 12), S15F16(data + 16)};
  return true;
}

// Always 20 bytes: signature, reserved zero, then X, Y and Z as s15Fixed16.
bool TICCXYZType::Write(std::string& out) const {
  PutU32(out, Sig("XYZ "));
  PutU32(out, 0);
  PutS15F16(out, value.X);
  PutS15F16(out, value.Y);
  PutS15F16(out, value.Z);
  return true;
}

void TICCXYZType::Print(std::string& out) const {
  out += "\tXYZType\n";
  Appendf(out, "\tX = %f\n", value.X);
  Appendf(out, "\tY = %f\n", value.Y);
  Appendf(out, "\tZ = %f\n", value.Z);
}

// ---------------------------------------------------------------- curves

void TICCCurveType::Eval(const double* in, double* out, const TICCStepRole&) const { out[0] = EvalCurve(in[0]); }

// The class is chosen by the first four bytes, checked for length before reading; an unknown
// signature or a failed parse gives null after a message.
std::shared_ptr<TICCCurveType> TICCCurveType::Read(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<TICCCurveType> c;
  if (size >= 4 && U32(data) == Sig("curv")) c = std::make_shared<TICCSampledCurveType>();
  else if (size >= 4 && U32(data) == Sig("para")) c = std::make_shared<TICCParametricCurveType>();
  else {
    KM_ERROR("%s", "unrecongised curve type signature");
    return nullptr;
  }
  if (!c->Parse(data, size)) return nullptr;
  return c;
}

// Resets table, isGamma and gamma before reading. Count 0 means identity, count 1 a u8Fixed8
// gamma, larger counts a 16-bit table; parsed_ records the bytes consumed so mAB/mBA parsing can
// step to the next curve.
bool TICCSampledCurveType::Parse(const std::uint8_t* data, std::size_t size) {
  if (!CheckSig(data, size, Sig("curv")) || size < 12) {
    KM_ERROR("%s", "data for the curve tag doesn't have the right signature");
    return false;
  }
  const std::uint32_t count = U32(data + 8);
  table.clear();
  isGamma = false;
  gamma = 1.0;
  if (count == 0) {
    parsed_ = 12;
    return true;
  }
  if (count == 1) {
    if (size < 14) {
      KM_ERROR("%s", "data for the curve tag doesn't have the right signature");
      return false;
    }
    gamma = U8F8(data + 12);
    // U8F8 cannot be negative, so this only rejects a gamma of 0.
    if (!(gamma > 0)) {
      KM_ERROR("%s", "Gamma value out of range");
      return false;
    }
    isGamma = true;
    parsed_ = 14;
    return true;
  }
  // The product is formed in size_t so a 32-bit count cannot overflow before the size check.
  if (!Fits(size, 12, std::size_t(count) * 2)) {
    KM_ERROR("%s", "curve tag has more entries than data");
    return false;
  }
  table.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) table[i] = U16(data + 12 + 2 * i);
  parsed_ = 12 + std::size_t(count) * 2;
  // Must run after the table is filled; EvalInverse uses the index only while indexedSize_ equals
  // the table size.
  IndexTable();
  return true;
}

namespace {
// Buckets split the 16-bit range 0..65535 into equal parts for the inverse lookup.
constexpr std::uint32_t kInverseBuckets = 1024;
}

// Builds an index only for non-decreasing tables of at least two entries; otherwise index_ stays
// empty and EvalInverse falls back to binary search. For bucket b with value v = 65535 * b / 1024,
// index_[b] is the first segment whose upper entry reaches v; e.g. b = 512 gives v = 32767.5.
void TICCSampledCurveType::IndexTable() {
  index_.clear();
  const std::size_t n = table.size();
  indexedSize_ = n;
  if (n < 2 || table[n - 1] < table[0]) return;
  for (std::size_t i = 1; i < n; ++i)
    if (table[i] < table[i - 1]) return;  // not monotonic: plain search
  index_.resize(kInverseBuckets + 1);
  std::size_t seg = 0;
  for (std::uint32_t b = 0; b <= kInverseBuckets; ++b) {
    const double v = 65535.0 * b / kInverseBuckets;
    while (seg + 2 < n && table[seg + 1] < v) ++seg;
    index_[b] = std::uint32_t(seg);
  }
}

// A table-less curve is written as count 0 (identity) or count 1 with a u8Fixed8 gamma; e.g. gamma
// 2.2 gives 563.2, rounded to 563. The clamp keeps the value within 16 bits: 255.996 * 256 rounds
// to 65535.
bool TICCSampledCurveType::Write(std::string& out) const {
  PutU32(out, Sig("curv"));
  PutU32(out, 0);
  if (table.empty()) {
    PutU32(out, isGamma ? 1 : 0);
    if (isGamma) PutU16(out, unsigned(std::lround(std::clamp(gamma, 0.0, 255.996) * 256.0)));
    return true;
  }
  PutU32(out, std::uint32_t(table.size()));
  for (auto v : table) PutU16(out, v);
  return true;
}

void TICCSampledCurveType::Print(std::string& out) const {
  out += "\tCurveType\n";
  if (table.empty() && !isGamma) out += "\tidentity\n";
  else if (isGamma) Appendf(out, "\tgamma = %f\n", gamma);
  else out += km::Format("\t%zu entries\n", table.size());
}

// Same interpolation as EvalSampled on 16-bit entries scaled by 65535; e.g. 256 entries and x =
// 0.5 give pos 127.5, halfway between entries 127 and 128.
double TICCSampledCurveType::EvalCurve(double x) const {
  if (table.empty()) return isGamma ? SafePow(x, gamma) : x;
  const std::size_t n = table.size();
  if (!(x > 0)) return table[0] / 65535.0;
  if (x >= 1) return table[n - 1] / 65535.0;
  double pos = x * double(n - 1);
  std::size_t i = std::size_t(pos);
  if (i >= n - 1) i = n - 2;
  double f = pos - double(i);
  return (table[i] + (double(table[i + 1]) - table[i]) * f) / 65535.0;
}

// y is clamped to 0..1 (NaN counts as 0) and scaled to the 16-bit range. below(i) means entry i
// lies on the low side of v in the table's direction, so decreasing tables work too. Result is the
// fractional table position divided by n - 1.
double TICCSampledCurveType::EvalInverse(double y) const {
  if (table.empty()) return isGamma ? SafePow(y, 1.0 / gamma) : y;
  const std::size_t n = table.size();
  const double v = (y > 0 ? (y < 1 ? y : 1.0) : 0.0) * 65535.0;
  const bool ascending = table[n - 1] >= table[0];
  auto below = [&](std::size_t i) { return ascending ? table[i] <= v : table[i] >= v; };
  // A value below the first entry maps to the start of the curve.
  if (!below(0)) return 0.0;
  // At or past the last entry. Example: table {0, 40000, 65535, 65535} and y = 1 step back to i =
  // 2, giving 2/3 rather than 1.
  if (below(n - 1)) {
    // Past the end: the first entry reaching the last value (flat tails map low).
    std::size_t i = n - 1;
    while (i > 0 && table[i - 1] == table[n - 1]) --i;
    return double(i) / double(n - 1);
  }
  // Find the last entry at or below v: table[lo] <= v < table[lo + 1].
  std::size_t lo = 0;
  // The index is used only for the table it was built for.
  if (index_.size() == kInverseBuckets + 1 && indexedSize_ == n) {
    // Increasing table: start at the bucket's first segment and step on.
    std::size_t b = std::size_t(v * (kInverseBuckets / 65535.0));
    if (b >= kInverseBuckets) b = kInverseBuckets - 1;
    lo = index_[b];
    while (table[lo + 1] <= v) ++lo;
  } else {
    // Binary search (decreasing or slightly non-monotonic tables still end
    // in a valid segment).
    std::size_t hi = n - 1;
    // Invariant: below(lo) holds and below(hi) does not, so the loop ends with hi = lo + 1.
    while (hi - lo > 1) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (below(mid)) lo = mid;
      else hi = mid;
    }
  }
  // A flat segment gives f = 0. Example: table {0, 32768, 65535}, y = 0.25 gives v = 16383.75, lo
  // = 0, f ≈ 0.5, result (0 + 0.5) / 2 = 0.25.
  const double a = table[lo], b = table[lo + 1];
  const double f = b != a ? (v - a) / (b - a) : 0.0;
  return (double(lo) + f) / double(n - 1);
}

// Parameters per function type 0..4; -1 marks an unknown type, which both Parse and Write reject.
int TICCParametricCurveType::ParamCount(int functionType) {
  static const int counts[] = {1, 3, 4, 5, 7};
  return functionType >= 0 && functionType <= 4 ? counts[functionType] : -1;
}

// The function type is the 16-bit value at byte 8; parameters follow from byte 12 as s15Fixed16.
// Unused slots of p are zeroed so EvalCurve can read all seven; functionType and p change only
// after all checks pass.
bool TICCParametricCurveType::Parse(const std::uint8_t* data, std::size_t size) {
  if (!CheckSig(data, size, Sig("para")) || size < 12) {
    KM_ERROR("%s", "unrecongised curve type signature");
    return false;
  }
  int type = U16(data + 8);
  int count = ParamCount(type);
  if (count < 0) {
    KM_ERROR("%s", "unrecongised parameteric curve function type");
    return false;
  }
  if (!Fits(size, 12, std::size_t(count) * 4)) {
    KM_ERROR("%s", "parametric curve data past the end of the tag");
    return false;
  }
  functionType = type;
  for (int i = 0; i < 7; ++i) p[i] = i < count ? S15F16(data + 12 + 4 * i) : 0.0;
  parsed_ = 12 + std::size_t(count) * 4;
  return true;
}

// Writes the type, a reserved 16-bit zero, then only the parameters the type uses.
bool TICCParametricCurveType::Write(std::string& out) const {
  int count = ParamCount(functionType);
  if (count < 0) return false;
  PutU32(out, Sig("para"));
  PutU32(out, 0);
  PutU16(out, unsigned(functionType));
  PutU16(out, 0);
  for (int i = 0; i < count; ++i) PutS15F16(out, p[i]);
  return true;
}

void TICCParametricCurveType::Print(std::string& out) const {
  out += "\tParametricCurveType\n";
  static const char* const formulas[] = {
      "\tfunction type 0: Y = X^g\n",
      "\tfunction type 1: Y = (aX + b)^g (or 0 if (X < -b/a))\n",
      "\tfunction type 2: Y = (aX + b)^g + c (or c if (X < -b/a))\n",
      "\tfunction type 3: Y = (aX + b)^g (or cX if (X < d))\n",
      "\tfunction type 4: Y = (aX + b)^g + e (or cX + f if (X < d))\n",
  };
  if (functionType >= 0 && functionType <= 4) out += formulas[functionType];
  // Letter order matches the layout of p: g, a, b, c, d, e, f.
  static const char names[] = "gabcdef";
  for (int i = 0; i < ParamCount(functionType); ++i) out += km::Format("\t%c = %f\n", names[i], p[i]);
}

// Piecewise evaluation by function type; with a = 0 types 1 and 2 give only their floor (0 or c).
// Any non-finite result becomes 0. Example: type 0 with g = 2.2 and x = 0.5 gives about 0.2176.
double TICCParametricCurveType::EvalCurve(double x) const {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  double y = 0;
  switch (functionType) {
    case 0:
      y = SafePow(x, g);
      break;
    case 1:
      y = (a != 0 && x >= -b / a) ? SafePow(a * x + b, g) : 0.0;
      break;
    case 2:
      y = (a != 0 && x >= -b / a) ? SafePow(a * x + b, g) + c : c;
      break;
    case 3:
      y = x >= d ? SafePow(a * x + b, g) : c * x;
      break;
    case 4:
      y = x >= d ? SafePow(a * x + b, g) + e : c * x + f;
      break;
    default:
      y = x;
  }
  return std::isfinite(y) ? y : 0.0;
}

// Solves each segment for x; g = 0 uses an exponent of 1 to avoid dividing by zero. Types 1 and 2
// map outputs at or below their floor to -b/a, but never below 0. Types 3 and 4 pick the segment
// by comparing y with the curve's value at the break point d. Example: type 1 with a = 1, b = 0, g
// = 2 and y = 0.25 gives x = 0.5.
double TICCParametricCurveType::EvalInverse(double y) const {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  double x = 0;
  const double ig = g != 0 ? 1.0 / g : 1.0;
  switch (functionType) {
    case 0:
      x = SafePow(y, ig);
      break;
    case 1:
      x = a != 0 ? (y > 0 ? (SafePow(y, ig) - b) / a : std::max(0.0, -b / a)) : 0.0;
      break;
    case 2:
      x = a != 0 ? (y > c ? (SafePow(y - c, ig) - b) / a : std::max(0.0, -b / a)) : 0.0;
      break;
    case 3:
      if (y >= SafePow(a * d + b, g)) x = a != 0 ? (SafePow(y, ig) - b) / a : 0.0;
      else x = c != 0 ? y / c : 0.0;
      break;
    case 4:
      if (y >= SafePow(a * d + b, g) + e) x = a != 0 ? (SafePow(y - e, ig) - b) / a : 0.0;
      else x = c != 0 ? (y - f) / c : 0.0;
      break;
    default:
      x = y;
  }
  return std::isfinite(x) ? x : 0.0;
}

// ---------------------------------------------------------------- grid

void TICCClut::MakeStrides() { shape = km::TGrid::Of(int(grid.size()), grid.data(), outputs); }

namespace {

// Reads a grid of `ins` inputs with points `grid` and `outs` outputs of
// `bytes` (1 or 2) each at data[off...]; false when it does not fit.
bool ReadClut(const std::uint8_t* data, std::size_t size, std::size_t off, const std::vector<int>& grid, int outs,
              int bytes, TICCClut& t) {
  // The point count is the product of the grid sizes; each factor is checked against size first,
  // so the product never exceeds size and cannot overflow.
  std::size_t points = 1;
  for (int g : grid) {
    if (g < 1) return false;
    // Each factor must still fit the remaining data: no overflow, no allocation
    // larger than the tag justifies.
    if (points > (size / std::size_t(g))) return false;
    points *= std::size_t(g);
  }
  // Checks points * outs * bytes against size by division, again avoiding overflow. Example: grid
  // {17, 17, 17}, 4 outputs, 2 bytes: 4913 points, 19652 values, 39304 bytes.
  if (points > size / std::size_t(outs) / std::size_t(bytes)) return false;
  const std::size_t n = points * std::size_t(outs);
  if (!Fits(size, off, n * std::size_t(bytes))) return false;
  t.grid = grid;
  t.outputs = outs;
  t.data.resize(n);
  const std::uint8_t* p = data + off;
  // Stored values are normalized to 0..1: 8-bit entries by 255, 16-bit entries by 65535.
  if (bytes == 1)
    for (std::size_t i = 0; i < n; ++i) t.data[i] = p[i] / 255.0;
  else
    for (std::size_t i = 0; i < n; ++i) t.data[i] = U16(p + 2 * i) / 65535.0;
  // Strides are made last, once grid and outputs hold their new values.
  t.MakeStrides();
  return true;
}

// Converts each 0..1 value back with ToU8 or ToU16 in stored order, with no header.
void WriteClut(std::string& out, const TICCClut& t, int bytes) {
  for (double v : t.data) {
    if (bytes == 1) PutU8(out, ToU8(v));
    else PutU16(out, ToU16(v));
  }
}

}  // namespace

void TICCClut::Eval(const double* in, double* out, bool trilinear) const {
  // A grid without shape leaves the outputs untouched.
  if (shape.Empty()) return;
  km::Interpolate(shape, data.data(), in, out, trilinear ? km::TGridInterp::Multilinear : km::TGridInterp::Tetrahedral);
}

// ---------------------------------------------------------------- mft1 / mft2

bool TICCLut16Type::Parse(const std::uint8_t* data, std::size_t size) {
  // eightBit selects mft1 or mft2. Bytes 8..10 hold input channels, output channels and grid
  // points; a 3x3 matrix follows at 12. mft1 has fixed 256-entry curves and data from 48; mft2
  // stores entry counts at 48 and 50 and data from 52.
  const TSig want = eightBit ? Sig("mft1") : Sig("mft2");
  auto fail = [](const char* why = "Error occurred while parsing lut data") {
    KM_ERROR("%s", why);
    return false;
  };
  if (!CheckSig(data, size, want) || size < 48) return fail();
  const int in = data[8], out = data[9], g = data[10];
  // The limit of 15 channels keeps Eval inside its arrays of kMaxLutChannels.
  if (in < 1 || out < 1 || in > 15 || out > 15 || g < 1) return fail();
  for (int i = 0; i < 9; ++i) matrix[i] = S15F16(data + 12 + 4 * i);
  std::size_t inEntries = 256, outEntries = 256, off = 48;
  const int bytes = eightBit ? 1 : 2;
  if (!eightBit) {
    if (size < 52) return fail();
    inEntries = U16(data + 48);
    outEntries = U16(data + 50);
    off = 52;
    // Curve lengths of mft2 must be 2..4096 entries.
    if (inEntries < 2 || outEntries < 2 || inEntries > 4096 || outEntries > 4096) return fail();
  }
  // Every read advances the shared `off`, so input curves, grid and output curves must be read in
  // that file order.
  auto readCurves = [&](int count, std::size_t entries, std::vector<std::vector<double>>& curves) {
    if (!Fits(size, off, std::size_t(count) * entries * std::size_t(bytes))) return false;
    curves.assign(std::size_t(count), std::vector<double>(entries));
    for (auto& c : curves)
      for (auto& v : c) {
        v = bytes == 1 ? data[off] / 255.0 : U16(data + off) / 65535.0;
        off += std::size_t(bytes);
      }
    return true;
  };
  if (!readCurves(in, inEntries, inCurves))
    return fail(eightBit ? "Input channel curves for ticclut8type must have 256 steps." : "Error while constructing inputLut interpolation object.");
  auto table = std::make_shared<TICCClut>();
  // mft1/mft2 use the same number of grid points for every input.
  if (!ReadClut(data, size, off, std::vector<int>(std::size_t(in), g), out, bytes, *table)) return fail();
  off += table->data.size() * std::size_t(bytes);
  if (!readCurves(out, outEntries, outCurves))
    return fail(eightBit ? "Output channel curves for ticclut8type must have 256 steps." : "Error while inserting value in outputLut interpolation object.");
  // Channel counts and the grid are stored only after all parts have been read.
  inChannels = in;
  outChannels = out;
  clut = std::move(table);
  return true;
}

// Requires a grid and curve sets that match the channel counts; every curve of a set must have the
// same length, and mft1 needs exactly 256 entries.
bool TICCLut16Type::Write(std::string& out) const {
  if (!clut || inChannels < 1 || outChannels < 1 || int(inCurves.size()) != inChannels ||
      int(outCurves.size()) != outChannels || int(clut->grid.size()) != inChannels) {
    KM_ERROR("%s", "Error occurred while parsing lut data");
    return false;
  }
  const std::size_t inEntries = inCurves[0].size(), outEntries = outCurves[0].size();
  for (const auto& c : inCurves)
    if (c.size() != inEntries || (eightBit && c.size() != 256)) {
      KM_ERROR("%s", eightBit ? "Input channel curves for ticclut8type must have 256 steps." : "Error while constructing inputLut interpolation object.");
      return false;
    }
  for (const auto& c : outCurves)
    if (c.size() != outEntries || (eightBit && c.size() != 256)) {
      KM_ERROR("%s", eightBit ? "Output channel curves for ticclut8type must have 256 steps." : "Error while inserting value in outputLut interpolation object.");
      return false;
    }
  PutU32(out, typeSig_ == Sig("mft1") || eightBit ? Sig("mft1") : Sig("mft2"));
  PutU32(out, 0);
  PutU8(out, unsigned(inChannels));
  PutU8(out, unsigned(outChannels));
  // A single grid size is written, taken from the first input.
  PutU8(out, unsigned(clut->grid[0]));
  PutU8(out, 0);
  for (double m : matrix) PutS15F16(out, m);
  // Only mft2 carries curve lengths in its header.
  if (!eightBit) {
    PutU16(out, unsigned(inEntries));
    PutU16(out, unsigned(outEntries));
  }
  auto putCurves = [&](const std::vector<std::vector<double>>& cs) {
    for (const auto& c : cs)
      for (double v : c) {
        if (eightBit) PutU8(out, ToU8(v));
        else PutU16(out, ToU16(v));
      }
  };
  putCurves(inCurves);
  WriteClut(out, *clut, eightBit ? 1 : 2);
  putCurves(outCurves);
  return true;
}

void TICCLut16Type::Print(std::string& out) const {
  out += eightBit ? "\tLut8Type\n" : "\tLut16Type\n";
  out += km::Format("\tinput channels = %d\n\toutput channels = %d\n", inChannels, outChannels);
  if (clut && !clut->grid.empty()) out += km::Format("\tgrid points = %d\n", clut->grid[0]);
}

// Three-channel connection-space inputs are encoded to the table's 0..1 range; others are clamped.
// XYZ inputs then pass through the row-major 3x3 matrix, clamped again, before the input curves,
// the grid and the output curves; three-channel connection-space outputs are decoded back.
void TICCLut16Type::Eval(const double* in, double* out, const TICCStepRole& role) const {
  double x[kMaxLutChannels], y[kMaxLutChannels];
  if (role.in != TPcsEnc::None && inChannels == 3) EncodePcs(role.in, in, x);
  else
    for (int i = 0; i < inChannels; ++i) x[i] = km::ClampUnit(in[i]);
  if (role.in == TPcsEnc::XYZ && inChannels == 3) {
    double m[3];
    for (int r = 0; r < 3; ++r) m[r] = km::ClampUnit(matrix[3 * r] * x[0] + matrix[3 * r + 1] * x[1] + matrix[3 * r + 2] * x[2]);
    x[0] = m[0], x[1] = m[1], x[2] = m[2];
  }
  for (int i = 0; i < inChannels; ++i) x[i] = EvalSampled(inCurves[std::size_t(i)], x[i]);
  clut->Eval(x, y, role.trilinear);
  for (int o = 0; o < outChannels; ++o) y[o] = EvalSampled(outCurves[std::size_t(o)], y[o]);
  if (role.out != TPcsEnc::None && outChannels == 3) DecodePcs(role.out, y, out);
  else
    for (int o = 0; o < outChannels; ++o) out[o] = y[o];
}

// ---------------------------------------------------------------- mAB / mBA

bool TICCLutAtoBType::Parse(const std::uint8_t* data, std::size_t size) {
  // Offsets at bytes 12..28 locate, in order, B curves, matrix, M curves, CLUT and A curves; an
  // offset of 0 means the part is absent.
  auto fail = [](const char* why = "Error occurred while parsing TICCLutA2BType tag data") {
    KM_ERROR("%s", why);
    return false;
  };
  const bool b2a = IsBToA();
  if (!CheckSig(data, size, typeSig_) || size < 32) return fail();
  const int in = data[8], out = data[9];
  if (in < 1 || out < 1 || in > 15 || out > 15) return fail();
  const std::uint32_t offB = U32(data + 12), offMat = U32(data + 16), offM = U32(data + 20), offClut = U32(data + 24),
                      offA = U32(data + 28);
  auto readCurves = [&](std::uint32_t off, int count, std::vector<TICCCurvePtr>& curves) {
    curves.clear();
    if (off == 0) return true;
    std::size_t at = off;
    for (int i = 0; i < count; ++i) {
      if (at >= size) return false;
      auto c = TICCCurveType::Read(data + at, size - at);
      if (!c) return false;
      curves.push_back(c);
      // Each curve starts on a 4-byte boundary; e.g. a gamma curve of 14 bytes advances 16.
      at += (c->ParsedSize() + 3) & ~std::size_t(3);
    }
    return true;
  };
  // A curves sit on the input side of A2B tables and the output side of B2A tables; B and M curves
  // sit on the other side.
  const int aCount = b2a ? out : in, bCount = b2a ? in : out, mCount = bCount;
  if (!readCurves(offA, aCount, aCurves) || !readCurves(offB, bCount, bCurves) || !readCurves(offM, mCount, mCurves))
    return fail();
  hasMatrix = false;
  if (offMat != 0) {
    // The matrix needs three B-side channels and 48 bytes: a 3x3 matrix plus three offsets.
    if (bCount != 3 || !Fits(size, offMat, 48)) return fail();
    for (int i = 0; i < 12; ++i) matrix[i] = S15F16(data + offMat + 4 * i);
    hasMatrix = true;
  }
  clut.reset();
  if (offClut != 0) {
    // The CLUT header is 20 bytes: 16 grid-size bytes, then the precision at byte 16.
    if (!Fits(size, offClut, 20)) return fail();
    const int precision = data[offClut + 16];
    if (precision != 1 && precision != 2) return fail("Wrong value for CLUT precision");
    std::vector<int> grid;
    for (int i = 0; i < in; ++i) grid.push_back(data[offClut + std::size_t(i)]);
    auto table = std::make_shared<TICCClut>();
    if (!ReadClut(data, size, offClut + 20, grid, out, precision, *table)) return fail();
    clut = std::move(table);
    clutPrecision = precision;
  } else if (in != out) {
    return fail();
  }
  inChannels = in;
  outChannels = out;
  return true;
}

// Offsets are relative to the tag's start, so `start` is kept and the five zeroed offset slots are
// patched with SetU32 as each part is appended. Parts go in the order B, matrix, M, CLUT, A;
// absent parts keep offset 0.
bool TICCLutAtoBType::Write(std::string& out) const {
  const std::size_t start = out.size();
  PutU32(out, typeSig_);
  PutU32(out, 0);
  PutU8(out, unsigned(inChannels));
  PutU8(out, unsigned(outChannels));
  PutU16(out, 0);
  for (int i = 0; i < 5; ++i) PutU32(out, 0);
  auto putCurves = [&](const std::vector<TICCCurvePtr>& cs, std::size_t slot) {
    if (cs.empty()) return true;
    SetU32(out, start + slot, std::uint32_t(out.size() - start));
    for (const auto& c : cs) {
      if (!c->Write(out)) return false;
      Pad4(out);
    }
    return true;
  };
  if (!putCurves(bCurves, 12)) return false;
  if (hasMatrix) {
    SetU32(out, start + 16, std::uint32_t(out.size() - start));
    for (double m : matrix) PutS15F16(out, m);
  }
  if (!putCurves(mCurves, 20)) return false;
  if (clut) {
    SetU32(out, start + 24, std::uint32_t(out.size() - start));
    // All 16 grid-size bytes are written; those beyond the input count are zero.
    for (int i = 0; i < 16; ++i) PutU8(out, i < int(clut->grid.size()) ? unsigned(clut->grid[std::size_t(i)]) : 0u);
    PutU8(out, unsigned(clutPrecision));
    PutU8(out, 0);
    PutU16(out, 0);
    WriteClut(out, *clut, clutPrecision);
    Pad4(out);
  }
  return putCurves(aCurves, 28);
}

void TICCLutAtoBType::Print(std::string& out) const {
  out += IsBToA() ? "\tLutBToAType\n" : "\tLutAToBType\n";
  out += km::Format("\tinput channels = %d\n\toutput channels = %d\n", inChannels, outChannels);
  if (clut)
    for (std::size_t i = 0; i < clut->grid.size(); ++i) out += km::Format("\tgrid points [%zu] = %d\n", i, clut->grid[i]);
}

// A2B runs A curves, CLUT, M curves, matrix, B curves; B2A runs the same steps in reverse. The
// matrix step adds matrix[9 + i] to each row and clamps to 0..1; each curve set applies only as
// many curves as it holds.
void TICCLutAtoBType::Eval(const double* in, double* out, const TICCStepRole& role) const {
  double x[kMaxLutChannels], y[kMaxLutChannels];
  if (role.in != TPcsEnc::None && inChannels == 3) EncodePcs(role.in, in, x);
  else
    for (int i = 0; i < inChannels; ++i) x[i] = km::ClampUnit(in[i]);
  auto curves = [](const std::vector<TICCCurvePtr>& cs, double* v) {
    for (std::size_t i = 0; i < cs.size(); ++i) v[i] = cs[i]->EvalCurve(v[i]);
  };
  auto mat = [this](double* v) {
    double r[3];
    for (int i = 0; i < 3; ++i)
      r[i] = km::ClampUnit(matrix[3 * i] * v[0] + matrix[3 * i + 1] * v[1] + matrix[3 * i + 2] * v[2] + matrix[9 + i]);
    v[0] = r[0], v[1] = r[1], v[2] = r[2];
  };
  int n = inChannels;
  if (!IsBToA()) {
    curves(aCurves, x);
    if (clut) {
      clut->Eval(x, y, role.trilinear);
      n = outChannels;
      for (int i = 0; i < n; ++i) x[i] = y[i];
    }
    curves(mCurves, x);
    if (hasMatrix) mat(x);
    curves(bCurves, x);
  } else {
    curves(bCurves, x);
    if (hasMatrix) mat(x);
    curves(mCurves, x);
    if (clut) {
      clut->Eval(x, y, role.trilinear);
      n = outChannels;
      for (int i = 0; i < n; ++i) x[i] = y[i];
    }
    curves(aCurves, x);
  }
  if (role.out != TPcsEnc::None && outChannels == 3) DecodePcs(role.out, x, out);
  else
    for (int o = 0; o < outChannels; ++o) out[o] = x[o];
}

// ---------------------------------------------------------------- texts

bool TICCTextType::Parse(const std::uint8_t* data, std::size_t size) {
  // Text runs to the first zero byte or the end of the tag; CheckSig guarantees size >= 8.
  if (!CheckSig(data, size, Sig("text"))) {
    KM_ERROR("%s", "data for the text tag doesn't have the right signature");
    return false;
  }
  const char* p = reinterpret_cast<const char*>(data + 8);
  text.assign(p, strnlen(p, size - 8));
  return true;
}

// The zero terminator is always appended after the text.
bool TICCTextType::Write(std::string& out) const {
  PutU32(out, Sig("text"));
  PutU32(out, 0);
  out += text;
  out.push_back('\0');
  return true;
}

void TICCTextType::Print(std::string& out) const { out += "\tTextType\n\t" + text + "\n"; }

// The count includes the terminator and must be 1..16384 bytes within the tag; text stops at the
// first zero inside it. rawTail keeps the Unicode and ScriptCode parts byte for byte for
// rewriting.
bool TICCTextDescrType::Parse(const std::uint8_t* data, std::size_t size) {
  if (!CheckSig(data, size, Sig("desc")) || size < 12) {
    KM_ERROR("%s", "data for the textDescriptionType tag doesn't have the right signature");
    return false;
  }
  const std::uint32_t count = U32(data + 8);
  if (count < 1 || count > 16384 || !Fits(size, 12, count)) {
    KM_ERROR("%s", "string too long in descr type");
    return false;
  }
  const char* p = reinterpret_cast<const char*>(data + 12);
  text.assign(p, strnlen(p, count));
  rawTail.assign(reinterpret_cast<const char*>(data + 12 + count), size - 12 - count);
  return true;
}

// Without a kept tail, empty Unicode and ScriptCode parts follow the text: 4 + 4 + 2 + 1 + 67 = 78
// bytes.
bool TICCTextDescrType::Write(std::string& out) const {
  if (text.size() + 1 > 16384) {
    KM_ERROR("%s", "string too long in descr type");
    return false;
  }
  PutU32(out, Sig("desc"));
  PutU32(out, 0);
  PutU32(out, std::uint32_t(text.size() + 1));
  out += text;
  out.push_back('\0');
  if (!rawTail.empty()) {
    out += rawTail;
  } else {
    PutU32(out, 0);  // Unicode language code
    PutU32(out, 0);  // Unicode count
    PutU16(out, 0);  // ScriptCode code
    PutU8(out, 0);   // ScriptCode count
    out.append(67, '\0');
  }
  return true;
}

void TICCTextDescrType::Print(std::string& out) const { out += "\tTextDescriptionType\n\t" + text + "\n"; }

// The 16-byte header holds record count and record size; records must be at least 12 bytes and all
// fit after the header. Bytes past 12 in a record are skipped by stepping by recSize.
bool TICCMultiLocalizedUnicodeType::Parse(const std::uint8_t* data, std::size_t size) {
  if (!CheckSig(data, size, Sig("mluc")) || size < 16) {
    KM_ERROR("%s", "data for the multiLocalizedUnicodeType tag doesn't have the right signature");
    return false;
  }
  const std::uint32_t count = U32(data + 8), recSize = U32(data + 12);
  if (recSize < 12 || count > (size - 16) / recSize) {
    KM_ERROR("%s", "data for the multiLocalizedUnicodeType tag doesn't have the right signature");
    return false;
  }
  records.clear();
  // Records may share one string; the sum of what they name is bounded so a
  // small tag cannot ask for gigabytes of text.
  constexpr std::size_t kMaxText = std::size_t(16) << 20;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = data + 16 + std::size_t(i) * recSize;
    Record rec;
    rec.language.assign(reinterpret_cast<const char*>(r), 2);
    rec.country.assign(reinterpret_cast<const char*>(r + 2), 2);
    const std::uint32_t len = U32(r + 4), off = U32(r + 8);
    total += len;
    if (!Fits(size, off, len) || total > kMaxText) {
      KM_ERROR("%s", "data for the multiLocalizedUnicodeType tag doesn't have the right signature");
      return false;
    }
    // Text is read as 16-bit units; an odd trailing byte is dropped.
    for (std::uint32_t k = 0; k + 1 < len; k += 2) rec.text.push_back(char16_t(U16(data + off + k)));
    records.push_back(std::move(rec));
  }
  return true;
}

// Writes 12-byte records followed by the strings in record order; the first string sits at 16 + 12
// * count, e.g. at 40 for two records. Language and country are cut or padded with spaces to two
// characters.
bool TICCMultiLocalizedUnicodeType::Write(std::string& out) const {
  PutU32(out, Sig("mluc"));
  PutU32(out, 0);
  PutU32(out, std::uint32_t(records.size()));
  PutU32(out, 12);
  std::size_t strings = 16 + records.size() * 12;
  for (const auto& r : records) {
    std::string lc = (r.language + "  ").substr(0, 2), cc = (r.country + "  ").substr(0, 2);
    out += lc;
    out += cc;
    PutU32(out, std::uint32_t(r.text.size() * 2));
    PutU32(out, std::uint32_t(strings));
    strings += r.text.size() * 2;
  }
  for (const auto& r : records)
    for (char16_t c : r.text) PutU16(out, c);
  return true;
}

// Picks the first "en" record, replaced by any later en-US record, else the first record. Converts
// UTF-16 to UTF-8, joining surrogate pairs and stopping at a zero unit; e.g. U+00E9 becomes C3 A9.
std::string TICCMultiLocalizedUnicodeType::Text() const {
  const Record* pick = nullptr;
  for (const auto& r : records)
    if (r.language == "en" && (!pick || r.country == "US")) pick = &r;
  if (!pick && !records.empty()) pick = &records[0];
  std::string s;
  if (!pick) return s;
  const std::u16string& t = pick->text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::uint32_t c = t[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    }
    if (c == 0) break;
    if (c < 0x80) s.push_back(char(c));
    else if (c < 0x800) {
      s.push_back(char(0xC0 | (c >> 6)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back(char(0xE0 | (c >> 12)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else {
      s.push_back(char(0xF0 | (c >> 18)));
      s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

// Replaces all records with one en-US record; each byte becomes one UTF-16 unit of the same value.
void TICCMultiLocalizedUnicodeType::SetText(const std::string& ascii) {
  Record r{"en", "US", {}};
  for (unsigned char c : ascii) r.text.push_back(char16_t(c));
  records = {r};
}

void TICCMultiLocalizedUnicodeType::Print(std::string& out) const {
  out += "\tMultiLocalizedUnicodeType\n\t" + Text() + "\n";
}

// ---------------------------------------------------------------- clrt, data, unknown

bool TICCColorantTableType::Parse(const std::uint8_t* data, std::size_t size) {
  // Each entry is 38 bytes: a 32-byte name and three 16-bit connection-space values; the count
  // must fit the remaining bytes.
  if (!CheckSig(data, size, Sig("clrt")) || size < 12) {
    KM_ERROR("%s", "TICCColorantTableType . The data of this tag doesn't match with the signature");
    return false;
  }
  const std::uint32_t count = U32(data + 8);
  if (count > (size - 12) / 38) {
    KM_ERROR("%s", "TICCColorantTableType . The data of this tag doesn't match with the signature");
    return false;
  }
  colorants.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data + 12 + std::size_t(i) * 38;
    Colorant c;
    c.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 32));
    for (int k = 0; k < 3; ++k) c.pcs[k] = U16(p + 32 + 2 * k);
    colorants.push_back(std::move(c));
  }
  return true;
}

// Names are cut to 31 characters and padded with zeros to 32, so each name stays terminated.
bool TICCColorantTableType::Write(std::string& out) const {
  PutU32(out, Sig("clrt"));
  PutU32(out, 0);
  PutU32(out, std::uint32_t(colorants.size()));
  for (const auto& c : colorants) {
    std::string name = c.name.substr(0, 31);
    name.resize(32, '\0');
    out += name;
    for (auto v : c.pcs) PutU16(out, v);
  }
  return true;
}

void TICCColorantTableType::Print(std::string& out) const {
  out += "\tColorantTableType\n";
  for (const auto& c : colorants) out += km::Format("\t%s\t%u %u %u\n", c.name.c_str(), c.pcs[0], c.pcs[1], c.pcs[2]);
}

// Bit 0 of the flag word marks binary data; everything after byte 12 is kept.
bool TICCDataType::Parse(const std::uint8_t* data, std::size_t size) {
  if (!CheckSig(data, size, Sig("data")) || size < 12) {
    KM_ERROR("%s", "data for the dataType tag doesn't have the right signature");
    return false;
  }
  binary = U32(data + 8) & 1;
  bytes.assign(reinterpret_cast<const char*>(data + 12), size - 12);
  return true;
}

bool TICCDataType::Write(std::string& out) const {
  PutU32(out, Sig("data"));
  PutU32(out, 0);
  PutU32(out, binary ? 1 : 0);
  out += bytes;
  return true;
}

void TICCDataType::Print(std::string& out) const {
  out += km::Format("\tDataType\n\t%s, %zu bytes\n", binary ? "binary" : "ASCII", bytes.size());
}

// Keeps the whole tag, signature included, so Write can emit it unchanged; it never fails.
bool TICCUnknownType::Parse(const std::uint8_t* data, std::size_t size) {
  typeSig_ = size >= 4 ? U32(data) : 0;
  bytes.assign(reinterpret_cast<const char*>(data), size);
  return true;
}

bool TICCUnknownType::Write(std::string& out) const {
  out += bytes;
  return true;
}

void TICCUnknownType::Print(std::string& out) const {
  out += "\tUnknownType " + SigText(typeSig_) + km::Format(", %zu bytes\n", bytes.size());
}

// Returns the text of desc, mluc or text tags; any other tag gives an empty string.
std::string TagText(const TICCTag& tag) {
  if (auto* d = dynamic_cast<const TICCTextDescrType*>(&tag)) return d->text;
  if (auto* m = dynamic_cast<const TICCMultiLocalizedUnicodeType*>(&tag)) return m->Text();
  if (auto* t = dynamic_cast<const TICCTextType*>(&tag)) return t->text;
  return {};
}

}  // namespace icc
