// The suites the emulated host offers. Each function reaches the one live
// Host; none lets an exception out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "REUSE/names.h"
#include "hostemu/Host.h"
#include "hostemu/SuiteGuard.h"

namespace hostemu {

namespace {

// ---- SP Basic Suite ----

PIErr BasicAcquire(const char* name, int32_t version, const void** suite) {
  // Cleared before the argument checks, so every failure leaves the caller with null.
  if (suite) *suite = nullptr;
  if (!name || !suite) return kPIBadParameterErr;
  // Guard turns a missing host into kPICantErr and any exception into an error code, so nothing
  // escapes to the plug-in.
  return Guard([&](Host& h) { return h.AcquireSuite(name, version, suite); });
}
PIErr BasicRelease(const char* name, int32_t version) {
  if (!name) return kPIBadParameterErr;
  return Guard([&](Host& h) { return h.ReleaseSuite(name, version); });
}
// Null on either side compares unequal, even when both are null.
PIBool BasicIsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
PIErr BasicAllocate(size_t size, void** block) {
  if (!block) return kPIBadParameterErr;
  *block = nullptr;
  return Guard([&](Host& h) {
    *block = h.AllocateBlock(size);
    return *block ? 0 : kPIOutOfMemoryErr;
  });
}
// Null or foreign pointers are not in the host's block set, so they give kPIBadParameterErr
// instead of being freed.
PIErr BasicFree(void* block) {
  return Guard([&](Host& h) { return h.FreeBlock(block) ? 0 : kPIBadParameterErr; });
}
// A null block allocates a new one, as ReallocateBlock does.
PIErr BasicReallocate(void* block, size_t size, void** out) {
  if (!out) return kPIBadParameterErr;
  *out = nullptr;
  return Guard([&](Host& h) {
    *out = h.ReallocateBlock(block, size);
    return *out ? 0 : kPIOutOfMemoryErr;
  });
}
// Returns kPINotImplementedErr whenever the basic suite's last entry is called.
PIErr BasicUndefined() { return kPINotImplementedErr; }

// The initializers are positional, so their order must follow the field order of PIBasicSuite.
const PIBasicSuite kBasic = {BasicAcquire, BasicRelease, BasicIsEqual, BasicAllocate,
                             BasicFree,    BasicReallocate, BasicUndefined};

// ---- SP Access Suite ----

PIErr GetPluginAccess(PIPluginRef plugin, PIAccessRef* access) {
  if (!access) return kPIBadParameterErr;
  *access = nullptr;
  return Guard([&](Host& h) {
    if (!h.FindPlugin(plugin)) return kPIBadParameterErr;
    *access = reinterpret_cast<PIAccessRef>(plugin);
    return 0;
  });
}
PIErr GetAccessPath(PIAccessRef access, const char** path) {
  if (!path) return kPIBadParameterErr;
  *path = nullptr;
  return Guard([&](Host& h) {
    auto* p = h.FindPlugin(reinterpret_cast<PIPluginRef>(access));
    if (!p) return kPIBadParameterErr;
    *path = "";
    return 0;
  });
}
const PIAccessSuite kAccess = {GetPluginAccess, GetAccessPath};

// ---- SP Blocks Suite ----

PIErr BlocksAllocate(size_t size, const char*, void** block) { return BasicAllocate(size, block); }
PIErr BlocksReallocate(void* block, size_t size, const char*, void** out) { return BasicReallocate(block, size, out); }
const PIBlocksSuite kBlocks = {BlocksAllocate, BasicFree, BlocksReallocate};

// ---- SP Suites Suite ----

PIErr SuitesAdd(PIPluginRef owner, const char* name, int32_t api, int32_t internal, const void* table,
                PISuiteRef* ref) {
  if (ref) *ref = nullptr;
  if (!name || !table) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    PIErr err = h.AddSuite(owner, name, api, internal, table);
    // The suite ref handed back is the table's own address, filled in only when the suite was
    // added.
    if (err == 0 && ref) *ref = reinterpret_cast<PISuiteRef>(const_cast<void*>(table));
    return err;
  });
}
// The internal version is ignored; lookup uses name and API version only.
PIErr SuitesAcquire(const char* name, int32_t api, int32_t, const void** suite) { return BasicAcquire(name, api, suite); }
PIErr SuitesRelease(const char* name, int32_t api, int32_t) { return BasicRelease(name, api); }
PIErr SuitesCount(int32_t* count) {
  if (!count) return kPIBadParameterErr;
  *count = 0;
  return 0;
}
const PISuitesSuite kSuites = {SuitesAdd, SuitesAcquire, SuitesRelease, SuitesCount};

