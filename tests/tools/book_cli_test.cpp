// tintora book, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

class BookCli : public tintora_test::DocumentsTest {
 protected:
  static std::vector<std::vector<std::string>> Rows(const std::string& out) { return tintora_test::SplitRows(out); }
};

TEST_F(BookCli, CreateAddShowListRenameProtectRemove) {
  ASSERT_EQ(T({"book", "create", "Spot Colors", "--gui-name", "My Spots", "--rows", "2", "--cols", "2"}).status, 0);
  auto add = T({"book", "add-ink", "Spot Colors", "Red 032", "--process", "lab", "50", "60", "40"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "0\t0\t0\tRed 032\n");
  add = T({"book", "add-ink", "Spot Colors", "Blue", "--process", "calibrator", "--opacity", "0.5", "--position", "0",
           "1", "1", "0", "0", "1"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "0\t1\t1\tBlue\n");
  // The book is full after its last place: the next ink opens a page.
  add = T({"book", "add-ink", "Spot Colors", "Green", "--process", "lab", "60", "-50", "30"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "1\t0\t0\tGreen\n");

  auto show = T({"book", "show", "spot colors"});
  ASSERT_EQ(show.status, 0) << show.err;
  auto rows = Rows(show.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][3], "Red 032");
  EXPECT_EQ(rows[0][4], "COLOR");
  EXPECT_EQ(rows[0][5], "50.0000");
  EXPECT_EQ(rows[0][6], "60.0000");
  EXPECT_EQ(rows[1][3], "Blue");
  EXPECT_EQ(rows[1][8], "0.0000");
  EXPECT_EQ(rows[1][10], "1.0000");

  auto list = T({"book", "list"});
  ASSERT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "Spot Colors\tMy Spots\t0\tjson\t0\t3\n");
  auto json = T({"--json", "book", "list"});
  EXPECT_NE(json.out.find("\"gui_name\": \"My Spots\""), std::string::npos) << json.out;

  ASSERT_EQ(T({"book", "rename", "Spot Colors", "Renamed", "--gui-name", "Renamed Spots"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "Renamed\tRenamed Spots\t0\tjson\t0\t3\n");
  ASSERT_EQ(T({"book", "protect", "Renamed", "on"}).status, 0);
  auto refused = T({"book", "add-ink", "Renamed", "X", "--process", "lab", "1", "2", "3"});
  EXPECT_EQ(refused.status, 1);
  auto rm = T({"book", "remove", "Renamed"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_NE(rm.err.find("Error in TInkDatabase::RemoveBook : book Renamed read-only"), std::string::npos) << rm.err;
  ASSERT_EQ(T({"book", "protect", "Renamed", "off"}).status, 0);
  ASSERT_EQ(T({"book", "remove", "Renamed"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "");
}

TEST_F(BookCli, ResourceDatabaseBooksAndErrors) {
  ASSERT_EQ(T({"book", "create", "Old Style", "--rdb", "--type", "2"}).status, 0);
  ASSERT_EQ(T({"book", "add-ink", "Old Style", "a/b", "--process", "lab", "70", "0", "0"}).status, 0);
  EXPECT_EQ(T({"book", "list"}).out, "Old Style\tOld Style\t2\trdb\t0\t1\n");
  EXPECT_TRUE(fs::exists(dir / "Tintora/km_data_cms_pinetta_v010/w/idb/sc_Old%20Style_pos.res"));

  auto cloud = T({"book", "create", "Cloud", "--rdb", "--type", "3"});
  EXPECT_EQ(cloud.status, 1);
  EXPECT_NE(cloud.err.find("RDB format is not supported for cloud books"), std::string::npos);
  auto again = T({"book", "create", "OLD STYLE"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos);
  auto missing = T({"book", "show", "Nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no ink book named \"Nothing\""), std::string::npos);
  EXPECT_EQ(T({"book", "create"}).status, 2);
  EXPECT_EQ(T({"book", "add-ink", "Old Style", "x", "1", "2"}).status, 2);
  EXPECT_EQ(T({"book", "protect", "Old Style", "maybe"}).status, 2);
  EXPECT_EQ(T({"book", "frobnicate"}).status, 2);
}

}  // namespace
