/*
 * Exercises the km::rdb resource database through its public calls: parsing topic and item text
 * from memory or disk, look-ups across several loaded files, typed and buffer reads, building and
 * changing topics and items, flushing to disk, and the handle's file limit and debug traces. A
 * fixture routes the library's message and trace hooks into a Channel, so tests can compare error
 * reports and trace text exactly, and gives each test its own temporary folder. Many tests check a
 * round trip: text is read, written back with FileText, read again, and must come out identical.
 */
#include "REUSE/rdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "REUSE/files.h"
#include "REUSE/message.h"
#include "../random_names.h"

namespace {

namespace fs = std::filesystem;
using namespace km::rdb;

// Collects what the resource reader reports and what the debug flag traces.
struct Channel {
  // One entry per message the hook receives; only the message text is kept.
  std::vector<std::string> errors;
  // Every traced piece appended in order, with a newline added whenever the hook is told to end
  // the line.
  std::string trace;
};

// Message hook; ctx must be the Channel given to SetMessageHook. Returns true after recording.
bool CaptureMessage(void* ctx, const km::Message& m) {
  static_cast<Channel*>(ctx)->errors.push_back(m.text);
  return true;
}

// Trace hook; the library may send a line in several pieces, so text is appended and the line ends
// only when newline is set.
void CaptureTrace(void* ctx, std::string_view text, bool newline) {
  auto* c = static_cast<Channel*>(ctx);
  c->trace.append(text);
  if (newline) c->trace += '\n';
}

class RdbTest : public ::testing::Test {
 protected:
  // Hooks go in before the database is opened. The folder name joins the process id and the test
  // name, so concurrent runs and different tests never share files.
  void SetUp() override {
    km::SetMessageHook(&CaptureMessage, &channel_);
    km::SetTraceHook(&CaptureTrace, &channel_);
    dir_ = fs::temp_directory_path() /
           ("tintora_rdb_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    db_ = Database::Open();
  }
  // The database closes while the hooks still point at channel_, which is still alive. Owner
  // permissions come back before remove_all, so a folder a test made unreadable can still be
  // deleted; error_code overloads keep cleanup from throwing.
  void TearDown() override {
    db_.Close();
    km::SetMessageHook(nullptr, nullptr);
    km::SetTraceHook(nullptr, nullptr);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // EXPECT rather than ASSERT: a failed write is reported, but the path is still returned to the
  // caller.
  std::string WriteText(const std::string& name, const std::string& text) {
    std::string p = Path(name);
    EXPECT_TRUE(km::WriteFileAtomically(p, text));
    return p;
  }

  // Members are destroyed in reverse order, so db_ goes before channel_ and the hook context
  // outlives the database.
  Channel channel_;
  fs::path dir_;
  Database db_;
};

// --- Reading -------------------------------------------------------------

struct ReadCase {
  // Shown by SCOPED_TRACE when a case fails.
  const char* label;
  std::string text;
  // Topic that must exist; FindTopic also selects the topic that FindItem then searches.
  const char* topic;
  const char* item;
  const char* value;
  const char* comment;
  // Checked only when the expected comment is non-empty.
  char commentChar;
};

TEST_F(RdbTest, ReadsTopicsItemsValuesAndComments) {
  const std::vector<ReadCase> cases = {
      {"blanks in topic name folded", "[ My   Topic ]\nk=v\n", "My Topic", "k", "v", "", ';'},
      {"blanks in value folded, comment kept", "[T]\nname  =  a   b  ; note\n", "T", "name", "a b", " note", ';'},
      {"blanks in item name folded", "[T]\n  my   item  = 1\n", "T", "my item", "1", "", ';'},
      {"hash comment", "[T]\nk = v # why\n", "T", "k", "v", " why", '#'},
      {"colon separator", "[T]\nk: v\n", "T", "k", "v", "", ';'},
      {"quoted value keeps semicolon and blanks", "[T]\nq = \"a;  b\"  ; c\n", "T", "q", "\"a;  b\"", " c", ';'},
      {"text after the closing quote", "[T]\nq = \"a\" b;c\n", "T", "q", "\"a\" b", "c", ';'},
      {"unclosed quote runs to the line end", "[T]\nq = \"a ;b  \n", "T", "q", "\"a ;b  ", "", ';'},
      {"continuation after a blank", "[T]\nk = a -\n     b\n", "T", "k", "a b", "", ';'},
      {"continuation after the separator", "[T]\nk = -\n  b ; c\n", "T", "k", "b", " c", ';'},
      {"continuation twice", "[T]\nk = a -\n b -\n c\n", "T", "k", "a b c", "", ';'},
      {"continuation at the end of input", "[T]\nk = a -", "T", "k", "a", "", ';'},
      // The value begins on the continued line: a quote there opens a quoted value.
      {"quoted value on the continued line", "[T]\nk = -\n  \"a ; b\" ; c\n", "T", "k", "\"a ; b\"", " c", ';'},
      {"quote after continued text", "[T]\nk = a -\n \"b ; c\"\n", "T", "k", "a \"b", " c\"", ';'},
      {"minus glued to the value stays", "[T]\nk = a-\nj = 2\n", "T", "k", "a-", "", ';'},
      {"empty value", "[T]\nk =\n", "T", "k", "", "", ';'},
      {"CR LF line ends", "[T]\r\nk = v\r\nj = w\r\n", "T", "j", "w", "", ';'},
      {"no final line end", "[T]\nk = v", "T", "k", "v", "", ';'},
      {"a lone CR is a blank", "[T]\nk = a\rb\r\r\n", "T", "k", "a b", "", ';'},
      {"tabs are blanks", "[\tT\t]\t\nk\t=\tv\tw\t\n", "T", "k", "v w", "", ';'},
      {"item before the first topic", "g = 1\n[T]\n", "_internal_", "g", "1", "", ';'},
      {"topic with a comment", "[T]  ; about\nk=v\n", "T", "k", "v", "", ';'},
  };
  // Each case gets a fresh Database, so earlier cases' files never override later ones; OpenMemory
  // returns the new file's number, 1 here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Database db = Database::Open();
    ASSERT_EQ(db.OpenMemory(c.text), 1);
    ASSERT_NE(db.FindTopic(c.topic), nullptr);
    // FindItem takes only a name and searches the topic the preceding FindTopic located.
    const Item* it = db.FindItem(c.item);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Kind(), kItemEntry);
    EXPECT_EQ(it->Value(), c.value);
    EXPECT_EQ(it->Comment(), c.comment);
    if (*c.comment) {
      EXPECT_EQ(it->CommentChar(), c.commentChar);
    }
  }
  // Every case above is valid input, so no reports at all.
  EXPECT_TRUE(channel_.errors.empty());
}

TEST_F(RdbTest, CommentLinesAndTopicComments) {
  // A comment line before any topic, a topic with a "#" comment, a "#" alone, and an indented ";"
  // comment.
  ASSERT_EQ(db_.OpenMemory("; head\n[T]\t# about T\n#\n  ;  indented\n"), 1);
  // Positions are 1-based and position 1 of a file holds the internal topic that collects items
  // and comments before the first header.
  Topic* internal = db_.TopicAt(1, 1);
  ASSERT_NE(internal, nullptr);
  EXPECT_TRUE(internal->IsInternal());
  EXPECT_EQ(internal->Name(), "_internal_");
  // The internal topic carries this comment although the text gives it none.
  EXPECT_EQ(internal->Comment(), "global items");
  ASSERT_EQ(internal->ItemCount(), 1);
  EXPECT_EQ(internal->Items().front().Kind(), kItemComment);
  EXPECT_EQ(internal->Items().front().Comment(), " head");

  Topic* t = db_.FindTopic("T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Comment(), " about T");
  EXPECT_EQ(t->CommentChar(), '#');
  ASSERT_EQ(t->ItemCount(), 2);
  const Item* lone = db_.ItemAt(t, 1);
  EXPECT_EQ(lone->Kind(), kItemComment);
  EXPECT_EQ(lone->Comment(), " ");  // a comment character alone is a one-blank comment
  EXPECT_EQ(lone->CommentChar(), '#');
  EXPECT_EQ(db_.ItemAt(t, 2)->Comment(), "  indented");
}

// Input that must be rejected, with where the report points.
struct SyntaxCase {
  const char* label;
  std::string text;
  // 1-based line number in the report.
  int line;
  std::string shown;  // the line as the report shows it
  // Blanks before the caret, i.e. the 0-based byte offset; for "[  ]" it is 3, under the closing
  // bracket where a name was expected.
  std::size_t column;
};

TEST_F(RdbTest, SyntaxErrorsReportLineAndCaret) {
  const std::vector<SyntaxCase> cases = {
      {"equals sign first", "[T]\nk=v\n=x\n", 3, "=x", 0},
      {"indented colon", "[T]\n  : x\n", 2, "  : x", 2},
      {"closing bracket first", "]\n", 1, "]", 0},
      {"empty topic name", "[  ]\n", 1, "[  ]", 3},
      {"semicolon in topic name", "[a;b]\n", 1, "[a;b]", 2},
      {"bracket in topic name", "[a[b]\n", 1, "[a[b]", 2},
      {"unclosed topic", "[abc  \n", 1, "[abc  ", 6},
      {"text after the topic", "[T] x\n", 1, "[T] x", 4},
      {"item name without separator", "[T]\nkey value\n", 2, "key value", 9},
      {"comment inside item name", "[T]\nke;y = 1\n", 2, "ke;y = 1", 2},
      {"bracket inside item name", "[T]\nk]=1\n", 2, "k]=1", 1},
      {"CR LF file", "[T]\r\n=x\r\n", 2, "=x", 0},
  };
  // Reuses db_ and clears reports per case; a rejected text adds no file, so FileCount stays 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    channel_.errors.clear();
    EXPECT_EQ(db_.OpenMemory(c.text), 0);
    EXPECT_EQ(LastStatus(), RDB_ERR_FILE);
    EXPECT_EQ(db_.FileCount(), 0);
    ASSERT_EQ(channel_.errors.size(), 1u);
    // Three lines each prefixed "resfile: ": the message, the line without its CR, and a caret.
    // For "key value" the caret sits at 9, the end of the line, where no separator was found.
    EXPECT_EQ(channel_.errors[0], "resfile: Syntax error at line " + std::to_string(c.line) + "\nresfile: " +
                                      c.shown + "\nresfile: " + std::string(c.column, ' ') + "^\n");
  }
}

// Names and comments are cut to 255 bytes, values to 2047.
TEST_F(RdbTest, OverlongFieldsAreCut) {
  std::string name(300, 'n'), value(3000, 'v'), comment(300, 'c');
  ASSERT_EQ(db_.OpenMemory("[" + std::string(300, 't') + "]\n" + name + " = " + value + " ;" + comment + "\n"), 1);
  // Position 2 is the first topic from the text, after the internal topic.
  Topic* t = db_.TopicAt(1, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name(), std::string(255, 't'));
  const Item* it = db_.ItemAt(t, 1);
  EXPECT_EQ(it->Name(), std::string(255, 'n'));
  EXPECT_EQ(it->Value(), std::string(2047, 'v'));
  EXPECT_EQ(it->Comment(), std::string(255, 'c'));

  // Cuts never leave what the next write would lose: a trailing blank, the closing quote.
  std::string quoted = "\"" + std::string(3000, 'q') + "\"";
  Database db = Database::Open();
  // The name's 255th byte would be a blank and the value's 2047th byte too, so both cut to 254 and
  // 2046 bytes; the quoted value is cut so its closing quote survives.
  ASSERT_EQ(db.OpenMemory("[T]\n" + std::string(254, 'n') + "  x = " + std::string(2046, 'v') + " w\n" +
                          "q = " + quoted + " ; kept\n"),
            1);
  Topic* t2 = db.FindTopic("T");
  EXPECT_EQ(db.ItemAt(t2, 1)->Name(), std::string(254, 'n'));
  EXPECT_EQ(db.ItemAt(t2, 1)->Value(), std::string(2046, 'v'));
  const Item* q = db.ItemAt(t2, 2);
  // 2047 bytes: opening quote, 2045 q, closing quote.
  EXPECT_EQ(q->Value(), "\"" + std::string(2045, 'q') + "\"");
  EXPECT_EQ(q->Comment(), " kept");
  // Writing the cut file and reading it again must give the same text, so a cut value is stable
  // across writes.
  std::string once = *db.FileText(1);
  Database again = Database::Open();
  ASSERT_EQ(again.OpenMemory(once), 1);
  EXPECT_EQ(*again.FileText(1), once);
}

// A physical line longer than 4096 bytes is split into pieces that are parsed as separate lines.
TEST_F(RdbTest, LinesLongerThan4096BytesAreReadInPieces) {
  // Trailing blanks: the second piece is blank and skipped.
  ASSERT_EQ(db_.OpenMemory("[T]\nk = v" + std::string(6000, ' ') + "\nj = w\n"), 1);
  // The first piece holds "k = v" plus blanks; the all-blank second piece is skipped, so k stays
  // "v" and j is read normally.
  EXPECT_EQ(db_.GetString("T", "k"), "v");
  EXPECT_EQ(db_.GetString("T", "j"), "w");
  // A megabyte of one word: its pieces are item names without a separator.
  channel_.errors.clear();
  EXPECT_EQ(db_.OpenMemory("[T]\n" + std::string(1 << 20, 'x')), 0);
  ASSERT_EQ(channel_.errors.size(), 1u);
  // rfind at position 0 tests only the prefix: message and the shown 4096-byte piece.
  EXPECT_EQ(channel_.errors[0].rfind("resfile: Syntax error at line 2\nresfile: " + std::string(4096, 'x') + "\n", 0),
            0u);
}

TEST_F(RdbTest, AnyBytesGiveAReportOrAFileNeverACrash) {
  // Fixed seed, so any failing input is reproducible.
  std::mt19937 rng(1234);
  // Odd rounds: random bytes; even rounds: lines made of the syntax's own pieces.
  const std::vector<std::string> words = {" ", "\t", "name", "x  y", "\"", "-", " -", ";", "#", "=", "\r",
                                          "\xff", std::string(1, '\0'), "[", "]", ":"};
  auto text_of = [&](int count) {
    std::string s;
    // When rng() % 64 is non-zero, 63 times in 64, a word comes from the first seven (blanks,
    // names, quote, minus forms); otherwise from all sixteen, including structure bytes, NUL and
    // 0xff.
    for (int k = 0; k < count; ++k) s += words[rng() % (rng() % 64 ? 7 : words.size())];
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Target length below 600; the loop appends whole pieces, so text may run past it.
    std::size_t length = rng() % 600;
    while (text.size() < length) {
      // Odd rounds: one random byte per step, no line structure.
      if (round % 2) {
        text += static_cast<char>(rng() & 0xff);
        continue;
      }
      // Even rounds: a topic header, a comment, a tab-only line, or (two chances in five) an item
      // line.
      switch (rng() % 5) {
        case 0: text += "[x" + text_of(3) + "]"; break;
        case 1: text += (rng() % 2 ? " ;" : "#") + text_of(3); break;
        case 2: text += "\t"; break;
        default: text += "k" + text_of(2) + "=" + text_of(4); break;
      }
      // Two line ends in three are LF, one is CR LF.
      text += rng() % 3 ? "\n" : "\r\n";
    }
    Database db = Database::Open();
    int n = db.OpenMemory(text);
    // Rejected input must report the file status; accepted input must survive the
    // write-and-read-again round trip.
    if (n == 0) {
      EXPECT_EQ(LastStatus(), RDB_ERR_FILE);
    } else {
      // What was read writes back and reads again to the same text.
      std::string once = *db.FileText(1);
      Database again = Database::Open();
      ASSERT_EQ(again.OpenMemory(once), 1) << once;
      EXPECT_EQ(*again.FileText(1), once);
    }
  }
  // The explicit length 12 keeps the embedded NUL; the value must keep it too, all 3 bytes.
  std::string nul("[T]\nk = a\0b\n", 12);
  ASSERT_EQ(db_.OpenMemory(nul), 1);
  EXPECT_EQ(db_.GetString("T", "k"), std::string("a\0b", 3));
}

// --- Look-up -------------------------------------------------------------

TEST_F(RdbTest, LaterFilesOverrideEarlierOnes) {
  ASSERT_EQ(db_.OpenMemory("[T]\na = old\nb = only-old\n"), 1);
  // The second file gets number 2 and is searched before file 1.
  ASSERT_EQ(db_.OpenMemory("[T]\na = new\n[T]\nb = second-topic\n"), 2);
  EXPECT_EQ(db_.GetString("T", "a"), "new");
  // In the newer file only its first topic T counts; b comes from the older file.
  EXPECT_EQ(db_.GetString("T", "b"), "only-old");
  Topic* t = db_.FindTopic("T");
  ASSERT_NE(t, nullptr);
  // The topic found is the newer file's, at position 2 after its internal topic.
  EXPECT_EQ(t, db_.TopicAt(2, 2));
  // FindItem looks only in that selected topic, which lacks b; GetString instead falls back to the
  // older file.
  EXPECT_EQ(db_.FindItem("b"), nullptr);
  EXPECT_EQ(LastStatus(), RDB_ERR_NOT_FOUND);
  // GetString yields an empty result when either the item or the topic is missing.
  EXPECT_FALSE(db_.GetString("T", "missing"));
  EXPECT_FALSE(db_.GetString("Missing", "a"));
  EXPECT_EQ(db_.FindTopic("Missing"), nullptr);
}

TEST_F(RdbTest, CaseFreeLookUp) {
  ASSERT_EQ(db_.OpenMemory("[Account]\nUSERID = joe\n"), 1);
  // Look-ups compare names exactly until case-free mode is set.
  EXPECT_FALSE(db_.GetString("account", "userid"));
  ASSERT_TRUE(db_.SetCaseMode(CASE_FREE));
  EXPECT_EQ(db_.GetString("account", "userid"), "joe");
  ASSERT_NE(db_.FindTopic("ACCOUNT"), nullptr);
  EXPECT_NE(db_.FindItem("UserId"), nullptr);
}

TEST_F(RdbTest, QuotedValuesReadBackAsGiven) {
  const std::vector<std::string> values = {"",         "plain",    "two  blanks", "tab\there", " leading",
                                           "trailing ", "a;b",     "a#b",         "inner\"quote", "x = y"};
  std::string text = "[V]\n";
  // Builds items v0, v1, ... each holding the quoted form of one value.
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto q = Quote(values[i]);
    ASSERT_TRUE(q) << values[i];
    text += "v" + std::to_string(i) + " = " + *q + "\n";
  }
  ASSERT_EQ(db_.OpenMemory(text), 1);
  // GetUnquoted strips what Quote added, giving the original text.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(db_.GetUnquoted("V", "v" + std::to_string(i)), values[i]) << values[i];
  // No text reads back as these.
  for (const char* v : {"line\nbreak", "\"starts quoted\"", "quote\" and  blanks"}) EXPECT_FALSE(Quote(v)) << v;
}

