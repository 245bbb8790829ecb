/*
 * Loads, holds and writes ICC profiles. Load copies the bytes and reads the 128-byte header and
 * the tag table, but tags are parsed only on demand. GetTag turns an entry into an object through
 * MakeTag, chosen by tag and type signature, and caches it by signature in tags_ and by byte range
 * in byOffset_, so signatures that share data can share one object. SetTag changes tags only in
 * memory; Serialize adds desc and cprt when they are missing, writes each object or byte range
 * once, recomputes the size and zeroes the profile ID. TICCDeviceMethod checks that a chain of
 * steps fits together and evaluates one value or batches through scratch buffers.
 */
#include "ICC/ICCProf.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <typeinfo>
#include <unordered_set>

#include "ICC/internal/bytes.h"
#include "ICC/internal/pcs.h"
#include "ICC/internal/steps.h"
#include "REUSE/files.h"
#include "REUSE/message.h"

namespace icc {

using namespace internal;

const char* const TICCProf::kCopyright = "Copyright Tintora. Profile made by the Tintora color engine.";

int ChannelsOf(TSig cs) {
  switch (cs) {
    case Sig("XYZ "): case Sig("Lab "): case Sig("Luv "): case Sig("YCbr"): case Sig("Yxy "):
    case Sig("RGB "): case Sig("HSV "): case Sig("HLS "): case Sig("CMY "):
      return 3;
    case Sig("GRAY"):
      return 1;
    case Sig("CMYK"):
      return 4;
    default:
      break;
  }
  // "2CLR" .. "FCLR" and "MCH1" .. "MCHF": n-color spaces.
  auto hexDigit = [](unsigned c) -> int {
    if (c >= '1' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return 0;
  };
  // The count is the first character of "xCLR", which is the top byte of the packed signature.
  // "6CLR" gives 6, and "1CLR" gives 0 because a count below 2 is refused.
  if ((cs & 0x00ffffff) == (Sig("xCLR") & 0x00ffffff)) {
    int n = hexDigit(cs >> 24);
    return n >= 2 ? n : 0;
  }
  // The count is the last character: "MCH5" gives 5 and "MCHA" gives 10.
  if ((cs & 0xffffff00) == (Sig("MCHx") & 0xffffff00)) return hexDigit(cs & 0xff);
  return 0;
}

// ---------------------------------------------------------------- header

bool TICCHead::Parse(const std::uint8_t* d, std::size_t n, const std::string& name) {
  auto invalid = [&]() {
    if (name.empty()) KM_ERROR("%s", "Not a Valid ICC Profile");
    else KM_ERROR("Not a Valid ICC Profile: %s", name.c_str());
    return false;
  };
  // The data must hold more than the header alone, and so must the size the header states.
  if (n <= kSize) return invalid();
  size = U32(d);
  if (size <= kSize || U32(d + 36) != Sig("acsp")) return invalid();
  cmm = U32(d + 4);
  version = U32(d + 8);
  deviceClass = U32(d + 12);
  colorSpace = U32(d + 16);
  pcs = U32(d + 20);
  // Six 16-bit date and time fields at offsets 24..35.
  for (int i = 0; i < 6; ++i) dateTime[std::size_t(i)] = U16(d + 24 + 2 * i);
  platform = U32(d + 40);
  flags = U32(d + 44);
  manufacturer = U32(d + 48);
  model = U32(d + 52);
  // The two attribute words are joined with the first one as the high half.
  attributes = (std::uint64_t(U32(d + 56)) << 32) | U32(d + 60);
  intent = U32(d + 64);
  illuminant = {S15F16(d + 68), S15F16(d + 72), S15F16(d + 76)};
  creator = U32(d + 80);
  std::memcpy(profileId.data(), d + 84, 16);
  std::memcpy(reserved.data(), d + 100, 28);
  // Only intents 0..3 are accepted.
  if (intent >= 4) {
    KM_ERROR("%s", "Bad value for rendering intent");
    return false;
  }
  // A colour space that ChannelsOf cannot count rejects the whole profile.
  if (ChannelsOf(colorSpace) == 0) {
    KM_ERROR("%s", "Unknown colorspace");
    return false;
  }
  return true;
}

// Fields go to the same offsets that Parse reads from, and the "acsp" signature is written at 36
// whatever was loaded. The header is built in a string first and then copied over the caller's
// kSize bytes.
void TICCHead::Write(std::uint8_t* o) const {
  std::string s;
  PutU32(s, size);
  PutU32(s, cmm);
  PutU32(s, version);
  PutU32(s, deviceClass);
  PutU32(s, colorSpace);
  PutU32(s, pcs);
  for (auto v : dateTime) PutU16(s, v);
  PutU32(s, Sig("acsp"));
  PutU32(s, platform);
  PutU32(s, flags);
  PutU32(s, manufacturer);
  PutU32(s, model);
  PutU32(s, std::uint32_t(attributes >> 32));
  PutU32(s, std::uint32_t(attributes));
  PutU32(s, intent);
  PutS15F16(s, illuminant.X);
  PutS15F16(s, illuminant.Y);
  PutS15F16(s, illuminant.Z);
  PutU32(s, creator);
  s.append(reinterpret_cast<const char*>(profileId.data()), 16);
  s.append(reinterpret_cast<const char*>(reserved.data()), 28);
  std::memcpy(o, s.data(), kSize);
}

std::string TICCHead::VersionText() const {
  // The version shown as four characters. For example, 0x04200000 gives major 4 and minor 2, so
  // "0420".
  return km::Format("0%x%x0", unsigned(version >> 24), unsigned((version >> 20) & 0xf));
}

// ---------------------------------------------------------------- tag table

const TICCTagTEntry* TICCTagTable::Find(TSig sig) const {
  // A linear search that returns the first entry with the signature.
  for (const auto& e : entries)
    if (e.sig == sig) return &e;
  return nullptr;
}

namespace {

bool IsA2B(TSig s) { return s == Sig("A2B0") || s == Sig("A2B1") || s == Sig("A2B2"); }
bool IsB2A(TSig s) { return s == Sig("B2A0") || s == Sig("B2A1") || s == Sig("B2A2"); }

bool KnownTag(TSig s) {
  static const std::set<TSig> known = {
      Sig("rTRC"), Sig("gTRC"), Sig("bTRC"), Sig("kTRC"), Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
      Sig("wtpt"), Sig("bkpt"), Sig("lumi"), Sig("A2B0"), Sig("A2B1"), Sig("A2B2"), Sig("B2A0"),
      Sig("B2A1"), Sig("B2A2"), Sig("gamt"), Sig("desc"), Sig("cprt"), Sig("dmnd"), Sig("clrt"),
      Sig("targ"), Sig("vued"), Sig("scrd"), Sig("tgbd")};
  // Only the listed tag signatures get typed classes. Any other tag is kept as an unknown type
  // whatever its type signature says.
  return known.count(s) != 0;
}

}  // namespace

TICCTagPtr TICCTagTable::MakeTag(TSig tagSig, TSig typeSig) {
  if (!KnownTag(tagSig)) return std::make_shared<TICCUnknownType>();
  // mft1 and mft2 tables get a class that fits the tag's role (gamut, A2B or B2A); mBA only has a
  // gamut variant.
  const bool gamt = tagSig == Sig("gamt"), a2b = IsA2B(tagSig), b2a = IsB2A(tagSig);
  switch (typeSig) {
    case Sig("XYZ "): return std::make_shared<TICCXYZType>();
    case Sig("curv"): return std::make_shared<TICCSampledCurveType>();
    case Sig("para"): return std::make_shared<TICCParametricCurveType>();
    case Sig("mft1"):
      if (gamt) return std::make_shared<TICCLut8GamtType>();
      if (a2b) return std::make_shared<TICCLut8A2BType>();
      if (b2a) return std::make_shared<TICCLut8B2AType>();
      return std::make_shared<TICCLut8Type>();
    case Sig("mft2"):
      if (gamt) return std::make_shared<TICCLut16GamtType>();
      if (a2b) return std::make_shared<TICCLut16A2BType>();
      if (b2a) return std::make_shared<TICCLut16B2AType>();
      return std::make_shared<TICCLut16Type>();
    case Sig("mAB "): return std::make_shared<TICCLutA2BType>();
    case Sig("mBA "):
      if (gamt) return std::make_shared<TICCLutB2AGamtType>();
      return std::make_shared<TICCLutB2AType>();
    case Sig("text"): return std::make_shared<TICCTextType>();
    case Sig("desc"): return std::make_shared<TICCTextDescrType>();
    case Sig("mluc"): return std::make_shared<TICCMultiLocalizedUnicodeType>();
    case Sig("clrt"): return std::make_shared<TICCColorantTableType>();
    case Sig("data"): return std::make_shared<TICCDataType>();
    default: return std::make_shared<TICCUnknownType>();
  }
}

TICCTagPtr TICCTagTable::MakeStep(TSig s) {
  const TXYZNumber one{1, 1, 1}, d50{kD50X, kD50Y, kD50Z};
  // Internal step signatures begin with '_'; an upper-case name and its lower-case twin are
  // inverse steps. Any other signature gives null.
  switch (s) {
    case Sig("_DNO"): return step::DeviceIn(1);
    case Sig("_dno"): return step::DeviceOut(1);
    case Sig("_XNO"): return step::XYZIn();
    case Sig("_xno"): return step::XYZOut();
    case Sig("_LNO"): return step::LabIn();
    case Sig("_ILL"): return std::make_shared<TICCXYZType>(d50);
    case Sig("_MAT"): return step::RGBToXYZ();
    case Sig("_mat"): return step::XYZToRGB();
    case Sig("_XRX"): return step::RelativeToAbsoluteXYZ(one);
    case Sig("_xrx"): return step::AbsoluteToRelativeXYZ(one);
    case Sig("_YRY"): return step::YToXYZ(d50);
    case Sig("_yry"): return step::XYZToY(d50);
    case Sig("_LY "): return step::YToLab();
    case Sig("_LYR"): return step::YToLab(d50);
    case Sig("_ly "): return step::LabToY();
    case Sig("_lyr"): return step::LabToY(d50);
    case Sig("_LX "): return step::XYZToLab();
    case Sig("_LXR"): return step::XYZToLab(one);
    case Sig("_lx "): return step::LabToXYZ();
    case Sig("_lxr"): return step::LabToXYZ(one);
    case Sig("_ktr"): return step::InverseCurve(nullptr);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- methods

TICCDeviceMethod::TICCDeviceMethod(std::string name, std::vector<Step> steps)
    : name_(std::move(name)), steps_(std::move(steps)) {
  // On each early return ok_ stays false, so Eval and EvalMany refuse to run.
  if (steps_.size() > kMaxTags) {
    KM_ERROR("%s", "device method ctor called with too much tags");
    return;
  }
  if (steps_.empty()) {
    KM_ERROR("device method %s has no steps", name_.c_str());
    return;
  }
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const auto& t = steps_[i].tag;
    if (!t) {
      KM_ERROR("device method %s has an empty step", name_.c_str());
      return;
    }
    const int ci = t->InChannels(), co = t->OutChannels();
    if (ci > kMaxChannels || co > kMaxChannels) {
      KM_ERROR("%s", "device method has too many channels");
      return;
    }
    // Every step needs at least one channel each way, and its input count must equal the previous
    // step's output count. For example, a 3-channel DeviceIn followed by a table that takes 4
    // channels fails here.
    if (ci < 1 || co < 1 || (i > 0 && steps_[i - 1].tag->OutChannels() != ci)) {
      KM_ERROR("device method %s: step %zu (%s) does not fit the chain", name_.c_str(), i,
               SigText(t->TypeSig()).c_str());
      return;
    }
    // Sizes EvalMany's scratch buffers.
    widest_ = std::max({widest_, ci, co});
  }
  in_ = steps_.front().tag->InChannels();
  out_ = steps_.back().tag->OutChannels();
  ok_ = true;
}

bool TICCDeviceMethod::Eval(const double* in, double* out) const {
  if (!ok_) return false;
  double a[kMaxChannels], b[kMaxChannels];
  const double* src = in;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    // Intermediate results alternate between a and b, so no step reads and writes the same buffer.
    // The last step writes straight into `out`, and a one-step chain reads `in` and writes `out`
    // directly.
    double* dst = (i + 1 == steps_.size()) ? out : ((i % 2) ? b : a);
    steps_[i].tag->Eval(src, dst, steps_[i].role);
    src = dst;
  }
  return true;
}

bool TICCDeviceMethod::EvalMany(const double* in, double* out, std::size_t n) const {
  if (!ok_) return false;
  // Work is done in chunks of 512 values to bound the scratch memory. For example, n = 1000 with
  // widest_ 4 gives two 2048-double buffers and chunks of 512 and 488; n = 0 does nothing and
  // succeeds.
  constexpr std::size_t kChunk = 512;
  TICCMethodContext ctx;
  const std::size_t cap = std::min(n, kChunk) * std::size_t(widest_);
  ctx.a.resize(cap);
  ctx.b.resize(cap);
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    const double* src = in + start * std::size_t(in_);
    double* const last = out + start * std::size_t(out_);
    bool toA = true;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      const TICCTag& t = *steps_[i].tag;
      const bool final = i + 1 == steps_.size();
      // Identity steps in the middle are skipped without swapping buffers, so the next step reads
      // what the previous real step wrote.
      if (t.IsIdentity() && !final) continue;
      double* dst = final ? last : (toA ? ctx.a.data() : ctx.b.data());
      if (t.IsIdentity()) {
        // A final identity step still has to put its input into `out`. Its in and out channel
        // counts are equal, so m·out_ values are copied.
        if (src != dst) std::copy(src, src + m * std::size_t(out_), dst);
      } else {
        t.EvalMany(src, dst, m, steps_[i].role);
      }
      // The buffer is swapped only after an intermediate write, so the next step writes to the
      // buffer it is not reading.
      if (!final) toA = !toA;
      src = dst;
    }
  }
  return true;
}

