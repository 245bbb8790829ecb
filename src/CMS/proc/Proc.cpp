/*
 * Implements the base process: the text form of its header, reading a whole process stream into
 * the right subclass, and the checks and white handling around each subclass's conversion. A
 * stream is '{', then header fields each closed by @ENDPROCFIELD, then the subclass record, then
 * '}'. Read parses the header, picks the class from subtype (or from type for connection spaces)
 * and lets it read its record. Load rereads a stream into an existing process of the same name.
 * ToXYZ and FromXYZ validate and clamp around the virtual DoToXYZ and DoFromXYZ, and PrepareIntent
 * fills the whites that ToConnection and FromConnection adapt between.
 */
#include "CMS/Proc.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "CMS/GamutMap.h"
#include "CMS/ProcFac.h"
#include "CMS/internal/colormath.h"
#include "CMS/internal/stream.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace cms {

using cms_internal::kD50;

// ---- names ----

void AdaptXYZ(const double xyz[3], const double from[3], const double to[3], double out[3]) {
  cms_internal::Bradford(xyz, from, to, out);
}

std::string EncodeProcName(std::string_view name) { return km::EscapeName(name, km::kReservedFile); }
std::string EncodeInkName(std::string_view name) { return km::EscapeName(name, km::kReservedStream, true); }

