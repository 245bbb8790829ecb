// Random names for round-trip tests: everything a designer or a service may
// put into a name, in random mixes and lengths, after a fixed set of the
// cases that broke before (blank runs, leading and trailing blanks, tabs,
// comment characters, quotes, escapes, non-ASCII text, names past 255 bytes).
#pragma once

#include <random>
#include <string>
#include <vector>

#include "REUSE/names.h"

namespace tintora_test {

struct NameOptions {
  bool lineBreaks = false;  // LF and CR inside names
  std::size_t maxPieces = 24;
};

inline std::vector<std::string> FixedNames() {
  return {"Ink  Two  Blanks", " leading blank", "trailing blank ", "  ", "\ttab\tinside\t", "Spot; Colors #1",
          "Gui;Name#x", "\"quoted\" name", "a\"b;c", "100% cotton", "a/b\\c", "Trans._White_100_w_",
          "%41 not an escape", "under_score and.dot", "[brackets] = equals: colon", "Grün Ölfarbe Ärger Übermaß Weiß",
          "漢字 カラー 🎨", std::string(300, 'x'), std::string(120, ' ') + "mostly blanks" + std::string(150, ' '),
          std::string(100, '/') + "ü" + std::string(160, '\\'), "-", "value -", "a=b", "#", ";"};
}

inline std::string RandomName(std::mt19937& rng, const NameOptions& o = {}) {
  static const std::vector<std::string> kPieces = {
      "a", "Red", "032", " ", "  ", "   ", "\t", ";", "#", "\"", "%", "%2f", "/", "\\", "_", ".", "[", "]", "=",
      ":", "$", "*", "@", "?", "|", "<", ">", "'", "&", "-", "ä", "ß", "É", "漢", "🎨", "\xc2\xa0"};
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1 + (o.lineBreaks ? 2 : 0));
  std::uniform_int_distribution<std::size_t> count(1, o.maxPieces);
  std::uniform_int_distribution<int> longOne(0, 9);
  std::string s;
  std::size_t n = count(rng) * (longOne(rng) == 0 ? 12 : 1);  // now and then past 255 bytes
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t p = piece(rng);
    s += p < kPieces.size() ? kPieces[p] : p == kPieces.size() ? "\n" : "\r";
  }
  return s;
}

// The fixed names, then `count` random ones, each different from the others
// without regard to ASCII case (books tell inks apart that way).
inline std::vector<std::string> NamesForRoundTrip(unsigned seed, std::size_t count, const NameOptions& o = {}) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::vector<std::string> seen;
  auto add = [&](const std::string& n) {
    if (n.empty() || (!o.lineBreaks && n.find_first_of("\r\n") != std::string::npos)) return;
    std::string key = lower(std::string(km::FirstBytes(n, 255)));
    for (const auto& k : seen)
      if (k == key) return;
    seen.push_back(key);
    out.push_back(n);
  };
  for (const auto& n : FixedNames()) add(n);
  while (out.size() < FixedNames().size() + count) add(RandomName(rng, o));
  return out;
}

}  // namespace tintora_test
