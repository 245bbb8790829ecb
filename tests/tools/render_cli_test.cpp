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
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

// An 8-bit RGB or RGBA, non-interlaced PNG, as chromium writes screenshots.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
  const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool DecodePng(const std::string& file, Image& img, std::string& why) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (d.size() < 8 || !std::equal(sig, sig + 8, d.begin())) return why = "not a PNG", false;
  std::vector<std::uint8_t> idat;
  int depth = 0, type = 0, interlace = 0;
  for (std::size_t p = 8; p + 12 <= d.size();) {
    std::uint32_t len = Be32(&d[p]);
    if (p + 12 + len > d.size()) return why = "chunk beyond the file", false;
    std::string kind(reinterpret_cast<const char*>(&d[p + 4]), 4);
    const std::uint8_t* body = &d[p + 8];
    if (kind == "IHDR" && len >= 13) {
      img.width = static_cast<int>(Be32(body));
      img.height = static_cast<int>(Be32(body + 4));
      depth = body[8];
      type = body[9];
      interlace = body[12];
    } else if (kind == "IDAT") {
      idat.insert(idat.end(), body, body + len);
    }
    p += 12 + len;
  }
  if (depth != 8 || (type != 2 && type != 6) || interlace != 0 || img.width <= 0 || img.height <= 0)
    return why = "unsupported PNG form", false;
  const int bpp = type == 6 ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(img.width) * bpp;
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size())
    return why = "bad image data", false;
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* row = &raw[y * (stride + 1)];
    const int filter = row[0];
    for (std::size_t i = 0; i < stride; ++i) {
      int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0;
      int b = prev[i];
      int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
      int v = row[1 + i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return why = "bad filter", false;
      }
      cur[i] = static_cast<std::uint8_t>(v);
    }
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k) img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3 + k] = cur[x * bpp + k];
    std::swap(prev, cur);
  }
  return true;
}

// Where a color covers a solid block: bounding box and pixel count.
struct Block {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  long count = 0;
  int Cx() const { return (x0 + x1) / 2; }
  int Cy() const { return (y0 + y1) / 2; }
};

// Pixels inside a solid area of the color (their neighbours 4 pixels away match
// too), so that anti-aliased text of a similar shade does not count.
Block FindColor(const Image& img, const int rgb[3], int tolerance = 1) {
  auto match = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return false;
    const std::uint8_t* p = img.At(x, y);
    return std::abs(p[0] - rgb[0]) <= tolerance && std::abs(p[1] - rgb[1]) <= tolerance &&
           std::abs(p[2] - rgb[2]) <= tolerance;
  };
  Block b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      if (!match(x, y) || !match(x - 4, y) || !match(x + 4, y) || !match(x, y - 4) || !match(x, y + 4)) continue;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
      ++b.count;
    }
  return b;
}

std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    for (const char* n : {"chromium", "chromium-browser"}) {
      fs::path p = fs::path(d) / n;
      std::error_code ec;
      if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return p.string();
    }
  return {};
}

class RenderCli : public tintora_test::DocumentsTest {
 protected:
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
  auto ctx = TIDB_OpenLibrary(root, InkBasicColorServices());
  ASSERT_TRUE(ctx);
  auto spectrum = [](double blue, double rest) {
    std::vector<double> v(kSpectralBands, rest);
    for (int i = 0; i < 11; ++i) v[static_cast<std::size_t>(i)] = blue;
    return v;
  };
  const double pct[] = {100, 50, 0};
  TColorRecord w[3] = {{{}, "spec", spectrum(0.55, 0.04)}, {{}, "spec", spectrum(0.7, 0.4)}, {{}, "spec", spectrum(0.9, 0.9)}};
  TColorRecord g[3] = {{{}, "spec", spectrum(0.2, 0.02)}, {{}, "spec", spectrum(0.3, 0.2)}, {{}, "spec", spectrum(0.4, 0.4)}};
  TColorRecord k[3] = {{{}, "spec", spectrum(0.02, 0.01)}, {{}, "spec", spectrum(0.02, 0.02)}, {{}, "spec", spectrum(0.03, 0.03)}};
  ASSERT_EQ(TIDB_AddRealInk(ctx, book, page, row, col, 3, pct, w, g, k, name, false, ""), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, book), 0);
}