namespace {

// Names IsTransparentWhiteName accepts come back as written. Others have underscores turned into
// spaces before unescaping.
std::string DecodeInkName(const std::string& token) {
  if (km::IsTransparentWhiteName(token)) return token;
  std::string s = token;
  std::replace(s.begin(), s.end(), '_', ' ');
  return km::UnescapeName(s);
}

constexpr std::string_view kEndField = "@ENDPROCFIELD";

void Field(std::string& out, std::string_view key) { PutToken(out, key); }
// Each field ends with a blank and the end token. ReadHeader checks this with End, or reads it as
// a token for Token fields.
void EndField(std::string& out) {
  out.push_back(' ');
  PutToken(out, kEndField);
}
void TokenField(std::string& out, std::string_view key, std::string_view value) {
  Field(out, key);
  out.append(value);
  EndField(out);
}
void IntField(std::string& out, std::string_view key, std::int32_t v) {
  Field(out, key);
  PutInt(out, v);
  EndField(out);
}
void LStrField(std::string& out, std::string_view key, std::string_view v) {
  Field(out, key);
  PutLStr(out, v);
  EndField(out);
}
// Exactly `count` names (missing ones empty): the reader takes the count from "nrinks".
void ListField(std::string& out, std::string_view key, const std::vector<std::string>& names, std::int32_t count) {
  Field(out, key);
  for (std::int32_t i = 0; i < count; ++i) {
    // Names are separated by single blanks, which the reader expects between names.
    if (i) out.push_back(' ');
    if (static_cast<std::size_t>(i) < names.size()) out.append(EncodeInkName(names[static_cast<std::size_t>(i)]));
  }
  EndField(out);
}

// Optional text fields are written only when set, and the reader leaves absent fields at their
// defaults. nrinks comes before inkn and grpn because the reader sizes those lists from it.
void WriteHeader(const TProcHeader& h, std::string& out) {
  TokenField(out, "name", EncodeProcName(h.name));
  if (!h.proposedName.empty()) TokenField(out, "proposed_name", EncodeProcName(h.proposedName));
  if (!h.date.empty()) LStrField(out, "date", h.date);
  TokenField(out, "type", EncodeProcName(h.type));
  if (!h.subtype.empty()) TokenField(out, "subtype", EncodeProcName(h.subtype));
  IntField(out, "nrinks", h.nrInks);
  IntField(out, "kink", h.kInk);
  ListField(out, "inkn", h.inkNames, h.nrInks);
  ListField(out, "grpn", h.groupNames, h.nrInks);
  IntField(out, "compl", h.complete);
  IntField(out, "edited", h.edited);
  IntField(out, "spectral", h.spectral);
  LStrField(out, "proofer", h.proofer);
  LStrField(out, "inklimit", h.inkLimit);
  LStrField(out, "eplname", h.eplName);
  LStrField(out, "meascondition", h.measCondition);
  IntField(out, "proofpr", h.proofPr);
  IntField(out, "extref", h.extRef);
  IntField(out, "ucpr", h.ucpr);
  IntField(out, "cdbsupp", h.cdbSupp);
  if (!h.cmsProd.empty()) TokenField(out, "cmsprod", EncodeProcName(h.cmsProd));
  if (!h.illum.empty()) TokenField(out, "illum", EncodeProcName(h.illum));
  if (!h.screen.empty()) LStrField(out, "screen", h.screen);
  if (!h.substrate.empty()) LStrField(out, "substrate", h.substrate);
  if (!h.inkType.empty()) LStrField(out, "inktype", h.inkType);
  if (!h.meridolId.empty()) LStrField(out, "meridolid", h.meridolId);
  // The field is a count followed by that many integers, and the reader caps the count at
  // kMaxInks.
  Field(out, "saturated_inks");
  PutInt(out, static_cast<std::int32_t>(h.saturatedInks.size()));
  for (auto i : h.saturatedInks) PutInt(out, i);
  EndField(out);
  IntField(out, "version", h.version);
}

constexpr int kMaxInks = 64;

enum class Kind { Token, Int, LStr, List, IntList };

// Maps each header key to the shape of its value. A key not listed here ends the header.
const std::map<std::string, Kind, std::less<>>& HeaderKeys() {
  static const std::map<std::string, Kind, std::less<>> keys = {
      {"name", Kind::Token},         {"proposed_name", Kind::Token}, {"date", Kind::LStr},
      {"type", Kind::Token},         {"subtype", Kind::Token},       {"nrinks", Kind::Int},
      {"kink", Kind::Int},           {"inkn", Kind::List},           {"grpn", Kind::List},
      {"compl", Kind::Int},          {"edited", Kind::Int},          {"spectral", Kind::Int},
      {"proofer", Kind::LStr},       {"inklimit", Kind::LStr},       {"eplname", Kind::LStr},
      {"meascondition", Kind::LStr}, {"proofpr", Kind::Int},         {"extref", Kind::Int},
      {"ucpr", Kind::Int},           {"cdbsupp", Kind::Int},         {"cmsprod", Kind::Token},
      {"illum", Kind::Token},        {"screen", Kind::LStr},         {"substrate", Kind::LStr},
      {"inktype", Kind::LStr},       {"meridolid", Kind::LStr},      {"saturated_inks", Kind::IntList},
      {"version", Kind::Int}};
  return keys;
}

// Reads "{" and the header fields; stops before the first subclass field or "}".
bool ReadHeader(TStreamReader& r, TProcHeader& h) {
  if (!r.Expect('{')) return false;
  bool haveName = false, haveType = false;
  // Reads fields until '}' or a key outside HeaderKeys, so a subclass record must begin with a key
  // not in that table.
  while (!r.Peek('}')) {
    const std::size_t start = r.Pos();
    std::string key;
    if (!r.Token(key)) return false;
    auto it = HeaderKeys().find(key);
    if (it == HeaderKeys().end()) {
      // The unknown key is pushed back so that the subclass's ReadRecord reads it.
      r.Seek(start);
      break;
    }
    std::string s;
    std::int32_t v = 0;
    switch (it->second) {
      case Kind::Token: {
        // The token runs to the blank before the terminator.
        if (!r.Token(s)) return false;
        const std::string value = km::UnescapeName(s);
        if (key == "name") h.name = value, haveName = true;
        else if (key == "proposed_name") h.proposedName = value;
        else if (key == "type") h.type = value, haveType = true;
        else if (key == "subtype") h.subtype = value;
        else if (key == "cmsprod") h.cmsProd = value;
        else h.illum = value;
        // Token fields read their terminator as a token here, so continue skips the shared End
        // check.
        std::string term;
        if (!r.Token(term) || term != kEndField) return false;
        continue;
      }
      case Kind::Int:
        if (!r.Int(v)) return false;
        if (key == "nrinks") {
          // An ink count outside 0..64 fails the whole header, since List fields loop over it.
          if (v < 0 || v > kMaxInks) return false;
          h.nrInks = v;
        } else if (key == "kink") h.kInk = v;
        else if (key == "compl") h.complete = v;
        else if (key == "edited") h.edited = v;
        else if (key == "spectral") h.spectral = v;
        else if (key == "proofpr") h.proofPr = v;
        else if (key == "extref") h.extRef = v;
        else if (key == "ucpr") h.ucpr = v;
        else if (key == "cdbsupp") h.cdbSupp = v;
        else h.version = v;
        break;
      case Kind::LStr:
        if (!r.LStr(s)) return false;
        if (key == "date") h.date = s;
        else if (key == "proofer") h.proofer = s;
        else if (key == "inklimit") h.inkLimit = s;
        else if (key == "eplname") h.eplName = s;
        else if (key == "meascondition") h.measCondition = s;
        else if (key == "screen") h.screen = s;
        else if (key == "substrate") h.substrate = s;
        else if (key == "inktype") h.inkType = s;
        else h.meridolId = s;
        break;
      case Kind::List: {
        std::vector<std::string> names;
        // Uses nrInks as read so far, so a list that comes before nrinks is read with the default
        // count.
        for (int i = 0; i < h.nrInks; ++i) {
          if (i && !r.Expect(' ')) return false;
          std::string t;
          // The last name ends at the blank before the terminator.
          if (i + 1 < h.nrInks) {
            if (!r.Token(t)) return false;
            // Stepping back one byte leaves the byte that ended the token for the next Expect(' ')
            // or the End check.
            r.Seek(r.Pos() - 1);
          } else {
            if (!r.Token(t)) return false;
            r.Seek(r.Pos() - 1);
          }
          names.push_back(DecodeInkName(t));
        }
        (key == "inkn" ? h.inkNames : h.groupNames) = std::move(names);
        break;
      }
      case Kind::IntList: {
        std::int32_t n = 0;
        if (!r.Int(n) || n < 0 || n > kMaxInks) return false;
        h.saturatedInks.clear();
        for (std::int32_t i = 0; i < n; ++i) {
          if (!r.Int(v)) return false;
          h.saturatedInks.push_back(v);
        }
        break;
      }
    }
    if (!r.End(kEndField)) return false;
  }
  // name and type are required. Lists are padded with empty names or cut to nrInks, and a kInk
  // outside -1..nrInks-1 becomes -1. Example: nrInks 4 with kInk 4 gives -1.
  if (!haveName || !haveType) return false;
  if (h.inkNames.size() != static_cast<std::size_t>(h.nrInks)) h.inkNames.resize(static_cast<std::size_t>(h.nrInks));
  if (h.groupNames.size() != static_cast<std::size_t>(h.nrInks)) h.groupNames.resize(static_cast<std::size_t>(h.nrInks));
  if (h.kInk < -1 || h.kInk >= h.nrInks) h.kInk = -1;
  return true;
}

}  // namespace

