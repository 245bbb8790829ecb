// CxF3 documents imported into ink books through the real ink database in a
// temporary data tree.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "CxF/CxF3.h"
#include "CxF/Import.h"
#include "CxF/LibraryGenerator.h"
#include "REUSE/files.h"
#include "../random_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using cxf_test::Doc;
using cxf_test::MessageCapture;
using cxf_test::Obj;
using cxf_test::Spectrum;
using cxf_test::WithCmykProfile;

std::string Flat(double v, int n = 36) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v);
  return s;
}

// Value i is first + step * i, so Ramp(0.1, 0.01, 3) is "0.100000 0.110000 0.120000".
std::string Ramp(double first, double step, int n = 36) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(first + step * i);
  return s;
}

// The Lab value refers to specification "s1" unless another id is given.
std::string Lab(double l, double a, double b, const std::string& spec = "s1") {
  return "<cc:ColorCIELab ColorSpecification=\"" + spec + "\"><cc:L>" + std::to_string(l) + "</cc:L><cc:A>" +
         std::to_string(a) + "</cc:A><cc:B>" + std::to_string(b) + "</cc:B></cc:ColorCIELab>";
}

std::string Sic(const std::string& sets) {
  return "<sic:SpotInkCharacterisation xmlns:sic=\"urn:example:sic\">" + sets + "</sic:SpotInkCharacterisation>";
}

std::string Set(const std::string& name, const std::string& measurementSets) {
  return "<sic:SpotInkCharacterisationSet SpotInkName=\"" + name + "\">" + measurementSets +
         "</sic:SpotInkCharacterisationSet>";
}

// Each pair is a TintLevel and the Id of the object measured at that level on the named
// background.
std::string MSet(const std::string& bg, const std::vector<std::pair<std::string, std::string>>& m) {
  std::string s = "<sic:MeasurementSet Background=\"" + bg + "\">";
  for (const auto& [tint, ref] : m) s += "<sic:Measurement TintLevel=\"" + tint + "\" ObjectRef=\"" + ref + "\"/>";
  return s + "</sic:MeasurementSet>";
}

std::string Ext(const std::string& colors) {
  return "<tn:Tintora xmlns:tn=\"urn:tintora:cxf:service-extension:1\" version=\"1\"><tn:TNLibrary name=\"Lib\">" +
         colors + "</tn:TNLibrary></tn:Tintora>";
}

// With an empty stdref the attribute is left out, so the color is neither a tint nor a solid.
std::string Color(const std::string& ref, double tint, const std::string& stdref = "") {
  std::string s = "<tn:TNColor ref=\"" + ref + "\" Tint=\"" + std::to_string(tint) + "\"";
  if (!stdref.empty()) s += " stdref=\"" + stdref + "\"";
  return s + "/>";
}

class Import : public ::testing::Test {
 protected:
  // Each test gets its own temporary data tree, opened with the WithCmykProfile setup.
  Import() {
    std::random_device rd;
    dir = (fs::temp_directory_path() / ("tintora_import_" + std::to_string(rd()) + std::to_string(rd()))).string();
    fs::create_directories(dir);
    ctx = TIDB_OpenLibrary(dir, std::make_shared<WithCmykProfile>());
  }
  ~Import() override {
    ctx.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Imports and answers the inks of the new book in position order.
  std::vector<std::pair<TInkPos, TInk>> Inks(const std::string& doc, int type = 0) {
    // The buffer receives the temporary book name; rc and book stay set for the test's own checks,
    // and a failed import answers no inks.
    char name[256] = {};
    rc = TGCXF_Import_From_String(ctx, doc, type, name, true);
    book = name;
    if (rc != 0) return {};
    auto b = ctx->Database().GetBook(book, true);
    return b ? b->ListInks() : std::vector<std::pair<TInkPos, TInk>>{};
  }

  std::string dir;
  TIDB_Context ctx;
  int rc = -99;
  std::string book;
};

std::vector<double> Values(const TInk& ink) {
  auto c = ink.GetColor();
  return c ? c->values : std::vector<double>{};
}

std::string Process(const TInk& ink) {
  auto c = ink.GetColor();
  return c ? c->process : std::string();
}

TEST_F(Import, ObjectValueRules) {
  // Object b has Lab and CMYK and takes the CMYK; d is RGB only; e is Lab only; f has a spectrum
  // and RGB and takes the spectrum.
  std::string objs = Obj("a", Lab(50, 1, 2) + Spectrum(Flat(0.25))) +            // spectrum wins over Lab
                     Obj("b", Lab(60, 3, 4), "<cc:ColorCMYK><cc:Cyan>10</cc:Cyan><cc:Magenta>20</cc:Magenta>"
                                             "<cc:Yellow>30</cc:Yellow><cc:Black>40</cc:Black></cc:ColorCMYK>") +
                     Obj("c", Spectrum(Ramp(0.1, 0.01), "StartWL=\"340\"")) +  // read as 380 nm
                     Obj("d", "", "<cc:ColorRGB><cc:R>255</cc:R><cc:G>51</cc:G><cc:B>0</cc:B></cc:ColorRGB>") +
                     Obj("e", Lab(70, -5, 6)) +
                     Obj("f", Spectrum(Flat(0.5)), "<cc:ColorRGB><cc:R>1</cc:R><cc:G>2</cc:G><cc:B>3</cc:B></cc:ColorRGB>") +
                     Obj("g", "");  // no value: no ink
  auto inks = Inks(Doc(objs));
  ASSERT_EQ(rc, 0);
  // In a fresh tree the first temporary book is "_tmp0_".
  EXPECT_EQ(book, "_tmp0_");
  // Seven objects, but g has no value, so six inks.
  ASSERT_EQ(inks.size(), 6u);
  struct Want {
    const char* name;
    const char* process;
    std::vector<double> values;
  };
  std::vector<double> ramp;
  for (int i = 0; i < 36; ++i) ramp.push_back(0.1 + 0.01 * i);
  // CMYK is expected in hundredths (40 gives 0.4), RGB in 255ths (51 gives 0.2); the names follow
  // Obj's "N " prefix.
  std::vector<Want> want = {{"N a", "spec", std::vector<double>(36, 0.25)},
                            {"N b", "ISOCoated_v2_eci.icc", {0.1, 0.2, 0.3, 0.4}},
                            {"N c", "spec", ramp},
                            {"N d", "calibrator", {1.0, 0.2, 0.0}},
                            {"N e", "lab", {70, -5, 6}},
                            {"N f", "spec", std::vector<double>(36, 0.5)}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const TInk& ink = inks[i].second;
    EXPECT_STREQ(ink.GetName(), want[i].name);
    EXPECT_FALSE(ink.IsReal());
    EXPECT_EQ(Process(ink), want[i].process);
    // A color ink is expected to carry opacity 0.
    EXPECT_DOUBLE_EQ(ink.GetOpacity(), 0.0);
    auto v = Values(ink);
    ASSERT_EQ(v.size(), want[i].values.size());
    for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], want[i].values[k], 1e-3) << k;
  }
  // Pages of 4 x 5 in document order.
  EXPECT_EQ(inks[5].first, (TInkPos{0, 1, 0}));
}

