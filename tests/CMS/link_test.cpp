// Process links, the link databases, ICC processes and the TCMS_ calls over
// a copy of the build's data tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>
#include <type_traits>

#include "CMS/CMSEngine.h"
#include "CMS/ProcICC.h"
#include "CMS/ProcLinkFac.h"
#include "CMS/TCMS.h"
#include "KernelCMS/LabSpace.h"
#include "KernelCMS/Tristimulus.h"
#include "REUSE/files.h"
#include "REUSE/rdb.h"
#include "cms_test_util.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace cms;

// Each test gets its own copy of the data tree's r folder in a temporary directory, plus an empty
// w/cmn, and ctx is initialized on that copy, so whatever a test writes lands under dir and
// reaches neither the shared tree nor another test.
class LinkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    // Most tests open the CMYK ICC profile, so a tree without it stops the test at once instead of
    // failing each call later.
    ASSERT_TRUE(platform::PathExists(tree + "/r/icc/ISOCoated_v2_eci.icc")) << "no data tree with ICC profile";
    fs::copy(tree + "/r", dir.Sub("r"), fs::copy_options::recursive);
    // The link database voved_proc_link.res and the proclink folder, which StoredLinks and the
    // tests read, live under w/cmn, outside the copied r folder.
    fs::create_directories(dir.Sub("w/cmn"));
    // The copy must be complete before initialization, since the context is pointed at dir and
    // reads the tree from there.
    ASSERT_EQ(TCMS_InitCMSRootDirSpec(ctx, dir.Path()), 0);
  }
  TCMS_Proc Proc(const std::string& name) {
    // A failed lookup is recorded with the name, but the empty handle is still returned, so the
    // caller's own ASSERT decides whether the test can go on.
    TCMS_Proc p = TCMS_ProcNew(ctx, name);
    EXPECT_TRUE(p) << name;
    return p;
  }
  int StoredLinks() {
    const std::string path = dir.Sub("w/cmn/voved_proc_link.res");
    // Before the first stored link there is no database file, and 0 is the right count without
    // trying to open one.
    if (!platform::PathExists(path)) return 0;
    auto db = km::rdb::Database::Open();
    EXPECT_GT(db.OpenFile(path), 0);
    int n = 0;
    for (auto* t = db.FirstTopic(1); t; t = db.NextTopic(1))
      if (t->Name().rfind("link_0", 0) == 0) ++n;
    return n;
  }
  // The calibrator-to-press link as a new engine over the same tree opens it;
  // `origin` receives where it came from.
  TCMS_ProcLink FreshPressLink(const TCMS_LinkParams& par, std::string& origin) {
    // A context of its own on the same tree, so whatever ctx holds in memory plays no part and the
    // link comes from disk or is computed anew.
    TCMS_Context fresh;
    EXPECT_EQ(TCMS_InitCMSRootDirSpec(fresh, dir.Path()), 0);
    TCMS_ProcLink l =
        TCMS_ProcLinkNew(fresh, TCMS_ProcNew(fresh, "calibrator"), TCMS_ProcNew(fresh, "ISOCoated_v2_eci.icc"), par);
    // Origin describes the last link request on that context, so it is read straight after
    // TCMS_ProcLinkNew.
    origin = TCMS_ProcLinkOrigin(fresh);
    return l;
  }
  std::vector<double> Run(const TCMS_ProcLink& link, const std::vector<double>& in) {
    const int ni = link->InChannels(), no = link->OutChannels();
    // Samples are interleaved (flag 0, as against TCMS_FMT_PLANAR) and counted by integer
    // division: 600 values at 3 inputs give 200 samples and 200 * no outputs.
    const int n = static_cast<int>(in.size()) / ni;
    std::vector<double> out(static_cast<std::size_t>(n * no));
    EXPECT_EQ(TCMS_ProcLinkConvert(link, in.data(), out.data(), n, 0), 0);
    return out;
  }
  static std::vector<double> RandomSamples(int n, int channels, unsigned seed) {
    // A fixed seed makes the samples the same on every run, while different tests use different
    // seeds; values are uniform in [0, 1).
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n * channels));
    for (auto& x : v) x = u(rng);
    return v;
  }
  cms_test::TempDir dir;
  TCMS_Context ctx;
};

TEST_F(LinkTree, IccProfileIsAProcess) {
  // A profile in the icc folder is opened by its file name and reports type, inks, header and
  // description like any process.
  TCMS_Proc p = Proc("ISOCoated_v2_eci.icc");
  ASSERT_TRUE(p);
  std::string s;
  EXPECT_EQ(TCMS_ProcGetName(p, s), 0);
  EXPECT_EQ(s, "ISOCoated_v2_eci.icc");
  EXPECT_EQ(TCMS_ProcGetType(p, s), 0);
  EXPECT_EQ(s, "print");
  EXPECT_EQ(TCMS_ProcGetNrInks(p), 4);
  std::vector<TCMS_InkDesc> inks;
  ASSERT_EQ(TCMS_ProcGetInkDescriptions(p, inks), 0);
  ASSERT_EQ(inks.size(), 4u);
  EXPECT_EQ(inks[0].name, "Cyan");
  EXPECT_TRUE(inks[3].black);
  icc::TICCHead h;
  ASSERT_EQ(TCMS_ProcGetICCHeader(p, h), 0);
  EXPECT_EQ(h.colorSpace, icc::Sig("CMYK"));
  EXPECT_EQ(TCMS_ProcGetICCDescription(p, s), 0);
  EXPECT_EQ(s, "ISO Coated v2 (ECI)");
  EXPECT_EQ(p->Subtype(), "iccdevproc");

  // A process that is no ICC profile has no ICC header.
  cms_test::Messages m;
  // calibrator is a process of another kind, so asking it for an ICC header gives -1 and a
  // message; lab is refused the description with its own message.
  EXPECT_EQ(TCMS_ProcGetICCHeader(Proc("calibrator"), h), -1);
  EXPECT_TRUE(m.Has("Could not get the header data of the ICC profile"));
  EXPECT_EQ(TCMS_ProcGetICCDescription(Proc("lab"), s), -1);
  EXPECT_TRUE(m.Has("Could not get the ProfileDescription Tag of the ICC profile"));
  // Names never leave the icc folders.
  EXPECT_FALSE(TCMS_ProcNew(ctx, "../r/icc/ISOCoated_v2_eci.icc"));
  EXPECT_FALSE(TCMS_ProcNew(ctx, "missing.icc"));
}

