// tintora convert through the process links, checked against lcms2's
// transicc over the same profiles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

using tintora_test::DeltaE00;
using tintora_test::NumberRows;

// Fixture that, after the base set-up, builds the path of the CMYK profile in the data tree and
// fails if the file is absent. Both tintora and transicc then convert through this same file.
class Convert : public tintora_test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // Stops here when the base set-up failed fatally, so no further steps run on a half-prepared
    // fixture.
    if (HasFatalFailure()) return;
    profile = (Root() / "r/icc/ISOCoated_v2_eci.icc").string();
    ASSERT_TRUE(fs::exists(profile)) << "the data tree has no ISOCoated_v2_eci.icc";
  }
  // transicc over a file of input lines; its output rows.
  std::vector<std::vector<double>> Transicc(const std::string& args, const std::string& input) {
    const fs::path in = dir / "transicc_in.txt";
    std::ofstream(in) << input;
    // The input reaches transicc through a file redirected to stdin, and stderr is dropped, so
    // only what transicc prints on stdout reaches NumberRows.
    const std::string cmd = "transicc -n " + args + " < '" + in.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    // When the shell cannot be started the result is empty, and the callers' size assertions then
    // report the failure.
    if (!p) return {};
    std::string out;
    char buf[4096];
    // Reads in 4096-byte blocks until fread returns 0 at the end of the output.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return NumberRows(out);
  }
  // Counts stored links by their section headers: each line that starts with "[link_0" is one
  // link. A file that does not exist yet reads as zero.
  int StoredLinks() {
    std::ifstream f(Root() / "w/cmn/voved_proc_link.res");
    std::string line;
    int n = 0;
    while (std::getline(f, line))
      if (line.rfind("[link_0", 0) == 0) ++n;
    return n;
  }
  std::string profile;
};

// Converts 316 colors from sRGB to CMYK to Lab with tintora and with transicc, relative
// colorimetric in every step. It compares the two Lab results in dE00, but only over the colors
// tintora reports inside the press gamut.
TEST_F(Convert, SrgbThroughIsoCoatedToLabAgreesWithLcms) {
  ASSERT_TRUE(fs::exists("/usr/bin/transicc")) << "transicc (liblcms2-utils) not installed";
  std::string ours, theirs;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(0, 255);
  std::vector<std::array<int, 3>> rgb;
  // A 6×6×6 grid (0, 51, 102, 153, 204, 255 per channel) gives 216 colors. With the 100 random
  // ones from a fixed seed that makes 316, the same on every run.
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 51)
      for (int b = 0; b <= 255; b += 51) rgb.push_back({r, g, b});
  for (int i = 0; i < 100; ++i) rgb.push_back({u(rng), u(rng), u(rng)});
  for (const auto& c : rgb) {
    // The same colors go to each tool in its own scale: 0..1 fractions for tintora, so 51 becomes
    // 0.200000, and 0..255 integers for transicc.
    ours += std::to_string(c[0] / 255.0) + " " + std::to_string(c[1] / 255.0) + " " + std::to_string(c[2] / 255.0) + "\n";
    theirs += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  }
  // ICC intent 1, like transicc's -t1, is relative colorimetric. --show-gamut adds a fifth column,
  // which is used below to skip out-of-gamut colors.
  auto cmykRun = T({"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "--intent", "1", "--show-gamut", "-"}, ours);
  ASSERT_EQ(cmykRun.status, 0) << cmykRun.err;
  const auto cmyk = NumberRows(cmykRun.out);
  ASSERT_EQ(cmyk.size(), rgb.size());
  std::string cmykLines;
  // Only the four CMYK columns are passed on. The gamut column is left out so the second run reads
  // four values per line.
  for (const auto& r : cmyk) cmykLines += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]) + "\n";
  auto labRun = T({"convert", "--from", "ISOCoated_v2_eci.icc", "--to", "lab", "--intent", "1", "-"}, cmykLines);
  ASSERT_EQ(labRun.status, 0) << labRun.err;
  const auto lab = NumberRows(labRun.out);
  ASSERT_EQ(lab.size(), rgb.size());

  // lcms2 makes the same two steps, from its built-in sRGB to the profile and from the profile to
  // its built-in Lab. Each step is fed the previous step's output, as tintora's second run is.
  const auto lcmsCmyk = Transicc("-t1 -i '*sRGB' -o '" + profile + "'", theirs);
  ASSERT_EQ(lcmsCmyk.size(), rgb.size());
  std::string lcmsCmykLines;
  for (const auto& r : lcmsCmyk) lcmsCmykLines += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]) + "\n";
  const auto lcmsLab = Transicc("-t1 -i '" + profile + "' -o '*Lab'", lcmsCmykLines);
  ASSERT_EQ(lcmsLab.size(), rgb.size());
  double sum = 0, worst = 0;
  int n = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (cmyk[i][4] < 0) continue;  // outside the gamut of the press
    const double d = DeltaE00(lab[i].data(), lcmsLab[i].data());
    sum += d;
    worst = std::max(worst, d);
    ++n;
  }
  // More than 50 in-gamut colors are required so the mean rests on enough samples. The printed
  // line shows the figures even when the test passes.
  ASSERT_GT(n, 50);
  std::printf("sRGB -> ISOCoated_v2_eci.icc -> Lab against lcms2: mean dE00 %.3f, worst %.3f over %d colors in gamut\n",
              sum / n, worst, n);
  // The mean, not the worst, must stay below 1 dE00; the worst value appears only in the failure
  // message.
  EXPECT_LT(sum / n, 1.0) << "worst " << worst;
}

