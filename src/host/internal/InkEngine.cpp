#include "host/internal/InkEngine.h"

#include <memory>

#include "CMS/CMSEngine.h"
#include "CMS/InkColor.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "platform/platform.h"

namespace host {

namespace {
struct Engine {
  std::shared_ptr<kcms::TColorimetryEngine> colorimetry;
  std::shared_ptr<cms::TCMSEngine> cms;
  TIDB_Context ink;
};
Engine& TheEngine() {
  static Engine e;
  return e;
}
}  // namespace

bool StartInkEngine(const std::string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  try {
    auto& e = TheEngine();
    if (e.ink) return true;
    std::shared_ptr<kcms::TColorimetryEngine> colorimetry;
    std::shared_ptr<cms::TCMSEngine> engine;
    // A folder without the engine's common data holds ink books only.
    if (platform::IsDirectory(platform::JoinPath(folder, "r/cmn"))) {
      colorimetry = std::make_shared<kcms::TColorimetryEngine>();
      if (colorimetry->Start(folder) != 0) colorimetry.reset();
      engine = std::make_shared<cms::TCMSEngine>();
      if (engine->Start(folder) != 0) engine.reset();
    }
    std::shared_ptr<cms::TProcFac> processes;
    if (engine) processes = std::shared_ptr<cms::TProcFac>(engine, engine->Processes().get());
    e.colorimetry = colorimetry;
    e.cms = engine;
    e.ink = TIDB_OpenLibrary(folder, (colorimetry || processes) ? InkEngineColorServices(colorimetry, processes)
                                                                 : InkBasicColorServices());
    return e.ink != nullptr;
  } catch (...) {
    return false;
  }
}

void StopInkEngine() {
  auto& e = TheEngine();
  e.ink.reset();
  e.cms.reset();
  e.colorimetry.reset();
}

const TIDB_Context& InkContext() { return TheEngine().ink; }

}  // namespace host
