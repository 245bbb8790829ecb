// CxF3 documents: the binding, then the import into an ink book of a scratch
// ink database (removed again, so every input starts from the same state).
#include <cstdint>

#include "CMS/InkColor.h"
#include "CMS/TIDB.h"
#include "CxF/CxF3.h"
#include "CxF/Import.h"
#include "ink_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  static const TIDB_Context ctx = TIDB_OpenLibrary(folder.Path(), InkBasicColorServices());
  const std::string_view document = fuzz::Text(data, size);
  cc::CxF cxf;
  if (cc::Parse(document, cxf) != cc::kParseOk) return 0;
  for (const auto& o : cxf.objects) (void)cxf.FindObject(o.Id);
  char book[256] = {};
  if (TGCXF_Import_From_String(ctx, document, 2, book, true) == 0) {
    auto made = ctx->Database().GetBook(book, true);
    FUZZ_CHECK(made);
    for (const auto& [pos, ink] : made->ListInks()) fuzz::ExerciseInk(ink);
    made.reset();
    FUZZ_CHECK(TIDB_RemoveBook(ctx, book) == 0);
  }
  return 0;
}
