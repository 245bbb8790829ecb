// The swatch-file readers on files built byte by byte here: what they read,
// and a clear refusal of every kind of malformed file (never a crash).
#include "CxF/Exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CxF/internal/Swatches.h"

namespace {

using namespace std::string_literals;
using exchange::Swatch;
using exchange::SwatchFile;

// ---- Adobe Swatch Exchange, written by hand

void U16(std::string& s, std::uint32_t v) {
  // Appends the low 16 bits of v high byte first, so 0x0102 becomes the bytes 01 02. These helpers
  // write every number big-endian.
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
// Appends 32 bits big-endian as two halves, the high half first.
void U32(std::string& s, std::uint32_t v) {
  U16(s, v >> 16);
  U16(s, v & 0xFFFF);
}
// Appends the float's bit pattern big-endian. memcpy moves the bits without converting the value.
void F32(std::string& s, float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  U32(s, b);
}
// The length prefix counts UTF-16 units including the terminating zero, so u"AB" is written as 3,
// A, B, 0. A character outside the basic plane counts as two units.
std::string Name(const std::u16string& n) {
  std::string s;
  U16(s, static_cast<std::uint32_t>(n.size() + 1));
  for (char16_t c : n) U16(s, c);
  U16(s, 0);
  return s;
}
// Writes a block as a 16-bit type and a 32-bit body length, followed by the body. The length
// excludes this 6-byte header.
std::string Block(std::uint16_t type, const std::string& body) {
  std::string s;
  U16(s, type);
  U32(s, static_cast<std::uint32_t>(body.size()));
  return s + body;
}
// The body is the name, a four-character model, the values as floats and a 16-bit colour type. A
// negative type leaves the type out, making the block two bytes shorter.
std::string Color(const std::u16string& name, const char* model, std::vector<float> v, int type = 1) {
  std::string b = Name(name) + model;
  for (float f : v) F32(b, f);
  if (type >= 0) U16(b, static_cast<std::uint32_t>(type));
  return Block(0x0001, b);
}
// Writes the signature, the major and minor version, and the block count. A count of -1 uses the
// real number of blocks; any other value lets a test announce more or fewer blocks than follow.
std::string Ase(const std::vector<std::string>& blocks, int major = 1, int minor = 0, int count = -1) {
  std::string s = "ASEF";
  U16(s, static_cast<std::uint32_t>(major));
  U16(s, static_cast<std::uint32_t>(minor));
  U32(s, static_cast<std::uint32_t>(count < 0 ? static_cast<int>(blocks.size()) : count));
  for (const auto& b : blocks) s += b;
  return s;
}

// The first group name becomes the title. Lab L, stored as 0.5, reads back as 50 while a and b
// stay as written. The Gray colour is left out with one note, so four of the five colours remain,
// and the unnamed colour keeps an empty name.
TEST(AseReader, ReadsGroupsModelsAndUnicodeNames) {
  std::string file = Ase({Block(0xC001, Name(u"Brand")),
                          Color(u"Gr\u00fcn \U0001F3A8", "LAB ", {0.5f, -40.25f, 30.5f}),
                          Color(u"Screen", "RGB ", {1.0f, 0.5f, 0.0f}, 2),
                          Color(u"Press", "CMYK", {1.0f, 0.6f, 0.0f, 0.1f}, -1),  // no type: still read
                          Color(u"Neutral", "Gray", {0.5f}),
                          Block(0xC002, ""),
                          Block(0xC001, Name(u"Second")), Color(u"", "LAB ", {1.0f, 0.0f, 0.0f}),
                          Block(0xC002, "")});
  SwatchFile f;
  std::string error;
  ASSERT_TRUE(exchange::ReadAse(file, f, error)) << error;
  EXPECT_EQ(f.title, "Brand");
  ASSERT_EQ(f.swatches.size(), 4u);
  // The UTF-16 name is read back as UTF-8 text.
  EXPECT_EQ(f.swatches[0].name, "Gr\xc3\xbcn \xf0\x9f\x8e\xa8");
  EXPECT_EQ(f.swatches[0].kind, Swatch::Kind::Lab);
  EXPECT_EQ(f.swatches[0].values, (std::vector<double>{50.0, -40.25, 30.5}));
  EXPECT_EQ(f.swatches[1].kind, Swatch::Kind::Rgb);
  EXPECT_EQ(f.swatches[1].values, (std::vector<double>{1.0, 0.5, 0.0}));
  EXPECT_EQ(f.swatches[2].kind, Swatch::Kind::Cmyk);
  // The float nearest 0.6 is not the double 0.6, so the check needs a tolerance.
  EXPECT_NEAR(f.swatches[2].values[1], 0.6, 1e-7);
  EXPECT_EQ(f.swatches[3].name, "");
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_NE(f.notes[0].find("gray"), std::string::npos);
  // Told apart from CGATS by content.
  SwatchFile g;
  // ReadSwatchFile chooses the reader from the content, not from a file name.
  ASSERT_TRUE(exchange::ReadSwatchFile(file, g, error)) << error;
  EXPECT_EQ(g.format, exchange::Format::Ase);
  EXPECT_EQ(g.swatches.size(), 4u);
}

// Each case pairs a malformed file with text its error must contain. The output starts with two
// swatches to show that a failed read leaves it empty.
TEST(AseReader, RefusesMalformedFilesByName) {
  const std::string lab = Color(u"A", "LAB ", {0.5f, 0, 0});
  std::string nan = Color(u"A", "LAB ", {std::nanf(""), 0, 0});
  std::string shortName = lab;
  // Byte 7 is the low byte of the name length, after the 6-byte block header and the high length
  // byte. Setting it to 40 announces a name longer than the block.
  shortName[7] = 40;  // name of 40 units in a block of a few bytes
  struct Case {
    const char* what;
    std::string file;
    const char* error;
  } cases[] = {
      {"empty", "", "no \"ASEF\" signature"},
      {"other signature", "ASEX" + std::string(8, '\0'), "no \"ASEF\" signature"},
      {"header cut short", "ASEF\0\1"s, "header is cut short"},
      {"version 2", Ase({lab}, 2, 0), "version 2.0 is not supported"},
      {"more blocks announced", Ase({lab}, 1, 0, 3), "the file ends before block 2 of 3"},
      {"block past the end", Ase({lab}).substr(0, Ase({lab}).size() - 3), "bytes long but only"},
      {"bytes after the blocks", Ase({lab}, 1, 0, 0), "bytes follow the last of the 0 blocks"},
      {"unknown model", Ase({Color(u"A", "HSV ", {0, 0, 0})}), "unknown color model \"HSV \""},
      {"not a number", Ase({nan}), "not a number"},
      {"values cut short", Ase({Block(0x0001, Name(u"A") + "LAB " + std::string(4, '\0'))}),
       "cut short in its color values"},
      {"name past its block", Ase({shortName}), "cut short"},
      {"group end without start", Ase({Block(0xC002, "")}), "ends a group that was not started"},
  };
  for (const auto& c : cases) {
    SwatchFile f;
    f.swatches.resize(2);
    std::string error;
    EXPECT_FALSE(exchange::ReadAse(c.file, f, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(f.swatches.empty()) << c.what;
  }
}

// ---- CGATS

std::string Spectral(const std::string& prefix, int from, int to, int step, double scale) {
  std::string fields, values;
  int n = 0;
  for (int nm = from; nm <= to; nm += step, ++n) {
    fields += " " + prefix + std::to_string(nm);
    values += " " + std::to_string(scale * (0.2 + 0.001 * (nm - from)));
  }
  return "NUMBER_OF_FIELDS " + std::to_string(2 + n) + "\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_NAME" + fields +
         "\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 \"S\"" + values + "\nEND_DATA\n";
}

// Every layout must come out as 36 bands of 0.2 + 0.01 * i. Values written as percentages are
// scaled down by their size, and the 5 nm table with 71 fields is brought to the same 36 bands.
// With SPECTRAL_NORM "100", 1.5 times the value is divided by 100, giving the factor 0.015.
TEST(CgatsReader, ReadsTheSpectralLayoutsOfCommonTools) {
  struct Case {
    const char* what;
    std::string text;
    double factor;  // of the reflectances read to the ones meant
  } cases[] = {
      {"ArgyllCMS, percent", "CTI3\nDEVICE_CLASS \"OUTPUT\"\n" + Spectral("SPEC_", 380, 730, 10, 100), 1},
      {"SPECTRAL_NM, decimals", "CGATS.17\n" + Spectral("SPECTRAL_NM", 380, 730, 10, 1), 1},
      {"SPECTRAL_NM_, decimals", "CGATS.17\n" + Spectral("SPECTRAL_NM_", 380, 730, 10, 1), 1},
      {"nm, percent by size", "CGATS.17\n" + Spectral("nm", 380, 730, 10, 100), 1},
      {"SPECTRAL_, 5 nm", "CGATS.17\n" + Spectral("SPECTRAL_", 380, 730, 5, 1), 1},
      {"the norm keyword wins", "CGATS.17\nSPECTRAL_NORM \"100\"\n" + Spectral("SPECTRAL_", 380, 730, 10, 1.5),
       0.015},
  };
  for (const auto& c : cases) {
    SwatchFile f;
    std::string error;
    ASSERT_TRUE(exchange::ReadCgats(c.text, f, error)) << c.what << ": " << error;
    ASSERT_EQ(f.swatches.size(), 1u) << c.what;
    const Swatch& s = f.swatches[0];
    EXPECT_EQ(s.name, "S");
    ASSERT_EQ(s.kind, Swatch::Kind::Spectrum) << c.what;
    ASSERT_EQ(s.values.size(), 36u);
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(s.values[i], c.factor * (0.2 + 0.01 * i), 1e-6) << c.what << " band " << i;
  }
  // A range narrower than the grid: the ends are held.
  SwatchFile f;
  std::string error;
  // Samples run from 400 to 700 in steps of 20. Band 3 lies between the 400 and 420 samples and
  // reads 0.21. Bands outside that range hold the end values 0.2 and 0.5 = 0.2 + 0.001 * 300.
  ASSERT_TRUE(exchange::ReadCgats("CGATS.17\n" + Spectral("SPECTRAL_NM", 400, 700, 20, 1), f, error)) << error;
  EXPECT_NEAR(f.swatches[0].values[0], 0.2, 1e-9);
  EXPECT_NEAR(f.swatches[0].values[3], 0.21, 1e-9);
  EXPECT_NEAR(f.swatches[0].values[35], 0.5, 1e-9);
}

// The Lab fields make the swatch a Lab swatch, and RGB_R is not among its values. "50,25" reads as
// 50.25. The comment after 20 is skipped and 0.7 on the next line completes the set. The second
// table only adds a note.
TEST(CgatsReader, ReadsLabRowsWithQuotesCommentsAndOddSpacing) {
  const std::string text =
      "\xEF\xBB\xBF" "CGATS.17\r\n# made by hand\r\nDESCRIPTOR \"House \"\"Blue\"\" colors\"\r\n"
      "KEYWORD \"MY_NOTE\"\r\nMY_NOTE \"x\"\r\nBEGIN_DATA_FORMAT\r\nSAMPLE_ID\tSAMPLE_NAME\r\n  LAB_L LAB_A LAB_B "
      "RGB_R\r\nEND_DATA_FORMAT\r\nNUMBER_OF_SETS 2\r\nBEGIN_DATA\r\n1 \"Sky \"\"B\"\" #1\" 60.5 -10 -40 0.2\r\n"
      "2 Leaf 50,25 -30.5 20 # a comment\r\n 0.7\r\nEND_DATA\r\n"
      "CGATS.17\r\nBEGIN_DATA_FORMAT\r\nSAMPLE_ID\r\nEND_DATA_FORMAT\r\nBEGIN_DATA\r\n1\r\nEND_DATA\r\n";
  SwatchFile f;
  std::string error;
  ASSERT_TRUE(exchange::ReadSwatchFile(text, f, error)) << error;
  EXPECT_EQ(f.format, exchange::Format::Cgats);
  EXPECT_EQ(f.title, "House \"Blue\" colors");
  ASSERT_EQ(f.swatches.size(), 2u);
  EXPECT_EQ(f.swatches[0].name, "Sky \"B\" #1");
  EXPECT_EQ(f.swatches[0].kind, Swatch::Kind::Lab);
  EXPECT_EQ(f.swatches[0].values, (std::vector<double>{60.5, -10, -40}));
  EXPECT_EQ(f.swatches[1].name, "Leaf");
  EXPECT_EQ(f.swatches[1].values, (std::vector<double>{50.25, -30.5, 20}));
  ASSERT_EQ(f.notes.size(), 1u);  // the second table
  EXPECT_NE(f.notes[0].find("only the first table"), std::string::npos);
}

TEST(CgatsReader, RefusesMalformedFilesWithTheLine) {
  const std::string head = "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_NAME LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"no format", "CGATS.17\nORIGINATOR \"x\"\n", "no BEGIN_DATA_FORMAT"},
      {"string not closed", "CGATS.17\nDESCRIPTOR \"x\nBEGIN_DATA_FORMAT\n", "line 2: a string has no closing quote"},
      {"format not closed", "CGATS.17\nBEGIN_DATA_FORMAT\nLAB_L\nBEGIN_DATA\n1\nEND_DATA\n",
       "line 2: BEGIN_DATA_FORMAT has no END_DATA_FORMAT"},
      {"no fields", "CGATS.17\nBEGIN_DATA_FORMAT\nEND_DATA_FORMAT\n", "names no fields"},
      {"field count", "CGATS.17\nNUMBER_OF_FIELDS 5\n" + head.substr(9), "NUMBER_OF_FIELDS says 5 but"},
      {"no data", head, "no BEGIN_DATA"},
      {"data not closed", head + "BEGIN_DATA\n\"a\" 1 2 3\n", "line 5: BEGIN_DATA has no END_DATA"},
      {"values not a whole set", head + "BEGIN_DATA\n\"a\" 1 2 3 \"b\" 4\nEND_DATA\n", "not a whole number of sets"},
      {"set count", head + "NUMBER_OF_SETS 3\nBEGIN_DATA\n\"a\" 1 2 3\nEND_DATA\n", "NUMBER_OF_SETS says 3 but the data hold 1"},
      {"bad count", "CGATS.17\nNUMBER_OF_SETS \"many\"\n" + head.substr(9), "NUMBER_OF_SETS is not a count"},
      {"not a number", head + "BEGIN_DATA\n\"a\" 1 2 3\n\"b\" 4 x 6\nEND_DATA\n", "line 7: LAB_A of set 2 is not a number: \"x\""},
      {"no colors", "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2\nEND_DATA\n",
       "no colors"},
      {"same wavelength twice",
       "CGATS.17\nBEGIN_DATA_FORMAT\nSPEC_400 nm400\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2\nEND_DATA\n",
       "two spectral fields for the same wavelength"},
      {"one band", "CGATS.17\nBEGIN_DATA_FORMAT\nSPEC_400\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n",
       "is no spectrum"},
      {"nested data", head + "BEGIN_DATA\n\"a\" 1 2 3\nBEGIN_DATA\nEND_DATA\n", "line 7: BEGIN_DATA inside the data"},
      {"infinite value", head + "BEGIN_DATA\n\"a\" 1e999 2 3\nEND_DATA\n", "LAB_L of set 1 is not a number"},
  };
  for (const auto& c : cases) {
    SwatchFile f;
    std::string error;
    EXPECT_FALSE(exchange::ReadCgats(c.text, f, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(f.swatches.empty()) << c.what;
  }
  SwatchFile f;
  std::string error;
  // XML text is neither of the two formats, so ReadSwatchFile refuses it with an error that says
  // so.
  EXPECT_FALSE(exchange::ReadSwatchFile("<?xml version=\"1.0\"?><cc:CxF/>", f, error));
  EXPECT_NE(error.find("neither an Adobe Swatch Exchange file"), std::string::npos) << error;
}

// Damaged files: real files mutated at random (fixed seed, bounded) give an
// answer, never a crash, a hang or a huge allocation (the sanitizer build
// catches those).
TEST(SwatchReaders, SurviveDamagedFiles) {
  // Each round applies 1 to 4 random edits to a copy of a valid file: overwrite a byte, erase up
  // to 8 bytes, insert a character that matters to the parsers, or truncate. The read must either
  // succeed or leave a non-empty error, and every value read must be finite.
  const std::string ase = Ase({Block(0xC001, Name(u"Brand")), Color(u"A", "LAB ", {0.5f, 10, 20}),
                               Color(u"B", "CMYK", {1, 0, 0, 0}), Block(0xC002, "")});
  const std::string cgats = "CTI3\nDEVICE_CLASS \"OUTPUT\"\n" + Spectral("SPEC_", 380, 730, 10, 100);
  std::mt19937 rng(20);
  for (const std::string* seed : {&ase, &cgats}) {
    for (int round = 0; round < 3000; ++round) {
      std::string d = *seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !d.empty(); ++e) {
        std::size_t at = rng() % d.size();
        switch (rng() % 4) {
          case 0: d[at] = static_cast<char>(rng()); break;
          case 1: d.erase(at, 1 + rng() % 8); break;
          // The literal has 9 characters before its terminator, so rng() % 9 picks only among
          // them.
          case 2: d.insert(at, 1, static_cast<char>("\"#\n 0.-e\xff"[rng() % 9])); break;
          default: d.resize(at); break;
        }
      }
      SwatchFile f;
      std::string error;
      bool ok = exchange::ReadSwatchFile(d, f, error);
      EXPECT_TRUE(ok || !error.empty());
      for (const auto& s : f.swatches)
        for (double v : s.values) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

TEST(SwatchNames, CleanTextKeepsUnicodeAndReadsStrayBytesAsLatin1) {
  using exchange::detail::CleanText;
  EXPECT_EQ(CleanText("Gr\xc3\xbcn"), "Gr\xc3\xbcn");
  EXPECT_EQ(CleanText("Gr\xfcn"), "Gr\xc3\xbcn");            // Latin-1 u umlaut
  EXPECT_EQ(CleanText("a\tb\nc\x7f"), "a b c ");             // controls become blanks
  EXPECT_EQ(CleanText("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");  // an encoded surrogate is no UTF-8
  EXPECT_EQ(CleanText("\xef\xbf\xbe"), "\xef\xbf\xbd");      // U+FFFE
  // Utf16 turns UTF-8 into UTF-16, where a character outside the basic plane becomes two units.
  EXPECT_EQ(exchange::detail::Utf16("A\xf0\x9f\x8e\xa8"), u"A\U0001F3A8");
}

}  // namespace