// ---------------------------------------------------------------- profile

bool TICCProf::Open(const std::string& path) {
  if (path.empty()) {
    KM_ERROR("%s", "Cannot open ICC file: path was not properly initialized");
    return false;
  }
  auto data = km::ReadFile(path);
  if (!data) {
    KM_ERROR("Unable to open file <%s>", path.c_str());
    return false;
  }
  if (!OpenMemory(data->data(), data->size(), path)) return false;
  // Set only after success, because Load clears path_.
  path_ = path;
  return true;
}

bool TICCProf::OpenMemory(const void* data, std::size_t size, const std::string& name) {
  try {
    return Load(data, size, name);
  } catch (const std::bad_alloc&) {
    KM_ERROR("%s", "Not enough memory");
    // After a failed allocation no loaded bytes or table entries are left to be used.
    bytes_.clear();
    table_.entries.clear();
    return false;
  }
}

bool TICCProf::Load(const void* data, std::size_t size, const std::string& name) {
  // Everything cached from an earlier profile goes first, including parsed tags, which would
  // otherwise point into stale data.
  path_.clear();
  tags_.clear();
  byOffset_.clear();
  table_.entries.clear();
  // The bytes are copied, so the caller's buffer may be released. Tags are parsed later from this
  // copy.
  bytes_.assign(static_cast<const char*>(data), size);
  const auto* d = reinterpret_cast<const std::uint8_t*>(bytes_.data());
  if (size < TICCHead::kSize) {
    if (name.empty()) KM_ERROR("%s", "Not an ICC profile");
    else KM_ERROR("Cannot read header from file: %s", name.c_str());
    bytes_.clear();
    return false;
  }
  if (!head_.Parse(d, size, name)) {
    bytes_.clear();
    return false;
  }
  // Tags must lie inside both the data and the size the header states.
  const std::size_t len = std::min<std::size_t>(size, head_.size);
  // At least the header plus the 4-byte tag count.
  if (len < 132) {
    KM_ERROR("Cannot read the tag table: %s", name.empty() ? "profile" : name.c_str());
    bytes_.clear();
    return false;
  }
  const std::uint32_t count = U32(d + 128);
  // Each entry takes 12 bytes. For example, len 200 allows at most (200 − 132) / 12 = 5 entries;
  // dividing avoids overflow for huge counts.
  if (count > (len - 132) / 12) {
    KM_ERROR("Tag count %u past the end of the profile: %s", count, name.empty() ? "profile" : name.c_str());
    bytes_.clear();
    return false;
  }
  // A set, not the table's linear search: a file may list a million tags.
  std::unordered_set<TSig> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = d + 132 + 12 * std::size_t(i);
    TICCTagTEntry t{U32(e), U32(e + 4), U32(e + 8), 0};
    // An entry is skipped when its range does not fit, or when it is shorter than the 4-byte type
    // signature read below.
    if (!Fits(len, t.offset, t.size) || t.size < 4) {
      KM_WARNING("Tag %s lies outside the profile and is ignored", SigText(t.sig).c_str());
      continue;
    }
    // A duplicated signature keeps its first entry.
    if (!seen.insert(t.sig).second) {
      KM_WARNING("Tag %s appears twice; the first one is used", SigText(t.sig).c_str());
      continue;
    }
    // The first four bytes of a tag's data are its type signature, which MakeTag needs.
    t.typeSig = U32(d + t.offset);
    table_.entries.push_back(t);
  }
  return true;
}

