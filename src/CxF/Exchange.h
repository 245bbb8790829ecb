// Swatch exchange with other tools. An ink book is written as CxF3 (spectra,
// CIELAB, the tint ladders of measured inks and the service extension, which
// the CxF3 import reads back), as CGATS.17 text in the layout ArgyllCMS reads
// (a "CTI3" table of SAMPLE_NAME, LAB_L/A/B and SPEC_nnn reflectances in
// percent), or as Adobe Swatch Exchange 1.0 (one spot color per ink in Lab,
// in a group named after the book). Adobe Swatch Exchange and CGATS files are
// read back into a new ink book of color inks. Nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CMS/TIDB.h"
#include "CxF/Import.h"

namespace exchange {

enum class Format { CxF3, Cgats, Ase };

// One color of a swatch file.
struct Swatch {
  enum class Kind { Spectrum, Lab, Rgb, Cmyk };
  std::string name;  // UTF-8, without control characters
  Kind kind = Kind::Lab;
  // Spectrum: reflectances (1.0 = 100 %) on the engine grid, 380..730 nm in
  // 10 nm steps; Lab: L a b (D50, 2 degrees); Rgb: 0..1; Cmyk: ink 0..1.
  std::vector<double> values;
};

struct SwatchFile {
  Format format = Format::Ase;
  std::string title;  // the first group's name (ASE), the DESCRIPTOR (CGATS)
  std::vector<Swatch> swatches;
  std::vector<std::string> notes;  // what the file holds that is not read, one sentence each
};

// Readers of outside input: on a malformed file false, with `error` naming
// what is wrong and where, and `out` empty.
bool ReadAse(std::string_view data, SwatchFile& out, std::string& error) noexcept;
bool ReadCgats(std::string_view text, SwatchFile& out, std::string& error) noexcept;
// Either one, told apart by content.
bool ReadSwatchFile(std::string_view data, SwatchFile& out, std::string& error) noexcept;

struct ExportResult {
  std::string data;
  int inks = 0;                    // inks written
  std::vector<std::string> notes;  // inks or parts of them left out, and why
};

// The book's inks in position order. False with `error` when the book is
// missing or cannot be loaded, or no ink can be written.
bool ExportBook(const TIDB_Context& ctx, std::string_view book, Format format, ExportResult& out,
                std::string& error) noexcept;

// The swatches into a new book under a temporary name, through the CxF3
// import (same naming of inks, same placing, same clean-up on failure):
// color inks in "spec", "lab", "calibrator" (RGB) or the library's CMYK
// profile. Result codes as TGCXF_Import's; -1 as well for a file without swatches.
int ImportSwatches(const TIDB_Context& ctx, const SwatchFile& file, bool json, TGCXF_Summary& summary) noexcept;

}  // namespace exchange