TEST_F(LinkTree, EmptyHandlesAndBadParametersFail) {
  cms_test::Messages m;
  // Default-constructed handles stand for no process or link; every getter and conversion below is
  // expected to return -1.
  TCMS_Proc none;
  std::string s;
  std::vector<TCMS_InkDesc> inks;
  EXPECT_EQ(TCMS_ProcGetName(none, s), -1);
  EXPECT_EQ(TCMS_ProcGetType(none, s), -1);
  EXPECT_EQ(TCMS_ProcGetNrInks(none), -1);
  EXPECT_EQ(TCMS_ProcGetInkDescriptions(none, inks), -1);
  // A context never initialized on a tree yields no process, even for lab.
  EXPECT_FALSE(TCMS_ProcNew(TCMS_Context(), "lab"));
  TCMS_ProcLink noLink;
  double in[4] = {0, 0, 0, 0}, out[4];
  std::uint16_t in16[4] = {0, 0, 0, 0}, out16[4];
  EXPECT_EQ(TCMS_ProcLinkConvert(noLink, in, out, 1, 0), -1);
  EXPECT_EQ(TCMS_ProcLinkConvert16(noLink, in16, out16, 1, 0), -1);
  EXPECT_EQ(TCMS_ColtransfConvert(TCMS_Coltransf(), in, out, 1, 0), -1);
  EXPECT_EQ(TCMS_ColtransfEnd(TCMS_Coltransf()), -1);

  TCMS_Proc rgb = Proc("calibrator"), lab = Proc("lab");
  EXPECT_FALSE(TCMS_ProcLinkNew(ctx, none, lab, {}));
  struct Case {
    TCMS_LinkParams par;
    const char* message;
  };
  // Each case keeps the defaults and breaks one field: a negative intent, a negative black
  // mapping, intent 9 (turned away with a cmatch message rather than the intent one) and an
  // unknown illuminant.
  std::vector<Case> cases(4);
  cases[0].par.intent = -1, cases[0].message = "TCMS_ProcLinkNew : illegal rendering intent";
  cases[1].par.blackMapping = -1, cases[1].message = "TCMS_ProcLinkNew : illegal blackmapping parameter";
  cases[2].par.intent = 9, cases[2].message = "Wrong cmatch parameter";
  cases[3].par.illuminant = "No Such Light", cases[3].message = "Wrong proposed illuminant";
  for (const auto& c : cases) {
    // Clearing before each case keeps a message from an earlier case from satisfying Has.
    m.messages.clear();
    EXPECT_FALSE(TCMS_ProcLinkNew(ctx, rgb, lab, c.par)) << c.message;
    EXPECT_TRUE(m.Has(c.message)) << m.All();
  }
  TCMS_LinkParams bad;
  bad.blackMapping = -1;
  // The user-defined link checks the black mapping as well, although the callback does the
  // converting, and names its own function in the message.
  EXPECT_FALSE(TCMS_ProcLinkNewUserDefined(ctx, rgb, lab, bad, [](const double*, double*) { return true; }));
  EXPECT_TRUE(m.Has("TCMS_ProcLinkNewUserDefined : illegal blackmapping parameter"));
  EXPECT_EQ(StoredLinks(), 0);
}

