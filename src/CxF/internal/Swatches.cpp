#include "CxF/internal/Swatches.h"

#include "CxF/internal/XmlSupport.h"

namespace exchange::detail {

namespace {

// The code point of the UTF-8 sequence at `i` and its length; 0 when the
// bytes there are not one (overlong forms and surrogates included).
std::size_t Decode(std::string_view s, std::size_t i, char32_t& c) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b = p[i];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i + k] & 0x3F);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return len;
}

// Calls `fn` with each code point of `text`; a byte that starts no UTF-8
// sequence is handed to `invalid`, which answers the code point it stands for.
template <typename Fn, typename Invalid>
void ForEachCodePoint(std::string_view text, Invalid invalid, Fn fn) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = Decode(text, i, c);
    if (n == 0) {
      c = invalid(static_cast<unsigned char>(text[i]));
      n = 1;
    }
    fn(c);
    i += n;
  }
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(
      text, [](unsigned char latin1) { return char32_t{latin1}; },
      [&](char32_t c) {
        if (c < 0x20 || c == 0x7f) c = U' ';
        if (c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
        cc::detail::AppendCodePoint(out, c);
      });
  return out;
}

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  ForEachCodePoint(
      utf8, [](unsigned char) { return char32_t{0xFFFD}; },
      [&](char32_t c) {
        if (c >= 0x10000) {
          c -= 0x10000;
          out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
          out.push_back(static_cast<char16_t>(c));
        }
      });
  return out;
}

}  // namespace exchange::detail
