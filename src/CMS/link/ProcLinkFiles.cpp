// The files of stored links: ".pl" (a computed link), ".udl" (a unified
// device link) and ".mcdl" (a multi-color device link), each a stream of
// fields around the table's bytes.
#include <cmath>
#include <cstring>
#include <sstream>

#include "CMS/ProcLink.h"
#include "CMS/internal/linkblob.h"
#include "CMS/internal/stream.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace cms {

namespace {

// 32-bit hash: each byte is xored in, then the value is multiplied, wrapping modulo 2^32.
std::uint32_t Fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Writes the key, the value, a blank and the terminator token; the Get*Field readers expect
// exactly this sequence.
void PutIntField(std::string& out, const char* key, std::int32_t v, const char* term) {
  PutToken(out, key);
  PutInt(out, v);
  out.push_back(' ');
  PutToken(out, term);
}
void PutStrField(std::string& out, const char* key, std::string_view v, const char* term) {
  PutToken(out, key);
  PutLStr(out, v);
  out.push_back(' ');
  PutToken(out, term);
}
// Reads one token and accepts it only when it equals key, so a file whose fields are out of order
// fails here.
bool GetField(TStreamReader& r, const char* key, std::string& key_out) {
  return r.Token(key_out) && key_out == key;
}
bool GetIntField(TStreamReader& r, const char* key, std::int32_t& v, const char* term) {
  std::string k;
  return GetField(r, key, k) && r.Int(v) && r.End(term);
}
bool GetStrField(TStreamReader& r, const char* key, std::string& v, const char* term) {
  std::string k;
  return GetField(r, key, k) && r.LStr(v) && r.End(term);
}

}  // namespace

// A table as bytes: sizes, input ranges, float nodes, checksum over all of it.
std::string RepToBlob(const TProcLinkRep& rep) {
  // Layout: inputs, outputs and grid as ints, a low/high double pair per input, the nodes as raw
  // floats, then a checksum of everything before it. BlobToRep expects the three ints to take 12
  // bytes; e.g. 3 inputs add 48 bytes of ranges.
  std::string b;
  PutInt(b, rep.inputs);
  PutInt(b, rep.outputs);
  PutInt(b, rep.grid);
  for (int i = 0; i < rep.inputs; ++i) {
    const double lh[2] = {rep.inLo[static_cast<std::size_t>(i)], rep.inHi[static_cast<std::size_t>(i)]};
    b.append(reinterpret_cast<const char*>(lh), sizeof lh);
  }
  b.append(reinterpret_cast<const char*>(rep.nodes.data()), rep.nodes.size() * sizeof(float));
  // The hash's bits are stored as a signed int; BlobToRep casts back to unsigned before comparing.
  PutInt(b, static_cast<std::int32_t>(Fnv1a(b)));
  return b;
}

// Returns null on any mismatch, never a partly filled table: the checksum is tested before
// parsing, then the sizes, the exact byte count, finite nodes and Valid(). 16 bytes is the least
// possible: three ints and the checksum.
std::shared_ptr<TProcLinkRep> BlobToRep(std::string_view b) {
  if (b.size() < 16) return nullptr;
  TStreamReader r(b);
  std::int32_t sum = 0;
  TStreamReader tail(b.substr(b.size() - 4));
  if (!tail.Int(sum) || static_cast<std::uint32_t>(sum) != Fnv1a(b.substr(0, b.size() - 4))) return nullptr;
  auto rep = std::make_shared<TProcLinkRep>();
  std::int32_t in = 0, out = 0, grid = 0;
  if (!r.Int(in) || !r.Int(out) || !r.Int(grid)) return nullptr;
  // Set before the limits are checked because NodeCount() below reads them.
  rep->inputs = in, rep->outputs = out, rep->grid = grid;
  if (in < 1 || in > 15 || out < 1 || out > 64 || grid < 2 || grid > 256) return nullptr;
  // Bounds grid^inputs before byte counts are multiplied out: 17^6 = 24,137,569 passes, 33^6,
  // about 1.29e9, fails.
  if (std::pow(static_cast<double>(grid), in) > 64e6) return nullptr;
  std::size_t pos = 12;
  const std::size_t rangeBytes = static_cast<std::size_t>(in) * 2 * sizeof(double);
  const std::size_t nodeBytes = rep->NodeCount() * static_cast<std::size_t>(out) * sizeof(float);
  // The byte count must match exactly: extra or missing bytes both fail.
  if (b.size() != pos + rangeBytes + nodeBytes + 4) return nullptr;
  for (int i = 0; i < in; ++i) {
    double lh[2];
    std::memcpy(lh, b.data() + pos, sizeof lh);
    pos += sizeof lh;
    rep->inLo.push_back(lh[0]);
    rep->inHi.push_back(lh[1]);
  }
  rep->nodes.resize(rep->NodeCount() * static_cast<std::size_t>(out));
  std::memcpy(rep->nodes.data(), b.data() + pos, nodeBytes);
  for (float f : rep->nodes)
    if (!std::isfinite(f)) return nullptr;
  if (!rep->Valid()) return nullptr;
  return rep;
}

