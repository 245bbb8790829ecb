// JSON ink books: packing, rounding, the files member for member, bad input,
// versions, backups, locks, crashes during a save and concurrent writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "CMS/InkBook.h"
#include "CMS/TIDB.h"
#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "cms_test_util.h"

namespace {

using cms_test::Messages;
using cms_test::TempDir;
using nlohmann::json;

// Builds the path of a book file in the writable tree; callers pass the name already escaped as
// the library stores it, and ext picks the main file or its bck, tmp or lock companion.
std::string BookFile(const TempDir& d, const std::string& escaped, const std::string& ext = "json") {
  return d.Sub("w/idb/inks/" + escaped + "." + ext);
}
// Path of the separate file that holds a book's packed tint and overprint strings, kept beside the
// book file under the same escaped name.
std::string TintFile(const TempDir& d, const std::string& escaped) {
  return d.Sub("w/idb/tintsandoverprints/" + escaped + ".json");
}
// A missing file fails the expectation and yields a null json value instead of a parse exception,
// so the test goes on and reports each later mismatch.
json ReadJson(const std::string& path) {
  auto t = km::ReadFile(path);
  EXPECT_TRUE(t) << path;
  return t ? json::parse(*t) : json();
}

// Makes one record per value, each a flat spectrum of kSpectralBands equal values under process
// "spec", so a check on one band stands for every band.
std::vector<TColorRecord> Flats(std::initializer_list<double> vs) {
  std::vector<TColorRecord> out;
  for (double v : vs) out.push_back({{}, "spec", std::vector<double>(kSpectralBands, v)});
  return out;
}

// Sets an environment variable for one scope with overwrite on, and unsets it on exit rather than
// restoring an earlier value.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedSetting() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const char* name_;
};

TEST(InkJsonPacking, ValuesPackIntoTwoCharacters) {
  // Worked example: 0.5 scales to code 500, the low character is 40 + 500 % 64 = 92 and the high
  // one is 40 + 500 / 64 = 47.
  std::string p = PackInkValue(0.5);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(static_cast<int>(p[0]), 40 + 500 % 64);
  EXPECT_EQ(static_cast<int>(p[1]), 47);
  // 2.5 scales to 2500 and is cut to 2000, the same code that 2.0 gives.
  EXPECT_EQ(PackInkValue(2.5), PackInkValue(2.0));  // capped at 2000
  EXPECT_EQ(PackInkValue(50 / 100.0), p);           // a 50 % tint packs like 0.5
  EXPECT_EQ(PackInkValue(0.0005), PackInkValue(0.001));  // halves away from zero
  std::vector<double> back;
  // Three two-character codes laid end to end unpack in order; every value here is a whole
  // thousandth, so it comes back exactly.
  ASSERT_TRUE(UnpackInkValues(PackInkValue(0.123) + PackInkValue(2.0) + PackInkValue(0.0), back));
  EXPECT_EQ(back, (std::vector<double>{0.123, 2.0, 0.0}));

  std::string why;
  // Three characters cannot be whole pairs, so the unpacker refuses them and writes its reason
  // into why.
  EXPECT_FALSE(UnpackInkValues("abc", back, &why));
  EXPECT_NE(why.find("odd length"), std::string::npos);
  EXPECT_FALSE(UnpackInkValues("(!", back, &why));  // '!' lies below the code range
  EXPECT_NE(why.find("code range"), std::string::npos);
  // Byte 127 lies above the highest character a code can use, 40 + 63 = 103.
  EXPECT_FALSE(UnpackInkValues("(\x7f", back, &why));
}

