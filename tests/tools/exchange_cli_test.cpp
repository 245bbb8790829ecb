// tintora book export / book import, run as a user would: a service-style
// library (measured inks with ladders on white, grey and black, and color
// inks) and a book of hand-made inks go out as CxF3, CGATS and Adobe Swatch
// Exchange, are read by an independent tool (ArgyllCMS's spec2cie) or reader,
// and come back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CxF/CxF3.h"
#include "CxF/ServiceExtension.h"
#include "REUSE/files.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using tintora_test::Result;
using tintora_test::SplitRows;

// The generated library holds 4 spot inks with 5 tints each plus 3 color inks, so books made from
// it hold 7 inks.
constexpr int kSpotInks = 4, kTints = 5, kColorInks = 3;

class ExchangeCli : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // A fixed seed makes the generated library the same on every run. The GUI name given at import
    // later appears as the CxF library name and the ASE group.
    lib_ = Path("lib.cxf");
    auto gen = tintora_test::Run({"--inks", std::to_string(kSpotInks), "--tints", std::to_string(kTints),
                                  "--color-inks", std::to_string(kColorInks), "--seed", "20", "--out", lib_},
                                 {}, "tintora-libgen");
    ASSERT_EQ(gen.status, 0) << gen.err;
    auto imp = T({"cxf", "import", lib_, "--book", "Lib", "--gui-name", "Spot Library"});
    ASSERT_EQ(imp.status, 0) << imp.err;
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  Result Ok(std::vector<std::string> args) {
    // Records a failure but still returns the result, so a test can go on and show more of what
    // went wrong.
    auto r = T(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  // The book's file and its tint-and-overprint file, as stored.
  nlohmann::json BookFile(const std::string& book, const char* folder = "inks") {
    // Reads the stored JSON at `w/idb/<folder>/<book>.json` under the root. A missing file is a
    // failure and yields a null JSON value.
    auto text = km::ReadFile((Root() / "w" / "idb" / folder / (book + ".json")).string());
    EXPECT_TRUE(text) << book;
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  // name -> L a b as `book show` prints them.
  std::vector<std::vector<std::string>> Show(const std::string& book) { return SplitRows(Ok({"book", "show", book}).out); }

  // A book of hand-made inks: CIELAB, display RGB, CMYK of the library's
  // profile, a spectrum; names with quotes and beyond ASCII.
  void MakeMixedBook() {
    Ok({"book", "create", "Mixed", "--gui-name", "Hand \"made\""});
    // The names use quotes and UTF-8 escape bytes. Each ink is defined through a different
    // process: Lab, calibrator RGB, a CMYK profile and a spectrum.
    Ok({"book", "add-ink", "Mixed", "Gr\xc3\xbcn \"Spezial\" 1", "--process", "lab", "52.25", "-30.5", "20.125"});
    Ok({"book", "add-ink", "Mixed", "Screen Red", "--process", "calibrator", "1", "0.1", "0.15"});
    Ok({"book", "add-ink", "Mixed", "Press Blue", "--process", "ISOCoated_v2_eci.icc", "1", "0.6", "0", "0.1"});
    std::vector<std::string> leaf = {"book", "add-ink", "Mixed", "Leaf \xe6\x9c\xa8", "--process", "spec"};
    // 36 values form a bell around index 15 with width 6, rising from 0.05 to a peak of 0.45. At i
    // = 21 the value is 0.05 + 0.4·e⁻¹ ≈ 0.197.
    for (int i = 0; i < 36; ++i) leaf.push_back(std::to_string(0.05 + 0.4 * std::exp(-std::pow((i - 15) / 6.0, 2))));
    Ok(leaf);
  }

  std::string lib_;
};

void ExpectSameLab(const std::vector<std::vector<std::string>>& a, const std::vector<std::vector<std::string>>& b,
                   double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i][3], b[i][3]);  // name, in the same order
    for (int k = 5; k < 8; ++k) EXPECT_NEAR(std::stod(a[i][k]), std::stod(b[i][k]), tolerance) << a[i][3];
  }
}

