// The color engine as the module's suites use it: the colorimetry, the
// process factory and the ink database on the engine's data tree.
#pragma once

#include <string>

#include "CMS/TIDB.h"

namespace host {

// Starts the engine on the data tree; false when the folder is not there.
// Without usable colorimetry or processes the ink database still opens with
// the basic color services.
bool StartInkEngine(const std::string& folder);
void StopInkEngine();
const TIDB_Context& InkContext();
// The four inks the named color strategy (a ".ctr" of the data tree's
// coltrfrm folders) prints an ink of a book with; false, with the reason
// reported once by name, when the strategy cannot give them.
bool StrategyCMYK(const std::string& strategy, const std::string& book, const std::string& ink, double cmyk[4]);

}  // namespace host
