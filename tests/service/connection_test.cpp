// Login, the log channel, service error replies, the cache file and the
// palette list against a scripted service on 127.0.0.1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "CxF/LibraryGenerator.h"
#include "../random_names.h"
#include "REUSE/files.h"
#include "service/Tintora.h"
#include "test_servers.h"

namespace {

using service_test::TempDir;
using service_test::TestServer;

// Each row pairs a service reply with the code and text ParseServiceError must give. An empty or
// non-error reply is 0 with "No Error", and a non-numeric code is -1. A missing ErrorText gives
// "Unknown Error", and text without its closing tag is still taken to the end of the reply.
TEST(ParseServiceError, Table) {
  struct Case {
    const char* reply;
    int code;
    const char* text;
  } cases[] = {
      {"", 0, "No Error"},
      {"<User><UserID>x</UserID></User>", 0, "No Error"},
      {"<Error><ErrorCode>abc</ErrorCode></Error>", -1, "Unknown Error"},
      {"<Error><ErrorCode>7</ErrorCode><ErrorText>Bad</ErrorText></Error>", 7, "Bad"},
      {"<Error><ErrorCode>11</ErrorCode></Error>", 11, "Unknown Error"},
      {"<Error><ErrorCode>4</ErrorCode><ErrorText>cut off", 4, "cut off"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ParseServiceError(c.reply, text), c.code) << c.reply;
    EXPECT_EQ(text, c.text) << c.reply;
  }
}

// The notifier lambda captures nothing, so the count it raises has to live outside it.
int g_notified = 0;

TEST(ConnectionStatus, TextsAndNotification) {
  struct Case {
    int status, level;
    const char* shortText;
  } cases[] = {{0, 0, "Connection OK"}, {5, 2, "No connection"}, {6, 2, "No connection"},
               {7, 1, "Update required"}, {9, 2, "No libraries"}, {16, 2, "No connection"}};
  // Statuses 5, 6 and 16 share the short text "No connection" at level 2; of these cases only 7 is
  // level 1.
  for (const auto& c : cases) {
    int level = -1;
    char shortText[64], longText[256];
    ASSERT_EQ(Tintora_Get_ConnectionStatusTexts(c.status, &level, shortText, sizeof shortText, longText,
                                                sizeof longText),
              0);
    EXPECT_EQ(level, c.level);
    EXPECT_STREQ(shortText, c.shortText);
  }
  // An 8-byte buffer holds seven characters plus the terminator, so "Update required" comes back
  // cut to "Update " rather than failing. Null level and long-text pointers are accepted.
  char cut[8];
  ASSERT_EQ(Tintora_Get_ConnectionStatusTexts(7, nullptr, cut, sizeof cut, nullptr, 0), 0);
  EXPECT_STREQ(cut, "Update ");
  // Status 3 has no texts, so the call gives -1 and writes nothing.
  EXPECT_EQ(Tintora_Get_ConnectionStatusTexts(3, nullptr, nullptr, 0, nullptr, 0), -1);
  // Only a change is broadcast.
  Tintora_Set_StatusNotifier([](int) { ++g_notified; });
  // Two notifications come from 9, 9, 0: the first 9 differs from the state before, the repeated 9
  // changes nothing, and the 0 is a change again.
  Tintora_Report_ConnectionStatus(9);
  Tintora_Report_ConnectionStatus(9);
  Tintora_Report_ConnectionStatus(0);
  EXPECT_EQ(g_notified, 2);
  Tintora_Set_StatusNotifier(nullptr);
  // A negative init result maps to a status: -5 to 5, -6 to 6 and -9 to 16.
  EXPECT_EQ(Tintora_Evaluate_ConnectionStatus(-5), 5);
  EXPECT_EQ(Tintora_Evaluate_ConnectionStatus(-6), 6);
  EXPECT_EQ(Tintora_Evaluate_ConnectionStatus(-9), 16);
}

// Every line passed to the log hook, with its kind: error lines arrive as kind 1 and debug lines
// as kind 0.
std::vector<std::pair<int, std::string>> g_lines;
void Hook(int kind, const char* text) {
  g_lines.emplace_back(kind, text);
}

// A service whose replies the test sets.
class ScriptedService : public ::testing::Test {
 protected:
  // Each handler locks m because the server answers on its own threads while the test body changes
  // the scripted replies.
  void SetUp() override {
    server->Post(R"(/3/User/DetailsXML)", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> l(m);
      ++detailsCalls;
      r.set_content(details, "text/xml");
    });
    server->Post(R"(/3/Palette/ListXML/)", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> l(m);
      if (listStatus != 200) r.status = listStatus;
      r.set_content(list, "text/xml");
    });
    server->Post(R"(/3/Palette/ListCXFGZ/(.*))", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> l(m);
      r.set_content(cxfReply, "text/xml");
    });
    server->Get(R"(/file)", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> l(m);
      r.set_content(file, "application/gzip");
    });
    // The server is started before the library is opened and before any login, so every Login in
    // the tests finds it answering.
    server.Start();
    ctx = TIDB_OpenLibrary(dir.Sub("tree"));
    // Log lines go only to the hook, and TINTORA_DEBUG is cleared so each test starts with debug
    // lines off.
    Tintora_Set_LogOutput(nullptr);
    Tintora_Set_LogHook(Hook);
    g_lines.clear();
    unsetenv("TINTORA_DEBUG");
  }
  // Logins are counted, so End is called until none remains. The log output goes back to stdout so
  // later tests print again.
  void TearDown() override {
    while (Tintora_LoggedIn()) Tintora_End();
    Tintora_Set_LogHook(nullptr);
    Tintora_Set_LogOutput(stdout);
    unsetenv("TINTORA_DEBUG");
  }
  // Passes the scripted server's URL. force is the last argument; as
  // RepeatedLoginSendsNothingAndCounts shows, it makes a login reach the service even with the
  // same user and password.
  int Login(const std::string& user, bool force = false, const std::string& password = "pw") {
    return Tintora_Init(ctx, user.c_str(), password.c_str(), server.Url().c_str(), "RUC-KRBHWQ", "", 0, "", "",
                        force);
  }
  // Builds one Palette element of a list reply. The name is placed as given, without escaping, so
  // tests can put entities into it.
  static std::string Palette(const std::string& id, const std::string& name, int status, int rev) {
    return "<Palette><PaletteOID>" + id + "</PaletteOID><Name>" + name + "</Name><Status>" +
           std::to_string(status) + "</Status><CreationDate>c</CreationDate><ModificationDate>m</ModificationDate>" +
           "<LibraryRevisionNumber>" + std::to_string(rev) + "</LibraryRevisionNumber></Palette>";
  }
  // The cache file of ctx as text, or an empty string when it cannot be read.
  std::string CacheText() { return km::ReadFile(Cache_Path(ctx)).value_or(""); }

  TempDir dir;
  TestServer server;
  TIDB_Context ctx;
  std::mutex m;
  int detailsCalls = 0;
  std::string details = "<User><UserID>a</UserID></User>";
  // The default list has one library whose name ends in two blanks.
  std::string list = "<Palettes>" + Palette("id1", "One  ", 1, 3) + "</Palettes>";
  int listStatus = 200;
  std::string cxfReply;
  std::string file;
};