// Any text, through a file written by a flush and read again, reads back
// exactly: the service's library names and the books' display names are
// written this way.
TEST_F(RdbTest, EncodedTextsReadBackExactlyThroughAFile) {
  tintora_test::NameOptions withBreaks;
  withBreaks.lineBreaks = true;
  // Generated names with line breaks allowed, from the test helper.
  std::vector<std::string> texts = tintora_test::NamesForRoundTrip(19, 400, withBreaks);
  // Edge texts: empty, bare and doubled quotes, percent sequences, an embedded NUL, a trailing CR
  // and a trailing continuation mark.
  texts.insert(texts.end(), {"", "\"", "\"\"", "%22", "\"%41\"", std::string("nul\0byte", 8), "x\r", "a -"});
  // CreateFile registers file 1 but writes nothing until Flush.
  ASSERT_EQ(db_.CreateFile(Path("texts.res")), 1);
  Topic* t = db_.AddTopic(1, "Texts");
  ASSERT_NE(t, nullptr);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string v = EncodeText(texts[i]);
    ASSERT_NE(db_.AddItem(t, "t" + std::to_string(i), v), nullptr) << i << ": " << v;
    // Plain texts stay as they are: files written before read the same.
    if (Quote(texts[i]) == texts[i]) {
      EXPECT_EQ(v, texts[i]);
    }
  }
  ASSERT_TRUE(db_.Flush());
  Database again = Database::Open();
  // Reading back goes through the file on disk; on failure the streamed message count is shown.
  ASSERT_EQ(again.OpenFile(Path("texts.res")), 1) << channel_.errors.size();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto raw = again.GetString("Texts", "t" + std::to_string(i));
    ASSERT_TRUE(raw) << i;
    EXPECT_EQ(DecodeText(*raw), texts[i]) << i << ": " << *raw;
  }
}

