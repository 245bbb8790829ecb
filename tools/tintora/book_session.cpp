#include "book_session.h"

#include "CMS/InkColor.h"
#include "REUSE/message.h"
#include "engine_session.h"
#include "platform/platform.h"

namespace cli {

InkLibrary OpenInkLibrary(const Context& c) {
  const std::string root = c.DataTreeRoot();
  // Without r/cmn the colorimetry decides the message (no tree, or not usable),
  // as when it was started on its own.
  if (!platform::IsDirectory(platform::JoinPath(root, "r/cmn"))) StartColorEngine(c);
  InkLibrary lib;
  lib.engine = StartCMSEngine(c);
  // Both pointers keep the engine alive.
  std::shared_ptr<kcms::TColorimetryEngine> colorimetry(lib.engine, &lib.engine->Colorimetry());
  std::shared_ptr<cms::TProcFac> processes(lib.engine, lib.engine->Processes().get());
  lib.ctx = TIDB_OpenLibrary(root, InkEngineColorServices(colorimetry, processes));
  if (!lib.ctx) throw Failure("the ink database cannot be opened in " + root);
  return lib;
}

void FailWithEngineMessage(int errorsBefore, const std::string& fallback) {
  std::string msg = km::ErrorCount() > errorsBefore ? km::LastErrorText() : std::string();
  throw Failure(msg.empty() ? fallback : msg);
}

}  // namespace cli