TEST_F(ScriptedService, RepeatedLoginSendsNothingAndCounts) {
  ASSERT_EQ(Login("a"), 0);
  // A second login with the same user and password sends no details request, yet it still counts
  // toward the End calls at the end.
  ASSERT_EQ(Login("a"), 0);
  EXPECT_EQ(detailsCalls, 1);
  // Another password is a new login.
  ASSERT_EQ(Login("a", false, "pw2"), 0);
  EXPECT_EQ(detailsCalls, 2);
  // force sends the details request again although user and password are unchanged.
  ASSERT_EQ(Login("a", true, "pw2"), 0);
  EXPECT_EQ(detailsCalls, 3);
  ASSERT_EQ(Login("a", false, "pw2"), 0);
  // After these logins, one End is not enough to log out; a second one is.
  Tintora_End();
  EXPECT_TRUE(Tintora_LoggedIn());
  Tintora_End();
  EXPECT_FALSE(Tintora_LoggedIn());
}

// The list reply at login decides the result. Error 11 is an empty list and succeeds, an empty
// reply is -6, and codes 4, 6 and 7 give -2, -4 and -5 with a kind-1 line. Any other code is -1,
// with its number and text in the line.
TEST_F(ScriptedService, LoginOutcomes) {
  struct Case {
    const char* list;
    int result;
    const char* error;
  } cases[] = {
      {"<Error><ErrorCode>11</ErrorCode><ErrorText>none</ErrorText></Error>", 0, nullptr},
      {"", -6, nullptr},
      {"<Error><ErrorCode>4</ErrorCode></Error>", -2, "Password change required"},
      {"<Error><ErrorCode>6</ErrorCode></Error>", -4, "User locked out"},
      {"<Error><ErrorCode>7</ErrorCode></Error>", -5, "Wrong ID or password"},
      {"<Error><ErrorCode>99</ErrorCode><ErrorText>Odd</ErrorText></Error>", -1, "Initialization error 99: Odd"},
  };
  // force makes every case reach the service, and each case ends all its logins so the next one
  // starts logged out.
  for (const auto& c : cases) {
    list = c.list;
    g_lines.clear();
    EXPECT_EQ(Login("a", true), c.result) << c.list;
    EXPECT_EQ(Tintora_LoggedIn(), c.result == 0) << c.list;
    if (c.error) {
      ASSERT_FALSE(g_lines.empty());
      EXPECT_EQ(g_lines.back(), std::make_pair(1, std::string(c.error)));
    }
    while (Tintora_LoggedIn()) Tintora_End();
  }
  // An empty password gives -5 like a wrong one, an empty server URL gives -6, and a port with
  // nothing listening gives -9.
  EXPECT_EQ(Tintora_Init(ctx, "a", "", server.Url().c_str(), "X", "", 0, "", "", false), -5);
  EXPECT_EQ(Tintora_Init(ctx, "a", "pw", "", "X", "", 0, "", "", false), -6);
  std::string closed = "http://127.0.0.1:" + std::to_string(service_test::ClosedPort());
  EXPECT_EQ(Tintora_Init(ctx, "a", "pw", closed.c_str(), "X", "", 0, "", "", false), -9);
}

