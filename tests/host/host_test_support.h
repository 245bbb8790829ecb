// Shared helpers of the host tests: the built module, its plug-ins folder and
// an environment restored after each test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "hostemu/Host.h"
#include "support/TempDir.h"

namespace host_test {

// All paths sit under the build directory: the module is the shared library in lib, and lib also
// serves as the plug-ins folder.
inline std::string ModulePath() { return std::string(TINTORA_BINARY_DIR) + "/lib/VoskKernel.so"; }
inline std::string PluginsFolder() { return std::string(TINTORA_BINARY_DIR) + "/lib"; }
inline std::string ModuleFolder() { return PluginsFolder() + "/Tintora/VoskKernel.plugin"; }

// Settings that the module reads or writes; each test starts from a known state.
class ScopedEnv {
 public:
  // Saves and then unsets every listed variable, and sets LANG and KM_MESSAGES_TO_STDERR to fixed
  // values. Both of those are in kNames, so the destructor puts back the caller's originals.
  ScopedEnv() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("KM_MESSAGES_TO_STDERR", "0", 1);
  }
  ~ScopedEnv() {
    for (const auto& [n, v] : saved_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }
  // Remember runs first, so the value from before the first change is the one the destructor
  // restores.
  void Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
  }
  static std::string Get(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

 private:
  void Remember(const char* name) {
    // A name already saved keeps its first value; later Set or Unset calls never replace it.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  static constexpr const char* kNames[] = {
      "TINTORA_COMMON_DOCUMENTS", "TINTORA_LANGUAGE", "TINTORA_COUNTRY", "TINTORA_CODE_PAGE",
      "TINTORA_CONTROL_KEY", "DEBUG_PRINT", "TINTORA_DEBUG_OUTPUT", "LOCALE_PATH", "KMLANG",
      "KM_PROG_TINTORA_V010", "TN_CMS", "KM_DATA_CMS_V010", "TINTORA_DEBUG", "LC_ALL", "LC_CTYPE",
      "LC_MESSAGES", "LANG", "KM_MESSAGES_TO_STDERR"};
  std::map<std::string, std::optional<std::string>> saved_;
};

using test_support::TempDir;

// The host's major version defaults to 24, and the plug-ins and application folders both point at
// the build's lib directory.
inline hostemu::Options ModuleOptions(int32_t version = 24) {
  hostemu::Options o;
  o.majorVersion = version;
  o.pluginsFolder = PluginsFolder();
  o.applicationFolder = PluginsFolder();
  o.privateCopies = true;
  return o;
}

}  // namespace host_test
