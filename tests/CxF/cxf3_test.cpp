/*
 * Checks cc::Parse, which reads CxF3 XML text into a cc::CxF and returns a parse code. Documents
 * come from sample files or are built with the Doc, Obj and Spectrum helpers, and MessageCapture
 * counts the warnings and errors that Parse emits. A good document must yield its objects, values
 * and custom resources. A faulty value is dropped from its object, but the object keeps its
 * position, and each kind of fault becomes one problems entry and one warning. A refused document
 * must return its own code with exactly one error and an emptied result, so several tests reuse
 * one cc::CxF across parses.
 */
#include "CxF/CxF3.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

#include "REUSE/files.h"
#include "test_support.h"

namespace {

using cxf_test::Doc;
using cxf_test::MessageCapture;
using cxf_test::Obj;
using cxf_test::Spectrum;

// Reads a sample found through cxf_test::SamplePath. A missing file records a non-fatal failure
// naming the file and returns "", which Parse refuses as an empty document, so the caller fails at
// its ASSERT instead of crashing.
std::string Sample(const std::string& name) {
  auto text = km::ReadFile(cxf_test::SamplePath(name));
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// One row of the sample table: the expected number of collection objects, custom resources and
// problem kinds. Each problem kind must raise exactly one warning, which the test checks by
// comparing the two counts.
struct SampleCase {
  const char* file;
  std::size_t objects;
  std::size_t customResources;
  std::size_t problems;  // kinds of skipped values
};

class Samples : public ::testing::TestWithParam<SampleCase> {};

// A sample must parse with no error message at all. Its warnings must equal its problem kinds,
// because a kind is reported once no matter how many objects share it.
TEST_P(Samples, ParseWithTheirObjectsAndResources) {
  const auto& c = GetParam();
  MessageCapture capture;
  cc::CxF doc;
  ASSERT_EQ(cc::Parse(Sample(c.file), doc), cc::kParseOk) << c.file;
  EXPECT_EQ(doc.objects.size(), c.objects);
  EXPECT_EQ(doc.customResources.items.size(), c.customResources);
  EXPECT_EQ(doc.problems.size(), c.problems);
  EXPECT_EQ(capture.Count(km::MsgKind::Warning), static_cast<int>(c.problems));
  EXPECT_EQ(capture.Count(km::MsgKind::Error), 0);
}

// Test names are the file name up to its first dot, so "minimal_cxf.cxf" becomes "minimal_cxf".
// These names must differ between rows.
INSTANTIATE_TEST_SUITE_P(CxF3, Samples,
                         ::testing::Values(SampleCase{"custom_resources.cxf", 0, 5, 0},
                                           SampleCase{"custom_spectrum_irregular.cxf", 4, 0, 0},
                                           SampleCase{"empty_sections.cxf", 0, 0, 0},
                                           SampleCase{"id_reference_validation.cxf", 9, 0, 0},
                                           SampleCase{"minimal_cxf.cxf", 0, 0, 0},
                                           SampleCase{"multiple_objects.cxf", 10, 0, 0},
                                           SampleCase{"object_required_only.cxf", 1, 0, 0},
                                           // 41 bands and 1 band: two kinds skipped
                                           SampleCase{"spectral_data_boundaries.cxf", 3, 0, 2},
                                           SampleCase{"unicode_special_characters.cxf", 12, 0, 0}),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                           std::string name = i.param.file;
                           // When the name has no dot, find returns npos and substr clamps the
                           // length, so the whole name is kept.
                           return name.substr(0, name.find('.'));
                         });

// One cc::CxF is reused for three documents, so each Parse must replace what the previous one
// left. The indices below refer to each document's own object order.
TEST(CxF3Samples, ValuesNamesAndSpecifications) {
  cc::CxF doc;
  ASSERT_EQ(cc::Parse(Sample("spectral_data_boundaries.cxf"), doc), cc::kParseOk);
  // Object 0 keeps its slot in objects, but its 41-band spectrum is dropped, leaving its
  // colorValues empty. Object 1's 20 bands are kept with their attributes.
  EXPECT_TRUE(doc.objects[0].colorValues.items.empty());  // 41 bands
  ASSERT_EQ(doc.objects[1].colorValues.items.size(), 1u);
  const auto& s = std::get<cc::ReflectanceSpectrum>(doc.objects[1].colorValues.items[0]);
  EXPECT_EQ(s.StartWL, 400.0);
  EXPECT_EQ(s.ColorSpecification, "spec2");
  ASSERT_EQ(s.values.size(), 20u);
  EXPECT_DOUBLE_EQ(s.values[0], 1.2);
  EXPECT_DOUBLE_EQ(s.values[19], 0.1);
  EXPECT_TRUE(doc.objects[2].colorValues.items.empty());  // one band
  ASSERT_EQ(doc.colorSpecifications.size(), 2u);
  EXPECT_EQ(doc.colorSpecifications[0].Illuminant, "D65");
  EXPECT_EQ(doc.colorSpecifications[1].Observer, "10_Degree");
  EXPECT_EQ(doc.colorSpecifications[1].StartWL, 400.0);
  EXPECT_EQ(doc.colorSpecifications[1].Increment, 20.0);

  ASSERT_EQ(cc::Parse(Sample("unicode_special_characters.cxf"), doc), cc::kParseOk);
  EXPECT_EQ(doc.objects[0].Name, "Color\u2122 \u2022 \u6f22\u5b57 & \u00d1o\u00f1o");
  EXPECT_EQ(doc.objects[1].Name, "\U0001F3A8 Rainbow Colors \U0001F308");
  EXPECT_EQ(doc.objects[5].Name, "<XML> \"Quotes\" & 'Apostrophes'");
  EXPECT_EQ(doc.objects[11].Name, "Control: Tab\tNewLine\nCarriageReturn\r");
  const auto& lab = std::get<cc::ColorCIELab>(doc.objects[1].colorValues.items[0]);
  EXPECT_EQ(lab.L, 75.0);
  EXPECT_EQ(lab.A, 25.0);
  EXPECT_EQ(lab.B, -15.0);

  ASSERT_EQ(cc::Parse(Sample("id_reference_validation.cxf"), doc), cc::kParseOk);
  // Ids are matched exactly: a differently accented Id finds nothing. Specification lookups also
  // treat "SPEC1" and "spec1" as different names.
  EXPECT_EQ(doc.FindObject("col\u00f3r\u00c9"), nullptr);
  EXPECT_EQ(doc.FindObject("color\u00c9"), &doc.objects[5]);
  EXPECT_EQ(doc.FindObject("a"), &doc.objects[7]);
  EXPECT_NE(doc.FindColorSpecification("SPEC1"), doc.FindColorSpecification("spec1"));
}

// Values inside ColorValues and DeviceColorValues keep the order they were written in. Numbers
// with an exponent or a leading '+', and spectra split by newlines and tabs, all read correctly:
// "-2.5e1" gives -25 and "+3" gives 3.
TEST(CxF3, ValuesKeepDocumentOrderAndKinds) {
  std::string doc = Doc(
      Obj("o1", "<cc:ColorCIELab ColorSpecification=\"s1\"><cc:L>50</cc:L><cc:A>-2.5e1</cc:A><cc:B>+3</cc:B></cc:ColorCIELab>" +
                    Spectrum("0.1 0.2\n\t0.3"),
          "<cc:ColorCMYK><cc:Cyan>10</cc:Cyan><cc:Magenta>20</cc:Magenta><cc:Yellow>30</cc:Yellow><cc:Black>40</cc:Black></cc:ColorCMYK>"
          "<cc:ColorRGB><cc:MaxRange>255</cc:MaxRange><cc:R>255</cc:R><cc:G>0</cc:G><cc:B>127.5</cc:B></cc:ColorRGB>"));
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  ASSERT_EQ(cxf.objects.size(), 1u);
  const auto& o = cxf.objects[0];
  EXPECT_EQ(o.Name, "N o1");
  EXPECT_EQ(o.CreationDate, "2025-01-01T00:00:00Z");
  ASSERT_EQ(o.colorValues.items.size(), 2u);
  const auto& lab = std::get<cc::ColorCIELab>(o.colorValues.items[0]);
  EXPECT_EQ(lab.A, -25.0);
  EXPECT_EQ(lab.B, 3.0);
  const auto& s = std::get<cc::ReflectanceSpectrum>(o.colorValues.items[1]);
  EXPECT_EQ(s.values, (std::vector<double>{0.1, 0.2, 0.3}));
  ASSERT_EQ(o.deviceColorValues.items.size(), 2u);
  const auto& cmyk = std::get<cc::ColorCMYK>(o.deviceColorValues.items[0]);
  EXPECT_EQ(cmyk.Black, 40.0);
  const auto& rgb = std::get<cc::ColorRGB>(o.deviceColorValues.items[1]);
  EXPECT_EQ(rgb.MaxRange, 255.0);
  EXPECT_EQ(rgb.B, 127.5);
}

// Every number reads as std::from_chars reads it, bit for bit: the plain
// forms through the short path, the rest through the general one.
TEST(CxF3, NumbersReadExactlyAsTheGeneralRoutine) {
  // Fixed edge cases include signed zero, padded zeros, 1e22 (exact as a double) beside 1e23 (not
  // exact), values on either side of 2^53, and digit strings too long for a 64-bit integer. They
  // also include very small and very large magnitudes.
  std::vector<std::string> texts = {"0",      "-0.0",      "0.0000",     "1",          "0.1234",
                                    "-12.5",  "5.5e-3",    "1E22",       "1e23",       "1e-22",
                                    "1e-23",  "123456789012345678", "1234567890123456789", "12345678901234567890",
                                    "9007199254740992", "9007199254740993", "0.30000000000000004", "2.5E+3", "00012.50",
                                    "0.000000000000000000000000001", "179769313486231570000000000000000000000"};
  // The fixed seed makes the 4000 random texts the same on every run, so a failure can be
  // reproduced. Each text has an optional minus, 0 to 7 integer digits (0 gives "0"), 0 to 17
  // fraction digits, and in one case of three an exponent from -30 to 30.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 4000; ++i) {
    std::string t = (rng() % 4 == 0) ? "-" : "";
    int whole = static_cast<int>(rng() % 8), fraction = static_cast<int>(rng() % 18);
    // The random number below 1e8 can have fewer digits than whole. substr then keeps all of it,
    // so 42 with whole = 5 stays "42".
    t += whole ? std::to_string(rng() % 100000000).substr(0, static_cast<std::size_t>(whole)) : "0";
    if (fraction) {
      t += ".";
      for (int k = 0; k < fraction; ++k) t += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  // Texts are read in batches of up to 36, the most bands a spectrum keeps. A lone final text
  // would be refused as fewer than 2 bands, hence the break. Here 21 + 4000 = 4021 texts make 111
  // batches of 36 and a last batch of 25, so the break does not fire.
  for (std::size_t first = 0; first < texts.size(); first += 36) {
    std::size_t n = std::min<std::size_t>(36, texts.size() - first);
    if (n < 2) break;
    std::string values;
    for (std::size_t k = 0; k < n; ++k) values += texts[first + k] + " ";
    cc::CxF cxf;
    ASSERT_EQ(cc::Parse(Doc(Obj("a", Spectrum(values))), cxf), cc::kParseOk);
    const auto& s = std::get<cc::ReflectanceSpectrum>(cxf.objects.at(0).colorValues.items.at(0));
    ASSERT_EQ(s.values.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& t = texts[first + k];
      double want = 0;
      // The expected value is whatever from_chars produces. Comparing bit patterns tells -0.0 from
      // 0.0, which operator== would treat as equal.
      std::from_chars(t.data(), t.data() + t.size(), want);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s.values[k]), std::bit_cast<std::uint64_t>(want)) << t;
    }
  }
}

