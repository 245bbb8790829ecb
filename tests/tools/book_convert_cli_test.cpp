// tintora book convert: each ink's build in a destination process or through
// a color strategy, checked against what the engine prints for those values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using tintora_test::DeltaE00;
using tintora_test::SplitRows;

// One printed line: name, values, L a b, ΔE00, in-gamut flag.
struct Build {
  // The ink's name as printed in the first field.
  std::string name;
  // The ink's build in the destination's channels; there are four for a CMYK press and more when
  // extra plates are output.
  std::vector<double> values;
  // The Lab the destination prints the build as.
  double lab[3] = {0, 0, 0};
  double de = 0;
  // The raw ΔE text, kept so its number of decimals can be checked.
  std::string deText;
  // Stays -1 until a row is parsed; a parsed row sets it to the 0 or 1 flag.
  int inGamut = -1;
  // Total coverage as a fraction. For example, {1, 1, 0.5, 0} sums to 2.5, against the 250 of a
  // Maximum Coverage setting.
  double Sum() const {
    double s = 0;
    for (double v : values) s += v;
    return s;
  }
  // Counts channels above `from`. The default of 0.005 ignores rounding dust, and Used(0.0) counts
  // any positive value.
  int Used(double from = 0.005) const {
    int n = 0;
    for (double v : values) n += v > from;
    return n;
  }
};

// Dark and saturated inks, some beyond a press's gamut, by their Lab.
const std::map<std::string, std::vector<double>> kInks = {{"Navy", {18, 10, -45}},
                                                          {"Wine", {22, 40, 5}},
                                                          {"Forest", {25, -30, 10}},
                                                          {"Ink", {12, 0, 0}},
                                                          {"Sky", {70, -15, -30}}};

// SetUp makes book Dark with the five inks of kInks on a 5 by 5 page, and book Alt with a mid-gray
// Navy and an Orange.
class BookConvert : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this check stops the
    // fixture from going on in a broken state.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(Root() / "r/icc/ISOCoated_v2_eci.icc"));
    ASSERT_EQ(T({"book", "create", "Dark", "--rows", "5", "--cols", "5"}).status, 0);
    for (const auto& [name, lab] : kInks) {
      auto r = T({"book", "add-ink", "Dark", name, "--process", "lab", std::to_string(lab[0]), std::to_string(lab[1]),
                  std::to_string(lab[2])});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // A second book: another Navy, and an orange for mappings and multichannel outputs.
    ASSERT_EQ(T({"book", "create", "Alt"}).status, 0);
    ASSERT_EQ(T({"book", "add-ink", "Alt", "Navy", "--process", "lab", "50", "0", "0"}).status, 0);
    ASSERT_EQ(T({"book", "add-ink", "Alt", "Orange", "--process", "lab", "65", "55", "75"}).status, 0);
  }
  // Writes a strategy file named after the strategy; a later call with the same name overwrites
  // it.
  void Strategy(const std::string& name, const std::string& text) {
    fs::create_directories(Root() / "w/coltrfrm");
    std::ofstream(Root() / "w/coltrfrm" / (name + ".ctr")) << text;
  }
  // Every strategy built from this header converts to the CMYK profile at the relative intent;
  // `extra` adds settings or sections after it.
  static std::string Head(const std::string& extra = {}) {
    return "[Color Strategy]\nVOVED=17001\ndst Process=ISOCoated_v2_eci.icc\nRendering Intent=Relative Colorimetric\n" +
           extra;
  }
  std::map<std::string, Build> Convert(std::vector<std::string> args, tintora_test::Result* raw = nullptr) {
    // Each row is the name, then n values, then L a b, ΔE and the flag, so n is the field count
    // minus 6. A CMYK row has 10 fields, so n = 4: Lab sits in fields 5 to 7, ΔE in 8 and the flag
    // in 9.
    args.insert(args.begin(), {"book", "convert", "Dark"});
    auto r = T(args);
    if (raw) *raw = r;
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Build> out;
    for (const auto& f : SplitRows(r.out)) {
      EXPECT_GE(f.size(), 7u);
      // Rows too short to hold even one value are reported and skipped rather than parsed.
      if (f.size() < 7) continue;
      Build b;
      b.name = f[0];
      const std::size_t n = f.size() - 6;
      for (std::size_t i = 1; i <= n; ++i) b.values.push_back(std::stod(f[i]));
      for (int c = 0; c < 3; ++c) b.lab[c] = std::stod(f[n + 1 + static_cast<std::size_t>(c)]);
      b.deText = f[n + 4];
      b.de = std::stod(b.deText);
      b.inGamut = std::stoi(f[n + 5]);
      // Keyed by name, so a repeated name overwrites an earlier row; the size check below then
      // catches inks that are missing.
      out[b.name] = b;
    }
    EXPECT_EQ(out.size(), kInks.size()) << r.out << r.err;
    return out;
  }
  // L a b the destination prints the values as (absolute colorimetry).
  std::vector<double> Printed(const std::string& proc, const std::vector<double>& values) {
    // Intent 3 (absolute) is used so the printed Lab is compared without white-point scaling;
    // std::to_string passes each value with six decimals.
    std::vector<std::string> args = {"convert", "--from", proc, "--to", "lab", "--intent", "3"};
    for (double v : values) args.push_back(std::to_string(v));
    auto r = T(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = tintora_test::NumberRows(r.out);
    // Returns an empty vector when no row comes back, so callers check the size before using the
    // data.
    return rows.empty() ? std::vector<double>{} : rows[0];
  }
};