TEST_F(ExchangeCli, CxfExportReadsBackToTheSameInksLaddersAndPositions) {
  auto r = Ok({"book", "export", "Lib", "--cxf", Path("out.cxf")});
  // Export prints the path, the format and the ink count, tab-separated: 4 + 3 = 7.
  EXPECT_EQ(r.out, Path("out.cxf") + "\tcxf\t" + std::to_string(kSpotInks + kColorInks) + "\n");

  // What the document carries: spectra and Lab per object, the ladders, the extension.
  auto doc = km::ReadFile(Path("out.cxf"));
  ASSERT_TRUE(doc);
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(*doc, cxf), cc::kParseOk);
  // Each spot ink has 5 tints on each of three backgrounds, plus one object per color ink: 4·5·3 +
  // 3 = 63.
  ASSERT_EQ(cxf.objects.size(), static_cast<std::size_t>(kSpotInks * kTints * 3 + kColorInks));
  for (const auto& o : cxf.objects) {
    // Every object carries exactly two values, the spectrum first and then Lab.
    ASSERT_EQ(o.colorValues.items.size(), 2u) << o.Name;
    EXPECT_TRUE(std::holds_alternative<cc::ReflectanceSpectrum>(o.colorValues.items[0]));
    EXPECT_TRUE(std::holds_alternative<cc::ColorCIELab>(o.colorValues.items[1]));
  }
  ASSERT_TRUE(cxf.FindCustomResource("SpotInkCharacterisation"));
  const cc::CustomResource* ext = cxf.FindCustomResource("Tintora");
  ASSERT_TRUE(ext);
  tn::c_Tintora tintora;
  ASSERT_EQ(tn::Parse(ext->xml, tintora), tn::kExtOk);
  EXPECT_EQ(tintora.Library().name, "Spot Library");
  EXPECT_EQ(tintora.Library().ColorCount(), static_cast<std::size_t>(kSpotInks + kColorInks));

  ASSERT_EQ(Ok({"cxf", "import", Path("out.cxf"), "--book", "Back"}).out, "Back\t7\n");
  ExpectSameLab(Show("Lib"), Show("Back"), 0.01);
  // The stored inks are the same to the last digit: names, positions, kinds,
  // solids, measurement conditions, and every tint on every background.
  auto a = BookFile("Lib"), b = BookFile("Back");
  EXPECT_EQ(a["inks"], b["inks"]);
  EXPECT_EQ(a["dimensions"], b["dimensions"]);
  auto ta = BookFile("Lib", "tintsandoverprints"), tb = BookFile("Back", "tintsandoverprints");
  // Only the 4 spot inks have tint-and-overprint data. The 3 color inks have none.
  EXPECT_EQ(ta["tintAndOverprintData"].size(), static_cast<std::size_t>(kSpotInks));
  EXPECT_EQ(ta, tb);
}

TEST_F(ExchangeCli, CxfExportKeepsTheProcessesOfColorInks) {
  MakeMixedBook();
  Ok({"book", "export", "Mixed", "--cxf", Path("mixed.cxf")});
  Ok({"cxf", "import", Path("mixed.cxf"), "--book", "Back"});
  ExpectSameLab(Show("Mixed"), Show("Back"), 0.01);
  auto a = BookFile("Mixed")["inks"], b = BookFile("Back")["inks"];
  ASSERT_EQ(a.size(), 4u);
  // Each ink must keep its key in the re-imported book and match on each listed member.
  for (auto& [key, ink] : a.items()) {
    ASSERT_TRUE(b.contains(key)) << key;
    for (const char* member : {"inkName", "position", "entranceProfile", "solidValues", "inkDefinition"})
      EXPECT_EQ(ink[member], b[key][member]) << key << " " << member;
  }
}

// Fields of a CGATS file's data, by field name, one map per set.
std::vector<std::map<std::string, std::string>> CgatsSets(const std::string& text) {
  std::vector<std::string> fields;
  std::vector<std::map<std::string, std::string>> sets;
  std::istringstream in(text);
  bool data = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SAMPLE_ID", 0) == 0) {
      std::istringstream ls(line);
      for (std::string w; ls >> w;) fields.push_back(w);
    } else if (line == "BEGIN_DATA") {
      data = true;
    } else if (line == "END_DATA") {
      data = false;
    } else if (data) {
      std::map<std::string, std::string> set;
      std::size_t f = 0;
      // Words are separated by spaces. Words beyond the field count are dropped, and fields with
      // no word stay absent from the map.
      for (std::size_t i = 0; i < line.size() && f < fields.size();) {
        if (line[i] == ' ') {
          ++i;
          continue;
        }
        std::string word;
        // A quoted word may hold spaces, and a doubled quote stands for one quote. For example,
        // `"A ""b"""` reads as `A "b"`.
        if (line[i] == '"') {
          for (++i; i < line.size(); ++i) {
            if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
              word += '"';
              ++i;
            } else if (line[i] == '"') {
              ++i;
              break;
            } else {
              word += line[i];
            }
          }
        } else {
          while (i < line.size() && line[i] != ' ') word += line[i++];
        }
        set[fields[f++]] = word;
      }
      sets.push_back(set);
    }
  }
  return sets;
}