// Every value packs as the nearest code with halves away from zero, as
// std::lround rounds; a whole spectrum packs as its values one by one.
TEST(InkJsonPacking, CodesAreTheRoundedThousandths) {
  // Edge cases for the reference formula below: negatives and negative zero clamp to 0, 1e300 and
  // 2.0005 clamp to 2000, and NaN is treated as 0.
  std::vector<double> values = {-1.0, -0.0, 0.0, 1e-9, 2.0, 2.0005, 1e300, std::nan("")};
  for (int k = 0; k <= 2000; ++k) {
    values.push_back((k + 0.5) / 1000.0);
    // Each exact half-thousandth is paired with the double just below it, so both sides of every
    // rounding boundary from 0 to 2000 get checked.
    values.push_back(std::nextafter((k + 0.5) / 1000.0, 0.0));
  }
  // A fixed seed keeps the 100000 random values, which also stray below 0 and above 2, the same on
  // every run.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> any(-0.5, 2.5);
  for (int i = 0; i < 100000; ++i) values.push_back(any(rng));
  std::string all;
  for (double v : values) {
    // Reference packing: NaN becomes 0, then scale by 1000 and clamp to 0..2000, so n fits in two
    // base-64 digits, each offset by 40.
    double scaled = std::isnan(v) ? 0.0 : std::clamp(v * 1000.0, 0.0, 2000.0);
    long n = std::lround(scaled);
    std::string want = {static_cast<char>(40 + n % 64), static_cast<char>(40 + (n / 64) % 64)};
    ASSERT_EQ(PackInkValue(v), want) << v;
    all += want;
  }
  std::string packed;
  // The bulk packer must give exactly the per-value codes concatenated, including for NaN and
  // out-of-range values.
  PackInkValues(values.data(), values.size(), packed);
  EXPECT_EQ(packed, all);
}

TEST(InkJsonPacking, RoundsHalfAwayFromZero) {
  EXPECT_DOUBLE_EQ(RoundInkValue(0.12345), 0.123);
  // Half away from zero holds for negatives too: -0.0005 rounds to -0.001, not to zero.
  EXPECT_DOUBLE_EQ(RoundInkValue(-0.0005), -0.001);
  EXPECT_DOUBLE_EQ(RoundInkValue(0.0005), 0.001);
  EXPECT_DOUBLE_EQ(RoundInkValue(2.0), 2.0);
}

// Each test gets its own temporary directory and a library opened on it; dir is declared first so
// it exists before ctx is initialised from its path.
class InkJson : public ::testing::Test {
 protected:
  TempDir dir;
  TIDB_Context ctx = TIDB_OpenLibrary(dir.Path());
};

TEST_F(InkJson, CreatedBookFilesAndRegistry) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Cloud Lib", "Cloud Library", 2, 4, 5, 3, true, nullptr), 0);
  // The space in the book name is escaped as %20 in the file name.
  json b = ReadJson(BookFile(dir, "Cloud%20Lib"));
  EXPECT_EQ(b["bookName"], "Cloud Lib");
  EXPECT_EQ(b["guiName"], "Cloud Library");
  EXPECT_EQ(b["dimensions"], json::array({2, 4, 5}));
  EXPECT_EQ(b["versionNumber"], 17000);
  EXPECT_EQ(b["measurementCondition"], "");
  EXPECT_EQ(b["writeProtected"], true);
  EXPECT_EQ(b["origin"], 3);
  EXPECT_EQ(b["inks"], json::object());
  // Exactly the eight members checked above, nothing more.
  EXPECT_EQ(b.size(), 8u);
  // A new book also gets an empty tint file holding only the top-level object.
  EXPECT_EQ(ReadJson(TintFile(dir, "Cloud%20Lib")), json::parse(R"({"tintAndOverprintData":{}})"));

  auto reg = km::ReadFile(dir.Sub("w/idb/inkbooks.json"));
  ASSERT_TRUE(reg);
  // The registry is written with indentation, so a newline followed by two spaces comes before its
  // top key.
  EXPECT_NE(reg->find("\n  \"inkBooks\""), std::string::npos) << "the registry is indented";
  json r = json::parse(*reg);
  // Registry keys are the lowercased book name, while bookName keeps the original case.
  EXPECT_EQ(r["inkBooks"]["cloud lib"]["bookName"], "Cloud Lib");

  ASSERT_EQ(TIDB_CreateBook(ctx, "Plain", nullptr, 1, 4, 5, 1, true, nullptr), 0);
  json p = ReadJson(BookFile(dir, "Plain"));
  // A null GUI name falls back to the book name.
  EXPECT_EQ(p["guiName"], "Plain");
  EXPECT_EQ(p["writeProtected"], false);
  auto text = km::ReadFile(BookFile(dir, "Plain"));
  EXPECT_EQ(text->find('\n'), std::string::npos) << "book files are not indented";
}