// Logging in as a user other than the cache's gives -7 yet leaves a login that TearDown must end.
// At debug level 1 the switch is logged as a kind-0 line.
TEST_F(ScriptedService, UserSwitchKeepsTheLoginAndLogsAtLevelOne) {
  ASSERT_EQ(Login("a"), 0);
  EXPECT_NE(CacheText().find("userid=\ta"), std::string::npos);
  Tintora_End();
  setenv("TINTORA_DEBUG", "1", 1);
  Tintora_Set_LogHook(Hook);
  g_lines.clear();
  EXPECT_EQ(Login("b"), -7);
  EXPECT_TRUE(Tintora_LoggedIn());
  bool logged = false;
  for (auto& [kind, text] : g_lines) {
    logged |= kind == 0 && text == "User switch (\"a\"->\"b\"): cache should be cleared";
    // The password "pw" must not appear in any line, debug or error.
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  }
  EXPECT_TRUE(logged);
}

// Cache_Set_LastUsed_UserId changes only the user and keeps the library entries with their ids and
// versions.
TEST_F(ScriptedService, SettingTheLastUserKeepsTheLibraries) {
  ASSERT_EQ(Login("a"), 0);
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "a", {"One", "Two"}, {"id1", "id2"}, {3, 4}), 0);
  ASSERT_EQ(Cache_Set_LastUsed_UserId("z"), 0);
  std::string user;
  std::vector<std::string> names, ids;
  std::vector<int> versions;
  ASSERT_EQ(Cache_Read_Cachefile(ctx, user, names, ids, versions), 0);
  EXPECT_EQ(user, "z");
  EXPECT_EQ(ids, (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(versions, (std::vector<int>{3, 4}));
  // The last user of the state goes into a cleared cache.
  EXPECT_EQ(Tintora_Clear_Cache(0), 0);
  EXPECT_EQ(CacheText(), "[General]\nuserid=\ta\n");
}

// TINTORA_DEBUG decides which lines reach the hook. Per the table, 2 gives the API lines,
// including Init with the password masked, and 4 adds the HLP lines. Unset, 0 and 5 give none of
// them.
TEST_F(ScriptedService, DebugLevels) {
  struct Case {
    const char* value;
    bool level1, level2, level4;
  } cases[] = {{nullptr, false, false, false}, {"2", true, true, false}, {"4", true, true, true},
               {"5", false, false, false}, {"0", false, false, false}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("TINTORA_DEBUG", c.value, 1);
    else
      unsetenv("TINTORA_DEBUG");
    Tintora_Set_LogHook(Hook);
    g_lines.clear();
    ASSERT_EQ(Login("a", true), 0);
    std::vector<std::string> names, ids, cd, md;
    std::vector<int> revs, sts;
    ASSERT_EQ(Tintora_Get_LibraryNamesAndIDs(names, ids, cd, md, revs, sts), 0);
    bool l1 = false, l2 = false, l4 = false;
    for (auto& [kind, text] : g_lines) {
      // rfind with position 0 tests for a prefix only.
      l1 |= text.rfind("API - Tintora_Init(a,********,", 0) == 0;
      l2 |= text == "API - Tintora_Get_LibraryNamesAndIDs()";
      l4 |= text.rfind("HLP - ", 0) == 0;
    }
    EXPECT_EQ(l1, c.level1) << (c.value ? c.value : "unset");
    EXPECT_EQ(l2, c.level2);
    EXPECT_EQ(l4, c.level4);
    while (Tintora_LoggedIn()) Tintora_End();
  }
  // Error lines always come.
  unsetenv("TINTORA_DEBUG");
  Tintora_Set_LogHook(Hook);
  g_lines.clear();
  // With debug unset, a failed connection still writes exactly one line, of kind 1.
  EXPECT_EQ(Tintora_Init(ctx, "a", "pw", ("http://127.0.0.1:" + std::to_string(service_test::ClosedPort())).c_str(),
                         "X", "", 0, "", "", false),
            -9);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], std::make_pair(1, std::string("No connection to server")));
}

