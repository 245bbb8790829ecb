/*
 * Checks TProcFac over a temporary resource tree: database lookup, building stored processes on
 * first use, connection spaces and white-relative variants, monitors, creating, copying,
 * replacing, removing and reporting processes, and handling of damaged databases and files. kDb is
 * the process database in resource-file syntax. Tree writes it under r/cmn, makes an empty
 * writable w/cmn and can add a measurement plus a process file built from it. StartProcesses on
 * the tree root returns the factory the tests query.
 */
#include "CMS/ProcFac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "CMS/MeasFile.h"
#include "KernelCMS/Illuminant.h"
#include "CMS/internal/resfile.h"
#include "cms_test_util.h"
#include "platform/platform.h"

namespace {

using namespace cms;

// The [proc_global] counters must match the records: nrop 4 = nrop_lab 2 + nrop_print 2. Section
// names carry encoded process names, so "lab%20warm" is "lab warm". inkn and grpn hold
// ';'-separated lists in brackets, and proc_later is marked incomplete.
const char* kDb = R"(; test database
[proc_global]
nrop=	4
nrop_xyz=	0
nrop_lab=	2
nrop_print=	2
nrop_mon=	0
nrop_spec=	0
nrop_scantr=	0
nrop_scanng=	0
nrop_scanrf=	0

[proc_lab]
nrs=	3
type=	lab
proc_is_complete=	1

[proc_lab%20warm]
nrs=	3
type=	lab_wp
illum=	"CIE Illuminant D50"
proc_is_complete=	1

[proc_press]
nrs=	2
type=	print
subtype=	xyzdevproc
inkn=	"[Black ink;Spot%5fred]"
grpn=	"[k;spot]"
kink=	0
proc_is_complete=	1

[proc_later]
nrs=	2
type=	print
subtype=	xyzdevproc
proc_is_complete=	0
)";

// wedges list each ink in turn from 0 to 1 in the three percentage steps: rows 0 to 2 run from
// paper to black and rows 3 to 5 from paper to red.
TPrintMeasurement TwoInks() {
  TPrintMeasurement m;
  m.inks = 2;
  m.inkNames = {"Black ink", "Spot_red"};
  m.percentages = {0, 0.5, 1};
  // 0: both, 1: red only (black absent), 2: black only, 3: paper
  m.primaries = {{3, 3, 3}, {40, 22, 12}, {5, 5, 5}, {88, 90, 76}};
  m.wedges = {{88, 90, 76}, {40, 42, 36}, {5, 5, 5}, {88, 90, 76}, {62, 54, 42}, {40, 22, 12}};
  return m;
}

struct Tree {
  cms_test::TempDir dir;
  // The database goes to the read-only part r/cmn. New processes can only be stored under w/cmn.
  // With withFiles false, press has no measurement or process file.
  Tree(const std::string& db = kDb, bool withFiles = true) {
    dir.Write("r/cmn/voved_proc.res", db);
    std::filesystem::create_directories(dir.Sub("w/cmn"));
    if (withFiles) {
      dir.Write("r/cmn/meas/press.mea", FormatMeasurement(TwoInks()));
      TProcContext ctx{{dir.Sub("r/cmn")}, nullptr};
      // The context searches r/cmn, so MakePrint finds press.mea under it.
      auto p = TProcXYZDev::MakePrint("press", "press.mea", ctx);
      EXPECT_TRUE(p);
      std::string s;
      p->Write(s);
      dir.Write("r/cmn/proc/press.prc", s);
    }
  }
};

