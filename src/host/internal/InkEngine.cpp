/*
 * Holds one process-wide engine. StartInkEngine opens the ink database on a data tree, adding the
 * colorimetry and color engine when the tree has their common data, and StopInkEngine releases it
 * all. StrategyCMYK builds the process link factory on first use, loads a named strategy and
 * caches each ink's four values by strategy, book and ink. A strategy that fails is kept in a
 * refused set and not tried again until the engine stops. InkContext hands out the database
 * handle, which is empty before a successful start.
 */
#include "host/internal/InkEngine.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "CMS/CMSEngine.h"
#include "CMS/ColTransf.h"
#include "CMS/ProcLinkFac.h"
#include "CMS/InkColor.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace host {

namespace {
// StartInkEngine fills the engine parts, the folder and the database; StrategyCMYK fills links,
// cmyk and refused; StopInkEngine clears all but folder.
struct Engine {
  std::shared_ptr<kcms::TColorimetryEngine> colorimetry;
  std::shared_ptr<cms::TCMSEngine> cms;
  TIDB_Context ink;
  std::string folder;
  // Created by StrategyCMYK on first need, not at start.
  std::shared_ptr<cms::TProcLinkFac> links;
  // Builds made, by strategy, book and ink; strategies that cannot serve.
  std::map<std::tuple<std::string, std::string, std::string>, std::array<double, 4>> cmyk;
  std::set<std::string> refused;
};
// A function-local static, so the engine is built on the first call and shared by every function
// here.
Engine& TheEngine() {
  static Engine e;
  return e;
}
}  // namespace

bool StartInkEngine(const std::string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  try {
    auto& e = TheEngine();
    // A second start while the database is open keeps the first data tree and returns true,
    // whatever folder is passed.
    if (e.ink) return true;
    std::shared_ptr<kcms::TColorimetryEngine> colorimetry;
    std::shared_ptr<cms::TCMSEngine> engine;
    // A folder without the engine's common data holds ink books only.
    if (platform::IsDirectory(platform::JoinPath(folder, "r/cmn"))) {
      colorimetry = std::make_shared<kcms::TColorimetryEngine>();
      // A part that fails to start is dropped rather than failing the whole start, so the database
      // can still open with fewer services.
      if (colorimetry->Start(folder) != 0) colorimetry.reset();
      engine = std::make_shared<cms::TCMSEngine>();
      if (engine->Start(folder) != 0) engine.reset();
    }
    std::shared_ptr<cms::TProcFac> processes;
    // Aliasing constructor: the pointer addresses the engine's process factory but shares
    // ownership of the engine, keeping the engine alive while it is held.
    if (engine) processes = std::shared_ptr<cms::TProcFac>(engine, engine->Processes().get());
    e.colorimetry = colorimetry;
    e.cms = engine;
    e.folder = folder;
    // The engine's color services are chosen when either the colorimetry or the processes exist;
    // otherwise the basic ones.
    e.ink = TIDB_OpenLibrary(folder, (colorimetry || processes) ? InkEngineColorServices(colorimetry, processes)
                                                                 : InkBasicColorServices());
    return e.ink != nullptr;
  } catch (...) {
    return false;
  }
}

void StopInkEngine() {
  auto& e = TheEngine();
  // Caches, link factory and database go before the engines they were built on.
  e.cmyk.clear();
  e.refused.clear();
  e.links.reset();
  e.ink.reset();
  e.cms.reset();
  e.colorimetry.reset();
}

const TIDB_Context& InkContext() { return TheEngine().ink; }

bool StrategyCMYK(const std::string& strategy, const std::string& book, const std::string& inkName, double out[4]) {
  auto& e = TheEngine();
  // An empty strategy name is never tried, and a refused one is not retried, so its warning is
  // logged once.
  if (strategy.empty() || e.refused.count(strategy)) return false;
  const auto key = std::make_tuple(strategy, book, inkName);
  if (auto it = e.cmyk.find(key); it != e.cmyk.end()) {
    std::copy(it->second.begin(), it->second.end(), out);
    return true;
  }
  // Logs the reason, marks the strategy refused for good and returns false. Only failures of the
  // strategy itself go through here; a missing ink or a failed build returns false without
  // refusing.
  auto refuse = [&](const std::string& why) {
    KM_WARNING("Color Strategy %s: %s; the host's conversion serves", strategy.c_str(), why.c_str());
    e.refused.insert(strategy);
    return false;
  };
  try {
    if (!e.cms || !e.ink) return refuse("the data tree has no color engine");
    if (!e.links) {
      const std::string& f = e.folder;
      // The "w" folders are listed before the "r" folders for both the common data and the
      // strategies.
      e.links = std::make_shared<cms::TProcLinkFac>(
          e.cms->Processes(), std::vector<std::string>{platform::JoinPath(f, "w/cmn"), platform::JoinPath(f, "r/cmn")},
          std::vector<std::string>{platform::JoinPath(f, "w/coltrfrm"), platform::JoinPath(f, "r/coltrfrm")});
      e.links->Register(std::make_shared<cms::TProcLinkRegAndBuildTCMS>(e.links->CmnFolders(), e.links->ColtrfrmFolders()));
    }
    auto ct = cms::TColTransf::Load(e.links->ColtrfrmFolders(), strategy);
    if (!ct) return refuse("cannot be opened");
    TInk ink = e.ink->Database().GetInkByName(book, inkName);
    // An unknown ink fails this call only; the strategy stays usable.
    if (!ink) return false;
    auto& db = e.ink->Database();
    // Lets the strategy look up further inks by book and name in the same database.
    cms::TInkResolver resolve = [&db](const std::string& b, const std::string& i) { return db.GetInkByName(b, i); };
    if (ct->InitInks(*e.links, {cms::TStrategyInk{ink, book}}, {}, resolve) != 0) return refuse("cannot build inks");
    if (ct->Destination()->Channels() != 4) return refuse("prints on " + ct->Destination()->Name() + ", not in CMYK");
    cms::TInkBuild b;
    // Index 0 is the single ink passed to InitInks.
    if (!ct->BuildInk(0, b) || b.values.size() < 4) return false;
    // An ink the strategy keeps on a plate of its own has no CMYK build: the host's conversion stands for it.
    if (b.kept) return false;
    std::array<double, 4> v{b.values[0], b.values[1], b.values[2], b.values[3]};
    // Only complete builds are cached; kept inks and failed builds are worked out again on each
    // call.
    e.cmyk[key] = v;
    std::copy(v.begin(), v.end(), out);
    return true;
  } catch (const std::exception& ex) {
    // Any standard exception from loading or building refuses the strategy with the exception's
    // message.
    return refuse(ex.what());
  }
}

}  // namespace host
