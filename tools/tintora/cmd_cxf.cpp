// tintora cxf: CxF3 color libraries into ink books.
#include <algorithm>
#include <memory>

#include "CMS/TIDB.h"
#include "CxF/CxF3.h"
#include "CxF/Import.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "book_session.h"

namespace cli {
namespace {

// The file's base name without its extension.
std::string BaseName(const std::string& path) {
  std::string s = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = s.find_last_of('.');
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  return s;
}

// `what` followed by the engine's errors since `errorsBefore` (the first
// one usually names the cause, the last what gave up).
std::string Engine(int errorsBefore, const std::string& what) {
  auto recent = km::RecentErrors();
  std::size_t n = static_cast<std::size_t>(std::max(0, km::ErrorCount() - errorsBefore));
  n = std::min(n, recent.size());
  std::string msg = what;
  for (std::size_t i = recent.size() - n; i < recent.size(); ++i) msg += "\n  " + recent[i].text;
  return msg;
}

// The temporary book goes once its content is saved under the chosen name.
// Only a write-protected one (a cloud book) needs the protection lifted
// first; lifting it writes the book out, which for any other would be waste.
void Discard(const TIDB_Context& ctx, const char* tmp) {
  if (auto b = ctx->Database().GetBook(tmp, false); b && b->IsWriteProtected()) TIDB_SetWriteProtected(ctx, tmp, 0);
  TIDB_RemoveBook(ctx, tmp);
}

int Import(Context& c, Args& args) {
  auto bookOpt = TakeOption(args, "--book");
  auto gui = TakeOption(args, "--gui-name");
  auto type = TakeOption(args, "--type");
  bool rdb = TakeFlag(args, "--rdb");
  const std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  int t = type ? static_cast<int>(ParseInteger(*type, 0, 3)) : 0;
  const std::string book = bookOpt ? *bookOpt : BaseName(file);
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
  if (rc != 0) throw Failure(Engine(before, "TGCXF_Import_From_String failed: " + std::to_string(rc)));
  const std::string guiName = gui ? *gui : book;
  before = km::ErrorCount();
  if (TIDB_FlushBookAs(ctx, tmp, book.c_str(), guiName.c_str(), nullptr, nullptr) != 0) {
    std::string why = Engine(before, "the imported book cannot be saved as " + book);
    Discard(ctx, tmp);
    throw Failure(why);
  }
  Discard(ctx, tmp);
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
