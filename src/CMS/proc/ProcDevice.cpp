// Device processes: measured monitors and print processes, table processes,
// ink processes, partial and unified processes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "CMS/MeasFile.h"
#include "CMS/Proc.h"
#include "CMS/ProcFac.h"
#include "CMS/internal/colormath.h"
#include "CMS/internal/stream.h"
#include "REUSE/files.h"
#include "REUSE/interp.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

namespace {

// Writes a field as the key token, the blob through PutLStr, a space and the terminator token.
// ReadBlobField reads the same shape back, so each process uses one key and terminator pair for
// both writing and reading.
void BlobField(std::string& out, std::string_view key, std::string_view blob, std::string_view term) {
  PutToken(out, key);
  PutLStr(out, blob);
  out.push_back(' ');
  PutToken(out, term);
}

// Succeeds only when the next token equals key, a blob can be read and the terminator follows. Any
// mismatch fails the whole record read.
bool ReadBlobField(TStreamReader& r, std::string_view key, std::string& blob, std::string_view term) {
  std::string k;
  return r.Token(k) && k == key && r.LStr(blob) && r.End(term);
}

// Formats with %.10g, so at most ten significant digits survive: 0.123456789012 is written as
// 0.123456789. Values read back from a written record can therefore differ slightly from those
// held in memory.
std::string Num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// These are the sRGB transfer curve and its inverse: a linear segment near zero and a 2.4 power
// above it. Example: an encoded 0.5 gives ((0.5+0.055)/1.055)^2.4, about 0.214 in linear light.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; }

// Inverts a 3×3 matrix as the adjugate divided by the determinant. A determinant under 1e-12 in
// magnitude returns false and leaves out unwritten, which ParseRecord reports as dependent
// primaries.
bool Invert3(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) < 1e-12) return false;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return true;
}

// Finds `rel` below the `cmn` folders; empty when none holds it.
std::string FindInCmn(const TProcContext& ctx, const std::string& rel) {
  // Folders are tried in their order in ctx.cmnFolders, so the first one holding the file wins.
  for (const auto& f : ctx.cmnFolders) {
    std::string p = platform::JoinPath(f, rel);
    if (platform::PathExists(p)) return p;
  }
  return {};
}

// Names are compared lowercased, so Black, K and SCHWARZ all match, and the first match wins.
// Example: {Cyan, Magenta, Yellow, Black} gives 3, and a list with no black name gives -1.
int BlackIndex(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string n = km::ToLowerAscii(names[i]);
    if (n == "black" || n == "k" || n == "schwarz") return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// ---- TProcXYZDev ----

TProcXYZDev::TProcXYZDev(TProcHeader header) : TProc(std::move(header)) {}

// Builds the monitor by writing a text record and parsing it with ParseRecord, so the same checks
// apply as when a stored record is loaded. primaries[i] is the XYZ of primary i at full drive. A
// non-finite value, or primaries that do not span XYZ once the black is subtracted, give nullptr.
std::shared_ptr<TProcXYZDev> TProcXYZDev::MakeMonitor(const std::string& name, const XYZ primaries[3], const XYZ& black,
                                                      double gamma) {
  TProcHeader h;
  h.name = name;
  h.type = "mon";
  h.subtype = "xyzdevproc";
  h.nrInks = 3;
  h.inkNames = {"R_ph", "G_ph", "B_ph"};
  h.groupNames = {"rgb", "rgb", "rgb"};
  h.complete = 1;
  h.illum = "CIE Illuminant D50";
  auto p = std::make_shared<TProcXYZDev>(h);
  std::string rec = "mon\nprimaries";
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) rec += " " + Num(primaries[i][static_cast<std::size_t>(c)]);
  rec += "\nblack " + Num(black[0]) + " " + Num(black[1]) + " " + Num(black[2]) + "\ngamma " + Num(gamma) + "\n";
  if (!p->ParseRecord(rec, {})) return nullptr;
  return p;
}

