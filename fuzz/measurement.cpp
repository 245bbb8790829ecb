// Measurement files of print processes: a file that reads is written again,
// and the text written reads back to the same names and numbers.
#include <cstdint>

#include "CMS/MeasFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cms::TPrintMeasurement m;
  if (!cms::ParseMeasurement(fuzz::Text(data, size), m)) return 0;
  const std::string text = cms::FormatMeasurement(m);
  cms::TPrintMeasurement back;
  FUZZ_CHECK(cms::ParseMeasurement(text, back));
  FUZZ_CHECK(back.inks == m.inks);
  FUZZ_CHECK(back.inkNames == m.inkNames);
  FUZZ_CHECK(back.percentages == m.percentages);
  FUZZ_CHECK(back.primaries == m.primaries);
  FUZZ_CHECK(back.wedges == m.wedges);
  return 0;
}