// ---- SP Plug-ins Suite ----

PIErr SetPluginName(PIPluginRef plugin, const char* name) {
  if (!name) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (!h.FindPlugin(plugin)) return kPIBadParameterErr;
    // The text is copied into the host's record, so the caller's buffer need not outlive the call.
    h.PluginNameRef(plugin) = name;
    return 0;
  });
}
PIErr GetPluginName(PIPluginRef plugin, const char** name) {
  if (!name) return kPIBadParameterErr;
  *name = nullptr;
  return Guard([&](Host& h) {
    if (!h.FindPlugin(plugin)) return kPIBadParameterErr;
    *name = h.PluginNameRef(plugin).c_str();
    return 0;
  });
}
const PIPluginsSuite kPlugins = {SetPluginName, GetPluginName};

// ---- AI Runtime Suite ----

PIErr GetAppName(const char** name) {
  if (!name) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    *name = h.options().appName.c_str();
    return 0;
  });
}
PIErr GetAppMajorVersion(int32_t* v) {
  if (!v) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    *v = h.options().majorVersion;
    return 0;
  });
}
PIErr GetAppMinorVersion(int32_t* v) {
  if (!v) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    *v = h.options().minorVersion;
    return 0;
  });
}
const PIRuntimeSuite kRuntime = {GetAppName, GetAppMajorVersion, GetAppMinorVersion};

// ---- AI Notifier Suite ----

Host::NotifierRecord* NotifierOf(Host& h, PINotifierHandle handle) {
  for (const auto& n : h.Notifiers())
    if (reinterpret_cast<PINotifierHandle>(n.get()) == handle) return n.get();
  return nullptr;
}

PIErr AddNotifier(PIPluginRef plugin, const char* name, const char* type, PINotifierHandle* handle) {
  if (handle) *handle = nullptr;
  // The type must be non-empty, since Notify matches it exactly; the name may be empty but not
  // null, and the handle is optional.
  if (!name || !type || !*type) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (!h.FindPlugin(plugin)) return kPIBadParameterErr;
    PINotifierHandle n = h.AddNotifierRecord(plugin, name, type);
    if (handle) *handle = n;
    return 0;
  });
}
PIErr NotifyAll(const char* type, void* data) {
  if (!type) return kPIBadParameterErr;
  // Delivery is synchronous: notifiers run inside this call, one level deeper than the sender.
  return Guard([&](Host& h) { return h.Notify(type, data); });
}
PIErr SetNotifierActive(PINotifierHandle handle, PIBool active) {
  return Guard([&](Host& h) {
    auto* n = NotifierOf(h, handle);
    if (!n) return kPIBadParameterErr;
    // Any non-zero value counts as active.
    n->active = active != 0;
    return 0;
  });
}
PIErr GetNotifierActive(PINotifierHandle handle, PIBool* active) {
  if (!active) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    auto* n = NotifierOf(h, handle);
    if (!n) return kPIBadParameterErr;
    *active = n->active;
    return 0;
  });
}
const PINotifierSuite kNotifier = {AddNotifier, NotifyAll, SetNotifierActive, GetNotifierActive};

// ---- AI Timer Suite ----

Host::TimerRecord* TimerOf(Host& h, PITimerHandle handle) {
  for (const auto& t : h.Timers())
    if (reinterpret_cast<PITimerHandle>(t.get()) == handle) return t.get();
  return nullptr;
}