// ---- TProc ----

TProc::TProc(TProcHeader header) : h_(std::move(header)) {}

void TProc::ConnectionWhite(double white[3]) const {
  for (int i = 0; i < 3; ++i) white[i] = kD50[i];
}

// Rejects zero or more than 64 channels and any NaN. Device values are clamped to [0, 1] before
// the subclass sees them, so 1.2 becomes 1.
bool TProc::ToXYZ(const double* values, double xyz[3]) const {
  const int n = Channels();
  double buf[64];
  if (n <= 0 || n > 64) {
    KM_ERROR("TProc::ToXYZ: process %s has no channels", h_.name.c_str());
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (std::isnan(values[i])) {
      KM_ERROR("TProc::ToXYZ: value %d of process %s is not a number", i + 1, h_.name.c_str());
      return false;
    }
    buf[i] = HasDeviceValues() ? std::clamp(values[i], 0.0, 1.0) : values[i];
  }
  return DoToXYZ(buf, xyz);
}

// Accepts only finite XYZ, and clamps device results to [0, 1] after the subclass inverts.
bool TProc::FromXYZ(const double xyz[3], double* values, double& gamutDistance, const TInvOptions& options) const {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(xyz[i])) {
      KM_ERROR("TProc::FromXYZ: XYZ value %d for process %s is not a number", i + 1, h_.name.c_str());
      return false;
    }
  if (!DoFromXYZ(xyz, values, gamutDistance, options)) return false;
  if (HasDeviceValues())
    for (int i = 0; i < Channels(); ++i) values[i] = std::clamp(values[i], 0.0, 1.0);
  return true;
}

