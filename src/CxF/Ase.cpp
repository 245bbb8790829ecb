// Adobe Swatch Exchange 1.0: big-endian; "ASEF", version 1.0, a block count,
// then blocks of a type (0xC001 group start, 0xC002 group end, 0x0001 color
// entry) and a byte length. Names are UTF-16 with a terminating zero, counted
// in code units with the zero; a color entry carries its model ("LAB ", "RGB ",
// "CMYK", "Gray"), its values as 32-bit floats (L in 0..1, a and b as they are)
// and its type (0 global, 1 spot, 2 normal).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "CxF/Exchange.h"
#include "CxF/internal/Swatches.h"
#include "CxF/internal/XmlSupport.h"

namespace exchange {

namespace {

// Reads and writes a big-endian binary swatch file. Read checks the header, then for each block
// takes its whole body from the outer Reader and parses it with a second Reader, so a short or odd
// body can never consume bytes of the next block. Lab, RGB and CMYK entries become Swatch records
// in the SwatchFile; gray entries and blocks of unknown types are only counted, and the counts
// become notes. WriteAse emits one group start, one Lab spot entry per ink and one group end, so
// its header count is the ink count plus two. ReadAse runs Read inside detail::Guarded.
constexpr std::uint16_t kGroupStart = 0xC001;
constexpr std::uint16_t kGroupEnd = 0xC002;
constexpr std::uint16_t kColorEntry = 0x0001;
// The color type the writer puts on every entry it writes; the reader reads the type but keeps no
// use of it.
constexpr std::uint16_t kSpot = 1;

// Keeps only the low 16 bits of v, high byte first: 0xC001 gives the bytes C0 01, and any bits
// above 0xFFFF are dropped.
void PutU16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// High half first, then low half, so 0x00000012 becomes 00 00 00 12 in file order.
void PutU32(std::string& out, std::uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}

// Narrows to single precision and copies the float's bit pattern with memcpy, then writes it
// big-endian like any 32-bit count; anything finer than float precision is lost here.
void PutFloat(std::string& out, double v) {
  float f = static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  PutU32(out, bits);
}

// Length in code units (with the terminating zero) and the units.
void PutName(std::string& out, std::string_view utf8) {
  std::u16string name = detail::Utf16(utf8);
  // The cap keeps the count written below, size + 1 for the terminator, inside 16 bits: 0xFFFE + 1
  // = 0xFFFF.
  if (name.size() > 0xFFFE) name.resize(0xFFFE);
  // For the name "Ink" this writes 0004, then 0049 006E 006B, then the terminating 0000.
  PutU16(out, static_cast<std::uint32_t>(name.size() + 1));
  for (char16_t c : name) PutU16(out, c);
  PutU16(out, 0);
}

// A block is its type, its body length as a 32-bit byte count, then the body itself; group end
// blocks pass an empty body and so get length 0.
void PutBlock(std::string& out, std::uint16_t type, const std::string& body) {
  PutU16(out, type);
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
}

// Cursor over a byte view. Each primitive read checks Left() first and, on short data, returns
// false and leaves the position where it was, which lets callers report truncation instead of
// reading past the end.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  std::size_t Left() const { return d_.size() - pos_; }
  std::size_t Pos() const { return pos_; }
  bool U16(std::uint16_t& v) {
    if (Left() < 2) return false;
    v = static_cast<std::uint16_t>(Byte(0) << 8 | Byte(1));
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (Left() < 4) return false;
    v = static_cast<std::uint32_t>(Byte(0)) << 24 | static_cast<std::uint32_t>(Byte(1)) << 16 |
        static_cast<std::uint32_t>(Byte(2)) << 8 | Byte(3);
    pos_ += 4;
    return true;
  }
  bool Float(double& v) {
    std::uint32_t bits;
    if (!U32(bits)) return false;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    v = f;
    return true;
  }
  // The view returned points into the reader's data, so it stays usable only while that data does.
  bool Bytes(std::size_t n, std::string_view& v) {
    if (Left() < n) return false;
    v = d_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // A name: UTF-16 units counted with the terminating zero; units after a
  // zero are not part of it.
  bool Name(std::string& utf8) {
    std::uint16_t units;
    std::string_view raw;
    // The count includes the terminator, so units 4 takes 8 bytes; all of them are consumed even
    // when a zero comes early, which leaves the cursor just past the declared name.
    if (!U16(units) || !Bytes(2u * units, raw)) return false;
    std::u16string name;
    // The byte count is always even (2 * units), so the pairs never leave a stray byte.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      char16_t c = static_cast<char16_t>(static_cast<unsigned char>(raw[i]) << 8 | static_cast<unsigned char>(raw[i + 1]));
      if (c == 0) break;
      name.push_back(c);
    }
    std::string text;
    cc::detail::AppendUtf8(text, name);
    utf8 = detail::CleanText(text);
    return true;
  }