PIErr AddTimer(PIPluginRef plugin, const char* name, int32_t period, PITimerHandle* handle) {
  if (handle) *handle = nullptr;
  // Only positive periods are accepted; the period is stored but FireTimers does not read it.
  if (!name || period <= 0) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (!h.FindPlugin(plugin)) return kPIBadParameterErr;
    PITimerHandle t = h.AddTimerRecord(plugin, name, period);
    if (handle) *handle = t;
    return 0;
  });
}
PIErr SetTimerActive(PITimerHandle handle, PIBool active) {
  return Guard([&](Host& h) {
    auto* t = TimerOf(h, handle);
    if (!t) return kPIBadParameterErr;
    t->active = active != 0;
    return 0;
  });
}
PIErr SetTimerPeriod(PITimerHandle handle, int32_t period) {
  return Guard([&](Host& h) {
    auto* t = TimerOf(h, handle);
    // A non-positive period is refused and the old one kept.
    if (!t || period <= 0) return kPIBadParameterErr;
    t->period = period;
    return 0;
  });
}
const PITimerSuite kTimer = {AddTimer, SetTimerActive, SetTimerPeriod};

// ---- AI File Path Suite ----

PIErr NewFilePath(PIFilePathRef* path) {
  if (!path) return kPIBadParameterErr;
  *path = nullptr;
  return Guard([&](Host& h) {
    *path = h.NewPath();
    return 0;
  });
}
PIErr DisposeFilePath(PIFilePathRef path) {
  return Guard([&](Host& h) { return h.DisposePath(path) ? 0 : kPIBadParameterErr; });
}
PIErr SetPathText(PIFilePathRef path, const char* text) {
  if (!text) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    std::string* s = h.PathText(path);
    if (!s) return kPIBadParameterErr;
    *s = text;
    return 0;
  });
}
PIErr GetPathText(PIFilePathRef path, const char** text) {
  if (!text) return kPIBadParameterErr;
  *text = nullptr;
  return Guard([&](Host& h) {
    std::string* s = h.PathText(path);
    if (!s) return kPIBadParameterErr;
    *text = s->c_str();
    return 0;
  });
}
const PIFilePathSuite kFilePath = {NewFilePath, DisposeFilePath, SetPathText, GetPathText};

// ---- AI Folders Suite ----

PIErr FindFolder(int32_t kind, PIBool create, PIFilePathRef path) {
  // The path must come from NewFilePath; a plug-ins or application folder that is not configured
  // gives kPICantErr, as do all other kinds.
  return Guard([&](Host& h) {
    std::string* s = h.PathText(path);
    if (!s) return kPIBadParameterErr;
    std::string folder;
    if (kind == kPIFolderPlugins) folder = h.options().pluginsFolder;
    else if (kind == kPIFolderApplication) folder = h.options().applicationFolder;
    else return kPICantErr;
    if (folder.empty()) return kPICantErr;
    std::error_code ec;
    // Errors from creating the folder are ignored, and the path is set either way; e.g.
    // pluginsFolder "/tmp/p" with create gives path text "/tmp/p".
    if (create) std::filesystem::create_directories(folder, ec);
    *s = folder;
    return 0;
  });
}
const PIFoldersSuite kFolders = {FindFolder};

// ---- AI Unicode String Suite ----

PIErr NewFromUTF8(const char* text, PIUnicodeStringRef* out) {
  if (!out) return kPIBadParameterErr;
  *out = nullptr;
  // The out pointer is cleared before the text check, so a null text still leaves null in out.
  if (!text) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    *out = h.NewString(ToUtf16(text));
    return 0;
  });
}
PIErr NewFromUTF16(const uint16_t* text, size_t length, PIUnicodeStringRef* out) {
  if (!out) return kPIBadParameterErr;
  *out = nullptr;
  // Null text is accepted only with length 0, which gives an empty string; length counts 16-bit
  // units, not bytes.
  if (!text && length) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    *out = h.NewString(std::u16string(reinterpret_cast<const char16_t*>(text), length));
    return 0;
  });
}
PIErr DisposeString(PIUnicodeStringRef s) {
  return Guard([&](Host& h) { return h.DisposeString(s) ? 0 : kPIBadParameterErr; });
}
PIErr GetUTF8(PIUnicodeStringRef s, const char** text) {
  if (!text) return kPIBadParameterErr;
  *text = nullptr;
  return Guard([&](Host& h) {
    auto* u = h.StringOf(s);
    if (!u) return kPIBadParameterErr;
    *text = u->utf8.c_str();
    return 0;
  });
}
PIErr GetUTF16(PIUnicodeStringRef s, const uint16_t** text, size_t* length) {
  if (!text) return kPIBadParameterErr;
  *text = nullptr;
  return Guard([&](Host& h) {
    auto* u = h.StringOf(s);
    if (!u) return kPIBadParameterErr;
    *text = reinterpret_cast<const uint16_t*>(u->text.c_str());
    if (length) *length = u->text.size();
    return 0;
  });
}
const PIUnicodeStringSuite kUnicode = {NewFromUTF8, NewFromUTF16, DisposeString, GetUTF8, GetUTF16};