TEST(ProcFac, BuildsStoredProcessesOnFirstUse) {
  Tree t;
  cms_test::Messages msgs;
  auto fac = StartProcesses(t.dir.Path());
  EXPECT_TRUE(msgs.Has("Loading Profiles...")) << msgs.All();
  // No counter message is expected, because kDb's counters match its records.
  EXPECT_FALSE(msgs.Has("counter")) << msgs.All();
  auto list = fac->List();
  // The list follows database order, so entry 1 is the decoded "lab warm".
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].name, "lab warm");
  auto press = fac->Find("PRESS");  // names ignore case
  ASSERT_TRUE(press);
  EXPECT_TRUE(dynamic_cast<TProcXYZDev*>(press.get()));
  EXPECT_EQ(press->InkNames(), (std::vector<std::string>{"Black ink", "Spot_red"}));
  EXPECT_EQ(press->GroupNames(), (std::vector<std::string>{"k", "spot"}));
  EXPECT_EQ(press->KInk(), 0);
  // The second Find returns the same pointer: the process is built once and then shared.
  EXPECT_EQ(fac->Find("press"), press);  // built once, shared
  double w[3], b[3];
  ASSERT_TRUE(press->WhitePoint(w));
  ASSERT_TRUE(press->BlackPoint(b));
  // Y 90 comes from the paper primary {88, 90, 76}, and Y 3 from the primary with both inks.
  EXPECT_DOUBLE_EQ(w[1], 90);
  EXPECT_DOUBLE_EQ(b[1], 3);
  // An incomplete record gives a TProcEmpty, and type lab_wp gives a TProcLabDXX.
  EXPECT_TRUE(dynamic_cast<TProcEmpty*>(fac->Find("later").get()));
  EXPECT_TRUE(dynamic_cast<TProcLabDXX*>(fac->Find("lab warm").get()));
  EXPECT_FALSE(fac->Find("nowhere"));
  EXPECT_TRUE(msgs.Has("Profile nowhere not found in database."));
  // The inverse reaches an in-gamut color of the two-ink process.
  const double dev[2] = {0.3, 0.6};
  double xyz[3], back[2], d = 0;
  ASSERT_TRUE(press->ToXYZ(dev, xyz));
  ASSERT_TRUE(press->FromXYZ(xyz, back, d));
  // The color came from ToXYZ and so lies in gamut. d may be slightly negative at worst.
  EXPECT_GE(d, -0.05);
  double again[3];
  ASSERT_TRUE(press->ToXYZ(back, again));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(again[c], xyz[c], 0.05);
}

// Colorimetry that knows one illuminant: a flat (equal-energy) light.
WeightsResolver FlatLight(const std::string& known) {
  // Two points at 380 and 780 nm with equal power make a flat spectrum.
  double wl[] = {380, 780}, power[] = {100, 100};
  auto ill = std::make_shared<const kcms::TIlluminant>(known, kcms::TSpectrum(wl, power, 2));
  // Returns null for any other illuminant name or for an observer whose Status is nonzero; the
  // factory reads that as an unknown light.
  return [ill](const std::string& name, const std::string& observer) -> TSpectralWeightsPtr {
    kcms::TObserver obs{observer};
    if (name != ill->Name() || obs.Status() != 0) return nullptr;
    return std::make_shared<const TSpectralWeights>(ill, obs);
  };
}

// Without a tree the factory still provides lab, xyz, a 36-channel spectral space and lab_D50. An
// unknown light fails until SetColorimetry supplies one.
TEST(ProcFac, ConnectionSpacesAndWhiteRelativeVariants) {
  TProcFac fac;
  auto lab = fac.GetLab();
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->Type(), "lab");
  EXPECT_EQ(fac.GetLab(), lab);
  EXPECT_EQ(fac.Find("xyz")->Type(), "xyz");
  EXPECT_EQ(fac.GetSpec()->Channels(), 36);
  EXPECT_TRUE(fac.Find("lab_D50"));
  cms_test::Messages msgs;
  EXPECT_FALSE(fac.Find("lab_Unknown light"));
  fac.SetColorimetry(FlatLight("CIE Illuminant E"));
  // After SetColorimetry the short name "E" resolves to the flat "CIE Illuminant E", whose white
  // has X and Z near 100.
  auto e = fac.Find("lab_E");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type(), "lab_wp");
  double w[3];
  e->ConnectionWhite(w);
  EXPECT_NEAR(w[0], 100.0, 0.1);
  EXPECT_NEAR(w[2], 100.0, 0.1);
  const double lab100[3] = {100, 0, 0};
  double xyz[3];
  ASSERT_TRUE(e->ToXYZ(lab100, xyz));
  // L 100, a 0, b 0 is the connection white itself, so Z must equal w[2].
  EXPECT_NEAR(xyz[2], w[2], 1e-9);
  auto xe = fac.Find("xyz_E");
  ASSERT_TRUE(xe);
  EXPECT_EQ(xe->Name(), "xyz_E");
  // Another observer sees the light with another white.
  double w10[3];
  ASSERT_TRUE(fac.WhiteOf("E", w10, nullptr, "10 degree"));
  EXPECT_GT(std::fabs(w10[0] - w[0]) + std::fabs(w10[2] - w[2]), 0.01);
  // The resolver refuses the observer "12 degree", so WhiteOf fails.
  EXPECT_FALSE(fac.WhiteOf("E", w10, nullptr, "12 degree"));
}

