// tintora service against the service emulator on loopback, with libraries
// from the generator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "REUSE/files.h"
#include "REUSE/rdb.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "service/rest.h"

namespace {

namespace fs = std::filesystem;
using tintora_test::EmulatorProcess;

const char* const kLibA = "0b7c2a52-5c1d-4b8e-9a55-1e2f3a4b5c6d";
const char* const kLibB = "1c8d3b63-6d2e-4c9f-8b66-2f3a4b5c6d7e";
const char* const kLibC = "2d9e4c74-7e3f-4da0-9c77-3a4b5c6d7e8f";

std::string Digest(const std::string& password) {
  std::string d;
  Tintora::Session::PasswordDigest(password, d);
  return d;
}

struct Lib {
  std::string id, name;
  int status = 1, revision = 1;
  std::string fault;
  std::string file = "a.cxf";
};

class ServiceCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device rd;
    shared_ = fs::temp_directory_path() / ("tintora_service_cli_lib_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(shared_);
    auto a = tintora_test::Run({"--inks", "12", "--tints", "5", "--out", (shared_ / "a.cxf").string(), "--name",
                                "Spot Colors", "--seed", "3"},
                               "", "tintora-libgen");
    ASSERT_EQ(a.status, 0) << a.err;
    auto b = tintora_test::Run({"--inks", "6", "--out", (shared_ / "b.cxf").string(), "--seed", "4"}, "",
                               "tintora-libgen");
    ASSERT_EQ(b.status, 0) << b.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(shared_, ec);
  }

  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("tintora_service_cli_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "libs");
    fs::copy_file(shared_ / "a.cxf", dir / "libs" / "a.cxf");
    fs::copy_file(shared_ / "b.cxf", dir / "libs" / "b.cxf");
    std::string accounts = "[user designer]\ndigest=\t" + Digest("secret13") + "\nerror=\t0\n" +
                           "[user other]\ndigest=\t" + Digest("pw") + "\nerror=\t0\n" +
                           "[user expired]\ndigest=\t" + Digest("pw") + "\nerror=\t4\n" +
                           "[user locked]\ndigest=\t" + Digest("pw") + "\nerror=\t6\n";
    ASSERT_TRUE(km::WriteFileAtomically((dir / "accounts.res").string(), accounts));
    libs = {{kLibA, "Spot Colors", 1, 1, "", "a.cxf"}, {kLibB, "Brand Inks", 1, 2, "", "b.cxf"}};
    WriteLibraries();
    ASSERT_EQ(T({"data-tree", "install"}).status, 0);
    StartEmulator();
  }
  void StartEmulator(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", "0", "--accounts", (dir / "accounts.res").string(), "--libraries",
                                  (dir / "libs").string(), "--log"};
    args.insert(args.end(), extra.begin(), extra.end());
    emulator.reset();
    emulator = std::make_unique<EmulatorProcess>(args);
    ASSERT_TRUE(emulator->Running()) << emulator->Errors();
  }
  // How many requests of `path` the emulator has answered since the last call.
  int Requests(const std::string& path) {
    std::string log = emulator->Errors();
    int n = 0;
    for (std::size_t at = log.find(path, seen_); at != std::string::npos; at = log.find(path, at + 1)) ++n;
    seen_ = log.size();
    return n;
  }
  std::size_t seen_ = 0;
  void TearDown() override {
    emulator.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void WriteLibraries() {
    std::string text;
    for (const Lib& l : libs) {
      text += "[library " + l.id + "]\nname=\t" + km::rdb::EncodeText(l.name) + "\nstatus=\t" + std::to_string(l.status) +
              "\nrevision=\t" + std::to_string(l.revision) + "\ncreated=\t2026-01-05\nmodified=\t2026-03-01\nfile=\t" +
              l.file + "\n";
      if (!l.fault.empty()) text += "fault=\t" + l.fault + "\n";
    }
    ASSERT_TRUE(km::WriteFileAtomically((dir / "libs" / "libraries.res").string(), text));
  }

  std::string Url() const { return "http://" + emulator->Address(); }

  tintora_test::Result T(std::vector<std::string> args) {
    args.insert(args.begin(), {"--documents", dir.string()});
    return tintora_test::Run(args);
  }
  // A service command as `user` with `password` (through a password file).
  tintora_test::Result S(std::vector<std::string> args, const std::string& user = "designer",
                         const std::string& password = "secret13", std::string server = "") {
    std::string pwFile = (dir / "pw").string();
    km::WriteFileAtomically(pwFile, password + "\n");
    args.insert(args.begin(), "service");
    for (const std::string& a : std::vector<std::string>{"--server", server.empty() ? Url() : server, "--user", user,
                                                          "--password-file", pwFile})
      args.push_back(a);
    return T(args);
  }

  static std::vector<std::vector<std::string>> Rows(const std::string& out) { return tintora_test::SplitRows(out); }
  // name -> state from `service libraries`.
  std::map<std::string, std::string> States() {
    auto r = S({"libraries"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> m;
    for (auto& row : Rows(r.out))
      if (row.size() == 4) m[row[1]] = row[0];
    return m;
  }

  fs::path Tree() const { return dir / "Tintora" / "km_data_cms_pinetta_v010"; }
  fs::path CachePath() const { return Tree() / "w" / "tintora" / "TintoraCache.res"; }
  fs::path BookPath(const std::string& id) const { return Tree() / "w" / "idb" / "inks" / (id + ".json"); }
  std::string Cache() const { return km::ReadFile(CachePath().string()).value_or(""); }
  std::string Book(const std::string& id) const { return km::ReadFile(BookPath(id).string()).value_or(""); }

  static fs::path shared_;
  fs::path dir;
  std::vector<Lib> libs;
  std::unique_ptr<EmulatorProcess> emulator;
};

fs::path ServiceCli::shared_;

TEST_F(ServiceCli, LoginResults) {
  struct Case {
    std::string user, password, server;
    int code;
  } cases[] = {
      {"designer", "secret13", "", 0},
      {"expired", "pw", "", 2},
      {"locked", "pw", "", 4},
      {"designer", "wrong", "", 5},
      {"designer", "", "", 5},
      {"designer", "secret13", "-", 5},  // no server
      {"other", "pw", "", 1},            // the cache remembers designer
      {"designer", "secret13", "http://127.0.0.1:1", 16},
  };
  for (const auto& c : cases) {
    std::string server = c.server == "-" ? std::string() : c.server;
    std::vector<std::string> args{"service", "login", "--user", c.user, "--server", server.empty() && c.server != "-" ? Url() : server};
    km::WriteFileAtomically((dir / "pw").string(), c.password);
    args.push_back("--password-file");
    args.push_back((dir / "pw").string());
    auto r = T(args);
    auto rows = Rows(r.out);
    ASSERT_FALSE(rows.empty()) << c.user << " " << r.err;
    EXPECT_EQ(rows[0][0], std::to_string(c.code)) << c.user << " " << r.err;
    EXPECT_EQ(r.status, c.code == 0 || c.code == 1 ? 0 : 1) << c.user;
    // The password never shows up.
    if (c.password == "secret13") {
      EXPECT_EQ(r.out.find(c.password), std::string::npos);
      EXPECT_EQ(r.err.find(c.password), std::string::npos);
    }
  }
  EXPECT_NE(Cache().find("userid=\tdesigner"), std::string::npos) << Cache();
}

TEST_F(ServiceCli, EntryLineMasksThePassword) {
  setenv("TINTORA_DEBUG", "1", 1);
  auto r = S({"login"});
  unsetenv("TINTORA_DEBUG");
  EXPECT_NE(r.err.find("API - Tintora_Init(designer,********,"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret13"), std::string::npos);
}

TEST_F(ServiceCli, StatesSyncAndRevisions) {
  libs.push_back({kLibC, "Retired", 2, 1, "", "b.cxf"});
  WriteLibraries();
  auto st = States();
  EXPECT_EQ(st["Spot Colors"], "3");
  EXPECT_EQ(st["Brand Inks"], "3");
  EXPECT_EQ(st["Retired"], "2");

  // One library.
  auto one = S({"sync", "--library", "Spot Colors"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(Book(kLibA).find("Spot Colors"), std::string::npos);
  EXPECT_TRUE(Book(kLibB).empty());
  EXPECT_NE(Cache().find(std::string("[library ") + kLibA + "]"), std::string::npos) << Cache();
  st = States();
  EXPECT_EQ(st["Spot Colors"], "0");
  EXPECT_EQ(st["Brand Inks"], "3");

  // All (the retired one is not downloadable).
  libs.pop_back();
  WriteLibraries();
  auto all = S({"sync"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_FALSE(Book(kLibB).empty());
  std::string cache = Cache();
  EXPECT_NE(cache.find(std::string("[library ") + kLibA + "]\nlibraryId=\t" + kLibA + "\nlibraryName=\tSpot Colors\nVersion=\t1"),
            std::string::npos)
      << cache;
  EXPECT_NE(cache.find(std::string("[library ") + kLibB + "]"), std::string::npos);
  // Write-protected type-2 books.
  auto books = T({"book", "list"});
  for (const char* id : {kLibA, kLibB}) {
    bool listed = false;
    for (auto& row : Rows(books.out))
      if (!row.empty() && row[0] == id) {
        listed = true;
        ASSERT_GE(row.size(), 5u);
        EXPECT_EQ(row[2], "2") << id;  // book type
        EXPECT_EQ(row[4], "1") << id;  // write-protected
      }
    EXPECT_TRUE(listed) << id << books.out << books.err;
  }

  // A raised revision: state 1, then downloaded again.
  libs[0].revision = 5;
  WriteLibraries();
  EXPECT_EQ(States()["Spot Colors"], "1");
  auto before = fs::last_write_time(BookPath(kLibA));
  auto again = S({"sync"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(Cache().find("Version=\t5"), std::string::npos);
  EXPECT_NE(fs::last_write_time(BookPath(kLibA)), before);
  EXPECT_EQ(States()["Spot Colors"], "0");
  // Its own earlier book is no clash: the name stays without a suffix.
  bool plain = false;
  for (auto& row : Rows(T({"book", "list"}).out)) plain |= row.size() > 1 && row[0] == kLibA && row[1] == "Spot Colors";
  EXPECT_TRUE(plain);

  // Gone from the service: state 2; syncing it by name removes book and entry.
  libs.erase(libs.begin());
  WriteLibraries();
  EXPECT_EQ(States()["Spot Colors"], "2");
  auto gone = S({"sync", "--library", "Spot Colors"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_FALSE(fs::exists(BookPath(kLibA)));
  EXPECT_EQ(Cache().find(kLibA), std::string::npos);

  // Clearing: books and entries go, the user stays.
  auto clear = S({"clear-cache", "--all"});
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_FALSE(fs::exists(BookPath(kLibB)));
  EXPECT_EQ(Cache(), "[General]\nuserid=\tdesigner\n");
}

TEST_F(ServiceCli, FaultsLeaveBooksAndCacheIntact) {
  ASSERT_EQ(S({"sync"}).status, 0);
  const std::string book = Book(kLibA), cache = Cache();
  ASSERT_FALSE(book.empty());
  for (const char* fault : {"drop", "truncate", "wrong-length", "500", "404", "delay"}) {
    libs[0].fault = fault;
    libs[0].revision += 1;
    WriteLibraries();
    auto r = S({"sync"});
    if (std::string(fault) == "delay") {
      // Slow, but a whole library: it arrives.
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << fault;
    if (std::string(fault) == "truncate")
      EXPECT_NE(r.err.find("There was a problem unzipping the CxF file"), std::string::npos) << r.err;
    else
      EXPECT_NE(r.err.find("There was a problem downloading the CxF file"), std::string::npos) << fault << r.err;
    EXPECT_EQ(Book(kLibA), book) << fault;
    EXPECT_EQ(Cache(), cache) << fault;
    struct stat s {};
    ASSERT_EQ(stat(BookPath(kLibA).c_str(), &s), 0);
  }
}

TEST_F(ServiceCli, NoListMeansNothingRemoved) {
  ASSERT_EQ(S({"sync"}).status, 0);
  const std::string cache = Cache();
  emulator->Stop();
  auto r = S({"sync"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(fs::exists(BookPath(kLibA)));
  EXPECT_TRUE(fs::exists(BookPath(kLibB)));
  EXPECT_EQ(Cache(), cache);
}

}  // namespace

namespace {

TEST_F(ServiceCli, NameClashGetsTheKiroSuffix) {
  ASSERT_EQ(T({"cxf", "import", (dir / "libs" / "a.cxf").string(), "--book", "Spot Colors"}).status, 0);
  auto r = S({"sync", "--library", "Spot Colors"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto books = T({"book", "list"});
  std::map<std::string, std::string> gui;
  for (auto& row : Rows(books.out))
    if (row.size() > 1) gui[row[0]] = row[1];
  EXPECT_EQ(gui[kLibA], "Spot Colors (KIRO)") << books.out;
  EXPECT_EQ(gui["Spot Colors"], "Spot Colors");
  // A new revision keeps the suffix and the user's book.
  libs[0].revision = 2;
  WriteLibraries();
  ASSERT_EQ(S({"sync"}).status, 0);
  books = T({"book", "list"});
  gui.clear();
  for (auto& row : Rows(books.out))
    if (row.size() > 1) gui[row[0]] = row[1];
  EXPECT_EQ(gui[kLibA], "Spot Colors (KIRO)");
  EXPECT_EQ(gui["Spot Colors"], "Spot Colors");
}

}  // namespace

namespace {

// Identifier and revision beside each state: the cloud's for what is newer
// there, this machine's cache for the rest.
TEST_F(ServiceCli, LibrariesCarryIdentifierAndRevision) {
  auto rows = [&] {
    std::map<std::string, std::vector<std::string>> m;
    auto r = S({"libraries"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto& row : Rows(r.out))
      if (row.size() == 4) m[row[1]] = row;
    return m;
  };
  auto before = rows();
  EXPECT_EQ(before["Brand Inks"], (std::vector<std::string>{"3", "Brand Inks", kLibB, "2"}));
  ASSERT_EQ(S({"sync"}).status, 0);
  libs[1].revision = 7;
  WriteLibraries();
  auto after = rows();
  EXPECT_EQ(after["Spot Colors"], (std::vector<std::string>{"0", "Spot Colors", kLibA, "1"}));
  EXPECT_EQ(after["Brand Inks"], (std::vector<std::string>{"1", "Brand Inks", kLibB, "7"}));
}

// The account's books are placed only once logged in; the user's own books always.
TEST_F(ServiceCli, DocumentsReachLibraryBooksThroughALogin) {
  ASSERT_EQ(S({"sync", "--library", "Spot Colors"}).status, 0);
  std::string doc = (dir / "art.tdoc").string();
  ASSERT_EQ(T({"doc", "new", doc}).status, 0);
  auto inks = Rows(T({"book", "show", kLibA}).out);
  ASSERT_FALSE(inks.empty());
  ASSERT_GE(inks[0].size(), 4u);
  const std::string ink = inks[0][3];

  auto offline = T({"doc", "place", doc, kLibA, ink});
  EXPECT_EQ(offline.status, 1);
  EXPECT_NE(offline.err.find("no ink book named"), std::string::npos) << offline.err;

  km::WriteFileAtomically((dir / "pw").string(), "secret13\n");
  const std::vector<std::string> account{"--server", Url(), "--user", "designer", "--password-file",
                                         (dir / "pw").string()};
  std::vector<std::string> place{"doc", "place", doc, kLibA, ink};
  place.insert(place.end(), account.begin(), account.end());
  auto online = T(place);
  ASSERT_EQ(online.status, 0) << online.err;
  EXPECT_EQ(Rows(online.out).at(0).at(0), ink);

  std::vector<std::string> wrong{"doc", "find", doc, ink, "--server", Url(), "--user", "designer"};
  setenv("TINTORA_PASSWORD", "wrong", 1);
  auto refused = T(wrong);
  unsetenv("TINTORA_PASSWORD");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("login failed: wrong ID or password"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Wrong ID or password"), std::string::npos) << refused.err;  // the service's own line
}

// Without an account the cache is cleared all the same and keeps its user.
TEST_F(ServiceCli, ClearingWithoutALoginKeepsTheUser) {
  ASSERT_EQ(S({"sync"}).status, 0);
  auto r = T({"service", "clear-cache"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Rows(r.out).at(0).at(0), "0");
  EXPECT_FALSE(fs::exists(BookPath(kLibA)));
  EXPECT_EQ(Cache(), "[General]\nuserid=\tdesigner\n");
}

}  // namespace

namespace {

// Library names with comment characters, quotes and blank runs are cached as
// they are listed: the libraries sync to state 0, stay there, and leave one
// book each.
TEST_F(ServiceCli, LibrariesWithAnyNameSyncToUpToDate) {
  libs[0].name = "Spot; Colors #1";
  libs[1].name = "  He said \"hi\";  100% #2";
  WriteLibraries();
  auto r = S({"sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto st = States();
  EXPECT_EQ(st["Spot; Colors #1"], "0");
  EXPECT_EQ(st["  He said \"hi\";  100% #2"], "0");
  auto before = fs::last_write_time(BookPath(kLibA));
  ASSERT_EQ(S({"sync"}).status, 0);
  EXPECT_EQ(fs::last_write_time(BookPath(kLibA)), before);  // up to date: not downloaded again
  int books = 0;
  for (auto& row : Rows(T({"book", "list"}).out)) books += row.size() > 2 && row[2] == "2";
  EXPECT_EQ(books, 2);
}

// A library withdrawn from the account loses its book (its cache entry
// stays); when the service lists it again, it is downloaded again.
TEST_F(ServiceCli, WithdrawnLibraryThatReturnsIsDownloadedAgain) {
  ASSERT_EQ(S({"sync"}).status, 0);
  Lib a = libs[0];
  libs.erase(libs.begin());
  WriteLibraries();
  ASSERT_EQ(S({"sync"}).status, 0);
  EXPECT_FALSE(fs::exists(BookPath(kLibA)));
  EXPECT_EQ(States()["Spot Colors"], "2");
  libs.insert(libs.begin(), a);
  WriteLibraries();
  EXPECT_EQ(States()["Spot Colors"], "3");
  auto r = S({"sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(BookPath(kLibA)));
  EXPECT_EQ(States()["Spot Colors"], "0");
}

// A library listed but not available is no failure of the synchronisation;
// its identifier and revision are shown, and its local book stays.
TEST_F(ServiceCli, UnavailableListedLibraryDoesNotFailTheSync) {
  libs.push_back({kLibC, "Retired", 1, 4, "", "b.cxf"});
  WriteLibraries();
  ASSERT_EQ(S({"sync"}).status, 0);
  libs[2].status = 2;
  libs[2].revision = 5;
  libs.push_back({"3eaf5d85-8f40-4eb1-8d88-4b5c6d7e8f90", "Not Yet", 3, 1, "", "b.cxf"});
  WriteLibraries();
  auto r = S({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(BookPath(kLibC)));
  std::map<std::string, std::vector<std::string>> rows;
  for (auto& row : Rows(r.out))
    if (row.size() == 4) rows[row[1]] = row;
  EXPECT_EQ(rows["Retired"], (std::vector<std::string>{"2", "Retired", kLibC, "4"}));  // the local copy's revision
  EXPECT_EQ(rows["Not Yet"], (std::vector<std::string>{"2", "Not Yet", "3eaf5d85-8f40-4eb1-8d88-4b5c6d7e8f90", "1"}));
}

// One login per run: the module logs in; identifiers of what is not local
// come from one list request, not a second login.
TEST_F(ServiceCli, CommandsLogInOncePerRun) {
  libs[1].revision = 1;
  WriteLibraries();
  Requests("/User/DetailsXML");
  ASSERT_EQ(S({"libraries"}).status, 0);
  EXPECT_EQ(Requests("/User/DetailsXML"), 1);
  ASSERT_EQ(S({"sync", "--library", "Spot Colors"}).status, 0);
  EXPECT_EQ(Requests("/User/DetailsXML"), 1);
  ASSERT_EQ(S({"sync"}).status, 0);
  EXPECT_EQ(Requests("/User/DetailsXML"), 1);
}

// An account name holding the form's separators logs in: "&" and "=" are
// escaped like every other reserved byte, and the service reads them back.
TEST_F(ServiceCli, AccountNamesWithFormSeparatorsLogIn) {
  auto accounts = km::ReadFile((dir / "accounts.res").string());
  ASSERT_TRUE(accounts);
  ASSERT_TRUE(km::WriteFileAtomically((dir / "accounts.res").string(),
                                      *accounts + "[user R&D=Color+Print]\ndigest=\t" + Digest("s&=+") + "\n"));
  auto r = S({"login"}, "R&D=Color+Print", "s&=+");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(Rows(r.out).empty());
  EXPECT_EQ(Rows(r.out)[0][0], "0");
}

// Spoiled REST replies of the service (an error page, a list that is no XML,
// a list cut short, a list slower than the client waits, user details that
// are no XML) leave books and cache as they were.
TEST_F(ServiceCli, RestFaultsLeaveBooksAndCacheAsTheyWere) {
  StartEmulator({"--slow-ms", "4000"});
  setenv("TINTORA_REQUEST_TIMEOUT_MS", "1500", 1);
  ASSERT_EQ(S({"sync"}).status, 0);
  const std::string bookA = Book(kLibA), bookB = Book(kLibB), cache = Cache();
  libs[0].revision = 9;  // there is something new: a sync that could would change the books
  WriteLibraries();
  auto accounts = km::ReadFile((dir / "accounts.res").string()).value_or("");
  for (const char* fault : {"list-500", "list-malformed", "list-truncated", "list-slow", "details-malformed"}) {
    SCOPED_TRACE(fault);
    std::string spoiled = accounts;
    spoiled.insert(spoiled.find("[user other]"), std::string("fault=\t") + fault + "\n");
    ASSERT_TRUE(km::WriteFileAtomically((dir / "accounts.res").string(), spoiled));
    const bool details = std::string(fault) == "details-malformed";
    if (details) {
      // The user details are not read further: the login stands; nothing new, nothing changed.
      libs[0].revision = 1;
      WriteLibraries();
    }
    auto r = S({"sync"});
    EXPECT_EQ(r.status, details ? 0 : 1) << r.err;
    EXPECT_EQ(Book(kLibA), bookA);
    EXPECT_EQ(Book(kLibB), bookB);
    EXPECT_EQ(Cache(), cache);
    auto l = S({"libraries"});
    EXPECT_EQ(l.status, details ? 0 : 1) << l.err;
  }
  unsetenv("TINTORA_REQUEST_TIMEOUT_MS");
}

// Killed at any moment of a synchronisation, the program leaves the library's
// old book or its new one, never none, and never a book of neither.
TEST_F(ServiceCli, KilledSyncLeavesTheOldBookOrTheNew) {
  ASSERT_EQ(tintora_test::Run({"--inks", "400", "--tints", "11", "--out", (dir / "libs" / "big.cxf").string(),
                               "--name", "Spot Colors", "--seed", "8"},
                              "", "tintora-libgen")
                .status,
            0);
  ASSERT_EQ(S({"sync", "--library", "Spot Colors"}).status, 0);
  auto inks = [&] {
    auto r = T({"book", "list"});
    for (auto& row : Rows(r.out))
      if (row.size() == 6 && row[0] == kLibA) return std::stoi(row[5]);
    return -1;
  };
  int old = inks();
  ASSERT_EQ(old, 12);
  std::mt19937 rng(19);
  // A whole synchronisation of the big library, to spread the kills over it.
  libs[0].file = "big.cxf";
  libs[0].revision = 2;
  WriteLibraries();
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(S({"sync", "--library", "Spot Colors"}).status, 0);
  const int span = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  old = inks();
  ASSERT_EQ(old, 400);
  km::WriteFileAtomically((dir / "pw").string(), "secret13\n");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    libs[0].file = round % 2 ? "big.cxf" : "a.cxf";
    libs[0].revision += 1;
    WriteLibraries();
    const int fresh = round % 2 ? 400 : 12;
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string exe = tintora_test::BinDir() + "/tintora";
      std::vector<std::string> args{exe, "--documents", dir.string(), "service", "sync", "--library", "Spot Colors",
                                    "--server", Url(), "--user", "designer", "--password-file", (dir / "pw").string()};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    // Half of the kills anywhere, half once the import has begun (its
    // temporary book is on disk), where the book is written.
    const auto start = std::chrono::steady_clock::now();
    if (round % 4 >= 2)
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(span) &&
             !fs::exists(Tree() / "w" / "idb" / "inks" / "_tmp0_.json"))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::uniform_int_distribution<int> when(0, round % 4 >= 2 ? span / 2 : span + 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(when(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const int now = inks();
    EXPECT_TRUE(now == old || now == fresh) << "the book holds " << now << " inks, before " << old << ", new " << fresh;
    // A complete synchronisation puts everything right, and no temporary book is left.
    ASSERT_EQ(S({"sync", "--library", "Spot Colors"}).status, 0);
    EXPECT_EQ(inks(), fresh);
    EXPECT_EQ(T({"book", "list"}).out.find("_tmp"), std::string::npos);
    old = fresh;
  }
}

}  // namespace