TEST_F(RdbTest, TypedReads) {
  ASSERT_EQ(db_.OpenMemory("[N]\nd = 2.5e1x\ni = 42 ; answer\nbig = 99999999999\nword = abc\n"
                           "q = \"a;b\"\nq2 = \"a\" \"b\"\nq3 = \"ab\"  \n"),
            1);
  double d = 0;
  int i = 0;
  EXPECT_TRUE(db_.ReadDouble("N", "d", &d));
  // Only the numeric prefix counts: "2.5e1x" reads as 25.
  EXPECT_DOUBLE_EQ(d, 25.0);
  EXPECT_TRUE(db_.ReadInt("N", "i", &i));
  EXPECT_EQ(i, 42);
  // 99999999999 is past int range and is clamped to 2147483647.
  EXPECT_EQ(db_.GetInt("N", "big"), 2147483647);
  EXPECT_EQ(db_.GetInt("N", "word"), 0);  // decimal conversion of a word
  EXPECT_EQ(db_.GetUnquoted("N", "q"), "a;b");
  EXPECT_EQ(db_.GetUnquoted("N", "q2"), "\"a\" \"b\"");  // more than two quotes: whole value
  // Blanks after the closing quote are ignored when unquoting.
  EXPECT_EQ(db_.GetUnquoted("N", "q3"), "ab");
  EXPECT_EQ(Unquote("\"ab\"  "), "ab");
  // Text after the closing quote means the value is not treated as quoted.
  EXPECT_EQ(Unquote("\"a\"b"), "\"a\"b");
  EXPECT_FALSE(db_.ReadInt("N", "none", &i));
  EXPECT_EQ(LastStatus(), RDB_ERR_NOT_FOUND);
}

