// tintora cxf import, run as a user would.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "REUSE/files.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

// Fixture whose File writes a named file into the test directory with km::WriteFileAtomically and
// returns its path. Rows splits tool output into the fields of each line.
class CxfCli : public tintora_test::DocumentsTest {
 protected:
  std::string File(const std::string& name, const std::string& content) {
    std::string p = (dir / name).string();
    km::WriteFileAtomically(p, content);
    return p;
  }
  static std::vector<std::vector<std::string>> Rows(const std::string& out) { return tintora_test::SplitRows(out); }
};

// A spectral color and a Lab color; reflectances with three decimals, as a
// book keeps them.
const std::vector<std::string> kSpectrum = {
    "0.052", "0.061", "0.074", "0.093", "0.121", "0.158", "0.204", "0.257", "0.311", "0.362", "0.401", "0.423",
    "0.431", "0.428", "0.415", "0.392", "0.361", "0.327", "0.296", "0.274", "0.262", "0.259", "0.265", "0.281",
    "0.307", "0.345", "0.391", "0.442", "0.493", "0.540", "0.579", "0.611", "0.634", "0.651", "0.662", "0.670"};

// Builds a CxF3 document of two objects. One holds a 36-value reflectance starting at 380 nm; the
// other holds a Lab whose L is written 5.0e1, that is 50. CRLF line ends and an XML comment
// surround them.
std::string Document() {
  std::string values;
  for (const auto& v : kSpectrum) values += v + " ";
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\"><Resources><ObjectCollection>\r\n"
         "<!-- a comment -->\r\n"
         "<Object ObjectType=\"Standard\" Name=\"Leaf Green\" Id=\"a\"><CreationDate>2025-01-01</CreationDate>"
         "<ColorValues><ReflectanceSpectrum StartWL=\"380\" ColorSpecification=\"cs\">" +
         values +
         "</ReflectanceSpectrum></ColorValues></Object>\r\n"
         "<Object ObjectType=\"Standard\" Name=\"Grey 50\" Id=\"b\"><CreationDate>2025-01-01</CreationDate>"
         "<ColorValues><ColorCIELab ColorSpecification=\"cs\"><L>5.0e1</L><A>0</A><B>0</B></ColorCIELab>"
         "</ColorValues></Object>\r\n"
         "</ObjectCollection></Resources></CxF>\r\n";
}