// ---- AI User Suite ----

PIErr ShowAlert(const char* title, const char* message, const char* button) {
  return Guard([&](Host& h) {
    // Null fields are stored as empty strings; no dialog is shown, the alert is only recorded.
    h.alerts.push_back(Alert{title ? title : "", message ? message : "", button ? button : ""});
    if (h.options().echoAlerts)
      std::fprintf(stderr, "alert: %s: %s [%s]\n", h.alerts.back().title.c_str(), h.alerts.back().message.c_str(),
                   h.alerts.back().button.c_str());
    return 0;
  });
}
PIErr ReleaseHostObject(void* object) {
  return Guard([&](Host& h) {
    // The pointer is only recorded; nothing is freed.
    h.releasedHostObjects.push_back(object);
    return 0;
  });
}
const PIUserSuite kUser = {ShowAlert, ReleaseHostObject};

// ---- Sibling suites of the emulator: diagnostics, preferences, inks ----

PIErr DiagSetLevel(int32_t) { return 0; }
PIErr DiagLog(const char* source, const char* category, const char* text) {
  return Guard([&](Host& h) {
    h.log.push_back(LogLine{source ? source : "", category ? category : "", text ? text : ""});
    return 0;
  });
}
PIErr DiagFlush() { return 0; }
const PIDiagnosticsSuite kDiagnostics = {DiagSetLevel, DiagLog, DiagFlush};

const std::string* Pref(Host& h, const char* section, const char* key) {
  // A null section is stored and looked up as the empty section; callers have already refused a
  // null key.
  auto it = h.preferences.find({section ? section : "", key});
  return it == h.preferences.end() ? nullptr : &it->second;
}
PIErr PrefGetInteger(const char* section, const char* key, int32_t* value) {
  if (!key || !value) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (const std::string* s = Pref(h, section, key)) {
      char* end = nullptr;
      long v = std::strtol(s->c_str(), &end, 10);
      // The stored text must be a whole number; e.g. "42" gives 42, while "42x" or "" leave value
      // unchanged, and a missing key also returns 0.
      if (end != s->c_str() && *end == '\0') *value = static_cast<int32_t>(v);
    }
    return 0;
  });
}
PIErr PrefPutInteger(const char* section, const char* key, int32_t value) {
  if (!key) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    // Stored as decimal text, so PrefGetInteger reads it back unchanged.
    h.preferences[{section ? section : "", key}] = std::to_string(value);
    return 0;
  });
}
PIErr PrefGetReal(const char* section, const char* key, double* value) {
  if (!key || !value) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (const std::string* s = Pref(h, section, key)) {
      char* end = nullptr;
      double v = std::strtod(s->c_str(), &end);
      // E.g. "2.5" gives 2.5; text with trailing characters leaves value as it was.
      if (end != s->c_str() && *end == '\0') *value = v;
    }
    return 0;
  });
}
PIErr PrefPutReal(const char* section, const char* key, double value) {
  if (!key) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    // std::to_string writes six decimal places, so 0.1 is stored as "0.100000" and 1e-7 as
    // "0.000000", which reads back as 0.
    h.preferences[{section ? section : "", key}] = std::to_string(value);
    return 0;
  });
}
PIErr PrefPutText(const char* section, const char* key, const char* value) {
  if (!key || !value) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    h.preferences[{section ? section : "", key}] = value;
    return 0;
  });
}
PIErr PrefGetText(const char* section, const char* key, char* value) {
  if (!key || !value) return kPIBadParameterErr;
  return Guard([&](Host& h) {
    if (const std::string* s = Pref(h, section, key)) {
      // value must hold 512 bytes; longer text is cut to 511 bytes and terminated, and a missing
      // key leaves the buffer untouched.
      std::size_t n = std::min<std::size_t>(s->size(), 511);
      std::memcpy(value, s->data(), n);
      value[n] = '\0';
    }
    return 0;
  });
}
// The third slot reuses PrefGetInteger.
const PIPreferencesSuite kPreferences = {PrefGetInteger, PrefPutInteger, PrefGetInteger, PrefGetReal,
                                         PrefPutReal,    PrefPutText,    PrefGetText};