TEST_F(RdbTest, StringReadsIntoCallerBuffers) {
  ASSERT_EQ(db_.OpenMemory("[S]\nq = \"hello\"\n"), 1);
  char buf[8] = "xxxxxxx";
  // ReadString copies the unquoted value plus its terminating NUL and needs length + 1 bytes.
  EXPECT_FALSE(db_.ReadString("S", "q", buf, 5));  // "hello" needs 6 bytes
  EXPECT_EQ(LastStatus(), RDB_ERR_BUFFER_SHORT);
  EXPECT_STREQ(buf, "xxxxxxx");  // untouched
  EXPECT_TRUE(db_.ReadString("S", "q", buf, 6));
  EXPECT_STREQ(buf, "hello");
  EXPECT_FALSE(db_.ReadString("S", "q", buf, 0));
  EXPECT_EQ(LastStatus(), RDB_ERR_BUFFER_SHORT);

  char raw[5];
  // ReadRaw copies the raw value with its quotes, cut to size - 1 bytes plus NUL, and still
  // succeeds.
  EXPECT_TRUE(db_.ReadRaw("S", "q", raw, sizeof raw));  // cut to fit
  EXPECT_STREQ(raw, "\"hel");
  EXPECT_FALSE(db_.ReadRaw("S", "q", raw, 0));
  EXPECT_EQ(LastStatus(), RDB_ERR_BUFFER_SHORT);
}

