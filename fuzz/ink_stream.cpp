// The ink stream (the inks of resource-database books): every ink read is
// asked for its values and written again, which must read back the same.
#include <cstdint>
#include <string>

#include "CMS/InkColor.h"
#include "ink_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto color = InkBasicColorServices();
  const std::string_view in = fuzz::Text(data, size);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t before = pos;
    TInk ink = TInk::Read(in, pos);
    if (!ink) break;
    FUZZ_CHECK(pos > before && pos <= in.size());
    ink.Rep()->context = color;
    fuzz::ExerciseInk(ink);
  }
  return 0;
}
