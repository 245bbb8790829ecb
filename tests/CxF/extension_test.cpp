/*
 * Checks how a Tintora service extension is read into tn::c_Tintora, how "R"-style references
 * become object positions, and how a device description becomes a measurement condition index.
 * Extension XML is parsed either on its own or after cc::Parse has lifted it out of a CxF3
 * document's custom resources with FindCustomResource. MessageCapture counts the warnings and
 * errors each bad input raises. The Spec and ConditionsOfDocument helpers build color
 * specifications with a Device placed inside or after MeasurementSpec, then return what
 * cc::ConditionsOf reads from the parsed collection.
 */
#include <gtest/gtest.h>

#include "CxF/CxF3.h"
#include "CxF/MeasurementConditions.h"
#include "CxF/ServiceExtension.h"
#include "REUSE/files.h"
#include "test_support.h"

namespace {

using cxf_test::MessageCapture;

// The library holds three colors: one carrying every optional sub-element, a tint whose stdref
// names the first, and one whose stdref names itself.
TEST(ServiceExtension, ReadsLibraryColorsAndCatalogueEntries) {
  // The library name is written with the entity "&amp;", which the test expects decoded to a plain
  // "&".
  const std::string xml =
      "<tn:Tintora xmlns:tn=\"urn:tintora:cxf:service-extension:1\" version=\"1.2\" Description=\"d\">"
      "<tn:TNLibrary TNType=\"spot\" name=\"Lib &amp; Co\" Status=\"released\" Revision=\"7\" GUID=\"g\" "
      "PublicName=\"P\" Comment=\"c\">"
      "<tn:TNColor ref=\"R0\" Tint=\"100\" Code=\"A1\" Status=\"s\" Revision=\"2\" NPSignature=\"np\" "
      "Comment=\"k\" LibraryUpdateBatch=\"b\">"
      "<tn:MasterStandard name=\"ms\" publicname=\"MS\"/><tn:DependentStandard name=\"ds\" publicname=\"DS\"/>"
      "<tn:Substrate name=\"coated\"/><tn:PrintingCondition name=\"pc\" type=\"offset\"/>"
      "<tn:WorkingStandard name=\"ws\"/><tn:Finish name=\"gloss\"/><tn:WorkflowRestriction name=\"none\"/>"
      "</tn:TNColor>"
      "<tn:TNColor ref=\"R1\" stdref=\"R0\" Tint=\"5E1\"/>"
      "<tn:TNColor ref=\"R5\" stdref=\"R5\" Tint=\"100\"/>"
      "</tn:TNLibrary></tn:Tintora>";
  tn::c_Tintora t;
  ASSERT_EQ(tn::Parse(xml, t), tn::kExtOk);
  EXPECT_EQ(t.version, "1.2");
  EXPECT_EQ(t.Description, "d");
  const tn::c_TNLibrary& lib = t.Library();
  EXPECT_EQ(lib.name, "Lib & Co");
  EXPECT_EQ(lib.TNType, "spot");
  EXPECT_EQ(lib.Revision, "7");
  EXPECT_EQ(lib.GUID, "g");
  EXPECT_EQ(lib.PublicName, "P");
  ASSERT_EQ(lib.ColorCount(), 3u);
  const tn::c_TNColor& solid = lib.Color(0);
  EXPECT_FALSE(solid.HasStdRef());
  // A color without stdref is expected to be neither a tint of another color nor a solid; IsSolid
  // holds only where stdref equals the color's own ref, as for R5 below.
  EXPECT_FALSE(solid.IsSolid());
  EXPECT_EQ(solid.Code, "A1");
  EXPECT_EQ(solid.LibraryUpdateBatch, "b");
  ASSERT_TRUE(solid.MasterStandard && solid.DependentStandard && solid.Substrate && solid.PrintingCondition &&
              solid.WorkingStandard && solid.Finish && solid.WorkflowRestriction);
  EXPECT_EQ(solid.MasterStandard->publicname, "MS");
  EXPECT_EQ(solid.DependentStandard->name, "ds");
  EXPECT_EQ(solid.Substrate->name, "coated");
  EXPECT_EQ(solid.PrintingCondition->type, "offset");
  EXPECT_EQ(solid.WorkingStandard->name, "ws");
  EXPECT_EQ(solid.Finish->name, "gloss");
  EXPECT_EQ(solid.WorkflowRestriction->name, "none");
  EXPECT_EQ(lib.Color(1).stdref, "R0");
  // The Tint "5E1" is written in exponent notation and is expected to read as 50.
  EXPECT_EQ(lib.Color(1).Tint, 50.0);
  // A color given by attributes alone has none of the optional sub-elements, so each of those
  // pointers stays empty.
  EXPECT_FALSE(lib.Color(1).MasterStandard);
  EXPECT_TRUE(lib.Color(2).IsSolid());
}

TEST(ServiceExtension, AnyNamespaceAndTheBindingsSerialisation) {
  // As the import gets it: out of a CxF3 document's custom resources, where
  // the writer used the default namespace of another URI.
  std::string doc = cxf_test::Doc(
      "", "",
      "<Tintora xmlns=\"urn:someone-else\" version=\"1\"><TNLibrary name=\"L\">"
      "<TNColor ref=\"R0\" Tint=\"100\"/><TNColor ref=\"R1\" stdref=\"R0\" Tint=\"25\"/></TNLibrary></Tintora>");
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  // The resource is found by the root's local name even though its writer bound it to a different
  // default namespace URI.
  const cc::CustomResource* r = cxf.FindCustomResource("Tintora");
  ASSERT_NE(r, nullptr);
  tn::c_Tintora t;
  ASSERT_EQ(tn::Parse(r->xml, t), tn::kExtOk);
  ASSERT_EQ(t.Library().ColorCount(), 2u);
  EXPECT_EQ(t.Library().Color(1).Tint, 25.0);
}

TEST(ServiceExtension, BadColorsAreSkippedBadDocumentsRefused) {
  {
    MessageCapture capture;
    tn::c_Tintora t;
    ASSERT_EQ(tn::Parse("<Tintora><TNLibrary><TNColor Tint=\"5\"/><TNColor ref=\"R1\" Tint=\"half\"/>"
                        "<TNColor ref=\"R2\" Tint=\"1e999\"/><TNColor ref=\"R3\"/></TNLibrary></Tintora>",
                        t),
              tn::kExtOk);
    // Of the four colors only R3 survives: the others lack a ref, carry a non-numeric Tint, or
    // carry a Tint that overflows a double.
    ASSERT_EQ(t.Library().ColorCount(), 1u);
    EXPECT_EQ(t.Library().Color(0).ref, "R3");
    // R3 has no Tint attribute at all, and a missing Tint is expected to default to 100.
    EXPECT_EQ(t.Library().Color(0).Tint, 100.0);
    EXPECT_EQ(capture.Count(km::MsgKind::Warning), 2);  // one per kind
  }
  struct Case {
    const char* label;
    std::string xml;
    int code;
  };
  // Each document must be refused with its own code, from unparsable input up to a well-formed
  // document without a library; the one that declares an external entity must fail to parse rather
  // than expand the entity.
  const std::vector<Case> cases = {
      {"empty", "", tn::kExtNotParsed},
      {"broken", "<Tintora><TNLibrary></Tintora>", tn::kExtNotParsed},
      {"entity", "<!DOCTYPE Tintora [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Tintora>&x;</Tintora>",
       tn::kExtNotParsed},
      {"other root", "<Library/>", tn::kExtNotTintora},
      {"no library", "<Tintora version=\"1\"/>", tn::kExtNoLibrary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MessageCapture capture;
    tn::c_Tintora t;
    // The version is preset so that the test can show a refused parse clears what earlier use left
    // in the output object.
    t.version = "stale";
    EXPECT_EQ(tn::Parse(c.xml, t), c.code);
    EXPECT_TRUE(t.version.empty());
    EXPECT_GE(capture.Count(km::MsgKind::Error), 1);
  }
}

TEST(ServiceExtension, ReferencesDesignateObjectPositions) {
  struct Case {
    const char* ref;
    std::size_t count;
    std::optional<std::size_t> index;
  };
  // Only "R" followed by decimal digits and below count maps to an index: "R3" with count 4 gives
  // 3, "R4" with count 4 gives none, and "R01" gives 1. Lowercase, signs, blanks, trailing
  // characters, a bare "R", an empty string, a digit overflow or a missing "R" all give none.
  const std::vector<Case> cases = {
      {"R0", 1, 0},          {"R3", 4, 3},      {"R4", 4, std::nullopt},  {"R", 4, std::nullopt},
      {"r1", 4, std::nullopt}, {"R-1", 4, std::nullopt}, {"R+1", 4, std::nullopt}, {"R 1", 4, std::nullopt},
      {"R1x", 4, std::nullopt}, {"R01", 4, 1},   {"", 4, std::nullopt},    {"R99999999999999999999999", 4, std::nullopt},
      {"1", 4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tn::ObjectIndex(c.ref, c.count), c.index) << c.ref;
}

TEST(MeasurementConditions, IndexFromDevice) {
  struct Case {
    const char* illumination;
    const char* filter;
    const char* polarization;
    int index;
  };
  // A known illumination decides on its own, so M1 with the UVExcluded filter still gives 1.
  // Without one, the filter decides (None 0, UVD65 1, UVExcluded 2), and UVExcluded with
  // polarization "true" gives 3. Unknown values, or none at all, give -1.
  const std::vector<Case> cases = {
      {"M0_Incandescent", "", "", 0},  {"M1_Daylight", "", "", 1},          {"M2_UVExcluded", "", "", 2},
      {"M3_Polarized", "", "", 3},     {"M1_Daylight", "Filter_UVExcluded", "", 1},
      {"", "Filter_None", "", 0},      {"", "Filter_UVD65", "", 1},         {"", "Filter_UVExcluded", "", 2},
      {"", "Filter_UVExcluded", "true", 3}, {"Flash", "Filter_None", "", -1}, {"LED", "", "", -1},
      {"", "Filter_Custom", "", -1},   {"", "", "", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cc::MeasurementConditionIndex(c.illumination, c.filter, c.polarization), c.index)
        << c.illumination << "/" << c.filter << "/" << c.polarization;
}

std::string Spec(const std::string& id, const std::string& device, bool insideMeasurementSpec = true) {
  // An empty device writes no Device element, which gives a specification without a condition.
  std::string d = device.empty() ? "" : "<cc:Device>" + device + "</cc:Device>";
  // When insideMeasurementSpec is false, the Device element is placed after MeasurementSpec
  // instead of inside it.
  return "<cc:ColorSpecification Id=\"" + id +
         "\"><cc:MeasurementSpec><cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>" +
         (insideMeasurementSpec ? d : "") + "</cc:MeasurementSpec>" + (insideMeasurementSpec ? "" : d) +
         "</cc:ColorSpecification>";
}

cc::MeasurementConditions ConditionsOfDocument(const std::string& doc) {
  cc::CxF cxf;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void.
  EXPECT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  return cc::ConditionsOf(cxf.colorSpecifications);
}

TEST(MeasurementConditions, ReadFromTheColorSpecificationCollection) {
  // The m0 filter value is padded with blanks and m1's device sits outside MeasurementSpec; the
  // test expects both to be read. The repeated id m2 is kept only once and keeps the condition of
  // its first occurrence.
  std::string doc = cxf_test::Doc(
      "",
      Spec("m2", "<cc:DeviceIllumination>M2_UVExcluded</cc:DeviceIllumination>") +
          Spec("m0", "<cc:Manufacturer>X</cc:Manufacturer><cc:DeviceFilter> Filter_None </cc:DeviceFilter>") +
          Spec("m1", "<cc:DeviceIllumination>M1_Daylight</cc:DeviceIllumination>", false) +
          Spec("m3", "<cc:DevicePolarization>true</cc:DevicePolarization>") + Spec("none", "") +
          Spec("m2", "<cc:DeviceIllumination>M0_Incandescent</cc:DeviceIllumination>"));  // a repeated id
  cc::MeasurementConditions mc = ConditionsOfDocument(doc);
  EXPECT_EQ(mc.ids, (std::vector<std::string>{"m2", "m0", "m1", "m3", "none"}));
  // First answers the condition of the first specification in document order, here m2 with 2.
  EXPECT_EQ(mc.First(), 2);
  EXPECT_EQ(mc.Of("m2"), 2);
  EXPECT_EQ(mc.Of("m0"), 0);
  EXPECT_EQ(mc.Of("m1"), 1);
  EXPECT_EQ(mc.Of("m3"), 3);
  // A known id without a device gives -1, while an id that does not occur gives nullopt.
  EXPECT_EQ(mc.Of("none"), -1);
  EXPECT_EQ(mc.Of("missing"), std::nullopt);
}

TEST(MeasurementConditions, DefaultNamespaceSamples) {
  std::string sample = km::ReadFile(cxf_test::SamplePath("spectral_data_boundaries.cxf")).value_or("");
  cc::MeasurementConditions mc = ConditionsOfDocument(sample);
  EXPECT_EQ(mc.ids, (std::vector<std::string>{"spec1", "spec2"}));
  EXPECT_EQ(mc.First(), -1);  // no device described
  mc = ConditionsOfDocument("\xEF\xBB\xBF" + sample);  // byte-order mark
  // The byte-order mark must not hide either specification.
  EXPECT_EQ(mc.ids.size(), 2u);

  // A document without specifications gives an empty set whose First is -1.
  mc = ConditionsOfDocument(cxf_test::Doc(""));
  EXPECT_TRUE(mc.empty());
  EXPECT_EQ(mc.First(), -1);
}

}  // namespace