// The measurement file is looked up under the meas folder of the context's cmn folders. The result
// is nullptr when the name is refused, the file is absent or no ink-mix model can be built from
// it. ParseRecord reads the name with >> before unescaping it, so the encoded name must form one
// token.
std::shared_ptr<TProcXYZDev> TProcXYZDev::MakePrint(const std::string& name, const std::string& measFile,
                                                    const TProcContext& context) {
  TProcHeader h;
  h.name = name;
  h.type = "print";
  h.subtype = "xyzdevproc";
  h.complete = 1;
  h.illum = "CIE Illuminant D50";
  auto p = std::make_shared<TProcXYZDev>(h);
  if (!p->ParseRecord("print\nmeas " + EncodeProcName(measFile) + "\n", context)) return nullptr;
  return p;
}

// Accepts two record forms: mon with primaries, black and gamma, or print with a measurement file
// name. Every number must be finite, and any missing keyword or number fails the parse.
bool TProcXYZDev::ParseRecord(const std::string& text, const TProcContext& ctx) {
  std::istringstream in(text);
  std::string kind, word;
  if (!(in >> kind)) return false;
  if (kind == "mon") {
    double p[9], b[3];
    if (!(in >> word) || word != "primaries") return false;
    for (double& v : p)
      if (!(in >> v) || !std::isfinite(v)) return false;
    if (!(in >> word) || word != "black") return false;
    for (double& v : b)
      if (!(in >> v) || !std::isfinite(v)) return false;
    if (!(in >> word >> gamma_) || word != "gamma" || !std::isfinite(gamma_)) return false;
    for (int c = 0; c < 3; ++c) {
      black_[c] = b[c];
      // Column i of m_ is primary i minus the black, so linear drive (1,0,0) lands exactly on
      // primary 0 and (0,0,0) on the black. p is read one primary at a time, hence the index
      // i*3+c.
      for (int i = 0; i < 3; ++i) m_[c][i] = p[i * 3 + c] - b[c];
    }
    if (!Invert3(m_, mi_)) {
      KM_ERROR("TProcXYZDev: monitor primaries of %s are not independent", h_.name.c_str());
      return false;
    }
    monitor_ = true;
    // A monitor record is valid only for a header with three inks.
    if (h_.nrInks != 3) return false;
    return true;
  }
  if (kind != "print" || !(in >> word) || word != "meas" || !(in >> measFile_)) return false;
  measFile_ = km::UnescapeName(measFile_);
  // Names holding .. or / are refused, so the file is looked up only directly inside each meas
  // folder.
  if (measFile_.find("..") != std::string::npos || measFile_.find('/') != std::string::npos) {
    KM_ERROR("TProcXYZDev: Invalid file format");
    return false;
  }
  const std::string path = FindInCmn(ctx, platform::JoinPath("meas", measFile_));
  if (path.empty()) {
    KM_ERROR("TProcXYZDev: Unable to open file %s", measFile_.c_str());
    return false;
  }
  TPrintMeasurement m;
  if (!ReadMeasurementFile(path, m)) return false;
  model_ = TInkMixModel::Build(m.inks, m.primaries, m.percentages, m.wedges);
  if (!model_) return false;
  // A header ink count of 0 takes the measurement's count; any other count must match it. Example:
  // a 4-ink header with a 5-ink measurement fails.
  if (h_.nrInks != 0 && h_.nrInks != m.inks) {
    KM_ERROR("TProcXYZDev: process %s has %d inks, its measurement %d", h_.name.c_str(), h_.nrInks, m.inks);
    return false;
  }
  h_.nrInks = m.inks;
  // The measurement's ink names replace the header's when the counts differ or every header name
  // is empty. Group names are padded or cut to the ink count, and the black ink is searched by
  // name only when none is set.
  if (h_.inkNames.size() != m.inkNames.size() || std::all_of(h_.inkNames.begin(), h_.inkNames.end(), [](auto& s) { return s.empty(); }))
    h_.inkNames = m.inkNames;
  h_.groupNames.resize(static_cast<std::size_t>(m.inks));
  if (h_.kInk < 0) h_.kInk = BlackIndex(h_.inkNames);
  monitor_ = false;
  return true;
}