// --- Building and changing -----------------------------------------------

TEST_F(RdbTest, BuildsFilesInOrderAndWritesThemExactly) {
  // A new memory file starts with only its internal topic.
  ASSERT_EQ(db_.CreateMemoryFile(), 1);
  Topic* b = db_.AddTopic(1, "B");
  // Inserting at position 2 puts A before B, which moves to 3; the count includes the internal
  // topic.
  Topic* a = db_.InsertTopic(1, 2, "A", " first", '#');
  ASSERT_TRUE(a && b);
  EXPECT_EQ(db_.TopicCount(1), 3);
  ASSERT_NE(db_.AddItem(b, "k", "v", " why"), nullptr);
  // Empty name and value with a comment make a comment line, here inserted before k.
  ASSERT_NE(db_.InsertItem(b, 1, "", "", " comment line", '#'), nullptr);
  ASSERT_NE(db_.AddItem(b, "empty", ""), nullptr);
  ASSERT_NE(db_.AddItem(a, "x", "1"), nullptr);
  Topic* internal = db_.FindTopic("_internal_");
  ASSERT_NE(db_.AddItem(internal, "global", "g"), nullptr);
  // Written form: "name=\t" then the value, the comment character glued to the value, topics as
  // "[name]" plus tab and comment, no header for the internal topic, and no tab after "=" for an
  // empty value.
  EXPECT_EQ(*db_.FileText(1),
            "global=\tg\n"
            "[A]\t# first\n"
            "x=\t1\n"
            "[B]\n"
            "# comment line\n"
            "k=\tv; why\n"
            "empty=\n");
  // Refused: blank name with a value, structure characters, values that would not read back.
  EXPECT_EQ(db_.AddItem(b, "", "value"), nullptr);
  EXPECT_EQ(LastStatus(), RDB_ERR_REFUSED);
  // Refused names: a separator, a closing bracket, a line break.
  for (const char* bad : {"a=b", "a]", "a\nb"}) EXPECT_EQ(db_.AddItem(b, bad, "1"), nullptr) << bad;
  // Refused values: an unquoted comment character, a line break, a comment after a quoted part.
  for (const char* bad : {"a;b", "a\nb", "\"q\" #c"}) EXPECT_EQ(db_.AddItem(b, "k2", bad), nullptr) << bad;
  EXPECT_EQ(db_.AddItem(b, "k2", "\"open quote", "comment"), nullptr);  // the comment would join the value
  // Values that end like a continuation mark are written so that they read back.
  const std::vector<std::string> good = {"\"a;b\"", "a-", "\"a\"-", "\"open ; quote", "-", "x -", "\"a\" -"};
  Topic* c = db_.AddTopic(1, "C");
  auto commentFor = [](std::size_t i) { return i == 3 ? "" : "after"; };  // 3: quoted to the line end
  for (std::size_t i = 0; i < good.size(); ++i) EXPECT_NE(db_.AddItem(c, "k", good[i], commentFor(i)), nullptr) << i;
  ASSERT_NE(db_.AddItem(c, "last", "1"), nullptr);
  Database again = Database::Open();
  ASSERT_EQ(again.OpenMemory(*db_.FileText(1)), 1);
  Topic* c2 = again.FindTopic("C");
  // Seven items all named k plus "last": AddItem appends duplicates rather than replacing.
  ASSERT_EQ(c2->ItemCount(), static_cast<int>(good.size()) + 1);
  for (std::size_t i = 0; i < good.size(); ++i) {
    EXPECT_EQ(again.ItemAt(c2, static_cast<int>(i + 1))->Value(), good[i]);
    EXPECT_EQ(again.ItemAt(c2, static_cast<int>(i + 1))->Comment(), commentFor(i));
  }
  // Refused topic names: bracket, semicolon, empty, leading blank, CR.
  for (const char* bad : {"a]b", "a;b", "", " lead", "a\rb"}) EXPECT_EQ(db_.AddTopic(1, bad), nullptr) << bad;
  // "=" and ":" are allowed inside a topic name.
  EXPECT_NE(db_.AddTopic(1, "a=b:c"), nullptr);
  // Position 1 belongs to the internal topic, so nothing is inserted there; 505 is past the end of
  // B.
  EXPECT_EQ(db_.InsertTopic(1, 1, "before internal"), nullptr);
  EXPECT_EQ(db_.InsertItem(b, 99, "k", "v"), nullptr);
}

