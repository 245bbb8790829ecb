// tintora book: the ink books of the data tree.
#include <cmath>
#include <memory>

#include "CMS/TIDB.h"
#include "REUSE/message.h"
#include "book_session.h"
#include "book_builds.h"
#include "cmd_render.h"
#include "engine_session.h"
#include "cmd_exchange.h"

namespace cli {
namespace {

// A Failure naming the book when the database has no book of that name. It runs before the
// commands that read or change a book.
void NeedBook(const InkLibrary& lib, const std::string& book) {
  if (!TIDB_BookExists(lib.ctx, book.c_str())) throw Failure("no ink book named \"" + book + "\"");
}

// The storage format word shown by `book list`; "rdb" is the non-JSON form that Create's --rdb
// selects.
const char* Format(bool json) { return json ? "json" : "rdb"; }

// Lists every book of the database as one row: type, protection as 0 or 1, and the ink count.
int List(Context& c, Args& args) {
  NoMoreArgs(args);
  InkLibrary lib = OpenInkLibrary(c);
  c.out->Columns({"name", "gui_name", "type", "format", "write_protected", "inks"});
  for (const auto& b : lib.ctx->Database().ListBooks())
    c.out->Row({b.name, b.guiName, static_cast<std::int64_t>(b.type), std::string(Format(b.json)),
                static_cast<std::int64_t>(b.writeProtected ? 1 : 0), static_cast<std::int64_t>(b.inks)});
  return 0;
}

// Lists each ink's position, name and type, its Lab under the chosen illuminant and observer, and
// its values in a process. A missing Lab or value set prints "-" in its columns.
int Show(Context& c, Args& args) {
  auto illuminant = TakeOption(args, "--illuminant");
  auto observer = TakeOption(args, "--observer");
  auto process = TakeOption(args, "--process");
  auto intentText = TakeOption(args, "--intent");
  const std::string book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  // ICC numbering as in `convert`: 0 perceptual, 1 relative, 2 saturation, 3
  // absolute; the value call takes 4 for absolute (its 3 is perceptual).
  const long icc = intentText ? ParseInteger(*intentText, 0, 3) : 1;
  // Maps the ICC intent number to the value call's numbering, where absolute is 4. For example,
  // --intent 3 gives 4, while 0, 1 and 2 pass unchanged; without --intent, 1 (relative) is used.
  const int intent = icc == 3 ? 4 : static_cast<int>(icc);
  const std::string ill = illuminant.value_or("CIE Illuminant D50");
  const std::string obs = observer.value_or("2 degree");
  InkLibrary lib = OpenInkLibrary(c);
  NeedBook(lib, book);
  // The illuminant name is looked up in the engine's colorimetry before the book is read.
  FindIlluminant(lib.engine->Colorimetry(), ill);
  // The observer is checked by constructing it; a non-zero status means an unknown name.
  if (kcms::TObserver(obs).Status() != 0)
    throw Failure("unknown observer \"" + obs + "\" (known: \"2 degree\", \"10 degree\")");
  // The values' process: "calibrator" (R G B) or the one asked for.
  const std::string proc = process.value_or("calibrator");
  std::vector<std::string> channels{"R", "G", "B"};
  if (process) {
    channels.clear();
    cms::TProcPtr p = FindProcess(*lib.engine->Processes(), proc);
    // Column names come from the process's ink names, with a "v" number for a missing or empty
    // name. For example, a four-channel process with an empty second name gives "v2".
    for (int i = 0; i < p->Channels(); ++i) {
      const auto& names = p->InkNames();
      const auto k = static_cast<std::size_t>(i);
      channels.push_back(k < names.size() && !names[k].empty() ? names[k] : "v" + std::to_string(i + 1));
    }
  }
  // The error count is taken first so that FailWithEngineMessage reports only errors raised after
  // this point.
  int before = km::ErrorCount();
  auto b = lib.ctx->Database().GetBook(book, true);
  if (!b) FailWithEngineMessage(before, "ink book " + book + " cannot be loaded");
  std::vector<std::string> cols{"page", "row", "column", "name", "type", "L", "a", "b"};
  cols.insert(cols.end(), channels.begin(), channels.end());
  c.out->Columns(cols);
  for (const auto& [pos, ink] : b->ListInks()) {
    std::vector<Value> row{static_cast<std::int64_t>(pos.page), static_cast<std::int64_t>(pos.row),
                           static_cast<std::int64_t>(pos.col), std::string(ink.GetName()),
                           std::string(InkTypeWord(ink.GetType()))};
    double lab[3] = {0, 0, 0};
    const bool haveLab = ink.GetLab(lab, ill, obs) == 0;
    // A 64-slot buffer. The values are shown only when the call succeeds and `n` equals the
    // channel count; otherwise every channel column prints "-".
    std::vector<double> v(64, 0.0);
    int n = 0;
    bool exact = false;
    const bool haveValues = TInk_GetValue(ink, proc.c_str(), v.data(), static_cast<int>(v.size()), &n, &exact,
                                          intent, ill.c_str(), obs.c_str(), 0) == 0 &&
                            n == static_cast<int>(channels.size());
    // Lab and values succeed or fail independently, so an ink may show Lab but "-" values, or the
    // reverse.
    for (double x : lab) row.emplace_back(haveLab ? Value(x) : Value(std::string("-")));
    for (std::size_t i = 0; i < channels.size(); ++i) row.emplace_back(haveValues ? Value(v[i]) : Value(std::string("-")));
    c.out->Row(std::move(row));
  }
  return 0;
}

// Creates an empty book. Defaults are 1 page of 4 rows by 5 columns and type 0, with each size
// from 1 to 100000.
int Create(Context& c, Args& args) {
  auto gui = TakeOption(args, "--gui-name");
  auto pages = TakeOption(args, "--pages");
  auto rows = TakeOption(args, "--rows");
  auto cols = TakeOption(args, "--cols");
  auto type = TakeOption(args, "--type");
  bool rdb = TakeFlag(args, "--rdb");
  const std::string book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  int p = pages ? static_cast<int>(ParseInteger(*pages, 1, 100000)) : 1;
  int r = rows ? static_cast<int>(ParseInteger(*rows, 1, 100000)) : 4;
  int k = cols ? static_cast<int>(ParseInteger(*cols, 1, 100000)) : 5;
  int t = type ? static_cast<int>(ParseInteger(*type, 0, 3)) : 0;
  InkLibrary lib = OpenInkLibrary(c);
  int before = km::ErrorCount();
  // `!rdb` selects JSON storage unless --rdb was given; an absent --gui-name is passed as an empty
  // string.
  if (TIDB_CreateBook(lib.ctx, book.c_str(), gui ? gui->c_str() : "", p, r, k, t, !rdb, "") != 0)
    FailWithEngineMessage(before, "ink book " + book + " cannot be created");
  c.out->Text("created " + book);
  return 0;
}

// Makes a color ink from process values and puts it into a book, either at --position or at the
// book's first free place at the end. It then saves the book and prints where the ink went.
int AddInk(Context& c, Args& args) {
  auto process = TakeOption(args, "--process");
  auto opacity = TakeOption(args, "--opacity");
  std::optional<TInkPos> pos;
  // --position takes three values, so TakeOption cannot read it; it is found and removed by hand
  // before BOOK and INK are taken.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--position") {
      // The check needs three arguments after the option. For example, "--position 1 2" at the end
      // of `args` fails here.
      if (i + 3 >= args.size()) throw UsageError("--position needs P R C");
      pos = TInkPos{static_cast<int>(ParseInteger(args[i + 1], 0, 100000)),
                    static_cast<int>(ParseInteger(args[i + 2], 0, 100000)),
                    static_cast<int>(ParseInteger(args[i + 3], 0, 100000))};
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 4);
      break;
    }
  if (!process) throw UsageError("add-ink needs --process PROC");
  const std::string book = TakeWord(args, "BOOK");
  const std::string ink = TakeWord(args, "INK");
  // Everything left after BOOK and INK is a process value; the process decides how many it
  // accepts.
  if (args.empty()) throw UsageError("add-ink needs values");
  std::vector<double> values;
  for (const auto& a : args) values.push_back(ParseNumber(a));
  // Opacity defaults to 0.0 and is passed to the ink as given.
  double o = opacity ? ParseNumber(*opacity) : 0.0;
  InkLibrary lib = OpenInkLibrary(c);
  NeedBook(lib, book);
  int before = km::ErrorCount();
  TInk handle = TIDB_NewColorInk(lib.ctx, process->c_str(), values.data(), static_cast<int>(values.size()), o,
                                 ink.c_str(), 0, "");
  if (!handle) FailWithEngineMessage(before, "ink " + ink + " cannot be made in process " + *process);
  TInkPos at;
  if (pos) {
    at = *pos;
  } else if (TIDB_GetFreePositionAtEnd(lib.ctx, book.c_str(), &at.page, &at.row, &at.col) != 0) {
    if (TIDB_AddPage(lib.ctx, book.c_str()) != 0 ||
        TIDB_GetFreePositionAtEnd(lib.ctx, book.c_str(), &at.page, &at.row, &at.col) != 0)
      FailWithEngineMessage(before, "ink book " + book + " has no free position");
  }
  if (TIDB_AddInk(lib.ctx, book.c_str(), at.page, at.row, at.col, handle, ink.c_str(), false) != 0)
    FailWithEngineMessage(before, "ink " + ink + " cannot be added to " + book);
  // Without the flush the added ink would not be written to the book's storage.
  if (TIDB_FlushBook(lib.ctx, book.c_str()) != 0)
    FailWithEngineMessage(before, "ink book " + book + " cannot be saved");
  c.out->Columns({"page", "row", "column", "name"});
  c.out->Row({static_cast<std::int64_t>(at.page), static_cast<std::int64_t>(at.row),
              static_cast<std::int64_t>(at.col), ink});
  return 0;
}

