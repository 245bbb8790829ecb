/*
 * Decodes the PNG screenshots that headless chromium writes, finds a chromium binary on the PATH,
 * and runs it on a page. Screenshot builds and runs a shell command, then passes the written file
 * to DecodePng. DecodePng fills an Image with packed RGB bytes, which FindColor and CountColor
 * scan pixel by pixel. Only 8-bit RGB or RGBA non-interlaced PNGs are accepted, and alpha is
 * dropped. Failures return false with a reason left in `why`.
 */
#include "browser_shot.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tintora_test {

namespace fs = std::filesystem;

namespace {

// PNG stores lengths and sizes big-endian, so the bytes 00 00 01 02 give 258.
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which is why 12 bytes
// are added to len. IHDR supplies the size and form. Every IDAT body is appended in order, because
// one zlib stream may be split across several of them. Other chunks are skipped.
bool DecodePng(const std::string& file, Image& img, std::string& why) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (d.size() < 8 || !std::equal(sig, sig + 8, d.begin())) return why = "not a PNG", false;
  std::vector<std::uint8_t> idat;
  int depth = 0, type = 0, interlace = 0;
  // The walk stops once fewer than 12 bytes remain, so a trailing fragment is ignored rather than
  // read.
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
  // Without an IHDR chunk, depth stays 0 and the file is refused here as well.
  if (depth != 8 || (type != 2 && type != 6) || interlace != 0 || img.width <= 0 || img.height <= 0)
    return why = "unsupported PNG form", false;
  const int bpp = type == 6 ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(img.width) * bpp;
  // Each scanline is one filter byte plus stride bytes. A 2x2 RGBA image must therefore inflate to
  // exactly (8+1)*2 = 18 bytes, and any other length is rejected.
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size())
    return why = "bad image data", false;
  // prev starts as zeros because the PNG filters treat the row above the first one as all zero.
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* row = &raw[y * (stride + 1)];
    const int filter = row[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same byte one pixel to the left (bpp bytes back), b the byte above, and c the
      // byte above-left; bytes left of the first pixel count as zero.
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
          // Paeth predictor: with p = a+b-c, these are the distances of p from a, b and c. A tie
          // prefers a, then b.
          int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return why = "bad filter", false;
      }
      // Truncating to a byte gives the modulo-256 sum the filters need; for example 200+100 stores
      // 44.
      cur[i] = static_cast<std::uint8_t>(v);
    }
    // Only the first three bytes of each pixel are copied, so the alpha of RGBA is dropped.
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k) img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3 + k] = cur[x * bpp + k];
    // After the swap, the just-decoded row serves as the row above. The old contents of cur are
    // fully overwritten on the next pass.
    std::swap(prev, cur);
  }
  return true;
}


// A pixel counts only if it and its four neighbours 4 pixels away all match within tolerance on
// each channel. Because match is false outside the image, pixels within 4 of an edge never count.
// With no hits, the Block keeps its initial box and a count of 0.
Block FindColor(const Image& img, const int rgb[3], int tolerance) {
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

// Each PATH directory is tried in order, first for chromium and then for chromium-browser. The
// first regular executable file wins, and an empty string means none was found.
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

// Each channel is compared on its own, with no neighbour test; at tolerance 1, the pixel (9,10,11)
// matches the target (10,10,10).
long CountColor(const Image& img, const int rgb[3], int tolerance) {
  long n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.At(x, y);
      n += std::abs(p[0] - rgb[0]) <= tolerance && std::abs(p[1] - rgb[1]) <= tolerance &&
           std::abs(p[2] - rgb[2]) <= tolerance;
    }
  return n;
}

// The binary, profile, png and page paths are wrapped in single quotes for the shell. Chromium's
// output is discarded, so a failure reports the whole command in `why`. Any non-zero system()
// result counts as failure.
bool Screenshot(const std::string& chromium, const fs::path& page, const fs::path& profile, const fs::path& png,
                int width, int height, Image& img, std::string& why) {
  fs::create_directories(profile);
  const std::string cmd = "'" + chromium +
                          "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update --disable-sync"
                          " --force-color-profile=srgb --hide-scrollbars --user-data-dir='" +
                          profile.string() + "' --screenshot='" + png.string() + "' --window-size=" +
                          std::to_string(width) + "," + std::to_string(height) + " 'file://" + page.string() +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return why = "chromium failed: " + cmd, false;
  return DecodePng(png.string(), img, why);
}

}  // namespace tintora_test
