// The six suites of the real module as a sibling plug-in sees them: names,
// versions, fixed answers and the service suite while no service is reachable.
#include <gtest/gtest.h>

#include <string>

#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using host_test::ModuleOptions;
using host_test::ScopedEnv;
using hostemu::Host;

// Each test loads the real module and runs startup and application start, so its suites are
// published before any test body runs.
struct Suites : ::testing::Test {
  Suites() {
    std::string error;
    EXPECT_NE(host.LoadModule(host_test::ModulePath(), &error), nullptr) << error;
    host.Startup();
    host.ApplicationStarted();
  }
  ~Suites() override {
    // Every suite taken through Get is given back before the application and the module shut down.
    for (auto& [n, v] : held) host.ReleaseSuite(n, v);
    host.ApplicationShutdown();
    host.Shutdown();
  }
  // The suite comes back as a table of slots. Callers cast a slot to its function type by index,
  // and only a successful acquire is recorded for release.
  const TNSlot* Get(const char* name, int32_t version) {
    auto* t = host.Acquire<TNSlot>(name, version);
    EXPECT_NE(t, nullptr) << name;
    if (t) held.emplace_back(name, version);
    return t;
  }
  ScopedEnv env;
  Host host{ModuleOptions()};
  std::vector<std::pair<std::string, int32_t>> held;
};

// Each suite is found at its listed version, and asking for one version higher finds nothing.
TEST_F(Suites, AllSixArePublishedWithTheirVersions) {
  struct Row {
    const char* name;
    int32_t version;
  } rows[] = {{"TN Vosk Suite", 11},    {"TN VoskODL Suite", 4}, {"TN RORERO Notifier Suite", 2},
              {"TN Vosk TN Suite", 1}, {"TN InkBook Suite", 6}, {"TN ChannelMapping Suite", 1}};
  for (const auto& r : rows) {
    EXPECT_TRUE(host.HasSuite(r.name, r.version)) << r.name;
    EXPECT_FALSE(host.HasSuite(r.name, r.version + 1)) << r.name;
  }
}

TEST_F(Suites, KernelSuiteFixedAnswers) {
  const TNSlot* k = Get(kTNVoskSuite, kTNVoskSuiteVersion);
  ASSERT_NE(k, nullptr);
  // The slot indexes used below must match the layout of the published table.
  EXPECT_EQ(reinterpret_cast<TNVoskNoArgument>(k[15])(), 5);
  const char* name = "x";
  // Index 5 is rejected with 0, and the out pointer is set to null; a null out pointer is accepted
  // the same way.
  EXPECT_EQ(reinterpret_cast<TNVoskPlateColorName>(k[17])(5, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(reinterpret_cast<TNVoskPlateColorName>(k[17])(0, nullptr), 0);
  EXPECT_EQ(reinterpret_cast<TNVoskPlateColorName>(k[17])(4, &name), 1);
  EXPECT_STREQ(name, "High Contrast Blue&White");
  EXPECT_EQ(reinterpret_cast<TNVoskNoArgument>(k[33])(), 0);
  int32_t version = 0;
  // The call returns 1 and writes 400 through the pointer.
  EXPECT_EQ(reinterpret_cast<TNVoskGraphicsVersion>(k[7])(&version), 1);
  EXPECT_EQ(version, 400);
  // Settings need the fonts and preview engine.
  EXPECT_EQ(reinterpret_cast<TNVoskSetInteger>(k[25])(2), 0);
  EXPECT_EQ(reinterpret_cast<TNVoskOpacity>(k[39])(), 0.0);
  EXPECT_EQ(reinterpret_cast<TNVoskNoArgument>(k[48])(), 0);
  // Reset: listeners may refuse; otherwise the loaded flag goes.
  EXPECT_EQ(reinterpret_cast<TNVoskReset>(k[0])(), 1);
  EXPECT_EQ(reinterpret_cast<TNVoskNoArgument>(k[32])(), 0);
  EXPECT_EQ(host.broadcasts.back(), kTNCanResetNotifier);
}

// The error codes are checked in this order: a null separation, a separation with zero in both
// trailing fields, a value of 75, and a buffer that is too small. The success text "Calivo B" has
// 8 characters, yet a 12-byte buffer is refused and 13 bytes are the first size accepted.
TEST_F(Suites, PressCurveCodes) {
  const TNSlot* k = Get(kTNVoskSuite, kTNVoskSuiteVersion);
  ASSERT_NE(k, nullptr);
  auto f = reinterpret_cast<TNVoskPressCurve>(k[49]);
  double value = 0;
  char text[16];
  EXPECT_EQ(hostemu::ErrText(f(nullptr, &value, text, 16)), "PARM");
  TNSeparation none{"Cyan", 0, 0};
  EXPECT_EQ(hostemu::ErrText(f(&none, &value, text, 16)), "!DGC");
  TNSeparation high{"Cyan", 'B', 75};
  EXPECT_EQ(hostemu::ErrText(f(&high, &value, text, 16)), "CANT");
  TNSeparation good{"Cyan", 'B', 40};
  EXPECT_EQ(hostemu::ErrText(f(&good, &value, text, 12)), "!MEM");
  EXPECT_EQ(f(&good, &value, text, 13), 0);
  EXPECT_EQ(value, 40);
  EXPECT_STREQ(text, "Calivo B");
}

// With no client, the library call at index 0 equals the count of 0 and returns 10. The level call
// returns 16 but still writes 3.
TEST_F(Suites, ServiceSuiteAnswersOfflineWithoutAClient) {
  const TNSlot* s = Get(kTNServiceSuite, kTNServiceSuiteVersion);
  ASSERT_NE(s, nullptr);
  char text[64] = "x";
  EXPECT_EQ(reinterpret_cast<TNServiceLibrary>(s[7])(0, text, 64), 10);  // index == count (0)
  int32_t level = -1;
  EXPECT_EQ(reinterpret_cast<TNServiceLevel>(s[3])(&level), 16);
  EXPECT_EQ(level, 3);
  char shortText[8], longText[200];
  EXPECT_EQ(reinterpret_cast<TNServiceStatus>(s[8])(shortText, 8, longText, 200, &level, 0), 16);
  // Seven characters and the terminator fill the 8-byte buffer.
  EXPECT_STREQ(shortText, "No conn");  // cut to the buffer
  EXPECT_STREQ(longText,
               "Please check your Internet connection and/or your Tintora account settings in Preferences > Tintora.");
  EXPECT_EQ(level, 2);
  reinterpret_cast<TNServiceStatus>(s[8])(shortText, 8, longText, 200, &level, 1);
  int broadcasts = 0;
  for (const auto& b : host.broadcasts) broadcasts += b == kTNConnStatNotifier;
  // Two status calls produce one connection-status broadcast, because only the change to this
  // status is sent.
  EXPECT_EQ(broadcasts, 1);  // only a change of status is broadcast
  EXPECT_EQ(reinterpret_cast<TNServiceConnect>(s[0])("", "pw", "https://x", "", nullptr), 16);  // no resources
  EXPECT_EQ(reinterpret_cast<TNServiceNoArgument>(s[2])(), 0);
  // A null library name returns 16.
  EXPECT_EQ(reinterpret_cast<TNServiceSyncOne>(s[6])(nullptr, nullptr), 16);
}

}  // namespace
