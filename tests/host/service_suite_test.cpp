// The service suite as a sibling plug-in calls it: the real module in the host
// emulator, logged in to the real service emulator on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "REUSE/files.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "host_test_support.h"
#include "hostemu/Host.h"
#include "service/rest.h"

namespace {

using host_test::ModuleOptions;
using host_test::ScopedEnv;
using host_test::TempDir;

// Two fixed ids, used both as library ids in the emulator's list and as book names in the data
// tree.
const char* const kSpot = "0b7c2a52-5c1d-4b8e-9a55-1e2f3a4b5c6d";
const char* const kBrand = "1c8d3b63-6d2e-4c9f-8b66-2f3a4b5c6d7e";

// Collects every progress text; a null text is stored as empty, and returning 0 lets the sync go
// on.
std::vector<std::string> g_progress;
int32_t Progress(int32_t, const char* text) {
  g_progress.push_back(text ? text : "");
  return 0;
}

// Each test builds its own documents folder and data tree and generates one library file with six
// inks. It writes an account whose password digest the emulator checks, and lists both library
// ids, which point at that same file. It then starts the emulator and loads the module into the
// host.
struct ServiceSuite : ::testing::Test {
  ServiceSuite() {
    g_progress.clear();
    env.Set("TINTORA_COMMON_DOCUMENTS", dir.Path());
    std::filesystem::create_directories(Tree());
    std::string libs = dir.Path() + "/libs";
    std::filesystem::create_directories(libs);
    auto gen = tintora_test::Run({"--inks", "6", "--out", libs + "/a.cxf", "--name", "Spot Colors", "--seed", "3"},
                                 "", "tintora-libgen");
    EXPECT_EQ(gen.status, 0) << gen.err;
    std::string digest;
    // The stored digest is computed the same way the login password is checked, so "secret13" is
    // the only password accepted.
    Tintora::Session::PasswordDigest("secret13", digest);
    EXPECT_TRUE(km::WriteFileAtomically(dir.Path() + "/accounts.res",
                                        "[user designer]\ndigest=\t" + digest + "\nerror=\t0\n"));
    std::string list;
    for (const char* id : {kSpot, kBrand})
      list += std::string("[library ") + id + "]\nname=\t" + (id == kSpot ? "Spot Colors" : "Brand Inks") +
              "\nstatus=\t1\nrevision=\t1\ncreated=\t2026-01-05\nmodified=\t2026-03-01\nfile=\ta.cxf\n";
    EXPECT_TRUE(km::WriteFileAtomically(libs + "/libraries.res", list));
    // Port 0 lets the system choose a free port, and Url reads the real address back from the
    // emulator.
    emulator = std::make_unique<tintora_test::EmulatorProcess>(std::vector<std::string>{
        "--port", "0", "--accounts", dir.Path() + "/accounts.res", "--libraries", libs});
    EXPECT_TRUE(emulator->Running()) << emulator->Errors();

    std::string error;
    EXPECT_NE(host.LoadModule(host_test::ModulePath(), &error), nullptr) << error;
    host.Startup();
    host.ApplicationStarted();
    // The suite is kept for the whole test and given back in the destructor only if it was
    // acquired.
    service = host.Acquire<TNSlot>(kTNServiceSuite, kTNServiceSuiteVersion);
    EXPECT_NE(service, nullptr);
  }
  // Members are destroyed in reverse order, so host is gone before the emulator stops and the
  // emulator stops before the folder is removed.
  ~ServiceSuite() override {
    if (service) host.ReleaseSuite(kTNServiceSuite, kTNServiceSuiteVersion);
    host.ApplicationShutdown();
    host.Shutdown();
  }
  std::string Tree() const { return dir.Path() + "/Tintora/km_data_cms_pinetta_v010"; }
  std::string Url() const { return "http://" + emulator->Address(); }
  // Logs in as the account written above, against the running emulator.
  int32_t Connect(const char* password = "secret13") {
    return reinterpret_cast<TNServiceConnect>(service[0])("designer", password, Url().c_str(), "", nullptr);
  }
  int32_t SyncOne(const char* library) { return reinterpret_cast<TNServiceSyncOne>(service[6])(library, &Progress); }
  // The library name is written into a 64-byte buffer and copied out, and the status code is
  // returned.
  int32_t Library(int32_t index, std::string* name) {
    char text[64] = "";
    int32_t code = reinterpret_cast<TNServiceLibrary>(service[7])(index, text, sizeof text);
    *name = text;
    return code;
  }

