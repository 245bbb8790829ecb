// tintora book, run as a user would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

class BookCli : public tintora_test::DocumentsTest {
 protected:
  // Formats with three decimals, for example 0.05 as "0.050", as spectra are given to add-ink.
  static std::string Fixed3(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
  }
  static std::vector<std::vector<std::string>> Rows(const std::string& out) { return tintora_test::SplitRows(out); }
};

// The book is 2 by 2, so a page has four places. add-ink prints page, row, column and name. Red
// takes the first free place (0 0 0). Blue is placed explicitly at 0 1 1, the page's last place,
// so Green opens page 1 at 0 0.
TEST_F(BookCli, CreateAddShowListRenameProtectRemove) {
  ASSERT_EQ(T({"book", "create", "Spot Colors", "--gui-name", "My Spots", "--rows", "2", "--cols", "2"}).status, 0);
  auto add = T({"book", "add-ink", "Spot Colors", "Red 032", "--process", "lab", "50", "60", "40"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "0\t0\t0\tRed 032\n");
  add = T({"book", "add-ink", "Spot Colors", "Blue", "--process", "calibrator", "--opacity", "0.5", "--position", "0",
           "1", "1", "0", "0", "1"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "0\t1\t1\tBlue\n");
  // The book is full after its last place: the next ink opens a page.
  add = T({"book", "add-ink", "Spot Colors", "Green", "--process", "lab", "60", "-50", "30"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "1\t0\t0\tGreen\n");

  // The book is asked for in lower case and still found, so book names match without regard to
  // case.
  auto show = T({"book", "show", "spot colors"});
  ASSERT_EQ(show.status, 0) << show.err;
  auto rows = Rows(show.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][3], "Red 032");
  EXPECT_EQ(rows[0][4], "COLOR");
  EXPECT_EQ(rows[0][5], "50.0000");
  EXPECT_EQ(rows[0][6], "60.0000");
  EXPECT_EQ(rows[1][3], "Blue");
  EXPECT_EQ(rows[1][8], "0.0000");
  EXPECT_EQ(rows[1][10], "1.0000");

  auto list = T({"book", "list"});
  ASSERT_EQ(list.status, 0);
  // The last field, 3, matches the three inks added.
  EXPECT_EQ(list.out, "Spot Colors\tMy Spots\t0\tjson\t0\t3\n");
  auto json = T({"--json", "book", "list"});
  EXPECT_NE(json.out.find("\"gui_name\": \"My Spots\""), std::string::npos) << json.out;

  ASSERT_EQ(T({"book", "rename", "Spot Colors", "Renamed", "--gui-name", "Renamed Spots"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "Renamed\tRenamed Spots\t0\tjson\t0\t3\n");
  ASSERT_EQ(T({"book", "protect", "Renamed", "on"}).status, 0);
  // While the book is protected, both adding an ink and removing the book fail with status 1; once
  // protection is off, the removal succeeds and the list is empty.
  auto refused = T({"book", "add-ink", "Renamed", "X", "--process", "lab", "1", "2", "3"});
  EXPECT_EQ(refused.status, 1);
  auto rm = T({"book", "remove", "Renamed"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_NE(rm.err.find("Error in TInkDatabase::RemoveBook : book Renamed read-only"), std::string::npos) << rm.err;
  ASSERT_EQ(T({"book", "protect", "Renamed", "off"}).status, 0);
  ASSERT_EQ(T({"book", "remove", "Renamed"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "");
}

TEST_F(BookCli, ResourceDatabaseBooksAndErrors) {
  ASSERT_EQ(T({"book", "create", "Old Style", "--rdb", "--type", "2"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Old Style", "a/b", "--process", "lab", "70", "0", "0"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "Old Style\tOld Style\t2\trdb\t0\t1\n");
  // The stored file name writes the space in "Old Style" as %20.
  EXPECT_TRUE(fs::exists(dir / "Tintora/km_data_cms_pinetta_v010/w/idb/sc_Old%20Style_pos.res"));

  auto cloud = T({"book", "create", "Cloud", "--rdb", "--type", "3"});
  EXPECT_EQ(cloud.status, 1);
  EXPECT_NE(cloud.err.find("RDB format is not supported for cloud books"), std::string::npos);
  // Creating "OLD STYLE" collides with "Old Style", again without regard to case.
  auto again = T({"book", "create", "OLD STYLE"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos);
  auto missing = T({"book", "show", "Nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no ink book named \"Nothing\""), std::string::npos);
  // Malformed command lines give status 2: a missing book name, an ink without a process, a
  // protect word other than on or off, and an unknown subcommand.
  EXPECT_EQ(T({"book", "create"}).status, 2);
  EXPECT_EQ(T({"book", "add-ink", "Old Style", "x", "1", "2"}).status, 2);
  EXPECT_EQ(T({"book", "protect", "Old Style", "maybe"}).status, 2);
  EXPECT_EQ(T({"book", "frobnicate"}).status, 2);
}

// The conditions and the process of `book show`: Lab under the illuminant and
// observer, values through the ink database's value call under the intent.
TEST_F(BookCli, ShowUnderConditionsIntentAndProcess) {
  ASSERT_TRUE(fs::exists(Root() / "r/icc/ISOCoated_v2_eci.icc")) << "the build makes the default CMYK profile";
  // Three decimals, as the book stores spectra.
  std::vector<std::string> orange;
  // The spectrum has 36 samples, at 380, 390, up to 730. Each is a logistic step centred on 580
  // with width 15, rising from 0.05 to 0.85. At i = 20 (580) the sample is 0.05 + 0.4 = 0.45,
  // written "0.450".
  for (int i = 0; i < 36; ++i) orange.push_back(Fixed3(0.05 + 0.8 / (1 + std::exp(-(380 + 10 * i - 580) / 15.0))));
  ASSERT_EQ(T({"book", "create", "B"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "B", "Pale", "--process", "lab", "92", "2", "8"}).status, 0);
  std::vector<std::string> add{"book", "add-ink", "B", "Orange", "--process", "spec"};
  add.insert(add.end(), orange.begin(), orange.end());
  ASSERT_EQ(T(add).status, 0);

  // Parses the cells from index `from` on; std::stod throws on any cell that is not a number.
  auto numbers = [](const std::vector<std::string>& row, std::size_t from) {
    std::vector<double> v;
    for (std::size_t i = from; i < row.size(); ++i) v.push_back(std::stod(row[i]));
    return v;
  };
  // EXPECT is used inside the lambda because ASSERT can only be used in functions returning void.
  // Callers therefore re-check the row count with ASSERT before indexing.
  auto show = [&](std::vector<std::string> options) {
    std::vector<std::string> args{"book", "show", "B"};
    args.insert(args.end(), options.begin(), options.end());
    auto r = T(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = Rows(r.out);
    EXPECT_EQ(rows.size(), 2u);
    return rows;
  };
  const auto plain = show({});
  const auto f11 = show({"--illuminant", "CIE Illuminant F11"});
  const auto ten = show({"--observer", "10 degree"});
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(f11.size(), 2u);
  ASSERT_EQ(ten.size(), 2u);
  // The Lab ink keeps its Lab under any light, while the spectral ink's Lab and RGB values change
  // with the illuminant and the observer.
  EXPECT_EQ(plain[0][5], "92.0000");  // Lab inks keep their Lab
  EXPECT_NE(plain[1][6], f11[1][6]);   // a spectrum's Lab follows the light
  EXPECT_NE(plain[1][6], ten[1][6]);   // and the observer
  EXPECT_NE(numbers(plain[1], 8), numbers(f11[1], 8)) << "the RGB values follow the light too";

  // The process's values: the intent takes effect, and equal the link's conversion.
  const auto relative = show({"--process", "ISOCoated_v2_eci.icc"});
  const auto absolute = show({"--process", "ISOCoated_v2_eci.icc", "--intent", "3"});
  ASSERT_EQ(relative.size(), 2u);
  ASSERT_EQ(absolute.size(), 2u);
  ASSERT_EQ(relative[0].size(), 12u);
  EXPECT_NE(numbers(relative[0], 8), numbers(absolute[0], 8));
  auto conv = T({"convert", "--from", "lab", "--to", "ISOCoated_v2_eci.icc", "--intent", "3", "92", "2", "8"});
  ASSERT_EQ(conv.status, 0) << conv.err;
  const auto expected = numbers(Rows(conv.out).at(0), 0);
  const auto got = numbers(absolute[0], 8);
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << i;
  // A spectrum under F11 as the link weighs it.
  const auto orangeF11 = show({"--process", "ISOCoated_v2_eci.icc", "--illuminant", "CIE Illuminant F11"});
  // The show call gives no --intent and is compared with a conversion at intent 1, so the two must
  // agree at show's default.
  std::vector<std::string> args{"convert", "--from", "spec", "--to", "ISOCoated_v2_eci.icc", "--intent", "1",
                                "--illuminant", "CIE Illuminant F11"};
  args.insert(args.end(), orange.begin(), orange.end());
  conv = T(args);
  ASSERT_EQ(conv.status, 0) << conv.err;
  const auto linkValues = numbers(Rows(conv.out).at(0), 0);
  ASSERT_EQ(orangeF11.size(), 2u);
  const auto inkValues = numbers(orangeF11[1], 8);
  ASSERT_EQ(inkValues.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(inkValues[i], linkValues[i], 1e-4) << i;
  // The process's channels name the columns.
  auto json = T({"--json", "book", "show", "B", "--process", "ISOCoated_v2_eci.icc"});
  EXPECT_NE(json.out.find("\"Cyan\""), std::string::npos) << json.out;

  // An out-of-range intent is a usage error (status 2). An unknown observer, illuminant or process
  // fails with status 1, and the message quotes the bad name.
  EXPECT_EQ(T({"book", "show", "B", "--intent", "4"}).status, 2);
  auto bad = T({"book", "show", "B", "--observer", "12 degree"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("12 degree"), std::string::npos) << bad.err;
  bad = T({"book", "show", "B", "--illuminant", "Moonlight"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Moonlight"), std::string::npos) << bad.err;
  bad = T({"book", "show", "B", "--process", "nowhere"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("nowhere"), std::string::npos) << bad.err;
}

}  // namespace