// Monitor path: a positive gamma linearises by a pure power, while zero or a negative gamma
// selects the sRGB curve; then XYZ = black + m_·l. Example: v=(1,0,0) gives l=(1,0,0) and returns
// primary 0's XYZ. The print path uses the measurement model and falls back to TProc without one.
bool TProcXYZDev::DoToXYZ(const double* v, double xyz[3]) const {
  if (monitor_) {
    double l[3];
    for (int i = 0; i < 3; ++i) l[i] = gamma_ > 0 ? std::pow(v[i], gamma_) : SrgbToLinear(v[i]);
    for (int c = 0; c < 3; ++c) xyz[c] = black_[c] + m_[c][0] * l[0] + m_[c][1] * l[1] + m_[c][2] * l[2];
    return true;
  }
  if (!model_) return TProc::DoToXYZ(v, xyz);
  return model_->Predict(v, xyz);
}

// Print processes are inverted numerically through the base class, while monitors are inverted in
// closed form with mi_. A positive d is the distance to the gamut edge scaled by 100; a negative d
// is a colour difference, used when the target lies outside the gamut.
bool TProcXYZDev::DoFromXYZ(const double xyz[3], double* v, double& d, const TInvOptions& o) const {
  if (!monitor_) {
    if (!model_) {
      KM_ERROR("TProcXYZDev::FromXYZ: process %s has no measurement data", h_.name.c_str());
      return false;
    }
    return InvertNumerically(xyz, v, d, o);
  }
  double rel[3] = {xyz[0] - black_[0], xyz[1] - black_[1], xyz[2] - black_[2]};
  double l[3];
  bool inside = true;
  double margin = 1.0;
  // A tolerance of 1e-7 keeps values that round just past 0 or 1 inside the gamut. Each linear
  // value is then clamped to [0,1] before encoding, and margin is the smallest distance of any
  // channel to 0 or 1. Example: l=(0.2,0.5,0.9) gives margin 0.1 and d=10.
  for (int i = 0; i < 3; ++i) {
    l[i] = mi_[i][0] * rel[0] + mi_[i][1] * rel[1] + mi_[i][2] * rel[2];
    if (l[i] < -1e-7 || l[i] > 1 + 1e-7) inside = false;
    l[i] = std::clamp(l[i], 0.0, 1.0);
    margin = std::min(margin, std::min(l[i], 1.0 - l[i]));
    v[i] = gamma_ > 0 ? std::pow(l[i], 1.0 / gamma_) : LinearToSrgb(l[i]);
  }
  if (inside) {
    d = margin * 100.0;
    return true;
  }
  // Outside the gamut, the clamped drive is mapped back to XYZ and compared with the target in Lab
  // under the connection white. The ΔE76 is floored at 1e-4, so an outside result never reports 0,
  // a value the inside case can give on the gamut edge.
  double reached[3], w[3], a[3], b[3];
  DoToXYZ(v, reached);
  ConnectionWhite(w);
  cms_internal::XYZToLab(xyz, w, a);
  cms_internal::XYZToLab(reached, w, b);
  d = -std::max(cms_internal::DeltaE76(a, b), 1e-4);
  return true;
}

// Monitor white is full drive on all three channels, and print white is no ink at all. Both
// require a monitor record or a model; otherwise the result is false.
bool TProcXYZDev::WhitePoint(double xyz[3]) const {
  double v[16] = {};
  if (monitor_)
    for (int i = 0; i < 3; ++i) v[i] = 1.0;
  return (monitor_ || model_) && DoToXYZ(v, xyz);
}

// Mirrors WhitePoint: monitor black is zero drive, and print black is full coverage on every
// channel.
bool TProcXYZDev::BlackPoint(double xyz[3]) const {
  double v[16] = {};
  if (!monitor_)
    for (int i = 0; i < 16; ++i) v[i] = 1.0;
  return (monitor_ || model_) && DoToXYZ(v, xyz);
}