// Palettes with status 0 are left out of the returned lists, yet Get_NumberOfLibraries counts all
// three. The trailing blanks of "One  " are trimmed.
TEST_F(ScriptedService, PaletteList) {
  ASSERT_EQ(Login("a"), 0);
  std::vector<std::string> names, ids, cd, md;
  std::vector<int> revs, sts;
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Palettes>" + Palette("id1", "One  ", 1, 3) + Palette("id0", "Hidden", 0, 1) +
           Palette("id2", "Two", 2, 1) + "</Palettes>";
  }
  ASSERT_EQ(Tintora_Get_LibraryNamesAndIDs(names, ids, cd, md, revs, sts), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(revs, (std::vector<int>{3, 1}));
  EXPECT_EQ(sts, (std::vector<int>{1, 2}));
  EXPECT_EQ(Tintora_Get_NumberOfLibraries(), 3);
  std::vector<int> states;
  ASSERT_EQ(Tintora_Get_SyncStatusOfLibraries(names, states), 0);
  EXPECT_EQ(states, (std::vector<int>{3, 2}));

  // A second palette without a name: -1, one entry in every list.
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Palettes>" + Palette("id1", "One", 1, 3) +
           "<Palette><PaletteOID>x</PaletteOID><Status>1</Status></Palette></Palettes>";
  }
  // The nameless palette makes the call fail with -1 but leaves the first palette's entries in the
  // lists, so -1 does not mean empty lists.
  ASSERT_EQ(Tintora_Get_LibraryNamesAndIDs(names, ids, cd, md, revs, sts), -1);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(revs.size(), 1u);
  EXPECT_EQ(sts.size(), 2u);  // the status is read before the name

  // A document type declaration is refused, entities and all.
  {
    std::lock_guard<std::mutex> l(m);
    list = "<?xml version=\"1.0\"?><!DOCTYPE Palettes [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Palettes>" +
           Palette("id1", "&x;", 1, 3) + "</Palettes>";
  }
  // A reply carrying a document type declaration is refused with -2 and leaves names empty.
  EXPECT_EQ(Tintora_Get_LibraryNamesAndIDs(names, ids, cd, md, revs, sts), -2);
  EXPECT_TRUE(names.empty());

  // Local and listed. A cache entry whose book is gone (removed while the
  // library was withdrawn) is in the cloud only.
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "a", {"One", "Gone"}, {"id1", "idg"}, {3, 1}), 0);
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Palettes>" + Palette("id1", "One", 1, 3) + "</Palettes>";
  }
  ASSERT_EQ(Tintora_Get_SyncStatusOfLibraries(names, states), 0);
  EXPECT_EQ(states, (std::vector<int>{3, 2}));
  // With the book present and the list at revision 3, id1 goes from state 3 to 0; once the list
  // shows revision 4, it becomes 1.
  ASSERT_EQ(TIDB_CreateBook(ctx, "id1", "One", 1, 4, 5, 2, true, nullptr), 0);
  ASSERT_EQ(Tintora_Get_SyncStatusOfLibraries(names, states), 0);
  // The names come from the cache entries in their written order, "Gone" included, not from the
  // service list.
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Gone"}));
  EXPECT_EQ(states, (std::vector<int>{0, 2}));
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Palettes>" + Palette("id1", "One", 1, 4) + "</Palettes>";
  }
  ASSERT_EQ(Tintora_Get_SyncStatusOfLibraries(names, states), 0);
  EXPECT_EQ(states, (std::vector<int>{1, 2}));
}

