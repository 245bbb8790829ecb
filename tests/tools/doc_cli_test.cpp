// tintora doc: documents of the host emulator worked on through the module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with three things. A "designer" book of four Lab inks, among them names of
// exactly 31 and 32 characters and a Vivid with a = 130. A "process" book holding Magenta. A new,
// empty document.
class DocCli : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(T({"book", "create", "designer", "--gui-name", "Designer Inks"}).status, 0);
    AddInk("designer", "Warm Red", {"50", "60", "40"});
    AddInk("designer", "Exactly thirty-one characters!!", {"60", "10", "10"});
    AddInk("designer", "Exactly thirty-two characters!!!", {"60", "10", "20"});
    AddInk("designer", "Vivid", {"50", "130", "-140"});
    ASSERT_EQ(T({"book", "create", "process"}).status, 0);
    AddInk("process", "Magenta", {"48", "74", "-3"});
    file = (dir / "doc.json").string();
    ASSERT_EQ(T({"doc", "new", file}).status, 0);
  }
  // Adds an ink of opacity 1 given by three Lab values; a failing add stops the fixture.
  void AddInk(const std::string& book, const std::string& ink, std::vector<std::string> lab) {
    std::vector<std::string> args{"book", "add-ink", book, ink, "--process", "lab", "--opacity", "1"};
    args.insert(args.end(), lab.begin(), lab.end());
    auto r = T(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::vector<std::vector<std::string>> Rows(const std::string& out) { return tintora_test::SplitRows(out); }
  std::string file;
};

TEST_F(DocCli, PlaceMakesSpotSwatchesInCmykAndLabMode) {
  auto r = T({"doc", "place", file, "designer", "Warm Red"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Rows(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Warm Red");
  EXPECT_EQ(rows[0][1], "spot-cmyk");

  // With --lab the swatch keeps Lab values, and Vivid's a of 130 comes out as 127.0000.
  r = T({"doc", "place", "--lab", file, "designer", "Vivid"});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = Rows(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "spot-lab");
  EXPECT_EQ(rows[0][2].substr(0, 16), "50.0000 127.0000");

  r = T({"doc", "swatches", file});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = Rows(r.out);
  ASSERT_EQ(rows.size(), 4u);
  // After two placements the listing has four rows. The swatch row of Warm Red gives its kind; its
  // record row names the book and the book's GUI name.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"swatch", "Warm Red", "spot-cmyk", rows[0][3]}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"record", "Warm Red", "designer", "Designer Inks"}));
}

// A 31-character name passes unchanged and with no alert. A 32-character name is cut to 31, the
// call still succeeds, and the alert goes to stderr.
TEST_F(DocCli, LongNamesAreCutToThirtyOneCharactersWithTheAlert) {
  auto r = T({"doc", "place", file, "designer", "Exactly thirty-one characters!!"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(r.out)[0][0], "Exactly thirty-one characters!!");
  EXPECT_EQ(r.err.find("truncated"), std::string::npos);
  r = T({"doc", "place", file, "designer", "Exactly thirty-two characters!!!"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(r.out)[0][0], "Exactly thirty-two characters!!");
  EXPECT_NE(r.err.find("Name of color Exactly thirty-two characters!!! truncated."), std::string::npos) << r.err;
}

// Characters count, not bytes, in the module and in the host alike: a
// 31-character name of 36 bytes makes its swatch unchanged; a longer one is
// cut to 31 characters, never inside a character.
TEST_F(DocCli, NonAsciiNamesAreCountedInCharacters) {
  AddInk("designer", "Grün Ölfarbe Ärger Übermaß Weiß", {"55", "20", "10"});
  AddInk("designer", "Ölfarbe für Übermaß und Ärger, grün und weiß", {"45", "20", "10"});
  auto r = T({"doc", "place", file, "designer", "Grün Ölfarbe Ärger Übermaß Weiß"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(r.out).at(0).at(0), "Grün Ölfarbe Ärger Übermaß Weiß");
  EXPECT_EQ(r.err.find("truncated"), std::string::npos) << r.err;
  r = T({"doc", "place", file, "designer", "Ölfarbe für Übermaß und Ärger, grün und weiß"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The cut keeps the trailing space, which is the 31st character.
  EXPECT_EQ(Rows(r.out).at(0).at(0), "Ölfarbe für Übermaß und Ärger, ");  // 31 characters
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  auto rows = Rows(T({"doc", "swatches", file}).out);
  int swatches = 0;
  // Counts only swatch rows: both names, the whole one and the cut one, must each have produced a
  // swatch.
  for (const auto& row : rows) swatches += !row.empty() && row[0] == "swatch";
  EXPECT_EQ(swatches, 2);
}

TEST_F(DocCli, ProcessBookGivesAFourColorSwatch) {
  auto r = T({"doc", "place", file, "process", "Magenta"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Magenta from the process book becomes the magenta channel alone: 0 1 0 0.
  EXPECT_EQ(Rows(r.out)[0], (std::vector<std::string>{"Magenta", "cmyk", "0.0000 1.0000 0.0000 0.0000"}));
}

TEST_F(DocCli, FindResolvesNamesAndRecordsTheBook) {
  EXPECT_EQ(Rows(T({"doc", "find", file, "Magenta"}).out)[0], (std::vector<std::string>{"process", "Magenta"}));
  // The lookup is case-sensitive: lowercase "magenta" resolves to no book and keeps the name as
  // given.
  EXPECT_EQ(Rows(T({"doc", "find", file, "magenta"}).out)[0], (std::vector<std::string>{"", "magenta"}));
  // "designer" is the default preferred book.
  EXPECT_EQ(Rows(T({"doc", "find", file, "Warm Red"}).out)[0], (std::vector<std::string>{"designer", "Warm Red"}));
  auto rows = Rows(T({"doc", "swatches", file}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "record");
  EXPECT_EQ(rows[0][2], "designer");
  // An unknown name is not an error: the status is 0 and the JSON gives an empty book.
  auto r = T({"--json", "doc", "find", file, "No such color"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"book\": \"\""), std::string::npos) << r.out;
}

// Status 1 for failures against the data: an existing file, a missing book or ink, a duplicate
// color, a missing document. Status 2 for malformed calls: a missing ink name, --lab with --cmyk,
// an unknown subcommand.
TEST_F(DocCli, ErrorsAreReported) {
  auto r = T({"doc", "new", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos);
  r = T({"doc", "place", file, "nobook", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no ink book named \"nobook\""), std::string::npos);
  r = T({"doc", "place", file, "designer", "Missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no ink \"Missing\""), std::string::npos);
  ASSERT_EQ(T({"doc", "place", file, "designer", "Warm Red"}).status, 0);
  r = T({"doc", "place", file, "designer", "Warm Red"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the document holds a color of that name already"), std::string::npos) << r.err;
  EXPECT_EQ(T({"doc", "place", file, "designer"}).status, 2);
  EXPECT_EQ(T({"doc", "place", "--lab", "--cmyk", file, "designer", "Vivid"}).status, 2);
  r = T({"doc", "swatches", (dir / "missing.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(T({"doc", "frobnicate"}).status, 2);
}

}  // namespace
