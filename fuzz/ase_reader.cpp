// Adobe Swatch Exchange files from other applications, as `tintora book import` reads them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CxF/Exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchange::SwatchFile file;
  std::string error;
  bool ok = exchange::ReadAse(std::string_view(reinterpret_cast<const char*>(data), size), file, error);
  // A refusal says why and keeps nothing; every value read is a number.
  if (!ok && (error.empty() || !file.swatches.empty())) std::abort();
  for (const auto& s : file.swatches)
    for (double v : s.values)
      if (!std::isfinite(v)) std::abort();
  return 0;
}
