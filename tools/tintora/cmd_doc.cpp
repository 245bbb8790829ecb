// tintora doc: documents of the host emulator, worked on through the
// VoskKernel module loaded in it, the way a sibling plug-in uses the
// ink-book suite.
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>

#include "cli.h"
#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "hostemu/Host.h"
#include "service_session.h"

namespace {

namespace fs = std::filesystem;
using namespace cli;

// The module's ink-book suite in a started emulator; with an account the
// module logs in first, so that the account's library books show.
class Session : public ServiceSession {
 public:
  // The base session is told whether account options were given, and Require runs only in that
  // case. The ink-book suite is then asked for once, before any sub-command works on a document.
  explicit Session(const Context& c, const ServiceOptions& account = {})
      : ServiceSession(c, account, account.Given()) {
    if (account.Given()) Require();
    Suite(kTNInkBookSuite, kTNInkBookSuiteVersion);
  }
  // Fetches the same suite id and version the constructor asked for, typed as the ink-book suite
  // table.
  const TNInkBookSuite& InkBooks() { return Suite<TNInkBookSuite>(kTNInkBookSuite, kTNInkBookSuiteVersion); }
};

// Fixed four decimals, single spaces between values and none at the ends: {50, 0.5} with n 2 gives
// "50.0000 0.5000".
std::string Numbers(const double* v, int n) {
  std::ostringstream os;
  os << std::fixed << std::setprecision(4);
  for (int i = 0; i < n; ++i) os << (i ? " " : "") << v[i];
  return os.str();
}

// Kind and values of a swatch's color.
std::pair<std::string, std::string> Definition(const hostemu::Swatch& s) {
  // Process colors give four cmyk values. A custom color without its record gives "none".
  // Otherwise the spot flag picks the "spot-" or "global-" prefix, Lab and RGB give three values,
  // and any other custom kind is printed as four cmyk values. A spot Lab color therefore reads
  // "spot-lab".
  if (s.color.kind == kPIColorFourColor) return {"cmyk", Numbers(s.color.c, 4)};
  if (s.color.kind != kPIColorCustom || !s.color.custom) return {"none", ""};
  // The custom handle is read as the emulator's own custom color record.
  auto* cc = reinterpret_cast<const hostemu::CustomColor*>(s.color.custom);
  std::string prefix = (cc->color.flags & kPICustomSpot) ? "spot-" : "global-";
  switch (cc->color.kind) {
    case kPICustomLab: return {prefix + "lab", Numbers(cc->color.c, 3)};
    case kPICustomRGB: return {prefix + "rgb", Numbers(cc->color.c, 3)};
    default: return {prefix + "cmyk", Numbers(cc->color.c, 4)};
  }
}

// Refuses an existing path, so it never overwrites. The new document is named after the file's
// stem, so "cards/sample.ai" gives "sample".
int New(Context& c, Args& args) {
  const std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  if (fs::exists(file)) throw Failure(file + " exists already");
  Session s(c);
  hostemu::Document* d = s.host().NewDocument(fs::path(file).stem().string());
  s.Save(d, file);
  c.out->Columns({"document"});
  c.out->Row({file});
  return 0;
}

// Everything left after FILE and BOOK is taken as ink names, and at least one is required. Each
// ink prints one row, and the document is saved only after all of them succeed. A failing ink
// throws before the save, so the file keeps none of this run's swatches.
int Place(Context& c, Args& args) {
  bool lab = TakeFlag(args, "--lab");
  bool cmyk = TakeFlag(args, "--cmyk");
  if (lab && cmyk) throw UsageError("--lab and --cmyk exclude each other");
  ServiceOptions account = TakeServiceOptions(args);
  const std::string file = TakeWord(args, "FILE");
  const std::string book = TakeWord(args, "BOOK");
  if (args.empty()) throw UsageError("missing INK");
  Session s(c, account);
  hostemu::Document* d = s.Open(file);
  // --lab sets the document's spot color mode entry to 1. --cmyk removes the entry. Without either
  // flag the document's own setting stays.
  if (lab) d->dictionary->entries["AI12_SpotColorMode"] = int32_t{1};
  if (cmyk) d->dictionary->entries.erase("AI12_SpotColorMode");
  // A negative index means the suite knows no book of that name.
  int32_t index = s.InkBooks().FindInkBook(book.c_str());
  if (index < 0) throw Failure("no ink book named \"" + book + "\"");
  c.out->Columns({"swatch", "kind", "values"});
  for (const auto& inkName : args) {
    // All four fields start at -1. Any result other than 1 from GetInkReference counts as a
    // missing ink.
    TNInkRef ref{-1, -1, -1, -1};
    if (s.InkBooks().GetInkReference(index, inkName.c_str(), &ref) != 1)
      throw Failure("no ink \"" + inkName + "\" in ink book \"" + book + "\"");
    // Success of CreateSwatch is judged by the document's swatch count growing, not by a return
    // value.
    std::size_t before = d->swatches.size();
    s.InkBooks().CreateSwatch(&ref);
    if (d->swatches.size() == before) {
      // The host refuses a second custom color of a name; say so rather than leave the user guessing.
      if (d->FindCustomColor(inkName.substr(0, 31)))
        throw Failure("no swatch could be made for \"" + inkName + "\": the document holds a color of that name already");
      throw Failure("no swatch could be made for \"" + inkName + "\"");
    }
    // The swatch just made is taken to be the last one in the document.
    const hostemu::Swatch& sw = *d->swatches.back();
    auto [kind, values] = Definition(sw);
    c.out->Row({sw.name, kind, values});
  }
  s.Save(d, file);
  return 0;
}

// Prints one "swatch" row per swatch, then one "record" row per dictionary in the document's
// EA_InkBooksList array. For records, the ink name, book name and GUI name fill the name, kind and
// values columns.
int Swatches(Context& c, Args& args) {
  const std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  Session s(c);
  hostemu::Document* d = s.Open(file);
  c.out->Columns({"entry", "name", "kind", "values"});
  for (const auto& sw : d->swatches) {
    auto [kind, values] = Definition(*sw);
    c.out->Row({std::string("swatch"), sw->name, kind, values});
  }
  // A document without the list, or whose entry is not an array, prints swatch rows only.
  auto it = d->dictionary->entries.find("EA_InkBooksList");
  if (it != d->dictionary->entries.end()) {
    if (auto* list = std::get_if<hostemu::Ref<hostemu::Array>>(&it->second)) {
      for (const auto& v : (*list)->items) {
        auto* rec = std::get_if<hostemu::Ref<hostemu::Dict>>(&v);
        if (!rec) continue;
        // A missing key or a value that is neither a byte string nor Unicode yields an empty
        // string. Unicode is converted to UTF-8.
        auto text = [&](const char* key) {
          auto e = (*rec)->entries.find(key);
          if (e == (*rec)->entries.end()) return std::string();
          if (auto* s8 = std::get_if<std::string>(&e->second)) return *s8;
          if (auto* u = std::get_if<hostemu::Unicode>(&e->second)) return hostemu::ToUtf8(u->text);
          return std::string();
        };
        c.out->Row({std::string("record"), text("EA_InkBooksInkName"), text("EA_InkBooksBookName"),
                    text("EA_InkBooksBookGUIName")});
      }
    }
  }
  return 0;
}

// Prints the book and ink that the suite resolves for the name. Both buffers start empty, so if
// the call writes nothing the row holds two empty fields.
int Find(Context& c, Args& args) {
  ServiceOptions account = TakeServiceOptions(args);
  const std::string file = TakeWord(args, "FILE");
  const std::string name = TakeWord(args, "COLOR-NAME");
  NoMoreArgs(args);
  Session s(c, account);
  hostemu::Document* d = s.Open(file);
  char book[256] = "", ink[256] = "";
  // The call's result is not checked, and the row is printed either way.
  s.InkBooks().FindInkForName(name.c_str(), book, ink);
  // Resolving may record the book in the document.
  s.Save(d, file);
  c.out->Columns({"book", "ink"});
  c.out->Row({std::string(book), std::string(ink)});
  return 0;
}

// Each sub-command parses the rest of the arguments itself.
int Run(Context& c, Args& args) {
  const std::string sub = TakeWord(args, "sub-command");
  if (sub == "new") return New(c, args);
  if (sub == "place") return Place(c, args);
  if (sub == "swatches") return Swatches(c, args);
  if (sub == "find") return Find(c, args);
  throw UsageError("unknown doc command " + sub);
}

// Account usage is spliced only into the sub-commands that take service options.
Registrar reg({"doc",
               {"doc new FILE", std::string("doc place [--lab|--cmyk] FILE BOOK INK... [") + kAccountUsage + "]",
                "doc swatches FILE", std::string("doc find FILE COLOR-NAME [") + kAccountUsage + "]"},
               Run});

}  // namespace
