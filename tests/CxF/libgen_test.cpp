/*
 * Generates CxF documents from libgen::LibraryOptions, parses them back with cc::Parse and checks
 * the result. It checks object counts and ids, the spectra, the SpotInkCharacterisation custom
 * resource and the Tintora extension. A value-parameterised test runs the same checks over several
 * ink, tint and background shapes. Standalone tests cover the bare paper at the start of each
 * ladder, seed determinism, ladders carried by the extension, and rejection of out-of-range
 * options. Tree and SpectrumOf are shared helpers that turn resource XML into a property tree and
 * read an object's first colour value.
 */
#include "CxF/LibraryGenerator.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <map>
#include <sstream>

#include "CxF/CxF3.h"
#include "CxF/ServiceExtension.h"

namespace {

namespace pt = boost::property_tree;

// Prepends an XML declaration and parses the string into a property tree; read_xml throws on
// malformed XML, so a bad resource fails the test instead of yielding an empty tree.
pt::ptree Tree(const std::string& xml) {
  pt::ptree t;
  std::istringstream in("<?xml ?>" + xml);
  pt::read_xml(in, t);
  return t;
}

const std::vector<double>& SpectrumOf(const cc::Object& o) {
  // Expects the first colour value to be a reflectance spectrum; at() throws when there are no
  // items, and std::get throws when the variant holds another type.
  return std::get<cc::ReflectanceSpectrum>(o.colorValues.items.at(0)).values;
}

// One generator configuration; grey and black each add a background ladder next to the substrate
// one.
struct Shape {
  int inks, tints;
  bool grey, black;
  int colorInks;
};

class GeneratedLibrary : public ::testing::TestWithParam<Shape> {};

TEST_P(GeneratedLibrary, ParsesWithTheRightCountsAndLadders) {
  const Shape s = GetParam();
  libgen::LibraryOptions o;
  o.inks = s.inks;
  o.tints = s.tints;
  o.grey = s.grey;
  o.black = s.black;
  o.colorInks = s.colorInks;
  // The name holds XML special characters, so escaping is exercised and the value must come back
  // unchanged through the extension, as checked further down.
  o.name = "Lib <&> \"x\"";
  std::string doc = libgen::GenerateLibrary(o);
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  EXPECT_TRUE(cxf.problems.empty());
  // Example: Shape{3, 11, true, true, 2} gives 3 backgrounds and 3*11*3 + 2 = 101 objects.
  const int backgrounds = 1 + s.grey + s.black;
  ASSERT_EQ(cxf.objects.size(), static_cast<std::size_t>(s.inks * s.tints * backgrounds + s.colorInks));
  for (std::size_t i = 0; i < cxf.objects.size(); ++i) {
    const auto& o = cxf.objects[i];
    ASSERT_EQ(o.Id, "R" + std::to_string(i));  // "R<n>" is both id and position
    ASSERT_EQ(SpectrumOf(o).size(), 36u);
    for (double v : SpectrumOf(o)) ASSERT_TRUE(v >= 0.0 && v <= 1.0) << o.Name;
  }
  ASSERT_EQ(cxf.colorSpecifications.size(), 1u);
  EXPECT_EQ(cxf.colorSpecifications[0].DeviceIllumination, "M1_Daylight");

  // The characterisation: one set per ink, one measurement set per
  // background, tint levels ascending from 0 to 100, refs that resolve.
  const cc::CustomResource* sic = cxf.FindCustomResource("SpotInkCharacterisation");
  ASSERT_NE(sic, nullptr);
  pt::ptree t = Tree(sic->xml);
  int sets = 0;
  // Sets are counted in document order, so each set's SpotInkName must match its position.
  for (const auto& [key, set] : t.get_child("sic:SpotInkCharacterisation")) {
    if (key != "sic:SpotInkCharacterisationSet") continue;
    EXPECT_EQ(set.get<std::string>("<xmlattr>.SpotInkName"), libgen::SpotInkName(sets));
    std::vector<std::string> seen;
    for (const auto& [mkey, ms] : set) {
      if (mkey != "sic:MeasurementSet") continue;
      seen.push_back(ms.get<std::string>("<xmlattr>.Background"));
      std::vector<double> levels;
      std::vector<const cc::Object*> objects;
      for (const auto& [k, m] : ms) {
        if (k != "sic:Measurement") continue;
        levels.push_back(std::stod(m.get<std::string>("<xmlattr>.TintLevel")));
        objects.push_back(cxf.FindObject(m.get<std::string>("<xmlattr>.ObjectRef")));
        ASSERT_NE(objects.back(), nullptr);
      }
      ASSERT_EQ(levels.size(), static_cast<std::size_t>(s.tints));
      for (int i = 0; i < s.tints; ++i) EXPECT_DOUBLE_EQ(levels[i], libgen::TintLevel(i, s.tints));
      // The last measurement of a ladder is the solid, whose name must begin with the ink name.
      EXPECT_EQ(objects.back()->Name.find(libgen::SpotInkName(sets)), 0u);
      // A halftone lies between background and solid in every band.
      for (int band = 0; band < 36 && s.tints > 2; ++band) {
        double first = SpectrumOf(*objects.front())[band], last = SpectrumOf(*objects.back())[band];
        for (std::size_t i = 1; i < objects.size(); ++i) {
          double prev = SpectrumOf(*objects[i - 1])[band], cur = SpectrumOf(*objects[i])[band];
          // The direction comes from comparing first and last in this band; a steady step may
          // overshoot by at most 1e-4.
          if (last <= first)
            EXPECT_LE(cur, prev + 1e-4);
          else
            EXPECT_GE(cur, prev - 1e-4);
        }
      }
    }
    // Backgrounds must appear in this fixed order, leaving out whichever of grey or black is
    // turned off.
    std::vector<std::string> want = {"Substrate"};
    if (s.grey) want.push_back("Process_Grey");
    if (s.black) want.push_back("Process_Black");
    EXPECT_EQ(seen, want);
    ++sets;
  }
  EXPECT_EQ(sets, s.inks);

  // The extension names the library and lists the color inks.
  tn::c_Tintora ext;
  ASSERT_EQ(tn::Parse(cxf.FindCustomResource("Tintora")->xml, ext), tn::kExtOk);
  EXPECT_EQ(ext.Library().name, o.name);
  EXPECT_EQ(ext.Library().GUID.size(), 36u);
  ASSERT_EQ(ext.Library().ColorCount(), static_cast<std::size_t>(s.colorInks));
  for (int i = 0; i < s.colorInks; ++i) {
    const auto& c = ext.Library().Color(i);
    // ObjectIndex maps a ref to a position among the parsed objects and returns an empty result
    // when it does not resolve.
    auto index = tn::ObjectIndex(c.ref, cxf.objects.size());
    ASSERT_TRUE(index);
    EXPECT_EQ(cxf.objects[*index].Name, libgen::ColorInkName(i));
    EXPECT_FALSE(c.HasStdRef());
    EXPECT_EQ(c.Tint, 100.0);
  }
}

// Names each case from its fields, e.g. "3Inks11TintsGreyBlack2ColorInks".
INSTANTIATE_TEST_SUITE_P(Shapes, GeneratedLibrary,
                         ::testing::Values(Shape{3, 11, true, true, 2}, Shape{2, 4, false, true, 0},
                                           Shape{2, 5, false, false, 3}, Shape{1, 1, true, true, 0},
                                           Shape{0, 11, true, true, 4}, Shape{1, 100, true, true, 1}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           const Shape& s = i.param;
                           return std::to_string(s.inks) + "Inks" + std::to_string(s.tints) + "Tints" +
                                  (s.grey ? "Grey" : "") + (s.black ? "Black" : "") + std::to_string(s.colorInks) +
                                  "ColorInks";
                         });

// The indices assume default options: each ink block spans 33 objects, made of white, grey and
// black ladders of 11 steps each.
TEST(LibraryGenerator, WhiteLadderStartsOnTheBarePaper) {
  libgen::LibraryOptions o;
  o.inks = 4;
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(libgen::GenerateLibrary(o), cxf), cc::kParseOk);
  // Step 0 on white of every ink is the same paper; grey and black are darker.
  const auto& paper = SpectrumOf(cxf.objects[0]);
  for (int ink = 1; ink < 4; ++ink) EXPECT_EQ(SpectrumOf(cxf.objects[ink * 33]), paper);
  // Band 20 is used as a sample; grey at 0 % must reflect under half of the paper's value.
  EXPECT_LT(SpectrumOf(cxf.objects[11])[20], 0.5 * paper[20]);  // grey at 0 %
  EXPECT_LT(SpectrumOf(cxf.objects[22])[20], 0.05);             // black at 0 %
}