// Odd tokens are judged as the general routine judges them.
TEST(CxF3, OddNumberFormsAcceptedOrRefusedAsTheGeneralRoutine) {
  // A token is accepted when from_chars reads all of it without error and the value is finite. A
  // leading '+' is stripped first, since from_chars refuses it while the reader takes "+3" as 3.
  // "1e5x" fails because ptr stops before 'x'.
  for (std::string t : {"1.", ".5", "-.5", "1.5.3", "0.5e", "1e5x", "+-1", "--1", "1e+", "0x10", "1_0", "5e-400",
                        "1e400", "00", "-0", "7E+02", "1.e3", "\u0661", "12345678901234567890123"}) {
    SCOPED_TRACE(t);
    std::string plain = t[0] == '+' ? t.substr(1) : t;
    double want = 0;
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), want);
    const bool accepted = ec == std::errc() && ptr == plain.data() + plain.size() && std::isfinite(want);
    MessageCapture quiet;
    cc::CxF cxf;
    // The leading "0.1 " means an accepted token makes exactly two bands, with the token at index
    // 1. A refused token drops the whole spectrum, leaving no items.
    ASSERT_EQ(cc::Parse(Doc(Obj("a", Spectrum("0.1 " + t))), cxf), cc::kParseOk);
    const auto& items = cxf.objects.at(0).colorValues.items;
    ASSERT_EQ(items.size(), accepted ? 1u : 0u);
    if (accepted) {
      EXPECT_EQ(std::get<cc::ReflectanceSpectrum>(items[0]).values.at(1), want);
    }
  }
}