// The base process has no model, so every forward conversion fails unless a subclass overrides
// this.
bool TProc::DoToXYZ(const double*, double*) const {
  KM_ERROR("TProc::ToXYZ: process %s cannot convert (incomplete or unsupported)", h_.name.c_str());
  return false;
}

// Inverts numerically through the forward model unless a subclass gives a direct inverse.
bool TProc::DoFromXYZ(const double xyz[3], double* values, double& d, const TInvOptions& o) const {
  return InvertNumerically(xyz, values, d, o);
}

// White is the model output with every channel at 0, and BlackPoint uses 1. Both call DoToXYZ
// directly, skipping ToXYZ's checks, and fail when there are no channels. The vector has at least
// one entry so that data() is valid even then.
bool TProc::WhitePoint(double xyz[3]) const {
  std::vector<double> v(static_cast<std::size_t>(std::max(Channels(), 1)), 0.0);
  return Channels() > 0 && DoToXYZ(v.data(), xyz);
}

bool TProc::BlackPoint(double xyz[3]) const {
  std::vector<double> v(static_cast<std::size_t>(std::max(Channels(), 1)), 1.0);
  return Channels() > 0 && DoToXYZ(v.data(), xyz);
}

// An empty name means kDefaultIlluminant. A name without a blank is retried with "CIE Illuminant "
// in front, so "D65" tries "D65" and then "CIE Illuminant D65". Weights that are not Valid count
// as none.
TSpectralWeightsPtr ResolveWeights(const WeightsResolver& colorimetry, const std::string& illuminant,
                                   const std::string& observer) {
  if (!colorimetry) return nullptr;
  const std::string name = illuminant.empty() ? std::string(kDefaultIlluminant) : illuminant;
  auto w = colorimetry(name, observer);
  if (!w && name.find(' ') == std::string::npos) w = colorimetry("CIE Illuminant " + name, observer);
  return w && w->Valid() ? w : nullptr;
}

TSpectralWeightsPtr TProc::WeightsOf(const std::string& illuminant, const std::string& observer) const {
  if (auto w = ResolveWeights(colorimetry_, illuminant, observer)) return w;
  const std::string name = illuminant.empty() ? std::string(kDefaultIlluminant) : illuminant;
  KM_ERROR("TProc: no tristimulus weights for illuminant %s and observer %s (process %s)", name.c_str(),
           observer.c_str(), h_.name.c_str());
  return nullptr;
}

// conn gets the connection white. white gets the process's own white, or conn when there is none,
// which makes relative adaptation a no-op.
bool TProc::PrepareIntent(TConnIntent& intent) const {
  ConnectionWhite(intent.conn);
  if (!WhitePoint(intent.white)) ConnectionWhite(intent.white);
  return true;
}