TEST_F(RdbTest, IterationAndPositions) {
  ASSERT_EQ(db_.OpenMemory("[A]\n1=a\n2=b\n[B]\n"), 1);
  std::vector<std::string> names;
  // FirstTopic and NextTopic move a per-database cursor over one file; after the last topic they
  // return nullptr with a not-found status and keep doing so.
  for (Topic* t = db_.FirstTopic(1); t; t = db_.NextTopic(1)) names.push_back(t->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"_internal_", "A", "B"}));
  EXPECT_EQ(LastStatus(), RDB_ERR_NOT_FOUND);
  EXPECT_EQ(db_.NextTopic(1), nullptr);

  Topic* a = db_.FindTopic("A");
  std::vector<std::string> items;
  // A null topic means the one selected by the preceding FindTopic, here A.
  for (Item* it = db_.FirstItem(nullptr); it; it = db_.NextItem(nullptr)) items.push_back(it->Value());
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db_.ItemAt(a, 3), nullptr);
  EXPECT_EQ(db_.TopicAt(1, 4), nullptr);
  // There is no file 2: -1 with a no-file status.
  EXPECT_EQ(db_.TopicCount(2), -1);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_RESFILE);

  // Removing the topic under the cursor: iteration goes on with the next one.
  ASSERT_EQ(db_.FirstTopic(1)->Name(), "_internal_");
  ASSERT_EQ(db_.NextTopic(1)->Name(), "A");
  // Removing the topic under the cursor clears the current topic but NextTopic still continues
  // with B.
  EXPECT_TRUE(db_.RemoveTopic(1, "A"));
  EXPECT_EQ(db_.CurrentTopic(), nullptr);
  EXPECT_EQ(db_.NextTopic(1)->Name(), "B");
  EXPECT_FALSE(db_.RemoveTopic(1, "A"));
  EXPECT_FALSE(db_.RemoveTopic(1, "_internal_"));  // the internal topic stays
  // An empty internal topic writes nothing, so only the header of B remains.
  EXPECT_EQ(*db_.FileText(1), "[B]\n");
}

TEST_F(RdbTest, ChangedValuesMarkTheirFileDirty) {
  ASSERT_EQ(db_.OpenMemory("[T]\nn = 1 ; count\ns = x\n"), 1);
  ASSERT_EQ(db_.OpenMemory("[U]\nm = 2\n"), 2);
  // Reading a file leaves it clean; only files whose items change become dirty.
  EXPECT_FALSE(db_.IsDirty(1));
  EXPECT_TRUE(db_.SetInt("T", "n", -7));
  EXPECT_TRUE(db_.SetString("T", "s", "\"a; b\""));
  EXPECT_TRUE(db_.IsDirty(1));
  EXPECT_FALSE(db_.IsDirty(2));
  // SetInt replaced the value but kept the item's comment and comment character.
  EXPECT_EQ(*db_.FileText(1), "[T]\nn=\t-7; count\ns=\t\"a; b\"\n");
  EXPECT_FALSE(db_.SetString("T", "missing", "v"));
  EXPECT_EQ(LastStatus(), RDB_ERR_NOT_FOUND);
  EXPECT_FALSE(db_.SetString("T", "s", "a\nb"));
  EXPECT_EQ(LastStatus(), RDB_ERR_REFUSED);
}

