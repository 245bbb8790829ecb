// Numbers in the engine's text records.
#pragma once

#include <cmath>
#include <sstream>
#include <string>

namespace cms_internal {

// Exactly the first `n` blank-separated finite numbers of `s` into `out`.
inline bool ParseNumbers(const std::string& s, double* out, int n) {
  std::istringstream in(s);
  for (int i = 0; i < n; ++i)
    if (!(in >> out[i]) || !std::isfinite(out[i])) return false;
  return true;
}

}  // namespace cms_internal
