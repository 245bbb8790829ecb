// tintora book render: the swatch page, checked as written and as a real
// browser (Debian's chromium, headless) draws it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "browser_shot.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

using tintora_test::Block;
using tintora_test::Image;

class RenderCli : public tintora_test::DocumentsTest {
 protected:
  // Puts "book render" in front of the arguments and runs the command in the test's documents
  // folder.
  tintora_test::Result Render(const std::vector<std::string>& args) {
    std::vector<std::string> a{"book", "render"};
    a.insert(a.end(), args.begin(), args.end());
    return T(a);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The sRGB column of `book show` for an ink, in 0..255.
  bool ShownRgb(const std::string& book, const std::string& ink, int rgb[3]) {
    auto show = T({"book", "show", book});
    std::istringstream is(show.out);
    for (std::string line; std::getline(is, line);) {
      std::vector<std::string> f;
      std::istringstream ls(line);
      for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
      if (f.size() == 11 && f[3] == ink) {
        for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(std::lround(std::stod(f[8 + k]) * 255.0));
        return true;
      }
    }
    return false;
  }
};

// A measured ink whose solid is a strong blue, with a three-step ladder.
void AddMeasuredInk(const std::string& root, const char* book, int page, int row, int col, const char* name) {
  // Opens the library through the C interface in this process to add measured spectra, which the
  // CLI calls here do not do.
  auto ctx = TIDB_OpenLibrary(root, InkBasicColorServices());
  ASSERT_TRUE(ctx);
  // Builds a spectrum of kSpectralBands values: the first 11 bands set to `blue`, the rest to
  // `rest`.
  auto spectrum = [](double blue, double rest) {
    std::vector<double> v(kSpectralBands, rest);
    for (int i = 0; i < 11; ++i) v[static_cast<std::size_t>(i)] = blue;
    return v;
  };
  // Tints at 100, 50 and 0 percent. Each of the three record arrays holds one record per tint, in
  // the same order.
  const double pct[] = {100, 50, 0};
  TColorRecord w[3] = {{{}, "spec", spectrum(0.55, 0.04)}, {{}, "spec", spectrum(0.7, 0.4)}, {{}, "spec", spectrum(0.9, 0.9)}};
  TColorRecord g[3] = {{{}, "spec", spectrum(0.2, 0.02)}, {{}, "spec", spectrum(0.3, 0.2)}, {{}, "spec", spectrum(0.4, 0.4)}};
  TColorRecord k[3] = {{{}, "spec", spectrum(0.02, 0.01)}, {{}, "spec", spectrum(0.02, 0.02)}, {{}, "spec", spectrum(0.03, 0.03)}};
  ASSERT_EQ(TIDB_AddRealInk(ctx, book, page, row, col, 3, pct, w, g, k, name, false, ""), 0);
  // Flushing writes the book out so the CLI process started next can read the new ink.
  ASSERT_EQ(TIDB_FlushBook(ctx, book), 0);
}

TEST_F(RenderCli, PageHoldsEveryInkEscapedAndSelfContained) {
  // A resource-database book: its names may hold bytes that are not UTF-8.
  ASSERT_EQ(T({"book", "create", "Spots", "--gui-name", "Spots & <Co>", "--pages", "2", "--rows", "2", "--cols", "3",
               "--rdb"})
                .status,
            0);
  // The name holds markup and quotes that the page must escape.
  ASSERT_EQ(T({"book", "add-ink", "Spots", "Red <b>\"1\"</b>", "--process", "calibrator", "1", "0", "0"}).status, 0);
  // The name is a valid two-byte UTF-8 sequence followed by a stray byte that is not UTF-8.
  ASSERT_EQ(T({"book", "add-ink", "Spots", "Caf\xc3\xa9 \xff", "--process", "lab", "50", "0", "0"}).status, 0);
  // Page 1, row 0, column 1, which the page must write as id pos-1-0-1.
  AddMeasuredInk(Root().string(), "Spots", 1, 0, 1, "Deep Blue");
  fs::path html = dir / "out" / "spots.html";
  fs::create_directories(html.parent_path());
  auto r = Render({"Spots", "--html", html.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three inks were added, and a line must end in the field 3.
  EXPECT_NE(r.out.find("\t3\n"), std::string::npos) << r.out;

  const std::string page = Read(html);
  ASSERT_FALSE(page.empty());
  // rfind from position 0 matches only at the start, so this checks the page begins with the
  // doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // A self-contained page has no script, no external link or src, no CSS url or import, and
  // neither the raw markup nor the stray byte.
  for (const char* absent : {"<script", "http:", "https:", "src=", "url(", "@import", "<b>", "\xff"})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  EXPECT_NE(page.find("Spots &amp; &lt;Co&gt;"), std::string::npos);
  EXPECT_NE(page.find("Red &lt;b&gt;&quot;1&quot;&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("Caf\xc3\xa9 \xef\xbf\xbd"), std::string::npos);  // a stray byte becomes U+FFFD
  EXPECT_NE(page.find("background:#ff0000"), std::string::npos);
  // 0x77 is 119.
  EXPECT_NE(page.find("background:#777777"), std::string::npos);  // L 50 neutral is sRGB 119
  EXPECT_NE(page.find("L 50.00 a 0.00 b 0.00"), std::string::npos);
  EXPECT_NE(page.find("id=\"page-1\""), std::string::npos);
  // The measured ink carries its ladder, one step per tint.
  auto cell = page.find("id=\"pos-1-0-1\"");
  ASSERT_NE(cell, std::string::npos);
  auto ladder = page.find("class=\"ladder\"", cell);
  ASSERT_NE(ladder, std::string::npos);
  auto ladderEnd = page.find("</div>", ladder);
  int steps = 0;
  // Counts span tags from the ladder up to its first closing div; three tints should give three
  // steps.
  for (auto p = page.find("<span", ladder); p < ladderEnd; p = page.find("<span", p + 1)) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_NE(page.find("title=\"50 %", ladder), std::string::npos);
}

TEST_F(RenderCli, Errors) {
  auto r = Render({"Nowhere", "--html", (dir / "x.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nowhere"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.html"));
  // Without --html the render is a usage error, with status 2.
  EXPECT_EQ(Render({"Nowhere"}).status, 2);
  ASSERT_EQ(T({"book", "create", "Empty"}).status, 0);
  // An output path inside a missing folder fails with status 1 and names the file.
  r = Render({"Empty", "--html", (dir / "no-such-folder" / "x.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x.html"), std::string::npos) << r.err;
  // An empty book still gives a page with its grid.
  r = Render({"Empty", "--html", (dir / "empty.html").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // A book made with no size options still gets grid cell ids written, here pos-0-3-4.
  EXPECT_NE(Read(dir / "empty.html").find("id=\"pos-0-3-4\""), std::string::npos);
}

// Huge declared dimensions and one ink far out: only the occupied cell is
// written, on the page that holds it, instead of every empty place up to it.
TEST_F(RenderCli, HugeBookWritesOnlyItsInks) {
  // Each case gives pages, rows and columns, and `at` gives the ink's page, row and column as
  // strings.
  struct Case {
    const char* book;
    const char* pages;
    const char* rows;
    const char* cols;
    const char* at[3];
  } cases[] = {
      {"Tall", "10000", "100", "100", {"9999", "99", "99"}},  // small pages, very many
      {"Wide", "1", "10000", "10000", {"0", "9999", "9999"}},  // one page, far too large
      {"Deep", "100000", "1", "1000", {"99999", "0", "999"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.book);
    ASSERT_EQ(T({"book", "create", k.book, "--pages", k.pages, "--rows", k.rows, "--cols", k.cols}).status, 0);
    // The ink is placed in the last place of each case's declared size.
    auto add = T({"book", "add-ink", k.book, "Far", "--process", "calibrator", "1", "0", "0", "--position", k.at[0],
                  k.at[1], k.at[2]});
    ASSERT_EQ(add.status, 0) << add.err;
    const fs::path html = dir / (std::string(k.book) + ".html");
    auto r = Render({k.book, "--html", html.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = Read(html);
    // Wide alone declares 10000 × 10000 places, so writing every place would go far past 64 KiB.
    EXPECT_LT(page.size(), 64u * 1024) << "the empty places were written";
    const std::string pos = std::string(k.at[0]) + "-" + k.at[1] + "-" + k.at[2];
    const auto cell = page.find("id=\"pos-" + pos + "\"");
    ASSERT_NE(cell, std::string::npos);
    // Searching back from the cell must find the opening of the page section that holds it.
    EXPECT_NE(page.rfind("id=\"page-" + std::string(k.at[0]) + "\"", cell), std::string::npos);
    EXPECT_NE(page.find("background:#ff0000", cell), std::string::npos);
    // Pages without ink are left out.
    int sections = 0;
    // Only the page that holds the ink gets a section, so exactly one appears.
    for (auto p = page.find("<section"); p != std::string::npos; p = page.find("<section", p + 1)) ++sections;
    EXPECT_EQ(sections, 1);
    EXPECT_EQ(page.find("cell empty"), std::string::npos);
  }
}

TEST_F(RenderCli, BrowserDrawsSwatchesInTheirColorsAndPlaces) {
  const std::string chromium = tintora_test::FindChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
  ASSERT_EQ(T({"book", "create", "Grid", "--rows", "2", "--cols", "3"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Red", "--process", "calibrator", "1", "0", "0"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Grey", "--process", "lab", "50", "0", "0"}).status, 0);
  // Green goes to page 0, row 1, column 0, below Red.
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Green", "--process", "lab", "60", "-50", "30", "--position", "0", "1", "0"})
                .status,
            0);
  // Deep Blue goes to page 0, row 1, column 2.
  AddMeasuredInk(Root().string(), "Grid", 0, 1, 2, "Deep Blue");
  const fs::path html = dir / "grid.html", png = dir / "grid.png";
  auto r = Render({"Grid", "--html", html.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  Image img;
  std::string why;
  // Takes a 900 × 700 screenshot of the page into img, with a separate browser profile folder
  // under the test folder; `why` explains any failure.
  ASSERT_TRUE(tintora_test::Screenshot(chromium, html, dir / "profile", png, 900, 700, img, why)) << why;
  ASSERT_EQ(img.width, 900);

  struct Expect {
    const char* ink;
    int rgb[3];
  } inks[] = {{"Red", {255, 0, 0}}, {"Grey", {119, 119, 119}}, {"Green", {}}, {"Deep Blue", {}}};
  for (auto& e : inks) {
    if (std::string(e.ink) == "Green" || std::string(e.ink) == "Deep Blue") {
      ASSERT_TRUE(ShownRgb("Grid", e.ink, e.rgb)) << e.ink;
    }
  }
  Block at[4];
  for (int i = 0; i < 4; ++i) {
    // FindColor gives the pixel count and bounding box of pixels in the expected color.
    at[i] = tintora_test::FindColor(img, inks[i].rgb);
    // A whole swatch, not a few pixels of text.
    EXPECT_GE(at[i].count, 100L * 60) << inks[i].ink;
    const std::uint8_t* mid = img.At(at[i].Cx(), at[i].Cy());
    // The pixel at the box centre must match within 1 per channel.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mid[k], inks[i].rgb[k], 1) << inks[i].ink;
  }
  // Row 0: red then grey side by side; row 1 below: green in column 0, blue in column 2.
  EXPECT_LT(at[0].x1, at[1].x0);
  EXPECT_NEAR(at[0].y0, at[1].y0, 2);
  // Green starts below Red and lines up with Red's left edge.
  EXPECT_GT(at[2].y0, at[0].y1);
  EXPECT_NEAR(at[2].x0, at[0].x0, 2);
  // Deep Blue shares Green's row and lies to the right of Grey, in column 2.
  EXPECT_NEAR(at[3].y0, at[2].y0, 2);
  EXPECT_GT(at[3].x0, at[1].x1);
}

}  // namespace
