// Ink books lose nothing, whatever the name or the failure: any name reads
// back from both formats, two programs writing one resource-database book
// keep both changes, a killed writer leaves a readable book, write protection
// lasts, a book is replaced in one step, and temporary books of ended
// programs go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

#include "../random_names.h"
#include "CMS/TIDB.h"
#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "cms_test_util.h"

namespace {

using cms_test::Messages;
using cms_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

class InkBookSafety : public ::testing::Test {
 protected:
  TempDir dir;
  TIDB_Context ctx = TIDB_OpenLibrary(dir.Path());
  TInk Color(TIDB_Context c, const std::string& name, double l = 50) {
    const double v[] = {l, 10, -10};
    return TIDB_NewColorInk(c, "lab", v, 3, 0.0, name.c_str(), 0, "");
  }
  // The names of a book's inks as a fresh library reads them from disk.
  std::set<std::string> NamesOnDisk(const char* book) {
    auto fresh = TIDB_OpenLibrary(dir.Path());
    auto b = fresh->Database().GetBook(book, true);
    std::set<std::string> names;
    if (b)
      for (const auto& [pos, ink] : b->ListInks()) names.insert(ink.GetName());
    return names;
  }
  static std::vector<TColorRecord> Flats(std::initializer_list<double> vs) {
    std::vector<TColorRecord> out;
    for (double v : vs) out.push_back({{}, "spec", std::vector<double>(36, v)});
    return out;
  }
};

// Random names (blank runs, leading and trailing blanks, tabs, ; # " % / \,
// non-ASCII text, 255+ bytes) as ink names and display names of both book
// formats read back identical, names cut at 255 bytes as inks keep them.
TEST_F(InkBookSafety, AnyNameReadsBackFromBothFormats) {
  const auto names = tintora_test::NamesForRoundTrip(7, 150);
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "rdb");
    const char* book = json ? "Names J" : "Names R";
    ASSERT_EQ(TIDB_CreateBook(ctx, book, "", 20, 4, 5, 1, json, nullptr), 0);
    std::set<std::string> want;
    for (const auto& n : names) {
      ASSERT_EQ(TIDB_AddInk(ctx, book, -1, -1, -1, Color(ctx, n), n.c_str(), false), 0) << n;
      want.insert(std::string(StoredInkName(n)));
    }
    Messages m;
    ASSERT_EQ(TIDB_FlushBook(ctx, book), 0) << m.All();
    EXPECT_EQ(NamesOnDisk(book), want) << m.All();
    for (const char* odd : {"skipped", "missing", "moved", "stored under", "could not be read"})
      EXPECT_FALSE(m.Has(odd)) << m.All();
    // Display names: each is a book of its own (no two books share one), saved and read back.
    const std::size_t first = json ? 0 : 40;
    for (std::size_t i = first; i < first + 40; ++i) {
      std::string target = "g" + std::to_string(i);
      ASSERT_EQ(TIDB_FlushBookAs(ctx, book, target.c_str(), names[i].c_str(), nullptr, nullptr), 0) << names[i];
    }
    auto fresh = TIDB_OpenLibrary(dir.Path());
    for (std::size_t i = first; i < first + 40; ++i) {
      std::string target = "g" + std::to_string(i);
      auto b = fresh->Database().GetBook(target, true);
      ASSERT_TRUE(b) << target;
      EXPECT_EQ(b->GetGuiName(), names[i]) << target;
    }
  }
}

TEST_F(InkBookSafety, GuiNamesWithCommentCharactersAreWrittenQuoted) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "J", "Gui;Name#x", 1, 4, 5, 1, false, nullptr), 0);
  auto text = km::ReadFile(dir.Sub("w/idb/cb_J_pos.res"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("gui_name=\t\"Gui;Name#x\""), std::string::npos) << *text;
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_EQ(fresh->Database().GetBook("J", true)->GetGuiName(), "Gui;Name#x");
}