// Error 11 ("no palettes") is a list without libraries, at login and in a
// synchronisation alike: the login succeeds, the synchronisation runs, and a
// local library is then gone from the service (its book goes, its entry stays).
TEST_F(ScriptedService, ErrorElevenIsAnEmptyListAtLoginAndInSync) {
  // The book and the cache entry exist before login, so the synchronisation meets a local library
  // that the list no longer names.
  ASSERT_EQ(TIDB_CreateBook(ctx, "id1", "One", 1, 4, 5, 2, true, nullptr), 0);
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "a", {"One"}, {"id1"}, {3}), 0);
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Error><ErrorCode>11</ErrorCode><ErrorText>No palettes found</ErrorText></Error>";
  }
  ASSERT_EQ(Login("a"), 0);
  // names starts non-empty to show that the call clears it.
  std::vector<std::string> names{"x"}, ids, cd, md;
  std::vector<int> revs, sts, states;
  EXPECT_EQ(Tintora_Get_LibraryNamesAndIDs(names, ids, cd, md, revs, sts), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Tintora_Get_NumberOfLibraries(), 0);
  ASSERT_EQ(Tintora_Get_SyncStatusOfLibraries(names, states), 0);
  EXPECT_EQ(states, (std::vector<int>{2}));
  // The synchronisation removes id1's book but keeps its section in the cache file.
  EXPECT_EQ(Tintora_SyncAllLibraries(nullptr, true), 0);
  EXPECT_FALSE(TIDB_BookExists(ctx, "id1"));
  EXPECT_NE(CacheText().find("[library id1]"), std::string::npos) << CacheText();
}

// Each download failure has its own code: -2 when the service sends error 11, -1 for a reply
// without FileURL or a file that is not gzip, and -3 when the server no longer answers.
TEST_F(ScriptedService, DownloadErrors) {
  ASSERT_EQ(Login("a"), 0);
  char book[256] = {};
  {
    std::lock_guard<std::mutex> l(m);
    cxfReply = "<Error><ErrorCode>11</ErrorCode><ErrorText>Palette not found</ErrorText></Error>";
  }
  EXPECT_EQ(Tintora_Library_to_Inkbook("id1", book, nullptr, 0, 100, true), -2);
  {
    std::lock_guard<std::mutex> l(m);
    cxfReply = "<PaletteFile><Other/></PaletteFile>";
  }
  EXPECT_EQ(Tintora_Library_to_Inkbook("id1", book, nullptr, 0, 100, true), -1);
  EXPECT_EQ(g_lines.back().second, "Error retrieving File URL");
  // Not gzip at all.
  {
    std::lock_guard<std::mutex> l(m);
    cxfReply = "<PaletteFile><FileURL>" + server.Url() + "/file</FileURL></PaletteFile>";
    file = "plain text, not a library";
  }
  EXPECT_EQ(Tintora_Library_to_Inkbook("id1", book, nullptr, 0, 100, true), -1);
  EXPECT_EQ(g_lines.back().second.rfind("There was a problem unzipping the CxF file", 0), 0u);
  // Nobody answers.
  server.Stop();
  EXPECT_EQ(Tintora_Library_to_Inkbook("id1", book, nullptr, 0, 100, true), -3);
}

