// The text stream form of inks (the ink storage of resource-database books).
// Each field is "key value" closed by a marker; an ink ends with "@ENDINK".
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CMS/Ink.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

// A field ends with kRepEnd when it belongs to every ink and with kRealEnd when only a measured
// ink reads it; TInkRep::Read tells the two apart by the marker that follows the value.
constexpr std::string_view kRepEnd = "@ENDINKREPFIELD\n";
constexpr std::string_view kRealEnd = "@ENDREALINKFIELD\n";
constexpr std::string_view kInkEnd = "@ENDINK\n";
// ReadField accepts a "version" value from 1 to this number, so a stream carrying a higher version
// fails on that field.
constexpr int kStreamVersion = 1;

// Names pass through EscapeName with the stream's reserved set so they can stand between a key and
// its marker; FromToken undoes this.
std::string Token(std::string_view s) { return km::EscapeName(s, km::kReservedStream, true); }

// A transparent white name comes back exactly as written; any other token has each '_' turned into
// a space before it is unescaped.
std::string FromToken(std::string_view t) {
  if (km::IsTransparentWhiteName(t)) return std::string(t);
  std::string s(t);
  for (char& c : s)
    if (c == '_') c = ' ';
  return km::UnescapeName(s);
}

void Field(std::string& out, std::string_view key, std::string_view value, std::string_view end) {
  out.append(key);
  out.push_back(' ');
  out.append(value);
  out.append(end);
}

// Builds "name process count v1 v2 ..." from the two tokens and the values; %.17g prints enough
// digits for each double to read back as the same value.
std::string RecordText(const TColorRecord& r) {
  std::string s = Token(r.name);
  s.push_back(' ');
  s += Token(r.process);
  s += ' ';
  s += std::to_string(r.values.size());
  // 40 bytes hold the leading space plus the longest %.17g output.
  char buf[40];
  for (double v : r.values) {
    std::snprintf(buf, sizeof buf, " %.17g", v);
    s += buf;
  }
  return s;
}

// The name runs up to the first space and the process up to the second; the rest is the count and
// then the values. Any missing separator, bad count, unreadable or non-finite value, or trailing
// text makes it fail.
bool ParseRecord(std::string_view text, TColorRecord& r) {
  std::size_t a = text.find(' ');
  if (a == std::string_view::npos) return false;
  std::size_t b = text.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  r.name = FromToken(text.substr(0, a));
  r.process = FromToken(text.substr(a + 1, b - a - 1));
  std::string rest(text.substr(b + 1));
  char* end = nullptr;
  errno = 0;
  // Besides the size check below, the count is capped at 4096. Example: rest "3 1 2 3" has 7
  // bytes, and 3 <= 7/2 passes.
  long n = std::strtol(rest.c_str(), &end, 10);
  // Each value takes at least two bytes of the text: no reserve beyond them.
  if (end == rest.c_str() || n < 0 || n > 4096 || static_cast<std::size_t>(n) > rest.size() / 2) return false;
  r.values.clear();
  r.values.reserve(static_cast<std::size_t>(n));
  const char* p = end;
  for (long i = 0; i < n; ++i) {
    char* e = nullptr;
    double v = std::strtod(p, &e);
    if (e == p || !std::isfinite(v)) return false;
    r.values.push_back(v);
    p = e;
  }
  while (*p == ' ') ++p;
  // Trailing spaces are allowed; any other leftover character rejects the record.
  return *p == '\0';
}

// The whole string must be a number in [lo, hi]. On overflow strtol returns LONG_MAX or LONG_MIN,
// which the range check then rejects.
bool ParseInt(std::string_view v, long lo, long hi, long& out) {
  std::string s(v);
  char* end = nullptr;
  long x = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || x < lo || x > hi) return false;
  out = x;
  return true;
}

// Rejects empty text, trailing characters, infinities and NaN.
bool ParseDouble(std::string_view v, double& out) {
  std::string s(v);
  char* end = nullptr;
  double x = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(x)) return false;
  out = x;
  return true;
}

