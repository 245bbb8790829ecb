// What the ink-book targets ask of every ink they read: its values through
// the basic color services, its tint ladder, and its stream form, which must
// read back to the same text; and what they do with a book.
#pragma once

#include <string>
#include <vector>

#include "CMS/Ink.h"
#include "CMS/InkBook.h"
#include "fuzz_support.h"

namespace fuzz {

inline void ExerciseInk(const TInk& ink) {
  if (!ink) return;
  double lab[3], xyz[3];
  std::vector<double> values;
  bool exact = false;
  (void)ink.GetLab(lab);
  (void)ink.GetXYZ(xyz);
  (void)ink.GetSpectrum(values);
  (void)ink.GetValue("calibrator", values, &exact);
  (void)ink.GetValue("lab", values, &exact);
  const int tints = ink.GetNrOfTints();
  for (int i = 0; i < tints && i < 8; ++i) {
    (void)ink.GetTintValue(i);
    for (auto bg : {TInkBackground::White, TInkBackground::Grey, TInkBackground::Black}) (void)ink.GetTintColor(i, bg);
  }
  if (tints > 0) (void)ink.PredictTintSpectrum(0.5, TInkBackground::White, values);
  std::string stream;
  ink.Write(stream);
  std::size_t pos = 0;
  TInk back = TInk::Read(stream, pos);
  FUZZ_CHECK(back);
  FUZZ_CHECK(pos == stream.size());
  std::string again;
  back.Write(again);
  FUZZ_CHECK(again == stream);
}

// Every ink's name and place, in the book's order.
inline std::vector<std::pair<std::string, TInkPos>> Places(const TInkBook& book) {
  std::vector<std::pair<std::string, TInkPos>> out;
  for (const auto& [pos, ink] : book.ListInks()) out.emplace_back(ink.GetName(), pos);
  return out;
}

// Adds a color ink at the first free place after the last ink, as `book add-ink` does.
inline void AddInkAtEnd(TInkBook& book) {
  TInkPos free;
  if (!book.GetFreePositionAtEnd(free)) return;
  TInk added(std::vector<double>{50, 10, -10}, "lab", 1.0);
  (void)book.AddInk(added, free, "fuzz added ink", false);
}

}  // namespace fuzz
