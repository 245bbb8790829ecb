// Tag types read from bytes, their messages, writing back, and internal steps.
#include <cmath>

#include "ICC/ICCProf.h"
#include "ICC/internal/bytes.h"
#include "icc_test_util.h"

namespace {

using namespace icc;
using icc::internal::PutS15F16;
using icc::internal::PutU16;
using icc::internal::PutU32;
using icc::internal::PutU8;
using icc_test::Messages;

// Builds the 8-byte start of a tag: the four signature characters packed with the first in the top
// byte, then a zero word. Each character is cast through uint8_t so that one above 127 cannot
// sign-extend into the other bytes.
std::string Header(const char* type) {
  std::string s;
  PutU32(s, (TSig(std::uint8_t(type[0])) << 24) | (TSig(std::uint8_t(type[1])) << 16) |
                (TSig(std::uint8_t(type[2])) << 8) | TSig(std::uint8_t(type[3])));
  PutU32(s, 0);
  return s;
}

// The pointer reads the string's own buffer, so it is usable only while that string lives
// unchanged; a temporary passed straight into Parse lives until the call returns.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// A curv tag is the header, a 32-bit entry count and 16-bit entries, so n entries take 12 + 2n
// bytes.
std::string Curv(std::vector<std::uint16_t> entries) {
  std::string s = Header("curv");
  PutU32(s, std::uint32_t(entries.size()));
  for (auto e : entries) PutU16(s, e);
  return s;
}

TEST(CurveType, ZeroEntriesIsIdentityOneEntryIsGamma) {
  TICCSampledCurveType c;
  ASSERT_TRUE(c.Parse(Bytes(Curv({})), 12));
  EXPECT_TRUE(c.IsIdentity());
  for (double x : {0.0, 0.3, 1.0}) EXPECT_DOUBLE_EQ(c.EvalCurve(x), x);

  // 2.2 * 256 + 0.5 truncates to 563, and 563 / 256 = 2.19921875, which is why gamma is compared
  // to within 1/256 rather than exactly.
  std::string g = Curv({std::uint16_t(2.2 * 256 + 0.5)});  // u8Fixed8 gamma 2.2
  ASSERT_TRUE(c.Parse(Bytes(g), g.size()));
  EXPECT_TRUE(c.isGamma);
  EXPECT_NEAR(c.gamma, 2.2, 1.0 / 256);
  EXPECT_NEAR(c.EvalCurve(0.5), std::pow(0.5, c.gamma), 1e-12);
  EXPECT_NEAR(c.EvalInverse(c.EvalCurve(0.3)), 0.3, 1e-12);

  Messages m;
  // A single entry of 0 is a gamma of 0, which the parser refuses.
  std::string zero = Curv({0});
  EXPECT_FALSE(c.Parse(Bytes(zero), zero.size()));
  EXPECT_TRUE(m.Has("Gamma value out of range"));
}

TEST(CurveType, SampledCurveInterpolatesAndInverts) {
  TICCSampledCurveType c;
  std::string s = Curv({0, 16384, 65535});
  ASSERT_TRUE(c.Parse(Bytes(s), s.size()));
  // As the expected values show, the three samples are spread evenly over x = 0, 0.5 and 1. So x =
  // 0.25 lies halfway between 0 and 16384, giving 8192, and x = 0.75 lies halfway between 16384
  // and 65535.
  EXPECT_NEAR(c.EvalCurve(0.25), 8192 / 65535.0, 1e-12);
  EXPECT_NEAR(c.EvalCurve(0.75), (16384 + (65535 - 16384) * 0.5) / 65535.0, 1e-12);
  for (double x : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_NEAR(c.EvalInverse(c.EvalCurve(x)), x, 1e-9);
  // A falling curve, y = 1 - x, so the value 0.25 inverts to 0.75; inversion must also work on
  // decreasing samples.
  std::string desc = Curv({65535, 0});
  ASSERT_TRUE(c.Parse(Bytes(desc), desc.size()));
  EXPECT_NEAR(c.EvalInverse(0.25), 0.75, 1e-9);
}

TEST(CurveType, BadSignaturesAndShortData) {
  Messages m;
  TICCSampledCurveType c;
  // A para header given to the curv parser is refused on its signature alone.
  std::string s = Header("para");
  PutU32(s, 0);
  EXPECT_FALSE(c.Parse(Bytes(s), s.size()));
  EXPECT_TRUE(m.Has("data for the curve tag doesn't have the right signature"));
  std::string longCount = Curv({1, 2, 3});
  // The count announces 3 entries (18 bytes), but only 16 bytes are passed, so the last entry is
  // missing.
  EXPECT_FALSE(c.Parse(Bytes(longCount), longCount.size() - 2));
  std::string other = Header("XYZ ");
  PutU32(other, 0);
  // Read dispatches on the type signature, returns nullptr for an XYZ header and reports the
  // signature.
  EXPECT_EQ(TICCCurveType::Read(Bytes(other), other.size()), nullptr);
  EXPECT_TRUE(m.Has("unrecongised curve type signature"));
}

// A para tag is the header, a 16-bit function type, a 16-bit zero and one s15Fixed16 per
// parameter, so p parameters take 12 + 4p bytes.
std::string Para(int type, std::vector<double> p) {
  std::string s = Header("para");
  PutU16(s, unsigned(type));
  PutU16(s, 0);
  for (double v : p) PutS15F16(s, v);
  return s;
}

TEST(ParametricCurveType, FunctionTypesZeroToFour) {
  struct Case {
    int type;
    std::vector<double> p;
    double x, y;
  };
  const double g = 2.4, a = 1 / 1.055, b = 0.055 / 1.055, c = 1 / 12.92, d = 0.04045;
  // In the second type 1 case, 2.0 * 0.1 - 0.5 = -0.3, so x = 0.1 lies below -b/a = 0.25 and y is
  // 0. In the type 3 and type 4 cases, x = 0.02 is below d = 0.04045, so the linear part c * x
  // applies, plus the 0.01 offset for type 4.
  const std::vector<Case> cases = {
      {0, {2.2}, 0.5, std::pow(0.5, 2.2)},
      {1, {g, a, b}, 0.5, std::pow(a * 0.5 + b, g)},
      {1, {g, 2.0, -0.5}, 0.1, 0.0},  // below -b/a
      {2, {g, a, b, 0.1}, 0.5, std::pow(a * 0.5 + b, g) + 0.1},
      {3, {g, a, b, c, d}, 0.5, std::pow(a * 0.5 + b, g)},
      {3, {g, a, b, c, d}, 0.02, 0.02 * c},
      {4, {g, a, b, c, d, 0.01, 0.01}, 0.5, std::pow(a * 0.5 + b, g) + 0.01},
      {4, {g, a, b, c, d, 0.01, 0.01}, 0.02, 0.02 * c + 0.01},
  };
  for (const auto& k : cases) {
    TICCParametricCurveType t;
    std::string s = Para(k.type, k.p);
    ASSERT_TRUE(t.Parse(Bytes(s), s.size())) << k.type;
    // ParsedSize must count every byte that was read, so that the data after the tag is not
    // misread.
    EXPECT_EQ(t.ParsedSize(), s.size());
    EXPECT_NEAR(t.EvalCurve(k.x), k.y, 1e-4) << "type " << k.type << " x " << k.x;
    // Where y is 0, every x below -b/a maps to it, so no single inverse exists and that case is
    // skipped.
    if (k.y > 0) {
      EXPECT_NEAR(t.EvalInverse(t.EvalCurve(k.x)), k.x, 1e-6) << k.type;
    }
    std::string back;
    ASSERT_TRUE(t.Write(back));
    // Writing must give back the same bytes, so each parameter has to survive the s15Fixed16 round
    // trip.
    EXPECT_EQ(back, s);
    std::string text;
    t.Print(text);
    EXPECT_NE(text.find(km::Format("function type %d", k.type)), std::string::npos);
  }
  TICCParametricCurveType t;
  std::string s = Para(1, {g, a, b});
  std::string text;
  ASSERT_TRUE(t.Parse(Bytes(s), s.size()));
  t.Print(text);
  // Matches the whole printed line for type 1, including the leading tab and the clause for X
  // below -b/a.
  EXPECT_NE(text.find("\tfunction type 1: Y = (aX + b)^g (or 0 if (X < -b/a))\n"), std::string::npos);

  Messages m;
  // Function type 5 is refused even though seven parameters are present.
  std::string bad = Para(5, {1, 1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(t.Parse(Bytes(bad), bad.size()));
  EXPECT_TRUE(m.Has("unrecongised parameteric curve function type"));
  // Type 4 needs seven parameters; only two are given, so the data is too short.
  std::string shortPara = Para(4, {1, 1});
  EXPECT_FALSE(t.Parse(Bytes(shortPara), shortPara.size()));
}

TEST(XYZType, SeveralValuesYieldTheFirstWithAWarning) {
  std::string s = Header("XYZ ");
  // Six values make two XYZ triples; only the first is kept, and a warning is issued.
  for (double v : {0.9642, 1.0, 0.8249, 0.5, 0.5, 0.5}) PutS15F16(s, v);
  Messages m;
  TICCXYZType t;
  ASSERT_TRUE(t.Parse(Bytes(s), s.size()));
  EXPECT_NEAR(t.value.X, 0.9642, 1e-4);
  EXPECT_NEAR(t.value.Z, 0.8249, 1e-4);
  EXPECT_TRUE(m.Has("Not able to read in an multiple element XYZ type object, only first XYZ value will be read in."));
  std::string text;
  t.Print(text);
  // rfind from position 0 can only match at the start, so this checks that the printout begins
  // with the type name and X.
  EXPECT_EQ(text.rfind("\tXYZType\n\tX = 0.964", 0), 0u) << text;
  // 16 bytes leave 8 after the header, fewer than the 12 that one triple needs.
  EXPECT_FALSE(t.Parse(Bytes(s), 16));
}

// An mft1 table: 1 input, 1 output, grid 2.
std::string Mft1(std::size_t inEntries, std::size_t outEntries) {
  // One input, one output, 2 grid points and a pad byte follow the header.
  std::string s = Header("mft1");
  PutU8(s, 1);
  PutU8(s, 1);
  PutU8(s, 2);
  PutU8(s, 0);
  // i % 4 == 0 holds for 0, 4 and 8, so the nine matrix values form the 3x3 identity.
  for (int i = 0; i < 9; ++i) PutS15F16(s, i % 4 == 0 ? 1.0 : 0.0);
  // The input ramp runs from 0 to 255 and divides by inEntries - 1, so at least 2 entries are
  // needed; with 256 entries each entry equals its index.
  for (std::size_t i = 0; i < inEntries; ++i) PutU8(s, unsigned(i * 255 / (inEntries - 1)));
  // The two grid values of the single output, 0 and 255, form a straight line.
  PutU8(s, 0);
  PutU8(s, 255);
  // With outEntries 0 this loop never runs, so the division by outEntries - 1 is never reached.
  for (std::size_t i = 0; i < outEntries; ++i) PutU8(s, unsigned(i * 255 / (outEntries - 1)));
  return s;
}

TEST(LutTypes, Lut8CurvesMustHave256Steps) {
  TICCLut8Type t;
  std::string good = Mft1(256, 256);
  ASSERT_TRUE(t.Parse(Bytes(good), good.size()));
  EXPECT_EQ(t.GridSize(), std::vector<int>{2});
  double out;
  const double in = 0.4;
  // Identity curves and a linear grid give back 0.4, to within one 8-bit step.
  t.Eval(&in, &out, {});
  EXPECT_NEAR(out, 0.4, 1.0 / 255);
  std::string back;
  ASSERT_TRUE(t.Write(back));
  EXPECT_EQ(back, good);

  Messages m;
  // 128 input entries and no output table: the input curves are refused first.
  std::string shortIn = Mft1(128, 0);
  EXPECT_FALSE(t.Parse(Bytes(shortIn), shortIn.size()));
  EXPECT_TRUE(m.Has("Input channel curves for ticclut8type must have 256 steps."));
  std::string shortOut = Mft1(256, 100);
  EXPECT_FALSE(t.Parse(Bytes(shortOut), shortOut.size()));
  EXPECT_TRUE(m.Has("Output channel curves for ticclut8type must have 256 steps."));
  // Write checks the 256-step rule again, so shrinking a curve after parsing makes it fail.
  t.inCurves[0].resize(100);
  std::string w;
  EXPECT_FALSE(t.Write(w));
}

TEST(LutTypes, GridLargerThanTheDataIsRefusedBeforeAllocation) {
  // mft2 with 15 inputs and 255 grid points: 255^15 entries announced.
  std::string s = Header("mft2");
  // 15 inputs, 15 outputs and 255 grid points per input announce 255^15 grid entries, far beyond
  // the 1000 data bytes supplied.
  PutU8(s, 15);
  PutU8(s, 15);
  PutU8(s, 255);
  PutU8(s, 0);
  for (int i = 0; i < 9; ++i) PutS15F16(s, 0);
  PutU16(s, 2);
  PutU16(s, 2);
  // 15 input tables of 2 two-byte entries.
  s.append(15 * 2 * 2, '\0');
  s.append(1000, '\0');
  Messages m;
  TICCLut16Type t;
  EXPECT_FALSE(t.Parse(Bytes(s), s.size()));
  EXPECT_TRUE(m.Has("Error occurred while parsing lut data"));
}

TEST(LutTypes, AtoBWithWrongClutPrecision) {
  // mAB 1 -> 1 with a CLUT of precision 3.
  std::string s = Header("mAB ");
  PutU8(s, 1);
  PutU8(s, 1);
  PutU16(s, 0);
  // Five offsets, of which only the fourth, 32, is set: 8 header bytes, 4 channel bytes and 20
  // offset bytes place the CLUT right after them.
  PutU32(s, 0);
  PutU32(s, 0);
  PutU32(s, 0);
  PutU32(s, 32);
  PutU32(s, 0);
  // 16 grid-point bytes; only the first is used, and it gives the one input 2 points.
  std::string clut(16, '\0');
  clut[0] = 2;
  s += clut;
  // A precision byte of 3 and three pad bytes; the test expects 3 to be refused and 2 to be
  // accepted.
  PutU8(s, 3);
  s.append(3, '\0');
  PutU16(s, 0);
  PutU16(s, 65535);
  Messages m;
  TICCLutA2BType t;
  EXPECT_FALSE(t.Parse(Bytes(s), s.size()));
  EXPECT_TRUE(m.Has("Wrong value for CLUT precision"));
  // Byte 32 + 16 is the precision byte; with 2 the same data parses, and the 0-to-65535 line maps
  // 0.25 to 0.25.
  s[32 + 16] = 2;
  ASSERT_TRUE(t.Parse(Bytes(s), s.size()));
  double in = 0.25, out = 0;
  t.Eval(&in, &out, {});
  EXPECT_NEAR(out, 0.25, 1e-9);
}

TEST(TextTypes, DescriptionLimitsAndLocalizedText) {
  Messages m;
  TICCTextDescrType d;
  std::string s = Header("desc");
  // A count of 0 is refused with the string-length message.
  PutU32(s, 0);
  EXPECT_FALSE(d.Parse(Bytes(s), s.size()));
  EXPECT_TRUE(m.Has("string too long in descr type"));
  std::string big = Header("desc");
  // A count of 16385 is over the limit even though all its bytes are present.
  PutU32(big, 16385);
  big.append(16385, 'x');
  EXPECT_FALSE(d.Parse(Bytes(big), big.size()));
  std::string ok = Header("desc");
  PutU32(ok, 6);
  // Six bytes: the five letters and the terminating NUL, which the (pointer, length) constructor
  // keeps.
  ok += std::string("Hello", 6);
  ASSERT_TRUE(d.Parse(Bytes(ok), ok.size()));  // Unicode and ScriptCode parts missing: tolerated
  EXPECT_EQ(d.text, "Hello");

  TICCMultiLocalizedUnicodeType mluc;
  mluc.records = {{"de", "DE", u"Hallo"}, {"en", "US", u"Hello \u00e9"}};
  std::string bytes;
  ASSERT_TRUE(mluc.Write(bytes));
  TICCMultiLocalizedUnicodeType back;
  ASSERT_TRUE(back.Parse(Bytes(bytes), bytes.size()));
  // Text() is expected to return the en/US record, converted to UTF-8.
  EXPECT_EQ(back.Text(), "Hello \xc3\xa9");
  std::string wrong = bytes;
  wrong[0] = 'x';
  EXPECT_FALSE(back.Parse(Bytes(wrong), wrong.size()));
  EXPECT_TRUE(m.Has("data for the multiLocalizedUnicodeType tag doesn't have the right signature"));
  // A record pointing past the end.
  std::string past = bytes;
  // From the layout built below, records start at byte 16 and each holds 4 bytes of language and
  // country, a length and an offset, so byte 11 of the first record is the last byte of its
  // offset.
  past[16 + 11] = char(0xff);
  EXPECT_FALSE(back.Parse(Bytes(past), past.size()));
  // Records may share a string, but 40,000 records naming one 512 KB string
  // would ask for 20 GB of text: refused.
  const std::uint32_t records = 40000, text = 512 * 1024;
  std::string shared = Header("mluc");
  PutU32(shared, records);
  PutU32(shared, 12);
  // The one shared string starts right after the 40000 records of 12 bytes each.
  const std::uint32_t at = 16 + records * 12;
  for (std::uint32_t i = 0; i < records; ++i) {
    shared += "enUS";
    PutU32(shared, text);
    PutU32(shared, at);
  }
  shared.append(text, 'a');
  EXPECT_FALSE(back.Parse(Bytes(shared), shared.size()));
}

TEST(OtherTypes, ColorantTableDataAndUnknownRoundTrip) {
  TICCColorantTableType c;
  c.colorants = {{"Cyan", {1, 2, 3}}, {"Magenta", {4, 5, 6}}};
  std::string s;
  ASSERT_TRUE(c.Write(s));
  TICCColorantTableType c2;
  ASSERT_TRUE(c2.Parse(Bytes(s), s.size()));
  ASSERT_EQ(c2.colorants.size(), 2u);
  EXPECT_EQ(c2.colorants[1].name, "Magenta");
  EXPECT_EQ(c2.colorants[1].pcs[2], 6);
  Messages m;
  // One byte short of what the colorant entries need, so parsing fails.
  EXPECT_FALSE(c2.Parse(Bytes(s), s.size() - 1));
  EXPECT_TRUE(m.Has("TICCColorantTableType . The data of this tag doesn't match with the signature"));

  TICCDataType d;
  // Three bytes including a NUL; reading them back is expected to set binary.
  d.bytes = std::string("\0\1\2", 3);
  std::string ds;
  ASSERT_TRUE(d.Write(ds));
  TICCDataType d2;
  ASSERT_TRUE(d2.Parse(Bytes(ds), ds.size()));
  EXPECT_EQ(d2.bytes, d.bytes);
  EXPECT_TRUE(d2.binary);

  std::string raw = "sf32\0\0\0\0\1\2\3\4";
  TICCUnknownType u;
  ASSERT_TRUE(u.Parse(Bytes(raw), raw.size()));
  EXPECT_EQ(u.TypeSig(), Sig("sf32"));
  std::string back;
  ASSERT_TRUE(u.Write(back));
  // The unknown type is kept as raw bytes and written back unchanged.
  EXPECT_EQ(back, raw);
}

TEST(TagTable, MakesClassesBySignature) {
  // MakeTag chooses the class from both signatures: gamt with mft2 and gamt with mBA give
  // different classes.
  EXPECT_NE(dynamic_cast<TICCLut16A2BType*>(TICCTagTable::MakeTag(Sig("A2B0"), Sig("mft2")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TICCLut8B2AType*>(TICCTagTable::MakeTag(Sig("B2A1"), Sig("mft1")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TICCLut16GamtType*>(TICCTagTable::MakeTag(Sig("gamt"), Sig("mft2")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TICCLutB2AGamtType*>(TICCTagTable::MakeTag(Sig("gamt"), Sig("mBA ")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TICCDataType*>(TICCTagTable::MakeTag(Sig("tgbd"), Sig("data")).get()), nullptr);
  // Tags the engine does not know, or known tags of unknown types, are kept as bytes.
  EXPECT_NE(dynamic_cast<TICCUnknownType*>(TICCTagTable::MakeTag(Sig("chad"), Sig("sf32")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TICCUnknownType*>(TICCTagTable::MakeTag(Sig("A2B0"), Sig("mpet")).get()), nullptr);
  for (const char* s : {"_DNO", "_dno", "_XNO", "_xno", "_LNO", "_ILL", "_MAT", "_mat", "_XRX", "_xrx", "_YRY",
                        "_yry", "_LY ", "_ly ", "_LYR", "_lyr", "_LX ", "_lx ", "_LXR", "_lxr", "_ktr"}) {
    TSig sig = (TSig(std::uint8_t(s[0])) << 24) | (TSig(std::uint8_t(s[1])) << 16) | (TSig(std::uint8_t(s[2])) << 8) |
               TSig(std::uint8_t(s[3]));
    auto t = TICCTagTable::MakeStep(sig);
    ASSERT_NE(t, nullptr) << s;
    std::string w;
    // Each listed step except _ILL must refuse Write.
    if (sig != Sig("_ILL")) {
      EXPECT_FALSE(t->Write(w)) << s << " must never be written";
    }
  }
  // An ordinary tag signature is not a step, so nullptr comes back.
  EXPECT_EQ(TICCTagTable::MakeStep(Sig("rTRC")), nullptr);
}

TEST(DeviceMethod, LimitsOnStepsAndChannels) {
  auto step = TICCTagTable::MakeStep(Sig("_LNO"));
  Messages m;
  // 1025 copies of one step exceed the limit; 1024 is the most that is accepted.
  std::vector<TICCDeviceMethod::Step> steps(1025, {step, {}});
  TICCDeviceMethod tooLong("long", steps);
  EXPECT_FALSE(tooLong.Ok());
  EXPECT_TRUE(m.Has("device method ctor called with too much tags"));
  steps.resize(1024);
  TICCDeviceMethod longest("longest", steps);
  EXPECT_TRUE(longest.Ok());
  double v[3] = {50, 10, -10}, out[3];
  EXPECT_TRUE(longest.Eval(v, out));
  EXPECT_DOUBLE_EQ(out[1], 10);

  // A tag with n input and n output channels that never parses or writes, used only to probe the
  // channel limits.
  class Wide : public TICCTag {
   public:
    explicit Wide(int n) : TICCTag(Sig("wide")), n_(n) {}
    bool Parse(const std::uint8_t*, std::size_t) override { return false; }
    bool Write(std::string&) const override { return false; }
    int InChannels() const override { return n_; }
    int OutChannels() const override { return n_; }
    int n_;
  };
  // 257 channels are refused and 256 are accepted.
  TICCDeviceMethod wide("wide", {{std::make_shared<Wide>(257), {}}});
  EXPECT_FALSE(wide.Ok());
  EXPECT_TRUE(m.Has("device method has too many channels"));
  TICCDeviceMethod widest("widest", {{std::make_shared<Wide>(256), {}}});
  EXPECT_TRUE(widest.Ok());
  std::vector<double> in(256, 0.5), res(256);
  EXPECT_TRUE(widest.Eval(in.data(), res.data()));
  // Steps whose channel counts do not join.
  TICCDeviceMethod broken("broken", {{std::make_shared<Wide>(4), {}}, {step, {}}});
  EXPECT_FALSE(broken.Ok());
  EXPECT_FALSE(broken.Eval(in.data(), res.data()));
}

}  // namespace