bool TProc::ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const {
  if (!ToXYZ(values, xyz)) return false;
  // Relative intents adapt from the process white to the connection white with Bradford, while
  // absolute ones keep the XYZ the model gives.
  if (intent.relative && !cms_internal::SameWhite(intent.white, intent.conn))
    cms_internal::Bradford(xyz, intent.white, intent.conn, xyz);
  return true;
}

bool TProc::FromConnection(const double xyzIn[3], double* values, double& gamutDistance,
                           const TConnIntent& intent) const {
  double xyz[3] = {xyzIn[0], xyzIn[1], xyzIn[2]};
  // Works on a copy, so the caller's XYZ stays unchanged, and adapts back only for device
  // processes.
  if (intent.relative && HasDeviceValues() && !cms_internal::SameWhite(intent.white, intent.conn))
    cms_internal::Bradford(xyz, intent.conn, intent.white, xyz);
  if (!FromXYZ(xyz, values, gamutDistance, intent.inv)) return false;
  // The distance stays the requested color's: mapped into the gamut, it is still outside.
  double mapped = 0;
  // A distance below -0.5 marks a colour outside the gamut and calls the gamut map when one is
  // set.
  if (intent.gamutMap && gamutDistance < -0.5 && !intent.gamutMap->Map(xyz, gamutDistance, values, mapped, intent.inv))
    return false;
  // The gamut mapping's clean-up of solids may not pass the ink limits.
  if (HasDeviceValues()) ApplyLimits(values, intent.inv);
  return true;
}

bool TProc::IsAdditive() const {
  const std::string& t = h_.type;
  // Only these four types count as additive. DarkestValues then uses 0 rather than 1 for every
  // channel.
  return t == "mon" || t == "scantr" || t == "scanng" || t == "scanrf";
}

std::vector<double> TProc::DarkestValues() const {
  return std::vector<double>(static_cast<std::size_t>(std::max(Channels(), 0)), IsAdditive() ? 0.0 : 1.0);
}

std::vector<double> TProc::MidValues() const {
  // Always has at least three entries, even for processes with fewer channels.
  return std::vector<double>(static_cast<std::size_t>(std::max(Channels(), 3)), 0.5);
}

bool TProc::ToSpectrum(const double*, double*) const {
  KM_ERROR("TProc::ToSpectrum: process %s carries no spectral data", h_.name.c_str());
  return false;
}