TEST(CxF3, ToleratesWhatRealWritersProduce) {
  // BOM, CRLF, comments, a default namespace, CDATA, unexpected order.
  std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- written by hand -->\r\n"
      "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\">\r\n"
      "<CustomResources/><Resources><ObjectCollection>\r\n"
      "<Object Id=\"x\" Name=\"X\"><ColorValues><!-- c --><ReflectanceSpectrum StartWL=\"340\">"
      "<![CDATA[1E-1 2.0e-01]]> 0.3</ReflectanceSpectrum></ColorValues><CreationDate>d</CreationDate></Object>"
      "</ObjectCollection></Resources><FileInformation><Creator>me</Creator></FileInformation></CxF>\r\n";
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  EXPECT_EQ(cxf.fileInformation.Creator, "me");
  ASSERT_EQ(cxf.objects.size(), 1u);
  const auto& s = std::get<cc::ReflectanceSpectrum>(cxf.objects[0].colorValues.items.at(0));
  EXPECT_EQ(s.StartWL, 340.0);  // as written; the import maps it
  // The CDATA section and the text after it join into one whitespace-separated list of three
  // numbers. The XML comment in ColorValues and the CreationDate after the values do not disturb
  // this.
  EXPECT_EQ(s.values, (std::vector<double>{0.1, 0.2, 0.3}));
}