TEST_F(LinkTree, ComputedOnceThenTakenFromTheDatabase) {
  TCMS_LinkParams par;
  par.intent = 1;
  TCMS_ProcLink link = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(link);
  // The first request for this pair and these parameters computes the link and stores exactly one
  // record and one file under w/cmn/proclink.
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "computed");
  EXPECT_EQ(StoredLinks(), 1);
  std::string file;
  ASSERT_EQ(TCMS_ProcLinkGetFile(link, file), 0);
  EXPECT_TRUE(platform::PathExists(dir.Sub("w/cmn/proclink/" + file))) << file;
  const auto samples = RandomSamples(200, 3, 1);
  const auto first = Run(link, samples);

  // A new engine over the same tree finds the stored link.
  TCMS_Context again;
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(again, dir.Path()), 0);
  TCMS_ProcLink stored = TCMS_ProcLinkNew(again, TCMS_ProcNew(again, "calibrator"), TCMS_ProcNew(again, "ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(stored);
  EXPECT_EQ(TCMS_ProcLinkOrigin(again), "stored");
  // EXPECT_EQ on vectors of doubles compares exactly, so the stored table must reproduce every bit
  // of the computed link's output for the same 200 samples, and the record count stays 1.
  EXPECT_EQ(Run(stored, samples), first);
  EXPECT_EQ(StoredLinks(), 1);

  // Other parameters make another link.
  par.intent = 0;
  ASSERT_TRUE(TCMS_ProcLinkNew(again, TCMS_ProcNew(again, "calibrator"), TCMS_ProcNew(again, "ISOCoated_v2_eci.icc"), par));
  EXPECT_EQ(TCMS_ProcLinkOrigin(again), "computed");
  EXPECT_EQ(StoredLinks(), 2);
  auto db = km::rdb::Database::Open();
  ASSERT_GT(db.OpenFile(dir.Sub("w/cmn/voved_proc_link.res")), 0);
  // Records are numbered link_00001 and link_00002 in the order stored; intent 1 is written as
  // cmatch 5 and intent 0 as 3, gcr_str as 0.500, and link_global's nrol reads 2 after two links.
  EXPECT_EQ(db.GetUnquoted("link_00001", "src_process").value_or(""), "calibrator");
  EXPECT_EQ(db.GetUnquoted("link_00001", "dst_process").value_or(""), "ISOCoated_v2_eci.icc");
  EXPECT_EQ(db.GetUnquoted("link_00001", "cmatch").value_or(""), "5");
  EXPECT_EQ(db.GetUnquoted("link_00002", "cmatch").value_or(""), "3");
  EXPECT_EQ(db.GetUnquoted("link_00001", "gcr_str").value_or(""), "0.500");
  EXPECT_EQ(db.GetUnquoted("link_global", "nrol").value_or(""), "2");
}

TEST_F(LinkTree, DamagedStoredLinksAreComputedAgain) {
  TCMS_LinkParams par;
  par.intent = 1;
  par.resolution = "fastpri3";
  TCMS_ProcLink link = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(link);
  std::string file;
  TCMS_ProcLinkGetFile(link, file);
  const std::string path = dir.Sub("w/cmn/proclink/" + file);
  const auto samples = RandomSamples(50, 3, 2);
  const auto good = Run(link, samples);
  // The undamaged bytes and output are the starting point of every damage below and the result
  // each recomputation must reach.
  const std::string bytes = *km::ReadFile(path);
  link.reset();

  struct Damage {
    const char* what;
    std::string content;
  };
  std::string flipped = bytes;
  // XOR with 0x40 changes one bit of the middle byte and keeps the length, so only a check of the
  // content itself can notice it.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  const std::vector<Damage> damages = {
      {"one byte of the table changed", flipped},
      {"cut short", bytes.substr(0, bytes.size() / 3)},
      {"empty", ""},
      {"another file", "{ not a link }"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    ASSERT_TRUE(km::WriteFileAtomically(dir.Sub("w/cmn/proclink/" + file), d.content));
    cms_test::Messages m;
    std::string origin;
    TCMS_ProcLink l = FreshPressLink(par, origin);
    ASSERT_TRUE(l);
    // A damaged file must be reported, dropped from the database and replaced by a computation
    // whose output equals the undamaged one bit for bit.
    EXPECT_EQ(origin, "computed");
    EXPECT_TRUE(m.Has("is damaged")) << m.All();
    EXPECT_EQ(Run(l, samples), good);
    EXPECT_EQ(StoredLinks(), 1);  // the damaged one left the database
    // The recomputed link may be stored under a new file name; reading it back makes the next
    // round damage the current file, not a stale one.
    TCMS_ProcLinkGetFile(l, file);
  }
  // A missing file is computed again, too.
  fs::remove(dir.Sub("w/cmn/proclink/" + file));
  cms_test::Messages m;
  std::string origin;
  ASSERT_TRUE(FreshPressLink(par, origin));
  EXPECT_EQ(origin, "computed");
}

// A link an older engine stored (its record has no version, no observer) is
// computed again, and the old record and file go.
TEST_F(LinkTree, LinksOfAnOlderEngineAreComputedAgain) {
  TCMS_LinkParams par;
  par.intent = 1;
  par.resolution = "fastpri3";
  TCMS_ProcLink link = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(link);
  const auto samples = RandomSamples(20, 3, 3);
  const auto expected = Run(link, samples);
  link.reset();
  const std::string dbPath = dir.Sub("w/cmn/voved_proc_link.res");
  // older is the database text with every line starting version= or observer= dropped and the rest
  // kept, each followed by a newline.
  std::string text = *km::ReadFile(dbPath), older;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("version=", 0) != 0 && line.rfind("observer=", 0) != 0) older += line + "\n";
  ASSERT_NE(older, text);
  ASSERT_TRUE(km::WriteFileAtomically(dbPath, older));

  std::string origin;
  TCMS_ProcLink again = FreshPressLink(par, origin);
  ASSERT_TRUE(again);
  EXPECT_EQ(origin, "computed");
  EXPECT_EQ(Run(again, samples), expected);
  // The old record went; the one left is the new link's.
  EXPECT_EQ(StoredLinks(), 1);
  auto db = km::rdb::Database::Open();
  ASSERT_GT(db.OpenFile(dbPath), 0);
  // The new record carries the current kLinkVersion and the default observer, and its file field
  // names the new link's file.
  EXPECT_EQ(db.GetUnquoted("link_00001", "version").value_or(""), std::to_string(kLinkVersion));
  EXPECT_EQ(db.GetUnquoted("link_00001", "observer").value_or(""), "2 degree");
  std::string newFile;
  TCMS_ProcLinkGetFile(again, newFile);
  EXPECT_EQ(db.GetUnquoted("link_00001", "file").value_or(""), newFile);
  std::size_t files = 0;
  // Exactly one regular file may remain in proclink, the new link's; subfolders are not counted.
  for (const auto& e : fs::directory_iterator(dir.Sub("w/cmn/proclink"))) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// The conditions of a link: the illuminant a CIE connection space names, the
// observer; the record says which, with the illuminant as the colorimetry names it.
TEST_F(LinkTree, TheRecordNamesTheConditionsTheLinkWasComputedUnder) {
  TCMS_LinkParams par;
  par.intent = 1;
  ASSERT_TRUE(TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab_D65"), par));
  // Only the observer changes, which must give a second computed record instead of reusing the
  // first.
  par.observer = "10 degree";
  ASSERT_TRUE(TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab_D65"), par));
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "computed");
  auto db = km::rdb::Database::Open();
  ASSERT_GT(db.OpenFile(dir.Sub("w/cmn/voved_proc_link.res")), 0);
  EXPECT_EQ(db.GetUnquoted("link_00001", "illum").value_or(""), "CIE Illuminant D65");
  EXPECT_EQ(db.GetUnquoted("link_00001", "observer").value_or(""), "2 degree");
  EXPECT_EQ(db.GetUnquoted("link_00002", "observer").value_or(""), "10 degree");
  // "D65" and "CIE Illuminant D65" are one link.
  par.illuminant = "D65";
  ASSERT_TRUE(TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab_D65"), par));
  // The short name resolves before the lookup, so the first record is found and no third one is
  // stored.
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "stored");
  EXPECT_EQ(StoredLinks(), 2);
  par.observer = "Hawk";
  cms_test::Messages m;
  EXPECT_FALSE(TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab_D65"), par));
  // An unknown observer is refused, and the message lists the two accepted names.
  EXPECT_TRUE(m.Has("TCMS_ProcLinkNew : unknown observer Hawk (\"2 degree\" or \"10 degree\")")) << m.All();
}

// Spectra are weighed under the link's light, not weighed under D50 and
// adapted: a saturated green under F11 lies more than 10 units apart.
TEST_F(LinkTree, SpectraAreWeighedUnderTheLinksIlluminant) {
  std::vector<double> green(36);
  // A reflectance of 36 samples from 380 to 730 nm in 10 nm steps: a Gaussian bump with scale 20
  // nm centred at 530 nm on a base of 0.04, peaking at 0.84.
  for (int i = 0; i < 36; ++i)
    green[static_cast<std::size_t>(i)] = 0.04 + 0.8 * std::exp(-std::pow((380 + 10 * i - 530) / 20.0, 2));
  // named leaves the illuminant unset, so the link takes the one its destination names; d50 asks
  // for D50 explicitly.
  TCMS_LinkParams named, d50;
  d50.illuminant = "CIE Illuminant D50";
  TCMS_ProcLink underF11 = TCMS_ProcLinkNew(ctx, Proc("spec"), Proc("lab_CIE Illuminant F11"), named);
  TCMS_ProcLink adapted = TCMS_ProcLinkNew(ctx, Proc("spec"), Proc("lab_CIE Illuminant F11"), d50);
  ASSERT_TRUE(underF11 && adapted);
  const auto a = Run(underF11, green), b = Run(adapted, green);
  EXPECT_GT(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 10.0);
  // The same as the colorimetry's Lab under F11.
  TCMSEngine engine;
  // A separate engine on the same tree gives the reference: F11 tristimulus weights, the white
  // they produce and the spectrum's Lab relative to that white.
  ASSERT_EQ(engine.Start(dir.Path()), 0);
  auto f11 = engine.Colorimetry().Illuminants()->Find("CIE Illuminant F11");
  ASSERT_TRUE(f11);
  kcms::TTristimulusWeights w(*f11, kcms::TObserver(0));
  kcms::TTriple white, lab;
  w.WhitePoint(white);
  kcms::TLabSpace(white).XYZToLab(w.XYZOfGrid(green.data()), lab);
  // The link under F11 must match that Lab within 0.01 in each channel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[static_cast<std::size_t>(c)], lab[static_cast<std::size_t>(c)], 0.01);
}

// Scanner profiles are processes of type "scanrf".
TEST_F(LinkTree, ScannerProfilesAreReflectiveScanners) {
  auto bytes = km::ReadFile("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_TRUE(bytes) << "colord-data ships sRGB.icc";
  // Bytes 12 to 15 of an ICC header hold the profile class signature; writing scnr turns this RGB
  // profile into an input-device profile.
  std::memcpy(bytes->data() + 12, "scnr", 4);
  fs::create_directories(dir.Sub("w/icc"));
  ASSERT_TRUE(km::WriteFileAtomically(dir.Sub("w/icc/scanner.icc"), *bytes));
  TCMS_Context fresh;
  // A context initialized after the file is written into w/icc opens it by file name.
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(fresh, dir.Path()), 0);
  TCMS_Proc scanner = TCMS_ProcNew(fresh, "scanner.icc");
  ASSERT_TRUE(scanner);
  std::string type;
  ASSERT_EQ(TCMS_ProcGetType(scanner, type), 0);
  EXPECT_EQ(type, "scanrf");
  EXPECT_TRUE(scanner->IsAdditive());
}

TEST_F(LinkTree, DamagedDatabaseStillGivesAWorkingLink) {
  // The database holds an unfinished record followed by two control bytes; reading it must not
  // keep a link from being built.
  ASSERT_TRUE(km::WriteFileAtomically(dir.Sub("w/cmn/voved_proc_link.res"), "[link_00001\nsrc_process= x\n\x01\x02"));
  cms_test::Messages m;
  TCMS_Context fresh;
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(fresh, dir.Path()), 0);
  TCMS_LinkParams par;
  par.resolution = "fastmon3";
  TCMS_ProcLink l = TCMS_ProcLinkNew(fresh, TCMS_ProcNew(fresh, "ISOCoated_v2_eci.icc"), TCMS_ProcNew(fresh, "calibrator"), par);
  ASSERT_TRUE(l);
  // Zero ink is bare paper, which on the calibrator side comes out near white, so red must exceed
  // 0.9.
  const double cmyk[4] = {0, 0, 0, 0};
  double rgb[3];
  ASSERT_EQ(TCMS_ProcLinkConvert(l, cmyk, rgb, 1, 0), 0);
  EXPECT_GT(rgb[0], 0.9);
}

TEST_F(LinkTree, TableAgreesWithTheDirectConversion) {
  TCMS_LinkParams par;
  par.intent = 1;
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"calibrator", "ISOCoated_v2_eci.icc"}, {"ISOCoated_v2_eci.icc", "lab"}, {"ISOCoated_v2_eci.icc", "calibrator"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    TCMS_ProcLink l = TCMS_ProcLinkNew(ctx, Proc(from), Proc(to), par);
    ASSERT_TRUE(l);
    const int ni = l->InChannels(), no = l->OutChannels();
    // Samples follow the link's own input count, so the same loop serves three- and four-channel
    // sources.
    const auto in = RandomSamples(300, ni, 3);
    const auto table = Run(l, in);
    double worst = 0, sum = 0;
    std::vector<double> direct(static_cast<std::size_t>(no));
    for (int s = 0; s < 300; ++s) {
      double g;
      // ConvertDirect computes each sample without the table and gives the reference the
      // interpolated table is measured against.
      ASSERT_TRUE(l->ConvertDirect(&in[static_cast<std::size_t>(s * ni)], direct.data(), g));
      for (int c = 0; c < no; ++c) {
        double d = std::fabs(direct[static_cast<std::size_t>(c)] - table[static_cast<std::size_t>(s * no + c)]);
        // Lab runs in units of up to about 100 where device values run from 0 to 1; dividing by
        // 100 lets one mean and one worst-case limit serve all three pairs.
        if (std::string(to) == "lab") d /= 100.0;
        worst = std::max(worst, d);
        sum += d;
      }
    }
    // Sharp turns of the black generation stay between the nodes.
    EXPECT_LT(sum / (300.0 * no), 0.004);
    EXPECT_LT(worst, 0.1);
  }
}

// A link from the database is prepared like a computed one: its conversion
// through the connection space uses the processes' whites, not defaults.
TEST_F(LinkTree, StoredLinkConvertsLikeTheComputedOne) {
  TCMS_LinkParams par;
  par.intent = 1;
  par.resolution = "fastmon3";
  TCMS_ProcLink computed = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("cromalin"), par);
  ASSERT_TRUE(computed);
  ASSERT_EQ(TCMS_ProcLinkOrigin(ctx), "computed");
  TCMS_Context fresh;
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(fresh, dir.Path()), 0);
  TCMS_ProcLink stored = TCMS_ProcLinkNew(fresh, TCMS_ProcNew(fresh, "calibrator"), TCMS_ProcNew(fresh, "cromalin"), par);
  ASSERT_TRUE(stored);
  ASSERT_EQ(TCMS_ProcLinkOrigin(fresh), "stored");
  const auto in = RandomSamples(20, 3, 5);
  for (int s = 0; s < 20; ++s) {
    double a[4], b[4], ga = 0, gb = 0;
    // Both go through ConvertDirect, not the table, so any difference in the whites used for the
    // connection space would show beyond 1e-9; g must agree too.
    ASSERT_TRUE(computed->ConvertDirect(&in[static_cast<std::size_t>(s * 3)], a, ga));
    ASSERT_TRUE(stored->ConvertDirect(&in[static_cast<std::size_t>(s * 3)], b, gb));
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[c], b[c], 1e-9) << s;
    EXPECT_NEAR(ga, gb, 1e-9);
  }
}