// Writes the primaries as m_ columns plus the black, which restores the absolute values
// ParseRecord expects. A print record holds only the measurement file name, not the model. Without
// monitor data or a model, nothing is written.
bool TProcXYZDev::WriteRecord(std::string& out) const {
  std::string rec;
  if (monitor_) {
    rec = "mon\nprimaries";
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) rec += " " + Num(m_[c][i] + black_[c]);
    rec += "\nblack " + Num(black_[0]) + " " + Num(black_[1]) + " " + Num(black_[2]) + "\ngamma " + Num(gamma_) + "\n";
  } else if (model_) {
    rec = "print\nmeas " + EncodeProcName(measFile_) + "\n";
  } else {
    return false;
  }
  BlobField(out, "proc", rec, "@ENDPROCXYZDEVFIELD");
  return true;
}

// The context is passed on because a print record needs the cmn folders to find its measurement
// file.
bool TProcXYZDev::ReadRecord(TStreamReader& r, const TProcContext& ctx) {
  std::string blob;
  if (!ReadBlobField(r, "proc", blob, "@ENDPROCXYZDEVFIELD")) return false;
  return ParseRecord(blob, ctx);
}

// ---- TProcData ----

TProcData::TProcData(TProcHeader header) : TProc(std::move(header)) {}

// Accepts 1 to 8 inks and 2 to 256 steps per ink, and table must hold exactly steps^inks XYZ
// nodes. The running product is checked against 2^24 at each factor, so it never overflows: 8 inks
// at 8 steps is exactly 16777216 and passes, while 8 inks at 9 steps fails. Nothing changes on
// failure.
bool TProcData::SetTable(int steps, std::vector<XYZ> table) {
  const int n = h_.nrInks;
  if (n < 1 || n > 8 || steps < 2 || steps > 256) return false;
  std::size_t count = 1;
  for (int i = 0; i < n; ++i) {
    count *= static_cast<std::size_t>(steps);
    if (count > (std::size_t{1} << 24)) return false;
  }
  if (table.size() != count) return false;
  steps_ = steps;
  n_ = n;
  // The first channel varies fastest in the table.
  grid_ = km::TGrid::Uniform(n, steps, 3, true);
  nodes_.clear();
  nodes_.reserve(count * 3);
  // Nodes are stored flat as X,Y,Z triples, matching the grid's three outputs.
  for (const XYZ& t : table) nodes_.insert(nodes_.end(), t.begin(), t.end());
  return true;
}

// Interpolates multilinearly between the grid nodes. An empty table falls back to TProc.
bool TProcData::DoToXYZ(const double* v, double xyz[3]) const {
  if (nodes_.empty()) return TProc::DoToXYZ(v, xyz);
  km::Interpolate(grid_, nodes_.data(), v, xyz, km::TGridInterp::Multilinear);
  return true;
}

// The text form is grid <steps> followed by one node per line. The ink count comes from the
// header, not from the record.
bool TProcData::WriteRecord(std::string& out) const {
  if (nodes_.empty()) return false;
  std::string rec = "grid " + std::to_string(steps_) + "\n";
  for (std::size_t i = 0; i < nodes_.size(); i += 3)
    rec += Num(nodes_[i]) + " " + Num(nodes_[i + 1]) + " " + Num(nodes_[i + 2]) + "\n";
  BlobField(out, "proc", rec, "@ENDPROCMCFIELD");
  return true;
}

bool TProcData::ReadRecord(TStreamReader& r, const TProcContext&) {
  std::string blob, word;
  if (!ReadBlobField(r, "proc", blob, "@ENDPROCMCFIELD")) return false;
  std::istringstream in(blob);
  int steps = 0;
  if (!(in >> word >> steps) || word != "grid" || steps < 2 || steps > 256 || h_.nrInks < 1 || h_.nrInks > 8) return false;
  std::size_t count = 1;
  for (int i = 0; i < h_.nrInks; ++i) {
    count *= static_cast<std::size_t>(steps);
    // Before allocating, the node count is bounded by 2^24 and by the blob length divided by 8.
    // Example: 4 inks at 17 steps (83521 nodes) need a blob of at least 668168 bytes. SetTable
    // then repeats its own checks.
    if (count > (std::size_t{1} << 24) || count * 8 > blob.size()) return false;
  }
  std::vector<XYZ> t(count);
  for (auto& x : t)
    for (auto& c : x)
      if (!(in >> c) || !std::isfinite(c)) return false;
  return SetTable(steps, std::move(t));
}