// Two programs add inks to one book at the same time, each asking for the
// free place at the end and saving after every ink (so both often pick the
// same place): no ink of either is lost, and no two share a place, in either
// format.
TEST_F(InkBookSafety, TwoProgramsWritingOneBookKeepBothChanges) {
  constexpr int kPerWriter = 20;
  for (bool isJson : {true, false}) {
    SCOPED_TRACE(isJson ? "json" : "rdb");
    const std::string book = isJson ? "SharedJ" : "SharedR";
    ASSERT_EQ(TIDB_CreateBook(ctx, book.c_str(), "", 1, 4, 5, 0, isJson, nullptr), 0);
    pid_t kids[2];
    for (int id = 0; id < 2; ++id) {
      kids[id] = fork();
      if (kids[id] == 0) {
        auto c2 = TIDB_OpenLibrary(dir.Path());
        for (int i = 0; i < kPerWriter; ++i) {
          std::string name = "w" + std::to_string(id) + "-" + std::to_string(i);
          int p, r, c;
          if (TIDB_GetFreePositionAtEnd(c2, book.c_str(), &p, &r, &c) != 0 &&
              (TIDB_AddPage(c2, book.c_str()) != 0 || TIDB_GetFreePositionAtEnd(c2, book.c_str(), &p, &r, &c) != 0))
            _exit(3);
          if (TIDB_AddInk(c2, book.c_str(), p, r, c, Color(c2, name, 40.0 + i), name.c_str(), false) != 0) _exit(4);
          if (TIDB_FlushBook(c2, book.c_str()) != 0) _exit(5);
        }
        _exit(0);
      }
    }
    for (pid_t k : kids) {
      int status = 0;
      waitpid(k, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto fresh = TIDB_OpenLibrary(dir.Path());
    auto b = fresh->Database().GetBook(book, true);
    ASSERT_TRUE(b);
    std::set<std::tuple<int, int, int>> places;
    std::set<std::string> names;
    for (const auto& [pos, ink] : b->ListInks()) {
      places.insert({pos.page, pos.row, pos.col});
      names.insert(ink.GetName());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(2 * kPerWriter));
    EXPECT_EQ(places.size(), names.size());
  }
}

// A writer killed at any moment of its saves leaves a book that reads, with
// every ink it had saved; a save cut short after its commit mark is completed
// by the next reader, so every ink named has its data (the JSON book's
// ladders, the resource-database book's group entries).
TEST_F(InkBookSafety, BookSurvivesKillDuringSave) {
  for (bool isJson : {true, false}) {
    SCOPED_TRACE(isJson ? "json" : "rdb");
    const std::string name = isJson ? "CrashJ" : "CrashR";
    ASSERT_EQ(TIDB_CreateBook(ctx, name.c_str(), "", 50, 4, 5, 0, isJson, nullptr), 0);
    const std::string main = isJson ? dir.Sub("w/idb/inks/" + name + ".json") : dir.Sub("w/idb/cb_" + name + "_pos.res");
    const std::string commit = isJson ? dir.Sub("w/idb/inks/" + name + ".commit") : dir.Sub("w/idb/" + name + ".commit");
    int last = 0;
    for (int round = 0; round < 4; ++round) {
      struct stat st0 {};
      ASSERT_EQ(stat(main.c_str(), &st0), 0);
      pid_t child = fork();
      if (child == 0) {
        auto c2 = TIDB_OpenLibrary(dir.Path());
        std::vector<double> pct{100, 50, 0};
        auto w = Flats({0.2, 0.5, 0.9}), g = Flats({0.1, 0.3, 0.4}), k = Flats({0.01, 0.02, 0.05});
        for (int i = 0;; ++i) {
          std::string ink = "r" + std::to_string(round) + "-" + std::to_string(i);
          if (TIDB_AddRealInk(c2, name.c_str(), -1, -1, -1, 3, pct.data(), w.data(), g.data(), k.data(), ink.c_str(),
                              false, "") != 0 ||
              TIDB_FlushBook(c2, name.c_str()) != 0)
            _exit(3);
        }
      }
      // Killed in the middle of its work, after it has saved at least once.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (struct stat st {}; std::chrono::steady_clock::now() < deadline;) {
        if (stat(main.c_str(), &st) == 0 && st.st_ino != st0.st_ino) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
      Messages m;
      auto fresh = TIDB_OpenLibrary(dir.Path());
      const int count = TIDB_GetNrOfInks(fresh, name.c_str());
      EXPECT_GE(count, last + 1) << m.All();
      EXPECT_FALSE(m.Has("missing in its color group") || m.Has("skipped")) << m.All();
      EXPECT_FALSE(fs::exists(commit));
      if (isJson) {
        json b = json::parse(*km::ReadFile(main));
        json t = json::parse(*km::ReadFile(dir.Sub("w/idb/tintsandoverprints/" + name + ".json")));
        for (const auto& [key, ink] : b["inks"].items()) EXPECT_TRUE(t["tintAndOverprintData"].contains(key)) << key;
        EXPECT_EQ(count, static_cast<int>(b["inks"].size()));
      }
      last = count;
    }
  }
}

TEST_F(InkBookSafety, WriteProtectionOfRdbBooksLasts) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Guarded", "", 1, 4, 5, 1, false, nullptr), 0);
  ASSERT_EQ(TIDB_AddInk(ctx, "Guarded", -1, -1, -1, Color(ctx, "a"), "a", false), 0);
  ASSERT_EQ(TIDB_SetWriteProtected(ctx, "Guarded", 1), 0);
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_TRUE(fresh->Database().GetBook("Guarded", true)->IsWriteProtected());
  EXPECT_EQ(TIDB_AddInk(fresh, "Guarded", -1, -1, -1, Color(fresh, "b"), "b", false), -1);
  EXPECT_EQ(TIDB_RemoveBook(fresh, "Guarded"), -1);
  ASSERT_EQ(TIDB_SetWriteProtected(fresh, "Guarded", 0), 0);
  auto third = TIDB_OpenLibrary(dir.Path());
  EXPECT_FALSE(third->Database().GetBook("Guarded", true)->IsWriteProtected());
  EXPECT_EQ(TIDB_GetNrOfInks(third, "Guarded"), 1);
}

// A book that no longer loads is still protected as its files say.
TEST_F(InkBookSafety, RemovingABookThatDoesNotLoadHonoursItsProtection) {
  struct Case {
    const char* name;
    bool json;
    int type;
    bool removed;
  } cases[] = {{"JsonCloud", true, 3, false}, {"JsonLibrary", true, 2, true}, {"RdbGuarded", false, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TIDB_CreateBook(ctx, c.name, "", 1, 4, 5, c.type, c.json, nullptr), 0);
    if (!c.json || c.type == 2) {
      ASSERT_EQ(TIDB_SetWriteProtected(ctx, c.name, 1), 0);
    }
  }
  // Spoil each so that it cannot load: dimensions out of range, a page past the end.
  for (const char* j : {"JsonCloud", "JsonLibrary"}) {
    std::string path = dir.Sub(std::string("w/idb/inks/") + j + ".json");
    auto text = km::ReadFile(path);
    ASSERT_TRUE(text);
    json b = json::parse(*text);
    b["dimensions"] = json::array({0, 4, 5});
    ASSERT_TRUE(km::WriteFileAtomically(path, b.dump()));
  }
  {
    std::string path = dir.Sub("w/idb/cb_RdbGuarded_pos.res");
    auto text = km::ReadFile(path);
    ASSERT_TRUE(text);
    ASSERT_TRUE(km::WriteFileAtomically(path, *text + "[x]\nposition=\t7 0 0\n"));
  }
  auto fresh = TIDB_OpenLibrary(dir.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages m;
    EXPECT_EQ(TIDB_GetNrOfInks(fresh, c.name), -1);  // it does not load
    EXPECT_EQ(TIDB_RemoveBook(fresh, c.name), c.removed ? 0 : -1);
    EXPECT_EQ(TIDB_BookExists(fresh, c.name), !c.removed);
    if (!c.removed) {
      EXPECT_TRUE(m.Has("read-only")) << m.All();
    }
  }
  // A book none of whose files reads any more can go.
  std::string path = dir.Sub("w/idb/inks/JsonCloud.json");
  ASSERT_TRUE(km::WriteFileAtomically(path, "{ not json"));
  fs::remove(dir.Sub("w/idb/inks/JsonCloud.bck"));
  auto third = TIDB_OpenLibrary(dir.Path());
  EXPECT_EQ(TIDB_RemoveBook(third, "JsonCloud"), 0);
}

TEST_F(InkBookSafety, ReplacingABookIsOneStep) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "lib", "Old Name", 1, 4, 5, 2, true, nullptr), 0);
  ASSERT_EQ(TIDB_AddInk(ctx, "lib", -1, -1, -1, Color(ctx, "old"), "old", false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "lib"), 0);
  ASSERT_EQ(TIDB_SetWriteProtected(ctx, "lib", 1), 0);
  ASSERT_EQ(TIDB_CreateBook(ctx, "_tmp0_", "", 1, 4, 5, 2, true, nullptr), 0);
  for (const char* n : {"new 1", "new 2"})
    ASSERT_EQ(TIDB_AddInk(ctx, "_tmp0_", -1, -1, -1, Color(ctx, n), n, false), 0);
  // A failed write keeps the old book: here the temporary file cannot be made.
  fs::create_directories(dir.Sub("w/idb/inks/lib.tmp"));
  {
    Messages m;
    EXPECT_EQ(TIDB_ReplaceBook(ctx, "_tmp0_", "lib", "New Name", 1, nullptr, nullptr), -1);
  }
  EXPECT_EQ(NamesOnDisk("lib"), (std::set<std::string>{"old"}));
  fs::remove(dir.Sub("w/idb/inks/lib.tmp"));
  ASSERT_EQ(TIDB_ReplaceBook(ctx, "_tmp0_", "lib", "New Name", 1, nullptr, nullptr), 0);
  EXPECT_EQ(NamesOnDisk("lib"), (std::set<std::string>{"new 1", "new 2"}));
  auto fresh = TIDB_OpenLibrary(dir.Path());
  auto b = fresh->Database().GetBook("lib", true);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->IsWriteProtected());
  EXPECT_EQ(b->GetGuiName(), "New Name");
  EXPECT_EQ(b->GetOrigin(), 2);
  char mapped[256] = {};
  ASSERT_EQ(TIDB_GetBookFileName(fresh, "New Name", mapped, 2), 0);
  EXPECT_STREQ(mapped, "lib");
  // A protected book of another kind is not replaced, like it is not removed.
  ASSERT_EQ(TIDB_CreateBook(ctx, "mine", "", 1, 4, 5, 3, true, nullptr), 0);
  Messages m;
  EXPECT_EQ(TIDB_ReplaceBook(ctx, "_tmp0_", "mine", "", 1, nullptr, nullptr), -1);
  EXPECT_TRUE(m.Has("read-only")) << m.All();
}