std::vector<std::array<double, 3>> TProc::GamutBoundaryLab() const {
  // The surface of the device cube: every sample has at least one channel at 0 or 1.
  std::vector<std::array<double, 3>> out;
  const int n = Channels();
  if (n < 1 || n > 8) return out;
  // The grid gets coarser as channels increase: 17 steps up to 3 channels, 9 for 4 and 5 for 5 to
  // 8. Example: 4 channels give 9^4 = 6561 points, of which 6561 - 7^4 = 4160 lie on the surface.
  const int steps = n <= 3 ? 17 : (n == 4 ? 9 : 5);
  double white[3];
  ConnectionWhite(white);
  std::vector<int> idx(static_cast<std::size_t>(n), 0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (;;) {
    bool surface = false;
    for (int i = 0; i < n; ++i) {
      v[static_cast<std::size_t>(i)] = static_cast<double>(idx[static_cast<std::size_t>(i)]) / (steps - 1);
      if (idx[static_cast<std::size_t>(i)] == 0 || idx[static_cast<std::size_t>(i)] == steps - 1) surface = true;
    }
    double xyz[3], lab[3];
    // Samples the model cannot convert are skipped, and Lab is taken against ConnectionWhite.
    if (surface && DoToXYZ(v.data(), xyz)) {
      cms_internal::XYZToLab(xyz, white, lab);
      out.push_back({lab[0], lab[1], lab[2]});
    }
    int k = 0;
    while (k < n && ++idx[static_cast<std::size_t>(k)] == steps) idx[static_cast<std::size_t>(k++)] = 0;
    if (k == n) break;
  }
  return out;
}

// A failing record returns false and leaves out partly written.
bool TProc::Write(std::string& out) const {
  out.push_back('{');
  WriteHeader(h_, out);
  if (!WriteRecord(out)) return false;
  out.push_back('}');
  return true;
}

bool TProc::WriteRecord(std::string&) const { return true; }

bool TProc::ReadRecord(TStreamReader& r, const TProcContext&) {
  // A plain header: nothing may follow but the closing brace.
  if (!r.Peek('}')) {
    KM_ERROR("TProc::Virtual method Load not defined");
    return false;
  }
  return true;
}

// Logs and returns null on a bad header, a missing ICC builder, lack of memory, or a record or
// closing brace that does not parse.
std::shared_ptr<TProc> TProc::Read(std::string_view stream, const TProcContext& context) {
  TStreamReader r(stream);
  TProcHeader h;
  if (!ReadHeader(r, h)) {
    KM_ERROR("TProc::Read: Invalid file format");
    return nullptr;
  }
  auto empty = std::make_shared<TProcEmpty>(h);
  const std::string& st = empty->Subtype();
  std::shared_ptr<TProc> p;
  try {
    const bool connection = h.type == "lab" || h.type == "lab_wp" || h.type == "xyz" || h.type == "spec";
    // An incomplete process with no record comes back as a bare TProcEmpty.
    if (!empty->IsComplete() && r.Peek('}')) return empty;
    if (st == "partproc") p = std::make_shared<TProcPart>(h);
    else if (st == "iccdevproc") {
      // ICC device processes are built by the builder the ICC part registers.
      const TProcFac::SubtypeBuilder* b = context.factory ? context.factory->FindSubtype(st) : nullptr;
      if (!b) {
        KM_ERROR("TProc::Read: Cannot find ICC Register and Build Object");
        return nullptr;
      }
      // The ICC builder gets the header and the whole stream. Its result is returned without the
      // record and brace checks below.
      return (*b)(h, stream, context);
    } else if (st == "xyzdevproc") p = std::make_shared<TProcXYZDev>(h);
    else if (st == "nandk") p = std::make_shared<TProcNAndK>(h);
    else if (st == "mc") p = std::make_shared<TProcMC>(h);
    else if (st == "inkproc") p = std::make_shared<TProcInk>(h);
    else if (st == "procunified") p = std::make_shared<TProcUnified>(h);
    else if (st.empty() && connection) {
      // Connection spaces carry no record: their type alone builds them.
      const double w[3] = {kD50[0], kD50[1], kD50[2]};
      // lab and lab_wp become CIELAB with a D50 white, xyz becomes XYZ relative to D50, and spec
      // becomes reflectance spectra.
      if (h.type == "lab") p = std::make_shared<TProcLabD50>(h);
      else if (h.type == "spec") p = std::make_shared<TProcReflSpec>(h);
      else if (h.type == "lab_wp") p = std::make_shared<TProcLabDXX>(h, w);
      else p = std::make_shared<TProcXYZDXX>(h, w);
    } else p = std::make_shared<TProcInk>(h);
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProc::Read: No memory");
    return nullptr;
  }
  if (!p->ReadRecord(r, context) || !r.Expect('}')) {
    KM_ERROR("TProc::Read: Invalid file format");
    return nullptr;
  }
  return p;
}

// Reads a stream into this existing process. The stream's name must match this one ignoring case,
// the header read is discarded, and only the record is loaded.
bool TProc::Load(std::string_view stream, const TProcContext& context) {
  TStreamReader r(stream);
  TProcHeader fileHeader;
  if (!ReadHeader(r, fileHeader) || !km::EqualsNoCase(fileHeader.name, h_.name)) {
    KM_ERROR("TProc::Load: Invalid file format");
    return false;
  }
  if (!ReadRecord(r, context) || !r.Expect('}')) {
    KM_ERROR("TProc::Load: Invalid file format");
    return false;
  }
  return true;
}

}  // namespace cms