TProcMC::TProcMC(TProcHeader header) : TProcData(std::move(header)) { h_.subtype = "mc"; }

// The last channel is taken as black, so a 5-ink header gets kInk 4. With no inks, the header's
// kInk is kept.
TProcNAndK::TProcNAndK(TProcHeader header) : TProcData(std::move(header)) {
  h_.subtype = "nandk";
  if (h_.nrInks > 0) h_.kInk = h_.nrInks - 1;
}

// ---- TProcInk ----

TProcInk::TProcInk(TProcHeader header) : TProc(std::move(header)) {}

// Needs 1 to 8 inks and a substrate whose every component is above 0, since it is the divisor
// below. The model is built before any member changes, so a failure leaves the process as it was.
bool TProcInk::SetInks(const XYZ& substrate, std::vector<Ink> inks) {
  const int n = static_cast<int>(inks.size());
  if (n < 1 || n > 8) {
    KM_ERROR("TProcInk: Error creating printing technique!");
    return false;
  }
  for (double c : substrate)
    if (!(c > 0)) {
      KM_ERROR("TProcInk: Error creating printing technique!");
      return false;
    }
  // Overprints: each ink filters the light like a transparent layer.
  std::vector<XYZ> prim(std::size_t{1} << n);
  // Overprint j has ink i printed where bit i of j is clear, so j=0 is all inks and j=2^n-1 is
  // bare substrate. Each printed ink scales the substrate per component by solid/substrate.
  // Example: a substrate of Y 90 with two inks of Y 45 and 30 gives, at j=0, 90·0.5·(30/90)=15.
  for (int j = 0; j < (1 << n); ++j) {
    XYZ x = substrate;
    for (int i = 0; i < n; ++i)
      if (!(j & (1 << i)))
        for (int c = 0; c < 3; ++c)
          x[static_cast<std::size_t>(c)] *= inks[static_cast<std::size_t>(i)].solid[static_cast<std::size_t>(c)] / substrate[static_cast<std::size_t>(c)];
    prim[static_cast<std::size_t>(j)] = x;
  }
  // Measured wedges when every ink has one on the same steps; else linear tints.
  std::vector<double> pct = {0.0, 1.0};
  // Wedges are used only when the first ink has percentages, every ink has the same percentage
  // list and each wedge has one XYZ per percentage. Otherwise each ink gets a two-point wedge
  // running from substrate at 0 to solid at 1. The wedges are concatenated ink by ink.
  bool wedges = !inks[0].percentages.empty();
  for (const auto& ink : inks)
    wedges = wedges && ink.percentages == inks[0].percentages && ink.wedge.size() == ink.percentages.size();
  if (wedges) pct = inks[0].percentages;
  std::vector<XYZ> w;
  for (const auto& ink : inks) {
    if (wedges) w.insert(w.end(), ink.wedge.begin(), ink.wedge.end());
    else {
      w.push_back(substrate);
      w.push_back(ink.solid);
    }
  }
  auto model = TInkMixModel::Build(n, prim, pct, w);
  if (!model) {
    KM_ERROR("TProcInk: Error creating printing technique!");
    return false;
  }
  model_ = std::move(model);
  substrate_ = substrate;
  inks_ = std::move(inks);
  h_.nrInks = n;
  h_.inkNames.clear();
  for (const auto& ink : inks_) h_.inkNames.push_back(ink.name);
  h_.groupNames.resize(static_cast<std::size_t>(n));
  if (h_.subtype.empty()) h_.subtype = "inkproc";
  // A black index already inside 0..n-1 is kept; otherwise it is searched by ink name.
  if (h_.kInk < 0 || h_.kInk >= n) h_.kInk = BlackIndex(h_.inkNames);
  return true;
}