  ScopedEnv env;
  TempDir dir;
  std::unique_ptr<tintora_test::EmulatorProcess> emulator;
  hostemu::Host host{ModuleOptions()};
  const TNSlot* service = nullptr;
};

// A wrong password maps to 5. A port where nothing listens maps to 16, and a correct login maps to
// 0.
TEST_F(ServiceSuite, ConnectMapsTheLoginResult) {
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Connect("wrong"), 5);
  EXPECT_EQ(reinterpret_cast<TNServiceConnect>(service[0])("designer", "secret13", "http://127.0.0.1:1", "", nullptr),
            16);  // no connection
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(reinterpret_cast<TNServiceNoArgument>(service[1])(), 0);
}

TEST_F(ServiceSuite, SyncOneDownloadsIntoAWriteProtectedBook) {
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(Connect(), 0);
  // Both libraries are in the cloud only.
  std::string name;
  EXPECT_EQ(Library(0, &name), 8);
  // Index 2 equals the count of two libraries, so it returns 10.
  EXPECT_EQ(Library(2, &name), 10);

  // The sync writes a book named after the library id into the tree. It is type 2, write-protected
  // and holds inks, while the other id gets no book.
  ASSERT_EQ(SyncOne("Spot Colors"), 0);
  EXPECT_FALSE(g_progress.empty());
  TIDB_Context ctx = TIDB_OpenLibrary(Tree());
  ASSERT_TRUE(ctx);
  bool found = false;
  for (const auto& b : ctx->Database().ListBooks()) {
    if (b.name != kSpot) continue;
    found = true;
    EXPECT_EQ(b.type, 2);
    EXPECT_TRUE(b.writeProtected);
    EXPECT_GT(b.inks, 0);
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(TIDB_BookExists(ctx, kBrand));
  // The statuses are read again after a sync: one current, one in the cloud only.
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < 2; ++i) codes.push_back(Library(i, &name));
  // The codes are sorted, so the check does not depend on the order in which the two libraries are
  // listed.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 8}));
}

TEST_F(ServiceSuite, SyncOfAnUnlistedLibraryDownloadsNothing) {
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(Connect(), 0);
  // A null name returns 16, and neither id gets a book in the tree.
  EXPECT_EQ(SyncOne("No Such Library"), 0);  // not listed: dropped from the cache
  EXPECT_EQ(SyncOne(nullptr), 16);
  TIDB_Context ctx = TIDB_OpenLibrary(Tree());
  EXPECT_FALSE(TIDB_BookExists(ctx, kSpot));
  EXPECT_FALSE(TIDB_BookExists(ctx, kBrand));
}

// Both logins must end at shutdown. The log is cleared just before, so only the shutdown lines are
// counted, and two end lines are expected.
TEST_F(ServiceSuite, ShutdownEndsEveryLogin) {
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(Connect(), 0);  // unchanged: counted, no new session
  host.ReleaseSuite(kTNServiceSuite, kTNServiceSuiteVersion);
  service = nullptr;
  host.log.clear();
  host.ApplicationShutdown();
  // The client's entry lines, forwarded to the diagnostics suite: one end per login.
  std::size_t ends = 0;
  for (const auto& line : host.log) ends += line.source == "VoskKernelTN" && line.text == "API - Tintora_End()";
  EXPECT_EQ(ends, 2u);
}

TEST_F(ServiceSuite, ClientErrorsReachTheDiagnosticsSuite) {
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Connect("wrong"), 5);
  bool logged = false;
  // The error text from a failed login reaches the host log under the ERROR category.
  for (const auto& line : host.log) logged |= line.category == "ERROR" && line.text == "Wrong ID or password";
  EXPECT_TRUE(logged);
}

// A synced book is found through the ink book suite and reported as a library book. After service
// slot 1 it is no longer found. A new Connect lists it again without another sync.
TEST_F(ServiceSuite, LibraryBooksShowOnlyWhileLoggedIn) {
  ASSERT_NE(service, nullptr);
  auto* ink = host.Acquire<TNSlot>(kTNInkBookSuite, kTNInkBookSuiteVersion);
  ASSERT_NE(ink, nullptr);
  auto listed = [&] { return reinterpret_cast<TNFindInkBook>(ink[3])(kSpot) >= 0; };
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(SyncOne("Spot Colors"), 0);
  EXPECT_TRUE(listed());
  EXPECT_EQ(reinterpret_cast<TNIsLibraryBook>(ink[23])(reinterpret_cast<TNFindInkBook>(ink[3])(kSpot)), 1);
  EXPECT_EQ(reinterpret_cast<TNServiceNoArgument>(service[1])(), 0);
  EXPECT_FALSE(listed());
  ASSERT_EQ(Connect(), 0);
  EXPECT_TRUE(listed());
  // The ink book suite is given back here because the destructor releases only the service suite.
  host.ReleaseSuite(kTNInkBookSuite, kTNInkBookSuiteVersion);
}

}  // namespace