TEST_F(ExchangeCli, CgatsExportGivesArgyllTheSameLabAndReadsBack) {
  // The reference tool comes with ./run test's packages: its absence is a failure.
  ASSERT_EQ(std::system("command -v spec2cie >/dev/null 2>&1"), 0) << "ArgyllCMS (spec2cie) is not installed";
  Ok({"book", "export", "Lib", "--cgats", Path("lib.ti3")});
  auto text = km::ReadFile(Path("lib.ti3"));
  ASSERT_TRUE(text);
  // `rfind` at position 0 checks that the file starts with the CTI3 line. Both SPEC_380 and
  // SPEC_730 must be present, so the spectra span that range.
  EXPECT_EQ(text->rfind("CTI3\n", 0), 0u);
  auto own = CgatsSets(*text);
  auto show = Show("Lib");
  ASSERT_EQ(own.size(), show.size());
  ASSERT_EQ(own[0].count("SPEC_380") + own[0].count("SPEC_730"), 2u);

  std::string out = Path("argyll.ti3");
  std::string cmd = "spec2cie -n '" + Path("lib.ti3") + "' '" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto argyll = CgatsSets(*km::ReadFile(out));
  ASSERT_EQ(argyll.size(), show.size());
  std::string pairs;
  for (std::size_t i = 0; i < show.size(); ++i) {
    EXPECT_EQ(own[i]["SAMPLE_NAME"], show[i][3]);
    EXPECT_EQ(argyll[i]["SAMPLE_NAME"], show[i][3]);
    // The Lab fields are compared as text, so the export must format them exactly as `book show`
    // prints them.
    EXPECT_EQ(own[i]["LAB_L"] + own[i]["LAB_A"] + own[i]["LAB_B"], show[i][5] + show[i][6] + show[i][7]);
    // Each line holds spec2cie's Lab followed by the book's Lab. `color de --formula 2` reads
    // these pairs from standard input ("-") and prints one difference per line, first column.
    pairs += argyll[i]["LAB_L"] + " " + argyll[i]["LAB_A"] + " " + argyll[i]["LAB_B"] + " " + show[i][5] + " " +
             show[i][6] + " " + show[i][7] + "\n";
  }
  // CIEDE2000 between ArgyllCMS's Lab from the spectra and the book's: what
  // is left is the 10 nm weighting here against Argyll's finer integration.
  auto de = SplitRows(T({"color", "de", "--formula", "2", "-"}, pairs).out);
  ASSERT_EQ(de.size(), show.size());
  for (std::size_t i = 0; i < de.size(); ++i) EXPECT_LT(std::stod(de[i][0]), 0.1) << show[i][3];

  ASSERT_EQ(Ok({"book", "import", Path("lib.ti3"), "--book", "FromCgats"}).out, "FromCgats\t7\n");
  ExpectSameLab(show, Show("FromCgats"), 0.01);
  const auto fromCgats = BookFile("FromCgats");
  for (const auto& [key, ink] : fromCgats["inks"].items()) {
    // Importing from CGATS keeps the spectra, so each ink is defined from its spectrum as a solid.
    EXPECT_EQ(ink["entranceProfile"], "spec") << key;  // the spectra, not the Lab
    EXPECT_EQ(ink["inkDefinition"], "solid") << key;
  }
}

// ---- an independent reader of Adobe Swatch Exchange files

struct AseEntry {
  // `name` holds UTF-16 units without the terminating zero, `model` holds the four model bytes,
  // and `type` is the trailing 16-bit value.
  std::u16string name;
  std::string model;
  std::vector<float> values;
  int type = -1;
};

struct AseFile {
  int major = -1, minor = -1;
  // `blocks` is the count from the header. It is checked against what follows only through the
  // final length check in `ParseAse`.
  std::uint32_t blocks = 0;
  std::vector<std::u16string> groups;
  std::vector<AseEntry> entries;
  int groupEnds = 0;
  bool terminated = true;  // every name ends with a zero unit
};