bool TProcInk::DoToXYZ(const double* v, double xyz[3]) const {
  if (!model_) return TProc::DoToXYZ(v, xyz);
  return model_->Predict(v, xyz);
}

// The white is the stored substrate itself, not a model prediction.
bool TProcInk::WhitePoint(double xyz[3]) const {
  if (!model_) return false;
  for (int c = 0; c < 3; ++c) xyz[c] = substrate_[static_cast<std::size_t>(c)];
  return true;
}

// Writes two fields with the same terminator: proc with the substrate and model name, then inks
// with one line per ink. Each ink line holds the name, solid XYZ, step count, the percentages and
// then one XYZ per wedge step. ReadRecord expects the two fields in this order.
bool TProcInk::WriteRecord(std::string& out) const {
  if (!model_) return false;
  std::string rec = "substrate " + Num(substrate_[0]) + " " + Num(substrate_[1]) + " " + Num(substrate_[2]) +
                    "\nmodel multiplicative\n";
  BlobField(out, "proc", rec, "@ENDPROCINKFIELD");
  std::string inks;
  for (const auto& ink : inks_) {
    inks += "ink " + EncodeInkName(ink.name) + " solid " + Num(ink.solid[0]) + " " + Num(ink.solid[1]) + " " + Num(ink.solid[2]) +
            " steps " + std::to_string(ink.wedge.size());
    for (double p : ink.percentages) inks += " " + Num(p);
    for (const auto& t : ink.wedge) inks += " " + Num(t[0]) + " " + Num(t[1]) + " " + Num(t[2]);
    inks += "\n";
  }
  BlobField(out, "inks", inks, "@ENDPROCINKFIELD");
  return true;
}

bool TProcInk::ReadRecord(TStreamReader& r, const TProcContext&) {
  std::string proc, inksText, word;
  if (!ReadBlobField(r, "proc", proc, "@ENDPROCINKFIELD") || !ReadBlobField(r, "inks", inksText, "@ENDPROCINKFIELD"))
    return false;
  std::istringstream in(proc);
  XYZ sub{};
  if (!(in >> word >> sub[0] >> sub[1] >> sub[2]) || word != "substrate") return false;
  // Overprints follow the multiplicative model; another named model still
  // gives a usable process.
  std::string model;
  if (in >> word && word == "model" && in >> model && model != "multiplicative")
    KM_WARNING("TProcInk: Created TProcInk with unsupported overprint model!");
  std::istringstream li(inksText);
  std::vector<Ink> inks;
  std::string line;
  while (std::getline(li, line)) {
    if (line.empty()) continue;
    std::istringstream ls(line);
    Ink ink;
    std::string name, w2, w3;
    int steps = 0;
    if (!(ls >> word >> name >> w2 >> ink.solid[0] >> ink.solid[1] >> ink.solid[2] >> w3 >> steps) || word != "ink" ||
        w2 != "solid" || w3 != "steps" || steps < 0 || steps > 1000)
      return false;
    std::string s = name;
    // Underscores in an ink name read as spaces unless IsTransparentWhiteName holds for it;
    // unescaping follows.
    if (!km::IsTransparentWhiteName(s)) std::replace(s.begin(), s.end(), '_', ' ');
    ink.name = km::UnescapeName(s);
    ink.percentages.resize(static_cast<std::size_t>(steps));
    ink.wedge.resize(static_cast<std::size_t>(steps));
    for (auto& p : ink.percentages)
      if (!(ls >> p)) return false;
    for (auto& t : ink.wedge)
      if (!(ls >> t[0] >> t[1] >> t[2])) return false;
    inks.push_back(std::move(ink));
    // More than eight inks fail at once. SetInks then rejects zero inks and a non-positive
    // substrate.
    if (inks.size() > 8) return false;
  }
  if (!SetInks(sub, std::move(inks))) return false;
  return true;
}

// ---- TProcPart ----

TProcPart::TProcPart(TProcHeader header) : TProc(std::move(header)) { h_.subtype = "partproc"; }

