#include "REUSE/names.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
  const char* name;
  std::string_view reserved;
  bool blanks;
  const char* expected;
};

TEST(NameEscaping, StreamAndFileVariants) {
  const EscapeCase cases[] = {
      {"a b/c", km::kReservedStream, true, "a_b%2fc"},   // blank to underscore, slash escaped
      {"a_b", km::kReservedStream, false, "a%5fb"},       // underscore reserved in streams
      {"a_b", km::kReservedFile, false, "a_b"},           // ... but not in file names
      {"a b", km::kReservedFile, false, "a%20b"},         // blank reserved in file names
      {"PANTONE 123 C", km::kReservedFile, false, "PANTONE%20123%20C"},
      {"x\"y;z", km::kReservedStream, false, "x%22y%3bz"},
      {"$%.\\*[]@?:|#<>", km::kReservedStream, false, "%24%25%2e%5c%2a%5b%5d%40%3f%3a%7c%23%3c%3e"},
      {"TRANS._WHITE_100_W", km::kReservedStream, true, "TRANS._WHITE_100_W"},
      {"Trans._White_100_g", km::kReservedFile, false, "Trans._White_100_g"},
      {"Grün", km::kReservedFile, false, "Grün"},  // bytes outside the set are copied
      {"", km::kReservedStream, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(km::EscapeName(c.name, c.reserved, c.blanks), c.expected) << c.name;
  }
}

TEST(NameEscaping, UnescapeReversesAndToleratesBrokenSequences) {
  EXPECT_EQ(km::UnescapeName("a%2fb%5fc"), "a/b_c");
  EXPECT_EQ(km::UnescapeName("100%"), "100%");
  EXPECT_EQ(km::UnescapeName("%2"), "%2");
  EXPECT_EQ(km::UnescapeName("%zz"), "%zz");
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(km::UnescapeName(km::EscapeName(all, km::kReservedFile)), all);
}

TEST(NameEscaping, CaseHelpersAreAsciiOnly) {
  EXPECT_TRUE(km::EqualsNoCase("userid", "USERID"));
  EXPECT_FALSE(km::EqualsNoCase("userid", "USERIDS"));
  EXPECT_FALSE(km::EqualsNoCase("\xe4", "\xc4"));
  EXPECT_EQ(km::ToUpperAscii("abc-\xe4"), "ABC-\xe4");
}

}  // namespace

TEST(Utf8Characters, CountedAndCutWhereNoSequenceSplits) {
  struct Case {
    std::string text;
    std::size_t characters;
    std::size_t first2;  // bytes of the first two characters
    std::size_t within4;  // bytes of the longest start of at most 4 bytes
  } cases[] = {
      {"", 0, 0, 0},
      {"abc", 3, 2, 3},
      {"Grün", 4, 2, 4},                  // ü is two bytes
      {"漢字カ", 3, 6, 3},                 // three bytes each
      {"🎨x", 2, 5, 4},                   // four bytes, then one
      {"\xc3", 1, 1, 1},                  // a lead byte alone is a character of its own
      {"\x80\x80" "a", 3, 2, 3},          // so are stray continuation bytes
      {"\xe0\x80\x80", 3, 2, 3},          // an overlong form is no sequence
      {"\xed\xa0\x80", 3, 2, 3},          // nor is a surrogate
      {"\xf4\x90\x80\x80", 4, 2, 4},      // nor a code point past U+10FFFF
      {"a\xc3\xa9\xe2\x82\xac", 3, 3, 3},  // a, é, € : the euro sign does not fit in 4 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(km::CountCharacters(c.text), c.characters);
    EXPECT_EQ(km::FirstCharacters(c.text, 2).size(), c.first2);
    EXPECT_EQ(km::FirstBytes(c.text, 4).size(), c.within4);
  }
  const std::string name = "Grün Ölfarbe Ärger Übermaß Weiß";  // 31 characters, 36 bytes
  EXPECT_EQ(km::CountCharacters(name), 31u);
  EXPECT_EQ(km::FirstCharacters(name + "t and more", 31), name);
}
