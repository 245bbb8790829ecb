// Swatch exchange: `tintora book export` and `tintora book import`.
#pragma once

#include "cli.h"

namespace cli {

// BOOK --cxf FILE | --cgats FILE | --ase FILE
int ExportBookFile(Context& c, Args& args);
// FILE [--book NAME] [--gui-name NAME] [--rdb]
int ImportSwatchFile(Context& c, Args& args);

}  // namespace cli
