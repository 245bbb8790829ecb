// The ink database and its TIDB_ calls; resource-database books and their position files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "CMS/TIDB.h"
#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "cms_test_util.h"

namespace {

using cms_test::Messages;
using cms_test::TempDir;

// Fixture giving each test its own temporary directory and a library context opened on it. Members
// initialize in declaration order, so dir must stay declared before ctx, whose initializer reads
// dir.Path().
class InkDatabase : public ::testing::Test {
 protected:
  TempDir dir;
  TIDB_Context ctx = TIDB_OpenLibrary(dir.Path());
  // Makes a "lab" ink with lightness l and fixed a = 10, b = -10, so inks built here differ only
  // in name and lightness; the positive a is what makes the RGB check in
  // ValueCallsTranslateIntents see red above green.
  TInk Color(const char* name, double l = 50) {
    const double v[] = {l, 10, -10};
    return TIDB_NewColorInk(ctx, "lab", v, 3, 0.0, name, 0, "");
  }
};

// Rows run in order on one context, so "GOOD" fails only because the "Good" row already created
// that book: book names compare without regard to case. A failing row must return -1 and leave its
// exact message fragment; a passing row must return 0.
TEST_F(InkDatabase, CreateBookChecks) {
  struct Case {
    const char* name;
    int pages, rows, cols, type;
    bool json;
    const char* message;  // null: success
  } cases[] = {
      {"Good", 1, 4, 5, 2, true, nullptr},
      {"Flat", 0, 4, 5, 2, true, " CreateBook : Invalid dimensions"},
      {"Type4", 1, 4, 5, 4, true, " CreateBook : Invalid ink book type"},
      {"CloudRdb", 1, 4, 5, 3, false, " CreateBook : RDB format is not supported for cloud books"},
      {"GOOD", 1, 4, 5, 1, true, " CreateBook : Can not add book Good to db , exists already "},
      {"NonSaveable", 1, 4, 5, 1, true, "Reserved book name"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row checks only its own messages.
    Messages m;
    int rc = TIDB_CreateBook(ctx, c.name, "", c.pages, c.rows, c.cols, c.type, c.json, nullptr);
    if (!c.message) {
      EXPECT_EQ(rc, 0) << c.name << m.All();
    } else {
      EXPECT_EQ(rc, -1) << c.name;
      EXPECT_TRUE(m.Has(c.message)) << c.name << "\n" << m.All();
    }
  }
  // An empty name is refused with -1 but, unlike the rows above, reports nothing; a null context
  // is refused as well.
  Messages m;
  EXPECT_EQ(TIDB_CreateBook(ctx, "", "", 1, 1, 1, 0, true, nullptr), -1);
  EXPECT_TRUE(m.messages.empty());
  EXPECT_EQ(TIDB_CreateBook(nullptr, "X", "", 1, 1, 1, 0, true, nullptr), -1);
  // "good" finds the book made as "Good"; "Flat" failed, so it never came to exist; a null context
  // answers false.
  EXPECT_TRUE(TIDB_BookExists(ctx, "good"));
  EXPECT_FALSE(TIDB_BookExists(ctx, "Flat"));
  EXPECT_FALSE(TIDB_BookExists(nullptr, "good"));
}

// FlushBookAs writes a loaded book under a new file name and optional GUI name. Some refusals
// leave a message and some are silent, so each group below gets its own Messages.
TEST_F(InkDatabase, FlushBookAsRules) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Src", "", 1, 4, 5, 0, true, nullptr), 0);
  ASSERT_EQ(TIDB_CreateBook(ctx, "Taken", "", 1, 4, 5, 0, true, nullptr), 0);
  {
    Messages m;
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Src", "NonSaveable", "", nullptr, nullptr), -1);
    EXPECT_TRUE(m.Has("Reserved book name"));
  }
  {
    Messages m;
    // "SRC" is the source itself up to case, and, like a missing source or an empty target, it is
    // refused without any message.
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Src", "SRC", "", nullptr, nullptr), -1);
    EXPECT_TRUE(m.messages.empty()) << m.All();
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Missing", "Other", "", nullptr, nullptr), -1);
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Src", "", "", nullptr, nullptr), -1);
    EXPECT_TRUE(m.messages.empty()) << m.All();
  }
  {
    Messages m;
    // "taken" collides with "Taken" without regard to case; the message repeats the name as passed
    // in.
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Src", "taken", "", nullptr, nullptr), -1);
    EXPECT_TRUE(m.Has("FlushBookAs : Book taken exists already."));
  }
  {
    Messages m;
    // The reserved book can be a source and the call returns 0, yet no JSON file appears; the
    // checked path shows that file names are escaped, with the space as %20.
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "nonsaveable", "Scratch Copy", "", nullptr, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("w/idb/inks/Scratch%20Copy.json")));
  }
  int calls = 0;
  // Counts its calls through the data pointer; returning 0 lets the flush go on.
  auto progress = [](void* data, int, const char*) {
    ++*static_cast<int*>(data);
    return 0;
  };
  ASSERT_EQ(TIDB_AddInk(ctx, "Src", -1, -1, -1, Color("One"), "One", false), 0);
  ASSERT_EQ(TIDB_FlushBookAs(ctx, "Src", "Library 1", "Nice Library", progress, &calls), 0);
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(TIDB_BookExists(ctx, "library 1"));
  char out[256];
  // Type 3, the cloud type, resolves the GUI name through the name map, which now yields the file
  // name given to the flush.
  ASSERT_EQ(TIDB_GetBookFileName(ctx, "Nice Library", out, 3), 0);
  EXPECT_STREQ(out, "Library 1");
  // A GUI name that maps onto an existing book is refused too.
  {
    Messages m;
    EXPECT_EQ(TIDB_FlushBookAs(ctx, "Src", "Library 2", "Nice Library", nullptr, nullptr), -1);
    EXPECT_TRUE(m.Has("FlushBookAs : Book Nice Library exists already."));
  }
  // A second context reads only what is on disk, so it shows that the copy was written with its
  // ink and its GUI name.
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_EQ(TIDB_GetNrOfInks(fresh, "Library 1"), 1);
  auto book = fresh->Database().GetBook("Library 1", true);
  EXPECT_EQ(book->GetGuiName(), "Nice Library");
  EXPECT_EQ(TIDB_GetNrOfInks(ctx, "Src"), 1) << "the source stays loaded and unchanged";
}