// Saves the source book under the target name, then tries to remove the source.
int Rename(Context& c, Args& args) {
  auto gui = TakeOption(args, "--gui-name");
  const std::string source = TakeWord(args, "SOURCE");
  const std::string target = TakeWord(args, "TARGET");
  NoMoreArgs(args);
  InkLibrary lib = OpenInkLibrary(c);
  NeedBook(lib, source);
  int before = km::ErrorCount();
  // Saving happens first, so the target exists before the source is touched; a failed save leaves
  // both names as they were.
  if (TIDB_FlushBookAs(lib.ctx, source.c_str(), target.c_str(), gui ? gui->c_str() : "", nullptr, nullptr) != 0)
    FailWithEngineMessage(before, "ink book " + source + " cannot be saved as " + target);
  // The new book stands; the old name goes when the book may be removed.
  if (TIDB_RemoveBook(lib.ctx, source.c_str()) != 0)
    c.out->Text("saved as " + target + "; " + source + " is write-protected and stays");
  else
    c.out->Text("renamed " + source + " to " + target);
  return 0;
}

int Protect(Context& c, Args& args) {
  const std::string book = TakeWord(args, "BOOK");
  const std::string flag = TakeWord(args, "on|off");
  NoMoreArgs(args);
  if (flag != "on" && flag != "off") throw UsageError("protect takes on or off");
  InkLibrary lib = OpenInkLibrary(c);
  NeedBook(lib, book);
  int before = km::ErrorCount();
  // "on" and "off" were checked above and become 1 and 0 for the engine.
  if (TIDB_SetWriteProtected(lib.ctx, book.c_str(), flag == "on" ? 1 : 0) != 0)
    FailWithEngineMessage(before, "the write protection of " + book + " cannot be changed");
  c.out->Text(book + " write-protected " + (flag == "on" ? "1" : "0"));
  return 0;
}

