// What a link does around its conversion: post-processors and blenders of
// its output, and the refinement of the connection space in hue sectors.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "CMS/ProcLink.h"
#include "CMS/internal/colormath.h"
#include "CMS/internal/numbers.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::ParseNumbers;

TProcLinkCleanColors::TProcLinkCleanColors(int channels, bool primaries, bool secondaries)
    : n_(channels), primaries_(primaries), secondaries_(secondaries) {}

// Counts the input channels above 1e-6 and remembers the first (a) and second (b) of them. When
// exactly one is used and primaries are enabled, or exactly two and secondaries are enabled, every
// other output channel is forced to 0. For example, with in = {0.5, 0, 0.3, 0} and secondaries on,
// a = 0 and b = 2, so out[1] and out[3] become 0. With only one channel used, b stays -1, so only
// a is kept.
void TProcLinkCleanColors::Apply(const double* in, double* out) const {
  int used = 0, a = -1, b = -1;
  for (int i = 0; i < n_; ++i)
    if (in[i] > 1e-6) {
      ++used;
      if (a < 0) a = i;
      else b = i;
    }
  // With no channels used, more than two, or the matching flag off, out is left exactly as it came
  // in.
  if (used == 0 || (used == 1 && !primaries_) || (used == 2 && !secondaries_) || used > 2) return;
  for (int i = 0; i < n_; ++i)
    if (i != a && i != b) out[i] = 0.0;
}

void TProcLinkMaxBlender::Blend(const double* a, const double* b, double* out, int n) const {
  for (int i = 0; i < n; ++i) out[i] = std::max(a[i], b[i]);
}

// Combines a and b by inverting, multiplying and inverting back. A 0 in either input leaves the
// other unchanged, a 1 gives 1, and 0.5 with 0.5 gives 0.75.
void TProcLinkMulBlender::Blend(const double* a, const double* b, double* out, int n) const {
  for (int i = 0; i < n; ++i) out[i] = 1.0 - (1.0 - a[i]) * (1.0 - b[i]);
}

// --- refinement

const char* const TProcLinkRefinement::kSectors[14] = {"Light",  "Blue",         "Violet", "Magenta", "Magenta-Red",
                                                       "Red",    "Orange",       "Yellow", "Yellow-Green", "Green",
                                                       "Cyan-Green", "Cyan",     "Cyan-Blue", "Dark"};

namespace {
// Centre hue (degrees, CIELAB) of the twelve chromatic sectors, Blue .. Cyan-Blue.
constexpr double kHueCentre[12] = {285, 310, 335, 0, 25, 55, 90, 115, 140, 175, 210, 250};
// Case-insensitive lookup of a sector name. Index 0 is Light, 13 is Dark, and 1..12 follow
// kHueCentre's order. Unknown names give -1.
int SectorIndex(const std::string& n) {
  for (int i = 0; i < 14; ++i)
    if (km::EqualsNoCase(n, TProcLinkRefinement::kSectors[i])) return i;
  return -1;
}
}  // namespace

// Starts from zero shifts and mixer weights of 1, so sectors the text leaves out have no effect.
// Before [ColorMixer], each key takes three numbers (dL dC dH); inside it, one weight. On an error
// it returns false, and the sectors read so far keep their new values.
bool TProcLinkRefinement::Parse(const std::string& text, const std::string& name) {
  shifts = {};
  mixer.fill(1.0);
  std::istringstream in(text);
  std::string line;
  bool inMixer = false, ended = false;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Blank and comment lines are skipped before this check. Any other line after
    // end=DeviceLinkRefinement14 stops reading without an error.
    if (ended) break;
    const auto eq = line.find('=');
    if (line == "[ColorMixer]") {
      inMixer = true;
      continue;
    }
    if (eq == std::string::npos) {
      KM_ERROR("TProcLinkRefinement::Load: %s line %d: invalid file format", name.c_str(), lineNo);
      return false;
    }
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "end") {
      // The mixer must be closed with end=ColorMixer14 before end=DeviceLinkRefinement14 is
      // accepted. Any other end value, or either one in the wrong section, fails.
      if (value == "ColorMixer14" && inMixer) {
        inMixer = false;
        continue;
      }
      if (value == "DeviceLinkRefinement14" && !inMixer) {
        ended = true;
        continue;
      }
      KM_ERROR("TProcLinkRefinement::Load: %s line %d: unexpected end %s", name.c_str(), lineNo, value.c_str());
      return false;
    }
    const int s = SectorIndex(key);
    if (s < 0) {
      KM_ERROR("TProcLinkRefinement::Load: %s line %d: unknown hue sector %s", name.c_str(), lineNo, key.c_str());
      return false;
    }
    if (inMixer) {
      double w = 0;
      if (!ParseNumbers(value, &w, 1)) {
        KM_ERROR("TProcLinkRefinement::Load: %s line %d: invalid number", name.c_str(), lineNo);
        return false;
      }
      mixer[static_cast<std::size_t>(s)] = w;
    } else {
      double v[3];
      if (!ParseNumbers(value, v, 3)) {
        KM_ERROR("TProcLinkRefinement::Load: %s line %d: three numbers expected", name.c_str(), lineNo);
        return false;
      }
      shifts[static_cast<std::size_t>(s)] = {v[0], v[1], v[2]};
    }
  }
  if (!ended) {
    KM_ERROR("TProcLinkRefinement::Load: %s does not end with end=DeviceLinkRefinement14", name.c_str());
    return false;
  }
  return true;
}