// Runs the same conversion twice. The first run stores one link; the second must print identical
// output without adding a link.
TEST_F(Convert, SecondRunReusesTheStoredLink) {
  const std::vector<std::string> args = {"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "0.2", "0.4", "0.6"};
  auto first = T(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(StoredLinks(), 1);
  auto second = T(args);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(StoredLinks(), 1);
  // Another intent is another link.
  std::vector<std::string> abs = args;
  // Inserts the intent at index 5, after "--to" and its profile and before the values. The call
  // then differs only in intent and must store a second link.
  abs.insert(abs.begin() + 5, {"--intent", "3"});
  ASSERT_EQ(T(abs).status, 0);
  EXPECT_EQ(StoredLinks(), 2);
  // The ICC profile also converts to the engine's own processes and to XYZ.
  for (const char* to : {"cromalin", "xyz", "calibrator"}) {
    // Four zeros make one CMYK value, and each destination must accept it together with
    // --show-gamut.
    auto r = T({"convert", "--from", "ISOCoated_v2_eci.icc", "--to", to, "--show-gamut", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 0) << to << ": " << r.err;
  }
}

// Status 2 marks a malformed call (intent 7, or no color values); status 1 marks a well-formed
// call that fails, with the expected text in stderr.
TEST_F(Convert, BadArgumentsAndProcesses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"convert", "--from", "calibrator", "--to", "lab", "--intent", "7", "1", "1", "1"}, 2, ""},
      {{"convert", "--from", "calibrator", "--to", "lab"}, 2, ""},
      {{"convert", "--from", "nowhere", "--to", "lab", "1", "1", "1"}, 1, "nowhere"},
      {{"convert", "--from", "calibrator", "--to", "lab", "1", "1"}, 1, "takes 3 values"},
      {{"convert", "--from", "calibrator", "--to", "cromalin", "--illuminant", "Moonlight", "1", "1", "1"}, 1, "Wrong proposed illuminant"},
      {{"convert", "--from", "calibrator", "--to", "lab", "--illuminant", "Moonlight", "1", "1", "1"}, 1, "lab_Moonlight not found"},
      {{"convert", "--from", "calibrator", "--to", "lab", "--observer", "12 degree", "1", "1", "1"}, 1, "unknown observer 12 degree"},
  };
  for (const auto& c : cases) {
    auto r = T(c.args);
    // c.args[2] is the source named after --from, which identifies the failing case.
    EXPECT_EQ(r.status, c.status) << c.args[2] << " " << r.err;
    // An empty expected text is found at position 0 of any stderr, so the cases with "" check only
    // the status.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Spectra of everyday and of saturated colors (reflectance at 380 + 10 i nm).
std::vector<std::vector<double>> TestSpectra() {
  std::vector<std::vector<double>> out;
  // Seven spectra of 36 samples each, from 380 to 730 nm. For example, the orange at 580 nm is
  // 0.05 + 0.8 / 2 = 0.45, the midpoint of its rise.
  for (int k = 0; k < 7; ++k) {
    std::vector<double> r(36);
    for (int i = 0; i < 36; ++i) {
      const double nm = 380 + 10 * i;
      switch (k) {
        case 0: r[i] = 0.05 + 0.8 / (1 + std::exp(-(nm - 580) / 15)); break;         // orange
        case 1: r[i] = 0.04 + 0.8 * std::exp(-std::pow((nm - 450) / 25, 2)); break;   // saturated blue
        case 2: r[i] = 0.03 + 0.7 * std::exp(-std::pow((nm - 530) / 20, 2)); break;   // saturated green
        case 3: r[i] = 0.02 + 0.9 / (1 + std::exp(-(nm - 620) / 8)); break;           // deep red
        // A step: 0.85 below 480 nm and above 600 nm, 0.05 in between.
        case 4: r[i] = 0.05 + 0.8 * (nm < 480 || nm > 600 ? 1.0 : 0.0); break;        // magenta
        case 5: r[i] = 0.5; break;                                                     // grey
        // Falls linearly from 0.9 at 380 nm (i = 0) to 0.4 at 730 nm (i = 35).
        default: r[i] = 0.9 - 0.5 * i / 35.0; break;                                   // bluish white
      }
    }
    out.push_back(r);
  }
  return out;
}

// Writes each row as one line of space-separated values, which is how the "-" argument takes its
// input. std::to_string gives six decimals, so 0.45 becomes 0.450000.
std::string Lines(const std::vector<std::vector<double>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? " " : "") + std::to_string(r[i]);
    s += "\n";
  }
  return s;
}