void TICCProf::Create(TSig deviceClass, TSig colorSpace, TSig pcs, std::uint32_t version) {
  path_.clear();
  tags_.clear();
  byOffset_.clear();
  table_.entries.clear();
  bytes_.clear();
  head_ = TICCHead();
  head_.version = version;
  head_.deviceClass = deviceClass;
  head_.colorSpace = colorSpace;
  head_.pcs = pcs;
  head_.intent = 0;
  head_.creator = Sig("TNTO");
  head_.cmm = Sig("TNTO");
  head_.platform = Sig("APPL");
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The creation time is in UTC; tm's year counts from 1900 and its month from 0, hence the
  // additions.
  gmtime_r(&now, &tm);
  head_.dateTime = {std::uint16_t(tm.tm_year + 1900), std::uint16_t(tm.tm_mon + 1), std::uint16_t(tm.tm_mday),
                    std::uint16_t(tm.tm_hour), std::uint16_t(tm.tm_min), std::uint16_t(tm.tm_sec)};
}

// Tags set in memory count as well as entries in the table.
bool TICCProf::HasTag(TSig sig) const { return tags_.count(sig) != 0 || table_.Find(sig) != nullptr; }

// The search order is: an object already cached for the signature, then the table entry, then an
// object parsed for the same byte range, and last a new parse. A missing tag is logged as an
// error, so callers test HasTag first.
TICCTagPtr TICCProf::GetTag(TSig sig) const {
  auto it = tags_.find(sig);
  if (it != tags_.end()) return it->second;
  const TICCTagTEntry* e = table_.Find(sig);
  if (!e) {
    KM_ERROR("Cannot Find Entry with signature %d in Tag Table", int(sig));
    KM_ERROR("Tag %d (%s) is not present in this profile", int(sig), SigText(sig).c_str());
    return nullptr;
  }
  auto key = std::make_pair(e->offset, e->size);
  auto shared = byOffset_.find(key);
  if (shared != byOffset_.end() && shared->second) {
    // The same data read through another signature: one object when the
    // class fits both roles (A2B0 and A2B1 sharing a table, for example).
    TICCTagPtr probe = TICCTagTable::MakeTag(sig, e->typeSig);
    const TICCTag& a = *probe;
    const TICCTag& b = *shared->second;
    if (typeid(a) == typeid(b)) {
      tags_[sig] = shared->second;
      return shared->second;
    }
  }
  TICCTagPtr tag = TICCTagTable::MakeTag(sig, e->typeSig);
  const auto* d = reinterpret_cast<const std::uint8_t*>(bytes_.data());
  bool ok = false;
  try {
    // A failed allocation becomes a failed parse. Failures are not cached, so a later call parses
    // again.
    ok = tag->Parse(d + e->offset, e->size);
  } catch (const std::bad_alloc&) {
    KM_ERROR("%s", "Not enough memory");
  }
  if (!ok) {
    KM_ERROR("Cannot get Tag (%d)!!!", int(sig));
    return nullptr;
  }
  tags_[sig] = tag;
  // The first object parsed for a byte range is the one later signatures may share.
  byOffset_[key] = tag;
  return tag;
}