int Remove(Context& c, Args& args) {
  const std::string book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  InkLibrary lib = OpenInkLibrary(c);
  NeedBook(lib, book);
  int before = km::ErrorCount();
  if (TIDB_RemoveBook(lib.ctx, book.c_str()) != 0)
    FailWithEngineMessage(before, "ink book " + book + " cannot be removed");
  c.out->Text("removed " + book);
  return 0;
}

// Converts every ink of a book to a process (--to) or by a strategy, through BuildBook. It prints
// the output values, the reached Lab, the CIEDE2000 difference and whether the ink is in gamut.
int ConvertInks(Context& c, Args& args) {
  BookBuildRequest req;
  req.to = TakeOption(args, "--to");
  req.strategy = TakeOption(args, "--strategy");
  if (auto i = TakeOption(args, "--intent")) req.intent = static_cast<int>(ParseInteger(*i, 0, 3));
  req.illuminant = TakeOption(args, "--illuminant");
  req.observer = TakeOption(args, "--observer");
  req.params = TakeLinkParams(args);
  req.book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  // One of --to or --strategy must be given; the remaining options are optional and passed to
  // BuildBook as given.
  if (!req.to && !req.strategy) throw UsageError("book convert needs --to PROC or --strategy NAME");
  RequireProcessTree(c);
  InkLibrary lib = OpenInkLibrary(c);
  const BookBuilds builds = BuildBook(c, lib, req);
  std::vector<std::string> cols{"name"};
  for (const auto& o : builds.outputs) cols.push_back(o);
  for (const char* k : {"L", "a", "b", "dE00", "in_gamut"}) cols.emplace_back(k);
  c.out->Columns(cols);
  for (const auto& b : builds.inks) {
    std::vector<Value> row{b.name};
    for (double v : b.values) row.emplace_back(v);
    for (double v : b.lab) row.emplace_back(v);
    // The difference as designers read it: two decimals.
    const double de = std::round(b.dE00 * 100.0) / 100.0;
    if (c.json) row.emplace_back(de);
    else row.emplace_back(km::Format("%.2f", de));
    row.emplace_back(static_cast<std::int64_t>(b.inGamut ? 1 : 0));
    c.out->Row(std::move(row));
  }
  return 0;
}