// Import names the book after the file stem, "Leaves", and reports 2 inks. The stored Lab of the
// spectral ink must equal, text for text, what color lab prints for the same 36 values.
TEST_F(CxfCli, ImportedSpectralInkShowsTheLabOfItsSpectrum) {
  std::string file = File("Leaves.cxf", Document());
  auto r = T({"cxf", "import", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Leaves\t2\n");
  auto list = T({"book", "list"});
  EXPECT_EQ(list.out, "Leaves\tLeaves\t0\tjson\t0\t2\n");  // no temporary book is left

  auto show = T({"book", "show", "Leaves"});
  ASSERT_EQ(show.status, 0) << show.err;
  auto rows = Rows(show.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3], "Leaf Green");
  std::vector<std::string> args = {"color", "lab"};
  args.insert(args.end(), kSpectrum.begin(), kSpectrum.end());
  auto lab = T(args);
  ASSERT_EQ(lab.status, 0) << lab.err;
  // Fields 5 to 7 of a book show row hold L, a and b; joined with tabs, they must match the color
  // lab line.
  EXPECT_EQ(rows[0][5] + "\t" + rows[0][6] + "\t" + rows[0][7] + "\n", lab.out);
  EXPECT_EQ(rows[1][3], "Grey 50");
  // 5.0e1 is read as 50 and printed with four decimals.
  EXPECT_EQ(rows[1][5], "50.0000");
}

// The generated library of 4 inks and 2 color inks imports as 6 inks. The chosen name, GUI name
// and type 3 all appear in book list.
TEST_F(CxfCli, OptionsGeneratedLibraryAndFailures) {
  std::string lib = (dir / "lib.cxf").string();
  auto gen = tintora_test::Run({"--inks", "4", "--tints", "5", "--color-inks", "2", "--out", lib}, {},
                               "tintora-libgen");
  ASSERT_EQ(gen.status, 0) << gen.err;
  auto r = T({"cxf", "import", lib, "--book", "Cloud Lib", "--gui-name", "Cloud Library", "--type", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Cloud Lib\t6\n");
  EXPECT_EQ(T({"book", "list"}).out, "Cloud Lib\tCloud Library\t3\tjson\t1\t6\n");
  auto json = T({"--json", "cxf", "import", lib, "--book", "Again", "--rdb", "--type", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"inks\": 6"), std::string::npos) << json.out;

  // Book names clash regardless of case: "cloud lib" is refused because "Cloud Lib" exists.
  auto exists = T({"cxf", "import", lib, "--book", "cloud lib"});
  EXPECT_EQ(exists.status, 1);
  EXPECT_NE(exists.err.find("exists already"), std::string::npos) << exists.err;
  auto bad = T({"cxf", "import", File("bad.cxf", "<CxF><unclosed></CxF>")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("cannot be read as CxF3"), std::string::npos) << bad.err;
  auto missing = T({"cxf", "import", (dir / "nothing.cxf").string()});
  EXPECT_EQ(missing.status, 1);
  // Status 2 for calls the command line rejects (no file, type 7, export without arguments);
  // status 1 for failures during import.
  EXPECT_EQ(T({"cxf", "import"}).status, 2);
  EXPECT_EQ(T({"cxf", "import", lib, "--type", "7"}).status, 2);
  auto cloudRdb = T({"cxf", "import", lib, "--book", "X", "--type", "3", "--rdb"});
  EXPECT_EQ(cloudRdb.status, 1);
  EXPECT_NE(cloudRdb.err.find("RDB format is not supported for cloud books"), std::string::npos) << cloudRdb.err;
  EXPECT_EQ(T({"cxf", "export"}).status, 2);
  // Only the two successful imports remain. The refused ones, including the RDB cloud book "X",
  // left no book behind.
  EXPECT_EQ(T({"book", "list"}).out, "Again\tAgain\t2\trdb\t0\t6\nCloud Lib\tCloud Library\t3\tjson\t1\t6\n");
}

}  // namespace

namespace {

// A CMYK color is a color ink of the library's CMYK profile: percent of ink,
// so a press blue stays blue (the profile's own relative colorimetric Lab).
TEST_F(CxfCli, CmykColorShowsTheLabOfTheCmykProfile) {
  // CxF gives CMYK in percent: 100, 60, 0, 10 here correspond to the 1, 0.6, 0, 0.1 passed to
  // convert below.
  std::string file = File("Press.cxf",
                          "<?xml version=\"1.0\"?><cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\">"
                          "<cc:Resources><cc:ObjectCollection><cc:Object ObjectType=\"Standard\" Name=\"Press Blue\" "
                          "Id=\"b\"><cc:DeviceColorValues><cc:ColorCMYK><cc:Cyan>100</cc:Cyan><cc:Magenta>60</cc:Magenta>"
                          "<cc:Yellow>0</cc:Yellow><cc:Black>10</cc:Black></cc:ColorCMYK></cc:DeviceColorValues>"
                          "</cc:Object></cc:ObjectCollection></cc:Resources></cc:CxF>");
  auto r = T({"cxf", "import", file});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Rows(T({"book", "show", "Press"}).out);
  ASSERT_EQ(rows.size(), 1u);
  auto lab = Rows(T({"convert", "--from", "ISOCoated_v2_eci.icc", "--to", "lab", "1", "0.6", "0", "0.1"}).out);
  ASSERT_EQ(lab.size(), 1u);
  // Each Lab component must lie within 0.5 of the profile's own conversion.
  auto near = [](const std::string& a, const std::string& b) { return std::abs(std::stod(a) - std::stod(b)) < 0.5; };
  EXPECT_TRUE(near(rows[0][5], lab[0][0]) && near(rows[0][6], lab[0][1]) && near(rows[0][7], lab[0][2]))
      << rows[0][5] << " " << rows[0][6] << " " << rows[0][7];
  EXPECT_LT(std::stod(rows[0][7]), -30.0);  // blue, not brown
}

}  // namespace

namespace {

// A ladder measured on white and black (no grey) keeps its black spectra,
// in either book format, level for level.
TEST_F(CxfCli, WhiteAndBlackLadderKeepsItsBlackSpectra) {
  // 3 inks of 5 tints each, measured only on white and black. The library is imported once in each
  // book format.
  std::string lib = (dir / "wk.cxf").string();
  auto gen = tintora_test::Run({"--inks", "3", "--tints", "5", "--backgrounds", "white,black", "--out", lib}, {},
                               "tintora-libgen");
  ASSERT_EQ(gen.status, 0) << gen.err;
  ASSERT_EQ(T({"cxf", "import", lib, "--book", "WK"}).status, 0);
  ASSERT_EQ(T({"cxf", "import", lib, "--book", "WK rdb", "--rdb"}).status, 0);
  // Opens the library directly so that the stored tint records can be checked.
  TIDB_Context ctx = TIDB_OpenLibrary(Root().string());
  for (const char* book : {"WK", "WK rdb"}) {
    SCOPED_TRACE(book);
    auto b = ctx->Database().GetBook(book, true);
    ASSERT_TRUE(b);
    auto inks = b->ListInks();
    ASSERT_EQ(inks.size(), 3u);
    for (const auto& [pos, ink] : inks) {
      ASSERT_TRUE(ink.IsReal());
      EXPECT_FALSE(ink.IsLineWork());
      ASSERT_EQ(ink.GetNrOfTints(), 5);
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ink.GetTintColor(i, TInkBackground::Grey), nullptr);
        const TColorRecord* w = ink.GetTintColor(i, TInkBackground::White);
        const TColorRecord* k = ink.GetTintColor(i, TInkBackground::Black);
        ASSERT_TRUE(w && k) << i;
        ASSERT_EQ(k->values.size(), 36u);
        // Sample 20 is 580 nm (380 + 10 × 20). At each level the tint on black must reflect less
        // there than the tint on white.
        EXPECT_LT(k->values[20], w->values[20]) << i;  // on black, darker than on white
      }
    }
  }
}

}  // namespace