TEST_F(InkJson, InksAreWrittenMemberForMember) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Book", "", 1, 4, 5, 1, true, nullptr), 0);
  // Solid values are stored rounded to thousandths: 50.12345 becomes 50.123 and -0.0005 becomes
  // -0.001.
  const double lab[] = {50.12345, -0.0005, 3.0};
  TInk col = TIDB_NewColorInk(ctx, "lab", lab, 3, 0.45678, "Red 032", 0, "M1");
  ASSERT_TRUE(col);
  ASSERT_EQ(TIDB_AddInk(ctx, "Book", 0, 1, 2, col, "Red 032", false), 0);

  const double pct[] = {100, 50, 0};
  auto w = Flats({0.2, 0.5, 0.9}), g = Flats({0.1, 0.3, 0.4}), k = Flats({0.01, 0.02, 0.05});
  // The first white band gets a value with more than three decimals to check that the stored solid
  // is rounded.
  w[0].values[0] = 0.12345;
  // Positions of -1 ask the book to choose a place; the three coverages give three levels with
  // white, grey and black spectra each.
  ASSERT_EQ(TIDB_AddRealInk(ctx, "Book", -1, -1, -1, 3, pct, w.data(), g.data(), k.data(), "Spot A", false, "M2"), 0);
  // The final true marks a linework ink, which carries only white spectra.
  TInk lw("Line B", "Book", 3, pct, w.data(), g.data(), k.data(), true);
  ASSERT_EQ(TIDB_AddInk(ctx, "Book", -1, -1, -1, lw, "Line B", false), 0);
  // The book file is only checked after an explicit flush.
  ASSERT_EQ(TIDB_FlushBook(ctx, "Book"), 0);

  json b = ReadJson(BookFile(dir, "Book"));
  // Ink keys are lowercased names, the same scheme as the registry.
  const json& red = b["inks"]["red 032"];
  EXPECT_EQ(red["inkName"], "Red 032");
  EXPECT_EQ(red["position"], json::array({0, 1, 2}));
  EXPECT_EQ(red["inkDefinition"], "solid");
  EXPECT_EQ(red["entranceProfile"], "lab");
  EXPECT_EQ(red["solidValues"], json::array({50.123, -0.001, 3.0}));
  // Opacity is rounded like the solid values: 0.45678 becomes 0.457.
  EXPECT_EQ(red["opacity"], 0.457);
  EXPECT_EQ(red["mc"], "M1");
  EXPECT_EQ(red["edited"], false);
  // A color ink without an abbreviation writes no abbr member, leaving the eight counted on the
  // next line.
  EXPECT_FALSE(red.contains("abbr"));
  EXPECT_EQ(red.size(), 8u);

  const json& spot = b["inks"]["spot a"];
  EXPECT_EQ(spot["inkDefinition"], "solidTintsAndOverprints");
  EXPECT_EQ(spot["entranceProfile"], "spec");
  EXPECT_EQ(spot["position"], json::array({0, 1, 3}));  // the free place after the last ink
  // A measured ink's solid is its full spectrum, one value per band.
  ASSERT_EQ(spot["solidValues"].size(), 36u);
  EXPECT_EQ(spot["solidValues"][0], 0.123);
  EXPECT_EQ(spot["mc"], "M2");
  EXPECT_EQ(b["inks"]["line b"]["inkDefinition"], "solidAndTints");

  json t = ReadJson(TintFile(dir, "Book"));
  const json& td = t["tintAndOverprintData"];
  // A color ink has no ladder, so it gets no entry in the tint file.
  EXPECT_FALSE(td.contains("red 032"));
  // The coverages 100, 50 and 0 are stored as fractions 1.0, 0.5 and 0.0, each packed as two
  // characters.
  EXPECT_EQ(td["spot a"]["tint"], PackInkValue(1.0) + PackInkValue(0.5) + PackInkValue(0.0));
  std::string spec = td["spot a"]["spec"];
  // 36 bands at two characters each make 72 characters per spectrum; each level holds white, grey
  // and black, so grey starts at offset 72 and black at 144.
  ASSERT_EQ(spec.size(), 3u * 3u * 72u);  // white, grey, black per level
  EXPECT_EQ(spec.substr(0, 2), PackInkValue(0.12345));
  EXPECT_EQ(spec.substr(72, 2), PackInkValue(0.1));   // grey of level 0
  EXPECT_EQ(spec.substr(144, 2), PackInkValue(0.01));  // black of level 0
  // Linework stores white spectra only: 3 levels of 72 characters.
  EXPECT_EQ(std::string(td["line b"]["spec"]).size(), 3u * 72u);

  // Read back in a fresh library.
  auto ctx2 = TIDB_OpenLibrary(dir.Path());
  // A second context reads the files from disk; book and ink names are matched without regard to
  // case.
  EXPECT_EQ(TIDB_GetNrOfInks(ctx2, "book"), 3);
  TInk r = TIDB_GetInkByName(ctx2, "Book", "RED 032");
  ASSERT_TRUE(r);
  EXPECT_STREQ(r.GetName(), "Red 032");
  EXPECT_EQ(r.GetType(), kInkTypeColor);
  // Lookup by position finds the spot ink at the place chosen for it on write.
  TInk s = TIDB_GetInk(ctx2, "Book", 0, 1, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.GetType(), kInkTypeRaster);
  ASSERT_EQ(s.GetNrOfTints(), 3);
  // Tint values are read back as fractions; the middle of the three is 0.5.
  EXPECT_DOUBLE_EQ(s.GetTintValue(1), 0.5);
  EXPECT_DOUBLE_EQ(s.GetBlack()->values[0], 0.05);
  EXPECT_EQ(TIDB_GetInkByName(ctx2, "Book", "line b").GetType(), kInkTypeLineWork);

  // Asked for smart colors, the reader makes every measured ink one.
  auto ctx3 = TIDB_OpenLibrary(dir.Path());
  // The option is set on a fresh context, before the book is loaded, so it takes effect while
  // reading.
  ctx3->Database().SetReadSmartColors(true);
  EXPECT_EQ(TIDB_GetInkByName(ctx3, "Book", "spot a").GetType(), kInkTypeSmartColour);
  EXPECT_EQ(TIDB_GetInkByName(ctx3, "Book", "line b").GetType(), kInkTypeSmartColour);
  EXPECT_EQ(TIDB_GetInkByName(ctx3, "Book", "red 032").GetType(), kInkTypeColor);
}