bool TICCProf::SetTag(TSig sig, TICCTagPtr tag) {
  // A null tag removes the signature from both the cached objects and the table.
  if (!tag) {
    tags_.erase(sig);
    auto& en = table_.entries;
    en.erase(std::remove_if(en.begin(), en.end(), [&](const TICCTagTEntry& e) { return e.sig == sig; }), en.end());
    return true;
  }
  std::string probe;
  // A trial serialisation must succeed, give at least 8 bytes and stay below the size limit.
  if (!tag->Write(probe) || probe.size() < 8 || probe.size() > 0xFFFF0000u) {
    KM_ERROR("%s", "Cannot make tag!!!");
    return false;
  }
  tags_[sig] = std::move(tag);
  // A new signature gets an entry with no offset or size and the type signature from the trial
  // write. An existing entry stays as it was; the object in tags_ takes precedence over it
  // everywhere.
  if (!table_.Find(sig)) table_.entries.push_back({sig, 0, 0, U32(reinterpret_cast<const std::uint8_t*>(probe.data()))});
  return true;
}

std::vector<TSig> TICCProf::TagSigs() const {
  std::vector<TSig> s;
  // Table order, which is also the order Serialize writes in.
  for (const auto& e : table_.entries) s.push_back(e.sig);
  return s;
}