// Dispatches to the sub-command. render, report, export and import are handled in the rendering
// and exchange code.
int Run(Context& c, Args& args) {
  const std::string sub =
      TakeWord(args, "sub-command (list|show|create|add-ink|rename|protect|remove|render|report|convert|export|import)");
  if (sub == "list") return List(c, args);
  if (sub == "show") return Show(c, args);
  if (sub == "create") return Create(c, args);
  if (sub == "add-ink") return AddInk(c, args);
  if (sub == "rename") return Rename(c, args);
  if (sub == "protect") return Protect(c, args);
  if (sub == "remove") return Remove(c, args);
  if (sub == "render") return RenderBookHtml(c, args);
  if (sub == "report") return ReportBookHtml(c, args);
  if (sub == "export") return ExportBookFile(c, args);
  if (sub == "import") return ImportSwatchFile(c, args);
  if (sub == "convert") return ConvertInks(c, args);
  throw UsageError("unknown book sub-command: " + sub);
}

// The registration runs during static initialisation, before main parses the command line.
Registrar reg({"book",
               {"book list", "book show BOOK [--illuminant NAME] [--observer NAME] [--process PROC] [--intent 0..3]",
                "book create BOOK [--gui-name NAME] [--pages P] [--rows R] [--cols C] [--type 0..3] [--rdb]",
                "book add-ink BOOK INK --process PROC [--opacity O] [--position P R C] V...",
                "book rename SOURCE TARGET [--gui-name NAME]", "book protect BOOK on|off", "book remove BOOK",
                "book render BOOK --html FILE",
                "book report BOOK --html FILE [--to PROC] [--strategy NAME] [--intent N]",
                "book export BOOK --cxf FILE | --cgats FILE | --ase FILE",
                "book import FILE [--book NAME] [--gui-name NAME] [--rdb]",
                "book convert BOOK [--to PROC] [--strategy NAME] [--intent N] [--illuminant NAME] [--observer NAME] "
                "[--param KEY=VALUE]..."},
               Run});

}  // namespace
}  // namespace cli