// Cuts src to kInkNameMax characters and always writes the terminating zero.
void CopyInto(char (&dst)[kInkNameMax + 1], const std::string& src) {
  std::size_t n = std::min(src.size(), kInkNameMax);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

// "class" must come first because TInk::Read picks the ink kind from the first bytes. abbr, mc and
// color are written only when set.
void TInkRep::Write(std::string& out) const {
  Field(out, "class", IsReal() ? "real" : "col", kRepEnd);
  Field(out, "version", std::to_string(kStreamVersion), kRepEnd);
  Field(out, "inkname", Token(name), kRepEnd);
  Field(out, "groupname", Token(groupName), kRepEnd);
  Field(out, "process", Token(process), kRepEnd);
  Field(out, "primdef", InkTypeWord(type_), kRepEnd);
  if (abbreviation[0]) Field(out, "abbr", Token(abbreviation), kRepEnd);
  if (!measurementCondition.empty()) Field(out, "mc", Token(measurementCondition), kRepEnd);
  Field(out, "modified", modified ? "1" : "0", kRepEnd);
  Field(out, "extra", extraMeasurements ? "1" : "0", kRepEnd);
  if (color_) Field(out, "color", RecordText(*color_), kRepEnd);
  // Opacity is narrowed to a float and written as its 4 raw bytes, in the machine's byte order.
  // These bytes may contain ' ' or '@', so Read takes exactly 4 bytes for this key instead of
  // searching for a marker.
  float f = static_cast<float>(opacity_);
  char bytes[4];
  std::memcpy(bytes, &f, 4);
  Field(out, "opacity", std::string_view(bytes, 4), kRepEnd);
}

// Returns false only when a known key has a malformed value. Fields of measured inks and unknown
// keys are accepted unchanged.
bool TInkRep::ReadField(std::string_view key, std::string_view value, bool realField) {
  if (realField) return true;  // fields of a measured ink read by a color ink are ignored
  if (key == "class") return true;
  if (key == "version") {
    long v = 0;
    return ParseInt(value, 1, kStreamVersion, v);
  }
  // The comma operator stores the name and then yields true.
  if (key == "inkname") return CopyInto(name, FromToken(value)), true;
  if (key == "groupname") return CopyInto(groupName, FromToken(value)), true;
  if (key == "process") return process = FromToken(value), true;
  if (key == "primdef") {
    // An empty word means undefined. A non-empty word that maps to undefined makes the field fail.
    type_ = value.empty() ? kInkTypeUndefined : InkTypeFromWord(value);
    return value.empty() || type_ != kInkTypeUndefined;
  }
  if (key == "abbr") return CopyInto(abbreviation, FromToken(value)), true;
  if (key == "mc") return measurementCondition = FromToken(value), true;
  if (key == "modified") return modified = value == "1", true;
  if (key == "extra") return extraMeasurements = value == "1", true;
  if (key == "color") {
    // The record is parsed into a new object, so a failed parse leaves the current color_
    // untouched.
    auto r = std::make_unique<TColorRecord>();
    if (!ParseRecord(value, *r)) return false;
    color_ = std::move(r);
    return true;
  }
  if (key == "opacity") {
    if (value.size() != 4) return false;
    float f;
    std::memcpy(&f, value.data(), 4);
    if (!std::isfinite(f)) return false;
    opacity_ = f;
    return true;
  }
  return true;  // unknown keys of later versions are skipped
}

// Reads field by field from pos until "@ENDINK\n" and returns false if the input ends first. pos
// advances as each field is consumed, so after a failure it points into the middle of the ink.
bool TInkRep::Read(std::string_view in, std::size_t& pos) {
  while (pos < in.size()) {
    if (in.substr(pos, kInkEnd.size()) == kInkEnd) {
      pos += kInkEnd.size();
      return true;
    }
    std::size_t sp = in.find(' ', pos);
    std::size_t at = in.find('@', pos);
    // The key is the text up to the next space. An '@' before that space means a marker appeared
    // where a key was expected.
    if (sp == std::string_view::npos || (at != std::string_view::npos && at < sp)) return false;
    std::string_view key = in.substr(pos, sp - pos);
    std::size_t vstart = sp + 1, vend;
    if (key == "opacity") {
      vend = vstart + 4;
      if (vend > in.size()) return false;
    } else {
      // Any other value runs up to the first "@END" after it.
      vend = in.find("@END", vstart);
      if (vend == std::string_view::npos) return false;
    }
    std::string_view rest = in.substr(vend);
    bool real;
    // A value must be followed by one of the two field markers. For example, "@ENDINK\n" directly
    // after a value makes the read fail.
    if (rest.substr(0, kRepEnd.size()) == kRepEnd) real = false;
    else if (rest.substr(0, kRealEnd.size()) == kRealEnd) real = true;
    else return false;
    if (!ReadField(key, in.substr(vstart, vend - vstart), real)) return false;
    pos = vend + (real ? kRealEnd.size() : kRepEnd.size());
  }
  return false;
}

// Writes the base fields first, then the measured fields closed with kRealEnd. onWhite, onGrey,
// onBlack and tintValues must each hold at least nLevels entries.
void TRealInk::Write(std::string& out) const {
  TInkRep::Write(out);
  auto rec = [&](std::string_view key, const std::unique_ptr<TColorRecord>& r) {
    if (r) Field(out, key, RecordText(*r), kRealEnd);
  };
  rec("white", white);
  rec("grey", grey);
  rec("black", black);
  rec("inkongrey", inkOnGrey);
  rec("inkonblack", inkOnBlack);
  Field(out, "nrr", std::to_string(nLevels), kRealEnd);
  char key[32], val[40];
  for (int i = 0; i < nLevels; ++i) {
    // Level 7 gives key "rp007".
    std::snprintf(key, sizeof key, "rp%03d", i);
    std::snprintf(val, sizeof val, "%.17g", tintValues[static_cast<std::size_t>(i)]);
    Field(out, key, val, kRealEnd);
  }
  const std::vector<TColorRecord>* arrays[3] = {&onWhite, &onGrey, &onBlack};
  const char* prefix[3] = {"cow", "cog", "cok"};
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < nLevels; ++i) {
      // The key uses two digits for the thousands and three for the rest. For example, level 12345
      // gives "cow" + "12" + "345" = "cow12345", which is 8 characters for any level below 100000.
      std::snprintf(key, sizeof key, "%s%02d%03d", prefix[a], (i / 1000) % 100, i % 1000);
      Field(out, key, RecordText((*arrays[a])[static_cast<std::size_t>(i)]), kRealEnd);
    }
}

