// The host emulator: loads plug-in modules, sends them the host's messages,
// offers the host suites by name and version, lets plug-ins publish and
// acquire suites, and keeps documents. One Host exists at a time; its suites
// are plain function tables that reach it through Host::Current().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/PluginAPI.h"
#include "hostemu/Document.h"

namespace hostemu {

struct Alert {
  std::string title, message, button;
};

struct LogLine {
  std::string source, category, text;
};

struct InkRegistration {
  std::string name;
  double angle = 0, frequency = 0;
  int32_t flag = 0;
  std::string text;
};

struct MessageRecord {
  std::string plugin, caller, selector;
  int depth = 0;  // 1 for a message sent from outside any message
};

struct Options {
  int32_t majorVersion = 24;
  int32_t minorVersion = 0;
  std::string appName = "Tintora Host";
  std::string pluginsFolder;      // folder kind 24
  std::string applicationFolder;  // folder kind 1
  // Sibling plug-in suites of the emulator itself.
  bool diagnosticsSuite = true;
  bool preferencesSuite = true;
  bool inkSuite = true;
  // Load each module from a private copy, so every Host gets fresh module
  // state (a module loaded twice from one file is one instance).
  bool privateCopies = false;
  // Also write each alert to standard error as it is shown.
  bool echoAlerts = false;
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* Current();
  const Options& options() const { return options_; }
  void EchoAlerts(bool on) { options_.echoAlerts = on; }
  const PIBasicSuite* BasicSuite() const;

  // ---- Plug-ins ----
  // Loads a module with dlopen; null with `error` set when it cannot be loaded.
  PIPluginRef LoadModule(const std::string& path, std::string* error = nullptr);
  // A plug-in living in this process (a sibling or a test double).
  PIPluginRef AddPlugin(const std::string& name, PIPluginMainProc main);
  std::vector<PIPluginRef> Plugins() const;
  std::string PluginName(PIPluginRef plugin) const;
  bool IsStarted(PIPluginRef plugin) const;
  // The plug-in's entry point, for calls with hand-made arguments.
  PIPluginMainProc EntryPoint(PIPluginRef plugin) const;

  // Sends one message; the head of `message` is filled in (check word,
  // plug-in, globals, basic suite) unless `keepHead` is set.
  PIErr Send(PIPluginRef plugin, const char* caller, const char* selector, void* message, bool keepHead = false);
  PIErr SendStartup(PIPluginRef plugin);
  PIErr SendShutdown(PIPluginRef plugin);

  // The application's life: start-up of every loaded plug-in (in load order;
  // a plug-in answering non-zero stays unstarted), "application started",
  // the shut-down notifier and the shut-down message to every started one.
  std::vector<PIErr> Startup();
  void ApplicationStarted();
  void ApplicationShutdown();
  void Shutdown();

  // Sends a notification to every active notifier of the type.
  PIErr Notify(const std::string& type, void* data = nullptr);
  // Sends "AI Go" to every active timer; returns how many were sent.
  int FireTimers();

  struct NotifierRecord {
    PIPluginRef plugin;
    std::string name, type;
    bool active = true;
  };
  struct TimerRecord {
    PIPluginRef plugin;
    std::string name;
    int32_t period = 0;
    bool active = true;
  };
  const std::vector<std::unique_ptr<NotifierRecord>>& Notifiers() const { return notifiers_; }
  const std::vector<std::unique_ptr<TimerRecord>>& Timers() const { return timers_; }

  // ---- Suites ----
  PIErr AddSuite(PIPluginRef owner, const std::string& name, int32_t apiVersion, int32_t internalVersion,
                 const void* table);
  bool HasSuite(const std::string& name, int32_t version) const;
  void RemoveSuite(const std::string& name, int32_t version);
  PIErr AcquireSuite(const std::string& name, int32_t version, const void** suite);
  PIErr ReleaseSuite(const std::string& name, int32_t version);
  template <class T>
  const T* Acquire(const std::string& name, int32_t version) {
    const void* p = nullptr;
    return AcquireSuite(name, version, &p) == 0 ? static_cast<const T*>(p) : nullptr;
  }
  // Acquisitions not yet released (all versions when `version` is -1).
  int Held(const std::string& name, int32_t version = -1) const;
  std::vector<std::string> HeldSuites() const;
  // Run when a suite of the name is acquired (test hook; may send messages).
  void OnAcquire(const std::string& name, std::function<void()> fn);

  // ---- Records ----
  std::vector<Alert> alerts;
  std::vector<LogLine> log;
  std::vector<InkRegistration> inkRegistrations;
  std::vector<std::string> broadcasts;  // notification types in order
  std::vector<MessageRecord> messages;
  std::vector<void*> releasedHostObjects;
  std::map<std::pair<std::string, std::string>, std::string> preferences;  // (section, key) -> value
  int depth() const { return depth_; }

  // ---- Documents ----
  // The document store itself (no notifications).
  Documents& documents() { return documents_; }
  // What a user does, with the notifications the host sends for it.
  Document* NewDocument(const std::string& name);                             // opened
  Document* OpenDocument(const std::string& path, std::string* error = nullptr);  // opened
  bool SaveDocument(Document* doc, const std::string& path, std::string* error = nullptr);  // before save
  void CloseDocument(Document* doc);                                          // before close, closed
  void Edit(const std::string& label);  // a transaction on the current document; changed
  bool Undo();                          // before undo, after undo
  bool Redo();                          // before redo, after redo

  // Internal: registration from the suite functions.
  PINotifierHandle AddNotifierRecord(PIPluginRef plugin, const char* name, const char* type);
  PITimerHandle AddTimerRecord(PIPluginRef plugin, const char* name, int32_t period);
  struct Plugin;
  Plugin* FindPlugin(PIPluginRef ref) const;
  std::string& PluginNameRef(PIPluginRef ref);
  PIFilePathRef NewPath();
  bool DisposePath(PIFilePathRef path);
  std::string* PathText(PIFilePathRef path);
  PIUnicodeStringRef NewString(std::u16string text);
  bool DisposeString(PIUnicodeStringRef s);
  struct UString {
    std::u16string text;
    std::string utf8;  // kept in step with text
  };
  UString* StringOf(PIUnicodeStringRef s);
  void* AllocateBlock(size_t size);
  bool FreeBlock(void* block);
  void* ReallocateBlock(void* block, size_t size);

 private:
  struct SuiteEntry {
    const void* table = nullptr;
    int32_t internalVersion = 0;
    PIPluginRef owner = nullptr;
    int held = 0;
  };
  void RegisterHostSuites();

  Options options_;
  std::string tempDir_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::pair<std::string, int32_t>, SuiteEntry> suites_;
  std::map<std::string, std::vector<std::function<void()>>> acquireHooks_;
  std::vector<std::unique_ptr<NotifierRecord>> notifiers_;
  std::vector<std::unique_ptr<TimerRecord>> timers_;
  std::map<PIFilePathRef, std::unique_ptr<std::string>> paths_;
  std::map<PIUnicodeStringRef, std::unique_ptr<UString>> strings_;
  std::set<void*> blocks_;
  Documents documents_;
  int depth_ = 0;
};

// Four-character code as text, other codes as decimal.
std::string ErrText(PIErr err);

}  // namespace hostemu