std::string TICCProf::Description() const {
  if (!HasTag(Sig("desc"))) return {};
  auto t = GetTag(Sig("desc"));
  return t ? TagText(*t) : std::string();
}

bool TICCProf::GetProfileName(char* buf, std::size_t size) const {
  const std::string d = Description();
  // Needs room for the text and its terminating zero, so a 4-character description needs size 5.
  if (!buf || d.size() + 1 > size) {
    KM_ERROR("%s", "Bad arguments for GetProfileName function: insufficient memory provided by the caller");
    return false;
  }
  std::memcpy(buf, d.c_str(), d.size() + 1);
  return true;
}

bool TICCProf::GridSize(TSig sig, std::vector<int>& grid) const {
  auto t = GetTag(sig);
  if (!t) return false;
  auto* lut = dynamic_cast<const TICCLutType*>(t.get());
  if (!lut) {
    KM_ERROR("Tag %s is not a table type", SigText(sig).c_str());
    return false;
  }
  grid = lut->GridSize();
  return true;
}

TXYZNumber TICCProf::MediaWhite() const {
  const TXYZNumber d50{kD50X, kD50Y, kD50Z};
  // Monitor profiles below version 4 always use D50, whatever their wtpt says.
  if (head_.MajorVersion() < 4 && head_.deviceClass == Sig("mntr")) return d50;
  if (!HasTag(Sig("wtpt"))) return d50;
  auto t = std::dynamic_pointer_cast<TICCXYZType>(GetTag(Sig("wtpt")));
  // Any component that is not positive gives D50; the negated comparison also catches NaN.
  if (!t || !(t->value.Y > 0) || !(t->value.X > 0) || !(t->value.Z > 0)) return d50;
  return t->value;
}