TEST_F(InkJson, AddInkRules) {
  Messages m;
  ASSERT_EQ(TIDB_CreateBook(ctx, "Rules", "", 1, 2, 2, 0, true, nullptr), 0);
  const double v[] = {0.1, 0.2, 0.3};
  TInk a = TIDB_NewColorInk(ctx, "calibrator", v, 3, 0, "A", 0, "");
  EXPECT_EQ(TIDB_AddInk(ctx, "Rules", 0, 0, 0, a, "A", false), 0);
  // Names clash without regard to case, so "a" is refused while "A" exists and replace is false.
  EXPECT_EQ(TIDB_AddInk(ctx, "Rules", 0, 1, 1, a, "a", false), -1) << "same name without replace";
  // With replace on, a new name is still refused on a place that another ink holds.
  EXPECT_EQ(TIDB_AddInk(ctx, "Rules", 0, 0, 0, a, "B", true), -1) << "position held by another ink";
  // Row 2 lies outside a book of two rows.
  EXPECT_EQ(TIDB_AddInk(ctx, "Rules", 0, 2, 0, a, "B", false), -1) << "outside the dimensions";
  // Only the refusal for the position outside the book is checked by its message text.
  EXPECT_TRUE(m.Has("AddInk : Error adding ink B at position 0 2 0 in book Rules"));
  // Replacing an existing name ignores the requested place and keeps the ink where it was, as the
  // lookup at 0 0 0 shows.
  EXPECT_EQ(TIDB_AddInk(ctx, "Rules", 0, 1, 1, a, "A", true), 0) << "replace keeps the old position";
  TInk back = TIDB_GetInk(ctx, "Rules", 0, 0, 0);
  EXPECT_STREQ(back.GetName(), "A");
  int p, r, c;
  // With the only ink at 0 0 0, the free place after it is 0 0 1.
  ASSERT_EQ(TIDB_GetFreePositionAtEnd(ctx, "Rules", &p, &r, &c), 0);
  EXPECT_EQ(std::make_tuple(p, r, c), std::make_tuple(0, 0, 1));
  EXPECT_EQ(TIDB_AddPage(ctx, "Rules"), 0);
  EXPECT_EQ(TIDB_RemoveInk(ctx, "Rules", "a"), 0);
  EXPECT_EQ(TIDB_GetNrOfInks(ctx, "Rules"), 0);
  // A second removal of the same ink fails and logs a message.
  EXPECT_EQ(TIDB_RemoveInk(ctx, "Rules", "a"), -1);
  EXPECT_TRUE(m.Has("RemoveInkFromBook : Can not find ink a in book Rules"));
}