// `values` goes into an object's ColorValues and `device` into its DeviceColorValues. `problem` is
// text that the single problem's description must contain; when it is empty, that check is
// skipped.
struct BadValueCase {
  const char* label;
  std::string values;
  std::string device;
  const char* problem;
};

TEST(CxF3, BadValuesAreSkippedAndReportedOncePerKind) {
  const std::vector<BadValueCase> cases = {
      {"empty spectrum", Spectrum("  "), "", "empty spectrum"},
      {"one band", Spectrum("0.5"), "", "fewer than 2 bands"},
      {"37 bands", Spectrum(std::string(37 * 4, ' ').replace(0, 3, "0.5")), "", ""},
      {"letters", Spectrum("0.1 zero 0.3"), "", "malformed number"},
      {"comma decimal", Spectrum("0,1 0,2"), "", "malformed number"},
      {"overflow", Spectrum("1e999 0.2"), "", "malformed number"},
      {"NaN", Spectrum("NaN 0.2"), "", "malformed number"},
      {"infinity", Spectrum("INF 0.2"), "", "malformed number"},
      {"bad StartWL", Spectrum("0.1 0.2", "StartWL=\"abc\""), "", "malformed StartWL"},
      {"Lab without B", "<cc:ColorCIELab><cc:L>1</cc:L><cc:A>2</cc:A></cc:ColorCIELab>", "", "CIELAB"},
      {"RGB text", "", "<cc:ColorRGB><cc:R>x</cc:R><cc:G>0</cc:G><cc:B>0</cc:B></cc:ColorRGB>", "RGB"},
      {"CMYK missing", "", "<cc:ColorCMYK><cc:Cyan>1</cc:Cyan></cc:ColorCMYK>", "CMYK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string values = c.values;
    // The table string for this case holds only one number followed by padding, so the 37-band
    // text is built here instead. 37 is one band over the 36 that are kept.
    if (std::string(c.label) == "37 bands") {
      values.clear();
      for (int i = 0; i < 37; ++i) values += "0.5 ";
      values = Spectrum(values);
    }
    // The same fault in three objects beside a good one.
    std::string objects = Obj("good", Spectrum("0.1 0.2"));
    for (int i = 0; i < 3; ++i) objects += Obj("bad" + std::to_string(i), values, c.device);
    MessageCapture capture;
    cc::CxF cxf;
    // The good object comes first and keeps its one value. The three faulty objects still occupy
    // slots 1 to 3 but hold no values.
    ASSERT_EQ(cc::Parse(Doc(objects), cxf), cc::kParseOk);
    ASSERT_EQ(cxf.objects.size(), 4u);  // positions stay intact
    EXPECT_EQ(cxf.objects[0].colorValues.items.size(), 1u);
    for (int i = 1; i < 4; ++i) {
      EXPECT_TRUE(cxf.objects[i].colorValues.items.empty());
      EXPECT_TRUE(cxf.objects[i].deviceColorValues.items.empty());
    }
    // The three identical faults merge into one problem with count 3. Its example names the first
    // offender, bad0, and the merged problem raises only one warning.
    ASSERT_EQ(cxf.problems.size(), 1u);
    EXPECT_EQ(cxf.problems[0].count, 3);
    EXPECT_NE(cxf.problems[0].example.find("bad0"), std::string::npos);
    if (*c.problem) {
      EXPECT_NE(cxf.problems[0].what.find(c.problem), std::string::npos) << cxf.problems[0].what;
    }
    EXPECT_EQ(capture.Count(km::MsgKind::Warning), 1);
  }
}

TEST(CxF3, OnlyObjectsOfTheCollectionCount) {
  // Objects elsewhere (a custom resource, another namespace) are not objects
  // of the collection; the custom resource keeps its own copy intact.
  std::string doc = Doc(Obj("a", Spectrum("0.1 0.2")) + "<o:Object xmlns:o=\"urn:o\" Id=\"x\"/>" + Obj("b", ""), "",
                        "<v:Wrap xmlns:v=\"urn:v\">" + Obj("c", Spectrum("0.3 0.4")) + "</v:Wrap>");
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  ASSERT_EQ(cxf.objects.size(), 2u);
  EXPECT_EQ(cxf.objects[1].Id, "b");
  EXPECT_EQ(cxf.FindObject("c"), nullptr);
  // The wrapper is found by its local name. Its stored XML keeps the inner object's text,
  // including the cc-prefixed closing tag, even though that object is not in the collection.
  const auto* wrap = cxf.FindCustomResource("Wrap");
  ASSERT_NE(wrap, nullptr);
  EXPECT_NE(wrap->xml.find("0.3 0.4</cc:ReflectanceSpectrum>"), std::string::npos) << wrap->xml;
}

TEST(CxF3, ExactlyThirtySixBandsAreKept) {
  std::string v;
  for (int i = 0; i < 36; ++i) v += std::to_string(i / 100.0) + " ";
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(Doc(Obj("a", Spectrum(v))), cxf), cc::kParseOk);
  EXPECT_EQ(std::get<cc::ReflectanceSpectrum>(cxf.objects[0].colorValues.items[0]).values.size(), 36u);
}

