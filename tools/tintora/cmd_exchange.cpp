// tintora book export / import: ink books to and from the files other tools
// read (CxF3, CGATS, Adobe Swatch Exchange).
#include <iostream>

#include "CMS/TIDB.h"
#include "CxF/Exchange.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "book_session.h"
#include "cmd_exchange.h"

namespace cli {

namespace {

// Notes go to standard error with the tool's prefix, keeping standard output for the result table.
void PrintNotes(const std::vector<std::string>& notes) {
  for (const auto& n : notes) std::cerr << "tintora: " << n << "\n";
}

}  // namespace

// Exactly one of the three format options must name the output file, and BOOK is the only word
// left after them. The book is exported in memory first, and the file is written only once the
// export succeeds.
int ExportBookFile(Context& c, Args& args) {
  struct Choice {
    const char* option;
    const char* word;
    exchange::Format format;
  };
  static const Choice kChoices[] = {{"--cxf", "cxf", exchange::Format::CxF3},
                                    {"--cgats", "cgats", exchange::Format::Cgats},
                                    {"--ase", "ase", exchange::Format::Ase}};
  const Choice* chosen = nullptr;
  std::string file;
  // Each option is removed from the arguments in turn; finding a second one throws before BOOK is
  // read.
  for (const Choice& ch : kChoices)
    if (auto f = TakeOption(args, ch.option)) {
      if (chosen) throw UsageError("export takes one of --cxf, --cgats and --ase");
      chosen = &ch;
      file = *f;
    }
  const std::string book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  if (!chosen) throw UsageError("export needs --cxf FILE, --cgats FILE or --ase FILE");
  // An option given with an empty value is refused here, before the library is opened.
  if (file.empty()) throw UsageError(std::string(chosen->option) + " needs a file name");

  InkLibrary lib = OpenInkLibrary(c);
  exchange::ExportResult result;
  std::string error;
  // The error count is taken before the export so that only messages raised during it are
  // appended.
  int before = km::ErrorCount();
  if (!exchange::ExportBook(lib.ctx, book, chosen->format, result, error))
    throw Failure(WithEngineErrors(before, error));
  std::string writeError;
  // Notes are printed only after the file is written, so a failed write shows just the write
  // error.
  if (!km::WriteFileAtomically(file, result.data, &writeError))
    throw Failure("cannot write " + file + (writeError.empty() ? std::string() : ": " + writeError));
  PrintNotes(result.notes);
  c.out->Columns({"file", "format", "inks"});
  c.out->Row({file, std::string(chosen->word), static_cast<std::int64_t>(result.inks)});
  return 0;
}

// The book name defaults to what BookNameOf derives from FILE. An unreadable file, a parse error
// or a file with no colors all fail before the ink library is opened. An existing book of that
// name is never replaced.
int ImportSwatchFile(Context& c, Args& args) {
  auto bookOpt = TakeOption(args, "--book");
  auto gui = TakeOption(args, "--gui-name");
  bool rdb = TakeFlag(args, "--rdb");
  const std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  const std::string book = bookOpt ? *bookOpt : BookNameOf(file);
  if (book.empty()) throw UsageError("no book name: give --book NAME");
  auto data = km::ReadFile(file);
  if (!data) throw Failure("cannot read " + file);
  exchange::SwatchFile swatches;
  std::string error;
  if (!exchange::ReadSwatchFile(*data, swatches, error)) throw Failure(file + ": " + error);
  if (swatches.swatches.empty()) throw Failure(file + " holds no colors to import");

  InkLibrary lib = OpenInkLibrary(c);
  const TIDB_Context& ctx = lib.ctx;
  if (TIDB_BookExists(ctx, book.c_str())) throw Failure("an ink book named \"" + book + "\" exists already");
  int before = km::ErrorCount();
  TGCXF_Summary summary;
  // The negated --rdb flag is passed on, as cmd_cxf does for its import. A nonzero result fails
  // with the engine's messages since the count taken above.
  if (exchange::ImportSwatches(ctx, swatches, !rdb, summary) != 0)
    throw Failure(WithEngineErrors(before, "the colors of " + file + " cannot be imported"));
  // The imported book is saved under the chosen name; the GUI name defaults to that name.
  SaveImportedBook(ctx, summary.book, book, gui ? *gui : book);
  PrintNotes(swatches.notes);
  c.out->Columns({"book", "inks"});
  c.out->Row({book, static_cast<std::int64_t>(TIDB_GetNrOfInks(ctx, book.c_str()))});
  return 0;
}

}  // namespace cli