TEST_F(InkJson, BackupKeepsThePreviousVersion) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Bk", "", 1, 4, 5, 0, true, nullptr), 0);
  const double v[] = {50, 0, 0};
  TInk a = TIDB_NewColorInk(ctx, "lab", v, 3, 0, "One", 0, "");
  ASSERT_EQ(TIDB_AddInk(ctx, "Bk", -1, -1, -1, a, "One", false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "Bk"), 0);
  // The contents after the first flush are kept, to compare with the backup made by the second.
  auto first = km::ReadFile(BookFile(dir, "Bk"));
  ASSERT_EQ(TIDB_AddInk(ctx, "Bk", -1, -1, -1, a, "Two", false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "Bk"), 0);
  // Each flush first copies the previous file to .bck, so the backup holds the state with one ink.
  EXPECT_EQ(km::ReadFile(BookFile(dir, "Bk", "bck")), first);
  EXPECT_EQ(ReadJson(BookFile(dir, "Bk"))["inks"].size(), 2u);
  // A successful flush leaves neither its temporary file nor its lock behind.
  EXPECT_FALSE(std::filesystem::exists(BookFile(dir, "Bk", "tmp")));
  EXPECT_FALSE(std::filesystem::exists(BookFile(dir, "Bk", "lock")));
}

// Registers a book whose files the test writes itself.
void Plant(const TempDir& dir, const std::string& name, const std::string& book, const std::string& tints = {}) {
  dir.Write("w/idb/inks/" + name + ".json", book);
  if (!tints.empty()) dir.Write("w/idb/tintsandoverprints/" + name + ".json", tints);
  json reg = json::object();
  if (auto t = km::ReadFile(dir.Sub("w/idb/inkbooks.json"))) reg = json::parse(*t);
  reg["inkBooks"][name] = {{"bookName", name}};
  dir.Write("w/idb/inkbooks.json", reg.dump(2));
}

// Builds a valid book file around the given ink members; extra is spliced in just before the inks
// member so a case can add or override header fields.
std::string Header(const std::string& name, const std::string& inks, const std::string& extra = "") {
  return R"({"bookName":")" + name + R"(","guiName":"g","dimensions":[1,4,5],"versionNumber":17000,)" +
         R"("measurementCondition":"","writeProtected":false,"origin":1)" + extra + R"(,"inks":{)" + inks + "}}";
}

// Each ink's key and inkName are the same string, so only the odd-key case below tests a key that
// differs from the name.
std::string Ink(const std::string& key, const std::string& def, const std::string& pos = "[0,0,0]",
                const std::string& values = "[50,0,0]") {
  return "\"" + key + R"(":{"inkName":")" + key + R"(","position":)" + pos + R"(,"inkDefinition":)" + def +
         R"(,"entranceProfile":"lab","solidValues":)" + values + R"(,"opacity":0.0,"mc":"","edited":false})";
}

