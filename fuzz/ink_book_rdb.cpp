// Resource-database ink books: a position file and its color group file
// (input parts: "cb_fuzz_pos.res", then "cdb/fuzz.ink"), opened and shown as
// `book show` does, changed as `add-ink` does, saved under another name and
// read back with the same inks in the same places.
#include <cstdint>
#include <string>

#include "CMS/InkColor.h"
#include "CMS/TIDB.h"
#include "ink_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  folder.Clear();
  const auto parts = fuzz::Parts(data, size, 2);
  folder.Write("w/idb/cb_fuzz_pos.res", parts[0]);
  folder.Write("w/idb/cdb/fuzz.ink", parts[1]);
  TIDB_Context ctx = TIDB_OpenLibrary(folder.Path(), InkBasicColorServices());
  auto book = ctx->Database().GetBook("fuzz", true);
  if (!book || book->HasError()) return 0;
  int pages = 0, rows = 0, cols = 0;
  book->GetDimensions(pages, rows, cols);
  for (const auto& [pos, ink] : book->ListInks()) {
    fuzz::ExerciseInk(ink);
    TInkPos found;
    FUZZ_CHECK(book->FindInk(ink.GetName(), &found));
    FUZZ_CHECK(book->GetInk(found));
  }
  fuzz::AddInkAtEnd(*book);
  const auto before = fuzz::Places(*book);
  if (book->SaveAs("fuzz copy", "", nullptr) != 0) return 0;
  TIDB_Context again = TIDB_OpenLibrary(folder.Path(), InkBasicColorServices());
  auto copy = again->Database().GetBook("fuzz copy", true);
  FUZZ_CHECK(copy && !copy->HasError());
  FUZZ_CHECK(fuzz::Places(*copy) == before);
  return 0;
}
