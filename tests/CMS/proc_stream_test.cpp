/*
 * Checks the stream form of color processes and the text form of print measurements. FullHeader
 * and InkProc build a fully filled header and a three-ink TProcInk. Most tests write a process to
 * a string with Write, read it back with TProc::Read or a factory, and compare header fields and
 * ToXYZ results. Others check name escaping, that the subtype picks the class, that cut or altered
 * streams give null, how NaN and out-of-range device values are handled, and that
 * FormatMeasurement and ParseMeasurement round-trip and refuse wrong sizes. cms_test::Messages
 * collects reported messages so their texts can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CMS/MeasFile.h"
#include "CMS/Proc.h"
#include "CMS/ProcFac.h"
#include "cms_test_util.h"

namespace {

using namespace cms;

// Every string field gets a value with blanks, underscores, '%', '/' or ';', so a round trip
// exercises the escaping of each one.
TProcHeader FullHeader() {
  TProcHeader h;
  h.name = "My proc/50%";
  h.proposedName = "My proc";
  h.date = "2026-12-13 10:00";
  h.type = "print";
  h.subtype = "inkproc";
  h.nrInks = 3;
  h.kInk = 2;
  h.inkNames = {"Pantone 185 C", "snake_case", "Trans._White_100_w"};
  h.groupNames = {"spot", "", "white;grp"};
  h.complete = 1;
  h.edited = 1;
  h.proofer = "Epson 9900";
  h.inkLimit = "320";
  h.eplName = "lin set";
  h.measCondition = "M1";
  h.proofPr = 1;
  h.cdbSupp = 1;
  h.cmsProd = "Tintora CMS";
  h.illum = "CIE Illuminant D50";
  h.screen = "AM 150";
  h.substrate = "coated";
  h.inkType = "offset";
  h.meridolId = "xg-7";
  // Indices into the three inks above, so both must be below nrInks.
  h.saturatedInks = {0, 2};
  h.version = 3;
  return h;
}

// Expectations inside this helper use EXPECT_TRUE rather than ASSERT_TRUE, because gtest ASSERT
// macros return void and cannot be used in a function that returns a value.
std::shared_ptr<TProcInk> InkProc(TProcHeader h) {
  auto p = std::make_shared<TProcInk>(h);
  std::vector<TProcInk::Ink> inks = {{"Pantone 185 C", {40, 22, 10}, {}, {}},
                                     {"snake_case", {30, 40, 60}, {}, {}},
                                     {"Trans._White_100_w", {10, 10, 10}, {}, {}}};
  EXPECT_TRUE(p->SetInks({85, 88, 75}, inks));
  return p;
}

TEST(ProcStream, HeaderAndInkRecordRoundTrip) {
  auto p = InkProc(FullHeader());
  std::string s;
  ASSERT_TRUE(p->Write(s));
  EXPECT_EQ(s.front(), '{');
  EXPECT_EQ(s.back(), '}');
  // Names are encoded: no blank inside the name token.
  EXPECT_NE(s.find("name My%20proc%2f50%25 @ENDPROCFIELD "), std::string::npos);
  // In ink names a blank becomes '_' and a literal '_' becomes %5f, so the two stay apart after
  // decoding. "Trans._White_100_w" is written unchanged, dot and underscores included.
  EXPECT_NE(s.find("inkn Pantone_185_C snake%5fcase Trans._White_100_w @ENDPROCFIELD "), std::string::npos);
  // The ink-specific record follows the header fields and closes with its own marker.
  EXPECT_NE(s.find("@ENDPROCINKFIELD"), std::string::npos);
  // The empty context is enough here: the concrete class comes from the stream itself.
  auto back = TProc::Read(s, {});
  ASSERT_TRUE(back);
  ASSERT_TRUE(dynamic_cast<TProcInk*>(back.get()));
  const TProcHeader& a = p->Header();
  const TProcHeader& b = back->Header();
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.proposedName, a.proposedName);
  EXPECT_EQ(b.date, a.date);
  EXPECT_EQ(b.inkNames, a.inkNames);
  EXPECT_EQ(b.groupNames, a.groupNames);
  EXPECT_EQ(b.kInk, 2);
  EXPECT_EQ(b.illum, a.illum);
  EXPECT_EQ(b.saturatedInks, a.saturatedInks);
  EXPECT_EQ(b.meridolId, a.meridolId);
  EXPECT_EQ(b.version, 3);
  // Comparing XYZ results shows that the ink colors survived, not only the header.
  const double v[3] = {0.3, 0.6, 0.1};
  double x1[3], x2[3];
  ASSERT_TRUE(p->ToXYZ(v, x1));
  ASSERT_TRUE(back->ToXYZ(v, x2));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(x1[c], x2[c]);
}

// For 0x01020304 the four bytes after "version " must read 04 03 02 01, lowest byte first. The
// offset at + 8 skips the 8-character key and its blank.
TEST(ProcStream, IntegersAreFourBytesLittleEndian) {
  TProcHeader h;
  h.name = "e";
  h.type = "print";
  h.nrInks = 0;
  h.version = 0x01020304;
  TProcEmpty p(h);
  std::string s;
  ASSERT_TRUE(p.Write(s));
  const std::size_t at = s.find("version ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(s.substr(at + 8, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(ProcStream, SubtypeSelectsTheClass) {
  cms_test::Messages msgs;
  // Incomplete header only: a TProcEmpty.
  TProcHeader h;
  h.name = "placeholder";
  h.type = "print";
  h.subtype = "xyzdevproc";
  std::string s;
  // complete is left unset, so even a device subtype is read back as a TProcEmpty.
  ASSERT_TRUE(TProcEmpty(h).Write(s));
  auto p = TProc::Read(s, {});
  ASSERT_TRUE(p);
  EXPECT_TRUE(dynamic_cast<TProcEmpty*>(p.get()));
  // A table process of subtype "mc" and one of "nandk".
  for (const char* st : {"mc", "nandk"}) {
    TProcHeader t;
    t.name = std::string("tab_") + st;
    t.type = "kprint";
    t.nrInks = 2;
    t.complete = 1;
    std::shared_ptr<TProcData> d;
    if (std::string(st) == "mc") d = std::make_shared<TProcMC>(t);
    else d = std::make_shared<TProcNAndK>(t);
    // The four rows are the table entries for the two channels. At v = {0.5, 0.5} the expected Y
    // is their mean: (90 + 60 + 30 + 5) / 4 = 46.25.
    ASSERT_TRUE(d->SetTable(2, {{90, 90, 90}, {50, 60, 70}, {40, 30, 20}, {5, 5, 5}}));
    std::string ds;
    ASSERT_TRUE(d->Write(ds));
    auto r = TProc::Read(ds, {});
    ASSERT_TRUE(r) << st;
    EXPECT_EQ(r->Subtype(), st);
    const double v[2] = {0.5, 0.5};
    double xyz[3];
    ASSERT_TRUE(r->ToXYZ(v, xyz));
    EXPECT_NEAR(xyz[1], (90 + 60 + 30 + 5) / 4.0, 1e-9);
  }
  // The stream is built in a lambda. The TProcNAndK read back reports KInk 1, although the header
  // set no K ink.
  auto nk = TProc::Read([] {
    TProcHeader t;
    t.name = "nk";
    t.type = "kprint";
    t.nrInks = 2;
    t.complete = 1;
    TProcNAndK d(t);
    d.SetTable(2, {{90, 90, 90}, {50, 60, 70}, {40, 30, 20}, {5, 5, 5}});
    std::string x;
    d.Write(x);
    return x;
  }(), {});
  ASSERT_TRUE(nk);
  EXPECT_EQ(nk->KInk(), 1);
  // ICC device processes need the ICC registration object.
  TProcHeader icc = h;
  icc.subtype = "iccdevproc";
  icc.complete = 1;
  s.clear();
  TProcEmpty(icc).Write(s);
  EXPECT_FALSE(TProc::Read(s, {}));
  EXPECT_TRUE(msgs.Has("Cannot find ICC Register and Build Object"));
}

TEST(ProcStream, DamagedStreamsGiveNullNeverACrash) {
  auto p = InkProc(FullHeader());
  std::string good;
  ASSERT_TRUE(p->Write(good));
  cms_test::Messages msgs;
  // Every truncation.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(TProc::Read(good.substr(0, n), {})) << n;
  EXPECT_TRUE(msgs.Has("Invalid file format"));
  // Flipped bytes must not crash (the result may or may not parse).
  for (std::size_t i = 0; i < good.size(); i += 3) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    (void)TProc::Read(bad, {});
  }
  // An unknown subtype is read as an ink process: its record must then be there.
  TProcHeader h;
  h.name = "odd";
  h.type = "print";
  h.subtype = "weird";
  h.complete = 1;
  std::string s;
  TProcEmpty(h).Write(s);
  // TProcEmpty writes no ink record, so reading it as an ink process fails.
  EXPECT_FALSE(TProc::Read(s, {}));
  // A huge ink count and a string length beyond the end.
  std::string big = good;
  // The +7 skips "nrinks ". Byte at + 3 is the most significant byte of the little-endian count,
  // so 0x7f there makes the count at least 0x7f000000.
  const std::size_t at = big.find("nrinks ") + 7;
  big[at + 3] = 0x7f;
  EXPECT_FALSE(TProc::Read(big, {}));
  std::string len = good;
  const std::size_t d = len.find("date ") + 5;
  // The same change to the date length gives at least 0x40000000 bytes, far past the end of the
  // stream.
  len[d + 3] = 0x40;
  EXPECT_FALSE(TProc::Read(len, {}));
}

// Process names keep '_' while ink names escape it. Each reserved character becomes lowercase %xx
// in both encodings.
TEST(ProcNames, EncodingOfProcessAndInkNames) {
  const struct {
    const char* in;
    const char* proc;
    const char* ink;
  } cases[] = {
      {"Cyan", "Cyan", "Cyan"},
      {"a b", "a%20b", "a_b"},
      {"a_b", "a_b", "a%5fb"},
      {"x$%./\\*[]@?:|#<>\";", "x%24%25%2e%2f%5c%2a%5b%5d%40%3f%3a%7c%23%3c%3e%22%3b", "x%24%25%2e%2f%5c%2a%5b%5d%40%3f%3a%7c%23%3c%3e%22%3b"},
      {"TRANS._WHITE_100_K", "TRANS._WHITE_100_K", "TRANS._WHITE_100_K"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeProcName(c.in), c.proc) << c.in;
    EXPECT_EQ(EncodeInkName(c.in), c.ink) << c.in;
  }
}

TEST(ProcValues, NaNRefusedAndDeviceValuesClamped) {
  auto p = InkProc(FullHeader());
  cms_test::Messages msgs;
  const double nan[3] = {0.2, std::nan(""), 0.1};
  double xyz[3];
  EXPECT_FALSE(p->ToXYZ(nan, xyz));
  EXPECT_TRUE(msgs.Has("not a number"));
  // Out-of-range values are clamped to [0, 1]: 1.7 becomes 1 and -3 becomes 0, so both inputs must
  // give the same XYZ.
  const double over[3] = {1.7, -3, 0.5}, clamped[3] = {1, 0, 0.5};
  double a[3], b[3];
  ASSERT_TRUE(p->ToXYZ(over, a));
  ASSERT_TRUE(p->ToXYZ(clamped, b));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(a[c], b[c]);
  double dev[3], d;
  const double bad[3] = {std::nan(""), 1, 1};
  // FromXYZ refuses a NaN just as ToXYZ does.
  EXPECT_FALSE(p->FromXYZ(bad, dev, d));
}

// The values include huge magnitudes, a subnormal (5e-320) and 17-digit fractions, so the exact
// vector comparisons below pass only if the text keeps full double precision.
TEST(MeasurementFile, WrittenFilesReadBackTheSameNamesAndNumbers) {
  TPrintMeasurement m;
  m.inks = 2;
  // Blanks, tabs, line ends and the reserved marks in names; numbers of any size.
  m.inkNames = {"Pantone 186 C\tnew", "line\r\nend_%20 \v\f"};
  m.percentages = {0, 0.123456789012345, 1};
  m.primaries = {{1e119, -3e200, 5e-320}, {0.1, 0.2, 0.3}, {95.04, 100, 108.88}, {1e308, 2.5, -0.0}};
  m.wedges.assign(6, {12.3456789012345678, 1e-9, 123456789.125});
  const std::string text = FormatMeasurement(m);
  TPrintMeasurement back;
  ASSERT_TRUE(ParseMeasurement(text, back)) << text;
  EXPECT_EQ(back.inkNames, m.inkNames);
  EXPECT_EQ(back.percentages, m.percentages);
  EXPECT_EQ(back.primaries, m.primaries);
  EXPECT_EQ(back.wedges, m.wedges);
  // Tab becomes %09, CR LF becomes %0d%0a and '_' becomes %5f. The literal "%20" becomes "%2520",
  // a blank becomes '_', and \v \f become %0b %0c. The two names are separated by a blank.
  EXPECT_NE(text.find("Pantone_186_C%09new line%0d%0aend%5f%2520_%0b%0c"), std::string::npos) << text;
}

// One ink with three steps needs two primaries and three wedge rows; the damaged copies below each
// break one of these counts.
TEST(MeasurementFile, WrongSizesAreRefusedWithTheMessages) {
  TPrintMeasurement m;
  m.inks = 1;
  m.inkNames = {"Black ink"};
  m.percentages = {0, 0.5, 1};
  m.primaries = {{5, 5, 5}, {90, 92, 80}};
  m.wedges = {{90, 92, 80}, {30, 31, 28}, {5, 5, 5}};
  const std::string good = FormatMeasurement(m);
  TPrintMeasurement back;
  ASSERT_TRUE(ParseMeasurement(good, back));
  EXPECT_EQ(back.inkNames, m.inkNames);
  EXPECT_EQ(back.wedges.size(), 3u);
  cms_test::Messages msgs;
  // One wedge line short; one primary too many; steps that do not fit.
  std::string shortWedge = good;
  // This removes the six characters "5 5 5\n" before the final END, dropping the last wedge row.
  shortWedge.erase(shortWedge.rfind("5 5 5\nEND"), 6);
  EXPECT_FALSE(ParseMeasurement(shortWedge, back));
  std::string extra = good;
  // Inserting a row just before WEDGES gives a third primary where one ink allows two.
  extra.insert(extra.find("WEDGES"), "1 2 3\n");
  EXPECT_FALSE(ParseMeasurement(extra, back));
  std::string steps = good;
  // "STEPS 3" is 7 characters, so the step count alone changes, to 4, which no longer matches the
  // rows.
  steps.replace(steps.find("STEPS 3"), 7, "STEPS 4");
  EXPECT_FALSE(ParseMeasurement(steps, back));
  EXPECT_TRUE(msgs.Has("Error reading measurement from buffer"));
  cms_test::TempDir dir;
  dir.Write("m.mea", shortWedge);
  EXPECT_FALSE(ReadMeasurementFile(dir.Sub("m.mea"), back));
  EXPECT_FALSE(ReadMeasurementFile(dir.Sub("missing.mea"), back));
  EXPECT_TRUE(msgs.Has("Error reading data file"));
}

}  // namespace

namespace {

// A builder registered for a subtype receives the header and the whole stream, and its result
// becomes the factory's process.
TEST(ProcStream, IccDeviceProcessesGoToTheRegisteredBuilder) {
  using namespace cms;
  TProcFac fac;
  TProcHeader h;
  h.name = "press.icc";
  h.type = "print";
  h.subtype = "iccdevproc";
  h.nrInks = 4;
  h.complete = 1;
  std::string s;
  TProcEmpty(h).Write(s);
  int calls = 0;
  // calls and s are captured by reference. The builder must see a stream as long as the one
  // written.
  fac.RegisterSubtype("iccdevproc", [&](const TProcHeader& hh, std::string_view stream, const TProcContext&) {
    ++calls;
    EXPECT_EQ(stream.size(), s.size());
    return std::make_shared<TProcEmpty>(hh);
  });
  auto p = fac.CreateFromStream(s);
  ASSERT_TRUE(p);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p->Name(), "press.icc");
  // Find ignores case and returns the very object the builder made, so CreateFromStream registered
  // it under its name.
  EXPECT_EQ(fac.Find("PRESS.ICC"), p);
}

TEST(ProcStream, InkProcessWithAnotherOverprintModelIsStillCreated) {
  using namespace cms;
  TProcHeader h;
  h.name = "inks";
  h.type = "print";
  auto p = std::make_shared<TProcInk>(h);
  ASSERT_TRUE(p->SetInks({85, 88, 75}, {{"Blue", {20, 25, 60}, {}, {}}}));
  std::string s;
  ASSERT_TRUE(p->Write(s));
  const std::size_t at = s.find("model multiplicative");
  ASSERT_NE(at, std::string::npos);
  // "model multiplicative" and "model yule_nielsen_2" are both 20 characters long.
  s.replace(at, 20, "model yule_nielsen_2");  // same length: the blob length stays right
  cms_test::Messages msgs;
  auto back = TProc::Read(s, {});
  ASSERT_TRUE(back);
  // An unsupported overprint model still yields a process, with a message rather than a failure.
  EXPECT_TRUE(msgs.Has("Created TProcInk with unsupported overprint model!"));
}

}  // namespace
