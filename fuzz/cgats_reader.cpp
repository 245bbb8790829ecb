// CGATS.17 text from measurement and color tools, as `tintora book import` reads it.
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
  bool ok = exchange::ReadCgats(std::string_view(reinterpret_cast<const char*>(data), size), file, error);
  // A refusal says why and keeps nothing; every value read is a number, a spectrum fills the grid.
  if (!ok && (error.empty() || !file.swatches.empty())) std::abort();
  for (const auto& s : file.swatches) {
    if (s.kind == exchange::Swatch::Kind::Spectrum && s.values.size() != 36) std::abort();
    for (double v : s.values)
      if (!std::isfinite(v)) std::abort();
  }
  return 0;
}
