// Synthetic color-service libraries: CxF3 documents of spot inks with tint
// ladders on white, grey and black backgrounds, the spot-ink
// characterisation and the service extension, and single-measurement color
// inks. Spectra come from a Kubelka-Munk model of ink layers over the
// background with a Yule-Nielsen halftone; the same options (seed included)
// give the same document, byte for byte.
#pragma once

#include <cstdint>
#include <string>

namespace libgen {

enum class LadderSource {
  // Ladders described by the spot-ink characterisation; the service
  // extension lists the color inks.
  Characterisation,
  // Ladders on white described only by the service extension (solid and
  // tints with "stdref"); no characterisation, no grey or black ladders.
  Extension,
};

struct LibraryOptions {
  int inks = 10;
  int tints = 11;  // steps from 0 % (bare background) to 100 %; 1 = the solid only
  bool grey = true;
  bool black = true;
  int colorInks = 0;
  std::uint64_t seed = 1;
  std::string name = "Tintora Synthetic";
  LadderSource ladders = LadderSource::Characterisation;
};

inline constexpr int kMaxInks = 1000000;
inline constexpr int kMaxTints = 100;  // the import's ladders hold at most 100 levels

// Empty string when an option is out of range (see `error`).
std::string GenerateLibrary(const LibraryOptions& options, std::string* error = nullptr);

// Name of spot ink i (0-based) and of color ink i, as written.
std::string SpotInkName(int i);
std::string ColorInkName(int i);

// Tint level (percent, two decimals) of step `step` of a ladder of `tints` steps.
double TintLevel(int step, int tints);

}  // namespace libgen