// Stored device links convert many samples at once, in 16 bits entirely in
// integers and in doubles on the vector unit (where the CPU has one); both
// give what the table's own interpolation gives sample by sample, within
// 1/65535 and 1e-6: at random samples, the grid's nodes, both ends, outside
// the range and NaN; interleaved and planar.
TEST_F(LinkTree, StoredLinksConvertManySamplesAsOne) {
  TCMS_LinkParams par;
  par.intent = 1;
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{{"calibrator", "ISOCoated_v2_eci.icc"},
                                                                          {"ISOCoated_v2_eci.icc", "calibrator"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    TCMS_ProcLink l = TCMS_ProcLinkNew(ctx, Proc(from), Proc(to), par);
    // The batch paths belong to TProcLinkPl with a table; Fixed16().Ok() reports that its integer
    // form exists.
    auto* pl = dynamic_cast<TProcLinkPl*>(l.get());
    ASSERT_TRUE(pl && pl->HasTable());
    ASSERT_TRUE(pl->Fixed16().Ok());
    const int ni = l->InChannels(), no = l->OutChannels(), g = pl->Table()->grid;
    const int n = 3000;
    const auto uni = static_cast<std::size_t>(ni), uno = static_cast<std::size_t>(no);

    // Doubles: the first samples at the nodes, the ends, outside and NaN.
    auto in = RandomSamples(n, ni, 9);
    // The ends, values outside 0..1, NaN, the first grid node 1/(g-1), the middle and a value just
    // under 1.
    const double specials[] = {0.0, 1.0, -0.25, 1.5, std::nan(""), 1.0 / (g - 1), 0.5, 1.0 - 1e-12};
    for (std::size_t s = 0; s < 64; ++s)
      for (std::size_t c = 0; c < uni; ++c) in[s * uni + c] = specials[(s + c * (s / 8)) % 8];
    const auto out = Run(l, in);
    double worst = 0;
    for (std::size_t s = 0; s < static_cast<std::size_t>(n); ++s) {
      double ref[8];
      // Convert goes one sample at a time through the table's interpolation, the reference the
      // batch must meet within 1e-6.
      ASSERT_TRUE(l->Convert(&in[s * uni], ref));
      for (std::size_t c = 0; c < uni && c < uno; ++c) worst = std::max(worst, std::fabs(out[s * uno + c] - ref[c]));
    }
    EXPECT_LE(worst, 1e-6);

    // 16 bits against the doubles of the same values, rounded.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> u(0, 65535);
    std::vector<std::uint16_t> in16(static_cast<std::size_t>(n) * uni), out16(static_cast<std::size_t>(n) * uno);
    for (std::size_t i = 0; i < in16.size(); ++i) {
      const std::size_t s = i / uni;
      // Samples 0 and 1 are all 0 and all 65535; samples 2 to 39 step through the grid nodes, so g
      // = 17 and s = 6 give 4 * 65535 / 16 = 16383.75, rounded to 16384; the rest are random.
      in16[i] = static_cast<std::uint16_t>(s < 2 ? s * 65535 : s < 40 ? std::lround((s - 2) % g * 65535.0 / (g - 1)) : u(rng));
    }
    ASSERT_EQ(TCMS_ProcLinkConvert16(l, in16.data(), out16.data(), n, 0), 0);
    int worst16 = 0;
    for (std::size_t s = 0; s < static_cast<std::size_t>(n); ++s) {
      double x[4], y[4];
      for (std::size_t c = 0; c < uni; ++c) x[c] = in16[s * uni + c] / 65535.0;
      ASSERT_TRUE(l->Convert(x, y));
      for (std::size_t c = 0; c < uno; ++c)
        worst16 = std::max(worst16, std::abs(int(out16[s * uno + c]) - int(std::lround(std::clamp(y[c], 0.0, 1.0) * 65535.0))));
    }
    EXPECT_LE(worst16, 1);

    // Planar: the same values, channel by channel.
    auto planar = [&](const auto& v, std::size_t channels) {
      std::remove_cvref_t<decltype(v)> p(v.size());
      for (std::size_t s = 0; s < static_cast<std::size_t>(n); ++s)
        for (std::size_t c = 0; c < channels; ++c) p[c * static_cast<std::size_t>(n) + s] = v[s * channels + c];
      return p;
    };
    std::vector<double> outP(out.size());
    std::vector<std::uint16_t> outP16(out16.size());
    ASSERT_EQ(TCMS_ProcLinkConvert(l, planar(in, uni).data(), outP.data(), n, TCMS_FMT_PLANAR), 0);
    ASSERT_EQ(TCMS_ProcLinkConvert16(l, planar(in16, uni).data(), outP16.data(), n, TCMS_FMT_PLANAR), 0);
    EXPECT_EQ(outP, planar(out, uno));
    EXPECT_EQ(outP16, planar(out16, uno));
  }
  // Connection-space destinations have no integer form.
  TCMS_ProcLink toLab = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab"), par);
  auto* pl = dynamic_cast<TProcLinkPl*>(toLab.get());
  ASSERT_TRUE(pl);
  EXPECT_FALSE(pl->Fixed16().Ok());
}

// A table whose nodes lie outside 0..1 (a device link made elsewhere) has no
// integer form: clamping its nodes would change the values between them.
// 16 bits then go through the doubles.
TEST_F(LinkTree, NodesOutsideTheRangeStayInDoubles) {
  TProcLinkPl link(Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), TProcLinkPar());
  auto rep = std::make_shared<TProcLinkRep>();
  rep->inputs = 3;
  rep->outputs = 5;
  rep->grid = 2;
  rep->inLo.assign(3, 0.0);
  rep->inHi.assign(3, 1.0);
  rep->nodes.assign(8 * 5, 0.25f);
  // With 3 inputs on a grid of 2, the node index is 4 * i0 + 2 * i1 + i2, so (1, 0, 0) is node 4,
  // whose first output is nodes[4 * 5].
  rep->nodes[4 * 5] = 1.5f;  // cyan at (1, 0, 0)
  ASSERT_TRUE(rep->Valid());
  link.SetTable(rep);
  EXPECT_FALSE(link.Fixed16().Ok());
  const std::uint16_t in[3] = {21845, 0, 0};  // a third of the way to (1, 0, 0)
  std::uint16_t out[4];
  ASSERT_TRUE(link.ConvertMany16(in, out, 1));
  EXPECT_EQ(out[0], 43690);  // 0.25 + 1.25 / 3; with the node clamped 0.25 + 0.75 / 3
  // Output 1 meets only nodes of 0.25: 0.25 * 65535 = 16383.75 rounds to 16384.
  EXPECT_EQ(out[1], 16384);
}