TEST_F(InkDatabase, ServiceDownloadSequence) {
  // The order in which a downloaded library becomes a protected book.
  ASSERT_EQ(TIDB_CreateBook(ctx, "_tmp0_", "cromalin", 1, 4, 5, 2, true, nullptr), 0);
  // Page, row and column of -1 let the book choose the place itself.
  ASSERT_EQ(TIDB_AddInk(ctx, "_tmp0_", -1, -1, -1, Color("Ink"), "Ink", false), 0);
  ASSERT_EQ(TIDB_FlushBookAs(ctx, "_tmp0_", "lib-id", "Library", nullptr, nullptr), 0);
  // Removing the temporary book also deletes its JSON file, with "_" escaped as %5f, while the
  // copy under "lib-id" stays.
  EXPECT_EQ(TIDB_RemoveBook(ctx, "_tmp0_"), 0);
  EXPECT_FALSE(TIDB_BookExists(ctx, "_tmp0_"));
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("w/idb/inks/%5ftmp0%5f.json")));
  // The book is closed before the flag is set; the flag is then read back from disk by a new
  // context, which refuses any further ink.
  TIDB_CloseBook(ctx, "lib-id");
  ASSERT_EQ(TIDB_SetWriteProtected(ctx, "lib-id", 1), 0);
  auto fresh = TIDB_OpenLibrary(dir.Path());
  auto book = fresh->Database().GetBook("lib-id", true);
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->IsWriteProtected());
  EXPECT_EQ(book->GetNrOfInks(), 1);
  EXPECT_EQ(TIDB_AddInk(fresh, "lib-id", -1, -1, -1, Color("More"), "More", false), -1);
}

