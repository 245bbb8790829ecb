/*
 * Maps between a color-standard brand's ink naming and its books, and converts texts between UTF-8
 * and UTF-16. A fixed table pairs each short book name with its title and finish letter.
 * ComposeInkDisplayName adds the brand prefix and the finish letter, StandardInkName strips them
 * again, and ResolveStandardName goes from a full name back to a book and ink. Smaller helpers
 * check the shape of library identifiers and compute a color difference through the Lab space.
 */
#include "host/internal/InkNames.h"

#include <cctype>
#include <string_view>

#include "KernelCMS/LabSpace.h"
#include "REUSE/names.h"

namespace host {

namespace {

// The trailing space is part of the prefix, so every length check here counts it.
constexpr std::string_view kBrand = "CHROMASET ";

struct StandardBook {
  const char* book;
  const char* title;
  const char* suffix;  // the finish letter that the brand appends to ink names
};
constexpr StandardBook kBooks[] = {
    {"cs_fg_c", "CHROMASET Formula Guide Coated", "C"},
    {"cs_fg_u", "CHROMASET Formula Guide Uncoated", "U"},
    {"cs_fg_m", "CHROMASET Formula Guide Matte", "M"},
    {"cs_pn_c", "CHROMASET Pastels & Neons Coated", "C"},
    {"cs_pn_u", "CHROMASET Pastels & Neons Uncoated", "U"},
    {"cs_met_c", "CHROMASET Metallics Coated", "C"},
    {"cs_cb_c", "CHROMASET Color Bridge Coated", "C"},
    {"cs_cb_u", "CHROMASET Color Bridge Uncoated", "U"},
    {"cs_pb_c", "CHROMASET Process Bridge Coated", "C"},
    {"cs_xg_c", "CHROMASET Extended Gamut Coated", "C"},
};

// Case-insensitive linear search: the first match wins, and nullptr is returned when none matches.
const StandardBook* FindBook(const std::string& book) {
  for (const auto& b : kBooks)
    if (km::EqualsNoCase(book, b.book)) return &b;
  return nullptr;
}

}  // namespace

bool IsStandardBook(const std::string& book) { return FindBook(book) != nullptr; }

// Decodes UTF-8 byte by byte: the lead byte gives the length (2, 3 or 4) and the top bits, and
// each continuation byte adds six bits. A truncated sequence or a bad continuation gives U+FFFD
// and decoding resumes at the byte that broke it. Example: "é" is C3 A9; 0xC3 >> 5 is 6, so cp =
// 3, then (3 << 6) | 0x29 = 0xE9.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 6) len = 2, cp = c & 0x1F;
    else if ((c >> 4) == 14) len = 3, cp = c & 0x0F;
    else if ((c >> 3) == 30) len = 4, cp = c & 0x07;
    if (len > 1) {
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        for (std::size_t k = 1; k < len; ++k) {
          auto cc = static_cast<unsigned char>(s[i + k]);
          if ((cc >> 6) != 2) {
            cp = 0xFFFD;
            len = k;
            break;
          }
          cp = (cp << 6) | (cc & 0x3F);
        }
      }
    }
    i += len;
    // Code points above U+FFFF become a surrogate pair: for U+1F600, cp - 0x10000 = 0xF600, high
    // unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Reads up to the null terminator; a null pointer gives an empty string.
std::string Utf8(const char16_t* t) {
  std::string out;
  if (!t) return out;
  for (std::size_t i = 0; t[i]; ++i) {
    char32_t cp = t[i];
    // A high surrogate followed by a low one is joined into one code point and both units are
    // consumed. Reading t[i + 1] stays in bounds because t[i] is not the terminator.
    if (cp >= 0xD800 && cp < 0xDC00 && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    }
    // Writes 1 to 4 bytes by range; for example, 0xE9 becomes C3 A9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Only standard books get the brand prefix and the finish letter; ink "185" of "cs_fg_u" becomes
// the prefix plus "185 U". An empty ink or a book outside the table returns the ink unchanged.
std::string ComposeInkDisplayName(const std::string& book, const std::string& ink) {
  const StandardBook* b = FindBook(book);
  if (!b || ink.empty()) return ink;
  return std::string(kBrand) + ink + " " + b->suffix;
}

// Reverses ComposeInkDisplayName case-insensitively. It strips a leading brand prefix and a
// trailing space plus the book's finish letter, each only when text would remain after it. Names
// of other books pass through unchanged.
std::string StandardInkName(const std::string& book, const std::string& name) {
  const StandardBook* b = FindBook(book);
  if (!b) return name;
  std::string s = name;
  if (s.size() > kBrand.size() && km::EqualsNoCase(std::string_view(s).substr(0, kBrand.size()), kBrand))
    s = s.substr(kBrand.size());
  std::string suffix = std::string(" ") + b->suffix;
  if (s.size() > suffix.size() && km::EqualsNoCase(std::string_view(s).substr(s.size() - suffix.size()), suffix))
    s.resize(s.size() - suffix.size());
  return s;
}

// The prefix must match case-sensitively, unlike in StandardInkName. At least one ink character, a
// space and the finish letter must follow it. Only books starting with "cs_fg" qualify, and the
// first with that finish letter wins, so prefix plus "185 C" gives cs_fg_c and ink "185".
bool ResolveStandardName(const std::string& name, std::string* book, std::string* ink) {
  if (name.size() <= kBrand.size() + 2 || std::string_view(name).substr(0, kBrand.size()) != kBrand) return false;
  std::string rest = name.substr(kBrand.size());
  char finish = rest.back();
  if (rest[rest.size() - 2] != ' ') return false;
  for (const auto& b : kBooks) {
    if (b.suffix[0] == finish && std::string_view(b.book).substr(0, 5) == "cs_fg") {
      *book = b.book;
      *ink = rest.substr(0, rest.size() - 2);
      return true;
    }
  }
  return false;
}

// Pairs come as title then book name, in table order.
std::vector<std::pair<std::string, std::string>> StandardBookTitles() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : kBooks) out.emplace_back(b.title, b.book);
  return out;
}

// Checks shape only: length 36, hyphens at 8, 13, 18 and 23, and digits or lowercase a to z
// elsewhere, so uppercase fails.
bool IsLibraryIdentifier(const std::string& name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

// Each pointer must hold at least three values, read as a Lab triple; formula passes straight to
// the Lab space's difference.
double DeltaE(int formula, const double* sample, const double* reference) {
  return kcms::TLabSpace::Difference(kcms::TTriple{sample[0], sample[1], sample[2]},
                                     kcms::TTriple{reference[0], reference[1], reference[2]}, formula);
}

}  // namespace host