TEST_F(LinkTree, ConnectionSpacesAndSampleForms) {
  TCMS_LinkParams par;
  par.intent = 1;
  // Lab to Lab converts sample by sample and is not stored.
  TCMS_ProcLink same = TCMS_ProcLinkNew(ctx, Proc("lab"), Proc("lab"), par);
  ASSERT_TRUE(same);
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "direct");
  const double lab[6] = {50, 20, -30, 90, -5, 60};
  double out[6];
  ASSERT_EQ(TCMS_ProcLinkConvert(same, lab, out, 2, 0), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], lab[i], 1e-6);
  // Planar layout.
  const double planar[6] = {50, 90, 20, -5, -30, 60};
  ASSERT_EQ(TCMS_ProcLinkConvert(same, planar, out, 2, TCMS_FMT_PLANAR), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], planar[i], 1e-6);
  // 16-bit: the white of the display is L 100.
  TCMS_ProcLink toLab = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("lab"), par);
  ASSERT_TRUE(toLab);
  const std::uint16_t white[3] = {65535, 65535, 65535};
  std::uint16_t l16[3];
  ASSERT_EQ(TCMS_ProcLinkConvert16(toLab, white, l16, 1, 0), 0);
  // L 100 is expected near 65535, and a and b of the neutral white near 128 * 257 = 32896.
  EXPECT_NEAR(l16[0], 65535, 40);
  EXPECT_NEAR(l16[1], 128 * 257, 60);
  EXPECT_NEAR(l16[2], 128 * 257, 60);
  // Only the calibrator-to-Lab link counts, since Lab to Lab was not stored.
  EXPECT_EQ(StoredLinks(), 1);
  // The XYZ and spectral connection spaces reach the device processes as well.
  TCMS_ProcLink fromXYZ = TCMS_ProcLinkNew(ctx, Proc("xyz"), Proc("ISOCoated_v2_eci.icc"), par);
  ASSERT_TRUE(fromXYZ);
  // The D50 white in XYZ with Y at 100 should need almost no ink.
  const double d50[3] = {96.42, 100.0, 82.49};
  double cmyk[4];
  ASSERT_EQ(TCMS_ProcLinkConvert(fromXYZ, d50, cmyk, 1, 0), 0);
  for (double v : cmyk) EXPECT_LT(v, 0.02);
}

