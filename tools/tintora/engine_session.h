// The color engine of the context's data tree as the commands open it: the
// colorimetry alone, or the processes over it. Each throws a Failure naming
// the folder (and the install command) when the tree is missing or not usable.
#pragma once

#include <memory>
#include <string>

#include "CMS/CMSEngine.h"
#include "CMS/ProcFac.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "cli.h"

namespace cli {

// A Failure when the context has no data tree.
void RequireDataTree(const Context& ctx);
// The same Failure when the tree lacks the common data the processes need (r/cmn).
void RequireProcessTree(const Context& ctx);

// The colorimetry of the data tree.
std::shared_ptr<kcms::TColorimetryEngine> StartColorEngine(const Context& ctx);
// The named illuminant, or a Failure.
kcms::TIlluminantRef FindIlluminant(const kcms::TColorimetryEngine& engine, const std::string& name);

// Colorimetry and processes of the data tree.
std::shared_ptr<cms::TCMSEngine> StartCMSEngine(const Context& ctx);
// The processes of the data tree; the factory keeps its engine.
std::shared_ptr<cms::TProcFac> StartProcessEngine(const Context& ctx);
// The process or a Failure with the engine's message.
cms::TProcPtr FindProcess(cms::TProcFac& fac, const std::string& name);

}  // namespace cli
