// The process factory over the data tree, for the proc and convert commands.
#pragma once

#include <memory>

#include "CMS/engine.h"
#include "CMS/procfac.h"
#include "cli.h"

namespace cli {

// Starts the engine (colorimetry and processes) of the data tree; Failure when
// there is no tree or it is not usable.
std::shared_ptr<cms::TCMSEngine> StartCMSEngine(const Context& ctx);
// Starts the processes of the data tree; Failure when there is no tree.
std::shared_ptr<cms::TProcFac> StartProcessEngine(const Context& ctx);
// The process or Failure with the engine's message.
cms::TProcPtr FindProcess(cms::TProcFac& fac, const std::string& name);

}  // namespace cli