TEST_F(Import, SpotInkLadderSortedWithSolidFirstAndGreyBlackInStep) {
  // Tint t on white reflects 0.9 - t/200, on grey 0.5 - t/400, on black 0.05 + t/10000.
  auto w = [](double t) { return 0.9 - t / 200; };
  auto g = [](double t) { return 0.5 - t / 400; };
  auto k = [](double t) { return 0.05 + t / 10000; };
  std::string objs;
  std::vector<std::pair<std::string, std::string>> mw, mg, mk;
  // Levels come out of order and the measurement sets are given as Substrate, Black, Grey, so the
  // import must sort levels and pair each background by level.
  for (int t : {100, 25, 50, 75}) {
    std::string ts = std::to_string(t);
    objs += Obj("w" + ts, Spectrum(Flat(w(t)))) + Obj("g" + ts, Spectrum(Flat(g(t)))) +
            Obj("k" + ts, Spectrum(Flat(k(t))));
    mw.emplace_back(ts, "w" + ts);
    mg.emplace_back(ts, "g" + ts);
    mk.emplace_back(ts, "k" + ts);
  }
  auto inks = Inks(Doc(objs, "", Sic(Set("Spot 1", MSet("Substrate", mw) + MSet("Process_Black", mk) +
                                                        MSet("Process_Grey", mg)))));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 1u);  // every object was a measurement
  const TInk& ink = inks[0].second;
  EXPECT_STREQ(ink.GetName(), "Spot 1");
  ASSERT_TRUE(ink.IsReal());
  EXPECT_EQ(ink.GetType(), kInkTypeRaster);
  ASSERT_EQ(ink.GetNrOfTints(), 4);
  const double order[] = {100, 75, 50, 25};  // the solid first, the lightest last
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(order[i]);
    // The stored tint value is (100 - level) / 100: the solid at 100 gives 0 and level 25 gives
    // 0.75.
    EXPECT_NEAR(ink.GetTintValue(i), (100 - order[i]) / 100, 1e-9);
    // The spectra are flat, so one band stands for the whole curve.
    EXPECT_NEAR(ink.GetTintColor(i, TInkBackground::White)->values[10], w(order[i]), 1e-3);
    EXPECT_NEAR(ink.GetTintColor(i, TInkBackground::Grey)->values[10], g(order[i]), 1e-3);
    EXPECT_NEAR(ink.GetTintColor(i, TInkBackground::Black)->values[10], k(order[i]), 1e-3);
  }
  // The ink's solid is the full tone; its background the lowest level.
  EXPECT_NEAR(Values(ink)[0], w(100), 1e-3);
  ASSERT_TRUE(ink.GetWhite());
  // Level 25 is the lowest here, so the expected white is 0.9 - 25 / 200 = 0.775.
  EXPECT_NEAR(ink.GetWhite()->values[0], w(25), 1e-3);
}