TEST_F(BookConvert, EachInkPrintsAsItsBuildWithItsDifferenceAndGamut) {
  for (const char* to : {"ISOCoated_v2_eci.icc", "cromalin"}) {
    SCOPED_TRACE(to);
    for (const auto& [name, b] : Convert({"--to", to, "--intent", "3"})) {
      ASSERT_EQ(b.values.size(), 4u) << name;
      // The Lab printed is the destination's print of those values.
      const auto back = Printed(to, b.values);
      ASSERT_EQ(back.size(), 3u);
      // For both destinations, the Lab in the row must be within 0.3 ΔE00 of converting the row's
      // values back through the same destination.
      EXPECT_LT(DeltaE00(b.lab, back.data()), 0.3) << name;
      // Two decimals, the CIEDE2000 to the ink's own Lab.
      EXPECT_EQ(b.deText.size() - b.deText.find('.'), 3u) << b.deText;
      const auto& lab = kInks.at(name);
      EXPECT_NEAR(b.de, DeltaE00(b.lab, lab.data()), 0.006) << name;
      // Under the absolute intent an ink the destination reaches is printed within the tolerance.
      EXPECT_EQ(b.inGamut, b.de <= 1.0 ? 1 : 0) << name << " " << b.de;
    }
  }
  // Navy lies beyond the press, the neutral dark ink within.
  auto iso = Convert({"--to", "ISOCoated_v2_eci.icc", "--intent", "3"});
  EXPECT_EQ(iso["Navy"].inGamut, 0);
  EXPECT_EQ(iso["Ink"].inGamut, 1);
  // The intent decides the rendering of out-of-gamut inks, not of the flag.
  auto perceptual = Convert({"--to", "ISOCoated_v2_eci.icc", "--intent", "0"});
  EXPECT_GT(DeltaE00(perceptual["Navy"].lab, iso["Navy"].lab), 0.5);
  EXPECT_EQ(perceptual["Navy"].inGamut, 0);
}

