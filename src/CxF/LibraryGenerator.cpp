/*
 * Builds a synthetic CxF3 spot-ink library as one string. A seeded Rng draws random ink absorption
 * and scattering. LayerOver turns each ink into a solid spectrum over paper, grey or black, and
 * Tint derives the halftone steps between background and solid. Writer::Write drives the run: it
 * appends objects through CxF3Writer in id order and gathers the characterisation and TNColor text
 * in side strings, which go out after the color specification. Every random value comes from one
 * Rng stream drawn in a fixed order, so the output depends only on the options, which
 * GenerateLibrary checks first.
 */
#include "CxF/LibraryGenerator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "CxF/internal/CxF3Writer.h"

namespace libgen {

namespace {

constexpr int kBands = 36;  // 380..730 nm in 10 nm steps
using Spectrum = std::array<double, kBands>;

// Must agree with the StartWL="380" and Increment="10" that CxF3Writer writes, since spectra go
// out as bare sample lists.
double Wavelength(int band) {
  return 380.0 + 10.0 * band;
}

// splitmix64: small, fast and the same everywhere (std distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits of Next() and scales them by 2^-53, a fraction in [0, 1), so the result
  // lies in [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Gives 0..n-1; n must be positive, since zero would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// Coated paper: high and flat, a little lower in the violet.
Spectrum Paper() {
  Spectrum r{};
  // At 380 nm the exponent is 0, giving 0.805; by 730 nm the term has decayed to about e^-10 and
  // the paper sits near 0.905.
  for (int i = 0; i < kBands; ++i) r[i] = 0.905 - 0.10 * std::exp(-(Wavelength(i) - 380.0) / 35.0);
  return r;
}

// Process grey and process black printed on that paper.
Spectrum Grey(const Spectrum& paper) {
  Spectrum r{};
  // Scales the paper by about 0.34 to 0.38 per band, so grey keeps the paper's violet dip.
  for (int i = 0; i < kBands; ++i) r[i] = paper[i] * (0.36 + 0.02 * std::sin(Wavelength(i) / 60.0));
  return r;
}
Spectrum Black(const Spectrum& paper) {
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) r[i] = paper[i] * (0.028 + 0.004 * std::cos(Wavelength(i) / 50.0));
  return r;
}

// An ink film: absorption K and scattering S per band (per unit thickness).
struct Ink {
  Spectrum k{};
  // Same in every band; LayerOver divides by it, so it must stay above zero (RandomInk draws at
  // least 0.01).
  double s = 0.05;
  double thickness = 1.0;
  // Tint adds 4·dotGain·a·(1−a) to the coverage, which peaks at a = 0.5, so this is exactly the
  // gain added at 50 %.
  double dotGain = 0.12;  // at 50 %
};

// Draws in a fixed sequence: base, band count, then centre, width and strength per band, then the
// opacity choice and scattering, thickness and dot gain. Adding or reordering a draw shifts every
// later ink, and so the whole document for a given seed.
Ink RandomInk(Rng& rng) {
  Ink ink;
  // Mostly one absorption band (a clean hue), sometimes weaker extra bands
  // (muddier or darker inks), over a weak flat absorption.
  double base = rng.Uniform(0.003, 0.03);
  for (int i = 0; i < kBands; ++i) ink.k[i] = base;
  int r = rng.Below(10);
  // r is 0..9: 0 to 5 give one band (6 in 10), 6 to 8 two (3 in 10), 9 three.
  int bands = r < 6 ? 1 : r < 9 ? 2 : 3;
  for (int b = 0; b < bands; ++b) {
    double centre = rng.Uniform(390.0, 720.0);
    double width = rng.Uniform(25.0, 90.0);
    // The first band has the stronger range, so it usually sets the hue.
    double strength = b == 0 ? rng.Uniform(0.8, 3.0) : rng.Uniform(0.2, 1.5);
    for (int i = 0; i < kBands; ++i) {
      double x = (Wavelength(i) - centre) / width;
      ink.k[i] += strength * std::exp(-0.5 * x * x);
    }
  }
  // Most spot inks are transparent; some are made opaque.
  ink.s = rng.Below(8) == 0 ? rng.Uniform(0.8, 3.0) : rng.Uniform(0.01, 0.12);
  ink.thickness = rng.Uniform(0.7, 1.3);
  ink.dotGain = rng.Uniform(0.08, 0.2);
  return ink;
}

// Kubelka-Munk reflectance of a layer over a background of reflectance rg.
double LayerOver(double k, double s, double x, double rg) {
  // The Kubelka-Munk terms a = 1 + K/S and b = sqrt(a² − 1); s must be nonzero.
  double a = 1.0 + k / s;
  double b = std::sqrt(a * a - 1.0);
  // Kept above zero so the cotangent below never divides by tanh(0) for a very thin or weak layer.
  double bsx = std::max(b * s * x, 1e-9);
  // tanh of anything above 20 already rounds to 1 in double, so the layer counts as infinitely
  // thick and the background no longer shows.
  double coth = bsx > 20.0 ? 1.0 : 1.0 / std::tanh(bsx);
  return (1.0 - rg * (a - b * coth)) / (a - rg + b * coth);
}

// Halftone of coverage `tint` (percent) between background and solid, with
// dot gain and Yule-Nielsen spreading.
Spectrum Tint(const Spectrum& background, const Spectrum& solid, double tint, double dotGain) {
  constexpr double n = 1.8;
  double a = tint / 100.0;
  // At 50 % with dotGain 0.12: 0.5 + 4·0.12·0.25 = 0.62. At 0 % and 100 % nothing is added, so the
  // ladder ends stay the bare background and the solid.
  a = std::clamp(a + 4.0 * dotGain * a * (1.0 - a), 0.0, 1.0);
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) {
    // Mixes background and solid on the n-th-root scale, then raises back; with a = 0 this returns
    // the background itself.
    double v = (1.0 - a) * std::pow(background[i], 1.0 / n) + a * std::pow(solid[i], 1.0 / n);
    r[i] = std::pow(v, n);
  }
  return r;
}