TEST_F(Import, SpotInkWithOneValidLevelBecomesColorInk) {
  MessageCapture messages;
  std::string objs = Obj("w100", Spectrum(Flat(0.3))) + Obj("lab", Lab(40, 0, 0));
  // Level 100 is valid, 50 names no object and 25 names an object holding only Lab, so just one
  // level remains and the set becomes a color ink.
  auto inks = Inks(Doc(objs, "",
                       Sic(Set("Lonely", MSet("Substrate", {{"100", "w100"}, {"50", "nowhere"}, {"25", "lab"}})))));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_STREQ(inks[0].second.GetName(), "Lonely");
  EXPECT_FALSE(inks[0].second.IsReal());
  EXPECT_EQ(Process(inks[0].second), "spec");
  // The object without a spectrum was not consumed: it stays a color of its own.
  EXPECT_STREQ(inks[1].second.GetName(), "N lab");
  EXPECT_EQ(Process(inks[1].second), "lab");
  // Each rejected level raises its own message.
  EXPECT_TRUE(messages.Has("refers to no object"));
  EXPECT_TRUE(messages.Has("without a spectrum"));
}

TEST_F(Import, LaddersKeepTheBackgroundsTheyHave) {
  std::string objs;
  std::vector<std::pair<std::string, std::string>> mw, mg, mk;
  for (int t : {0, 50, 100}) {
    objs += Obj("w" + std::to_string(t), Spectrum(Flat(0.9 - t / 200.0))) +
            Obj("g" + std::to_string(t), Spectrum(Flat(0.3 - t / 1000.0))) +
            Obj("k" + std::to_string(t), Spectrum(Flat(0.05 - t / 10000.0)));
    mw.emplace_back(std::to_string(t), "w" + std::to_string(t));
    mg.emplace_back(std::to_string(t), "g" + std::to_string(t));
    mk.emplace_back(std::to_string(t), "k" + std::to_string(t));
  }
  MessageCapture messages;
  // Five sets share the white ladder of levels 0, 50 and 100; "Elsewhere" has only an unknown
  // background and gives no ink, which leaves four.
  auto inks = Inks(Doc(objs, "", Sic(Set("On white", MSet("Substrate", mw)) +
                                     Set("White and black", MSet("Substrate", mw) + MSet("Process_Black", mk)) +
                                     Set("Grey only", MSet("Substrate", mw) + MSet("Process_Grey", mg)) +
                                     Set("Odd", MSet("Substrate", mw) + MSet("Process_Grey", {{"100", "k0"}})) +
                                     Set("Elsewhere", MSet("Moon", mw)))));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 4u);
  for (const auto& [pos, ink] : inks) {
    SCOPED_TRACE(ink.GetName());
    ASSERT_TRUE(ink.IsReal());
    ASSERT_EQ(ink.GetNrOfTints(), 3);
    // Level 100 comes first with tint value 0 and white 0.9 - 100 / 200 = 0.4; level 0 comes last
    // with 0.9.
    EXPECT_NEAR(ink.GetTintValue(0), 0.0, 1e-9);
    EXPECT_NEAR(ink.GetTintColor(0, TInkBackground::White)->values[0], 0.4, 1e-3);
    EXPECT_NEAR(ink.GetTintColor(2, TInkBackground::White)->values[0], 0.9, 1e-3);
  }
  // White and black: the black spectra stay, level for level, and the ink is no line work.
  const TInk& wk = inks[1].second;
  ASSERT_STREQ(wk.GetName(), "White and black");
  EXPECT_FALSE(wk.IsLineWork());
  for (int i = 0; i < 3; ++i) {
    const TColorRecord* k = wk.GetTintColor(i, TInkBackground::Black);
    ASSERT_NE(k, nullptr) << i;
    // Tint i is level 100 - 50 i, so tint 0 expects 0.05 - 0.01 = 0.04.
    EXPECT_NEAR(k->values[0], 0.05 - (100 - 50 * i) / 10000.0, 1e-4) << i;
  }
  // No grey was measured for this ink, so it has no grey record.
  EXPECT_EQ(wk.GetTintColor(0, TInkBackground::Grey), nullptr);
  // Grey alone: a raster ink with its grey spectra, the black not measured reflecting nothing.
  const TInk& grey = inks[2].second;
  ASSERT_STREQ(grey.GetName(), "Grey only");
  EXPECT_EQ(grey.GetType(), kInkTypeRaster);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(grey.GetTintColor(i, TInkBackground::Grey), nullptr) << i;
    // Tint 0 expects 0.3 - 100 / 1000 = 0.2.
    EXPECT_NEAR(grey.GetTintColor(i, TInkBackground::Grey)->values[0], 0.3 - (100 - 50 * i) / 1000.0, 1e-4) << i;
    ASSERT_NE(grey.GetTintColor(i, TInkBackground::Black), nullptr) << i;
    EXPECT_NEAR(grey.GetTintColor(i, TInkBackground::Black)->values[0], 0.0, 1e-9) << i;
  }
  // An ink measured on white alone is expected to be line work.
  EXPECT_TRUE(inks[0].second.IsLineWork());
  EXPECT_EQ(inks[3].second.GetTintColor(0, TInkBackground::Grey), nullptr);  // "Odd": its grey ladder is too short
  // Grey without black is accepted without asking for black measurements.
  EXPECT_FALSE(messages.Has("needs one on black as well"));
  // "length differs" comes from Odd's one-level grey ladder against three white levels, "unknown
  // background" from Moon.
  EXPECT_TRUE(messages.Has("length differs"));
  EXPECT_TRUE(messages.Has("unknown background"));
}