AseFile ParseAse(const std::string& d) {
  AseFile f;
  // All numbers are big-endian. `at()` throws `std::out_of_range` on a read past the end, so a
  // short file aborts the test instead of reading stray memory.
  auto u16 = [&](std::size_t p) { return static_cast<unsigned>(static_cast<unsigned char>(d.at(p)) << 8 | static_cast<unsigned char>(d.at(p + 1))); };
  auto u32 = [&](std::size_t p) { return static_cast<std::uint32_t>(u16(p)) << 16 | u16(p + 2); };
  // A missing "ASEF" signature returns the defaults, with major and minor at -1.
  if (d.substr(0, 4) != "ASEF") return f;
  f.major = static_cast<int>(u16(4));
  f.minor = static_cast<int>(u16(6));
  f.blocks = u32(8);
  std::size_t p = 12;
  // The 16-bit count includes the terminator. For example, "Ab" is stored as count 3 with units
  // 'A', 'b', 0, and `q` moves 2 + 6 = 8 bytes. A missing final zero clears `terminated`.
  auto name = [&](std::size_t& q) {
    std::size_t n = u16(q);
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u16(q + 2 + 2 * i)));
    q += 2 + 2 * n;
    if (s.empty() || s.back() != 0) f.terminated = false;
    if (!s.empty()) s.pop_back();
    return s;
  };
  for (std::uint32_t b = 0; b < f.blocks; ++b) {
    unsigned type = u16(p);
    std::size_t len = u32(p + 2), q = p + 6;
    // 0xC001 opens a group and holds its name, 0xC002 closes one, and 0x0001 is a color entry.
    // Other types are skipped by their length.
    if (type == 0xC001) f.groups.push_back(name(q));
    if (type == 0xC002) ++f.groupEnds;
    if (type == 0x0001) {
      AseEntry e;
      e.name = name(q);
      e.model = d.substr(q, 4);
      q += 4;
      // CMYK has four values and any other model has three, each a 32-bit float.
      for (int i = 0; i < (e.model == "CMYK" ? 4 : 3); ++i, q += 4) {
        std::uint32_t bits = u32(q);
        float v;
        // The bits are assembled big-endian and then copied into a float, which reads them as IEEE
        // single precision.
        std::memcpy(&v, &bits, 4);
        e.values.push_back(v);
      }
      e.type = static_cast<int>(u16(q));
      f.entries.push_back(e);
    }
    // The position moves by the block's declared length, not by what was parsed, so a length that
    // disagrees with the contents throws off the blocks that follow.
    p += 6 + len;
  }
  // After the announced number of blocks, the file must end exactly, with nothing missing and
  // nothing extra.
  EXPECT_EQ(p, d.size()) << "bytes after the announced blocks";
  return f;
}

// Widens each byte to one unit, which is correct only for ASCII text.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST_F(ExchangeCli, AseExportIsVersionOneWithOneSpotLabEntryPerInkAndReadsBack) {
  Ok({"book", "export", "Lib", "--ase", Path("lib.ase")});
  auto data = km::ReadFile(Path("lib.ase"));
  ASSERT_TRUE(data);
  AseFile f = ParseAse(*data);
  EXPECT_EQ(f.major, 1);
  EXPECT_EQ(f.minor, 0);
  auto show = Show("Lib");
  // There is one block per ink, plus the group start and the group end.
  EXPECT_EQ(f.blocks, show.size() + 2);
  ASSERT_EQ(f.groups, std::vector<std::u16string>{U16("Spot Library")});
  EXPECT_EQ(f.groupEnds, 1);
  EXPECT_TRUE(f.terminated);
  ASSERT_EQ(f.entries.size(), show.size());
  for (std::size_t i = 0; i < show.size(); ++i) {
    const AseEntry& e = f.entries[i];
    EXPECT_EQ(e.name, U16(show[i][3]));
    EXPECT_EQ(e.model, "LAB ");
    EXPECT_EQ(e.type, 1);  // spot
    // L is stored from 0 to 1 and is compared after scaling by 100. a and b are stored on their
    // own scale.
    EXPECT_NEAR(e.values[0] * 100.0, std::stod(show[i][5]), 1e-3);
    EXPECT_NEAR(e.values[1], std::stod(show[i][6]), 1e-3);
    EXPECT_NEAR(e.values[2], std::stod(show[i][7]), 1e-3);
  }
  ASSERT_EQ(Ok({"book", "import", Path("lib.ase"), "--book", "FromAse", "--gui-name", "From ASE"}).out,
            "FromAse\t7\n");
  ExpectSameLab(show, Show("FromAse"), 0.01);
  // `--rdb` stores the imported book in the rdb format, as the list line below shows.
  Ok({"book", "import", Path("lib.ase"), "--book", "FromAseRdb", "--rdb"});  // read back as type 1
  ExpectSameLab(show, Show("FromAseRdb"), 0.01);
  const std::string list = Ok({"book", "list"}).out;
  // Without `--gui-name`, the listed GUI name is the book name.
  EXPECT_NE(list.find("FromAse\tFrom ASE\t0\tjson\t0\t7\n"), std::string::npos) << list;
  EXPECT_NE(list.find("FromAseRdb\tFromAseRdb\t1\trdb\t0\t7\n"), std::string::npos) << list;
  const auto fromAse = BookFile("FromAse");
  for (const auto& [key, ink] : fromAse["inks"].items()) EXPECT_EQ(ink["entranceProfile"], "lab") << key;
}