using cc::detail::AppendAttribute;
using cc::detail::AppendFixed;
using cc::detail::AppendInt;
using cc::detail::CxF3Writer;

constexpr const char* kDate = "2025-01-01T00:00:00Z";
constexpr const char* kSpec = "CS_M1";

// Writes 32 hex digits with hyphens before digits 8, 12, 16 and 20, for an 8-4-4-4-12 layout; its
// 32 draws come first from the seeded stream.
std::string Guid(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  std::string g;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) g += '-';
    g += hex[rng.Next() & 15];
  }
  return g;
}

// Whole levels print without decimals, others with two: 50 gives "50", 16.67 gives "16.67".
// TintLevel already rounds to two decimals, so the text matches the value the spectrum was made
// for.
std::string TintText(double level) {
  std::string s;
  AppendFixed(s, level, level == std::floor(level) ? 0 : 2);
  return s;
}

class Writer {
 public:
  // w_ is declared after out_ and writes into it; every real is written with 4 decimals.
  explicit Writer(const LibraryOptions& o) : o_(o), w_(out_, 4) {
    // Objects per spot ink, one ladder per background: 11 tints with grey and black give 33.
    std::size_t perInk = static_cast<std::size_t>(o.tints) * (1 + o.grey + o.black);
    out_.reserve((static_cast<std::size_t>(o.inks) * perInk + o.colorInks) * 560 + 4096);
  }

  // Call once per Writer, since it ends by moving out_ away.
  std::string Write() {
    Rng rng(o_.seed);
    std::string guid = Guid(rng);
    w_.Begin("tintora-libgen", kDate, o_.name);

    const Spectrum paper = Paper();
    const Spectrum grey = Grey(paper);
    const Spectrum black = Black(paper);
    std::string sic, tnColors;
    int next = 0;  // object position = the number in its "R<n>" id
    for (int i = 0; i < o_.inks; ++i) {
      Ink ink = RandomInk(rng);
      std::string name = SpotInkName(i);
      // Each ink's characterisation set wraps its ladders, so OpenSpotInk and CloseSpotInk must
      // bracket them.
      if (o_.ladders == LadderSource::Characterisation) {
        CxF3Writer::OpenSpotInk(sic, name);
        Ladder(ink, paper, name, "Substrate", "", next, sic);
        if (o_.grey) Ladder(ink, grey, name, "Process_Grey", " on grey", next, sic);
        if (o_.black) Ladder(ink, black, name, "Process_Black", " on black", next, sic);
        CxF3Writer::CloseSpotInk(sic);
      } else {
        long long solidRef = next + o_.tints - 1;  // the 100 % step comes last
        // The objects are still written, but with an empty background Ladder adds nothing to
        // scratch, which is then dropped; no grey or black ladders are made in this mode.
        std::string scratch;
        int first = next;
        Ladder(ink, paper, name, "", "", next, scratch);
        // Each step gets a TNColor naming its own object and the solid; for the last step stdref
        // equals ref, which c_TNColor::IsSolid reads as the ladder's solid.
        for (int t = 0; t < o_.tints; ++t)
          CxF3Writer::Color(tnColors, first + t, &solidRef, TintText(TintLevel(t, o_.tints)),
                            " Status=\"released\" Revision=\"1\"", "");
      }
    }
    // Color-ink objects follow every spot-ink object, and their ids continue from next.
    for (int i = 0; i < o_.colorInks; ++i) {
      Ink ink = RandomInk(rng);
      Spectrum solid{};
      for (int b = 0; b < kBands; ++b) solid[b] = LayerOver(ink.k[b], ink.s, ink.thickness, paper[b]);
      int ref = next;
      WriteObject(next++, ColorInkName(i), solid);
      std::string attributes = " Status=\"released\" Revision=\"1\" Code=\"C" + std::to_string(i + 1) + "\"";
      // No stdref, since a color ink is a lone solid; the master standard cycles through seven
      // names, so inks i and i + 7 share one.
      CxF3Writer::Color(tnColors, ref, nullptr, "100", attributes,
                        "<tn:MasterStandard name=\"MS-" + std::to_string(i % 7) + "\" publicname=\"Master " +
                            std::to_string(i % 7) +
                            "\"/><tn:Substrate name=\"Coated\"/><tn:PrintingCondition name=\"Offset\" "
                            "type=\"sheetfed\"/><tn:Finish name=\"Gloss\"/>");
    }
    // Must follow the last object because it closes the object collection; it also opens the
    // custom resources that the gathered texts go into.
    w_.Resources(kSpec,
                 "<cc:Model>Synthetic</cc:Model><cc:DeviceFilter>Filter_UVD65</cc:DeviceFilter>"
                 "<cc:DeviceIllumination>M1_Daylight</cc:DeviceIllumination>");
    if (o_.ladders == LadderSource::Characterisation) w_.SpotInks(sic);
    std::string library;
    AppendAttribute(library, "TNType", "spot");
    AppendAttribute(library, "name", o_.name);
    AppendAttribute(library, "Status", "released");
    AppendAttribute(library, "Revision", "1");
    AppendAttribute(library, "GUID", guid);
    AppendAttribute(library, "PublicName", o_.name);
    w_.ServiceExtension("synthetic library", library, tnColors);
    w_.End();
    // Moves out_ away, so no second Write gets the same text.
    return std::move(out_);
  }

