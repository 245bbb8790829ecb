// The host wrapper: the plug-in object's base with its suite manager, the
// seven message handlers and the registered notifiers and timers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/PluginAPI.h"

namespace host {

inline constexpr PIErr FourCC(const char (&s)[5]) { return PI_FOURCC(s[0], s[1], s[2], s[3]); }

// Caller and selector names compared the host's way when it offers one.
bool HostStringsEqual(const PIBasicSuite* basic, const char* a, const char* b);

inline constexpr PIErr kErrAddNotifier = FourCC("ErAN");
inline constexpr PIErr kErrRemoveNotifier = FourCC("ErRN");
inline constexpr PIErr kErrAddTimer = FourCC("ErAT");
inline constexpr PIErr kErrRemoveTimer = FourCC("ErRT");
inline constexpr PIErr kErrAddAnnotator = FourCC("ErAA");
inline constexpr PIErr kErrRemoveAnnotator = FourCC("ErRA");
inline constexpr PIErr kErrAddFileFormat = FourCC("ErAF");
inline constexpr PIErr kErrRemoveFileFormat = FourCC("ErRF");
inline constexpr PIErr kErrAddFilter = FourCC("ErAI");
inline constexpr PIErr kErrRemoveFilter = FourCC("ErRI");
inline constexpr PIErr kErrAddMenu = FourCC("ErAM");
inline constexpr PIErr kErrRemoveMenu = FourCC("ErRM");
inline constexpr PIErr kErrAddGroup = FourCC("ErAG");
inline constexpr PIErr kErrRemoveGroup = FourCC("ErRG");

// Four-character code as text ("S!Fd"); other values as decimal.
std::string ErrText(PIErr err);

// The host suites a message may need: a fixed table of rows (name, version,
// acquired pointer, wanted flag). Wanted rows are acquired at the start of the
// outermost message and released at its end, so no host suite pointer
// outlives the message that acquired it.
class HostSuiteManager {
 public:
  struct Row {
    const char* name;
    int32_t version;
    const void* suite;
    bool wanted;
  };

  HostSuiteManager();
  ~HostSuiteManager();
  HostSuiteManager(const HostSuiteManager&) = delete;
  HostSuiteManager& operator=(const HostSuiteManager&) = delete;

  // Clears every row and takes the basic suite of the message.
  void Prepare(const PIBasicSuite* basic);
  void SetBasic(const PIBasicSuite* basic) { basic_ = basic; }
  const PIBasicSuite* Basic() const { return basic_; }

  // Marks the row of `name` (and `version`, unless it is -1) wanted; 1 when the
  // table has no such row. Inside a message the suite is acquired at once.
  PIErr Want(const char* name, int32_t version);
  PIErr AcquireAll();
  void ReleaseAll();
  int Nesting() const { return nesting_; }

  // The acquired suite of the row, null when not held.
  const void* Get(const char* name) const;
  template <class T>
  const T* Suite(const char* name) const {
    return static_cast<const T*>(Get(name));
  }
  const std::vector<Row>& Rows() const { return rows_; }

 private:
  PIErr Acquire(Row& row);
  void Release(Row& row);

  std::vector<Row> rows_;
  const PIBasicSuite* basic_ = nullptr;
  int nesting_ = 0;
};

class HostPlugin;

// Objects that receive host messages by their host handle.
class HostObject {
 public:
  virtual ~HostObject() = default;
  void* Handle() const { return handle_; }

 protected:
  void* handle_ = nullptr;
};

class HostAnnotation : public HostObject {
 public:
  virtual PIErr Draw(void* message) = 0;
  virtual PIErr Invalidate(void* message) = 0;
};
class HostFileFormat : public HostObject {
 public:
  virtual PIErr GetParameters(void* message) = 0;
  virtual PIErr Go(void* message) = 0;
  virtual PIErr Check(void* message) = 0;
  virtual PIErr Update(void* message) = 0;
};
class HostFilter : public HostObject {
 public:
  virtual PIErr GetParameters(void* message) = 0;
  virtual PIErr Go(void* message) = 0;
};
class HostMenuItem : public HostObject {
 public:
  virtual PIErr Go(void* message) = 0;
  virtual PIErr Update(void* message) = 0;
};
class HostPluginGroup : public HostObject {
 public:
  virtual PIErr NotifyEdits(void* message) = 0;
  virtual PIErr Update(void* message) = 0;
  virtual PIErr DisallowArtType(void* message) = 0;
  virtual PIErr ApplyPaintStyles(void* message) = 0;
  virtual PIErr CollectPaintStyles(void* message) = 0;
};

// A notifier registered with the host; it leaves its handler when destroyed.
class HostNotifier : public HostObject {
 public:
  HostNotifier(HostPlugin* plugin, const char* name, const char* type);
  ~HostNotifier() override;
  virtual void Notify(PINotifierMessage* message) = 0;
  const std::string& Name() const { return name_; }
  const std::string& Type() const { return type_; }
  // Error of the registration with the handler (0, or "ErAN").
  PIErr RegistrationError() const { return error_; }

