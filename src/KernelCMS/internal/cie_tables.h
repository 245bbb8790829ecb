// Built-in published tables (generated; see tools/gen/make_cie_data.py).
#pragma once

namespace kcms {

extern const double kCmf[2][3][81];                 // observer, x/y/z, 380..780 nm at 5 nm
extern const double kRobertson[31][4];              // mired, u, v, slope
extern const double kDensitySets[9][4][36];         // set, red/green/blue/visual filter

}  // namespace kcms
