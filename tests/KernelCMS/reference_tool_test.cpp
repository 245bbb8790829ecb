// Lab from spectra against an independent tool: ArgyllCMS's spec2cie (skipped
// when it is not installed). The residual comes from the 10 nm weighting here
// against Argyll's finer integration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KernelCMS/ColorimetryEngine.h"
#include "KernelCMS/LabSpace.h"
#include "KernelCMS/Tristimulus.h"
#include "kcms_test_util.h"

using namespace kcms;

namespace {

// Six synthetic reflectances on the 36-band, 380–730 nm grid, as fractions between 0 and 1.
std::vector<std::vector<double>> OrdinaryReflectances() {
  std::vector<std::vector<double>> out;
  for (int k = 0; k < 6; ++k) {
    std::vector<double> r(36);
    for (int i = 0; i < 36; ++i) {
      double nm = 380 + 10 * i;
      switch (k) {
        case 0: r[i] = 0.05 + 0.8 / (1 + std::exp(-(nm - 580) / 15)); break;     // orange
        case 1: r[i] = 0.1 + 0.7 * std::exp(-std::pow((nm - 460) / 40, 2)); break;  // blue
        case 2: r[i] = 0.08 + 0.6 * std::exp(-std::pow((nm - 530) / 35, 2)); break; // green
        case 3: r[i] = 0.5; break;                                                   // grey
        case 4: r[i] = 0.9 - 0.5 * i / 35.0; break;                                  // bluish white
        default: r[i] = 0.03 + 0.85 / (1 + std::exp(-(nm - 620) / 12)); break;       // red
      }
    }
    out.push_back(r);
  }
  return out;
}

// XYZ per sample as spec2cie computes it, or empty when the tool is missing.
// (Its Lab columns are relative to D50 whatever the illuminant, so Lab is formed
// here from its XYZ and its XYZ of a perfect white.)
std::vector<TTriple> ArgyllLab(const std::vector<std::vector<double>>& spectra, const char* ill, const char* obs,
                               const kcms_test::TempDir& dir) {
  // The shell probe finds no spec2cie, so an empty vector is returned and the caller's non-empty
  // assertion fails.
  if (std::system("command -v spec2cie >/dev/null 2>&1") != 0) return {};
  std::ostringstream ti3;
  // Writes a CGATS-style .ti3 with dummy CMYK columns and 36 spectral columns. SPECTRAL_NORM 100
  // is why each reflectance is multiplied by 100 below.
  ti3 << "CTI3\n\nDESCRIPTOR \"t\"\nORIGINATOR \"t\"\nDEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n"
         "SPECTRAL_BANDS \"36\"\nSPECTRAL_START_NM \"380.0\"\nSPECTRAL_END_NM \"730.0\"\nSPECTRAL_NORM \"100.0\"\n\n"
         "NUMBER_OF_FIELDS 41\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K";
  for (int i = 0; i < 36; ++i) ti3 << " SPEC_" << 380 + 10 * i;
  ti3 << "\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << spectra.size() << "\nBEGIN_DATA\n";
  for (std::size_t k = 0; k < spectra.size(); ++k) {
    // Sample ids start at 1, and the CMYK fields are all zero.
    ti3 << k + 1 << " 0 0 0 0";
    for (double v : spectra[k]) ti3 << " " << 100 * v;
    ti3 << "\n";
  }
  ti3 << "END_DATA\n";
  std::string in = dir.Write("in.ti3", ti3.str());
  std::string out = dir.Path() + "/out.ti3";
  // Paths are single-quoted so directory names with spaces reach the tool intact.
  std::string cmd = std::string("spec2cie -i ") + ill + " -o " + obs + " '" + in + "' '" + out + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out);
  std::string line;
  std::vector<std::string> fields;
  std::vector<TTriple> labs;
  bool data = false;
  while (std::getline(f, line)) {
    // Column names come from the SAMPLE_ID header row. Each data row is then matched to them by
    // position.
    if (line.rfind("SAMPLE_ID", 0) == 0) {
      std::istringstream is(line);
      for (std::string w; is >> w;) fields.push_back(w);
    } else if (line == "BEGIN_DATA") {
      data = true;
    } else if (line == "END_DATA") {
      data = false;
    } else if (data) {
      std::istringstream is(line);
      std::vector<double> v;
      for (std::string w; is >> w;) v.push_back(std::atof(w.c_str()));
      // Only the XYZ columns are kept, despite the vector's name. A missing column leaves 0, and a
      // missing header leaves the whole triple zero.
      TTriple lab{};
      for (std::size_t i = 0; i < fields.size() && i < v.size(); ++i) {
        if (fields[i] == "XYZ_X") lab[0] = v[i];
        if (fields[i] == "XYZ_Y") lab[1] = v[i];
        if (fields[i] == "XYZ_Z") lab[2] = v[i];
      }
      labs.push_back(lab);
    }
  }
  return labs;
}

// Each illuminant and observer pair is run through both tools for the six samples, and every pair
// must agree within ΔE2000 0.5.
TEST(ReferenceTool, LabFromSpectraAgreesWithArgyllSpec2cie) {
  TColorimetryEngine engine;
  ASSERT_EQ(engine.Start(kcms_test::BuiltDataTree()), 0);
  kcms_test::TempDir dir;
  auto spectra = OrdinaryReflectances();
  struct Case {
    const char* argyllIll;
    const char* argyllObs;
    const char* ill;
    int observer;
  } cases[] = {{"D50", "1931_2", "CIE Illuminant D50", 0},
               {"D65", "1964_10", "CIE Illuminant D65", 1},
               {"A", "1931_2", "CIE Illuminant A", 0}};
  for (const auto& c : cases) {
    auto withWhite = spectra;
    // A perfect white is appended as the last sample, so the tool's own XYZ of white defines the
    // Lab space for its results.
    withWhite.push_back(std::vector<double>(36, 1.0));
    auto ref = ArgyllLab(withWhite, c.argyllIll, c.argyllObs, dir);
    ASSERT_FALSE(ref.empty()) << "ArgyllCMS spec2cie is not available";
    ASSERT_EQ(ref.size(), withWhite.size());
    TLabSpace argyllSpace(ref.back());
    auto ill = engine.Illuminants()->Find(c.ill);
    ASSERT_TRUE(ill);
    TTristimulusWeights w(*ill, TObserver(c.observer));
    TTriple white;
    // This side's white comes from the same weights used for the samples, so each tool uses a
    // self-consistent white.
    w.WhitePoint(white);
    TLabSpace space(white);
    for (std::size_t k = 0; k < spectra.size(); ++k) {
      TTriple lab;
      space.XYZToLab(w.XYZOfGrid(spectra[k].data()), lab);
      TTriple refLab;
      argyllSpace.XYZToLab(ref[k], refLab);
      double de = TLabSpace::Difference(lab, refLab, kDeltaE2000);
      EXPECT_LT(de, 0.5) << c.ill << " sample " << k;
      // Each ΔE is recorded as a test property keyed by illuminant and sample index, so residuals
      // appear in the test report.
      RecordProperty(std::string(c.argyllIll) + "_" + std::to_string(k), std::to_string(de));
    }
  }
}

}  // namespace
