// Import of a CxF3 color library into a new ink book: measured tint ladders
// (from the spot-ink characterisation or the service extension) become real
// inks, every other object with a color value a color ink. The book is made
// under a temporary name ("_tmp" + n + "_") and left loaded; writing it under
// its final name is the caller's TIDB_FlushBookAs.
#pragma once

#include <string>
#include <string_view>

#include "CMS/TIDB.h"

// Result codes besides 0 (success) and the binding's positive parse codes.
inline constexpr int kTGCXF_Failed = -1;

// Imports `document` into a new book of `bookType` (JSON when `json`). On
// success `bookNameOut` (at least 256 bytes) receives the temporary book's
// name and 0 is returned; -1 after a failure past parsing (the temporary
// book is removed again); the binding's error code when the document does
// not parse as CxF3. Problems with single objects or references are skipped
// and reported once each through the message channel. Never throws.
int TGCXF_Import_From_String(const TIDB_Context& ctx, std::string_view document, int bookType, char* bookNameOut,
                             bool json) noexcept;

struct TGCXF_Options {
  int bookType = 0;
  bool json = true;
  // Measurement condition (0..3 for M0..M3) whose values are read; -1 takes
  // the condition of the document's first color specification.
  int measurementCondition = -1;
};

struct TGCXF_Summary {
  std::string book;               // the temporary book (empty on failure)
  std::string libraryName;        // from the service extension, when present
  std::string measurementCondition;  // "M0".."M3" or empty
  int realInks = 0;
  int colorInks = 0;
  int pages = 0;
  int skipped = 0;  // objects, measurements and references left out
};

// The import with its options and a summary of what it made.
int TGCXF_Import(const TIDB_Context& ctx, std::string_view document, const TGCXF_Options& options,
                 TGCXF_Summary& summary) noexcept;