// Writes the layout Parse accepts: 14 shift lines, the mixer section, then both end lines. Values
// keep three decimals, so precision beyond that is lost on a round trip.
std::string TProcLinkRefinement::Write() const {
  std::string s;
  for (int i = 0; i < 14; ++i) {
    const auto& sh = shifts[static_cast<std::size_t>(i)];
    s += km::Format("%s=%.3f %.3f %.3f\n", kSectors[i], sh.dL, sh.dC, sh.dH);
  }
  s += "[ColorMixer]\n";
  for (int i = 0; i < 14; ++i) s += km::Format("%s=%.3f\n", kSectors[i], mixer[static_cast<std::size_t>(i)]);
  s += "end=ColorMixer14\nend=DeviceLinkRefinement14\n";
  return s;
}

// Converts Lab to chroma and hue in degrees [0, 360), sums weighted shifts, and rebuilds Lab from
// polar form. For example, c = 15 gives neutral = 0.5, and L = 75 gives light = 0.5, so Light
// contributes with weight 0.25 and the hue sectors share chromatic = 0.5.
void TProcLinkRefinement::Apply(double lab[3]) const {
  const double c = std::hypot(lab[1], lab[2]);
  double h = std::atan2(lab[2], lab[1]) * 180.0 / M_PI;
  if (h < 0) h += 360.0;
  double dL = 0, dC = 0, dH = 0;
  // Light and dark act by lightness on near-neutral colors; the hue sectors
  // by hue, weighted linearly between neighbouring sector centres and by chroma.
  const double neutral = std::clamp(1.0 - c / 30.0, 0.0, 1.0);
  // Light ramps from 0 at L=50 to 1 at L=100 and dark from 0 at L=50 to 1 at L=0, so at most one
  // of them is nonzero.
  const double light = std::clamp((lab[0] - 50.0) / 50.0, 0.0, 1.0), dark = std::clamp((50.0 - lab[0]) / 50.0, 0.0, 1.0);
  // Each sector's weight is scaled by its mixer factor before its shifts are added.
  auto add = [&](int s, double w) {
    const auto& sh = shifts[static_cast<std::size_t>(s)];
    w *= mixer[static_cast<std::size_t>(s)];
    dL += w * sh.dL;
    dC += w * sh.dC;
    dH += w * sh.dH;
  };
  add(0, neutral * light);
  add(13, neutral * dark);
  const double chromatic = 1.0 - neutral;
  if (chromatic > 0) {
    // Finds the pair of neighbouring centres around h; the spans add up to 360, so one always
    // matches. For the wrap from 335 to 0, span = -335 + 360 = 25. With h = 345, off = 10 and t =
    // 0.4, so Magenta gets 0.6 and Magenta-Red 0.4 of chromatic.
    for (int i = 0; i < 12; ++i) {
      const double c0 = kHueCentre[i], c1 = kHueCentre[(i + 1) % 12];
      double span = c1 - c0;
      if (span <= 0) span += 360.0;
      double off = h - c0;
      if (off < 0) off += 360.0;
      if (off <= span) {
        const double t = off / span;
        add(1 + i, chromatic * (1.0 - t));
        add(1 + (i + 1) % 12, chromatic * t);
        break;
      }
    }
  }
  // Chroma cannot go below 0 and L is held to 0..100; hue is shifted in degrees and then turned
  // into radians.
  const double nc = std::max(0.0, c + dC), nh = (h + dH) * M_PI / 180.0;
  lab[0] = std::clamp(lab[0] + dL, 0.0, 100.0);
  lab[1] = nc * std::cos(nh);
  lab[2] = nc * std::sin(nh);
}

// Names that platform::IsPlainFileName rejects are refused. Folders are tried in order and the
// first readable file wins. If that file fails to parse, null is returned without trying later
// folders.
std::shared_ptr<TProcLinkRefinement> TProcLinkRefinementFactory::Load(const std::vector<std::string>& folders,
                                                                      const std::string& name) {
  if (!platform::IsPlainFileName(name)) {
    KM_ERROR("TProcLinkRefinementFactory::Load: invalid refinement file name %s", name.c_str());
    return nullptr;
  }
  for (const auto& f : folders) {
    auto text = km::ReadFile(platform::JoinPath(f, name));
    if (!text) continue;
    auto r = std::make_shared<TProcLinkRefinement>();
    if (!r->Parse(*text, name)) return nullptr;
    return r;
  }
  KM_ERROR("TProcLinkRefinementFactory::Load: refinement file %s not found", name.c_str());
  return nullptr;
}

}  // namespace cms