TEST_F(RenderCli, PageHoldsEveryInkEscapedAndSelfContained) {
  // A resource-database book: its names may hold bytes that are not UTF-8.
  ASSERT_EQ(T({"book", "create", "Spots", "--gui-name", "Spots & <Co>", "--pages", "2", "--rows", "2", "--cols", "3",
               "--rdb"})
                .status,
            0);
  ASSERT_EQ(T({"book", "add-ink", "Spots", "Red <b>\"1\"</b>", "--process", "calibrator", "1", "0", "0"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Spots", "Caf\xc3\xa9 \xff", "--process", "lab", "50", "0", "0"}).status, 0);
  AddMeasuredInk(Root().string(), "Spots", 1, 0, 1, "Deep Blue");
  fs::path html = dir / "out" / "spots.html";
  fs::create_directories(html.parent_path());
  auto r = Render({"Spots", "--html", html.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t3\n"), std::string::npos) << r.out;

  const std::string page = Read(html);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* absent : {"<script", "http:", "https:", "src=", "url(", "@import", "<b>", "\xff"})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  EXPECT_NE(page.find("Spots &amp; &lt;Co&gt;"), std::string::npos);
  EXPECT_NE(page.find("Red &lt;b&gt;&quot;1&quot;&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("Caf\xc3\xa9 \xef\xbf\xbd"), std::string::npos);  // a stray byte becomes U+FFFD
  EXPECT_NE(page.find("background:#ff0000"), std::string::npos);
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
  for (auto p = page.find("<span", ladder); p < ladderEnd; p = page.find("<span", p + 1)) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_NE(page.find("title=\"50 %", ladder), std::string::npos);
}

TEST_F(RenderCli, Errors) {
  auto r = Render({"Nowhere", "--html", (dir / "x.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nowhere"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.html"));
  EXPECT_EQ(Render({"Nowhere"}).status, 2);
  ASSERT_EQ(T({"book", "create", "Empty"}).status, 0);
  r = Render({"Empty", "--html", (dir / "no-such-folder" / "x.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x.html"), std::string::npos) << r.err;
  // An empty book still gives a page with its grid.
  r = Render({"Empty", "--html", (dir / "empty.html").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read(dir / "empty.html").find("id=\"pos-0-3-4\""), std::string::npos);
}

// Huge declared dimensions and one ink far out: only the occupied cell is
// written, on the page that holds it, instead of every empty place up to it.
TEST_F(RenderCli, HugeBookWritesOnlyItsInks) {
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
    auto add = T({"book", "add-ink", k.book, "Far", "--process", "calibrator", "1", "0", "0", "--position", k.at[0],
                  k.at[1], k.at[2]});
    ASSERT_EQ(add.status, 0) << add.err;
    const fs::path html = dir / (std::string(k.book) + ".html");
    auto r = Render({k.book, "--html", html.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = Read(html);
    EXPECT_LT(page.size(), 64u * 1024) << "the empty places were written";
    const std::string pos = std::string(k.at[0]) + "-" + k.at[1] + "-" + k.at[2];
    const auto cell = page.find("id=\"pos-" + pos + "\"");
    ASSERT_NE(cell, std::string::npos);
    EXPECT_NE(page.rfind("id=\"page-" + std::string(k.at[0]) + "\"", cell), std::string::npos);
    EXPECT_NE(page.find("background:#ff0000", cell), std::string::npos);
    // Pages without ink are left out.
    int sections = 0;
    for (auto p = page.find("<section"); p != std::string::npos; p = page.find("<section", p + 1)) ++sections;
    EXPECT_EQ(sections, 1);
    EXPECT_EQ(page.find("cell empty"), std::string::npos);
  }
}

TEST_F(RenderCli, BrowserDrawsSwatchesInTheirColorsAndPlaces) {
  const std::string chromium = FindChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";
  ASSERT_EQ(T({"book", "create", "Grid", "--rows", "2", "--cols", "3"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Red", "--process", "calibrator", "1", "0", "0"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Grey", "--process", "lab", "50", "0", "0"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Grid", "Green", "--process", "lab", "60", "-50", "30", "--position", "0", "1", "0"})
                .status,
            0);
  AddMeasuredInk(Root().string(), "Grid", 0, 1, 2, "Deep Blue");
  const fs::path html = dir / "grid.html", png = dir / "grid.png";
  auto r = Render({"Grid", "--html", html.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  fs::create_directories(dir / "profile");
  const std::string cmd = "'" + chromium +
                          "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update --disable-sync"
                          " --force-color-profile=srgb --hide-scrollbars --user-data-dir='" +
                          (dir / "profile").string() + "' --screenshot='" + png.string() +
                          "' --window-size=900,700 'file://" + html.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Image img;
  std::string why;
  ASSERT_TRUE(DecodePng(png.string(), img, why)) << why;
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
    at[i] = FindColor(img, inks[i].rgb);
    // A whole swatch, not a few pixels of text.
    EXPECT_GE(at[i].count, 100L * 60) << inks[i].ink;
    const std::uint8_t* mid = img.At(at[i].Cx(), at[i].Cy());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mid[k], inks[i].rgb[k], 1) << inks[i].ink;
  }
  // Row 0: red then grey side by side; row 1 below: green in column 0, blue in column 2.
  EXPECT_LT(at[0].x1, at[1].x0);
  EXPECT_NEAR(at[0].y0, at[1].y0, 2);
  EXPECT_GT(at[2].y0, at[0].y1);
  EXPECT_NEAR(at[2].x0, at[0].x0, 2);
  EXPECT_NEAR(at[3].y0, at[2].y0, 2);
  EXPECT_GT(at[3].x0, at[1].x1);
}

}  // namespace