bool TICCProf::SetPrivateData(const std::string& bytes) {
  if (bytes.size() > 0x7FFF0000u) {
    KM_ERROR("%s", "Error occurred while creating Tavo Graphics Private Tag out of the data passed by the caller.");
    return false;
  }
  auto t = std::make_shared<TICCDataType>();
  t->binary = true;
  t->bytes = bytes;
  // Stored as a binary "tgbd" data tag, replacing any earlier one.
  if (!SetTag(Sig("tgbd"), t)) {
    KM_ERROR("%s", "Error occurred while creating Tavo Graphics Private Tag out of the data passed by the caller.");
    return false;
  }
  return true;
}

std::string TICCProf::PrivateData() const {
  if (!HasTag(Sig("tgbd"))) return {};
  auto t = std::dynamic_pointer_cast<TICCDataType>(GetTag(Sig("tgbd")));
  return t ? t->bytes : std::string();
}

bool TICCProf::SaveToMemory(std::string& out, const std::string& description) {
  try {
    return Serialize(out, description);
  } catch (const std::bad_alloc&) {
    KM_ERROR("%s", "Not enough memory");
    return false;
  }
}

bool TICCProf::Serialize(std::string& out, const std::string& description) {
  const bool v4 = head_.MajorVersion() >= 4;
  // Version 4 profiles get multi-localised text. Otherwise null, and the callers fall back to the
  // older text types.
  auto textTag = [&](const std::string& text) -> TICCTagPtr {
    if (v4) {
      auto m = std::make_shared<TICCMultiLocalizedUnicodeType>();
      m->SetText(text);
      return m;
    }
    return nullptr;
  };
  if (!HasTag(Sig("desc"))) {
    std::string d = description;
    if (d.empty()) {
      // The default description is the last part of path_: "/a/b/x.icc" gives "x.icc". With no
      // path, a fixed name is used.
      d = path_.substr(path_.find_last_of('/') == std::string::npos ? 0 : path_.find_last_of('/') + 1);
      if (d.empty()) d = "Tintora profile";
    }
    TICCTagPtr t = textTag(d);
    if (!t) t = std::make_shared<TICCTextDescrType>(d);
    if (!SetTag(Sig("desc"), t)) return false;
  }
  if (!HasTag(Sig("cprt"))) {
    TICCTagPtr t = textTag(kCopyright);
    if (!t) t = std::make_shared<TICCTextType>(kCopyright);
    if (!SetTag(Sig("cprt"), t)) return false;
  }
  const auto& en = table_.entries;
  std::string data;
  std::vector<TICCTagTEntry> written;
  // A read tag by its object; an unread one by where it lies and how long it is.
  std::map<std::pair<const void*, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> placed;
  // Tag data starts after the header, the count word and 12 bytes per entry. With 10 entries that
  // is 128 + 4 + 120 = 252. desc and cprt are added above, so they are counted.
  const std::size_t base = TICCHead::kSize + 4 + 12 * en.size();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes_.data());
  for (const auto& e : en) {
    TICCTagPtr tag;
    auto it = tags_.find(e.sig);
    if (it != tags_.end()) tag = it->second;
    else {
      // Parses, and caches, a tag that has not been read yet.
      tag = GetTag(e.sig);
      if (!tag) {
        // An unreadable tag stays as it was.
        KM_WARNING("Tag %s is written back unchanged", SigText(e.sig).c_str());
      }
    }
    // Signatures that resolve to the same object, or to the same unread byte range, are written
    // once and share an offset.
    const auto key = tag ? std::make_pair(static_cast<const void*>(tag.get()), std::uint32_t(0))
                         : std::make_pair(static_cast<const void*>(raw + e.offset), e.size);
    auto p = placed.find(key);
    if (p != placed.end()) {
      written.push_back({e.sig, p->second.first, p->second.second, e.typeSig});
      continue;
    }
    // Each tag starts on a 4-byte boundary.
    Pad4(data);
    const std::size_t at = data.size();
    if (tag) {
      if (!tag->Write(data)) {
        KM_ERROR("Cannot write tag %s", SigText(e.sig).c_str());
        return false;
      }
    } else {
      data.append(bytes_, e.offset, e.size);
    }
    const std::size_t len = data.size() - at;
    if (base + data.size() > 0xFFFFFFF0u) {
      KM_ERROR("%s", "The profile is too large to be written");
      return false;
    }
    placed[key] = {std::uint32_t(base + at), std::uint32_t(len)};
    written.push_back({e.sig, std::uint32_t(base + at), std::uint32_t(len), e.typeSig});
  }
  Pad4(data);
  // The size includes the final padding. The profile ID is zeroed because the bytes it was
  // computed from have changed.
  head_.size = std::uint32_t(base + data.size());
  head_.profileId.fill(0);
  // kSize zero bytes are overwritten by the header, and the count and entries follow at 128, which
  // is where base assumed tag data begins after them.
  out.assign(TICCHead::kSize, '\0');
  head_.Write(reinterpret_cast<std::uint8_t*>(out.data()));
  PutU32(out, std::uint32_t(written.size()));
  for (const auto& w : written) {
    PutU32(out, w.sig);
    PutU32(out, w.offset);
    PutU32(out, w.size);
  }
  out += data;
  return true;
}

bool TICCProf::Save(const std::string& path, const std::string& description) {
  std::string out, err;
  // desc and cprt may already have been added, and the header changed, even when the file cannot
  // be written.
  if (!SaveToMemory(out, description) || !km::WriteFileAtomically(path, out, &err)) {
    KM_ERROR("Cannot save ICC profile %s%s%s", path.c_str(), err.empty() ? "" : ": ", err.c_str());
    return false;
  }
  // The path is kept only after a successful write.
  path_ = path;
  return true;
}

}  // namespace icc