TEST_F(RdbTest, WritingIntoOneFileOfSeveral) {
  // File 1 stays unchanged throughout; changes go into file 2, which overrides it.
  ASSERT_EQ(db_.OpenMemory("[P]\na = shipped\n"), 1);  // read-only defaults
  ASSERT_EQ(db_.CreateMemoryFile(), 2);                // the user's changes
  EXPECT_EQ(db_.FindTopicIn(2, "P"), nullptr);
  Topic* p = db_.AddTopic(2, "P");
  // PutItem changes an item of that name in the topic if one exists and adds it otherwise.
  ASSERT_NE(db_.PutItem(p, "a", "mine"), nullptr);
  // A null topic still reaches P's item a: the count stays 1.
  ASSERT_NE(db_.PutItem(nullptr, "a", "mine again"), nullptr);  // changes, does not add
  EXPECT_EQ(p->ItemCount(), 1);
  EXPECT_EQ(db_.GetString("P", "a"), "mine again");
  EXPECT_EQ(db_.FindTopicIn(1, "P")->Items().front().Value(), "shipped");
  EXPECT_FALSE(db_.IsDirty(1));
  EXPECT_EQ(db_.PutItem(p, "a", "x;y"), nullptr);
  EXPECT_EQ(LastStatus(), RDB_ERR_REFUSED);
  // A name past the limit is stored cut; putting it again changes that item.
  const std::string longName(300, 'n');
  // A 300-byte name is stored cut to 255 bytes; the second put cuts the same way, matches that
  // item and changes it.
  ASSERT_NE(db_.PutItem(p, longName, "1"), nullptr);
  ASSERT_NE(db_.PutItem(p, longName, "2"), nullptr);
  EXPECT_EQ(p->ItemCount(), 2);
  EXPECT_EQ(p->Items().back().Value(), "2");
  // File 3 does not exist.
  EXPECT_EQ(db_.FindTopicIn(3, "P"), nullptr);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_RESFILE);
}

// --- Files on disk -------------------------------------------------------

TEST_F(RdbTest, RoundTripThroughDisk) {
  // Folded blanks, an indented item, a quoted value with a comment, a continuation, and items
  // before any topic.
  std::string text =
      "; file head\n"
      "version = 3\n"
      "[ Library   Cache ]  ; the cache\n"
      "  user id = joe\n"
      "name = \"Pantone; Coated\" # quoted\n"
      "list = a -\n"
      "       b\n";
  std::string p = WriteText("cache.res", text);
  ASSERT_EQ(db_.OpenFile(p), 1);
  EXPECT_FALSE(db_.IsDirty(1));
  ASSERT_TRUE(db_.SetString("Library Cache", "user id", "ann"));
  ASSERT_TRUE(db_.Flush());
  EXPECT_FALSE(db_.IsDirty(1));
  // Blanks are folded, indentation dropped, the continuation joined into "a b", the quoted value
  // keeps its semicolon, and the head comment and global item stay first.
  std::string expected =
      "; file head\n"
      "version=\t3\n"
      "[Library Cache]\t; the cache\n"
      "user id=\tann\n"
      "name=\t\"Pantone; Coated\"# quoted\n"
      "list=\ta b\n";
  EXPECT_EQ(*km::ReadFile(p), expected);
  Database again = Database::Open();
  ASSERT_EQ(again.OpenFile(p), 1);
  EXPECT_EQ(*again.FileText(1), expected);
  EXPECT_EQ(again.GetUnquoted("Library Cache", "name"), "Pantone; Coated");
  EXPECT_EQ(again.GetString("_internal_", "version"), "3");
}

TEST_F(RdbTest, CreatedFilesAreWrittenByFlush) {
  std::string p = Path("new.res");
  // Creating the file record writes nothing to disk yet.
  ASSERT_EQ(db_.CreateFile(p), 1);
  EXPECT_FALSE(fs::exists(p));
  Topic* t = db_.AddTopic(1, "T");
  ASSERT_NE(db_.AddItem(t, "k", "v"), nullptr);
  ASSERT_TRUE(db_.Flush());
  EXPECT_EQ(*km::ReadFile(p), "[T]\nk=\tv\n");
  // A path in a missing folder or a folder itself is refused, and neither adds a file.
  EXPECT_EQ(db_.CreateFile(Path("no/such/folder/x.res")), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_FILE);
  EXPECT_EQ(db_.CreateFile(dir_.string()), 0);  // a folder
  EXPECT_EQ(db_.FileCount(), 1);
}

TEST_F(RdbTest, FailedFlushKeepsTheOldFileAndTheFileDirty) {
  std::string p = WriteText("keep.res", "[T]\nk = old\n");
  ASSERT_EQ(db_.OpenFile(p), 1);
  ASSERT_TRUE(db_.SetString("T", "k", "new"));
  // Block the temporary file's place beside the target (works for root too).
  fs::path blocker = p + ".tmp" + std::to_string(::getpid());
  fs::create_directory(blocker);
  EXPECT_FALSE(db_.Flush());
  EXPECT_EQ(LastStatus(), RDB_ERR_FLUSH);
  EXPECT_TRUE(db_.IsDirty(1));
  // The failed flush left the target untouched and the file still dirty, so a later Flush can
  // retry.
  EXPECT_EQ(*km::ReadFile(p), "[T]\nk = old\n");
  fs::remove(blocker);
  EXPECT_TRUE(db_.Flush());
  EXPECT_FALSE(db_.IsDirty(1));
  EXPECT_EQ(*km::ReadFile(p), "[T]\nk=\tnew\n");
}

TEST_F(RdbTest, MissingOrUnreadableFilesFail) {
  EXPECT_EQ(db_.OpenFile(Path("missing.res")), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_FILE);
  EXPECT_EQ(db_.OpenFile(dir_.string()), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_FILE);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);  // would block a reader forever
  EXPECT_EQ(db_.OpenFile(Path("pipe")), 0);
  std::string bad = WriteText("bad.res", "[T]\nk=1\n\n  =oops\n");
  EXPECT_EQ(db_.OpenFile(bad), 0);
  ASSERT_EQ(channel_.errors.size(), 1u);
  EXPECT_EQ(channel_.errors[0], "resfile: Syntax error at line 4\nresfile:   =oops\nresfile:   ^\n");
  // None of the failed opens added a file.
  EXPECT_EQ(db_.FileCount(), 0);
}