TEST_F(LinkTree, UserDefinedLink) {
  TCMS_ProcLink l = TCMS_ProcLinkNewUserDefined(ctx, Proc("calibrator"), Proc("calibrator"), {},
                                                [](const double* in, double* out) {
                                                  for (int i = 0; i < 3; ++i) out[i] = 1.0 - in[i];
                                                  return true;
                                                });
  ASSERT_TRUE(l);
  const double in[3] = {0.25, 0.5, 1.0};
  double out[3];
  ASSERT_EQ(TCMS_ProcLinkConvert(l, in, out, 1, 0), 0);
  EXPECT_DOUBLE_EQ(out[0], 0.75);
  EXPECT_DOUBLE_EQ(out[2], 0.0);
  // A throwing conversion fails the call.
  TCMS_ProcLink thrower = TCMS_ProcLinkNewUserDefined(ctx, Proc("calibrator"), Proc("calibrator"), {},
                                                      [](const double*, double*) -> bool { throw std::runtime_error("x"); });
  cms_test::Messages m;
  EXPECT_EQ(TCMS_ProcLinkConvert(thrower, in, out, 1, 0), -1);
}

TEST_F(LinkTree, BlackGenerationPresetsTakeEffect) {
  // Gray through the numerical inversion of the ICC process: ink saving puts more black.
  TCMS_LinkParams par;
  par.intent = 1;
  par.useB2A = 0;
  par.resolution = "fastpri3";
  double k[2];
  int i = 0;
  for (const char* preset : {"Classic", "InkSave"}) {
    par.blackGeneration = preset;
    TCMS_ProcLink l = TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), par);
    ASSERT_TRUE(l) << preset;
    const double gray[3] = {0.6, 0.6, 0.6};
    double cmyk[4];
    ASSERT_EQ(TCMS_ProcLinkConvert(l, gray, cmyk, 1, 0), 0);
    // k collects the black for the 0.6 gray, Classic first and InkSave second, and InkSave must
    // put at least 0.05 more.
    k[i++] = cmyk[3];
  }
  EXPECT_GT(k[1], k[0] + 0.05);
  auto classic = TProcLinkGCRParFac::Create("Classic");
  auto save = TProcLinkGCRParFac::Create(1);
  ASSERT_TRUE(classic && save);
  EXPECT_EQ(classic->Kind(), "Classic");
  EXPECT_EQ(save->Kind(), "InkSave");
  // The factory takes a name or a number: 1 gives InkSave and 7 gives nothing.
  EXPECT_FALSE(TProcLinkGCRParFac::Create(7));
  cms_test::Messages m;
  par.blackGeneration = "Heavy";
  EXPECT_FALSE(TCMS_ProcLinkNew(ctx, Proc("calibrator"), Proc("ISOCoated_v2_eci.icc"), par));
}

TEST_F(LinkTree, SingleColorBlackAndCleanPrimaries) {
  TCMS_LinkParams par;
  par.intent = 1;
  par.resolution = "fastpri4";
  par.blackMapping = 2;
  par.cleanPrimaries = 1;
  TCMS_ProcLink l = TCMS_ProcLinkNew(ctx, Proc("ISOCoated_v2_eci.icc"), Proc("cromalin"), par);
  ASSERT_TRUE(l);
  // Two CMYK samples: black alone at 0.7, then cyan alone at 0.8.
  const double in[8] = {0, 0, 0, 0.7, 0.8, 0, 0, 0};
  double out[8];
  ASSERT_EQ(TCMS_ProcLinkConvert(l, in, out, 2, 0), 0);
  EXPECT_NEAR(out[0] + out[1] + out[2], 0.0, 1e-3);
  EXPECT_GT(out[3], 0.4);
  EXPECT_GT(out[4], 0.5);
  // The first sample must stay on black alone and the second on cyan alone, the other inks
  // together within 1e-3.
  EXPECT_NEAR(out[5] + out[6] + out[7], 0.0, 1e-3);

  // The black alone matches the source's black relative to each paper white
  // (the destination's white differs from the connection white).
  TCMS_Proc src = Proc("ISOCoated_v2_eci.icc"), dst = Proc("cromalin");
  double paper[3], s[3], d[3];
  ASSERT_TRUE(dst->WhitePoint(paper));
  // The destination paper's Y must differ from 100 by more than 2, or scaling by it would prove
  // nothing.
  ASSERT_GT(std::fabs(paper[1] - 100.0), 2.0);
  const double k = out[3];
  ASSERT_TRUE(static_cast<const cms::TProcICCDev&>(*src).ToXYZIntent(in, s, 1));
  const double dk[4] = {0, 0, 0, k};
  ASSERT_TRUE(dst->ToXYZ(dk, d));
  // The source's Y for the black, from ToXYZIntent with 1, must equal the destination's Y of the
  // mapped black scaled to its paper, d[1] / paper[1] * 100, within 0.5.
  EXPECT_NEAR(d[1] / paper[1] * 100.0, s[1], 0.5);
}

TEST(LinkParts, ParameterRecordRoundTrip) {
  TProcLinkPar p;
  p.cmatch = kCMatchAbsolute;
  p.gcr = TProcLinkGCRParFac::Create(1);
  p.gcr->keep = {0.1, 0.2, 0.3, 0.4};
  p.refinementFile = "press.ref";
  p.gamutMapping = "Focus";
  std::map<std::string, std::string> items;
  for (const auto& [k, v] : p.Record()) items[k] = v;
  // Lists are written with three decimals separated by spaces, and ucr_sel with one decimal
  // right-aligned in five characters.
  EXPECT_EQ(items["gcr_keep"], "0.100 0.200 0.300 0.400");
  EXPECT_EQ(items["ucr_sel"], "  0.0");
  EXPECT_EQ(items["gcr_end_cmy"], "1.000 1.000 1.000");
  TProcLinkPar q;
  ASSERT_TRUE(q.FromRecord(items));
  EXPECT_TRUE(q.SameAs(p));
  items["gcr_keep"] = "0.1 x";
  cms_test::Messages m;
  EXPECT_FALSE(q.FromRecord(items));
  EXPECT_EQ(CMatchName(kCMatchRelative), "Relative Colorimetric");
  EXPECT_EQ(PresetGridPoints("accupri4"), 17);
  EXPECT_EQ(PresetGridPoints("accupri6tavo"), 11);
  EXPECT_EQ(PresetGridPoints("slowpri3"), 0);
  EXPECT_EQ(ChoosePreset(true, 3, false), "fastmon3");
  EXPECT_EQ(ChoosePreset(false, 7, true), "accupri6icc");
}

