/*
 * Reads process settings from environment variables and derives folders, locale parts and a code
 * page from them, each with a fallback. It also runs exit handlers in reverse order of
 * registration and joins and checks paths. The filesystem helpers pass error_code so they report
 * failure instead of throwing.
 */
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// Returns a copy, so later changes to the environment do not affect the returned value.
std::optional<std::string> GetSetting(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string GetSettingOr(const std::string& name, const std::string& fallback) {
  auto v = GetSetting(name);
  return v ? *v : fallback;
}

// The last argument of 1 overwrites any existing value.
bool SetSetting(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetSetting(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

// Tried in order: the explicit setting, then XDG_DATA_HOME, then HOME's .local/share. Each path
// ends in the module's folder and "Documents". With none of them set, the result is empty.
std::string CommonDocumentsFolder() {
  if (auto v = GetSetting("TINTORA_COMMON_DOCUMENTS"); v && !v->empty()) return *v;
  if (auto x = GetSetting("XDG_DATA_HOME"); x && !x->empty()) return JoinPath(JoinPath(*x, "tintora"), "Documents");
  if (auto h = GetSetting("HOME"); h && !h->empty())
    return JoinPath(JoinPath(JoinPath(*h, ".local/share"), "tintora"), "Documents");
  return {};
}

bool IsControlKeyDown() { return GetSettingOr("TINTORA_CONTROL_KEY", "0") == "1"; }

unsigned ActiveCodePage() {
  auto v = GetSetting("TINTORA_CODE_PAGE");
  if (v) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v->c_str(), &end, 10);
    // Only a whole decimal number from 1 to 99999 is accepted. For example, "1252" gives 1252,
    // while "0", "abc" and "12x" all give 65001.
    if (end != v->c_str() && *end == '\0' && n > 0 && n < 100000) return static_cast<unsigned>(n);
  }
  return 65001;
}

namespace {
// The first non-empty variable wins; otherwise "en_US" is used.
std::string LocaleName() {
  for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = GetSetting(n);
    if (v && !v->empty()) return *v;
  }
  return "en_US";
}
}  // namespace

std::string UserLanguage() {
  if (auto v = GetSetting("TINTORA_LANGUAGE")) return *v;
  std::string loc = LocaleName();
  // "de_DE.UTF-8" gives "de". A set but empty language override returns empty instead of falling
  // back to the locale.
  return loc.substr(0, loc.find_first_of("_.@"));
}

std::string UserCountry() {
  if (auto v = GetSetting("TINTORA_COUNTRY")) return *v;
  std::string loc = LocaleName();
  auto us = loc.find('_');
  if (us == std::string::npos) return {};
  std::string country = loc.substr(us + 1);
  // "de_DE.UTF-8@euro" gives "DE", while a locale without '_' gives an empty string.
  return country.substr(0, country.find_first_of(".@"));
}

// "-" sends the text to stderr; any other value names a file that is appended to. If the file
// cannot be opened the text is dropped. The mutex keeps concurrent writes from interleaving.
void DebugOutput(std::string_view text) {
  auto target = GetSetting("TINTORA_DEBUG_OUTPUT");
  if (!target || target->empty()) return;
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (*target == "-") {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  if (FILE* f = std::fopen(target->c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

namespace {
std::mutex& ExitMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& ExitHandlers() {
  static auto* v = new std::vector<std::function<void()>>();  // outlives static destruction
  return *v;
}
void RunExitHandlers() {
  std::vector<std::function<void()>> hs;
  {
    std::lock_guard<std::mutex> lock(ExitMutex());
    // The list is swapped out under the lock, so a handler can call AtExit without deadlocking.
    // Handlers added during this pass are not run.
    hs.swap(ExitHandlers());
  }
  for (auto it = hs.rbegin(); it != hs.rend(); ++it) (*it)();
}
}  // namespace

// The atexit hook is registered only on the first call. All registrations are serialised by the
// same mutex that RunExitHandlers uses.
void AtExit(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(ExitMutex());
  static bool registered = false;
  if (!registered) {
    std::atexit(RunExitHandlers);
    registered = true;
  }
  ExitHandlers().push_back(std::move(handler));
}

bool IsPlainFileName(std::string_view name) {
  // Rejects empty names, "." and "..", and anything containing the separator.
  return !name.empty() && name.find(kPathSeparator) == std::string_view::npos && name != "." && name != "..";
}

// Leading separators are removed from the element, and exactly one separator is placed between the
// parts. For example, base "a" plus element separator+"b" gives "a", a separator, then "b". An
// empty base returns the trimmed element unchanged.
std::string JoinPath(std::string_view base, std::string_view element) {
  while (!element.empty() && element.front() == kPathSeparator) element.remove_prefix(1);
  std::string out(base);
  if (out.empty()) return std::string(element);
  if (element.empty()) return out;
  if (out.back() != kPathSeparator) out += kPathSeparator;
  out += element;
  return out;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string ExecutableFolder(const char* argv0) {
  std::error_code ec;
  // Uses the executable's link in the proc filesystem. If that fails, argv0 is made absolute
  // against the current directory.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (!argv0 || !*argv0) return {};
    self = fs::absolute(argv0, ec);
    if (ec) return {};
  }
  return self.parent_path().string();
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Returns whether a directory exists afterwards, so one that already exists also gives true.
  return IsDirectory(path);
}

}  // namespace platform
