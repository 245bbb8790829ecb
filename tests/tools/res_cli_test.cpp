// tintora res: resource files through the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "REUSE/files.h"
#include "cli_run.h"

namespace {

namespace fs = std::filesystem;
using Result = tintora_test::Result;
// Passes the arguments to tintora_test::Run with its default remaining arguments; each call gives
// back the exit status and the captured output and error text.
Result Tintora(const std::vector<std::string>& args) { return tintora_test::Run(args); }

class ResCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the process id and the test name, so parallel test processes and the
    // successive tests of one process each get their own directory.
    dir_ = fs::temp_directory_path() / ("tintora_res_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = (dir_ / name).string();
    // A failed write is recorded as a non-fatal failure and the path is still returned; writing
    // the same name again replaces the file, as the dump test does with c.res.
    EXPECT_TRUE(km::WriteFileAtomically(p, text));
    return p;
  }
  fs::path dir_;
};

// Irregular input: blank runs in a topic name and a value, a hash comment after a topic, a
// semicolon comment after a value, a quoted semicolon, a CRLF line end, a line continued by a
// trailing dash, and mixed-case names under [Account].
const char* kCache =
    "version = 2\n"
    "[ My   Topic ]  # the topic\n"
    "name  =  a   b  ; note\n"
    "q = \"x; y\"\r\n"
    "list = a -\n"
    "       b\n"
    "[Account]\n"
    "USERID = joe\n";

TEST_F(ResCli, DumpPrintsWhatAFlushWrites) {
  auto r = Tintora({"res", "dump", Write("c.res", kCache)});
  EXPECT_EQ(r.status, 0) << r.err;
  // Blank runs collapse to one, every name ends in "=\t", both comments stay after their line, the
  // CR is dropped and the continued list joins into "a b".
  EXPECT_EQ(r.out,
            "version=\t2\n"
            "[My Topic]\t# the topic\n"
            "name=\ta b; note\n"
            "q=\t\"x; y\"\n"
            "list=\ta b\n"
            "[Account]\n"
            "USERID=\tjoe\n");
  // --json comes before the subcommand; only a topic kind in the output is checked.
  auto j = Tintora({"--json", "res", "dump", Write("c.res", kCache)});
  EXPECT_EQ(j.status, 0);
  EXPECT_NE(j.out.find("\"kind\": \"topic\""), std::string::npos) << j.out;
}

TEST_F(ResCli, GetReadsValues) {
  std::string p = Write("c.res", kCache);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Names match by exact case unless --case-free is given, so "account"/"userid" fails against
  // [Account] USERID. The version line before any topic is read under _internal_, and --unquote
  // strips the quotes a plain get keeps.
  const std::vector<Case> cases = {
      {{"My Topic", "name"}, 0, "a b\n"},
      {{"My Topic", "q"}, 0, "\"x; y\"\n"},
      {{"My Topic", "q", "--unquote"}, 0, "x; y\n"},
      {{"My Topic", "list"}, 0, "a b\n"},
      {{"_internal_", "version"}, 0, "2\n"},
      {{"account", "userid"}, 1, ""},
      {{"account", "userid", "--case-free"}, 0, "joe\n"},
      {{"Account", "missing"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"res", "get", p};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Tintora(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    // Each failing case expects status 1 and the same not-found message.
    if (c.status) {
      EXPECT_NE(r.err.find("Item not found"), std::string::npos) << r.err;
    }
  }
}

TEST_F(ResCli, SetChangesAnItemAndFlushes) {
  std::string p = Write("c.res", "g = 1\n[T]\nk = old ; why\n");
  // The semicolon sits inside quotes, so the whole value is stored and the old comment "why" stays
  // after it.
  auto r = Tintora({"res", "set", p, "T", "k", "\"new; value\""});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole file is rewritten in dump form, so the untouched "g = 1" also becomes "g=\t1".
  EXPECT_EQ(*km::ReadFile(p), "g=\t1\n[T]\nk=\t\"new; value\"; why\n");
  EXPECT_EQ(Tintora({"res", "get", p, "T", "k", "--unquote"}).out, "new; value\n");

  r = Tintora({"res", "set", p, "T", "missing", "v"});
  EXPECT_EQ(r.status, 1);
  r = Tintora({"res", "set", p, "T", "k", "a;b"});  // would read back as value a, comment b
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not change (k)"), std::string::npos) << r.err;
  // Neither refused set changes a byte of the file.
  EXPECT_EQ(*km::ReadFile(p), "g=\t1\n[T]\nk=\t\"new; value\"; why\n");
}

TEST_F(ResCli, SyntaxErrorPrintsTheReport) {
  std::string p = Write("bad.res", "[T]\nk = 1\n= oops\n");
  for (const char* sub : {"dump", "get", "set"}) {
    std::vector<std::string> args = {"res", sub, p};
    // get and set also take a topic and key, and set a value, so each subcommand reaches the bad
    // third line.
    if (std::string(sub) != "dump") args.insert(args.end(), {"T", "k"});
    if (std::string(sub) == "set") args.push_back("2");
    auto r = Tintora(args);
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("resfile: Syntax error at line 3\nresfile: = oops\nresfile: ^\n"), std::string::npos)
        << r.err;
  }
  // Not even set rewrites a file it cannot parse.
  EXPECT_EQ(*km::ReadFile(p), "[T]\nk = 1\n= oops\n");
}

TEST_F(ResCli, BadFilesAndUsage) {
  auto missing = Tintora({"res", "dump", (dir_ / "missing.res").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open resource file"), std::string::npos) << missing.err;
  std::string binary(5000, '\0');
  // i * 7919 masked to a byte gives varied bytes, zero among them at i = 0.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) & 0xff);
  auto b = Tintora({"res", "dump", Write("bin.res", binary)});
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("resfile: Syntax error at line 1"), std::string::npos);
  // A value followed by 1 << 20 spaces must still parse: the trailing blanks are dropped and the
  // next line is still read.
  auto longLine = Tintora({"res", "dump", Write("long.res", "[T]\nk = v" + std::string(1 << 20, ' ') + "\nj=w")});
  EXPECT_EQ(longLine.status, 0);
  EXPECT_EQ(longLine.out, "[T]\nk=\tv\nj=\tw\n");
  // Each list has a missing or extra operand or an unknown subcommand; status 2 and the usage line
  // are expected even though "f" and "a" name no file.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"res"}, {"res", "frob"}, {"res", "get", "f", "T"}, {"res", "set", "f", "T", "k"}, {"res", "dump", "a", "b"}}) {
    auto r = Tintora(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_NE(r.err.find("usage: tintora res"), std::string::npos) << r.err;
  }
}

}  // namespace