// Output must be byte-identical for equal options, and changing only the seed must change it.
TEST(LibraryGenerator, SameSeedSameBytes) {
  libgen::LibraryOptions o;
  o.inks = 20;
  o.colorInks = 5;
  o.seed = 42;
  std::string a = libgen::GenerateLibrary(o);
  EXPECT_EQ(a, libgen::GenerateLibrary(o));
  o.seed = 43;
  EXPECT_NE(a, libgen::GenerateLibrary(o));
}

TEST(LibraryGenerator, ExtensionLaddersGroupBySolid) {
  libgen::LibraryOptions o;
  o.inks = 3;
  o.tints = 5;
  o.colorInks = 2;
  // With ladders in the extension, only white ladders are generated and no SpotInkCharacterisation
  // resource is written.
  o.ladders = libgen::LadderSource::Extension;
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(libgen::GenerateLibrary(o), cxf), cc::kParseOk);
  ASSERT_EQ(cxf.objects.size(), 3u * 5u + 2u);  // white ladders only
  EXPECT_EQ(cxf.FindCustomResource("SpotInkCharacterisation"), nullptr);
  tn::c_Tintora ext;
  ASSERT_EQ(tn::Parse(cxf.FindCustomResource("Tintora")->xml, ext), tn::kExtOk);
  ASSERT_EQ(ext.Library().ColorCount(), 3u * 5u + 2u);
  std::map<std::string, std::vector<double>> groups;
  for (const auto& c : ext.Library().colors) {
    ASSERT_TRUE(tn::ObjectIndex(c.ref, cxf.objects.size()));
    // Entries without a stdref are skipped; the rest are grouped by the name of the solid their
    // stdref points to.
    if (!c.HasStdRef()) continue;
    auto solid = tn::ObjectIndex(*c.stdref, cxf.objects.size());
    ASSERT_TRUE(solid);
    groups[cxf.objects[*solid].Name].push_back(c.Tint);
  }
  ASSERT_EQ(groups.size(), 3u);
  // For five tints, ink 1's ladder is expected to be 0, 25, 50, 75, 100.
  EXPECT_EQ(groups[libgen::SpotInkName(1)], (std::vector<double>{0, 25, 50, 75, 100}));
  // Entry 4 is expected to be the solid that ends the first ink's five-step ladder.
  EXPECT_TRUE(ext.Library().Color(4).IsSolid());
}

TEST(LibraryGenerator, RefusesOutOfRangeOptions) {
  // Each lambda puts one option out of range; generation must then return an empty string and fill
  // in the error.
  for (auto change : std::vector<void (*)(libgen::LibraryOptions&)>{
           [](libgen::LibraryOptions& o) { o.tints = 0; }, [](libgen::LibraryOptions& o) { o.tints = 101; },
           [](libgen::LibraryOptions& o) { o.inks = -1; }, [](libgen::LibraryOptions& o) { o.colorInks = -3; }}) {
    libgen::LibraryOptions o;
    change(o);
    std::string error;
    EXPECT_TRUE(libgen::GenerateLibrary(o, &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