// Each of types 0 to 3 is protected and then removed: only type 2 goes despite protection, while
// the others fail with a read-only message and remain. Clearing the flag on P0 then lets its
// removal succeed.
TEST_F(InkDatabase, RemoveBookHonoursWriteProtection) {
  for (int type : {0, 1, 2, 3}) {
    std::string name = "P" + std::to_string(type);
    ASSERT_EQ(TIDB_CreateBook(ctx, name.c_str(), "", 1, 4, 5, type, true, nullptr), 0);
    ASSERT_EQ(TIDB_SetWriteProtected(ctx, name.c_str(), 1), 0);
    Messages m;
    int rc = TIDB_RemoveBook(ctx, name.c_str());
    if (type == 2) {
      EXPECT_EQ(rc, 0);
      EXPECT_FALSE(TIDB_BookExists(ctx, name.c_str()));
    } else {
      EXPECT_EQ(rc, -1) << type;
      EXPECT_TRUE(m.Has("Error in TInkDatabase::RemoveBook : book " + name + " read-only")) << m.All();
      EXPECT_TRUE(TIDB_BookExists(ctx, name.c_str()));
    }
  }
  ASSERT_EQ(TIDB_SetWriteProtected(ctx, "P0", 0), 0);
  EXPECT_EQ(TIDB_RemoveBook(ctx, "P0"), 0);
}

// Calls the database object directly. Each failing call returns -1 or an empty result and adds its
// message to the one Messages collecting the whole sequence.
TEST_F(InkDatabase, LoadedBookOperationsAndMessages) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Ops", "", 1, 4, 5, 1, true, nullptr), 0);
  auto& db = ctx->Database();
  Messages m;
  EXPECT_EQ(db.CloseBook("Ops"), 0);
  // After the first close the book is no longer loaded, so a second close fails, and so does the
  // flush after it.
  EXPECT_EQ(db.CloseBook("Ops"), -1);
  EXPECT_TRUE(m.Has(" CloseBook : book Ops doesn't exist in the list of loaded books"));
  EXPECT_EQ(db.FlushBook("Ops"), -1);
  EXPECT_TRUE(m.Has("FlushBook : inkbook Ops is not loaded"));
  // Flushing the reserved book is accepted with 0.
  EXPECT_EQ(db.FlushBook("nonsaveable"), 0);
  EXPECT_FALSE(db.GetInk("Ops", TInkPos{0, 0, 0}));
  EXPECT_TRUE(m.Has("GetInk : Can not find ink at position 0 0 0 in book Ops"));
  EXPECT_FALSE(db.GetInkByName("Nope", "x"));
  EXPECT_TRUE(m.Has("idb_get_ink : Can not find book Nope "));
  // Zero pages are refused here, as they are at creation.
  EXPECT_EQ(db.SetNrOfPagesInBook("Ops", 0), -1);
  EXPECT_TRUE(m.Has("SetNrOfPagesInBook : Can not set number of pages in book Ops"));
  EXPECT_EQ(db.DestroyBook("Ghost"), -1);
  EXPECT_TRUE(m.Has("Error in DestroyBook : book Ghost is not in the list of books "));
  EXPECT_EQ(db.RemoveBook("Ghost"), -1);
  EXPECT_TRUE(m.Has("Error in TInkDatabase::RemoveBook : book Ghost is not in the list of books "));
  EXPECT_FALSE(db.GetBook("Ghost", true));
  EXPECT_TRUE(m.Has("TInkDatabase::GetBook : Can not find book Ghost"));
  // Known names: listed once, never the scratch book; per type.
  ASSERT_EQ(TIDB_CreateBook(ctx, "Second", "", 1, 4, 5, 2, true, nullptr), 0);
  // A fresh library lists "Ops" and "Second" once each and leaves out the reserved book. Type 2
  // selects only "Second", and -1 selects every type.
  auto fresh = TIDB_OpenLibrary(dir.Path());
  auto names = fresh->Database().KnownNames();
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(fresh->Database().NamesOfType(2), std::vector<std::string>{"Second"});
  EXPECT_EQ(fresh->Database().NamesOfType(-1).size(), 2u);
  EXPECT_EQ(TIDB_GetNrOfInks(fresh, "nonsaveable"), 0);
}