// The second "a" and the object without an Id both stay in place. FindObject returns the first of
// two duplicate Ids and never matches the empty Id. The two kinds of fault give two problems.
TEST(CxF3, DuplicateAndMissingIdsKeepPositions) {
  MessageCapture capture;
  cc::CxF cxf;
  std::string objects = Obj("a", "") + Obj("b", "") + Obj("a", "") +
                        "<cc:Object Name=\"no id\"><cc:CreationDate>d</cc:CreationDate></cc:Object>";
  ASSERT_EQ(cc::Parse(Doc(objects), cxf), cc::kParseOk);
  ASSERT_EQ(cxf.objects.size(), 4u);
  EXPECT_EQ(cxf.FindObject("a"), &cxf.objects[0]);
  EXPECT_EQ(cxf.FindObject("b"), &cxf.objects[1]);
  EXPECT_EQ(cxf.FindObject(""), nullptr);
  EXPECT_EQ(cxf.problems.size(), 2u);
  EXPECT_TRUE(capture.Has("duplicate object Id"));
  EXPECT_TRUE(capture.Has("object without an Id"));
}

// A document that must be refused, with the parse code Parse has to return for it.
struct RefusedCase {
  const char* label;
  std::string text;
  int code;
};

// Builds a CxF root whose CustomResources holds `depth` nested empty x elements, which makes the
// document depth plus two elements deep. Each level adds 7 bytes of tags, so Nested(40) spends 280
// bytes on the x elements alone.
std::string Nested(int depth) {
  std::string d = "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\"><CustomResources>";
  for (int i = 0; i < depth; ++i) d += "<x>";
  for (int i = 0; i < depth; ++i) d += "</x>";
  return d + "</CustomResources></CxF>";
}