TEST_F(BookConvert, UsageAndFailures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"book", "convert", "Dark"}, 2, "needs --to PROC or --strategy NAME"},
      {{"book", "convert", "Dark", "--to", "cromalin", "--param", "gcr_strength=50"}, 2, "unknown link parameter"},
      {{"book", "convert", "Dark", "--to", "cromalin", "--intent", "7"}, 2, "usage: tintora book"},
      {{"book", "convert", "Nothing", "--to", "cromalin"}, 1, "no ink book named \"Nothing\""},
      {{"book", "convert", "Dark", "--strategy", "Nowhere"}, 1, "Color Transformation Nowhere not found"},
      {{"book", "convert", "Dark", "--to", "nowhere"}, 1, "nowhere"},
      {{"book", "convert", "Dark", "--to", "cromalin", "--illuminant", "Moon"}, 1, "no illuminant named \"Moon\""},
      {{"book", "convert", "Dark", "--to", "cromalin", "--observer", "7 degree"}, 1, "unknown observer \"7 degree\""},
  };
  for (const auto& c : cases) {
    auto r = T(c.args);
    // The last argument identifies the failing case in the output.
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(BookConvert, MaximumCoverageHoldsEveryInk) {
  Strategy("Limit250", Head("Maximum Coverage=250\n"));
  Strategy("Limit400", Head("Maximum Coverage=400\n"));
  double most = 0;
  for (const auto& [name, b] : Convert({"--strategy", "Limit250"})) {
    // The 5e-4 slack allows for the printed decimals. Since some ink comes within 2.3, the limit
    // is actually reached.
    EXPECT_LE(b.Sum(), 2.5 + 5e-4) << name;
    most = std::max(most, b.Sum());
  }
  EXPECT_GT(most, 2.3);
  // Without the limit the dark neutral takes more.
  auto loose = Convert({"--strategy", "Limit400"});
  EXPECT_GT(loose["Ink"].Sum(), 2.6);
  // A --param comes after the file's own settings.
  for (const auto& [name, b] : Convert({"--strategy", "Limit400", "--param", "gcr_tac=220"}))
    EXPECT_LE(b.Sum(), 2.2 + 5e-4) << name;
}

TEST_F(BookConvert, SettingsNotHonouredAreNamedOnce) {
  Strategy("Odd", Head("Use Optimized DGCs=1\nSparkle=2\n[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Navy\n"
                       "Option=Glitter\n"));
  tintora_test::Result r;
  Convert({"--strategy", "Odd"}, &r);
  for (const char* name : {"Use Optimized DGCs", "Sparkle", "Option Glitter for ink Navy"}) {
    const auto at = r.err.find(name);
    ASSERT_NE(at, std::string::npos) << name << ": " << r.err;
    // Searching again from just past the first hit must fail, so each ignored setting is named
    // only once.
    EXPECT_EQ(r.err.find(name, at + 1), std::string::npos) << name << " twice: " << r.err;
  }
  // A strategy that asks for errors on what it cannot honour fails.
  Strategy("Strict", Head("Use Optimized DGCs=1\nGive Error On Profile Ignored=1\n"));
  r = T({"book", "convert", "Dark", "--strategy", "Strict"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Use Optimized DGCs"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// One strategy per setting, with what it must do to the inks of the book.
TEST_F(BookConvert, EachStrategySettingActs) {
  Strategy("Plain", Head());
  // The Plain strategy's builds are the baseline the cases compare against. `last` keeps each
  // case's raw result for checks that read stderr.
  const auto relative = Convert({"--strategy", "Plain"});
  tintora_test::Result last;
  struct Case {
    const char* name;
    std::string text;
    std::function<void(std::map<std::string, Build>&)> check;
  } cases[] = {
      {"Custom", Head("[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Navy\nOption=Custom Values\n"
                      "CustomValues=0.1 0.2 0.3 0.4\n"),
       [&](auto& b) {
         // The custom values are taken as given, and the Lab is still the press's print of them.
         EXPECT_EQ(b["Navy"].values, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
         const auto back = Printed("ISOCoated_v2_eci.icc", b["Navy"].values);
         EXPECT_LT(DeltaE00(b["Navy"].lab, back.data()), 0.3);
       }},
      {"Keep", Head("[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Wine\nOption=Keep in output\n"),
       [&](auto& b) {
         // A plate of its own: a fifth output, the ink's own color.
         ASSERT_EQ(b["Wine"].values.size(), 5u);
         // The kept ink prints solely on its own fifth plate with ΔE 0, and other inks leave that
         // plate empty.
         EXPECT_EQ(b["Wine"].values, (std::vector<double>{0, 0, 0, 0, 1}));
         EXPECT_EQ(b["Wine"].de, 0.0);
         EXPECT_EQ(b["Navy"].values[4], 0.0);
       }},
      {"Smallest", Head("[Advanced Options]\nnumber of inks=2\n[INK 1]\nInkName=Forest\nOption=Smallest CIELAB Delta E\n"
                        "[INK 2]\nInkName=Navy\nOption=Smallest CIELAB Delta E\n"),
       [&](auto& b) {
         // Picking by smallest ΔE must beat the relative build by more than 0.3 for both inks.
         for (const char* n : {"Forest", "Navy"}) EXPECT_LT(b[n].de, relative.at(n).de - 0.3) << n;
         EXPECT_LT(b["Forest"].de, 0.1);
       }},
      {"Stable", Head("[Stabilize Color Builds Settings]\nUse Stabilize Color Builds=1\nUse Maximum Number of Inks=1\n"
                      "Maximum Number of Inks=2\nMaximum Number of Inks DeltaE=0\n"),
       [&](auto& b) {
         // With Maximum Number of Inks=2, no build uses more than two channels, and Sky still
         // lands within 1 ΔE00.
         for (auto& [n, x] : b) EXPECT_LE(x.Used(0.0), 2) << n;
         EXPECT_LT(b["Sky"].de, 1.0);
       }},
      {"NoBlueBlack", Head("[Stabilize Color Builds Settings]\nUse Stabilize Color Builds=1\n"
                           "Allow Blue Black Combinations=0\n"),
       [&](auto& b) {
         for (const char* n : {"Navy", "Sky"}) {
           const auto& v = b[n].values;
           // Channel 0 and channel 3 must never both carry ink in the same build.
           EXPECT_FALSE(v[0] > 0.005 && v[3] > 0.005) << n << ": cyan " << v[0] << " with black " << v[3];
         }
       }},
      {"DropBlack", Head("[Stabilize Color Builds Settings]\nUse Stabilize Color Builds=1\nAllow Blue Black Combinations=1\n"
                         "Drop Black=1\nDrop Black Percentage=100\nDrop Black DeltaE=100\n"),
       [&](auto& b) {
         // With 100% at a ΔE allowance of 100, black is removed from every build.
         for (auto& [n, x] : b) EXPECT_EQ(x.values[3], 0.0) << n;
       }},
      {"ForceSolid", Head("[Stabilize Color Builds Settings]\nUse Stabilize Color Builds=1\nAllow Blue Black Combinations=1\n"
                          "Force Solid=1\nForce Solid Percentage=80\nForce Solid DeltaE=100\n"),
       [&](auto& b) {
         int solids = 0;
         for (auto& [n, x] : b)
           for (double v : x.values) {
             // Every value is either below the 80% threshold or raised to a full solid, and at
             // least one is raised.
             EXPECT_TRUE(v < 0.8 || v == 1.0) << n << " " << v;
             solids += v == 1.0;
           }
         EXPECT_GT(solids, 0);
       }},
      {"Difference", Head("[Stabilize Color Builds Settings]\nDifference Function=CIE76\n[Advanced Options]\n"
                          "number of inks=1\n[INK 1]\nInkName=Navy\nOption=Smallest CIELAB Delta E\n"),
       [&](auto& b) {
         // The closest build by CIE76 is not the closest by CIEDE2000 for a blue beyond the press.
         Strategy("Difference2000", Head("[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Navy\n"
                                         "Option=Smallest CIELAB Delta E\n"));
         // The nested strategy differs only in leaving out Difference Function=CIE76. Its Navy
         // must be closer by CIEDE2000, by more than 0.05.
         auto d2000 = Convert({"--strategy", "Difference2000"});
         EXPECT_GT(b["Navy"].de, d2000["Navy"].de + 0.05);
       }},
      {"BlackGeneration", Head("[Black Generation]\nspecial_blackgen=1\nspecial_gcr_max_k=0.5\n"),
       [&](auto& b) {
         // Black is capped at 0.5, where the baseline dark neutral uses more than 0.8.
         for (auto& [n, x] : b) EXPECT_LE(x.values[3], 0.5 + 5e-5) << n;
         EXPECT_GT(relative.at("Ink").values[3], 0.8);
       }},
      {"Tolerance", Head("Tolerance=8\n"),
       [&](auto& b) {
         // A tolerance of 8 makes Navy count as in gamut, where the default tolerance does not.
         EXPECT_EQ(b["Navy"].inGamut, 1);
         EXPECT_EQ(relative.at("Navy").inGamut, 0);
       }},
      // The profile's B2A tables are the same for every intent: the engine's own press shows the intent.
      {"Intent", "[Color Strategy]\nVOVED=17001\ndst Process=cromalin\nRendering Intent=Perceptual\n",
       [&](auto& b) {
         // The file asks for perceptual; --intent 1 on the command line must override it and move
         // Navy by more than 2 ΔE00.
         const auto rel = Convert({"--strategy", "Intent", "--intent", "1"});
         EXPECT_GT(DeltaE00(b["Navy"].lab, rel.at("Navy").lab), 2.0);
       }},
      {"Target", Head("[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Sky\nOption=Best Match\n"
                      "ValueSource=Target Lab Values\nTargetLab=60 -20 -20\n"),
       [&](auto& b) {
         const double target[3] = {60, -20, -20};
         // The build aims at the given target Lab rather than Sky's own, so the result is near the
         // target and more than 5 ΔE00 from Sky.
         EXPECT_LT(DeltaE00(b["Sky"].lab, target), 1.0);
         EXPECT_GT(b["Sky"].de, 5.0);
       }},
      {"InkMap", Head("[InkMapping]\nUseInkMapping=1\nNumberOfInkMapping=1\n[INKMAP 1]\nSrcInkName=Navy\n"
                      "SrcInkBookName=Dark\nDstInkName=Orange\nDstInkBookName=Alt\n"),
       [&](auto& b) {
         // Navy is built as Alt's orange, with strong positive a* and b*, while unmapped inks such
         // as Wine keep the baseline build.
         EXPECT_GT(b["Navy"].lab[1], 30.0);
         EXPECT_GT(b["Navy"].lab[2], 40.0);
         EXPECT_EQ(b["Wine"].values, relative.at("Wine").values);
       }},
      {"BookMap", Head("[InkMapping]\nInkBookMapping=1\nNumberOfInkBookMapping=1\n[INKBOOKMAP 1]\n"
                       "SrcInkBookName=Dark\nDstInkBookName=Alt\n"),
       [&](auto& b) {
         // The other book's Navy is a mid gray (relative to the press's paper).
         EXPECT_NEAR(b["Navy"].lab[0], 50.0, 5.0);
         // Chroma below 3 means Alt's Navy prints as a near-neutral gray.
         EXPECT_LT(std::hypot(b["Navy"].lab[1], b["Navy"].lab[2]), 3.0);
         // Inks the other book lacks keep their own color, and are named.
         EXPECT_EQ(b["Wine"].values, relative.at("Wine").values);
         EXPECT_NE(last.err.find("no ink Wine there"), std::string::npos) << last.err;
       }},
      {"Unregistered", Head("Convert Unregistered Inks=0\n[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Sky\n"
                            "Option=Output Profile\n"),
       [&](auto& b) {
         // Sky's output profile gives four CMYK values, and each of the other four inks gets a
         // single full channel of its own, which makes 8. The first four values must equal Sky's
         // baseline build.
         EXPECT_EQ(b["Sky"].values.size(), 8u);
         EXPECT_EQ(std::vector<double>(b["Sky"].values.begin(), b["Sky"].values.begin() + 4), relative.at("Sky").values);
         for (const char* n : {"Navy", "Wine", "Forest", "Ink"}) {
           EXPECT_EQ(b[n].Sum(), 1.0) << n;
           EXPECT_EQ(b[n].Used(0.0), 1) << n;
           EXPECT_EQ(b[n].de, 0.0) << n;
         }
       }},
      {"MultiChannel", Head("[Inks for MultiChannel]\nnumber of inks for MultiChannel=1\n[EOIMC 1]\ninkbooknameMC=Alt\n"
                            "inknameMC=Orange\nvalueMC=100\n[Advanced Options]\nnumber of inks=1\n[INK 1]\n"
                            "InkName=Wine\nOption=Smallest CIELAB Delta E\n"),
       [&](auto& b) {
         // The output prints the orange besides its four inks; the red builds take it.
         ASSERT_EQ(b["Wine"].values.size(), 5u);
         // The Alt orange becomes a fifth channel. Wine's smallest-ΔE build uses it above 0.3 and
         // gets within 0.5, where the four-ink baseline is more than 2 away.
         EXPECT_GT(b["Wine"].values[4], 0.3);
         EXPECT_LT(b["Wine"].de, 0.5);
         EXPECT_GT(relative.at("Wine").de, 2.0);
       }},
      {"Table", Head("[Conversion Tables]\nDark Convertion Table=Target Lab Values\n[Advanced Options]\nnumber of inks=1\n"
                     "[INK 1]\nInkName=Sky\nTargetLab=60 -20 -20\nOption=Best Match\n"),
       [&](auto& b) {
         const double target[3] = {60, -20, -20};
         // A conversion table set to target Lab values makes Sky follow its TargetLab, just as the
         // Best Match option alone does.
         EXPECT_LT(DeltaE00(b["Sky"].lab, target), 1.0);
       }},
      {"InkMod", Head("[INKMOD 1]\nInkName=Sky\nNumberOfPercentages=2\nPercentages=0 100\nModification=0 50\n"),
       [&](auto& b) {
         // The solid prints as the ink's half tint: lighter than the ink.
         EXPECT_GT(b["Sky"].lab[0], relative.at("Sky").lab[0] + 5);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strategy(c.name, c.text);
    auto builds = Convert({"--strategy", c.name}, &last);
    // The check runs only when every ink was parsed, because map operator[] would otherwise insert
    // an empty Build whose values the check indexes.
    if (builds.size() == kInks.size()) c.check(builds);
  }
}

TEST_F(BookConvert, StrategyKindsServeTheirPurposes) {
  const auto press = Convert({"--to", "ISOCoated_v2_eci.icc", "--intent", "3"});
  const auto proofer = Convert({"--to", "cromalin", "--intent", "3"});
  // A proof shows on the proofer what the press prints, not the ink.
  Strategy("Proof", "[Color Strategy]\nVOVED=17001\nType=ProofV2\nsrc Process=ISOCoated_v2_eci.icc\ndst Process=cromalin\n");
  for (const auto& [name, b] : Convert({"--strategy", "Proof"})) {
    // The proof must reproduce the press's print within 0.6 ΔE00, and Navy must sit more than 3
    // away from the proofer's own best match.
    EXPECT_LT(DeltaE00(b.lab, press.at(name).lab), 0.6) << name;
    if (name == "Navy") {
      EXPECT_GT(DeltaE00(b.lab, proofer.at(name).lab), 3.0);
    }
  }
  // Extended-gamut builds: black and at most two chromatic inks neighbouring in hue.
  Strategy("Meridol", "[Color Strategy]\nVOVED=17001\nType=Meridol\ndst Process=ISOCoated_v2_eci.icc\n");
  for (const auto& [name, b] : Convert({"--strategy", "Meridol"})) {
    int chromatic = 0;
    // Of channels 0 to 2, at most two carry ink in each build.
    for (int c = 0; c < 3; ++c) chromatic += b.values[static_cast<std::size_t>(c)] > 0.005;
    EXPECT_LE(chromatic, 2) << name;
  }
  // A digital press prints through its profile: no plate of its own.
  Strategy("Digital", "[Color Strategy]\nVOVED=17001\nType=Digital\ndst Process=ISOCoated_v2_eci.icc\n"
                      "[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Wine\nOption=Keep in output\n");
  tintora_test::Result r;
  // Keep in output is named on stderr, and no build gets a fifth plate.
  for (const auto& [name, b] : Convert({"--strategy", "Digital"}, &r)) EXPECT_EQ(b.values.size(), 4u) << name;
  EXPECT_NE(r.err.find("Keep in output"), std::string::npos) << r.err;
}

// Measured inks: their spectra decide their color under the light asked for.
TEST_F(BookConvert, TheIlluminantWeighsTheInksSpectra) {
  const std::string lib = (dir / "lib.cxf").string();
  // Generates a six-ink library with a fixed seed, so the spectra are the same on each run.
  ASSERT_EQ(tintora_test::Run({"--inks", "6", "--seed", "3", "--out", lib}, {}, "tintora-libgen").status, 0);
  ASSERT_EQ(T({"cxf", "import", lib, "--book", "Measured"}).status, 0);
  auto values = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"book", "convert", "Measured", "--to", "ISOCoated_v2_eci.icc", "--intent", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = T(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string d50 = values({});
  // The output with no options equals the one with D50 and 2 degree given explicitly, so these are
  // the defaults; illuminant A or a 10 degree observer must change it.
  EXPECT_EQ(values({"--illuminant", "CIE Illuminant D50", "--observer", "2 degree"}), d50);
  EXPECT_NE(values({"--illuminant", "CIE Illuminant A"}), d50);
  EXPECT_NE(values({"--observer", "10 degree"}), d50);
}

}  // namespace