TEST(LinkParts, RefinementFiles) {
  TProcLinkRefinement r;
  ASSERT_TRUE(r.Parse("Red=0 10 0\nDark=-5 0 0\n[ColorMixer]\nRed=1\nend=ColorMixer14\nend=DeviceLinkRefinement14\n", "t"));
  // Lab with L 50 and chroma 50 at hue 25 degrees, about a = 45.3 and b = 21.1.
  double red[3] = {50, 50 * std::cos(25 * M_PI / 180), 50 * std::sin(25 * M_PI / 180)};
  r.Apply(red);
  // The Red shift adds 10 to chroma here; blue gets no shift and keeps chroma 50.
  EXPECT_NEAR(std::hypot(red[1], red[2]), 60.0, 0.5);
  double blue[3] = {40, 0, -50};
  r.Apply(blue);
  EXPECT_NEAR(std::hypot(blue[1], blue[2]), 50.0, 1e-9);
  double dark[3] = {10, 0, 0};
  r.Apply(dark);
  EXPECT_LT(dark[0], 10.0);
  TProcLinkRefinement back;
  ASSERT_TRUE(back.Parse(r.Write(), "w"));
  // After writing and parsing again, the Red shift sits at index 5 with dC 10.
  EXPECT_DOUBLE_EQ(back.shifts[5].dC, 10.0);
  cms_test::Messages m;
  for (const char* bad : {"Red=0 10 0\n", "Purple=1 2 3\nend=DeviceLinkRefinement14\n", "Red=1 2\nend=DeviceLinkRefinement14\n"})
    EXPECT_FALSE(TProcLinkRefinement().Parse(bad, "bad")) << bad;
  EXPECT_FALSE(TProcLinkRefinementFactory::Load({"/nonexistent"}, "x.ref"));
  // Loading refuses a missing folder and a name that climbs out of its folder.
  EXPECT_FALSE(TProcLinkRefinementFactory::Load({"/tmp"}, "../etc/passwd"));
}

TEST(LinkParts, DeviceLinkFilesRoundTripAndRefuseDamage) {
  auto rep = std::make_shared<TProcLinkRep>();
  rep->inputs = 5, rep->outputs = 4, rep->grid = 3;
  rep->inLo.assign(5, 0.0);
  rep->inHi.assign(5, 1.0);
  rep->nodes.resize(rep->NodeCount() * 4);
  // Node values i % 17 / 16 form a repeating pattern, so a shifted or dropped float changes the
  // comparison.
  for (std::size_t i = 0; i < rep->nodes.size(); ++i) rep->nodes[i] = static_cast<float>(i % 17) / 16.0f;
  TMCDLFile f;
  f.name = "five to four";
  f.resolution = "fastpri6";
  f.table = rep;
  f.inkMaps = {{0, 1, 2}, {3, 4}};
  f.lowResTables = {rep, nullptr};
  f.privateTag = "private";
  const std::string bytes = f.Serialize();
  EXPECT_NE(bytes.find("@ENDMCDLFIELD"), std::string::npos);
  TMCDLFile g;
  ASSERT_TRUE(g.Parse(bytes, "x.mcdl"));
  EXPECT_EQ(g.name, f.name);
  EXPECT_EQ(g.inkMaps, f.inkMaps);
  ASSERT_TRUE(g.table);
  EXPECT_EQ(g.table->nodes, rep->nodes);
  EXPECT_EQ(g.lowResTables.size(), 2u);
  EXPECT_EQ(g.privateTag, "private");
  cms_test::Messages m;
  std::string bad = bytes;
  // Flipping the low bit of the middle byte and dropping the last 5 bytes must each make Parse
  // fail.
  bad[bytes.size() / 2] = static_cast<char>(bad[bytes.size() / 2] ^ 1);
  EXPECT_FALSE(TMCDLFile().Parse(bad, "bad.mcdl"));
  EXPECT_FALSE(TMCDLFile().Parse(bytes.substr(0, bytes.size() - 5), "cut.mcdl"));
  // Interpolation of a five-input table meets the nodes.
  TProcLinkTableWrapper w(rep, 4, true, true);
  const double at[5] = {0.5, 0, 1, 0.5, 0};
  double out[4];
  w.Eval(at, out);
  // Inputs 0.5, 0, 1, 0.5, 0 on a grid of 3 are indices 1, 0, 2, 1, 0; with the first input most
  // significant that is node 102, at float 408.
  const std::size_t node = ((((1 * 3 + 0) * 3 + 2) * 3 + 1) * 3 + 0) * 4;
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[c], rep->nodes[node + static_cast<std::size_t>(c)], 1e-6);
}

TEST(LinkParts, Blenders) {
  const double a[2] = {0.5, 0.2}, b[2] = {0.5, 0.6};
  double o[2];
  TProcLinkMulBlender().Blend(a, b, o, 2);
  // 0.75 from 0.5 and 0.5 fits 1 - (1 - a)(1 - b); the max blender takes the larger value, 0.6.
  EXPECT_DOUBLE_EQ(o[0], 0.75);
  TProcLinkMaxBlender().Blend(a, b, o, 2);
  EXPECT_DOUBLE_EQ(o[1], 0.6);
}

}  // namespace

namespace {

using namespace cms;

// Links of unified and multi-color processes go to the device-link databases.
class DeviceLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    ASSERT_TRUE(platform::PathExists(tree + "/r/cmn/proc")) << "no data tree";
    std::filesystem::copy(tree + "/r", dir.Sub("r"), std::filesystem::copy_options::recursive);
    ASSERT_EQ(engine.Start(dir.Path()), 0);
  }
  // Each call builds a new factory over w/cmn, then r/cmn and w/coltrfrm, so a second factory can
  // find a link only through what the first wrote to disk.
  std::shared_ptr<TProcLinkFac> Links() {
    const std::vector<std::string> cmn{dir.Sub("w/cmn"), dir.Sub("r/cmn")}, ctr{dir.Sub("w/coltrfrm")};
    auto f = std::make_shared<TProcLinkFac>(engine.Processes(), cmn, ctr);
    f->Register(std::make_shared<TProcLinkRegAndBuildTCMS>(cmn, ctr));
    return f;
  }
  TProcPtr Unified() {
    TProcHeader h;
    h.name = "unified_test";
    h.type = "print";
    h.subtype = "procunified";
    h.nrInks = 4;
    h.kInk = 3;
    h.inkNames = {"Cyan", "Magenta", "Yellow", "Black"};
    h.groupNames.assign(4, "process");
    h.complete = 1;
    h.illum = "CIE Illuminant D50";
    auto p = std::make_shared<TProcUnified>(h);
    // The unified process takes all four channels, 0 to 3, from cromalin.
    EXPECT_TRUE(p->SetSources({{engine.Processes()->Find("cromalin"), "cromalin", {0, 1, 2, 3}}}));
    return p;
  }
  TProcPtr FiveInks() {
    TProcHeader h;
    h.name = "five_inks";
    h.type = "kprint";
    h.subtype = "mc";
    h.nrInks = 5;
    h.inkNames = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
    h.groupNames.assign(5, "process");
    h.complete = 1;
    h.illum = "CIE Illuminant D50";
    auto p = std::make_shared<TProcMC>(h);
    // Each ink absorbs part of the light: a regular table of two steps per ink.
    const double absorb[5][3] = {{0.7, 0.3, 0.1}, {0.2, 0.7, 0.3}, {0.05, 0.1, 0.8}, {0.9, 0.9, 0.9}, {0.1, 0.4, 0.8}};
    std::vector<XYZ> table;
    for (int i = 0; i < 32; ++i) {
      XYZ v{96.42, 100.0, 82.49};
      for (int k = 0; k < 5; ++k)
        if (i & (1 << k))
          for (int c = 0; c < 3; ++c) v[static_cast<std::size_t>(c)] *= 1.0 - absorb[k][c];
      table.push_back(v);
    }
    EXPECT_TRUE(p->SetTable(2, table));
    return p;
  }
  cms_test::TempDir dir;
  TCMSEngine engine;
};