TEST_F(InkBookSafety, TemporaryBooksOfEndedProgramsGo) {
  pid_t child = fork();
  if (child == 0) {
    auto c2 = TIDB_OpenLibrary(dir.Path());
    _exit(TIDB_CreateBook(c2, "_tmp0_", "cromalin", 1, 4, 5, 2, true, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(TIDB_CreateBook(ctx, "_tmp1_", "cromalin", 1, 4, 5, 2, true, nullptr), 0);  // this program's
  ASSERT_EQ(TIDB_CreateBook(ctx, "_tmpKeep", "", 1, 4, 5, 2, true, nullptr), 0);
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_FALSE(TIDB_BookExists(fresh, "_tmp0_"));
  EXPECT_FALSE(fs::exists(dir.Sub("w/idb/inks/_tmp0_.json")));
  EXPECT_TRUE(TIDB_BookExists(fresh, "_tmp1_"));
  EXPECT_TRUE(TIDB_BookExists(fresh, "_tmpKeep"));
}

// Measured inks keep their ladders through a JSON book, whichever
// backgrounds they were measured on, also when read as smart colors.
TEST_F(InkBookSafety, MeasuredInksKeepTheirLaddersThroughJsonBooks) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Ladders", "", 1, 4, 5, 0, true, nullptr), 0);
  std::vector<double> pct{100, 50, 0};
  auto w = Flats({0.2, 0.5, 0.9}), k = Flats({0.01, 0.02, 0.05});
  TInk wk("white and black", "nonsaveable", 3, pct.data(), w.data(), nullptr, k.data(), false);
  wk.Rep()->context = ctx->Color();
  TInk lw("line work", "nonsaveable", 3, pct.data(), w.data(), nullptr, nullptr, true);
  lw.Rep()->context = ctx->Color();
  ASSERT_EQ(TIDB_AddInk(ctx, "Ladders", -1, -1, -1, wk, "white and black", false), 0);
  ASSERT_EQ(TIDB_AddInk(ctx, "Ladders", -1, -1, -1, lw, "line work", false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "Ladders"), 0);
  json tints = json::parse(*km::ReadFile(dir.Sub("w/idb/tintsandoverprints/Ladders.json")));
  EXPECT_EQ(tints["tintAndOverprintData"]["white and black"]["backgrounds"], "wk");
  EXPECT_FALSE(tints["tintAndOverprintData"]["line work"].contains("backgrounds"));

  auto fresh = TIDB_OpenLibrary(dir.Path());
  fresh->Database().SetReadSmartColors(true);
  TInk back = TIDB_GetInkByName(fresh, "Ladders", "white and black");
  ASSERT_TRUE(back);
  EXPECT_EQ(back.GetTintColor(0, TInkBackground::Grey), nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(back.GetTintColor(i, TInkBackground::Black), nullptr) << i;
    EXPECT_NEAR(back.GetTintColor(i, TInkBackground::Black)->values[0], k[static_cast<std::size_t>(i)].values[0],
                1e-3);
  }
  // A line-work ink read as a smart color is written back as line work, with its one ladder.
  TInk smart = TIDB_GetInkByName(fresh, "Ladders", "line work");
  ASSERT_EQ(smart.GetType(), kInkTypeSmartColour);
  ASSERT_EQ(TIDB_CreateBook(fresh, "Copy", "", 1, 4, 5, 0, true, nullptr), 0);
  ASSERT_EQ(TIDB_AddInk(fresh, "Copy", -1, -1, -1, smart, "line work", false), 0);
  ASSERT_EQ(TIDB_AddInk(fresh, "Copy", -1, -1, -1, back, "white and black", false), 0);
  ASSERT_EQ(TIDB_FlushBook(fresh, "Copy"), 0);
  json copy = json::parse(*km::ReadFile(dir.Sub("w/idb/inks/Copy.json")));
  EXPECT_EQ(copy["inks"]["line work"]["inkDefinition"], "solidAndTints");
  EXPECT_EQ(copy["inks"]["white and black"]["inkDefinition"], "solidTintsAndOverprints");
}

}  // namespace