TEST(ProcFac, DatabaseTextIsAllOrNothing) {
  using cms_internal::ResTopic;
  // FormatRes gives no text when a topic cannot be read back.
  const std::vector<ResTopic> good = {{"_internal_", {}}, {"proc_a", {{"date", "\"2026-12-13\""}}}};
  auto text = cms_internal::FormatRes(good);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[proc_a]"), std::string::npos);
  // What the reader could not give back leaves no text, rather than a text
  // without it that would replace the whole database.
  const std::vector<std::vector<ResTopic>> bad = {
      {{"_internal_", {}}, {"proc_a", {{"date", "\"a\"b;c\""}}}},
      {{"_internal_", {}}, {"proc[a]", {}}},
  };
  for (const auto& topics : bad) EXPECT_FALSE(cms_internal::FormatRes(topics));
}

TEST(ProcFac, SpectralProcessWithAShortIlluminantName) {
  // A spectral process is appended to the database. No press files are written because press is
  // never looked up.
  Tree t(std::string(kDb) + "\n[proc_spec65]\nnrs=\t36\ntype=\tspec\nillum=\t\"D65\"\nproc_is_complete=\t1\n", false);
  auto fac = StartProcesses(t.dir.Path());
  fac->SetColorimetry(FlatLight("CIE Illuminant D65"));
  auto spec = fac->Find("spec65");
  ASSERT_TRUE(spec);
  std::vector<double> half(36, 0.5);
  double xyz[3];
  ASSERT_TRUE(spec->ToXYZ(half.data(), xyz));
  // A reflectance of 0.5 at every channel under a flat light gives Y = 50, half the Y of 100 for
  // full reflectance.
  EXPECT_NEAR(xyz[1], 50, 1e-9);
}

TEST(ProcFac, MonitorProcesses) {
  cms_test::TempDir dir;
  std::filesystem::create_directories(dir.Sub("w/cmn"));
  // The factory is given the writable w/cmn path; the registration object writes the monitor
  // there.
  TProcFac fac({dir.Sub("w/cmn")});
  fac.Register(std::make_shared<TProcRegAndBuildTCMS>(std::vector<std::string>{dir.Sub("w/cmn")}));
  const XYZ prim[3] = {{41.24, 21.26, 1.93}, {35.76, 71.52, 11.92}, {18.05, 7.22, 95.05}};
  // Arguments: the three primaries, a zero black point, gamma 2.2 and a flag. The name gets the
  // "widegamut_" prefix, as checked below.
  auto m = fac.CreateMonitor("office", prim, {0, 0, 0}, 2.2, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Name(), "widegamut_office");
  EXPECT_EQ(m->Type(), "mon");
  EXPECT_EQ(m->InkNames(), (std::vector<std::string>{"R_ph", "G_ph", "B_ph"}));
  EXPECT_EQ(m->Illuminant(), "CIE Illuminant D50");
  // Stored: a second factory over the same tree builds it from the files.
  auto reg = std::make_shared<TProcRegAndBuildTCMS>(std::vector<std::string>{dir.Sub("w/cmn")});
  ASSERT_TRUE(reg->Load());
  TProcFac again({dir.Sub("w/cmn")});
  again.Register(reg);
  auto m2 = again.Find("widegamut_office");
  ASSERT_TRUE(m2);
  const double v[3] = {0.2, 0.5, 0.9};
  double a[3], b[3], back[3], d;
  ASSERT_TRUE(m->ToXYZ(v, a));
  ASSERT_TRUE(m2->ToXYZ(v, b));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-6);
  ASSERT_TRUE(m2->FromXYZ(a, back, d));
  EXPECT_GT(d, 0);
  // For an in-gamut color the inverse gives d > 0 and the device values back to 1e-9.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], v[c], 1e-9);
  // X of 80 is far above the red primary's 41.24, so no device values reach this color and d comes
  // out negative.
  const double outside[3] = {80, 20, 0};  // beyond the red primary
  ASSERT_TRUE(m2->FromXYZ(outside, back, d));
  EXPECT_LT(d, 0);
}