TEST_F(InkJson, BadBooksAreRefusedWithMessages) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"notjson", "{ this is not json", "parse error"},
      {"wrongtype", R"({"bookName":7,"dimensions":[1,1,1]})", "type must be string, but is number"},
      {"missing", Header("missing", "").substr(0, 40) + "}", "parse error"},
      {"noinks", R"({"bookName":"noinks","dimensions":[1,4,5],"versionNumber":17000,"writeProtected":false,"origin":1})",
       "key 'inks' not found"},
      {"hugedims", Header("hugedims", "").replace(Header("hugedims", "").find("[1,4,5]"), 7, "[99999999999999,4,5]"),
       "out of range"},
      {"floatdims", Header("floatdims", "").replace(Header("floatdims", "").find("[1,4,5]"), 7, "[1.5,4,5]"),
       "not an integer"},
      {"hugenumber", Header("hugenumber", Ink("a", "\"solid\"", "[0,0,0]", "[1e999,0,0]")), "number overflow"},
      {"array", "[1,2,3]", "not a JSON object"},
      {"empty", "", "not a JSON object"},
  };
  // Every case goes into the same directory and is read by a new library, so each load starts with
  // no cached book.
  for (const auto& c : cases) {
    Messages m;
    Plant(dir, c.name, c.text);
    auto fresh = TIDB_OpenLibrary(dir.Path());
    // A count of -1 means the book could not be loaded at all, which differs from a book that
    // loads with no inks.
    EXPECT_EQ(TIDB_GetNrOfInks(fresh, c.name), -1) << c.name;
    EXPECT_TRUE(m.Has(std::string("TInkDatabase::GetBook : Can not load book ") + c.name)) << c.name << m.All();
    EXPECT_TRUE(m.Has(c.message)) << c.name << "\n" << m.All();
  }
}