// master must be another process with at most 64 channels. fixed gives one value per master
// channel, and channels lists the master channels this process exposes, each in range. Example: a
// CMYK master with channels {0,3} gives a 2-ink process named after cyan and black, with kInk 1
// when the master's black is channel 3.
bool TProcPart::SetMaster(TProcPtr master, std::vector<int> channels, std::vector<double> fixed) {
  if (!master || master.get() == this) return false;
  const int mc = master->Channels();
  if (static_cast<int>(fixed.size()) != mc || channels.empty() || mc > 64) return false;
  for (int c : channels)
    if (c < 0 || c >= mc) return false;
  h_.nrInks = static_cast<std::int32_t>(channels.size());
  h_.inkNames.clear();
  h_.groupNames.clear();
  h_.kInk = -1;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto ci = static_cast<std::size_t>(channels[i]);
    h_.inkNames.push_back(ci < master->InkNames().size() ? master->InkNames()[ci] : std::string());
    h_.groupNames.push_back(ci < master->GroupNames().size() ? master->GroupNames()[ci] : std::string());
    if (channels[i] == master->KInk()) h_.kInk = static_cast<std::int32_t>(i);
  }
  masterName_ = master->Name();
  master_ = std::move(master);
  channels_ = std::move(channels);
  fixed_ = std::move(fixed);
  return true;
}

// Starts from the fixed values and overwrites the exposed channels with v. Example: fixed
// {0,0.2,0.1,0}, channels {0,3} and v {0.5,0.7} give {0.5,0.2,0.1,0.7} for the master. The
// 64-entry buffer matches SetMaster's channel limit.
bool TProcPart::DoToXYZ(const double* v, double xyz[3]) const {
  if (!master_) return TProc::DoToXYZ(v, xyz);
  double full[64];
  for (std::size_t i = 0; i < fixed_.size(); ++i) full[i] = fixed_[i];
  for (std::size_t i = 0; i < channels_.size(); ++i) full[channels_[i]] = v[i];
  return master_->DoToXYZ(full, xyz);
}

// The master is written by name after the blob, as procmaster <name> followed by the terminator.
bool TProcPart::WriteRecord(std::string& out) const {
  if (!master_) return false;
  std::string rec = "channels";
  for (int c : channels_) rec += " " + std::to_string(c);
  rec += "\nfixed";
  for (double f : fixed_) rec += " " + Num(f);
  rec += "\n";
  BlobField(out, "proc", rec, "@ENDPROCPARTFIELD");
  PutToken(out, "procmaster");
  PutToken(out, EncodeProcName(masterName_));
  PutToken(out, "@ENDPROCPARTFIELD");
  return true;
}

bool TProcPart::ReadRecord(TStreamReader& r, const TProcContext& ctx) {
  std::string blob, key, master, term, word;
  if (!ReadBlobField(r, "proc", blob, "@ENDPROCPARTFIELD")) return false;
  if (!r.Token(key) || key != "procmaster" || !r.Token(master) || !r.Token(term) || term != "@ENDPROCPARTFIELD") return false;
  std::istringstream in(blob);
  std::string line;
  std::vector<int> ch;
  std::vector<double> fixed;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> word)) continue;
    // Each line starts with channels or fixed. Fixed values are clamped to [0,1], and any other
    // keyword fails the read.
    if (word == "channels") {
      int c;
      while (ls >> c) ch.push_back(c);
    } else if (word == "fixed") {
      double f;
      while (ls >> f) fixed.push_back(std::clamp(f, 0.0, 1.0));
    } else {
      return false;
    }
  }
  masterName_ = km::UnescapeName(master);
  // The master is resolved through the factory, which may build it at this point. The read fails
  // without a factory or a master, and SetMaster validates the counts.
  if (!ctx.factory) return false;
  TProcPtr m = ctx.factory->Find(masterName_);
  if (!m) return false;
  return SetMaster(std::move(m), std::move(ch), std::move(fixed));
}

// ---- TProcUnified ----

TProcUnified::TProcUnified(TProcHeader header) : TProc(std::move(header)) { h_.subtype = "procunified"; }