TEST(CxF3, RefusedDocumentsGiveTheirCode) {
  // Every document that carries a DOCTYPE must return kErrDoctype, whether it declares internal
  // entities, an external entity or an external DTD.
  const std::string lol =
      "<?xml version=\"1.0\"?><!DOCTYPE CxF [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
      "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\"><FileInformation><Creator>&f;&f;&f;&f;</Creator>"
      "</FileInformation></CxF>";
  const std::string xxe =
      "<?xml version=\"1.0\"?>\n<!-- x -->\n<!DOCTYPE CxF [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\"><FileInformation><Creator>&x;</Creator>"
      "</FileInformation></CxF>";
  const std::string externalDtd =
      "<!DOCTYPE CxF SYSTEM \"http://127.0.0.1:1/cxf.dtd\"><CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\"/>";
  // The same entity trick in UTF-16, which the quick prolog check cannot read.
  std::string utf16 = "\xFF\xFE";
  // Each character is widened to two bytes, low byte first, after the two-byte mark. The refusal
  // therefore cannot depend on finding the DOCTYPE by reading the prolog as single bytes.
  for (char ch : std::string("<!DOCTYPE CxF [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><CxF>&x;</CxF>")) {
    utf16.push_back(ch);
    utf16.push_back('\0');
  }
  const std::vector<RefusedCase> cases = {
      {"empty", "", cc::kErrEmptyDocument},
      {"not XML", "CxF", cc::kErrMalformedXml},
      {"truncated", Doc(Obj("a", "")).substr(0, 200), cc::kErrMalformedXml},
      {"undeclared entity", "<CxF xmlns=\"http://colorexchangeformat.com/CxF3-core\">&x;</CxF>", cc::kErrMalformedXml},
      {"billion laughs", lol, cc::kErrDoctype},
      {"external entity", xxe, cc::kErrDoctype},
      {"external DTD", externalDtd, cc::kErrDoctype},
      {"UTF-16 external entity", utf16, cc::kErrDoctype},
      {"deep nesting", Nested(100000), cc::kErrTooDeep},
      {"other root", "<Book xmlns=\"http://colorexchangeformat.com/CxF3-core\"/>", cc::kErrNotCxF},
      {"other namespace", "<CxF xmlns=\"urn:other\"/>", cc::kErrNotCxF},
      {"no namespace", "<CxF/>", cc::kErrNotCxF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MessageCapture capture;
    cc::CxF cxf;
    // Filling objects before the call shows that a refused parse empties the result instead of
    // leaving old content. Each refusal must also raise exactly one error containing ParseCodeText
    // for its code.
    cxf.objects.resize(3);
    int code = cc::Parse(c.text, cxf);
    EXPECT_EQ(code, c.code) << (capture.messages.empty() ? "" : capture.messages[0].text);
    EXPECT_TRUE(cxf.objects.empty());
    EXPECT_EQ(capture.Count(km::MsgKind::Error), 1);
    EXPECT_TRUE(capture.Has(cc::ParseCodeText(c.code)));
  }
}

// The default options accept Nested(100). A maxDepth of 50 refuses Nested(100) and accepts
// Nested(40). A maxBytes of 100 then refuses Nested(40) by its size, since the text is well over
// 300 bytes.
TEST(CxF3, NestingAndSizeLimitsAreOptions) {
  cc::CxF cxf;
  EXPECT_EQ(cc::Parse(Nested(100), cxf), cc::kParseOk);
  cc::ParseOptions tight;
  tight.maxDepth = 50;
  EXPECT_EQ(cc::Parse(Nested(100), cxf, tight), cc::kErrTooDeep);
  EXPECT_EQ(cc::Parse(Nested(40), cxf, tight), cc::kParseOk);
  tight.maxBytes = 100;
  EXPECT_EQ(cc::Parse(Nested(40), cxf, tight), cc::kErrTooLarge);
}

// A number with 100000 digits, 200000 bands and a 1 MiB name must all parse. The long number reads
// close to 0.1111111, the oversized spectrum is dropped while its object stays, and the name is
// kept at full length.
TEST(CxF3, HugeValuesDoNotHurt) {
  std::string longNumber = "0." + std::string(100000, '1');
  std::string manyBands;
  for (int i = 0; i < 200000; ++i) manyBands += "0.5 ";
  std::string longName(1 << 20, 'n');
  std::string objects = Obj("a", Spectrum(longNumber + " " + longNumber)) + Obj("b", Spectrum(manyBands)) +
                        "<cc:Object Id=\"c\" Name=\"" + longName + "\"/>";
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(Doc(objects), cxf), cc::kParseOk);
  ASSERT_EQ(cxf.objects.size(), 3u);
  const auto& s = std::get<cc::ReflectanceSpectrum>(cxf.objects[0].colorValues.items.at(0));
  EXPECT_NEAR(s.values[0], 0.1111111, 1e-6);
  EXPECT_TRUE(cxf.objects[1].colorValues.items.empty());
  EXPECT_EQ(cxf.objects[2].Name.size(), longName.size());
}