// A library with ladders on white and black only, as the generator makes it
// ("--backgrounds white,black"), keeps its black spectra through the import
// and the saved book.
TEST_F(Import, WhiteAndBlackLibraryKeepsItsBlackSpectra) {
  libgen::LibraryOptions o;
  o.inks = 2;
  o.tints = 4;
  o.grey = false;
  o.black = true;
  const std::string doc = libgen::GenerateLibrary(o);
  cc::CxF cxf;
  ASSERT_EQ(cc::Parse(doc, cxf), cc::kParseOk);
  TGCXF_Summary s;
  ASSERT_EQ(TGCXF_Import(ctx, doc, TGCXF_Options{}, s), 0);
  // The book is saved under a name and read back through a new context, so the check covers what
  // was written to disk.
  ASSERT_EQ(TIDB_FlushBookAs(ctx, s.book.c_str(), "WhiteBlack", "", nullptr, nullptr), 0);
  TIDB_Context reopened = TIDB_OpenLibrary(dir, std::make_shared<WithCmykProfile>());
  TInk ink = TIDB_GetInkByName(reopened, "WhiteBlack", libgen::SpotInkName(0).c_str());
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink.GetType(), kInkTypeRaster);
  ASSERT_EQ(ink.GetNrOfTints(), 4);
  // The generator writes each ladder from the bare background up; the book
  // keeps it from the solid down.
  std::vector<const cc::Object*> onBlack;
  // Each match is inserted at the front, which reverses document order, so onBlack[i] lines up
  // with the book's tint i.
  for (const auto& obj : cxf.objects)
    if (obj.Name.rfind(libgen::SpotInkName(0), 0) == 0 && obj.Name.find(" on black") != std::string::npos)
      onBlack.insert(onBlack.begin(), &obj);
  ASSERT_EQ(onBlack.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const cc::Object* measured = onBlack[static_cast<std::size_t>(i)];
    // The first color value must be a ReflectanceSpectrum; std::get throws otherwise.
    const auto& want = std::get<cc::ReflectanceSpectrum>(measured->colorValues.items.at(0)).values;
    const TColorRecord* got = ink.GetTintColor(i, TInkBackground::Black);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->values.size(), 36u);
    for (int b = 0; b < 36; ++b) EXPECT_NEAR(got->values[static_cast<std::size_t>(b)], want[static_cast<std::size_t>(b)], 6e-4) << b;  // stored to 1/1000
  }
}

// An object measured once and named by several ladders (the bare paper of
// two spot inks, a tint the extension lists as well) serves every one.
TEST_F(Import, AnObjectInSeveralLaddersServesThemAll) {
  // The paper object ends both A's and B's ladder, while a100 and paper also form the extension
  // ladder.
  std::string objs = Obj("paper", Spectrum(Flat(0.9))) + Obj("a50", Spectrum(Flat(0.6))) +
                     Obj("a100", Spectrum(Flat(0.3))) + Obj("b50", Spectrum(Flat(0.7))) +
                     Obj("b100", Spectrum(Flat(0.5)));
  std::string sic = Sic(Set("A", MSet("Substrate", {{"0", "paper"}, {"50", "a50"}, {"100", "a100"}})) +
                        Set("B", MSet("Substrate", {{"0", "paper"}, {"50", "b50"}, {"100", "b100"}})));
  // Objects 2 ("a100") and 0 ("paper") as a ladder of the extension.
  std::string ext = Ext(Color("R2", 100, "R2") + Color("R0", 0, "R2"));
  auto inks = Inks(Doc(objs, "", sic + ext));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 3u);
  // The solids expected are A from a100, B from b100, and the extension ink again from a100; each
  // ladder's last tint is the paper at 0.9.
  const double solid[] = {0.3, 0.5, 0.3};
  for (std::size_t i = 0; i < 3; ++i) {
    const TInk& ink = inks[i].second;
    SCOPED_TRACE(ink.GetName());
    ASSERT_TRUE(ink.IsReal());
    const int n = ink.GetNrOfTints();
    ASSERT_GE(n, 2);
    EXPECT_NEAR(ink.GetTintColor(0, TInkBackground::White)->values.at(20), solid[i], 1e-3);
    EXPECT_NEAR(ink.GetTintColor(n - 1, TInkBackground::White)->values.at(20), 0.9, 1e-3);
  }
}