// The gzip form of `text`, as the service delivers libraries.
std::string Gzip(const std::string& text) {
  // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer instead of a
  // zlib one.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most that one Z_FINISH call can write, so the single deflate call below
  // can reach Z_STREAM_END; the 32 bytes are extra room.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out is the compressed size, and the unused rest of the buffer is cut off.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The percentages reported, and the one at which to cancel (-1: never).
std::vector<int> g_reported;
int g_cancelAt = -1;
// Records each percentage reported and asks to cancel only when it equals g_cancelAt; -1 never
// matches a reported percentage.
int CancelAt(int percent, const char*) {
  g_reported.push_back(percent);
  return percent == g_cancelAt ? 1 : 0;
}

// A whole download first records the distinct percentages it reports, and each of them is then
// made the cancel point in turn.
TEST_F(ScriptedService, CancelStopsADownloadThatWouldSucceed) {
  ASSERT_EQ(Login("a"), 0);
  libgen::LibraryOptions o;
  o.inks = 3;
  o.tints = 3;
  {
    std::lock_guard<std::mutex> l(m);
    list = "<Palettes>" + Palette("id1", "One", 1, 4) + "</Palettes>";
    cxfReply = "<PaletteFile><FileURL>" + server.Url() + "/file</FileURL></PaletteFile>";
    file = Gzip(libgen::GenerateLibrary(o));
  }
  // Counts the books in the library's database, whatever their ids.
  auto books = [&] { return ctx->Database().ListBooks().size(); };
  char book[256] = {};
  // Uncancelled, the download makes a book: note the steps it reports.
  g_reported.clear();
  g_cancelAt = -1;
  ASSERT_EQ(Tintora_Library_to_Inkbook("id1", book, CancelAt, 0, 100, true), 0);
  // The set drops repeated percentages, so each step is tried once as a cancel point.
  const std::set<int> steps(g_reported.begin(), g_reported.end());
  ASSERT_GE(steps.size(), 3u);  // the URL, the download, the import
  ASSERT_TRUE(TIDB_BookExists(ctx, book));
  ASSERT_EQ(TIDB_RemoveBook(ctx, book), 0);
  ASSERT_EQ(books(), 0u);
  // A cancel at any of them ends the download with -1, asks nothing more and leaves no book.
  for (int at : steps) {
    SCOPED_TRACE(at);
    g_reported.clear();
    g_cancelAt = at;
    EXPECT_EQ(Tintora_Library_to_Inkbook("id1", book, CancelAt, 0, 100, true), -1);
    // The last report is the cancel point itself, so nothing is reported after a cancel.
    EXPECT_EQ(g_reported.back(), at);
    EXPECT_EQ(books(), 0u);
  }
  // A synchronisation cancelled at its start records nothing; uncancelled it does.
  g_cancelAt = 0;
  EXPECT_EQ(Tintora_SyncAllLibraries(CancelAt, true), -1);
  EXPECT_EQ(CacheText().find("[library"), std::string::npos);
  EXPECT_EQ(books(), 0u);
  g_cancelAt = -1;
  EXPECT_EQ(Tintora_SyncAllLibraries(CancelAt, true), 0);
  EXPECT_NE(CacheText().find("[library id1]"), std::string::npos);
  EXPECT_TRUE(TIDB_BookExists(ctx, "id1"));
}

// A list the service cannot give, by HTTP 500 or by error 7, makes both sync calls return -2. The
// cache file stays byte for byte as before, so no library is dropped for missing from a list that
// never came.
TEST_F(ScriptedService, UnobtainableListRemovesNothing) {
  ASSERT_EQ(Login("a"), 0);
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "a", {"One"}, {"id1"}, {3}), 0);
  const std::string before = CacheText();
  {
    std::lock_guard<std::mutex> l(m);
    listStatus = 500;
  }
  EXPECT_EQ(Tintora_SyncAllLibraries(nullptr, true), -2);
  EXPECT_EQ(Tintora_SyncOneLibrary("One", nullptr, true), -2);
  EXPECT_EQ(CacheText(), before);
  {
    std::lock_guard<std::mutex> l(m);
    listStatus = 200;
    list = "<Error><ErrorCode>7</ErrorCode></Error>";
  }
  EXPECT_EQ(Tintora_SyncOneLibrary("One", nullptr, true), -2);
  EXPECT_EQ(CacheText(), before);
}