// Classic titles map to short file names for types 0 and 1, in any case and under an older title
// too. Type 3 goes through the name map instead, so an unmapped title comes back unchanged, as
// does any unknown title.
TEST_F(InkDatabase, BookFileNames) {
  char out[256];
  struct Case {
    const char* gui;
    int type;
    const char* expected;
  } cases[] = {
      {"CHROMASET Formula Guide Coated", 0, "cs_fg_c"},
      {"chromaset formula coated", 1, "cs_fg_c"},  // the older title, any case
      {"CHROMASET Solid Matte", 0, "cs_fg_m"},
      {"CHROMASET Extended Gamut Coated", 1, "cs_xg_c"},
      {"CHROMASET Formula Guide Coated", 3, "CHROMASET Formula Guide Coated"},  // cloud books use the map
      {"Unknown Title", 0, "Unknown Title"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(TIDB_GetBookFileName(ctx, c.gui, out, c.type), 0);
    EXPECT_STREQ(out, c.expected) << c.gui;
  }
  // The fifteen titles yield ten distinct short names, so five of them repeat a name already seen,
  // as "Formula Guide Coated" and "Formula Coated" share cs_fg_c above.
  int shortNames = 0;
  std::set<std::string> seen;
  for (const char* t : {"Formula Guide Coated", "Formula Coated", "Formula Guide Uncoated", "Formula Uncoated",
                        "Formula Guide Matte", "Solid Matte", "Pastels & Neons Coated", "Pastels Coated",
                        "Pastels & Neons Uncoated", "Metallics Coated", "Premium Metallics Coated",
                        "Color Bridge Coated", "Color Bridge Uncoated", "Process Bridge Coated",
                        "Extended Gamut Coated"}) {
    auto n = TInkDatabase::ClassicBookName(std::string("CHROMASET ") + t);
    ASSERT_TRUE(n) << t;
    if (seen.insert(*n).second) ++shortNames;
  }
  EXPECT_EQ(shortNames, 10);
}

// Intent -1 is refused with a message, and a value buffer smaller than the process needs fails;
// Lab has three values, its first being the lightness the ink was made with.
TEST_F(InkDatabase, ValueCallsTranslateIntents) {
  TInk ink = Color("V", 60);
  Messages m;
  double v[36];
  int n = 0;
  bool exact = false;
  // After the buffer come its capacity, the count written, the exactness flag, the intent, a null
  // illuminant and observer, and options 0.
  EXPECT_EQ(TInk_GetValue(ink, "lab", v, 36, &n, &exact, -1, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(m.Has("TInk_GetValue : illegal rendering intent"));
  ASSERT_EQ(TInk_GetValue(ink, "lab", v, 36, &n, &exact, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(n, 3);
  EXPECT_DOUBLE_EQ(v[0], 60);
  EXPECT_EQ(TInk_GetValue(ink, "lab", v, 2, &n, &exact, 0, nullptr, nullptr, 0), -1) << "buffer too small";
  double rgb[3];
  EXPECT_EQ(TInk_GetRGBValue(ink, rgb, -1), -1);
  EXPECT_TRUE(m.Has("TInk_GetRGBValue : illegal rendering intent"));
  ASSERT_EQ(TInk_GetRGBValue(ink, rgb, 1), 0);
  EXPECT_GT(rgb[0], rgb[1]);  // a reddish Lab
  // An empty TInk has no value to give, and an unknown process yields a null ink and a message.
  EXPECT_EQ(TInk_GetRGBValue(TInk(), rgb, 0), -1);
  EXPECT_FALSE(TIDB_NewColorInk(ctx, "no such", v, 3, 0, "x", 0, ""));
  EXPECT_TRUE(m.Has("process no such could not be made"));
}

// ---------------------------------------------------------------- resource-database books

class InkRdb : public InkDatabase {};

// The prefix of the position file follows the type, sc_ for 2 and cb_ for 1, and the name is
// escaped. A new library reports each book's type back as its origin, found without regard to
// case.
TEST_F(InkRdb, PositionFileNamesByType) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "My Book", "", 1, 4, 5, 2, false, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.Sub("w/idb/sc_My%20Book_pos.res")));
  ASSERT_EQ(TIDB_CreateBook(ctx, "My Book 1", "", 1, 4, 5, 1, false, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.Sub("w/idb/cb_My%20Book%201_pos.res")));
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_EQ(fresh->Database().GetBook("My Book", true)->GetOrigin(), 2);
  EXPECT_EQ(fresh->Database().GetBook("my book 1", true)->GetOrigin(), 1);
}

// A position packs page, column and row as decimal fields, each as wide as the smallest power of
// ten above its count.
TEST_F(InkRdb, PositionIndexArithmetic) {
  TInkBookRdb small(*ctx, "a", "", 2, 4, 5, 1);
  // With 5 columns and 4 rows both fields are ten wide: (1*10+2)*10+3 = 123, and Split undoes this
  // into page 1, column 2, row 3.
  EXPECT_EQ(small.IndexOf(1, 2, 3), 123);
  int p, c, r;
  small.Split(123, p, c, r);
  EXPECT_EQ(std::make_tuple(p, c, r), std::make_tuple(1, 2, 3));
  TInkBookRdb wide(*ctx, "b", "", 2, 4, 12, 1);
  // Twelve columns need a field 100 wide: (1*100+11)*10+3 = 1113.
  EXPECT_EQ(wide.IndexOf(1, 11, 3), (1 * 100 + 11) * 10 + 3);
  EXPECT_EQ(TInkBookRdb::PowerOfTenAbove(10), 100);
  EXPECT_EQ(TInkBookRdb::PowerOfTenAbove(0), 10);
  // Ten to the tenth exceeds an int, so the result is a 64-bit value.
  EXPECT_EQ(TInkBookRdb::PowerOfTenAbove(2147483647), 10000000000LL);
}

// A measured ink with two tints, at 100 and 0 percent, each with three spectral records, is placed
// at page 1, row 2, column 3 beside a plain Lab ink.
TEST_F(InkRdb, InksRoundTripThroughPositionFileAndGroup) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Round", "Round Trip", 2, 4, 5, 1, false, nullptr), 0);
  const double pct[] = {100, 0};
  TColorRecord w[2] = {{{}, "spec", std::vector<double>(36, 0.3)}, {{}, "spec", std::vector<double>(36, 0.9)}};
  TColorRecord g[2] = {{{}, "spec", std::vector<double>(36, 0.2)}, {{}, "spec", std::vector<double>(36, 0.5)}};
  TColorRecord k[2] = {{{}, "spec", std::vector<double>(36, 0.01)}, {{}, "spec", std::vector<double>(36, 0.03)}};
  ASSERT_EQ(TIDB_AddRealInk(ctx, "Round", 1, 2, 3, 2, pct, w, g, k, "Spot a/b", false, "M1"), 0);
  ASSERT_EQ(TIDB_AddInk(ctx, "Round", 0, 0, 0, Color("Plain"), "Plain", false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "Round"), 0);
  auto text = km::ReadFile(dir.Sub("w/idb/cb_Round_pos.res"));
  ASSERT_TRUE(text);
  // The ink name becomes a bracketed section name with "/" escaped as %2f, and it reads back
  // unescaped.
  EXPECT_NE(text->find("[Spot a%2fb]"), std::string::npos) << *text;
  EXPECT_NE(text->find("gui_name"), std::string::npos);
  auto fresh = TIDB_OpenLibrary(dir.Path());
  TInk s = TIDB_GetInk(fresh, "Round", 1, 2, 3);
  ASSERT_TRUE(s);
  EXPECT_STREQ(s.GetName(), "Spot a/b");
  EXPECT_EQ(s.GetMeasurementCondition(), "M1");
  EXPECT_EQ(s.GetNrOfTints(), 2);
  // The black read back is the second record given in k, 0.03.
  EXPECT_DOUBLE_EQ(s.GetBlack()->values[0], 0.03);
  EXPECT_STREQ(TIDB_GetInk(fresh, "Round", 0, 0, 0).GetName(), "Plain");
  EXPECT_EQ(fresh->Database().GetBook("Round", true)->GetGuiName(), "Round Trip");
}

// Places a hand-written position file where the library looks for them.
void WritePos(const TempDir& dir, const std::string& file, const std::string& text) {
  dir.Write("w/idb/" + file, text);
}

// A file claiming 0 pages and 0 rows loads as 1 page and 1 row, keeping its 5 columns.
TEST_F(InkRdb, PositionFileReading) {
  Messages m;
  WritePos(dir, "cb_Zero_pos.res",
           "[General]\ncolourgroup = Zero\nnr_of_pages = 0\nnr_of_columns = 5\nnr_of_rows = 0\nnr_of_colours = 0\n");
  auto fresh = TIDB_OpenLibrary(dir.Path());
  auto zero = fresh->Database().GetBook("Zero", true);
  ASSERT_TRUE(zero) << m.All();
  int p, r, c;
  zero->GetDimensions(p, r, c);
  EXPECT_EQ(std::make_tuple(p, r, c), std::make_tuple(1, 1, 5));

  // Each malformed file leaves the book unreadable, and the message names the field and the group,
  // which is the book name taken from the file name. Pages count from 0, so page 2 of 2 is
  // invalid. "Crowded" has 1000*1000*101 = 101,000,000 places, above the cap.
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"NoGroup", "[General]\nnr_of_pages = 1\nnr_of_columns = 5\nnr_of_rows = 4\nnr_of_colours = 0\n",
       "Unable to get field colourgroup in group NoGroup"},
      {"NoCount", "[General]\ncolourgroup = x\nnr_of_pages = 1\nnr_of_columns = 5\nnr_of_rows = 4\n",
       "Unable to get field nr_of_colours in group NoCount"},
      {"NoPos",
       "[General]\ncolourgroup = x\nnr_of_pages = 1\nnr_of_columns = 5\nnr_of_rows = 4\nnr_of_colours = 1\n[ink]\n",
       "Unable to get field position in group NoPos"},
      {"BadPage",
       "[General]\ncolourgroup = x\nnr_of_pages = 2\nnr_of_columns = 5\nnr_of_rows = 4\nnr_of_colours = 1\n"
       "[ink]\nposition = 2 0 0\n",
       "Invalid page number 2 in group BadPage"},
      {"Junk", "[General]\ncolourgroup = x\nnr_of_pages = many\nnr_of_columns = 5\nnr_of_rows = 4\nnr_of_colours = 1\n",
       "Unable to get field nr_of_pages in group Junk"},
      // Dimensions are capped as for JSON books: 100000 each, 100,000,000 places.
      {"Huge",
       "[General]\ncolourgroup = x\nnr_of_pages = 2147483647\nnr_of_columns = 2147483647\nnr_of_rows = 2147483647\n"
       "nr_of_colours = 1\n[ink]\nposition = 2147483646 2147483646 2147483646\n",
       "Invalid dimensions 2147483647 2147483647 2147483647 in group Huge"},
      {"Crowded",
       "[General]\ncolourgroup = x\nnr_of_pages = 1000\nnr_of_columns = 1000\nnr_of_rows = 101\nnr_of_colours = 0\n",
       "Invalid dimensions 1000 1000 101 in group Crowded"},
  };
  // Every row opens a new library over all the files written so far; mm holds only this row's
  // messages.
  for (const auto& c : cases) {
    Messages mm;
    WritePos(dir, std::string("cb_") + c.name + "_pos.res", c.text);
    auto lib = TIDB_OpenLibrary(dir.Path());
    EXPECT_EQ(TIDB_GetNrOfInks(lib, c.name), -1) << c.name;
    EXPECT_TRUE(mm.Has(c.message)) << c.name << "\n" << mm.All();
  }
  // "ib_" files are read when no other exists, as type 1.
  WritePos(dir, "ib_Old_pos.res",
           "[General]\ncolourgroup = Old\nnr_of_pages = 1\nnr_of_columns = 5\nnr_of_rows = 4\nnr_of_colours = 0\n");
  // An ib_ file loads as type 1.
  auto lib = TIDB_OpenLibrary(dir.Path());
  auto old = lib->Database().GetBook("Old", true);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->GetOrigin(), 1);
}