TEST_F(Import, TemporaryNameSkipsExistingBooks) {
  // With "_tmp0_" already taken, the import must choose the next free number, "_tmp1_".
  ASSERT_EQ(TIDB_CreateBook(ctx, "_tmp0_", "x", 1, 4, 5, 0, true, ""), 0);
  Inks(Doc(Obj("a", Lab(50, 0, 0))));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(book, "_tmp1_");
  EXPECT_EQ(TIDB_GetNrOfInks(ctx, "_tmp1_"), 1);
}

TEST_F(Import, ServiceExtensionGroupsLadders) {
  MessageCapture messages;
  std::string objs = Obj("o0", Spectrum(Flat(0.2))) + Obj("o1", Spectrum(Flat(0.5))) +
                     Obj("o2", Spectrum(Flat(0.7))) + Obj("o3", Spectrum(Flat(0.4))) +
                     Obj("o4", Spectrum(Flat(0.6))) + Obj("o5", Spectrum(Flat(0.3)));
  // R0's tints R1 and R2 make a three-tint ink from o0, o1 and o2, and R5 with R4 makes a two-tint
  // ink. The six malformed or out-of-range refs at the end must produce only one aggregated
  // message.
  std::string colors = Color("R0", 100) + Color("R1", 50, "R0") + Color("R2", 25, "R0") +
                       Color("R3", 100, "R3") +  // a solid with no tints: a color ink
                       Color("R5", 100, "R5") + Color("R4", 40, "R5") +
                       Color("R", 10) + Color("R-1", 10) + Color("R99", 10) + Color("X3", 10) + Color("R 3", 10) +
                       Color("R01x", 10);
  auto inks = Inks(Doc(objs, "", Ext(colors)));
  ASSERT_EQ(rc, 0);
  // Six objects give three inks, since every object taken into a ladder stops being a color of its
  // own.
  ASSERT_EQ(inks.size(), 3u);
  const TInk& a = inks[0].second;
  EXPECT_STREQ(a.GetName(), "N o0");
  ASSERT_TRUE(a.IsReal());
  ASSERT_EQ(a.GetNrOfTints(), 3);
  const double tint[] = {100, 50, 25}, refl[] = {0.2, 0.5, 0.7};
  for (int i = 0; i < 3; ++i) {
    // Level 50 gives tint value 0.5 and level 25 gives 0.75.
    EXPECT_NEAR(a.GetTintValue(i), (100 - tint[i]) / 100, 1e-9);
    EXPECT_NEAR(a.GetTintColor(i, TInkBackground::White)->values[5], refl[i], 1e-3);
  }
  EXPECT_STREQ(inks[1].second.GetName(), "N o5");
  EXPECT_TRUE(inks[1].second.IsReal());
  EXPECT_EQ(inks[1].second.GetNrOfTints(), 2);
  EXPECT_STREQ(inks[2].second.GetName(), "N o3");  // "R3" is the fourth object
  EXPECT_FALSE(inks[2].second.IsReal());
  EXPECT_NEAR(Values(inks[2].second)[0], 0.4, 1e-3);
  // Six bad references, one message.
  int refs = 0;
  for (const auto& m : messages.messages) refs += m.text.find("refers to no object") != std::string::npos;
  EXPECT_EQ(refs, 1);
  EXPECT_TRUE(messages.Has("6 times"));
}

TEST_F(Import, TwentyOneInksAddAPage) {
  std::string objs;
  // A page holds 4 rows by 5 columns, 20 inks, so ink 19 sits at row 3, column 4 and ink 20 opens
  // page 1.
  for (int i = 0; i < 21; ++i) objs += Obj("i" + std::to_string(i), Lab(50, i, 0));
  auto inks = Inks(Doc(objs));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 21u);
  EXPECT_EQ(inks[19].first, (TInkPos{0, 3, 4}));
  EXPECT_EQ(inks[20].first, (TInkPos{1, 0, 0}));
  int pages, rows, cols;
  ctx->Database().GetBook(book, true)->GetDimensions(pages, rows, cols);
  EXPECT_EQ(pages, 2);
}