 private:
  // One ladder on one background: objects in ascending tint order and, when
  // `background` names a set, its characterisation entries.
  void Ladder(const Ink& ink, const Spectrum& bg, const std::string& name,
              const char* background, const char* suffix, int& next, std::string& sic) {
    Spectrum solid{};
    for (int b = 0; b < kBands; ++b) solid[b] = LayerOver(ink.k[b], ink.s, ink.thickness, bg[b]);
    // An empty background string writes no characterisation entries.
    if (*background) CxF3Writer::OpenSet(sic, background);
    for (int t = 0; t < o_.tints; ++t) {
      double level = TintLevel(t, o_.tints);
      // Ids rise with tint, so the 100 % object is the last id of the ladder, which extension mode
      // relies on.
      int id = next++;
      // The 100 % step takes the solid directly, skipping Tint's pow round trip.
      WriteObject(id, cc::detail::TintObjectName(name, level, TintText(level), suffix), level >= 100.0 ? solid : Tint(bg, solid, level, ink.dotGain));
      if (*background) CxF3Writer::Measurement(sic, TintText(level), id);
    }
    if (*background) CxF3Writer::CloseSet(sic);
  }

  void WriteObject(int id, const std::string& name, const Spectrum& r) {
    w_.OpenObject(id, name, kDate);
    w_.Spectrum(kSpec, r.data(), r.size(), true);
    w_.CloseObject();
  }

  // The Writer must not outlive the options it refers to.
  const LibraryOptions& o_;
  std::string out_;
  CxF3Writer w_;
};

}  // namespace

// Ink 0 is "TN 1000 C", ink 41 "TN 1041 C".
std::string SpotInkName(int i) {
  return "TN " + std::to_string(1000 + i) + " C";
}

// One-based: ink 0 is "TN Color 1".
std::string ColorInkName(int i) {
  return "TN Color " + std::to_string(i + 1);
}

// With 7 steps, step 1 gives round(1666.67)/100 = 16.67; with 11 steps every level is a multiple
// of 10.
double TintLevel(int step, int tints) {
  if (tints <= 1) return 100.0;
  // Written with two decimals; the spectra are made for the written level.
  return std::round(10000.0 * step / (tints - 1)) / 100.0;
}

std::string GenerateLibrary(const LibraryOptions& options, std::string* error) {
  // Sets *error only when a pointer was given, and yields the empty string that callers test for.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return std::string();
  };
  // The message texts spell out the kMaxInks and kMaxTints limits, so they must change together.
  if (options.inks < 0 || options.inks > kMaxInks) return fail("the number of inks must be 0 to 1000000");
  if (options.tints < 1 || options.tints > kMaxTints) return fail("the number of tints must be 1 to 100");
  if (options.colorInks < 0 || options.colorInks > kMaxInks)
    return fail("the number of color inks must be 0 to 1000000");
  return Writer(options).Write();
}

}  // namespace libgen