// The conditions a user picks: the illuminant and observer of a link, the
// spectral process as destination.
class Conditions : public tintora_test::DocumentsTest {};

// Covers 3 illuminants and 2 observers, 6 conditions in all. For each of the seven spectra,
// convert spec to lab must match color lab within 0.05 in Euclidean Lab distance.
TEST_F(Conditions, SpectraConvertUnderTheLinksIlluminantAndObserverAsColorLabWeighsThem) {
  const auto spectra = TestSpectra();
  const std::string input = Lines(spectra);
  for (const char* ill : {"CIE Illuminant A", "CIE Illuminant F11", "CIE Illuminant D65"}) {
    for (const char* obs : {"2 degree", "10 degree"}) {
      auto conv = T({"convert", "--from", "spec", "--to", "lab", "--illuminant", ill, "--observer", obs, "-"}, input);
      ASSERT_EQ(conv.status, 0) << ill << ", " << obs << ": " << conv.err;
      auto ref = T({"color", "lab", "--illuminant", ill, "--observer", obs, "-"}, input);
      ASSERT_EQ(ref.status, 0) << ref.err;
      const auto a = NumberRows(conv.out), b = NumberRows(ref.out);
      ASSERT_EQ(a.size(), spectra.size());
      ASSERT_EQ(b.size(), spectra.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::hypot(a[i][0] - b[i][0], a[i][1] - b[i][1], a[i][2] - b[i][2]);
        EXPECT_LT(d, 0.05) << ill << ", " << obs << ", spectrum " << i << ": " << a[i][1] << " " << a[i][2]
                           << " against " << b[i][1] << " " << b[i][2];
      }
    }
  }
  // The observer is part of the conditions: the 10 degree Lab of a saturated
  // green differs from the 2 degree one.
  const std::string green = Lines({spectra[2]});
  auto two = NumberRows(T({"convert", "--from", "spec", "--to", "xyz", "-"}, green).out);
  // Without --observer the run uses the default. The X of the green must move by more than 0.5
  // between that default and 10 degree.
  auto ten = NumberRows(T({"convert", "--from", "spec", "--to", "xyz", "--observer", "10 degree", "-"}, green).out);
  ASSERT_EQ(two.size(), 1u);
  ASSERT_EQ(ten.size(), 1u);
  EXPECT_GT(std::fabs(two[0][0] - ten[0][0]), 0.5);
}