// With no cache file yet, reading writes a "[general]" placeholder and clears the output
// arguments, which held values before the call.
TEST(CacheFile, ReadWriteAndEdgeCases) {
  TempDir dir;
  TIDB_Context ctx = TIDB_OpenLibrary(dir.Sub("tree"));
  std::string user = "x";
  std::vector<std::string> names{"n"}, ids{"i"};
  std::vector<int> versions{1};
  // No file yet: a placeholder, an empty user and no libraries.
  ASSERT_EQ(Cache_Read_Cachefile(ctx, user, names, ids, versions), 0);
  EXPECT_EQ(user, "");
  EXPECT_TRUE(names.empty() && ids.empty() && versions.empty());
  EXPECT_EQ(km::ReadFile(Cache_Path(ctx)).value_or(""), "[general]\n");
  // The cache file lives under w/tintora in the library tree.
  EXPECT_EQ(Cache_Path(ctx), dir.Sub("tree/w/tintora/TintoraCache.res"));

  ASSERT_EQ(Cache_Write_Cachefile(ctx, "u", {"Spot", "Brand"}, {"id1", "id2"}, {3, 4}), 0);
  EXPECT_EQ(km::ReadFile(Cache_Path(ctx)).value_or(""),
            "[General]\nuserid=\tu\n[library id1]\nlibraryId=\tid1\nlibraryName=\tSpot\nVersion=\t3\n"
            "[library id2]\nlibraryId=\tid2\nlibraryName=\tBrand\nVersion=\t4\n");
  // An empty library list writes only the General section.
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "u", {}, {}, {}), 0);
  EXPECT_EQ(km::ReadFile(Cache_Path(ctx)).value_or(""), "[General]\nuserid=\tu\n");

  // In this hand-written file, section names match without regard to case ("LIBRARY A"). The
  // "[libraries]" section and the library C section without a Version line are both skipped.
  ASSERT_TRUE(km::WriteFileAtomically(
      Cache_Path(ctx),
      "[general]\nuserid=\tw\n[LIBRARY A]\nlibraryId=\tA\nlibraryName=\tAa\nVersion=\t2\n[libraries]\nlibraryId=\tB\n"
      "libraryName=\tB\nVersion=\t1\n[library C]\nlibraryId=\tC\nlibraryName=\tC\n[library D]\nlibraryId=\tD\n"
      "libraryName=\tDd\nVersion=\t9\n"));
  ASSERT_EQ(Cache_Read_Cachefile(ctx, user, names, ids, versions), 0);
  EXPECT_EQ(user, "w");
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Aa", "Dd"}));
  EXPECT_EQ(versions, (std::vector<int>{2, 9}));
}

// Whatever the service calls its libraries and the user, the cache reads
// back what was written: names with comment characters, quotes, blank runs,
// tabs, line breaks, non-ASCII text, and longer than any limit of the file's
// names (values are written whole, never cut).
TEST(CacheFile, AnyNameReadsBack) {
  TempDir dir;
  TIDB_Context ctx = TIDB_OpenLibrary(dir.Sub("tree"));
  tintora_test::NameOptions o;
  o.lineBreaks = true;
  // Seed 5 with 200 random names and line breaks allowed. The ids are the same names reversed, and
  // the versions start at -3, so negative numbers are covered.
  const auto names = tintora_test::NamesForRoundTrip(5, 200, o);
  std::vector<std::string> ids(names.rbegin(), names.rend());
  std::vector<int> versions;
  for (std::size_t i = 0; i < names.size(); ++i) versions.push_back(static_cast<int>(i) - 3);
  // Three users taken from the names, each read back through a newly opened library.
  for (const std::string& user : {names[1], names[5], names[9]}) {
    ASSERT_EQ(Cache_Write_Cachefile(ctx, user, names, ids, versions), 0) << user;
    std::string u;
    std::vector<std::string> n, i;
    std::vector<int> v;
    auto fresh = TIDB_OpenLibrary(dir.Sub("tree"));
    ASSERT_EQ(Cache_Read_Cachefile(fresh, u, n, i, v), 0);
    EXPECT_EQ(u, user);
    EXPECT_EQ(n, names);
    EXPECT_EQ(i, ids);
    EXPECT_EQ(v, versions);
  }
  // A library named with ";" and "#" is written quoted, and plain names stay plain.
  ASSERT_EQ(Cache_Write_Cachefile(ctx, "u", {"Spot; Colors #1", "Plain"}, {"id1", "id2"}, {1, 2}), 0);
  std::string text = km::ReadFile(Cache_Path(ctx)).value_or("");
  EXPECT_NE(text.find("libraryName=\t\"Spot; Colors #1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("libraryName=\tPlain\n"), std::string::npos) << text;
}

}  // namespace
