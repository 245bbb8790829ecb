// What a real browser draws: chromium's headless screenshots of a page,
// decoded, and where a color covers a solid block of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tintora_test {

// An 8-bit RGB picture (chromium writes RGB or RGBA, non-interlaced PNG).
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
  const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

bool DecodePng(const std::string& file, Image& img, std::string& why);

// Where a color covers a solid block: bounding box and pixel count.
struct Block {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  long count = 0;
  int Cx() const { return (x0 + x1) / 2; }
  int Cy() const { return (y0 + y1) / 2; }
};

// Pixels inside a solid area of the color (their neighbours 4 pixels away match
// too), so that anti-aliased text of a similar shade does not count.
Block FindColor(const Image& img, const int rgb[3], int tolerance = 1);

// Pixels of exactly this color anywhere (lines and outlines included).
long CountColor(const Image& img, const int rgb[3], int tolerance = 1);

// Debian's chromium on the PATH, or "".
std::string FindChromium();

// `page` drawn by headless chromium in a window of width x height (sRGB, no
// network), written to `png` and decoded into `img`.
bool Screenshot(const std::string& chromium, const std::filesystem::path& page, const std::filesystem::path& profile,
                const std::filesystem::path& png, int width, int height, Image& img, std::string& why);

}  // namespace tintora_test