// --- The handle ------------------------------------------------------------

TEST_F(RdbTest, TheEleventhFileIsRefused) {
  // Each file sets n to its own number; the last one, kMaxFiles, reads as 10, so ten files are
  // allowed.
  for (int i = 1; i <= kMaxFiles; ++i) ASSERT_EQ(db_.OpenMemory("[T]\nn = " + std::to_string(i) + "\n"), i);
  EXPECT_EQ(db_.OpenMemory("[T]\n"), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_ENTRIES);
  EXPECT_EQ(db_.CreateMemoryFile(), 0);
  EXPECT_EQ(db_.CreateFile(Path("x.res")), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_ENTRIES);
  EXPECT_EQ(db_.FileCount(), kMaxFiles);
  EXPECT_EQ(db_.GetInt("T", "n"), 10);
  // Dropping the newest file uncovers file 9's value and frees one slot.
  EXPECT_TRUE(db_.RemoveLastFile());
  EXPECT_EQ(db_.GetInt("T", "n"), 9);
  EXPECT_EQ(db_.CreateMemoryFile(), kMaxFiles);
}

TEST_F(RdbTest, WithoutAHandleEverythingFails) {
  // A default-constructed Database has no handle; every call fails with the no-handle status.
  Database none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.OpenMemory("[T]\n"), 0);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_HANDLE);
  EXPECT_EQ(none.TopicCount(1), -1);
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_HANDLE);
  EXPECT_FALSE(none.Flush());
  EXPECT_FALSE(none.GetString("T", "k"));
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_HANDLE);

  // The handle moves to moved; db_ is left without one, so its RemoveLastFile and TearDown's Close
  // find no handle.
  Database moved = std::move(db_);
  EXPECT_TRUE(moved);
  EXPECT_EQ(moved.CreateMemoryFile(), 1);
  moved.Close();
  EXPECT_FALSE(moved.RemoveLastFile());
  EXPECT_EQ(LastStatus(), RDB_ERR_NO_HANDLE);
  EXPECT_FALSE(db_.RemoveLastFile());
}

TEST_F(RdbTest, DebugTraces) {
  // Turning debugging on traces one line itself; each later call adds the lines in the expected
  // text, in call order.
  ASSERT_TRUE(db_.SetDebug(true));
  db_.SetCaseMode(CASE_FREE);
  db_.OpenMemory("[T]\nk = 5\n");
  db_.OpenFile(Path("missing.res"));
  db_.FindTopic("t");
  db_.FindTopic("none");
  db_.GetInt("T", "k");
  db_.GetDouble("T", "k");
  db_.GetString("T", "k");
  db_.SetInt("T", "k", 6);
  db_.SetInt("T", "x", 6);
  db_.SetString("T", "k", "s");
  Topic* t = db_.AddTopic(1, "U");
  db_.InsertTopic(1, 2, "V");
  db_.AddItem(t, "i", "j");
  db_.AddItem(t, "", "j");
  db_.FirstTopic(1);
  db_.TopicAt(1, 9);
  db_.ItemAt(t, 1);
  db_.ItemAt(t, 2);
  db_.FirstItem(t);
  db_.NextItem(t);
  db_.RemoveTopic(1, "V");
  db_.RemoveTopic(1, "V");
  db_.TopicCount(5);
  // File 7 does not exist: this call traces the missing handle and then the failed add.
  db_.AddTopic(7, "W");
  db_.RemoveLastFile();
  // No file remains, so this removal fails and says so.
  db_.RemoveLastFile();
  db_.Flush();
  db_.Close();
  EXPECT_EQ(channel_.trace,
            "rdb: Debugging activated\n"
            "rdb: Database in mode (CASE_FREE)\n"
            "rdb: Resource file added\n"
            "rdb: Failed to open file\n"
            "rdb: Topic (T) found in file (1)\n"
            "rdb: Topic not found\n"
            "rdb: Integer value = 5\n"
            "rdb: Double value = 5.000000\n"
            "rdb: String value = 5\n"
            "rdb: (k) changed to = 6\n"
            "rdb: Item not found\n"
            "rdb: Could not change (x) to = 6\n"
            "rdb: (k) changed to = s\n"
            "rdb: Topic (U) appended to file (1)\n"
            "rdb: Topic (V) inserted in file (1)\n"
            "rdb: Item (i) added to topic (U)\n"
            "rdb: Failed to create item ()\n"
            "rdb: List topic (_internal_)\n"
            "rdb: No topics at pos (9)\n"
            "rdb: At loc (1) item (i) in topic (U)\n"
            "rdb: No items at (2) in topic (U)\n"
            "rdb: List item (i) in topic (U)\n"
            "rdb: No more items in topic (U)\n"
            "rdb: Topic (V) removed from file (1)\n"
            "rdb: Topic (V) not found in file (1)\n"
            "rdb: Resfile handle is not defined\n"
            "rdb: Resfile handle is not defined\n"
            "rdb: Failed to add topic (W)\n"
            "rdb: Resource file removed\n"
            "rdb: No resource files to remove\n"
            "rdb: Flush database\n"
            "rdb: Close database\n");
}

}  // namespace