// Each source maps all of its process's channels onto channels 0..31 of this process, and several
// sources may share a channel. The ink count is the highest mapped channel plus one. Example:
// sources on {0,1,2} and {3} give 4 inks.
bool TProcUnified::SetSources(std::vector<Source> sources) {
  if (sources.empty()) return false;
  int n = 0;
  for (const auto& s : sources) {
    if (!s.proc || s.proc.get() == this || static_cast<int>(s.channels.size()) != s.proc->Channels() || s.proc->Channels() > 64)
      return false;
    for (int c : s.channels) {
      if (c < 0 || c >= 32) return false;
      n = std::max(n, c + 1);
    }
  }
  h_.nrInks = n;
  h_.inkNames.assign(static_cast<std::size_t>(n), std::string());
  h_.groupNames.assign(static_cast<std::size_t>(n), std::string());
  h_.kInk = -1;
  for (auto& s : sources) {
    s.name = s.proc->Name();
    for (std::size_t i = 0; i < s.channels.size(); ++i) {
      const auto c = static_cast<std::size_t>(s.channels[i]);
      // A channel takes its name from the first source that names it, and kInk follows the last
      // source whose black channel is mapped. Unmapped channels keep empty names.
      if (h_.inkNames[c].empty() && i < s.proc->InkNames().size()) h_.inkNames[c] = s.proc->InkNames()[i];
      if (static_cast<int>(i) == s.proc->KInk()) h_.kInk = static_cast<std::int32_t>(c);
    }
  }
  sources_ = std::move(sources);
  n_ = n;
  return true;
}

// Every source's DoToXYZ and WhitePoint must succeed; any failure fails the whole result.
bool TProcUnified::DoToXYZ(const double* v, double xyz[3]) const {
  if (sources_.empty()) return TProc::DoToXYZ(v, xyz);
  // The tint network: each source filters the light relative to its own white.
  double w0[3];
  if (!sources_[0].proc->WhitePoint(w0)) return false;
  double acc[3] = {w0[0], w0[1], w0[2]};
  for (const auto& s : sources_) {
    double sv[64], sx[3], sw[3];
    for (std::size_t i = 0; i < s.channels.size(); ++i) sv[i] = v[s.channels[i]];
    if (!s.proc->DoToXYZ(sv, sx) || !s.proc->WhitePoint(sw)) return false;
    // Starts from the first source's white and multiplies each component by every source's ratio
    // of its XYZ to its own white; a non-positive white component zeroes it. Example: a white of Y
    // 90 with ratios 45/90 and 60/80 gives 33.75. A single source returns its own XYZ.
    for (int c = 0; c < 3; ++c) acc[c] *= sw[c] > 0 ? sx[c] / sw[c] : 0.0;
  }
  for (int c = 0; c < 3; ++c) xyz[c] = acc[c];
  return true;
}

// Writes one line per source, holding its name and then its channel mapping. Sources are
// referenced by name, not embedded.
bool TProcUnified::WriteRecord(std::string& out) const {
  if (sources_.empty()) return false;
  std::string rec;
  for (const auto& s : sources_) {
    rec += "source " + EncodeProcName(s.name);
    for (int c : s.channels) rec += " " + std::to_string(c);
    rec += "\n";
  }
  BlobField(out, "proc", rec, "@ENDPROCUNIFIEDFIELD");
  return true;
}

bool TProcUnified::ReadRecord(TStreamReader& r, const TProcContext& ctx) {
  std::string blob;
  if (!ReadBlobField(r, "proc", blob, "@ENDPROCUNIFIEDFIELD") || !ctx.factory) return false;
  std::istringstream in(blob);
  std::string line, word, name;
  std::vector<Source> sources;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> word)) continue;
    if (word != "source" || !(ls >> name)) return false;
    Source s;
    s.name = km::UnescapeName(name);
    int c;
    while (ls >> c) s.channels.push_back(c);
    // Each source is looked up in the factory by name. A source that cannot be found fails the
    // read, and SetSources repeats the range checks.
    s.proc = ctx.factory->Find(s.name);
    if (!s.proc) return false;
    sources.push_back(std::move(s));
  }
  return SetSources(std::move(sources));
}

}  // namespace cms