TEST_F(Import, MeasurementConditionSelectsValues) {
  const std::string specs =
      "<cc:ColorSpecification Id=\"m1\"><cc:MeasurementSpec><cc:Device><cc:DeviceIllumination>M1_Daylight"
      "</cc:DeviceIllumination></cc:Device></cc:MeasurementSpec></cc:ColorSpecification>"
      "<cc:ColorSpecification Id=\"m2\"><cc:MeasurementSpec><cc:Device><cc:DeviceIllumination>M2_UVExcluded"
      "</cc:DeviceIllumination></cc:Device></cc:MeasurementSpec></cc:ColorSpecification>";
  auto spectrum = [](double v, const char* spec) {
    return "<cc:ReflectanceSpectrum StartWL=\"380\" ColorSpecification=\"" + std::string(spec) + "\">" + Flat(v) +
           "</cc:ReflectanceSpectrum>";
  };
  // Object b has Lab under m1 and a spectrum under m2, so its process depends on the condition
  // chosen.
  const std::string doc = Doc(Obj("a", spectrum(0.3, "m1") + spectrum(0.6, "m2")) +
                                  Obj("b", Lab(50, 0, 0, "m1") + spectrum(0.6, "m2")),
                              specs);
  auto inks = Inks(doc);  // the first specification's condition: M1
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_NEAR(Values(inks[0].second)[0], 0.3, 1e-3);
  EXPECT_EQ(inks[0].second.GetMeasurementCondition(), "M1");
  EXPECT_EQ(Process(inks[1].second), "lab");

  TGCXF_Options o;
  // Condition 2 selects m2's values, and both objects become spectra of 0.6.
  o.measurementCondition = 2;
  TGCXF_Summary s;
  ASSERT_EQ(TGCXF_Import(ctx, doc, o, s), 0);
  EXPECT_EQ(s.measurementCondition, "M2");
  EXPECT_EQ(s.colorInks, 2);
  auto b = ctx->Database().GetBook(s.book, true);
  ASSERT_TRUE(b);
  for (const auto& [pos, ink] : b->ListInks()) EXPECT_NEAR(Values(ink)[0], 0.6, 1e-3);

  // Book type 2 reads no conditions: every value counts, the last spectrum wins.
  inks = Inks(doc, 2);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_NEAR(Values(inks[0].second)[0], 0.6, 1e-3);
  EXPECT_EQ(inks[0].second.GetMeasurementCondition(), "");
}

TEST_F(Import, RefusedAndSkippedInput) {
  // More than 100 measurements on one background: the spot ink is refused,
  // its objects stay single colors.
  std::string objs;
  std::vector<std::pair<std::string, std::string>> many;
  // 101 measurements on one background, with levels i % 100 so that level 0 occurs twice.
  for (int i = 0; i < 101; ++i) {
    objs += Obj("m" + std::to_string(i), Spectrum(Flat(0.5)));
    many.emplace_back(std::to_string(i % 100), "m" + std::to_string(i));
  }
  objs += Obj("dup", Lab(10, 0, 0)) + Obj("dup", Lab(20, 0, 0));
  // "Same" and "same" differ only in case, and the second is expected to be numbered, so names
  // clash regardless of case.
  objs += "<cc:Object ObjectType=\"Standard\" Name=\"Same\" Id=\"s1\"><cc:ColorValues>" + Lab(30, 0, 0) +
          "</cc:ColorValues></cc:Object><cc:Object ObjectType=\"Standard\" Name=\"same\" Id=\"s2\"><cc:ColorValues>" +
          Lab(40, 0, 0) + "</cc:ColorValues></cc:Object>";
  // The word "zwei" is no number; together with the 37-value, one-value and empty spectra, these
  // four objects give no ink.
  objs += Obj("bad", "<cc:ReflectanceSpectrum StartWL=\"380\">0.1 zwei 0.3</cc:ReflectanceSpectrum>");
  objs += Obj("long", Spectrum(Flat(0.5, 37))) + Obj("short", Spectrum(Flat(0.5, 1))) + Obj("empty", Spectrum(""));
  // Counting 101 m objects, two dup, Same, same, and the four bad spectra, this is the 110th
  // object, hence "Object 110".
  objs += "<cc:Object ObjectType=\"Standard\" Name=\"\" Id=\"\"><cc:ColorValues>" + Lab(50, 0, 0) +
          "</cc:ColorValues></cc:Object>";
  objs += "<cc:Object ObjectType=\"Standard\" Name=\"Tab&#9;Line&#10;End\" Id=\"ctl\"><cc:ColorValues>" +
          Lab(60, 0, 0) + "</cc:ColorValues></cc:Object>";
  // A name that is taken by a number of its own is skipped.
  objs += Obj("dup (3)", Lab(70, 0, 0)) + Obj("dup", Lab(71, 0, 0)) + Obj("dup", Lab(72, 0, 0));
  MessageCapture messages;
  auto inks = Inks(Doc(objs, "", Sic(Set("Too many", MSet("Substrate", many)))));
  ASSERT_EQ(rc, 0);
  int refused = 0;
  for (const auto& m : messages.messages) refused += m.text.find("more than 100") != std::string::npos;
  EXPECT_EQ(refused, 1);
  std::vector<std::string> names;
  for (const auto& [p, ink] : inks) {
    // The spot ink was refused, so every ink here is a color.
    EXPECT_FALSE(ink.IsReal());
    names.emplace_back(ink.GetName());
  }
  // 101 m objects, two dup, Same and same, the nameless and tab objects, and three more dup make
  // 110.
  ASSERT_EQ(names.size(), 101u + 2 + 2 + 2 + 3);
  EXPECT_EQ(names[101], "N dup");
  EXPECT_EQ(names[102], "N dup (2)");  // a repeated name is numbered, nothing replaced
  EXPECT_EQ(names[103], "Same");
  EXPECT_EQ(names[104], "same (2)");
  EXPECT_EQ(names[105], "Object 110");  // no name, no id: its place in the collection
  EXPECT_EQ(names[106], "Tab\tLine\nEnd");  // kept as the document gives it
  EXPECT_EQ(names[107], "N dup (3)");
  // The third plain dup would become "(3)", which is taken, so it gets "(4)" and the next one
  // "(5)".
  EXPECT_EQ(names[108], "N dup (4)");
  EXPECT_EQ(names[109], "N dup (5)");
}

