// Module-wide services of VoskKernel: log channel, translation, alerts, the
// module folder, the language rules and the lazy start of the color engine.
#pragma once

#include <string>
#include <string_view>

#include "host/PluginAPI.h"

namespace host {

inline constexpr const char* kModuleName = "VoskKernel";

// Host messages go to the diagnostics suite with one of these categories.
inline constexpr const char* kLogInfo = "INFO";
inline constexpr const char* kLogError = "ERROR";

void Log(std::string_view text, const char* category, bool translate = false);
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The loaded catalogs' text for an English text, or the text itself.
std::string Translate(std::string_view english);

// A modal alert through the host's user suite; the title is translated.
PIErr ShowAlert(std::string_view title, std::string_view message, std::string_view button);

// Start the color engine on first need: 1 when it runs, 0 when it cannot.
// InitColorEngine also starts the fonts and preview engine.
int InitColorEngine();
int EnsureColorEngine();
bool ColorEngineStarted();
bool FontsAndPreviewStarted();
bool IsShutDown();

// The folder of the color engine's data tree below the common documents
// folder; empty when there is no such folder.
std::string ResourceFolder();

// Parts of a locale name "language_country.codepage".
struct LocaleParts {
  std::string language;  // up to the first underscore, at most 62 characters
  std::string country;   // after it up to the next full stop, at most 62 characters
  std::string codePage;  // after the last full stop
};
LocaleParts SplitLocaleName(std::string_view name);

// The language folder ("English.lproj", "French.lproj", ...) for a locale and
// the active code page.
std::string LanguageFolder(const LocaleParts& locale, unsigned activeCodePage);

// The locale of the user as the platform reports it.
LocaleParts UserLocale();

// Debug-print level for the value of "DEBUG_PRINT" (absent = empty).
int DebugPrintLevelFor(std::string_view value);

// The last warning or error of the base library since the log hooks were
// installed (its translation when the catalogs have one), empty when none.
std::string LastBaseLibraryMessage();

// Text of a fatal base-library error of type 3 or 4 (translated, filled).
std::string FatalErrorText(int type, int number);

// Fatal-error reporters of the base library's two kinds: show the alert, then
// end the process.
[[noreturn]] void ReportFatalError3(int number);
[[noreturn]] void ReportFatalError4(int number);

// Callbacks run at application shut-down from priority 10 down to 0.
void RegisterTermination(int priority, void (*callback)());

// The service connection, ended at application shut-down as often as it was
// begun (until its begin count is 0).
void RegisterServiceConnection(int (*beginCount)(), void (*end)());

}  // namespace host

// The entry point called by the host for every message.
extern "C" __attribute__((visibility("default"))) PIErr PluginMain(const char* caller, const char* selector,
                                                                   void* message);
