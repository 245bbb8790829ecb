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

}  // namespace host