TEST_F(Import, LongNamesAreCutAtCharacterBoundaries) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";  // 300 bytes of e-acute
  std::string objs;
  for (const char* id : {"x", "y"})
    objs += "<cc:Object ObjectType=\"Standard\" Name=\"" + longName + "\" Id=\"" + id + "\"><cc:ColorValues>" +
            Lab(50, 0, 0) + "</cc:ColorValues></cc:Object>";
  auto inks = Inks(Doc(objs));
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(inks.size(), 2u);
  std::string first = inks[0].second.GetName(), second = inks[1].second.GetName();
  // Each e-acute is two bytes, so a cut at 254 keeps whole characters; the second name keeps 250
  // bytes to make room for the four bytes of " (2)".
  EXPECT_EQ(first, longName.substr(0, 254));
  EXPECT_EQ(second, longName.substr(0, 250) + " (2)");
}

// Random names (blank runs, leading and trailing blanks, tabs, line breaks,
// ; # " % / \, non-ASCII text, 255+ bytes) go from a document into a book
// of either format and read back from disk identical, cut at 255 bytes.
TEST_F(Import, AnyNameReadsBackFromTheImportedBook) {
  tintora_test::NameOptions o;
  o.lineBreaks = true;
  const auto names = tintora_test::NamesForRoundTrip(21, 120, o);
  // Tab, line feed and carriage return are written as character references because XML
  // attribute-value normalisation turns raw ones into blanks.
  auto attribute = [](const std::string& n) {
    std::string a;
    for (char c : n) {
      switch (c) {
        case '&': a += "&amp;"; break;
        case '<': a += "&lt;"; break;
        case '"': a += "&quot;"; break;
        case '\t': a += "&#9;"; break;
        case '\n': a += "&#10;"; break;
        case '\r': a += "&#13;"; break;
        default: a += c;
      }
    }
    return a;
  };
  std::string objs;
  for (std::size_t i = 0; i < names.size(); ++i)
    objs += "<cc:Object ObjectType=\"Standard\" Name=\"" + attribute(names[i]) + "\" Id=\"o" + std::to_string(i) +
            "\"><cc:ColorValues>" + Lab(50, 0, 0) + "</cc:ColorValues></cc:Object>";
  const std::string doc = Doc(objs);
  std::set<std::string> want;
  // The expected names are cut to kInkNameMax bytes, as the book stores them.
  for (const auto& n : names) want.insert(std::string(km::FirstBytes(n, kInkNameMax)));
  // The document is imported once per book format, saved under its own name and read back through
  // a fresh context.
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "rdb");
    char tmp[256] = {};
    ASSERT_EQ(TGCXF_Import_From_String(ctx, doc, 0, tmp, json), 0);
    const std::string target = json ? "Imported J" : "Imported R";
    ASSERT_EQ(TIDB_FlushBookAs(ctx, tmp, target.c_str(), "", nullptr, nullptr), 0);
    auto fresh = TIDB_OpenLibrary(dir);
    auto book = fresh->Database().GetBook(target, true);
    ASSERT_TRUE(book);
    std::set<std::string> got;
    for (const auto& [pos, ink] : book->ListInks()) got.insert(ink.GetName());
    EXPECT_EQ(got, want);
  }
}

