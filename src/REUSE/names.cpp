/*
 * Implements percent-escaping of reserved bytes in names and its inverse, ASCII-only case folding
 * and comparison, and UTF-8-aware counting and cutting of text. The UTF-8 helpers treat each byte
 * that does not start a well-formed sequence as one character of its own. All helpers work byte by
 * byte on string views without regard to locale.
 */
#include "REUSE/names.h"

namespace km {

namespace {
// Returns -1 for any byte that is not a hex digit; UnescapeName then leaves the '%' as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool IsTransparentWhiteName(std::string_view name) {
  return EqualsNoCase(name, "Trans._White_100_w") || EqualsNoCase(name, "Trans._White_100_g") ||
         EqualsNoCase(name, "Trans._White_100_k");
}

// Letters and digits are never escaped, even if listed in `reserved`. With kReservedFile, "a b.c"
// becomes "a%20b%2ec", because the blank is escaped before blanksToUnderscore can apply to it.
std::string EscapeName(std::string_view name, std::string_view reserved, bool blanksToUnderscore) {
  if (IsTransparentWhiteName(name)) return std::string(name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && reserved.find(c) != std::string_view::npos) {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else if (c == ' ' && blanksToUnderscore) {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeName(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // `i + 2 < size` requires both digits to be present; a '%' near the end or followed by non-hex
    // bytes is copied literally, e.g. "%4" and "%zz" stay unchanged.
    if (escaped[i] == '%' && i + 2 < escaped.size()) {
      int hi = HexValue(escaped[i + 1]), lo = HexValue(escaped[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Either case of hex digit is decoded, although EscapeName writes lowercase.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += escaped[i];
  }
  return out;
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Different byte lengths are unequal at once; only ASCII letters are folded, and other bytes must
// match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 1.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  std::size_t n = 0;
  // lo and hi bound the second byte: E0 needs A0..BF (no overlong forms), ED 80..9F (no
  // surrogates), F0 90..BF (no overlong forms) and F4 80..8F (nothing above U+10FFFF); C0, C1 and
  // F5..FF are never accepted as lead bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  // A sequence cut short by the end of the text also counts as a single byte.
  if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 1;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 1;
  return n;
}

}  // namespace

std::size_t CountCharacters(std::string_view text) {
  std::size_t count = 0;
  // Example: "é" (C3 A9) counts as 1, while the lone byte C3 followed by "A" counts as 2.
  for (std::size_t i = 0; i < text.size(); i += SequenceLength(text, i)) ++count;
  return count;
}

std::string_view FirstCharacters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) i += SequenceLength(text, i);
  return text.substr(0, i);
}

// Stops before the first sequence that would cross `bytes`: with bytes 1 and the text "é" it
// returns an empty view.
std::string_view FirstBytes(std::string_view text, std::size_t bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = SequenceLength(text, i);
    if (i + n > bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace km
