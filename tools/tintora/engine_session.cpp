/*
 * Opens the engines of the context's data tree for the commands: either the colorimetry engine
 * alone, or the CMS engine with its process factory. Each opener first checks that the folders it
 * needs exist. A missing folder raises the install message through NoTree. A nonzero Start result
 * raises the --force renewal message through NotUsable. FindProcess then looks up a process in the
 * factory and refuses one that is not complete.
 */
#include "engine_session.h"

#include "REUSE/message.h"
#include "platform/platform.h"

namespace cli {
namespace {

[[noreturn]] void NoTree(const std::string& root) {
  throw Failure("no color data tree in " + root + "; install it with 'tintora data-tree install'");
}

[[noreturn]] void NotUsable(const std::string& root) {
  throw Failure("the color data tree in " + root + " is not usable; renew it with 'tintora data-tree install --force'");
}

}  // namespace

void RequireDataTree(const Context& ctx) {
  const std::string root = ctx.DataTreeRoot();
  if (!platform::IsDirectory(root)) NoTree(root);
}

void RequireProcessTree(const Context& ctx) {
  const std::string root = ctx.DataTreeRoot();
  if (!platform::IsDirectory(platform::JoinPath(root, "r/cmn"))) NoTree(root);
}

std::shared_ptr<kcms::TColorimetryEngine> StartColorEngine(const Context& ctx) {
  RequireDataTree(ctx);
  const std::string root = ctx.DataTreeRoot();
  auto engine = std::make_shared<kcms::TColorimetryEngine>();
  if (engine->Start(root) != 0) NotUsable(root);
  return engine;
}

kcms::TIlluminantRef FindIlluminant(const kcms::TColorimetryEngine& engine, const std::string& name) {
  auto ill = engine.Illuminants()->Find(name);
  if (!ill) throw Failure("no illuminant named \"" + name + "\" (see 'tintora color illuminants')");
  return ill;
}

std::shared_ptr<cms::TCMSEngine> StartCMSEngine(const Context& ctx) {
  RequireProcessTree(ctx);
  const std::string root = ctx.DataTreeRoot();
  auto engine = std::make_shared<cms::TCMSEngine>();
  if (engine->Start(root) != 0) NotUsable(root);
  return engine;
}

std::shared_ptr<cms::TProcFac> StartProcessEngine(const Context& ctx) {
  auto engine = StartCMSEngine(ctx);
  // This uses the shared_ptr aliasing constructor. The result points at the factory but shares
  // ownership of the whole engine, so the engine lives as long as any copy of this pointer.
  return std::shared_ptr<cms::TProcFac>(engine, engine->Processes().get());
}

cms::TProcPtr FindProcess(cms::TProcFac& fac, const std::string& name) {
  km::ResetCounts();
  cms::TProcPtr p = fac.Find(name);
  if (!p) {
    // When Find returns null, the engine's last error text is preferred. An empty text falls back
    // to "process not found: NAME".
    const std::string msg = km::LastErrorText();
    throw Failure(msg.empty() ? "process not found: " + name : msg);
  }
  // A process that Find returns but that is not complete is refused here rather than handed to the
  // command.
  if (!p->IsComplete()) throw Failure("process " + name + " is registered but incomplete");
  return p;
}

}  // namespace cli
