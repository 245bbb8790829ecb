// Stand-ins for the operating-system services the module relies on: settings
// (environment), the common documents folder, key state, code page and locale,
// debugger output and process-exit handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kPathSeparator = '/';

// Settings are environment variables; the module also sets some for its engine.
std::optional<std::string> GetSetting(const std::string& name);
std::string GetSettingOr(const std::string& name, const std::string& fallback);
bool SetSetting(const std::string& name, const std::string& value);
bool UnsetSetting(const std::string& name);

// The common (all users) documents folder: "TINTORA_COMMON_DOCUMENTS", else a
// per-user folder ($XDG_DATA_HOME or ~/.local/share, then "tintora/Documents").
// Empty when neither can be determined.
std::string CommonDocumentsFolder();

// State of the Control key: the setting "TINTORA_CONTROL_KEY" set to 1.
bool IsControlKeyDown();

// Active code page ("TINTORA_CODE_PAGE", default 65001 for UTF-8).
unsigned ActiveCodePage();

// User language and country names ("TINTORA_LANGUAGE", "TINTORA_COUNTRY", else
// taken from LC_ALL, LC_MESSAGES or LANG: "de_CH.UTF-8" gives "de" and "CH").
std::string UserLanguage();
std::string UserCountry();

// Debugger output: written to the file named by "TINTORA_DEBUG_OUTPUT"
// ("-" for standard error); dropped when the setting is absent.
void DebugOutput(std::string_view text);

// Handlers run once at process exit, the last registered first.
void AtExit(std::function<void()> handler);

// Joins two path elements with one separator; a leading separator of the
// appended element is dropped. Either side may be empty.
std::string JoinPath(std::string_view base, std::string_view element);

// A name that stays inside the folder it is joined to: not empty, no
// separator, not "." or "..".
bool IsPlainFileName(std::string_view name);

// The folder of the running program, from /proc/self/exe; when that cannot be
// read, the folder of `argv0` made absolute; else empty.
std::string ExecutableFolder(const char* argv0 = nullptr);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool MakeDirectories(const std::string& path);

}  // namespace platform
