// How a measured tint ladder becomes an ink of a book: the one step of the
// import that maps ladder data to an ink record, whatever read the document.
#pragma once

#include <string>
#include <vector>

#include "CMS/TIDB.h"

namespace cc::detail {

// A ladder: solid (highest tint) first, bare background (lowest) last; each
// tint with its spectrum on white and, when measured, on grey and on black.
struct TintLadder {
  std::vector<double> tints;  // percent, descending
  std::vector<TColorRecord> white, grey, black;
};

// Stores the ladder as the ink `name` at a position of `book`. Ladders on
// white, grey and black make an ink with overprints; white and black alone
// the same without grey; white alone a line-work ink. Grey comes with black
// (the ink model needs black with grey). 0 or -1.
int StoreLadderInk(const TIDB_Context& ctx, const std::string& book, int page, int row, int col,
                   const std::string& name, const TintLadder& ladder, const std::string& measurementCondition);

}  // namespace cc::detail