// Fields closed by the ordinary marker go to the base reader; the rest are measured-ink fields.
bool TRealInk::ReadField(std::string_view key, std::string_view value, bool realField) {
  if (!realField) return TInkRep::ReadField(key, value, false);
  auto rec = [&](std::unique_ptr<TColorRecord>& r) {
    auto n = std::make_unique<TColorRecord>();
    if (!ParseRecord(value, *n)) return false;
    r = std::move(n);
    return true;
  };
  if (key == "white") return rec(white);
  if (key == "grey") return rec(grey);
  if (key == "black") return rec(black);
  if (key == "inkongrey") return rec(inkOnGrey);
  if (key == "inkonblack") return rec(inkOnBlack);
  // The count alone allocates nothing: levels are taken in the order written,
  // each from its own field, so memory grows only with the fields present.
  if (key == "nrr") {
    long n = 0;
    // "nrr" is accepted once only, before any tint value, with a range of 0..100000.
    if (!ParseInt(value, 0, 100000, n) || nLevels != 0 || !tintValues.empty()) return false;
    nLevels = static_cast<std::int32_t>(n);
    return true;
  }
  if (key.size() == 5 && key.substr(0, 2) == "rp") {
    long i = 0;
    double v = 0;
    // The index must be below nLevels and equal to the next slot, so "nrr" has to come first and
    // levels in order. With nLevels 0 the upper bound is -1, so every "rp" key fails.
    if (!ParseInt(key.substr(2), 0, nLevels - 1, i) || i != static_cast<long>(tintValues.size()) ||
        !ParseDouble(value, v))
      return false;
    tintValues.push_back(v);
    return true;
  }
  if (key.size() == 8 && (key.substr(0, 3) == "cow" || key.substr(0, 3) == "cog" || key.substr(0, 3) == "cok")) {
    long hi = 0, lo = 0;
    if (!ParseInt(key.substr(3, 2), 0, 99, hi) || !ParseInt(key.substr(5, 3), 0, 999, lo)) return false;
    // Example: "cog01002" gives hi 1 and lo 2, so i = 1*1000 + 2 = 1002.
    long i = hi * 1000 + lo;
    // The third letter picks the array: 'w' selects onWhite, 'g' selects onGrey, and anything else
    // ("cok") selects onBlack.
    auto& arr = key[2] == 'w' ? onWhite : key[2] == 'g' ? onGrey : onBlack;
    if (i >= nLevels || i != static_cast<long>(arr.size())) return false;
    TColorRecord r;
    if (!ParseRecord(value, r)) return false;
    arr.push_back(std::move(r));
    return true;
  }
  // Unknown measured-ink keys are skipped.
  return true;
}

bool TRealInk::Read(std::string_view in, std::size_t& pos) {
  if (!TInkRep::Read(in, pos)) return false;
  // Every level the count announces must have been read.
  const auto n = static_cast<std::size_t>(nLevels);
  // Example: "nrr 3" with rp000..rp002 but only cok000 and cok001 fails here.
  return tintValues.size() == n && onWhite.size() == n && onGrey.size() == n && onBlack.size() == n;
}

// An ink without a rep writes nothing at all, not even the end marker.
void TInk::Write(std::string& out) const {
  if (!rep_) return;
  rep_->Write(out);
  out.append(kInkEnd);
}

// The reader works on the copy p, so pos moves only after a whole ink is read. Both error messages
// report the offset where the ink began, and every failure returns an empty TInk.
TInk TInk::Read(std::string_view in, std::size_t& pos, std::string* error) {
  // The first field names the kind.
  bool real = in.substr(pos, 11) == "class real@";
  bool col = in.substr(pos, 10) == "class col@";
  if (!real && !col) {
    if (error) *error = "ink stream: expected an ink at offset " + std::to_string(pos);
    return TInk();
  }
  std::unique_ptr<TInkRep> rep;
  if (real) rep = std::make_unique<TRealInk>();
  else rep = std::make_unique<TColInk>();
  std::size_t p = pos;
  if (!rep->Read(in, p)) {
    if (error) *error = "ink stream: malformed ink at offset " + std::to_string(pos);
    return TInk();
  }
  pos = p;
  return Adopt(std::move(rep));
}
