// tintora res: read, show and change resource files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "REUSE/message.h"
#include "REUSE/rdb.h"
#include "cli.h"

namespace {

using km::rdb::Database;

// Trace hook for debug mode. It ignores its context pointer and copies each trace text to standard
// error, adding a line end when asked.
void TraceToStderr(void*, std::string_view text, bool newline) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (newline) std::fputc('\n', stderr);
}

// Opens FILE as the only file of a new database. A syntax error has been
// reported by the reader already.
Database OpenOne(const std::string& path, bool caseFree, bool debug) {
  Database db = Database::Open();
  // The hook and debug mode are set before OpenFile, so the reading of the file is traced as well.
  if (debug) {
    km::SetTraceHook(&TraceToStderr, nullptr);
    db.SetDebug(true);
  }
  if (caseFree) db.SetCaseMode(km::rdb::CASE_FREE);
  // When OpenFile returns 0, the cause is told apart afterwards: a path that is not a regular file
  // is reported as not openable, and anything else as a syntax error. The error_code keeps the
  // check from throwing.
  if (db.OpenFile(path) == 0) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw cli::Failure("cannot open resource file " + path);
    throw cli::Failure("cannot read resource file " + path + ": syntax error");
  }
  return db;
}

// Every item that is not a comment is reported as an entry.
std::string KindName(const km::rdb::Item& item) { return item.Kind() == km::rdb::kItemComment ? "comment" : "entry"; }

int Dump(cli::Context& ctx, cli::Args& args) {
  bool debug = cli::TakeFlag(args, "--debug");
  std::string path = cli::TakeWord(args, "FILE");
  cli::NoMoreArgs(args);
  Database db = OpenOne(path, false, debug);
  // Without JSON output the text of the database's first file is printed as it stands; a missing
  // text prints nothing.
  if (!ctx.json) {
    std::string text = db.FileText(1).value_or(std::string());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  ctx.out->Columns({"topic", "kind", "name", "value", "comment"});
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    // An internal topic gets no heading row of its own, but its items are still listed under its
    // name.
    if (!t->IsInternal()) ctx.out->Row({t->Name(), std::string("topic"), t->Name(), std::string(), t->Comment()});
    for (const auto& item : t->Items()) ctx.out->Row({t->Name(), KindName(item), item.Name(), item.Value(), item.Comment()});
  }
  return 0;
}

int Get(cli::Context& ctx, cli::Args& args) {
  bool caseFree = cli::TakeFlag(args, "--case-free");
  bool unquote = cli::TakeFlag(args, "--unquote");
  bool debug = cli::TakeFlag(args, "--debug");
  std::string path = cli::TakeWord(args, "FILE");
  std::string topic = cli::TakeWord(args, "TOPIC");
  std::string item = cli::TakeWord(args, "ITEM");
  cli::NoMoreArgs(args);
  Database db = OpenOne(path, caseFree, debug);
  // --unquote picks GetUnquoted instead of GetString; either one returning nothing means the item
  // is missing.
  auto value = unquote ? db.GetUnquoted(topic, item) : db.GetString(topic, item);
  if (!value) throw cli::Failure("Item not found: (" + item + ") in topic (" + topic + ") of " + path);
  ctx.out->Columns({"value"});
  ctx.out->Row({*value});
  return 0;
}

int Set(cli::Context&, cli::Args& args) {
  bool caseFree = cli::TakeFlag(args, "--case-free");
  bool debug = cli::TakeFlag(args, "--debug");
  std::string path = cli::TakeWord(args, "FILE");
  std::string topic = cli::TakeWord(args, "TOPIC");
  std::string item = cli::TakeWord(args, "ITEM");
  std::string value = cli::TakeWord(args, "VALUE");
  cli::NoMoreArgs(args);
  Database db = OpenOne(path, caseFree, debug);
  if (!db.SetString(topic, item, value)) {
    // LastStatus tells a value the file format refuses apart from an item that does not exist.
    if (km::rdb::LastStatus() == km::rdb::RDB_ERR_REFUSED)
      throw cli::Failure("Could not change (" + item + "): the value cannot be kept in a resource file "
                         "(line end, or a comment character outside double quotes)");
    throw cli::Failure("Item not found: (" + item + ") in topic (" + topic + ") of " + path);
  }
  // The change is only written to disk by Flush; on failure the message reports the file as
  // unchanged.
  if (!db.Flush()) throw cli::Failure("cannot write resource file " + path + "; the file is unchanged");
  return 0;
}

int Run(cli::Context& ctx, cli::Args& args) {
  std::string sub = cli::TakeWord(args, "sub-command");
  if (sub == "dump") return Dump(ctx, args);
  if (sub == "get") return Get(ctx, args);
  if (sub == "set") return Set(ctx, args);
  throw cli::UsageError("unknown sub-command res " + sub);
}

// Registers "res" with its three usage lines and Run as the handler when this file's static
// objects are initialised.
cli::Registrar reg({"res",
                    {"res dump FILE [--debug]", "res get FILE TOPIC ITEM [--case-free] [--unquote] [--debug]",
                     "res set FILE TOPIC ITEM VALUE [--case-free] [--debug]"},
                    Run});

}  // namespace