PIErr InkRegister(const char* name, double angle, double frequency, int32_t flag, const char* text) {
  return Guard([&](Host& h) {
    // Null name or text are recorded as empty strings; angle, frequency and flag are stored as
    // given.
    h.inkRegistrations.push_back(InkRegistration{name ? name : "", angle, frequency, flag, text ? text : ""});
    return 0;
  });
}
PIInkSuite MakeInkSuite() {
  PIInkSuite s{};
  // All slots are null except slot 105, which holds InkRegister through a generic function pointer
  // type; a caller must cast it back to InkRegister's own signature before calling.
  s.slots[105] = reinterpret_cast<void (*)()>(&InkRegister);
  return s;
}
const PIInkSuite kInk = MakeInkSuite();

// Suites offered whose functions no plug-in of the product calls.
struct EmptySuite {
  // Zero-initialized, so every entry is a null pointer.
  void* reserved[8];
};
// One zeroed table is shared by every suite registered from the empty list below.
const EmptySuite kEmpty{};

}  // namespace

// Registers the document suites on the given host; RegisterHostSuites calls it.
void RegisterDocumentSuites(Host& host);

// The same static table serves every host; Send puts it into every message head it fills in.
const PIBasicSuite* Host::BasicSuite() const { return &kBasic; }

// Called from the constructor after g_current is set; every suite here has a null owner, so
// Shutdown keeps them all, and the results of AddSuite are not checked.
void Host::RegisterHostSuites() {
  AddSuite(nullptr, kPIBasicSuite, kPIBasicSuiteVersion, 1, &kBasic);
  AddSuite(nullptr, kPIAccessSuite, kPIAccessSuiteVersion, 1, &kAccess);
  AddSuite(nullptr, kPIBlocksSuite, kPIBlocksSuiteVersion, 1, &kBlocks);
  AddSuite(nullptr, kPISuitesSuite, kPISuitesSuiteVersion, 1, &kSuites);
  AddSuite(nullptr, kPIPluginsSuite, kPIPluginsSuiteVersion, 1, &kPlugins);
  AddSuite(nullptr, kPIRuntimeSuite, kPIRuntimeSuiteVersion, 1, &kRuntime);
  AddSuite(nullptr, kPINotifierSuite, kPINotifierSuiteVersion, 1, &kNotifier);
  AddSuite(nullptr, kPITimerSuite, kPITimerSuiteVersion, 1, &kTimer);
  AddSuite(nullptr, kPIFilePathSuite, kPIFilePathSuiteVersion, 1, &kFilePath);
  AddSuite(nullptr, kPIFoldersSuite, kPIFoldersSuiteVersion, 1, &kFolders);
  AddSuite(nullptr, kPIUnicodeStringSuite, kPIUnicodeStringSuiteVersion, 1, &kUnicode);
  AddSuite(nullptr, kPIUserSuite, kPIUserSuiteVersion, 1, &kUser);
  const struct {
    const char* name;
    int32_t version;
  } empty[] = {{kPIPanelSuite, 4},    {kPIPanelFlyoutMenuSuite, 2}, {kPIContextSuite, 10},
               {kPIMenuSuite, 11},    {kPIArtboardSuite, 4},        {kPIURLSuite, 3},
               {kPIShapeConstructionSuite, 8}};
  // Each listed name is offered at the version given beside it, so acquiring a different version
  // of it fails.
  for (const auto& e : empty) AddSuite(nullptr, e.name, e.version, 1, &kEmpty);
  RegisterDocumentSuites(*this);
  // With an option off the suite is not registered, so acquiring it gives kPISuiteNotFoundErr.
  if (options_.diagnosticsSuite) AddSuite(nullptr, kPIDiagnosticsSuite, kPIDiagnosticsSuiteVersion, 1, &kDiagnostics);
  if (options_.preferencesSuite) AddSuite(nullptr, kPIPreferencesSuite, kPIPreferencesSuiteVersion, 1, &kPreferences);
  if (options_.inkSuite) AddSuite(nullptr, kPIInkSuite, kPIInkSuiteVersion, 1, &kInk);
}

}  // namespace hostemu