// Each shape has exactly 100,000,000 places, for example 1000*1000*100 or 1*100000*1000, and so
// sits on the cap.
TEST_F(InkRdb, LargestBooksKeepTheirPositions) {
  // The largest book of each shape: its far corner reads, shows and saves at its place.
  struct Case {
    int pages, rows, cols;
  } cases[] = {{1000, 1000, 100}, {100000, 1, 1000}, {1, 100000, 1000}, {1000, 100, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " " << c.rows << " " << c.cols);
    const std::string name = "Big" + std::to_string(c.pages) + "x" + std::to_string(c.rows);
    WritePos(dir, "cb_" + name + "_pos.res",
             "[General]\ncolourgroup = " + name + "\nnr_of_pages = " + std::to_string(c.pages) + "\nnr_of_columns = " +
                 std::to_string(c.cols) + "\nnr_of_rows = " + std::to_string(c.rows) + "\nnr_of_colours = 0\n");
    auto lib = TIDB_OpenLibrary(dir.Path());
    const TInkPos corner{c.pages - 1, c.rows - 1, c.cols - 1};
    ASSERT_EQ(TIDB_AddInk(lib, name.c_str(), corner.page, corner.row, corner.col, Color("Far"), "Far", false), 0);
    ASSERT_EQ(TIDB_FlushBook(lib, name.c_str()), 0);
    auto fresh = TIDB_OpenLibrary(dir.Path());
    TInkPos at;
    ASSERT_TRUE(fresh->Database().GetInkByName(name, "Far", &at));
    EXPECT_EQ(at, corner);
    int page = 0, row = 0, col = 0;
    // No free place is left after the far corner, so the call fails.
    EXPECT_EQ(TIDB_GetFreePositionAtEnd(fresh, name.c_str(), &page, &row, &col), -1);  // the corner was the last place
  }
  // Larger dimensions are refused when a book is made or changed.
  EXPECT_EQ(TIDB_CreateBook(ctx, "Wider", "", 1, 1, 100001, 1, false, nullptr), -1);
  EXPECT_EQ(TIDB_CreateBook(ctx, "Fuller", "", 1001, 1000, 100, 1, true, nullptr), -1);
  ASSERT_EQ(TIDB_CreateBook(ctx, "Grows", "", 1, 4, 5, 1, false, nullptr), 0);
  EXPECT_EQ(ctx->Database().GetBook("Grows", true)->SetDimensions(1, 100000, 1001), -1);
}