// The field order is fixed and must match Load's; a link without a table writes an empty table
// field.
std::string TProcLinkPl::Serialize() const {
  std::string s = "{";
  const char* t = "@ENDPLFIELD";
  PutIntField(s, "version", 1, t);
  PutStrField(s, "src", src_->Name(), t);
  PutStrField(s, "dst", dst_->Name(), t);
  PutStrField(s, "table", rep_ ? RepToBlob(*rep_) : std::string(), t);
  s += "}";
  return s;
}

// Refuses any version but 1, fields out of order and trailing bytes. Process names must match
// exactly, unlike Find's case-free match. An empty table is accepted only for a source without
// device values and clears the table; otherwise inputs must equal the source's channels and
// outputs the destination's plus one.
bool TProcLinkPl::Load(const std::string& bytes, const std::string& name) {
  TStreamReader r(bytes);
  const char* t = "@ENDPLFIELD";
  std::int32_t version = 0;
  std::string src, dst, blob;
  if (!r.Expect('{') || !GetIntField(r, "version", version, t) || version != 1 || !GetStrField(r, "src", src, t) ||
      !GetStrField(r, "dst", dst, t) || !GetStrField(r, "table", blob, t) || !r.Expect('}') || !r.AtEnd()) {
    KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  if (src != src_->Name() || dst != dst_->Name()) {
    KM_ERROR("TProcLinkPl::Load: %s links %s to %s, not %s to %s", name.c_str(), src.c_str(), dst.c_str(),
             src_->Name().c_str(), dst_->Name().c_str());
    return false;
  }
  if (blob.empty()) {
    SetTable(nullptr);
    return !src_->HasDeviceValues();
  }
  auto rep = BlobToRep(blob);
  if (!rep || rep->inputs != src_->Channels() || rep->outputs != dst_->Channels() + 1) {
    KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  SetTable(rep);
  return true;
}

// Copies every table, so the file owns its own. The first sub-table becomes highResTable and the
// rest lowResTables, with inkMaps in that same order; LoadMCDL reverses this pairing.
TMCDLFile TProcLinkPl::MakeMCDL() const {
  TMCDLFile f;
  f.name = src_->Name() + " -> " + dst_->Name();
  f.resolution = par_.resolution;
  if (rep_) f.table = std::make_shared<TProcLinkRep>(*rep_);
  f.highResolution = highResolution_;
  f.lowResolution = lowResolution_;
  for (std::size_t i = 0; i < subTables_.size(); ++i) {
    f.inkMaps.push_back(subTables_[i].channels);
    auto rep = std::make_shared<TProcLinkRep>(*subTables_[i].rep);
    if (i == 0) f.highResTable = rep;
    else f.lowResTables.push_back(rep);
  }
  return f;
}

// Checks the main table's shape, one ink map per sub-table and no low-resolution tables without a
// high-resolution one before changing anything; if AddSubTable refuses one, all sub-tables are
// cleared again. The main table is set last.
bool TProcLinkPl::LoadMCDL(const TMCDLFile& f, const std::string& name) {
  const int n = src_->Channels(), no = dst_->Channels();
  const std::size_t subs = (f.highResTable ? 1 : 0) + f.lowResTables.size();
  if (!f.table || f.table->inputs != n || f.table->outputs != no + 1 || f.inkMaps.size() != subs ||
      (!f.highResTable && !f.lowResTables.empty())) {
    KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  subTables_.clear();
  for (std::size_t i = 0; i < subs; ++i) {
    auto rep = i == 0 ? f.highResTable : f.lowResTables[i - 1];
    if (!AddSubTable(f.inkMaps[i], rep)) {
      subTables_.clear();
      KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
      return false;
    }
  }
  highResolution_ = f.highResolution;
  lowResolution_ = f.lowResolution;
  SetTable(f.table);
  return true;
}

// The black values go in as text with three decimals, as in the link record.
std::string TProcLinkUnified::SerializeUDL() const {
  std::string s = "{";
  const char* t = "@ENDUDLFIELD";
  PutIntField(s, "version", 1, t);
  PutStrField(s, "src", src_->Name(), t);
  PutStrField(s, "dst", dst_->Name(), t);
  PutStrField(s, "kstart", km::Format("%5.3lf", par_.udlKStart), t);
  PutStrField(s, "kend", km::Format("%5.3lf", par_.udlKEnd), t);
  PutStrField(s, "maxk", km::Format("%5.3lf", par_.udlMaxK), t);
  PutIntField(s, "multichannel", par_.udlMultichannel, t);
  PutStrField(s, "table", rep_ ? RepToBlob(*rep_) : std::string(), t);
  s += "}";
  return s;
}

// Unlike Load, an empty table field fails here: BlobToRep refuses anything under 16 bytes.
bool TProcLinkUnified::LoadUDL(const std::string& bytes, const std::string& name) {
  TStreamReader r(bytes);
  const char* t = "@ENDUDLFIELD";
  std::int32_t version = 0, multi = 0;
  std::string src, dst, ks, ke, mk, blob;
  if (!r.Expect('{') || !GetIntField(r, "version", version, t) || version != 1 || !GetStrField(r, "src", src, t) ||
      !GetStrField(r, "dst", dst, t) || !GetStrField(r, "kstart", ks, t) || !GetStrField(r, "kend", ke, t) ||
      !GetStrField(r, "maxk", mk, t) || !GetIntField(r, "multichannel", multi, t) ||
      !GetStrField(r, "table", blob, t) || !r.Expect('}') || !r.AtEnd()) {
    KM_ERROR("TProcLinkUnified::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  auto rep = BlobToRep(blob);
  if (src != src_->Name() || dst != dst_->Name() || !rep || rep->inputs != src_->Channels() ||
      rep->outputs != dst_->Channels() + 1) {
    KM_ERROR("TProcLinkUnified::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  SetTable(rep);
  return true;
}

// Ink maps become one text, channels separated by blanks and maps by ";": {{0,1,2},{3,4}} gives "0
// 1 2;3 4". Low-resolution tables are nested as a count followed by one length-prefixed blob each,
// empty for a null table.
std::string TMCDLFile::Serialize() const {
  std::string s = "{";
  const char* t = "@ENDMCDLFIELD";
  PutIntField(s, "version", version, t);
  PutStrField(s, "name", name, t);
  PutStrField(s, "resolution", resolution, t);
  PutStrField(s, "table", table ? RepToBlob(*table) : std::string(), t);
  PutStrField(s, "highresolution", highResolution, t);
  PutStrField(s, "lowresolution", lowResolution, t);
  std::string maps;
  for (std::size_t i = 0; i < inkMaps.size(); ++i) {
    if (i) maps += ';';
    for (std::size_t j = 0; j < inkMaps[i].size(); ++j) maps += (j ? " " : "") + std::to_string(inkMaps[i][j]);
  }
  PutStrField(s, "inkmaps", maps, t);
  std::string low;
  PutInt(low, static_cast<std::int32_t>(lowResTables.size()));
  for (const auto& l : lowResTables) PutLStr(low, l ? RepToBlob(*l) : std::string());
  PutStrField(s, "lowrestables", low, t);
  PutStrField(s, "highrestable", highResTable ? RepToBlob(*highResTable) : std::string(), t);
  PutStrField(s, "privatetag", privateTag, t);
  s += "}";
  return s;
}

// Members are assigned as they are read. A non-empty table blob that BlobToRep refuses fails the
// parse; an empty one gives a null table.
bool TMCDLFile::Parse(const std::string& bytes, const std::string& fileName) {
  TStreamReader r(bytes);
  const char* t = "@ENDMCDLFIELD";
  std::int32_t v = 0;
  std::string tab, maps, low, high;
  auto bad = [&]() {
    KM_ERROR("TMCDLFile::Load: %s: Invalid file format", fileName.c_str());
    return false;
  };
  if (!r.Expect('{') || !GetIntField(r, "version", v, t) || v != 1 || !GetStrField(r, "name", name, t) ||
      !GetStrField(r, "resolution", resolution, t) || !GetStrField(r, "table", tab, t) ||
      !GetStrField(r, "highresolution", highResolution, t) || !GetStrField(r, "lowresolution", lowResolution, t) ||
      !GetStrField(r, "inkmaps", maps, t) || !GetStrField(r, "lowrestables", low, t) ||
      !GetStrField(r, "highrestable", high, t) || !GetStrField(r, "privatetag", privateTag, t) || !r.Expect('}') ||
      !r.AtEnd())
    return bad();
  version = v;
  table = tab.empty() ? nullptr : BlobToRep(tab);
  if (!tab.empty() && !table) return bad();
  highResTable = high.empty() ? nullptr : BlobToRep(high);
  if (!high.empty() && !highResTable) return bad();
  inkMaps.clear();
  std::istringstream ms(maps);
  std::string part;
  // e.g. "0 1 2;3 4" gives {{0,1,2},{3,4}}; an empty string gives no maps, and reading a map stops
  // at its first non-number.
  while (std::getline(ms, part, ';')) {
    std::istringstream ps(part);
    std::vector<int> m;
    int x;
    while (ps >> x) m.push_back(x);
    inkMaps.push_back(std::move(m));
  }
  TStreamReader lr(low);
  std::int32_t n = 0;
  // At most 64 low-resolution tables, and the nested data must end right after the last one.
  if (!lr.Int(n) || n < 0 || n > 64) return bad();
  lowResTables.clear();
  for (int i = 0; i < n; ++i) {
    std::string b;
    if (!lr.LStr(b)) return bad();
    auto rep = b.empty() ? nullptr : BlobToRep(b);
    if (!b.empty() && !rep) return bad();
    lowResTables.push_back(rep);
  }
  if (!lr.AtEnd()) return bad();
  return true;
}

}  // namespace cms