TEST_F(InkJson, EveryInkThatReadsIsKeptAndWhatWasOddIsReported) {
  std::string spec36 = "[";
  // A 36-value list, one per spectral band, each 0.5.
  for (int i = 0; i < 36; ++i) spec36 += (i ? ",0.5" : "0.5");
  spec36 += "]";
  std::string inks = Ink("weird", "\"sparkly\"") + "," + Ink("nulldef", "null", "[0,0,1]") + "," +
         Ink("outside", "\"solid\"", "[3,0,0]") + "," + Ink("taken", "\"solid\"", "[0,0,1]") + "," +
         Ink("stringvalue", "\"solid\"", "[0,1,0]", "[\"x\",0,0]") + "," +
         Ink("oddtint", "\"solidAndTints\"", "[0,1,1]", spec36) + "," +
         Ink("badcode", "\"solidAndTints\"", "[0,1,2]", spec36) + "," +
         Ink("short", "\"solidTintsAndOverprints\"", "[0,1,3]", "[0.1,0.2,0.3]") + "," +
         Ink("good", "\"solidAndTints\"", "[0,2,0]", spec36) + "," +
         R"("old key":{"inkName":"Renamed","position":[0,2,1],"inkDefinition":"solid","entranceProfile":"lab",)"
         R"("solidValues":[60,0,0],"opacity":0.0,"mc":"","edited":false})";
  std::string goodSpec;
  for (int i = 0; i < 36; ++i) goodSpec += PackInkValue(0.5);
  // oddtint has an odd-length tint string and badcode has characters below the code range; good
  // has one level of 36 valid codes.
  json td = {{"oddtint", {{"tint", "abc"}, {"spec", ""}}},
             {"badcode", {{"tint", "!!"}, {"spec", ""}}},
             {"good", {{"tint", PackInkValue(1.0)}, {"spec", goodSpec}}}};
  std::string tints = json{{"tintAndOverprintData", td}}.dump();
  Plant(dir, "mixed", Header("mixed", inks), tints);
  Messages m;
  auto fresh = TIDB_OpenLibrary(dir.Path());
  // Ten members are given and nine load: stringvalue, whose solid holds a string, is the one not
  // read.
  EXPECT_EQ(TIDB_GetNrOfInks(fresh, "mixed"), 9) << m.All();
  // An unknown inkDefinition and a null one both load as color inks.
  EXPECT_EQ(TIDB_GetInkByName(fresh, "mixed", "weird").GetType(), kInkTypeColor);
  EXPECT_EQ(TIDB_GetInkByName(fresh, "mixed", "nulldef").GetType(), kInkTypeColor);
  EXPECT_EQ(TIDB_GetInkByName(fresh, "mixed", "good").GetType(), kInkTypeLineWork);
  // A measured ink whose ladder does not read keeps its solid.
  EXPECT_EQ(TIDB_GetInkByName(fresh, "mixed", "oddtint").GetNrOfTints(), 1);
  // A solid that cannot be a spectrum is kept as it stands, a color ink of its values.
  TInk shortInk = TIDB_GetInkByName(fresh, "mixed", "short");
  ASSERT_TRUE(shortInk);
  EXPECT_EQ(shortInk.GetColor()->values, (std::vector<double>{0.1, 0.2, 0.3}));
  // The ink is found by its inkName, not by the key it was stored under.
  EXPECT_TRUE(TIDB_GetInkByName(fresh, "mixed", "Renamed"));
  // Inks outside the book or on a taken place move to free places.
  TInkPos outsidePos, takenPos;
  ASSERT_TRUE(fresh->Database().GetInkByName("mixed", "outside", &outsidePos));
  ASSERT_TRUE(fresh->Database().GetInkByName("mixed", "taken", &takenPos));
  // The ink placed on page 3 of a one-page book is moved onto the book's only page.
  EXPECT_LT(outsidePos.page, 1);
  EXPECT_FALSE(outsidePos == takenPos);
  for (const char* said : {"outside the book", "taken by another ink", "type must be number, but is string",
                           "odd length", "code range", "not a spectrum", "stored under the key \"old key\""})
    EXPECT_TRUE(m.Has(said)) << said << "\n" << m.All();
  // Saving keeps what could not be read untouched, and writes what was put right.
  TInk extra = TIDB_NewColorInk(fresh, "lab", std::vector<double>{1, 2, 3}.data(), 3, 0, "New", 0, "");
  ASSERT_EQ(TIDB_AddInk(fresh, "mixed", -1, -1, -1, extra, "New", false), 0);
  ASSERT_EQ(TIDB_FlushBook(fresh, "mixed"), 0);
  json b = ReadJson(BookFile(dir, "mixed"));
  // Ten original members plus New: the unreadable stringvalue is written back as well.
  EXPECT_EQ(b["inks"].size(), 11u);
  EXPECT_EQ(b["inks"]["stringvalue"]["solidValues"][0], "x");
  EXPECT_EQ(b["inks"]["short"]["inkDefinition"], "solidTintsAndOverprints");
  EXPECT_TRUE(b["inks"].contains("renamed"));
  // The renamed ink is stored under the key made from its name, and the old key disappears.
  EXPECT_FALSE(b["inks"].contains("old key"));
  EXPECT_EQ(b["inks"]["outside"]["position"], json::array({outsidePos.page, outsidePos.row, outsidePos.col}));
  json t = ReadJson(TintFile(dir, "mixed"));
  // The unreadable tint string is written back unchanged.
  EXPECT_EQ(t["tintAndOverprintData"]["oddtint"]["tint"], "abc");
  // Read again, the book is the same.
  auto again = TIDB_OpenLibrary(dir.Path());
  // The ink with a string value still fails to read, so nine original inks plus New load.
  EXPECT_EQ(TIDB_GetNrOfInks(again, "mixed"), 10);
}

TEST_F(InkJson, BooksOfTheReadOnlyTreeAreKnownAndSavedToTheWritableTree) {
  // The r tree is read-only; a book listed there can be read and used like one from the w tree.
  dir.Write("r/idb/inkbooks.json", R"({"inkBooks":{"delivered":{"bookName":"Delivered","origin":1}}})");
  dir.Write("r/idb/inks/Delivered.json", Header("Delivered", Ink("a", "\"solid\"")));
  auto fresh = TIDB_OpenLibrary(dir.Path());
  ASSERT_EQ(TIDB_GetNrOfInks(fresh, "delivered"), 1);
  TInk ink = TIDB_NewColorInk(fresh, "lab", std::vector<double>{1, 2, 3}.data(), 3, 0, "b", 0, "");
  ASSERT_EQ(TIDB_AddInk(fresh, "Delivered", -1, -1, -1, ink, "b", false), 0);
  ASSERT_EQ(TIDB_FlushBook(fresh, "Delivered"), 0);
  // The flush writes a copy with both inks into the writable tree, while the read-only file keeps
  // its one ink.
  EXPECT_EQ(ReadJson(BookFile(dir, "Delivered"))["inks"].size(), 2u);
  EXPECT_EQ(json::parse(*km::ReadFile(dir.Sub("r/idb/inks/Delivered.json")))["inks"].size(), 1u);
}

