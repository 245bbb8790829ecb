// Profiles: header validation, opening, tags, saving and reading back, methods.
#include <cmath>
#include <cstring>

#include "ICC/ICCProf.h"
#include "ICC/internal/bytes.h"
#include "icc_test_util.h"

namespace {

using namespace icc;
using icc_test::Messages;
using icc_test::TempDir;

// A minimal valid profile: header and an empty tag table.
std::string MinimalProfile() {
  // A failed save is reported through EXPECT, and the possibly empty string is still returned.
  TICCProf p;
  p.Create(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
  std::string out;
  EXPECT_TRUE(p.SaveToMemory(out));
  return out;
}

TEST(Header, ValidationRefusesWhatIsNoProfile) {
  // Each bad case below is the good profile with one field changed.
  const std::string good = MinimalProfile();
  struct Case {
    const char* what;
    std::string data;
    const char* message;
  };
  std::string noAcsp = good;
  // Byte 36 begins the 'acsp' signature field of the header.
  noAcsp[36] = 'x';
  std::string small = good;
  // The big-endian size field in bytes 0..3 is set to 128, leaving no room for a tag count.
  small[0] = small[1] = small[2] = 0;
  small[3] = char(128);
  std::string intent4 = good;
  // Byte 67 is the low byte of the rendering intent field (bytes 64..67); 4 is beyond the valid
  // 0..3.
  intent4[67] = 4;
  std::string unknownSpace = good;
  // Bytes 16..19 hold the data colour space signature.
  std::memcpy(unknownSpace.data() + 16, "ABCD", 4);
  const std::vector<Case> cases = {
      {"empty", "", "Not an ICC profile"},
      {"128 bytes", good.substr(0, 128), "Not a Valid ICC Profile"},
      {"size field 128", small, "Not a Valid ICC Profile"},
      {"no acsp", noAcsp, "Not a Valid ICC Profile"},
      {"intent 4", intent4, "Bad value for rendering intent"},
      {"unknown colorspace", unknownSpace, "Unknown colorspace"},
  };
  for (const auto& c : cases) {
    // The capture is declared inside the loop, so each case is checked against its own messages.
    Messages m;
    TICCProf p;
    EXPECT_FALSE(p.OpenMemory(c.data.data(), c.data.size())) << c.what;
    EXPECT_TRUE(m.Has(c.message)) << c.what << ": " << m.All();
  }
  TICCProf p;
  // The same object opens a valid profile after its failures, and intent 3 is still accepted.
  EXPECT_TRUE(p.OpenMemory(good.data(), good.size()));
  std::string intent3 = good;
  intent3[67] = 3;
  EXPECT_TRUE(p.OpenMemory(intent3.data(), intent3.size()));
}

TEST(Header, FieldsAndVersionText) {
  TICCProf p;
  // colord's sRGB is a version 4 display profile with an XYZ connection space.
  ASSERT_TRUE(p.Open("/usr/share/color/icc/colord/sRGB.icc")) << "colord-data not installed";
  EXPECT_EQ(p.Head().VersionText(), "0440");
  EXPECT_EQ(p.Head().deviceClass, Sig("mntr"));
  EXPECT_EQ(p.Head().colorSpace, Sig("RGB "));
  EXPECT_EQ(p.Head().pcs, Sig("XYZ "));
  // The header illuminant is D50, whose X is 0.9642; dateTime[0] is the year.
  EXPECT_NEAR(p.Head().illuminant.X, 0.9642, 1e-4);
  EXPECT_GT(p.Head().dateTime[0], 1990);
}

TEST(Open, FileErrors) {
  Messages m;
  TICCProf p;
  // An empty path, a missing file, a three-byte file and 200 zero bytes each fail with their own
  // message.
  EXPECT_FALSE(p.Open(""));
  EXPECT_TRUE(m.Has("Cannot open ICC file: path was not properly initialized"));
  EXPECT_FALSE(p.Open("/nonexistent/x.icc"));
  EXPECT_TRUE(m.Has("Unable to open file </nonexistent/x.icc>"));
  TempDir tmp;
  icc_test::WriteAll(tmp.Sub("short.icc"), "abc");
  EXPECT_FALSE(p.Open(tmp.Sub("short.icc")));
  EXPECT_TRUE(m.Has("Cannot read header from file: " + tmp.Sub("short.icc")));
  // 200 zero bytes are enough to read a header, so the failure comes from validation and not from
  // reading.
  std::string bad(200, '\0');
  icc_test::WriteAll(tmp.Sub("bad.icc"), bad);
  EXPECT_FALSE(p.Open(tmp.Sub("bad.icc")));
  EXPECT_TRUE(m.Has("Not a Valid ICC Profile: " + tmp.Sub("bad.icc")));
}

TEST(Open, TagTablePastTheEndAndBadEntries) {
  std::string p = MinimalProfile();
  // Announce a huge tag count.
  std::string huge = p;
  // Byte 128 is the high byte of the tag count, so 0x7f announces more than two billion entries
  // and the open must fail.
  huge[128] = char(0x7f);
  Messages m;
  TICCProf prof;
  EXPECT_FALSE(prof.OpenMemory(huge.data(), huge.size()));
  // Tag entries pointing past the end are skipped; overlapping ones stay bounded.
  TICCProf good;
  good.Create(Sig("mntr"), Sig("GRAY"), Sig("XYZ "));
  ASSERT_TRUE(good.SetTag(Sig("wtpt"), std::make_shared<TICCXYZType>(TXYZNumber{0.9642, 1, 0.8249})));
  ASSERT_TRUE(good.SetTag(Sig("kTRC"), std::make_shared<TICCSampledCurveType>()));
  std::string bytes;
  ASSERT_TRUE(good.SaveToMemory(bytes, "gray"));
  std::string broken = bytes;
  // The first entry's size now runs past the end.
  broken[132 + 8] = char(0x7f);
  TICCProf b;
  // The out-of-range entry is reported, but the profile still opens.
  ASSERT_TRUE(b.OpenMemory(broken.data(), broken.size()));
  EXPECT_EQ(b.Table().entries.size(), 3u);
  EXPECT_TRUE(m.Has("lies outside the profile"));
}

TEST(Tags, MissingTagNameBufferAndGridSize) {
  const std::string cmyk = icc_test::CmykProfile();
  ASSERT_TRUE(icc_test::Exists(cmyk)) << "data tree not built";
  TICCDeviceProf p;
  ASSERT_TRUE(p.Open(cmyk));
  Messages m;
  EXPECT_EQ(p.GetTag(Sig("kTRC")), nullptr);
  // The message prints the signature as a decimal integer, not as four characters.
  EXPECT_TRUE(m.Has(km::Format("Cannot Find Entry with signature %d in Tag Table", int(Sig("kTRC")))));
  EXPECT_TRUE(m.Has("not present in this profile"));
  char small[4];
  // A 4-byte buffer is refused outright, with a message, rather than filled with a truncated name.
  EXPECT_FALSE(p.GetProfileName(small, sizeof small));
  EXPECT_TRUE(m.Has("Bad arguments for GetProfileName function: insufficient memory provided by the caller"));
  char buf[64];
  ASSERT_TRUE(p.GetProfileName(buf, sizeof buf));
  EXPECT_STREQ(buf, "ISO Coated v2 (ECI)");
  std::vector<int> grid;
  // The CMYK profile's A2B1 grid has 4 input dimensions and its B2A1 grid has 3, the Lab inputs.
  ASSERT_TRUE(p.GridSize(Sig("A2B1"), grid));
  EXPECT_EQ(grid.size(), 4u);
  ASSERT_TRUE(p.GridSize(Sig("B2A1"), grid));
  EXPECT_EQ(grid.size(), 3u);
  // wtpt holds an XYZ type, so GridSize fails with a message.
  EXPECT_FALSE(p.GridSize(Sig("wtpt"), grid));
  EXPECT_TRUE(m.Has("is not a table type"));
  // The colorant table and the gamut check.
  auto clrt = std::dynamic_pointer_cast<TICCColorantTableType>(p.GetTag(Sig("clrt")));
  ASSERT_NE(clrt, nullptr);
  EXPECT_EQ(clrt->colorants.size(), 4u);
  auto gamut = p.GamutCheck(TPcsKind::Lab);
  ASSERT_NE(gamut, nullptr);
  // The outside point has a* and b* of ±120, far beyond print colours, so its gamut value must
  // exceed that of the inside point.
  double inside[3] = {60, -10, 20}, outside[3] = {50, 120, -120}, g1 = -1, g2 = -1;
  gamut->Eval(inside, &g1);
  gamut->Eval(outside, &g2);
  EXPECT_LT(g1, 0.1);
  EXPECT_GT(g2, g1);
}

// Every tag's bytes as the engine writes them.
std::map<TSig, std::string> TagBytes(const TICCProf& p) {
  // Tags that are null or fail to write are left out, so the comparison covers only tags the
  // engine can write.
  std::map<TSig, std::string> m;
  for (TSig s : p.TagSigs()) {
    auto t = p.GetTag(s);
    std::string b;
    if (t && t->Write(b)) m[s] = b;
  }
  return m;
}

// Each installed profile is saved and reopened, and its tags are compared as the engine writes
// them, not as bytes in the file.
TEST(Save, EveryRealProfileReadsBackEqual) {
  const auto profiles = icc_test::SystemProfiles();
  ASSERT_FALSE(profiles.empty()) << "no profiles installed";
  TempDir tmp;
  for (const auto& path : profiles) {
    TICCProf a;
    ASSERT_TRUE(a.Open(path)) << path;
    const auto before = TagBytes(a);
    const std::string out = tmp.Sub("copy.icc");
    ASSERT_TRUE(a.Save(out)) << path;
    TICCProf b;
    ASSERT_TRUE(b.Open(out)) << path;
    EXPECT_EQ(TagBytes(b), before) << path;
    EXPECT_EQ(b.TagSigs(), a.TagSigs()) << path;
    EXPECT_EQ(b.Head().colorSpace, a.Head().colorSpace);
    EXPECT_EQ(b.Head().version, a.Head().version);
    EXPECT_EQ(b.Description(), a.Description()) << path;
    // Tags of types the engine does not know come back byte for byte.
    for (const auto& e : a.Table().entries) {
      auto t = a.GetTag(e.sig);
      if (!dynamic_cast<TICCUnknownType*>(t.get())) continue;
      // The original file is read again for each unknown tag, and the raw bytes are cut out at
      // that entry's offset and size.
      auto raw = icc_test::ReadAll(path).substr(e.offset, e.size);
      auto u = std::dynamic_pointer_cast<TICCUnknownType>(b.GetTag(e.sig));
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->bytes, raw) << path << " " << SigText(e.sig);
    }
  }
}

TEST(Save, UnreadableTagsSharingAnOffsetKeepTheirOwnSizes) {
  // Two entries at one offset with different sizes, both too short to read.
  std::string p = MinimalProfile().substr(0, 128);
  internal::PutU32(p, 2);
  const std::uint32_t at = 128 + 4 + 2 * 12;
  internal::PutU32(p, Sig("wtpt"));
  internal::PutU32(p, at);
  // An XYZ tag needs 20 bytes (signature, reserved field, 12 data bytes), so sizes 10 and 14 are
  // both too short, yet both fit inside the 16 data bytes.
  internal::PutU32(p, 10);
  internal::PutU32(p, Sig("bkpt"));
  internal::PutU32(p, at);
  internal::PutU32(p, 14);
  p += "XYZ ";
  p.append(12, '\x01');
  const std::uint32_t size = std::uint32_t(p.size());
  // The big-endian total size, 156 + 16 = 172, goes into bytes 0..3.
  for (int i = 0; i < 4; ++i) p[i] = char(size >> (24 - 8 * i));
  Messages m;
  TICCProf prof;
  ASSERT_TRUE(prof.OpenMemory(p.data(), p.size()));
  std::string out;
  ASSERT_TRUE(prof.SaveToMemory(out));
  TICCProf back;
  ASSERT_TRUE(back.OpenMemory(out.data(), out.size()));
  ASSERT_NE(back.Table().Find(Sig("wtpt")), nullptr);
  ASSERT_NE(back.Table().Find(Sig("bkpt")), nullptr);
  // Each entry keeps its own size after the save instead of being merged with the other entry at
  // the same offset.
  EXPECT_EQ(back.Table().Find(Sig("wtpt"))->size, 10u);
  EXPECT_EQ(back.Table().Find(Sig("bkpt"))->size, 14u);
}

TEST(Save, NewProfileCarriesDescCopyrightAndPrivateData) {
  TempDir tmp;
  // One version 2.1 profile and one version 4.3 profile.
  for (std::uint32_t version : {0x02100000u, 0x04300000u}) {
    TICCDeviceProf p;
    p.Create(Sig("mntr"), Sig("GRAY"), Sig("XYZ "), version);
    auto trc = std::make_shared<TICCSampledCurveType>();
    trc->isGamma = true;
    trc->gamma = 1.8;
    ASSERT_TRUE(p.SetTag(Sig("kTRC"), trc));
    // The explicit length 11 keeps the embedded NUL and the bytes after it.
    ASSERT_TRUE(p.SetPrivateData(std::string("engine\0data", 11)));
    const std::string path = tmp.Sub("new.icc");
    ASSERT_TRUE(p.Save(path, "My gray"));
    TICCDeviceProf q;
    ASSERT_TRUE(q.Open(path));
    EXPECT_EQ(q.Description(), "My gray");
    auto cprt = q.GetTag(Sig("cprt"));
    ASSERT_NE(cprt, nullptr);
    EXPECT_EQ(TagText(*cprt), TICCProf::kCopyright);
    EXPECT_EQ(q.PrivateData(), std::string("engine\0data", 11));
    // The major version is the top byte, so 0x02100000 gives 2 and 0x04300000 gives 4.
    EXPECT_EQ(q.Head().MajorVersion(), int(version >> 24));
    // Version 4 profiles get a multi-localized Unicode desc.
    if (version >= 0x04000000) {
      EXPECT_NE(dynamic_cast<TICCMultiLocalizedUnicodeType*>(q.GetTag(Sig("desc")).get()), nullptr);
    }
    auto m = q.ToPcs(kRelative, TPcsKind::Lab);
    ASSERT_NE(m, nullptr);
    double in = 0.5, lab[3];
    m->Eval(&in, lab);
    // 1.8 × 256 = 460.8, stored as 461, so the exponent becomes 461/256 ≈ 1.8008; L* = 116·cbrt(Y)
    // − 16 with Y = 0.5^1.8008.
    EXPECT_NEAR(lab[0], 116 * std::cbrt(std::pow(0.5, 461 / 256.0)) - 16, 1e-6);  // gamma stored as u8Fixed8
  }
  Messages m;
  TICCProf p;
  // Saving into a folder that does not exist fails, and the message names the path.
  EXPECT_FALSE(p.Save("/nonexistent/dir/x.icc"));
  EXPECT_TRUE(m.Has("/nonexistent/dir/x.icc"));
  // A tag that cannot be written is refused.
  auto lut = std::make_shared<TICCLut16Type>();
  EXPECT_FALSE(p.SetTag(Sig("A2B0"), lut));
  EXPECT_TRUE(m.Has("Cannot make tag!!!"));
}

TEST(Methods, RelativeToMediaWhiteAbsoluteToIlluminant) {
  const std::string cmyk = icc_test::CmykProfile();
  ASSERT_TRUE(icc_test::Exists(cmyk)) << "data tree not built";
  TICCDeviceProf p;
  ASSERT_TRUE(p.Open(cmyk));
  // All-zero CMYK is unprinted paper.
  const double paper[4] = {0, 0, 0, 0};
  double rel[3], abs[3];
  p.ToPcs(kRelative, TPcsKind::Lab)->Eval(paper, rel);
  p.ToPcs(kAbsolute, TPcsKind::Lab)->Eval(paper, abs);
  // Relative colorimetric maps the media white to L* 100 and a*, b* 0.
  EXPECT_NEAR(rel[0], 100.0, 0.05);
  EXPECT_NEAR(rel[1], 0.0, 0.05);
  EXPECT_NEAR(rel[2], 0.0, 0.05);
  // The paper of FOGRA39 is L* 95, b* -2 against D50.
  EXPECT_NEAR(abs[0], 95.0, 0.3);
  EXPECT_NEAR(abs[2], -2.0, 0.5);
  double xyz[3];
  p.ToPcs(kAbsolute, TPcsKind::XYZ)->Eval(paper, xyz);
  const TXYZNumber w = p.MediaWhite();
  // Absolute XYZ puts the paper at 100 times the media white's Y.
  EXPECT_NEAR(xyz[1], 100 * w.Y, 0.05);
  // And back.
  double dev[4];
  // The inverse of the paper's absolute Lab must give back zero ink within 0.01.
  p.FromPcs(kAbsolute, TPcsKind::Lab)->Eval(abs, dev);
  for (double d : dev) EXPECT_NEAR(d, 0.0, 0.01);
  // The black point: from "bkpt" here, by a round trip of Lab 0/0/0 without it.
  TXYZNumber black;
  ASSERT_TRUE(p.MediaBlack(black));
  EXPECT_GT(black.Y, 0.0);
  EXPECT_LT(black.Y, 0.05);
  // Passing nullptr removes bkpt, so the next MediaBlack has to take the path without the tag.
  ASSERT_TRUE(p.SetTag(Sig("bkpt"), nullptr));
  TXYZNumber roundTrip;
  ASSERT_TRUE(p.MediaBlack(roundTrip));
  EXPECT_GT(roundTrip.Y, 0.0);
  EXPECT_LT(roundTrip.Y, 0.05);
  const auto names = p.MethodNames();
  // Each listed name must be present, and every listed name must resolve to a method.
  for (const char* n : {"A2B0LAB", "A2B1XYZ", "B2A1LAB", "B2A2XYZ", "GamutLAB"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  for (const auto& n : names) EXPECT_NE(p.Method(n), nullptr) << n;
}

TEST(Methods, MatrixProfileChainsAndTheirInverses) {
  TICCDeviceProf p;
  ASSERT_TRUE(p.Open("/usr/share/color/icc/colord/sRGB.icc")) << "colord-data not installed";
  // The matrix method of a matrix/TRC profile is a chain of three steps, identified here by their
  // type signatures.
  auto m = p.Method("MatrixXYZ");
  ASSERT_NE(m, nullptr);
  std::vector<std::string> sigs;
  for (const auto& s : m->Steps()) sigs.push_back(SigText(s.tag->TypeSig()));
  EXPECT_EQ(sigs, (std::vector<std::string>{"_DNO", "_MAT", "_xno"}));
  // Passing true adds an _XRX step before the last one.
  auto a = p.Method("MatrixXYZ", true);
  sigs.clear();
  for (const auto& s : a->Steps()) sigs.push_back(SigText(s.tag->TypeSig()));
  EXPECT_EQ(sigs, (std::vector<std::string>{"_DNO", "_MAT", "_XRX", "_xno"}));
  const double white[3] = {1, 1, 1};
  double xyz[3];
  m->Eval(white, xyz);
  // RGB white maps to D50 scaled so that Y = 100.
  EXPECT_NEAR(xyz[0], 96.42, 0.02);
  EXPECT_NEAR(xyz[1], 100.0, 0.02);
  EXPECT_NEAR(xyz[2], 82.49, 0.02);
  // Many values at once give what single evaluations give.
  std::vector<double> in, out(3 * 1000), one(3);
  for (int i = 0; i < 1000; ++i)
    for (int k = 0; k < 3; ++k) in.push_back(((i * (k + 3)) % 101) / 100.0);
  auto inv = p.Method("InvMatrixLab");
  auto fwd = p.Method("MatrixLAB");
  ASSERT_TRUE(fwd->EvalMany(in.data(), out.data(), 1000));
  // Every 37th sample must match a single Eval to within EXPECT_DOUBLE_EQ's few ULPs and return
  // through InvMatrixLab within 1e-6.
  for (int i = 0; i < 1000; i += 37) {
    fwd->Eval(&in[std::size_t(3 * i)], one.data());
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(one[std::size_t(k)], out[std::size_t(3 * i + k)]);
    double back[3];
    inv->Eval(one.data(), back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], in[std::size_t(3 * i + k)], 1e-6);
  }
  Messages msg;
  // A matrix profile has no A2B tags and sRGB is not gray, so these names give null, as does the
  // out-of-range intent 4, which is also reported.
  EXPECT_EQ(p.Method("A2B0LAB"), nullptr);
  EXPECT_EQ(p.Method("GrayXYZ"), nullptr);
  EXPECT_EQ(p.Method("nonsense"), nullptr);
  EXPECT_EQ(p.ToPcs(4, TPcsKind::Lab), nullptr);
  EXPECT_TRUE(msg.Has("Bad value for rendering intent"));
}

TEST(Methods, LinkAndAbstractProfilesRunDeviceToDevice) {
  TICCDeviceProf p;
  ASSERT_TRUE(p.Open("/usr/share/color/icc/CineLogCurve.icc")) << "icc-profiles-free not installed";
  // A2B0DEV runs from device to device; mid-grey must give outputs within 0..1.
  auto m = p.Method("A2B0DEV");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->InChannels(), 3);
  EXPECT_EQ(m->OutChannels(), 3);
  double in[3] = {0.5, 0.5, 0.5}, out[3];
  ASSERT_TRUE(m->Eval(in, out));
  for (double v : out) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

}  // namespace