 private:
  HostPlugin* plugin_;
  std::string name_;
  std::string type_;
  PIErr error_ = 0;
};

// A timer registered with the host (period in ticks of 1/60 second).
class HostTimer : public HostObject {
 public:
  HostTimer(HostPlugin* plugin, const char* name, int32_t period);
  ~HostTimer() override;
  virtual void Go(PITimerMessage* message) = 0;
  const std::string& Name() const { return name_; }
  int32_t Period() const { return period_; }
  PIErr RegistrationError() const { return error_; }

 private:
  HostPlugin* plugin_;
  std::string name_;
  int32_t period_;
  PIErr error_ = 0;
};

// One kind of message handler: 100 slots over the plug-in's life; removal
// clears a slot without giving it back.
class HostHandlerSlots {
 public:
  static constexpr int kSlots = 100;
  HostHandlerSlots(PIErr addError, PIErr removeError) : addError_(addError), removeError_(removeError) {}
  PIErr Add(HostObject* object);
  PIErr Remove(HostObject* object);
  HostObject* Find(void* handle) const;
  int Count() const { return count_; }

 private:
  PIErr addError_;
  PIErr removeError_;
  int count_ = 0;
  std::array<HostObject*, kSlots> slots_{};
};

class HostPlugin {
 public:
  explicit HostPlugin(PIMessageData* message);
  virtual ~HostPlugin();
  HostPlugin(const HostPlugin&) = delete;
  HostPlugin& operator=(const HostPlugin&) = delete;

  virtual PIErr ApplicationStarted();
  virtual PIErr ApplicationShutdown();
  virtual PIErr Hook();
  virtual PIErr ApplicationFolder(PIFilePathRef path);
  virtual PIErr ApplicationFolderText(char* text, size_t length);
  virtual PIErr PluginsFolder(PIFilePathRef path);
  virtual PIErr PluginsFolderText(char* text, size_t length);

  // Routes one host message to the handlers; suites are held meanwhile.
  PIErr Dispatch(const char* caller, const char* selector, void* message);

  PIErr StartupError() const { return startupError_; }
  HostSuiteManager& Suites() { return suites_; }
  PIPluginRef PluginRef() const { return pluginRef_; }
  PIAccessRef Access() const { return access_; }
  bool HasHandlers() const { return notifiers_ != nullptr; }
  const char* ModuleFolder() const { return moduleFolder_.data(); }

  PIErr AddNotifier(HostNotifier* notifier);
  PIErr RemoveNotifier(HostNotifier* notifier);
  PIErr AddTimer(HostTimer* timer);
  PIErr RemoveTimer(HostTimer* timer);
  PIErr AddAnnotation(HostAnnotation* object);
  PIErr AddFileFormat(HostFileFormat* object);
  PIErr AddFilter(HostFilter* object);
  PIErr AddMenuItem(HostMenuItem* object);
  PIErr AddPluginGroup(HostPluginGroup* object);

  // An object lent by the host, handed back at application shut-down.
  void HoldHostObject(void* object) { heldHostObject_ = object; }

 protected:
  void DestroyHandlers();
  PIErr FolderPath(int32_t kind, PIFilePathRef path);
  PIErr FolderText(int32_t kind, char* text, size_t length);
  void ShutdownNotified();

  std::unique_ptr<HostHandlerSlots> annotations_, fileFormats_, filters_, menus_, notifiers_, groups_, timers_;
  std::unique_ptr<HostNotifier> startupNotifier_, shutdownNotifier_;
  PIAccessRef access_ = nullptr;
  PIPluginRef pluginRef_ = nullptr;
  HostSuiteManager suites_;
  PIErr startupError_ = 0;
  std::array<char, 2048> moduleFolder_{};
  void* heldHostObject_ = nullptr;

  friend class AppShutdownNotifier;
};

}  // namespace host
