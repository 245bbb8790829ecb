// Module-wide state of VoskKernel (one per loaded module, main thread only).
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "host/PluginAPI.h"
#include "host/internal/Catalog.h"

namespace host {

class VoskPlugin;

struct ModuleState {
  const PIBasicSuite* basic = nullptr;  // from the latest message
  VoskPlugin* plugin = nullptr;
  int dispatchDepth = 0;        // messages of the plug-in object being handled
  bool destroyPending = false;  // shut down inside a message: destroyed when it ends
  PIPluginRef pluginRef = nullptr;
  bool colorEngine = false;
  bool fontsAndPreview = false;
  bool shutDown = false;
  const PIDiagnosticsSuite* diagnostics = nullptr;
  int debugLevel = -1;  // -1: not read yet
  std::string lastMessage;  // last base-library warning or error (translated when possible)
  std::string moduleFolder;
  std::string localePath;
  Catalogs catalogs;
  const PIInkSuite* inkSuite = nullptr;
  bool logHooksInstalled = false;
  bool exitHandlerRegistered = false;
  bool xmlInitialised = false;
  std::multimap<int, void (*)()> terminations;
  int (*serviceBeginCount)() = nullptr;
  void (*serviceEnd)() = nullptr;
};

ModuleState& State();

// Loads a catalog of the language folder ("KMLANG") below "LOCALE_PATH".
void LoadCatalog(const char* name);

// Sets the base library's message, trace and translation routing.
void InstallTranslateHook();
void InstallLogHooks();
void InstallFatalReporters();
// Before the module goes: the base library must not call into it any more.
void UninstallFatalReporters();

// Releases the suites the module holds outside the per-message scheme.
void ReleaseDirectSuites();
// The sibling ink suite, acquired on first use and held until released.
const PIInkSuite* InkSuite();
void ReleaseInkSuite();

// Stops the engine's users at application shut-down.
void ResetColorEngine();

// Fills "%s", "%d", "%i" and "%u" of a (translated) pattern with texts in
// order; "%%" gives "%". Other directives stay as they are; the result is cut
// to `limit` - 1 bytes.
std::string FillPattern(std::string_view pattern, std::initializer_list<std::string_view> args,
                        std::size_t limit);

}  // namespace host