TEST_F(Import, BadDocumentsCreateNoBook) {
  // 400 nested elements inside custom resources must be refused as too deep.
  const std::string deep = [] {
    std::string s = "<cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\"><cc:CustomResources>";
    for (int i = 0; i < 400; ++i) s += "<x>";
    for (int i = 0; i < 400; ++i) s += "</x>";
    return s + "</cc:CustomResources></cc:CxF>";
  }();
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE cc:CxF [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\">&e;</cc:CxF>";
  // A download cut short in its last part: every object and every ladder
  // was read before the end turned out missing.
  libgen::LibraryOptions o;
  o.inks = 3;
  o.colorInks = 2;
  std::string library = libgen::GenerateLibrary(o);
  // The cut falls just before the library's closing tag, so the document ends inside the
  // extension.
  const std::string truncated = library.substr(0, library.find("</tn:TNLibrary>"));
  for (const std::string& doc :
       {std::string(), std::string("<cc:CxF"), std::string("<other/>"), deep, entity, truncated}) {
    MessageCapture messages;
    Inks(doc);
    // Each refusal answers a positive code together with at least one message.
    EXPECT_GT(rc, 0) << doc.substr(0, 40);
    EXPECT_FALSE(messages.messages.empty());
    EXPECT_FALSE(TIDB_BookExists(ctx, "_tmp0_"));
    // Nothing was written: no book was begun.
    for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
}

TEST_F(Import, FailedInkRemovesTheTemporaryBook) {
  // Without the CMYK process a CMYK color cannot be made: the import fails
  // and leaves no half-made book behind.
  TIDB_Context basic = TIDB_OpenLibrary(dir);
  MessageCapture messages;
  // The name is preset so the test can show a failed import leaves the buffer unchanged.
  char name[256] = "untouched";
  int code = TGCXF_Import_From_String(
      basic, Doc(Obj("a", Lab(50, 0, 0)) + Obj("b", "", "<cc:ColorCMYK><cc:Cyan>1</cc:Cyan><cc:Magenta>2</cc:Magenta>"
                                                       "<cc:Yellow>3</cc:Yellow><cc:Black>4</cc:Black></cc:ColorCMYK>")),
      0, name, true);
  EXPECT_EQ(code, kTGCXF_Failed);
  EXPECT_STREQ(name, "untouched");
  EXPECT_FALSE(TIDB_BookExists(basic, "_tmp0_"));
  EXPECT_TRUE(messages.Has("ISOCoated_v2_eci.icc"));
  // No file or directory with "_tmp" in its name may remain anywhere in the tree.
  for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find("_tmp"), std::string::npos) << e.path();
}

TEST_F(Import, ThirdPartySamples) {
  const fs::path samples = cxf_test::SamplePath("");
  ASSERT_TRUE(fs::is_directory(samples)) << samples;
  int files = 0;
  for (const auto& f : fs::directory_iterator(samples)) {
    if (f.path().extension() != ".cxf") continue;
    SCOPED_TRACE(f.path().filename().string());
    auto doc = km::ReadFile(f.path().string());
    ASSERT_TRUE(doc);
    MessageCapture messages;
    TGCXF_Summary s;
    int code = TGCXF_Import(ctx, *doc, TGCXF_Options{}, s);
    // A sample may fail with a positive code and a message, import nothing for a stated reason, or
    // give a book whose ink count matches the summary.
    if (code != 0) {
      EXPECT_GT(code, 0);
      EXPECT_FALSE(messages.messages.empty());
    } else if (s.colorInks + s.realInks == 0 && !s.book.empty()) {
      // Nothing imported: either no objects at all, or a message says why.
      auto cxf = std::make_unique<cc::CxF>();
      cc::Parse(*doc, *cxf);
      EXPECT_TRUE(cxf->objects.empty() || messages.Has("left out")) << messages.messages.size();
      // Each sample's book is removed before the next import.
      TIDB_RemoveBook(ctx, s.book.c_str());
    } else {
      EXPECT_EQ(TIDB_GetNrOfInks(ctx, s.book.c_str()), s.colorInks + s.realInks);
      TIDB_RemoveBook(ctx, s.book.c_str());
    }
    ++files;
  }
  EXPECT_GT(files, 0);

  // Names stay as the document gives them: UTF-8, control characters and all.
  auto doc = km::ReadFile((samples / "unicode_special_characters.cxf").string());
  ASSERT_TRUE(doc);
  TGCXF_Summary s;
  ASSERT_EQ(TGCXF_Import(ctx, *doc, TGCXF_Options{}, s), 0);
  EXPECT_TRUE(TIDB_GetInkByName(ctx, s.book.c_str(), "Color\u2122 \u2022 \u6f22\u5b57 & \u00d1o\u00f1o"));
  EXPECT_TRUE(TIDB_GetInkByName(ctx, s.book.c_str(), "Control: Tab\tNewLine\nCarriageReturn\r"));
}

TEST_F(Import, GeneratedLibrary) {
  libgen::LibraryOptions o;
  o.inks = 5;
  o.colorInks = 3;
  TGCXF_Summary s;
  MessageCapture messages;
  ASSERT_EQ(TGCXF_Import(ctx, libgen::GenerateLibrary(o), TGCXF_Options{}, s), 0);
  // A generated library must import without errors or warnings.
  EXPECT_EQ(messages.Count(km::MsgKind::Error) + messages.Count(km::MsgKind::Warning), 0);
  EXPECT_EQ(s.realInks, 5);
  EXPECT_EQ(s.colorInks, 3);
  EXPECT_EQ(s.libraryName, "Tintora Synthetic");
  EXPECT_EQ(s.measurementCondition, "M1");
  TInk first = TIDB_GetInkByName(ctx, s.book.c_str(), libgen::SpotInkName(0).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.GetNrOfTints(), 11);
  EXPECT_NEAR(first.GetTintValue(0), 0.0, 1e-9);   // 100 %
  EXPECT_NEAR(first.GetTintValue(10), 1.0, 1e-9);  // bare paper

  // The same library with its ladders written in the extension must give the same counts and the
  // same ladder layout.
  o.ladders = libgen::LadderSource::Extension;
  // The summary s is filled in anew by the second import.
  ASSERT_EQ(TGCXF_Import(ctx, libgen::GenerateLibrary(o), TGCXF_Options{}, s), 0);
  EXPECT_EQ(s.realInks, 5);
  EXPECT_EQ(s.colorInks, 3);
  first = TIDB_GetInkByName(ctx, s.book.c_str(), libgen::SpotInkName(0).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.GetNrOfTints(), 11);
  EXPECT_NEAR(first.GetTintValue(0), 0.0, 1e-9);
}

}  // namespace
