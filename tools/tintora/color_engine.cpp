/*
 * Checks that the context's data tree is on disk and starts the colorimetry engine on it. Each
 * missing or unusable piece becomes a cli::Failure that names the folder and the install command
 * to run. StartColorEngine checks the folder before starting, so a missing tree and a broken tree
 * give different messages.
 */
#include "color_engine.h"

#include "REUSE/message.h"
#include "platform/platform.h"

namespace tintora_cli {
namespace {

[[noreturn]] void NoTree(const std::string& root) {
  throw cli::Failure("no color data tree in " + root + "; install it with 'tintora data-tree install'");
}

}  // namespace

void RequireDataTree(const cli::Context& ctx) {
  const std::string root = ctx.DataTreeRoot();
  if (!platform::IsDirectory(root)) NoTree(root);
}

void RequireProcessTree(const cli::Context& ctx) {
  const std::string root = ctx.DataTreeRoot();
  // Only the r/cmn subfolder is tested. A root without it gets the same "no color data tree"
  // message as a missing root.
  if (!platform::IsDirectory(platform::JoinPath(root, "r/cmn"))) NoTree(root);
}

std::shared_ptr<TColorimetryEngine> StartColorEngine(const cli::Context& ctx) {
  RequireDataTree(ctx);
  const std::string root = ctx.DataTreeRoot();
  auto engine = std::make_shared<TColorimetryEngine>();
  // Any nonzero result from Start means the tree is unusable, and the message points to
  // reinstalling with --force.
  if (engine->Start(root) != 0)
    throw cli::Failure("the color data tree in " + root +
                       " is not usable; renew it with 'tintora data-tree install --force'");
  return engine;
}

TIlluminantRef FindIlluminant(const TColorimetryEngine& engine, const std::string& name) {
  auto ill = engine.Illuminants()->Find(name);
  if (!ill) throw cli::Failure("no illuminant named \"" + name + "\" (see 'tintora color illuminants')");
  return ill;
}

}  // namespace tintora_cli
