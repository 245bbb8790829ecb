/*
 * Tests how TIlluminant reads its two file forms, written as "TEXT" or "V100" after the "KMIL"
 * magic, the status each bad file gives, and writing back through ToTextFile and ToV100File. Every
 * file is written into a TempDir and loaded by path, so the extension and size checks run as they
 * do on real files. A fixture fills a TIlluminantFactory with three flat spectra to test lookup by
 * name, lookup by temperature and iteration. Other tests load whole folders, including the built
 * default data tree.
 */
#include "KernelCMS/Illuminant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "KernelCMS/ColorimetryEngine.h"
#include "REUSE/files.h"
#include "kcms_test_util.h"

using namespace kcms;

namespace {

using kcms_test::MessageCapture;
using kcms_test::TempDir;

// The text form is the magic line, a name line, then one line with the sample count, the
// wavelengths and the values. The default gives 3 samples at 400, 500 and 600 nm, valued 80, 100
// and 120.
std::string TextFile(const std::string& name, const std::string& spectrum = "3 400 500 600 80 100 120") {
  return "KMILTEXT\r\n" + name + "\n" + spectrum + "\n";
}

TEST(IlluminantFile, ReadsTheTextForm) {
  TempDir dir;
  // The name line holds a control byte, bytes above 127 and a CR before the newline; the test
  // expects all of them dropped.
  TIlluminant ill(dir.Write("a.ill", "KMILTEXT\n\x01\xc3\xa9My Light\xff\r\n3 400 500 600\n80 100 120\n"));
  ASSERT_EQ(ill.Status(), 0);
  EXPECT_EQ(ill.Name(), "My Light");  // control bytes and bytes >= 128 skipped
  EXPECT_EQ(ill.Spectrum().SampleCount(), 3);
  // Grid() holds the resampled spectrum; entry 17 is expected to be 110, the midpoint of the 100
  // and 120 samples.
  EXPECT_NEAR(ill.Spectrum().Grid()[17], 110, 1e-12);
}

TEST(IlluminantFile, ReadsTheV100FormAndRoundTrips) {
  double wl[] = {380, 480, 580, 680, 780}, val[] = {20, 80, 100, 110, 90};
  TIlluminant made("Test Light", TSpectrum(wl, val, 5));
  TempDir dir;
  for (auto form : {made.ToV100File(), made.ToTextFile()}) {
    ASSERT_FALSE(form.empty());
    TIlluminant back(dir.Write("b.ILL", form));  // the extension test ignores case
    ASSERT_EQ(back.Status(), 0);
    EXPECT_EQ(back.Name(), "Test Light");
    // Both forms must give back the 36 grid values to within 0.01.
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(back.Spectrum().Grid()[i], made.Spectrum().Grid()[i], 0.01) << i;
  }
  // Tiny values are written without exponents (the text form reads 'e' as a separator).
  double tiny[] = {0.00001234, 100, 3e-9};
  TIlluminant small("Small", TSpectrum(wl, tiny, 3));
  TIlluminant smallBack(dir.Write("s.ill", small.ToTextFile()));
  ASSERT_EQ(smallBack.Status(), 0);
  // ... with every digit they need: the text form gives the same numbers back.
  EXPECT_EQ(smallBack.Spectrum().Values()[0], 0.00001234);
  EXPECT_EQ(smallBack.Spectrum().Values()[2], 3e-9);
  EXPECT_EQ(smallBack.Spectrum().SampleCount(), 3);
  // Huge values keep all their digits.
  double huge[] = {1e99, 100, 1e60};
  TIlluminant big("Big", TSpectrum(wl, huge, 3));
  TIlluminant bigBack(dir.Write("h.ill", big.ToTextFile()));
  ASSERT_EQ(bigBack.Status(), 0);
  // Compared as ratios, because an absolute tolerance means nothing at 1e99.
  EXPECT_NEAR(bigBack.Spectrum().Values()[0] / 1e99, 1, 1e-12);
  EXPECT_NEAR(bigBack.Spectrum().Values()[2] / 1e60, 1, 1e-12);
  // Names the text form cannot carry (empty: the count line would be read as
  // the name; bytes the reader skips) have only the packed form.
  for (std::string name : {std::string(), std::string("Lumi\xc3\xa8re"), std::string("Tab\there")}) {
    SCOPED_TRACE(name);
    TIlluminant named(name, TSpectrum(wl, val, 5));
    // For such names, ToTextFile returns an empty string instead of a file that would read back
    // wrong.
    EXPECT_EQ(named.ToTextFile(), "");
    TIlluminant namedBack(dir.Write("n.ill", named.ToV100File()));
    ASSERT_EQ(namedBack.Status(), 0);
    EXPECT_EQ(namedBack.Name(), name);
  }
  // An odd name length puts the packed spectrum behind a pad byte.
  TIlluminant odd("Odd", TSpectrum(wl, val, 5));
  std::string v = odd.ToV100File();
  // The expected size includes one pad byte after the three-character name.
  EXPECT_EQ(v.size(), 12u + 4 * 5 + 6);
  EXPECT_EQ(TIlluminant(dir.Write("odd.ill", v)).Status(), 0);
}

TEST(IlluminantFile, BadFilesGiveTheirStatus) {
  TempDir dir;
  std::string longName(1024, 'n');
  std::string okName(1023, 'n');
  // Each case pairs bytes with an expected status: 2048 bytes and a 1023-character name are the
  // largest accepted, one more gives 5, and a name of just ill or a .txt extension gives 2.
  struct Case {
    const char* what;
    std::string file, bytes;
    int status;
  } cases[] = {
      {"3 bytes", "s.ill", "KMI", 5},
      {"2049 bytes", "l.ill", TextFile("L") + std::string(2049 - TextFile("L").size(), ' '), 5},
      {"2048 bytes", "m.ill", TextFile("M") + std::string(2048 - TextFile("M").size(), ' '), 0},
      {"wrong magic", "w.ill", "KMIXTEXT\nName\n1 500 1\n", 5},
      {"wrong form", "f.ill", "KMILV200\nName\n1 500 1\n", 5},
      {"magic only", "o.ill", "KMIL", 5},
      {"1024-character name", "n.ill", TextFile(longName).substr(0, 2048), 5},
      {"1023-character name", "k.ill", TextFile(okName, "1 500 1"), 0},
      {"no spectrum", "e.ill", "KMILTEXT\nName\n", 2},
      {"V100 name beyond the file", "v.ill", std::string("KMILV100\x40") + "abc", 5},
      {"V100 without spectrum", "x.ill", std::string("KMILV100\x03") + "abc", 5},
      {"V100 short spectrum", "y.ill", std::string("KMILV100\x03") + "abc" + std::string("\0\0\0", 3), 2},
      {"wrong extension", "a.txt", TextFile("A"), 2},
      {"no extension", "ill", TextFile("A"), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(TIlluminant(dir.Write(c.file, c.bytes)).Status(), c.status) << c.what;
  // A missing file gives 4; an empty path and a path ending in a slash give 2.
  EXPECT_EQ(TIlluminant(dir.Path() + "/missing.ill").Status(), 4);
  EXPECT_EQ(TIlluminant(std::string()).Status(), 2);
  EXPECT_EQ(TIlluminant(dir.Path() + "/").Status(), 2);
}

TEST(IlluminantFile, RandomContentNeverCrashes) {
  TempDir dir;
  kcms_test::MessageCapture quiet;
  // The fixed seed makes the 120 random files the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 120; ++i) {
    std::size_t n = rng() % 2100;
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    // Odd iterations start with one of the two valid magics, so the random bytes reach the form
    // readers, not just the magic check.
    if (n >= 8 && i % 2) bytes.replace(0, 8, i % 4 == 1 ? "KMILV100" : "KMILTEXT");
    TIlluminant ill(dir.Write("r.ill", bytes));
    if (ill.Status() == 0) {
      // When random bytes are accepted, the name must still stay under the 1024-character limit.
      EXPECT_LT(ill.Name().size(), 1024u);
    }
  }
}

class Factory : public ::testing::Test {
 protected:
  void SetUp() override {
    double wl[] = {400, 700}, val[] = {100, 100};
    // Three illuminants share the same flat two-sample spectrum; only their names differ.
    for (const char* n : {"D50", "D65", "Lamp One"}) factory.Add(std::make_shared<TIlluminant>(n, TSpectrum(wl, val, 2)));
  }
  TIlluminantFactory factory;
};

TEST_F(Factory, FindsByNameIgnoringCase) {
  ASSERT_TRUE(factory.Find("lamp ONE"));
  EXPECT_EQ(factory.Find("lamp ONE")->Name(), "Lamp One");
  MessageCapture cap;
  EXPECT_FALSE(factory.Find("Lamp Two"));
  EXPECT_TRUE(cap.HasExactly("No Illuminant with this name available"));
  EXPECT_FALSE(factory.Find(""));
  EXPECT_TRUE(cap.HasExactly("Specify illuminant name"));
}

TEST_F(Factory, FallsBackFromCieD50ToD50WithAWarning) {
  MessageCapture cap;
  // The long CIE name finds D50 and issues one warning naming both.
  auto ill = factory.Find("cie illuminant d50");
  ASSERT_TRUE(ill);
  EXPECT_EQ(ill->Name(), "D50");
  EXPECT_TRUE(cap.HasExactly("Illuminant \"cie illuminant d50\" was replaced by illuminant \"D50\""));
  EXPECT_EQ(cap.messages.front().kind, km::MsgKind::Warning);
}

TEST_F(Factory, FindsByTemperatureAndIterates) {
  EXPECT_EQ(factory.FindByTemperature(5003)->Name(), "D50");
  EXPECT_EQ(factory.FindByTemperature(6460)->Name(), "D65");
  MessageCapture cap;
  // 800 finds nothing, and an extreme negative temperature also returns null.
  EXPECT_FALSE(factory.FindByTemperature(800));  // "D 8"
  EXPECT_FALSE(factory.FindByTemperature(-1e300));
  std::vector<std::string> names;
  // First and Next are expected to walk the illuminants in the order they were added.
  for (auto ill = factory.First(); ill; ill = factory.Next(ill.get())) names.push_back(ill->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"D50", "D65", "Lamp One"}));
}

