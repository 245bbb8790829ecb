// tintora cxf: CxF3 color libraries into ink books.
#include <memory>

#include "CMS/TIDB.h"
#include "CxF/CxF3.h"
#include "CxF/Import.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "book_session.h"

namespace cli {
namespace {

int Import(Context& c, Args& args) {
  auto bookOpt = TakeOption(args, "--book");
  auto gui = TakeOption(args, "--gui-name");
  auto type = TakeOption(args, "--type");
  bool rdb = TakeFlag(args, "--rdb");
  const std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  int t = type ? static_cast<int>(ParseInteger(*type, 0, 3)) : 0;
  const std::string book = bookOpt ? *bookOpt : BookNameOf(file);
  if (book.empty()) throw UsageError("no book name: give --book NAME");
  auto doc = km::ReadFile(file);
  if (!doc) throw Failure("cannot read " + file);

  InkLibrary lib = OpenInkLibrary(c);
  const TIDB_Context& ctx = lib.ctx;
  if (TIDB_BookExists(ctx, book.c_str())) throw Failure("an ink book named \"" + book + "\" exists already");

  int before = km::ErrorCount();
  char tmp[256] = {};
  int rc = TGCXF_Import_From_String(ctx, *doc, t, tmp, !rdb);
  if (rc > 0) throw Failure(file + " cannot be read as CxF3: " + cc::ParseCodeText(rc));
  if (rc != 0) throw Failure(WithEngineErrors(before, "TGCXF_Import_From_String failed: " + std::to_string(rc)));
  SaveImportedBook(ctx, tmp, book, gui ? *gui : book);
  c.out->Columns({"book", "inks"});
  c.out->Row({book, static_cast<std::int64_t>(TIDB_GetNrOfInks(ctx, book.c_str()))});
  return 0;
}

int Run(Context& c, Args& args) {
  const std::string sub = TakeWord(args, "sub-command (import)");
  if (sub == "import") return Import(c, args);
  throw UsageError("unknown cxf sub-command: " + sub);
}

Registrar reg({"cxf", {"cxf import FILE [--book NAME] [--gui-name NAME] [--type 0..3] [--rdb]"}, Run});

}  // namespace
}  // namespace cli