// Each Lab is fitted to a reflectance, and each sample of that reflectance must lie strictly
// between 0 and 1. Fed back through color lab, it must return within 0.5 dE00.
TEST_F(Conditions, LabToSpectrumIsTheSpectralFit) {
  for (const auto& lab : std::vector<std::array<double, 3>>{{50, 20, 30}, {70, -30, 10}, {30, 10, -40}, {90, 0, 5}}) {
    auto fit = T({"convert", "--from", "lab", "--to", "spec", "--show-gamut", std::to_string(lab[0]),
                  std::to_string(lab[1]), std::to_string(lab[2])});
    ASSERT_EQ(fit.status, 0) << fit.err;
    auto rows = NumberRows(fit.out);
    ASSERT_EQ(rows.size(), 1u);
    // 36 reflectances plus the gamut column that --show-gamut appends.
    ASSERT_EQ(rows[0].size(), 37u);
    EXPECT_GE(rows[0][36], 0.0) << "a reflectance reaches every one of these colors";
    std::vector<std::string> args{"color", "lab"};
    for (int i = 0; i < 36; ++i) {
      EXPECT_GT(rows[0][static_cast<std::size_t>(i)], 0.0);
      EXPECT_LT(rows[0][static_cast<std::size_t>(i)], 1.0);
      args.push_back(std::to_string(rows[0][static_cast<std::size_t>(i)]));
    }
    auto back = T(args);
    ASSERT_EQ(back.status, 0) << back.err;
    auto l = NumberRows(back.out);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_LT(DeltaE00(l[0].data(), lab.data()), 0.5) << lab[0] << " " << lab[1] << " " << lab[2];
  }
  // Colors no reflectance reaches are reported outside (a dark yellow's Z
  // would have to be negative).
  auto out = NumberRows(T({"convert", "--from", "lab", "--to", "spec", "--show-gamut", "-"}, "50 0 -150\n20 40 40\n").out);
  ASSERT_EQ(out.size(), 2u);
  // For both lines the gamut column must fall below -0.5.
  EXPECT_LT(out[0][36], -0.5);
  EXPECT_LT(out[1][36], -0.5);
}

// An unknown observer and an unknown illuminant each give status 1, with the bad value or the
// engine's message in stderr.
TEST_F(Conditions, ObserverAndIlluminantAreChecked) {
  auto r = T({"convert", "--from", "spec", "--to", "lab", "--observer", "12 degree", "-"}, Lines({TestSpectra()[0]}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("12 degree"), std::string::npos) << r.err;
  r = T({"convert", "--from", "calibrator", "--to", "cromalin", "--illuminant", "Moonlight", "1", "1", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Wrong proposed illuminant"), std::string::npos) << r.err;
}

// The default CMYK profile renders perceptual differently from relative
// colorimetric: sRGB blue lies outside the press gamut and is compressed.
TEST_F(Conditions, DefaultProfileHasItsOwnPerceptualRendering) {
  ASSERT_TRUE(fs::exists(Root() / "r/icc/ISOCoated_v2_eci.icc")) << "the build makes the default CMYK profile";
  // ICC intent 0 is perceptual and intent 1 relative colorimetric. The input 0 0 1 is full blue on
  // the 0..1 RGB scale.
  auto perceptual = NumberRows(T({"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "--intent", "0",
                            "--show-gamut", "0", "0", "1"}).out);
  auto relative = NumberRows(T({"convert", "--from", "calibrator", "--to", "ISOCoated_v2_eci.icc", "--intent", "1",
                          "--show-gamut", "0", "0", "1"}).out);
  ASSERT_EQ(perceptual.size(), 1u);
  ASSERT_EQ(relative.size(), 1u);
  double diff = 0;
  // Sums the absolute differences of the four ink values. The total must exceed 0.05 for the two
  // intents to count as different renderings.
  for (int i = 0; i < 4; ++i) diff += std::fabs(perceptual[0][static_cast<std::size_t>(i)] - relative[0][static_cast<std::size_t>(i)]);
  EXPECT_GT(diff, 0.05) << "perceptual and relative give the same CMYK for sRGB blue";
  // Outside the gamut under either intent (the profile's gamut tag says so).
  EXPECT_LT(perceptual[0][4], 0.0);
  EXPECT_LT(relative[0][4], 0.0);
  // The profile's gamut tag decides inside or outside, not the round trip through
  // its tables: a yellow its B2A table reproduces 3 units off is inside, a cyan
  // next to the press's edge that the table nearly reaches is outside.
  auto edge = NumberRows(T({"convert", "--from", "lab", "--to", "ISOCoated_v2_eci.icc", "--intent", "1", "--show-gamut", "-"},
                     "70 0 72\n58 -31.5 -40\n").out);
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_GE(edge[0][4], 0.0);
  EXPECT_LT(edge[1][4], 0.0);
  // A mid grey lies inside: no intent reports it outside, perceptual included.
  for (const char* intent : {"0", "1", "3"}) {
    auto grey = NumberRows(T({"convert", "--from", "lab", "--to", "ISOCoated_v2_eci.icc", "--intent", intent, "--show-gamut",
                        "50", "0", "0"}).out);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_GE(grey[0][4], 0.0) << "intent " << intent;
  }
}

}  // namespace