TEST_F(ExchangeCli, NamesBeyondAsciiAndQuotesSurviveEveryFormat) {
  MakeMixedBook();
  auto show = Show("Mixed");
  for (const char* format : {"--ase", "--cgats", "--cxf"}) {
    // Each format yields a file name such as "mixed--ase" and a book such as "Back--ase". A CxF
    // file is read back with `cxf import` and the others with `book import`.
    std::string file = Path(std::string("mixed") + format), book = std::string("Back") + format;
    Ok({"book", "export", "Mixed", format, file});
    Ok({std::string(format) == "--cxf" ? "cxf" : "book", "import", file, "--book", book});
    ExpectSameLab(show, Show(book), 0.01);
  }
  AseFile f = ParseAse(*km::ReadFile(Path("mixed--ase")));
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0], U16("Hand \"made\""));
  // Entry 3 is the fourth ink added, so entries follow the book's order.
  EXPECT_EQ(f.entries.at(3).name, u"Leaf \u6728");
}

TEST_F(ExchangeCli, FailuresNameTheProblemAndLeaveNothingBehind) {
  Ok({"book", "export", "Lib", "--ase", Path("good.ase")});
  const std::string good = *km::ReadFile(Path("good.ase"));
  // `cut.ase` loses its last 10 bytes. `empty.ase` keeps only the 12-byte header with its block
  // count set to zero. `bad.ti3` holds 3 data values for 4 fields. `keep.ase` must survive a
  // failed export.
  km::WriteFileAtomically(Path("cut.ase"), good.substr(0, good.size() - 10));
  km::WriteFileAtomically(Path("empty.ase"), good.substr(0, 12).replace(8, 4, std::string(4, '\0')));
  km::WriteFileAtomically(Path("bad.ti3"), "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_NAME LAB_L LAB_A LAB_B\n"
                                           "END_DATA_FORMAT\nBEGIN_DATA\n\"a\" 50 0\nEND_DATA\n");
  km::WriteFileAtomically(Path("picture.png"), "\x89PNG\r\n\x1a\n....");
  km::WriteFileAtomically(Path("keep.ase"), "old content");
  const std::string listBefore = Ok({"book", "list"}).out;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"book", "export", "Nothing", "--ase", Path("keep.ase")}, 1, "no ink book named \"Nothing\""},
      {{"book", "export", "Lib"}, 2, "export needs --cxf FILE, --cgats FILE or --ase FILE"},
      {{"book", "export", "Lib", "--ase", Path("a.ase"), "--cgats", Path("a.ti3")}, 2, "one of"},
      {{"book", "export", "Lib", "--cxf", Path("no/such/folder/a.cxf")}, 1, "cannot write"},
      {{"book", "import", Path("missing.ase")}, 1, "cannot read"},
      {{"book", "import", Path("cut.ase")}, 1, "bytes long but only"},
      {{"book", "import", Path("empty.ase")}, 1, "holds no colors to import"},
      {{"book", "import", Path("bad.ti3")}, 1, "bad.ti3: the data hold 3 values, not a whole number of sets"},
      {{"book", "import", Path("picture.png")}, 1, "neither an Adobe Swatch Exchange file"},
      {{"book", "import", Path("good.ase"), "--book", "lib"}, 1, "an ink book named \"lib\" exists already"},
      {{"book", "import"}, 2, "missing FILE"},
  };
  for (const auto& c : cases) {
    // Each failure must give its status and an error containing its message: 2 for misuse and 1
    // for a file or book problem.
    auto r = T(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // After every failure the book list is unchanged, `keep.ase` keeps its old content, and no
  // output file was created.
  EXPECT_EQ(Ok({"book", "list"}).out, listBefore);  // no book half-made, no temporary book left
  EXPECT_EQ(*km::ReadFile(Path("keep.ase")), "old content");
  EXPECT_FALSE(fs::exists(Path("a.ase")) || fs::exists(Path("a.ti3")));
}

TEST_F(ExchangeCli, HelpListsTheExchangeCommands) {
  auto help = Ok({"help"}).out;
  // Both usage lines must appear verbatim in the help text.
  EXPECT_NE(help.find("book export BOOK --cxf FILE | --cgats FILE | --ase FILE"), std::string::npos);
  EXPECT_NE(help.find("book import FILE [--book NAME] [--gui-name NAME] [--rdb]"), std::string::npos);
}

}  // namespace
