// The swatch-file formats' shared pieces: names every format can carry and
// the colors an export writes per ink.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "CxF/Exchange.h"

namespace exchange::detail {

// Runs a reader on an emptied `out`: a refusal or a failure (out of memory)
// leaves `out` empty again and `error` set. Never throws.
template <typename Read>
bool Guarded(Format format, SwatchFile& out, std::string& error, Read read) noexcept {
  bool ok = false;
  try {
    out = SwatchFile();
    out.format = format;
    error.clear();
    ok = read();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (...) {
    error = "unexpected failure";
  }
  if (!ok) {
    out.swatches.clear();
    out.notes.clear();
    out.title.clear();
    if (error.empty()) error = "unexpected failure";
  }
  return ok;
}

// Valid UTF-8 without control characters: bytes that do not form UTF-8 are
// read as Latin-1 (older tools write names in that code page), controls
// become blanks, and U+FFFE and U+FFFF (not allowed in XML) become U+FFFD.
std::string CleanText(std::string_view text);
// UTF-16 of text that CleanText made.
std::u16string Utf16(std::string_view utf8);

// One ink as the CGATS and ASE writers need it (D50, 2 degrees).
struct ExportInk {
  std::string name;  // cleaned
  double lab[3] = {0, 0, 0};
  std::vector<double> spectrum;  // 36 grid values, or empty
};

std::string WriteAse(std::string_view group, const std::vector<ExportInk>& inks);
// Spectral columns when every ink has a spectrum.
std::string WriteCgats(std::string_view title, std::string_view created, const std::vector<ExportInk>& inks);

}  // namespace exchange::detail
