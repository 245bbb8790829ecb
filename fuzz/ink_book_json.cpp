// JSON ink books and the registry (input parts: "inkbooks.json", then the
// book "inks/fuzz.json" and its "tintsandoverprints/fuzz.json"): every
// registered book is listed and opened, its inks shown, one ink added, and
// the book saved under another name reads back with the same inks in the
// same places.
#include <cstdint>
#include <string>

#include "CMS/InkColor.h"
#include "CMS/TIDB.h"
#include "ink_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  folder.Clear();
  const auto parts = fuzz::Parts(data, size, 3);
  folder.Write("w/idb/inkbooks.json", parts[0]);
  folder.Write("w/idb/inks/fuzz.json", parts[1]);
  if (!parts[2].empty()) folder.Write("w/idb/tintsandoverprints/fuzz.json", parts[2]);
  TIDB_Context ctx = TIDB_OpenLibrary(folder.Path(), InkBasicColorServices());
  TInkDatabase& db = ctx->Database();
  for (const TInkBookInfo& info : db.ListBooks()) {
    auto book = db.GetBook(info.name, true);
    if (!book) continue;
    for (const auto& [pos, ink] : book->ListInks()) {
      fuzz::ExerciseInk(ink);
      FUZZ_CHECK(book->FindInk(ink.GetName()));
    }
  }
  (void)db.GetBookFileName("fuzz", 0);
  auto book = db.GetBook("fuzz", true);
  if (!book || book->HasError() || book->IsWriteProtected()) return 0;
  fuzz::AddInkAtEnd(*book);
  const auto before = fuzz::Places(*book);
  if (db.FlushBookAs("fuzz", "fuzz copy", "Fuzz copy", nullptr) != 0) return 0;
  TIDB_Context again = TIDB_OpenLibrary(folder.Path(), InkBasicColorServices());
  auto copy = again->Database().GetBook("fuzz copy", true);
  FUZZ_CHECK(copy && !copy->HasError());
  FUZZ_CHECK(fuzz::Places(*copy) == before);
  return 0;
}