 private:
  // Does no bounds check of its own; every caller has already tested Left().
  unsigned Byte(std::size_t k) const { return static_cast<unsigned char>(d_[pos_ + k]); }
  std::string_view d_;
  std::size_t pos_ = 0;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Stops at the first structural error with a message in error; swatches stored from earlier blocks
// stay in out when that happens.
bool Read(std::string_view data, SwatchFile& out, std::string& error) {
  Reader r(data);
  std::string_view magic;
  std::uint16_t major = 0, minor = 0;
  std::uint32_t blocks = 0;
  if (!r.Bytes(4, magic) || magic != "ASEF") {
    error = "not an Adobe Swatch Exchange file (no \"ASEF\" signature)";
    return false;
  }
  if (!r.U16(major) || !r.U16(minor) || !r.U32(blocks)) {
    error = "the Adobe Swatch Exchange header is cut short";
    return false;
  }
  // Only the major version is checked; any minor number is accepted.
  if (major != 1) {
    error = "Adobe Swatch Exchange version " + std::to_string(major) + "." + std::to_string(minor) +
            " is not supported (only 1.x)";
    return false;
  }
  // depth counts open groups, so a group end without a start can be caught; gray and unknown are
  // counted for the notes written at the end.
  int depth = 0, gray = 0, unknown = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    // Blocks are numbered from 1 in messages, e.g. "block 3 of 10".
    const std::string where = "block " + std::to_string(b + 1) + " of " + std::to_string(blocks);
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    std::string_view body;
    if (!r.U16(type) || !r.U32(length)) {
      error = "the file ends before " + where + " (at byte " + std::to_string(r.Pos()) + ")";
      return false;
    }
    // The body is taken before its type is looked at, so unknown types are skipped by their length
    // and the outer cursor always lands on the next block header, however much of the body the
    // inner reader uses.
    if (!r.Bytes(length, body)) {
      error = where + " is " + std::to_string(length) + " bytes long but only " + std::to_string(r.Left()) +
              " bytes follow";
      return false;
    }
    Reader br(body);
    if (type == kGroupStart) {
      std::string name;
      // A group start with length 0 is accepted and gives an empty name.
      if (length > 0 && !br.Name(name)) {
        error = where + ": the group name runs past the end of its block";
        return false;
      }
      // Only the first top-level group with a name sets the title; nested groups never do, and an
      // empty name leaves room for a later top-level one.
      if (out.title.empty() && depth == 0) out.title = name;
      ++depth;
    } else if (type == kGroupEnd) {
      // depth is not checked after the loop, so groups left open at the end of the file are
      // accepted.
      if (depth == 0) {
        error = where + " ends a group that was not started";
        return false;
      }
      --depth;
    } else if (type == kColorEntry) {
      Swatch s;
      std::string_view model;
      if (!br.Name(s.name) || !br.Bytes(4, model)) {
        error = where + ": the color entry is cut short";
        return false;
      }
      // Number of floats per model: LAB and RGB 3, CMYK 4, Gray 1; any other four bytes give 0 and
      // reject the file.
      std::size_t n = model == "LAB " || model == "RGB " ? 3 : model == "CMYK" ? 4 : model == "Gray" ? 1 : 0;
      if (n == 0) {
        std::string shown;
        // Bytes outside printable ASCII are shown as '?' so the message stays readable.
        for (char c : model) shown += c >= 0x20 && c < 0x7f ? c : '?';
        error = where + ": swatch " + Quoted(s.name) + " has the unknown color model \"" + shown + "\"";
        return false;
      }
      double v[4] = {0, 0, 0, 0};
      std::uint16_t colorType = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (!br.Float(v[i])) {
          error = where + ": swatch " + Quoted(s.name) + " is cut short in its color values";
          return false;
        }
      // The type closes the entry; a few writers leave it out.
      if (br.Left() >= 2) br.U16(colorType);
      // Finiteness is tested only after the whole entry, type included, has been read; a NaN or
      // infinity in any value rejects the file.
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) {
          error = where + ": swatch " + Quoted(s.name) + " has a color value that is not a number";
          return false;
        }
      // Gray entries are read in full but only counted, never stored.
      if (model == "Gray") {
        ++gray;
        continue;
      }
      if (model == "LAB ") {
        s.kind = Swatch::Kind::Lab;
        // L is stored 0..1 in the file and scaled here to 0..100, e.g. 0.5 becomes 50; a and b are
        // kept as stored.
        s.values = {v[0] * 100.0, v[1], v[2]};
      } else if (model == "RGB ") {
        s.kind = Swatch::Kind::Rgb;
        s.values = {v[0], v[1], v[2]};
      } else {
        s.kind = Swatch::Kind::Cmyk;
        s.values = {v[0], v[1], v[2], v[3]};
      }
      out.swatches.push_back(std::move(s));
    } else {
      ++unknown;
    }
  }
  // More blocks than announced would leave bytes here and fail; fewer would already have failed
  // inside the loop.
  if (r.Left() > 0) {
    error = std::to_string(r.Left()) + " bytes follow the last of the " + std::to_string(blocks) +
            " blocks the header announces";
    return false;
  }
  if (gray) out.notes.push_back(std::to_string(gray) + " gray swatch(es) left out: gray has no color of its own");
  if (unknown) out.notes.push_back(std::to_string(unknown) + " block(s) of unknown types skipped");
  return true;
}

}  // namespace

bool ReadAse(std::string_view data, SwatchFile& out, std::string& error) noexcept {
  return detail::Guarded(Format::Ase, out, error, [&] { return Read(data, out, error); });
}

namespace detail {

// The ink's L is divided by 100 on the way out, the inverse of the reader's scaling: 62.5 is
// written as 0.625. body is cleared and reused for each block.
std::string WriteAse(std::string_view group, const std::vector<ExportInk>& inks) {
  std::string out = "ASEF";
  PutU16(out, 1);
  PutU16(out, 0);
  PutU32(out, static_cast<std::uint32_t>(inks.size() + 2));
  std::string body;
  PutName(body, group);
  PutBlock(out, kGroupStart, body);
  for (const ExportInk& ink : inks) {
    body.clear();
    PutName(body, ink.name);
    body += "LAB ";
    PutFloat(body, ink.lab[0] / 100.0);
    PutFloat(body, ink.lab[1]);
    PutFloat(body, ink.lab[2]);
    PutU16(body, kSpot);
    PutBlock(out, kColorEntry, body);
  }
  PutBlock(out, kGroupEnd, {});
  return out;
}

}  // namespace detail
}  // namespace exchange