TEST(IlluminantFactory, LoadsValidFilesOfAFolderAndSkipsTheRest) {
  TempDir dir;
  dir.Write("good.ill", TextFile("Good"));
  dir.Write("bad.ill", "KMILJUNK");
  dir.Write("notes.txt", "hello");
  std::filesystem::create_directories(dir.Path() + "/sub.ill");
  TIlluminantFactory f;
  // Only good.ill counts: the bad file, the .txt file and the folder named sub.ill are skipped,
  // and a missing folder loads 0.
  EXPECT_EQ(f.LoadFolder(dir.Path()), 1);
  EXPECT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.LoadFolder(dir.Path() + "/none"), 0);
}

TEST(IlluminantFactory, DefaultTreeHoldsTheCieIlluminantsInBothForms) {
  TIlluminantFactory f;
  std::string folder = kcms_test::BuiltDataTree() + "/r/cmn";
  EXPECT_GE(f.LoadFolder(folder), 19);
  int text = 0, v100 = 0;
  for (std::string n : {"A", "C", "D50", "D55", "D65", "D75", "E", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
                        "F9", "F10", "F11", "F12"}) {
    EXPECT_TRUE(f.Find("CIE Illuminant " + n)) << n;
  }
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;  // the process folders "meas" and "proc" stand beside the illuminants
    auto bytes = km::ReadFile(e.path().string());
    ASSERT_TRUE(bytes);
    // Bytes 4 to 7 name the form, and the tree must contain files of both forms.
    if (bytes->compare(4, 4, "TEXT") == 0) ++text;
    if (bytes->compare(4, 4, "V100") == 0) ++v100;
  }
  EXPECT_GT(text, 0);
  EXPECT_GT(v100, 0);
}

}  // namespace