TEST(ProcFac, CreateFromInksUniqueNamesCopyReplaceRemove) {
  Tree t;
  auto fac = StartProcesses(t.dir.Path());
  cms_test::Messages msgs;
  std::vector<TProcInk::Ink> inks = {{"Orange", {60, 40, 10}, {}, {}}, {"Violet", {30, 20, 50}, {}, {}}};
  // "press" is already taken, so the new process gets the five-digit suffix 00001, then 00002,
  // while proposedName keeps "press".
  auto a = fac->CreateFromInks("print", "press", {88, 90, 76}, inks);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name(), "press00001");
  EXPECT_EQ(a->Header().proposedName, "press");
  auto b = fac->CreateFromInks("print", "press", {88, 90, 76}, inks);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Name(), "press00002");
  EXPECT_FALSE(fac->CreateFromInks("lab", "x", {88, 90, 76}, inks));
  EXPECT_TRUE(msgs.Has("Cannot find compatible process registration object in the factory"));
  EXPECT_FALSE(fac->CreateFromInks("print", "none", {88, 90, 76}, {}));
  EXPECT_TRUE(msgs.Has("Cannot make process!!"));

  // The stored processes come back in a new factory over the same tree.
  {
    auto fac2 = StartProcesses(t.dir.Path());
    auto a2 = fac2->Find("press00001");
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->InkNames(), (std::vector<std::string>{"Orange", "Violet"}));
  }
  // Copy.
  EXPECT_EQ(fac->Copy("press00001", "press"), 1);
  EXPECT_TRUE(msgs.Has("Destination Process already exists"));
  EXPECT_EQ(fac->Copy("ghost", "ghost2"), 1);
  EXPECT_TRUE(msgs.Has("Cannot find process"));
  EXPECT_EQ(fac->Copy("lab", "lab2"), 1);
  EXPECT_TRUE(msgs.Has("Process type not supported yet for copying"));
  ASSERT_EQ(fac->Copy("press00001", "copy of a"), 0);
  EXPECT_EQ(fac->Find("copy of a")->InkNames(), a->InkNames());
  // Replace and remove refuse while someone holds the process.
  EXPECT_NE(fac->Replace("press00001", std::make_shared<TProcEmpty>(a->Header())), 0);
  EXPECT_TRUE(msgs.Has("This process is already referenced, so it cannot be replaced"));
  EXPECT_NE(fac->Remove("press00001"), 0);
  EXPECT_TRUE(msgs.Has("Process still referenced, Cannot remove it"));
  // Once the last outside reference is gone, Remove succeeds and deletes the file under w/cmn.
  a.reset();
  EXPECT_EQ(fac->Remove("press00001"), 0);
  EXPECT_FALSE(fac->Exists("press00001"));
  EXPECT_FALSE(platform::PathExists(t.dir.Sub("w/cmn/proc/press00001.prc")));
  // Processes of the read-only tree stay.
  EXPECT_NE(fac->Remove("press"), 0);
  EXPECT_TRUE(msgs.Has("Cannot remove process"));
  // Report.
  std::string text;
  EXPECT_EQ(fac->Report("press00002", text), 0);
  // The report is tab-separated, with the ink names joined by ';'.
  EXPECT_NE(text.find("inkn\tOrange;Violet"), std::string::npos);
  EXPECT_NE(fac->Report("ghost", text), 0);
  EXPECT_TRUE(msgs.Has("Process unknown"));
  // A process made from a stream is not stored, so Report refuses it.
  fac->CreateFromStream([] {
    TProcHeader h;
    h.name = "transient";
    h.type = "lab";
    h.nrInks = 3;
    h.complete = 1;
    std::string s;
    TProcEmpty(h).Write(s);
    return s;
  }());
  EXPECT_NE(fac->Report("transient", text), 0);
  EXPECT_TRUE(msgs.Has("Process is not a permanently stored process"));
}

TEST(ProcFac, CreateFromStreamReturnsAnExistingProcess) {
  Tree t;
  auto fac = StartProcesses(t.dir.Path());
  auto press = fac->Find("press");
  std::string s;
  ASSERT_TRUE(press->Write(s));
  cms_test::Messages msgs;
  // A stream for a process that already exists returns the existing object, while text that does
  // not parse returns null.
  EXPECT_EQ(fac->CreateFromStream(s), press);
  EXPECT_TRUE(msgs.Has("such a process exists, we do not make it new"));
  EXPECT_FALSE(fac->CreateFromStream("{garbage"));
}

