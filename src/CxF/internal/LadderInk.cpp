/*
 * Stores a tint ladder as an ink. A ladder with white, grey and black spectra goes straight to
 * TIDB_AddRealInk. Any other ladder becomes a TInk on white, plus black when present, tied to the
 * context's color and the measurement condition, and is then added with TIDB_AddInk.
 */
#include "CxF/internal/LadderInk.h"

namespace cc::detail {

int StoreLadderInk(const TIDB_Context& ctx, const std::string& book, int page, int row, int col,
                   const std::string& name, const TintLadder& l, const std::string& mc) {
  const int n = static_cast<int>(l.tints.size());
  // Returns -1 for a null context, an empty ladder, or white spectra that are not one per tint.
  if (!ctx || n <= 0 || l.white.size() != l.tints.size()) return -1;
  const bool black = l.black.size() == l.tints.size();
  // Grey counts only alongside black, so grey without black falls through to the white-only path.
  const bool grey = black && l.grey.size() == l.tints.size();
  if (grey)
    return TIDB_AddRealInk(ctx, book.c_str(), page, row, col, n, l.tints.data(), l.white.data(), l.grey.data(),
                           l.black.data(), name.c_str(), false, mc.c_str());
  // Built apart (scratch group), then stored: on white and black, or on white alone.
  TInk ink(name, "nonsaveable", n, l.tints.data(), l.white.data(), nullptr, black ? l.black.data() : nullptr, !black);
  ink.Rep()->context = ctx->Color();
  ink.SetMeasurementCondition(mc);
  return TIDB_AddInk(ctx, book.c_str(), page, row, col, ink, name.c_str(), false);
}

}  // namespace cc::detail