TEST(CxF3, CustomResourcesReadAsPropertyTreesUnderCanonicalPrefixes) {
  // The characterisation under an unusual prefix declared on the root, the
  // extension in the default namespace.
  std::string doc =
      "<x:CxF xmlns:x=\"http://colorexchangeformat.com/CxF3-core\" xmlns:q=\"urn:sic\"><x:CustomResources>"
      "<q:SpotInkCharacterisation><q:SpotInkCharacterisationSet SpotInkName=\"Red &amp; Co\">"
      "<q:MeasurementSet Background=\"Substrate\"><q:Measurement TintLevel=\"100\" ObjectRef=\"o1\"/>"
      "</q:MeasurementSet></q:SpotInkCharacterisationSet></q:SpotInkCharacterisation>"
      "<Tintora xmlns=\"urn:tn\" version=\"1\"><TNLibrary name=\"L\"/></Tintora>"
      "<v:Other xmlns:v=\"urn:v\" v:a=\"1\"><v:Inner>t&lt;</v:Inner></v:Other>"
      "</x:CustomResources></x:CxF>";
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  ASSERT_EQ(cxf.customResources.items.size(), 3u);
  const auto* sic = cxf.FindCustomResource("SpotInkCharacterisation");
  ASSERT_NE(sic, nullptr);
  EXPECT_EQ(sic->namespaceURI, "urn:sic");
  namespace pt = boost::property_tree;
  // Parses one stored resource as a standalone XML document. property_tree paths use '.' between
  // elements and "<xmlattr>" for attributes.
  auto read = [](const std::string& xml) {
    pt::ptree tree;
    std::istringstream in("<?xml ?>" + xml);
    pt::read_xml(in, tree);
    return tree;
  };
  pt::ptree t = read(sic->xml);
  // The resource comes back under the prefix sic, not the q it was written with.
  const auto& set = t.get_child("sic:SpotInkCharacterisation.sic:SpotInkCharacterisationSet");
  // property_tree decodes "&amp;" in the stored attribute back to "&".
  EXPECT_EQ(set.get<std::string>("<xmlattr>.SpotInkName"), "Red & Co");
  EXPECT_EQ(set.get<std::string>("sic:MeasurementSet.sic:Measurement.<xmlattr>.ObjectRef"), "o1");
  EXPECT_EQ(set.get<std::string>("sic:MeasurementSet.sic:Measurement.<xmlattr>.TintLevel"), "100");

  // The element that was in the default namespace comes back under the prefix tn.
  pt::ptree tn = read(cxf.FindCustomResource("Tintora")->xml);
  EXPECT_EQ(tn.get<std::string>("tn:Tintora.tn:TNLibrary.<xmlattr>.name"), "L");

  // An unrecognised namespace keeps its own prefix and declaration, a prefixed attribute, and the
  // escaped "&lt;" in its text.
  const auto* other = cxf.FindCustomResource("Other");
  EXPECT_NE(other->xml.find(" xmlns:v=\"urn:v\""), std::string::npos) << other->xml;
  EXPECT_NE(other->xml.find(" v:a=\"1\""), std::string::npos) << other->xml;
  EXPECT_NE(other->xml.find("><v:Inner>t&lt;</v:Inner></v:Other>"), std::string::npos) << other->xml;
  // Every serialised resource is a well-formed document on its own.
  for (const auto& r : cxf.customResources.items) {
    cc::CxF probe;
    MessageCapture quiet;
    EXPECT_EQ(cc::Parse(r.xml, probe), cc::kErrNotCxF) << r.xml;
  }
}

}  // namespace
