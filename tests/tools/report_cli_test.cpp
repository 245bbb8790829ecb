// tintora book report: the spot-or-process page, checked against
// `book convert` and as Debian's chromium draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "browser_shot.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using tintora_test::SplitRows;

// One row of the page's table.
struct ReportRow {
  std::string inkHex, buildHex, name, de, gamut, metaA, metaF11;
};

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text between `open` and the next `close` from `at` on; `at` moves past it.
std::string Between(const std::string& text, std::size_t& at, const std::string& open, const std::string& close) {
  std::size_t from = text.find(open, at);
  if (from == std::string::npos) return at = std::string::npos, std::string();
  from += open.size();
  const std::size_t to = text.find(close, from);
  if (to == std::string::npos) return at = std::string::npos, std::string();
  at = to + close.size();
  return text.substr(from, to - from);
}

std::map<std::string, ReportRow> Rows(const std::string& page) {
  std::map<std::string, ReportRow> out;
  for (std::size_t at = page.find("<tr data-"); at != std::string::npos; at = page.find("<tr data-", at)) {
    ReportRow r;
    r.inkHex = Between(page, at, "class=\"sw\" style=\"background:", "\"");
    r.buildHex = Between(page, at, "class=\"sw\" style=\"background:", "\"");
    r.name = Between(page, at, "<td class=\"name\">", "</td>");
    r.de = Between(page, at, "<td class=\"num de\">", "</td>");
    r.gamut = Between(page, at, "\">", "</td>");  // the gamut cell follows the difference
    r.metaA = Between(page, at, "<td class=\"num\">", "</td>");
    r.metaF11 = Between(page, at, "<td class=\"num\">", "</td>");
    if (at == std::string::npos) break;
    out[r.name] = r;
  }
  return out;
}

void Rgb(const std::string& hex, int rgb[3]) {
  for (int k = 0; k < 3; ++k) rgb[k] = std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(k), 2), nullptr, 16);
}

class BookReport : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    // A library as the service sends them: measured inks with ladders on all
    // three backgrounds, and color inks.
    const std::string lib = (dir / "lib.cxf").string();
    ASSERT_EQ(
        tintora_test::Run({"--inks", "10", "--color-inks", "3", "--tints", "5", "--seed", "5", "--out", lib}, {},
                          "tintora-libgen")
            .status,
        0);
    ASSERT_EQ(T({"cxf", "import", lib, "--book", "Lib"}).status, 0);
    // A color ink without a spectrum.
    ASSERT_EQ(T({"book", "add-ink", "Lib", "Lab Grey", "--process", "lab", "60", "0", "0"}).status, 0);
  }
  // `book convert` of the book: name -> fields.
  std::map<std::string, std::vector<std::string>> Converted(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"book", "convert", "Lib"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = T(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> out;
    for (auto& f : SplitRows(r.out))
      if (!f.empty()) out[f[0]] = f;
    return out;
  }
};

TEST_F(BookReport, EveryInkWithTheDifferenceBookConvertPrints) {
  for (const std::vector<std::string>& to : {std::vector<std::string>{"--to", "ISOCoated_v2_eci.icc"},
                                            std::vector<std::string>{"--to", "cromalin", "--intent", "1"}}) {
    SCOPED_TRACE(to[1]);
    const fs::path html = dir / ("lib-" + to[1] + ".html");
    std::vector<std::string> args{"book", "report", "Lib", "--html", html.string()};
    args.insert(args.end(), to.begin(), to.end());
    auto r = T(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = Rows(Read(html));
    const auto converted = Converted(to);
    ASSERT_EQ(converted.size(), 14u);
    ASSERT_EQ(rows.size(), converted.size());
    int outside = 0;
    for (const auto& [name, f] : converted) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(rows.count(name));
      const ReportRow& row = rows.at(name);
      EXPECT_EQ(row.de, f[f.size() - 2]);
      EXPECT_EQ(row.gamut, f.back() == "1" ? "yes" : "no");
      outside += f.back() == "0";
      // Measured inks part from their build under other lights; an ink without a spectrum has no figure.
      if (name == "Lab Grey") {
        EXPECT_EQ(row.metaA, "&ndash;");
      } else {
        EXPECT_GT(std::stod(row.metaA), 0.0);
        EXPECT_GT(std::stod(row.metaF11), 0.0);
      }
    }
    EXPECT_GT(outside, 0);
  }
  // Usage errors are the command's own.
  EXPECT_EQ(T({"book", "report", "Lib", "--to", "cromalin"}).status, 2);
  EXPECT_EQ(T({"book", "report", "Lib", "--html", (dir / "x.html").string()}).status, 2);
}

TEST_F(BookReport, BrowserDrawsInkAndBuildSwatchesAndTheGamutPlot) {
  const std::string chromium = tintora_test::FindChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
  const fs::path html = dir / "lib.html", png = dir / "lib.png";
  auto r = T({"book", "report", "Lib", "--html", html.string(), "--to", "ISOCoated_v2_eci.icc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = Rows(Read(html));
  const auto converted = Converted({"--to", "ISOCoated_v2_eci.icc"});
  tintora_test::Image img;
  std::string why;
  ASSERT_TRUE(tintora_test::Screenshot(chromium, html, dir / "profile", png, 1000, 1400, img, why)) << why;

  // The swatches are the sRGB of the ink and of its build's printed Lab.
  auto srgbOf = [&](const std::vector<double>& lab) {
    auto c = T({"convert", "--from", "lab", "--to", "calibrator", "--intent", "0", std::to_string(lab[0]),
                std::to_string(lab[1]), std::to_string(lab[2])});
    auto rows = tintora_test::NumberRows(c.out);
    std::vector<int> rgb;
    if (!rows.empty())
      for (double v : rows[0]) rgb.push_back(static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
    return rgb;
  };
  for (const char* name : {"Lab Grey", "TN 1001 C"}) {
    SCOPED_TRACE(name);
    const ReportRow& row = rows.at(name);
    const auto& f = converted.at(name);
    const std::size_t n = f.size();
    const std::vector<double> buildLab{std::stod(f[n - 5]), std::stod(f[n - 4]), std::stod(f[n - 3])};
    struct {
      std::string hex;
      std::vector<int> expected;
    } swatches[] = {{row.buildHex, srgbOf(buildLab)}, {row.inkHex, {}}};
    if (std::string(name) == "Lab Grey") swatches[1].expected = srgbOf({60, 0, 0});
    for (const auto& s : swatches) {
      int rgb[3];
      Rgb(s.hex, rgb);
      for (std::size_t k = 0; k < s.expected.size(); ++k) EXPECT_NEAR(rgb[k], s.expected[k], 2) << s.hex;
      // Drawn as a whole swatch of that color.
      const tintora_test::Block at = tintora_test::FindColor(img, rgb);
      EXPECT_GE(at.count, 40L * 20) << s.hex;
    }
  }
  // The plot: the gamut outlines and the red rings of inks out of gamut.
  for (const char* hex : {"#1b4f9c", "#2e7d32", "#b26a00", "#d00000"}) {
    int rgb[3];
    Rgb(hex, rgb);
    EXPECT_GT(tintora_test::CountColor(img, rgb, 24), 100) << hex;
  }
}

}  // namespace