TEST_F(InkJson, NewerVersionLoadsEmptyAndIsNeverWritten) {
  std::string text = Header("newer", Ink("a", "\"solid\""));
  // Version 18000 is above the highest version the reader accepts.
  text.replace(text.find("17000"), 5, "18000");
  Plant(dir, "newer", text);
  Messages m;
  auto fresh = TIDB_OpenLibrary(dir.Path());
  // The book loads with no inks rather than failing, and every change below is refused.
  EXPECT_EQ(TIDB_GetNrOfInks(fresh, "newer"), 0);
  EXPECT_TRUE(m.Has("newer than 17001"));
  TInk ink = TIDB_NewColorInk(fresh, "lab", std::vector<double>{1, 2, 3}.data(), 3, 0, "b", 0, "");
  EXPECT_EQ(TIDB_AddInk(fresh, "newer", -1, -1, -1, ink, "b", false), -1);
  EXPECT_EQ(TIDB_FlushBook(fresh, "newer"), -1);
  EXPECT_EQ(TIDB_SetWriteProtected(fresh, "newer", 0), -1);
  EXPECT_EQ(TIDB_FlushBookAs(fresh, "newer", "copy", "", nullptr, nullptr), -1);
  // The file is byte-for-byte what was planted, and no backup was made.
  EXPECT_EQ(km::ReadFile(BookFile(dir, "newer")), text);
  EXPECT_FALSE(std::filesystem::exists(BookFile(dir, "newer", "bck")));
}

TEST_F(InkJson, StaleLockIsTakenOverAndLiveLockFails) {
  // A short lock wait keeps the live-lock case below fast.
  ScopedSetting timeout("TINTORA_LOCK_TIMEOUT_MS", "300");
  ASSERT_EQ(TIDB_CreateBook(ctx, "Locked", "", 1, 4, 5, 0, true, nullptr), 0);
  TInk ink = TIDB_NewColorInk(ctx, "lab", std::vector<double>{1, 2, 3}.data(), 3, 0, "x", 0, "");
  {
    Messages m;
    // A lock file left by process 999999 is treated as stale and taken over, as the message check
    // confirms.
    dir.Write("w/idb/inks/Locked.lock", "pid 999999 host gone\n");
    EXPECT_EQ(TIDB_AddInk(ctx, "Locked", -1, -1, -1, ink, "x", false), 0);
    EXPECT_TRUE(m.Has("taking over the lock")) << m.All();
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A child process takes the lock and holds it until it is killed; the pipe tells the parent once
  // the lock is held, so the parent's attempt cannot run first.
  pid_t child = fork();
  if (child == 0) {
    TBookLock lock;
    bool ok = lock.Acquire(BookFile(dir, "Locked", "lock"), nullptr);
    char c = ok ? '1' : '0';
    // If the report cannot be written the child exits with status 2 instead of waiting.
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The child must report that it holds the lock, or the checks below would test nothing.
  ASSERT_EQ(c, '1');
  {
    Messages m;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TIDB_AddInk(ctx, "Locked", -1, -1, -1, ink, "y", false), -1);
    // With a 300 ms timeout the refused add must return well within three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The failure message names the process that holds the lock.
    EXPECT_TRUE(m.Has("is locked by process " + std::to_string(child))) << m.All();
    EXPECT_EQ(TIDB_FlushBook(ctx, "Locked"), -1);
  }
  // The child is killed and reaped before the final attempt, so no live process holds the lock.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // With the holder gone, adding and flushing succeed again.
  EXPECT_EQ(TIDB_AddInk(ctx, "Locked", -1, -1, -1, ink, "y", false), 0);
  EXPECT_EQ(TIDB_FlushBook(ctx, "Locked"), 0);
}

}  // namespace
