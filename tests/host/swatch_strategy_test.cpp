// The CMYK of swatches through the color strategy the preferences name:
// the real module in the host emulator on the build's data tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CMS/TIDB.h"
#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

namespace fs = std::filesystem;
using host_test::ScopedEnv;
using host_test::TempDir;
using hostemu::Host;

// SetUp copies the build's resource folder into a temporary data tree and creates the book
// "designer" with two Lab inks. It then writes two strategy files: Press, with a coverage limit
// and custom values for Navy, and Screen.
struct SwatchStrategy : ::testing::Test {
  void SetUp() override {
    env.Set("TINTORA_COMMON_DOCUMENTS", dir.Path());
    root = fs::path(dir.Path()) / "Tintora/km_data_cms_pinetta_v010";
    fs::create_directories(root / "w/coltrfrm");
    fs::copy(fs::path(TINTORA_BINARY_DIR) / "data/km_data_cms_pinetta_v010/r", root / "r", fs::copy_options::recursive);
    TIDB_Context ctx = TIDB_OpenLibrary(root.string());
    ASSERT_TRUE(ctx);
    ASSERT_EQ(TIDB_CreateBook(ctx, "designer", "Designer", 1, 4, 5, 0, true, nullptr), 0);
    const struct {
      const char* name;
      double lab[3];
    } inks[] = {{"Night", {12, 0, 0}}, {"Navy", {18, 10, -45}}};
    for (const auto& s : inks) {
      TInk ink = TIDB_NewColorInk(ctx, "lab", s.lab, 3, 1.0, s.name, 0, "");
      int p = 0, r = 0, c = 0;
      // Each ink goes at the next free position at the end of the book.
      ASSERT_EQ(TIDB_GetFreePositionAtEnd(ctx, "designer", &p, &r, &c), 0);
      ASSERT_EQ(TIDB_AddInk(ctx, "designer", p, r, c, ink, s.name, false), 0);
    }
    // The book is flushed so that the module, loaded later in Swatch, reads both inks from disk.
    ASSERT_EQ(TIDB_FlushBook(ctx, "designer"), 0);
    // A Maximum Coverage of 240 caps the four channels at a sum of 2.4 when each is a fraction.
    // The Navy entry fixes its CMYK to 0.9, 0.6, 0 and 0.2.
    std::ofstream(root / "w/coltrfrm/Press.ctr")
        << "[Color Strategy]\nVOVED=17001\ndst Process=ISOCoated_v2_eci.icc\nRendering Intent=Relative Colorimetric\n"
           "Maximum Coverage=240\n[Advanced Options]\nnumber of inks=1\n[INK 1]\nInkName=Navy\nOption=Custom Values\n"
           "CustomValues=0.9 0.6 0 0.2\n";
    std::ofstream(root / "w/coltrfrm/Screen.ctr") << "[Color Strategy]\nVOVED=17001\ndst Process=calibrator\n";
  }
  // Swatch calls TearDown itself and then resets host, so the framework's later call finds no host
  // and returns.
  void TearDown() override {
    if (!host) return;
    host->ReleaseSuite(kTNInkBookSuite, kTNInkBookSuiteVersion);
    host->ApplicationShutdown();
    host->Shutdown();
  }
  // The swatch the module makes for an ink, under the given strategy preference.
  PICustomColor Swatch(const char* inkName, const char* strategy) {
    // Each call builds a new host and module with the preference set before loading, makes one
    // swatch in a new document, and then shuts everything down. A null strategy leaves the
    // preference unset.
    host = std::make_unique<Host>(host_test::ModuleOptions());
    if (strategy) host->preferences[{"Tintora/InkManager", "ColorStrategy"}] = strategy;
    std::string error;
    EXPECT_NE(host->LoadModule(host_test::ModulePath(), &error), nullptr) << error;
    host->Startup();
    host->ApplicationStarted();
    const TNSlot* ink = host->Acquire<TNSlot>(kTNInkBookSuite, kTNInkBookSuiteVersion);
    EXPECT_NE(ink, nullptr);
    auto* doc = host->NewDocument("Doc");
    // The reference starts as all -1, and a lookup that returns 1 has filled it in.
    TNInkRef ref{-1, -1, -1, -1};
    const int32_t book = reinterpret_cast<TNFindInkBook>(ink[3])("designer");
    EXPECT_EQ(reinterpret_cast<TNGetInkReference>(ink[8])(book, inkName, &ref), 1);
    reinterpret_cast<TNCreateSwatch>(ink[18])(&ref);
    const hostemu::CustomColor* c = doc->FindCustomColor(inkName);
    EXPECT_NE(c, nullptr) << inkName;
    // The color is copied out before TearDown destroys the document that holds it.
    PICustomColor out = c ? c->color : PICustomColor{};
    TearDown();
    host.reset();
    return out;
  }
  ScopedEnv env;
  TempDir dir;
  fs::path root;
  std::unique_ptr<Host> host;
};

// Under Press, Night stays within the 2.4 coverage sum with black above 0.5, and its sum differs
// from the host's conversion. Navy takes its custom values exactly, which the host's conversion
// does not give.
TEST_F(SwatchStrategy, TheNamedStrategyMakesTheCmyk) {
  const PICustomColor hostNight = Swatch("Night", nullptr);
  const PICustomColor night = Swatch("Night", "Press");
  ASSERT_EQ(night.kind, kPICustomFourColor);
  EXPECT_TRUE(night.flags & kPICustomSpot);
  // The strategy's ink limit holds; the host's own conversion knows none.
  EXPECT_LE(night.c[0] + night.c[1] + night.c[2] + night.c[3], 2.4 + 1e-4);
  EXPECT_GT(night.c[3], 0.5);
  double hostSum = 0;
  for (double v : hostNight.c) hostSum += v;
  EXPECT_NE(hostSum, night.c[0] + night.c[1] + night.c[2] + night.c[3]);
  // The ink's own values in the strategy.
  const PICustomColor navy = Swatch("Navy", "Press");
  EXPECT_NEAR(navy.c[0], 0.9, 1e-9);
  EXPECT_NEAR(navy.c[1], 0.6, 1e-9);
  EXPECT_NEAR(navy.c[2], 0.0, 1e-9);
  EXPECT_NEAR(navy.c[3], 0.2, 1e-9);
  EXPECT_NE(Swatch("Navy", nullptr).c[0], 0.9);
}

// A strategy with no file (Missing) and the Screen strategy both give exactly the host's own CMYK.
TEST_F(SwatchStrategy, AStrategyThatCannotServeLeavesTheHostsConversion) {
  const PICustomColor plain = Swatch("Navy", nullptr);
  for (const char* name : {"Missing", "Screen"}) {
    SCOPED_TRACE(name);
    const PICustomColor c = Swatch("Navy", name);
    ASSERT_EQ(c.kind, kPICustomFourColor);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.c[i], plain.c[i]);
  }
}

}  // namespace