TEST(ProcFac, DamagedDatabasesAndFiles) {
  cms_test::Messages msgs;
  {
    // Wrong counters: reported, the records still usable.
    std::string db = kDb;
    // "nrop=\t4" is 7 characters and "nrop_lab=\t2" is 11. The wrong counters are reported, but
    // the records still load.
    db.replace(db.find("nrop=\t4"), 7, "nrop=\t9");
    db.replace(db.find("nrop_lab=\t2"), 11, "nrop_lab=\t1");
    Tree t(db);
    auto fac = StartProcesses(t.dir.Path());
    EXPECT_TRUE(msgs.Has("counter nrop of"));
    EXPECT_TRUE(msgs.Has("counter nrop_lab of"));
    EXPECT_TRUE(fac->Find("press"));
  }
  {
    // A record without its type is skipped.
    std::string db = kDb;
    // The 12 characters erased are "type=\tprint\n" of the press record.
    db.erase(db.find("type=\tprint\nsubtype=\txyzdevproc\ninkn"), 12);
    Tree t(db);
    auto fac = StartProcesses(t.dir.Path());
    EXPECT_TRUE(msgs.Has("key type missing for process press"));
    EXPECT_FALSE(fac->Find("press"));
  }
  {
    // No global section; a syntax error.
    Tree t("[proc_lab]\nnrs=3\ntype=lab\nproc_is_complete=1\n");
    auto fac = StartProcesses(t.dir.Path());
    EXPECT_TRUE(msgs.Has("section proc_global missing"));
    Tree u("[proc_global\nnrop=1\n");
    auto fac2 = StartProcesses(u.dir.Path());
    EXPECT_TRUE(msgs.Has("Invalid file format"));
  }
  {
    // Process file missing, damaged; measurement of the wrong size.
    Tree t(kDb, false);
    auto fac = StartProcesses(t.dir.Path());
    EXPECT_FALSE(fac->Find("press"));
    EXPECT_TRUE(msgs.Has("Error finding file for process press"));
    Tree u;
    // A process file cut off after its name cannot be read.
    u.dir.Write("r/cmn/proc/press.prc", "{name press @ENDPROC");
    EXPECT_FALSE(StartProcesses(u.dir.Path())->Find("press"));
    Tree v;
    TPrintMeasurement m = TwoInks();
    m.wedges.pop_back();
    std::string text = FormatMeasurement(m);
    // Shortening the measurement breaks press even though its process file is there, because
    // building press reads the measurement again.
    v.dir.Write("r/cmn/meas/press.mea", text);
    EXPECT_FALSE(StartProcesses(v.dir.Path())->Find("press"));
    EXPECT_TRUE(msgs.Has("Error reading data file"));
  }
}

TEST(ProcFac, PartAndUnifiedProcesses) {
  Tree t;
  auto fac = StartProcesses(t.dir.Path());
  auto press = fac->Find("press");
  ASSERT_TRUE(press);
  TProcHeader h;
  h.name = "red only";
  h.type = "print";
  auto part = std::make_shared<TProcPart>(h);
  // Channel 1 (Spot_red) of press becomes the only ink. The second list holds a value for each ink
  // of press, so part value 0.5 must match press at {0, 0.5}.
  ASSERT_TRUE(part->SetMaster(press, {1}, {0.0, 0.0}));
  EXPECT_EQ(part->NrInks(), 1);
  EXPECT_EQ(part->InkNames()[0], "Spot_red");
  const double v = 0.5, full[2] = {0, 0.5};
  double a[3], b[3];
  ASSERT_TRUE(part->ToXYZ(&v, a));
  ASSERT_TRUE(press->ToXYZ(full, b));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(a[c], b[c]);
  std::string s;
  ASSERT_TRUE(part->Write(s));
  // The stream names its master, which CreateFromStream resolves by name in this factory.
  EXPECT_NE(s.find("procmaster press @ENDPROCPARTFIELD"), std::string::npos);
  auto back = fac->CreateFromStream(s);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->ToXYZ(&v, b));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(a[c], b[c]);

  TProcHeader u;
  u.name = "unified";
  u.type = "print";
  auto uni = std::make_shared<TProcUnified>(u);
  // A single source maps press channels 0 and 1 unchanged, so the results match press, and KInk 0
  // carries over.
  ASSERT_TRUE(uni->SetSources({{press, "", {0, 1}}}));
  EXPECT_EQ(uni->NrInks(), 2);
  EXPECT_EQ(uni->KInk(), 0);
  const double two[2] = {0.2, 0.7};
  ASSERT_TRUE(uni->ToXYZ(two, a));
  ASSERT_TRUE(press->ToXYZ(two, b));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-9);
  s.clear();
  ASSERT_TRUE(uni->Write(s));
  auto ub = fac->CreateFromStream(s);
  ASSERT_TRUE(ub);
  EXPECT_EQ(ub->NrInks(), 2);
}

}  // namespace
