// The colorimetry engine of the data tree, started on demand by the commands
// that need it.
#pragma once

#include <memory>
#include <string>

#include "KernelCMS/Engine.h"
#include "cli.h"

namespace tintora_cli {

// A cli::Failure naming the folder and the install command when the context
// has no data tree.
void RequireDataTree(const cli::Context& ctx);
// The same Failure when the tree lacks the common data the processes need (r/cmn).
void RequireProcessTree(const cli::Context& ctx);

// Starts the engine on the context's data tree; a cli::Failure naming the folder
// and the install command when there is none.
std::shared_ptr<TColorimetryEngine> StartColorEngine(const cli::Context& ctx);

// The named illuminant, or a cli::Failure.
TIlluminantRef FindIlluminant(const TColorimetryEngine& engine, const std::string& name);

}  // namespace tintora_cli