TEST_F(DeviceLinks, UnifiedAndMultiColorLinksAreStoredAsDeviceLinks) {
  TProcLinkPar par;
  par.cmatch = kCMatchRelative;
  par.resolution = "fastpri4";
  TProcPtr lab = engine.Processes()->GetLab();
  struct Case {
    TProcPtr src;
    const char* database;
    const char* ext;
    const char* kind;
  } cases[] = {{Unified(), "cms_device_link_unified.res", ".udl", "udl"}, {FiveInks(), "cms_device_link.res", ".mcdl", "pl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    auto links = Links();
    TProcLinkPtr l = links->Open(c.src, lab, par);
    ASSERT_TRUE(l);
    EXPECT_EQ(links->LastOrigin(), "computed");
    EXPECT_EQ(l->Kind(), c.kind);
    EXPECT_TRUE(platform::PathExists(dir.Sub(std::string("w/cmn/") + c.database)));
    EXPECT_NE(l->StoredAs().find(c.ext), std::string::npos) << l->StoredAs();
    std::vector<double> in(static_cast<std::size_t>(c.src->Channels()), 0.3), a(3), b(3);
    ASSERT_TRUE(l->Convert(in.data(), a.data()));
    auto again = Links();
    TProcLinkPtr s = again->Open(c.src, lab, par);
    ASSERT_TRUE(s);
    EXPECT_EQ(again->LastOrigin(), "stored");
    ASSERT_TRUE(s->Convert(in.data(), b.data()));
    // Reopening through a new factory must report stored and give exactly the same output for 0.3
    // in every channel.
    EXPECT_EQ(a, b);
  }
}

TEST_F(DeviceLinks, PartLinkFixesTheOtherChannels) {
  TProcLinkPar par;
  par.cmatch = kCMatchRelative;
  par.resolution = "fastpri4";
  auto links = Links();
  TProcPtr cromalin = engine.Processes()->Find("cromalin");
  TProcLinkPtr master = links->Open(cromalin, engine.Processes()->GetLab(), par);
  ASSERT_TRUE(master);
  TProcHeader h;
  h.name = "black_only";
  h.nrInks = 1;
  h.inkNames = {"Black"};
  h.complete = 1;
  auto part = std::make_shared<TProcEmpty>(h);
  // The part's single channel maps to master channel 3, and the other channels take the fixed
  // values 0.
  TProcLinkPart l(part, master, {3}, {0, 0, 0, 0});
  ASSERT_EQ(l.Status(), 0);
  const double k = 1.0;
  double a[3], b[3];
  const double full[4] = {0, 0, 0, 1};
  ASSERT_TRUE(l.Convert(&k, a));
  ASSERT_TRUE(master->Convert(full, b));
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]);
  // Channel 7 does not exist in a four-channel master, so the status is not 0.
  TProcLinkPart bad(part, master, {7}, {0, 0, 0, 0});
  EXPECT_NE(bad.Status(), 0);
}

TEST(LinkSwitches, NewBlackGenerationFromTheEnvironment) {
  // The variable is read when TProcLinkPar is constructed; unsetting it straight after keeps the
  // following default, and later tests, on Classic.
  setenv("TCMS_USENEWBLACKGENERATION", "1", 1);
  TProcLinkPar p;
  unsetenv("TCMS_USENEWBLACKGENERATION");
  ASSERT_TRUE(p.gcr);
  EXPECT_EQ(p.gcr->Kind(), "InkSave");
  TProcLinkPar q;
  EXPECT_EQ(q.gcr->Kind(), "Classic");
}

}  // namespace

namespace {

TEST_F(LinkTree, IccProcessStreamsAreBuiltFromTheirProfile) {
  TCMS_Proc p = Proc("ISOCoated_v2_eci.icc");
  ASSERT_TRUE(p);
  std::string stream;
  ASSERT_TRUE(p->Write(stream));
  cms::TProcContext context;
  auto fac = std::make_shared<cms::TProcFac>();
  // Reading the stream back needs a factory that knows this tree's ICC processes, so the profile
  // can be opened again.
  ASSERT_TRUE(cms::RegisterICCProcesses(*fac, dir.Path()));
  context.factory = fac.get();
  auto back = cms::TProc::Read(stream, context);
  ASSERT_TRUE(back);
  EXPECT_NE(dynamic_cast<cms::TProcICCDev*>(back.get()), nullptr);
  EXPECT_EQ(back->Channels(), 4);
}

}  // namespace

namespace {

TEST_F(DeviceLinks, ProcessesUnderDifferentIlluminantsAreRefused) {
  auto five = FiveInks();
  // Changing the header after construction moves the five-ink process to D65.
  five->Header().illum = "CIE Illuminant D65";
  TProcLinkPar par;
  par.cmatch = kCMatchRelative;
  cms_test::Messages m;
  EXPECT_FALSE(Links()->Open(five, engine.Processes()->Find("cromalin"), par));
  EXPECT_TRUE(m.Has("Processes are characterized by a different illuminant")) << m.All();
  // Connection spaces adapt to any illuminant.
  par.resolution = "fastpri6";
  EXPECT_TRUE(Links()->Open(five, engine.Processes()->GetLab(), par));
}

// Collects every traced line into text while it lives; the destructor removes the hook again.
struct TraceLines {
  TraceLines() { km::SetTraceHook(&Hook, this); }
  ~TraceLines() { km::SetTraceHook(nullptr, nullptr); }
  static void Hook(void* self, std::string_view text, bool) { static_cast<TraceLines*>(self)->text += std::string(text) + "\n"; }
  std::string text;
};

TEST_F(LinkTree, DebugAndErrorSwitchesTraceTheCalls) {
  TraceLines trace;
  cms_test::Messages m;
  setenv("TCMS_ENABLE_DEBUG", "1", 1);
  setenv("TCMS_ENABLE_ERROR", "1", 1);
  TCMS_Context c;
  // The results are kept in variables so that the switches can be unset before any check and no
  // later call is traced.
  const int rc = TCMS_InitCMSRootDirSpec(c, dir.Path());
  const bool found = TCMS_ProcNew(c, "nosuch") != nullptr;
  unsetenv("TCMS_ENABLE_DEBUG");
  unsetenv("TCMS_ENABLE_ERROR");
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(found);
  EXPECT_NE(trace.text.find("TCMS: TCMS_ProcNew"), std::string::npos) << trace.text;
  EXPECT_NE(trace.text.find("TCMS error in TCMS_ProcNew"), std::string::npos) << trace.text;
  // Installing quiet's hook replaces trace's, so only the call below is captured, with the
  // switches now off.
  TraceLines quiet;
  EXPECT_FALSE(TCMS_ProcNew(ctx, "nosuch"));
  EXPECT_EQ(quiet.text.find("TCMS"), std::string::npos) << quiet.text;
}

}  // namespace