TEST_F(InkRdb, LongNamesThatShareTheirStartReadBack) {
  ASSERT_EQ(TIDB_CreateBook(ctx, "Twins", "", 1, 4, 5, 1, false, nullptr), 0);
  // Escaped, these pass the topic-name limit and differ only after it.
  std::string a(100, '/'), b(100, '/');
  b[95] = 'x';
  ASSERT_EQ(TIDB_AddInk(ctx, "Twins", -1, -1, -1, Color("a"), a.c_str(), false), 0);
  ASSERT_EQ(TIDB_AddInk(ctx, "Twins", -1, -1, -1, Color("b"), b.c_str(), false), 0);
  ASSERT_EQ(TIDB_FlushBook(ctx, "Twins"), 0);
  auto text = km::ReadFile(dir.Sub("w/idb/cb_Twins_pos.res"));
  ASSERT_TRUE(text);
  // The written file uses "key=" plus a tab, whereas the hand-written files above use " = "; both
  // forms load.
  EXPECT_NE(text->find("nr_of_colours=\t2"), std::string::npos) << *text;
  auto fresh = TIDB_OpenLibrary(dir.Path());
  EXPECT_EQ(TIDB_GetNrOfInks(fresh, "Twins"), 2);
  EXPECT_TRUE(TIDB_GetInkByName(fresh, "Twins", a.c_str()));
  EXPECT_TRUE(TIDB_GetInkByName(fresh, "Twins", b.c_str()));
}

}  // namespace
