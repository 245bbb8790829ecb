/*
 * Holds the module-wide services that the plug-in's parts share through one lazily built
 * ModuleState. These are logging to the host's diagnostics suite, debug output gated by the
 * DEBUG_PRINT setting, translation through loaded catalogs, alerts through the user suite, and
 * fatal-error reporting. It also picks a language folder from the user's locale, and starts the
 * color engine and then the fonts and preview engine, each only until it has once succeeded.
 * Suites taken straight from the basic suite here stay cached in the state until
 * ReleaseDirectSuites or ReleaseInkSuite. Several entry points catch every exception and return a
 * neutral value.
 */
#include "host/Module.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "REUSE/message.h"
#include "REUSE/names.h"
#include "host/internal/InkEngine.h"
#include "host/internal/ModuleState.h"
#include "platform/platform.h"
#include "service/Tintora.h"

namespace host {

// Built on the first call and shared by every function here; until State().basic is set, every
// suite lookup here yields nothing.
ModuleState& State() {
  static ModuleState s;
  return s;
}

// ---- Patterns ----

std::string FillPattern(std::string_view pattern, std::initializer_list<std::string_view> args, std::size_t limit) {
  // Each %s, %d, %i or %u takes the next argument as text, and %% gives one %. A specifier past
  // the last argument vanishes, and any other % is copied as it is: pattern "a %s, %d%%" with args
  // {"x"} gives "a x, %". A nonzero limit cuts the text to what km::FirstBytes keeps of its first
  // limit - 1 bytes.
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char d = pattern[i + 1];
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (d == 's' || d == 'd' || d == 'i' || d == 'u') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  if (limit > 0 && out.size() > limit - 1) out.resize(km::FirstBytes(out, limit - 1).size());
  return out;
}

// ---- Log channel ----

int DebugPrintLevelFor(std::string_view value) {
  // Only the first character counts: empty or starting with 0 gives 0, starting with 1 gives 1,
  // anything else gives 2. So "10" is 1 and "yes" is 2.
  if (value.empty() || value.front() == '0') return 0;
  if (value.front() == '1') return 1;
  return 2;
}

namespace {

const PIDiagnosticsSuite* Diagnostics() {
  auto& s = State();
  // The suite is acquired once and kept in the state. A failed acquisition is not cached, so later
  // calls try again.
  if (s.diagnostics) return s.diagnostics;
  if (!s.basic || !s.basic->AcquireSuite) return nullptr;
  const void* p = nullptr;
  if (s.basic->AcquireSuite(kPIDiagnosticsSuite, kPIDiagnosticsSuiteVersion, &p) == 0 && p)
    s.diagnostics = static_cast<const PIDiagnosticsSuite*>(p);
  return s.diagnostics;
}

int DebugLevel() {
  auto& s = State();
  // A negative level means the setting has not been read yet. It is read once per process, and a
  // level of 1 or more also acquires the diagnostics suite early.
  if (s.debugLevel < 0) {
    s.debugLevel = DebugPrintLevelFor(platform::GetSettingOr("DEBUG_PRINT", ""));
    if (s.debugLevel >= 1) Diagnostics();
  }
  return s.debugLevel;
}

}  // namespace

void Log(std::string_view text, const char* category, bool translate) {
  try {
    // Called first so that DEBUG_PRINT is read; logging itself does not depend on the level.
    DebugLevel();
    if (text.empty()) return;
    const PIDiagnosticsSuite* d = Diagnostics();
    if (!d || !d->Log) return;
    std::string line = translate ? Translate(text) : std::string(text);
    // A null category is logged as information.
    d->Log("VoskKernelTN", category ? category : kLogInfo, line.c_str());
  } catch (...) {
  }
}

void DebugPrint(const char* format, ...) {
  try {
    // Debug text goes to the platform's debug output, not to the host's diagnostics, and only when
    // the level is nonzero.
    if (DebugLevel() == 0 || !format) return;
    va_list ap;
    va_start(ap, format);
    std::string text = km::FormatV(format, ap);
    va_end(ap);
    platform::DebugOutput(text);
  } catch (...) {
  }
}

namespace {

bool OnMessage(void*, const km::Message& m) {
  // Only warnings and errors are kept, translated, as the last message, replacing any earlier one,
  // and the hook returns true only for those kinds. Their untranslated text also goes to debug
  // output when the level is nonzero.
  if (m.kind != km::MsgKind::Warning && m.kind != km::MsgKind::Error) return false;
  State().lastMessage = Translate(m.text);
  if (DebugLevel() != 0) platform::DebugOutput(m.text + "\n");
  return true;
}

void OnTrace(void*, std::string_view text, bool newline) {
  if (DebugLevel() == 0) return;
  std::string t(text);
  if (newline) t += '\n';
  platform::DebugOutput(t);
}

std::string OnTranslate(void*, std::string_view english) { return Translate(english); }

void ExitAlert() {
  auto& s = State();
  // Runs from the process exit handler; it stays silent after a recorded shutdown or when there is
  // no last error text.
  if (s.shutDown) return;
  std::string last = km::LastErrorText();
  if (last.empty()) return;
  ShowAlert("VOSK FATAL ERROR. Illustrator will now exit", last, "OK");
}

}  // namespace

std::string LastBaseLibraryMessage() { return State().lastMessage; }

void InstallTranslateHook() { km::SetTranslateHook(OnTranslate, nullptr); }

void InstallLogHooks() {
  auto& s = State();
  km::SetMessageHook(OnMessage, nullptr);
  km::SetTraceHook(OnTrace, nullptr);
  s.logHooksInstalled = true;
  // The hooks may be installed again, but the exit handler is registered only once per process.
  if (!s.exitHandlerRegistered) {
    s.exitHandlerRegistered = true;
    platform::AtExit(ExitAlert);
  }
}

std::string Translate(std::string_view english) {
  try {
    // Falls back to the English text when no catalog has it; an exception yields an empty string.
    if (auto t = State().catalogs.Find(english)) return *t;
    return std::string(english);
  } catch (...) {
    return {};
  }
}

void LoadCatalog(const char* name) {
  auto& s = State();
  // The stored locale path is written into the settings and then read back, so LOCALE_PATH
  // reflects s.localePath here. KMLANG picks the language folder, English.lproj by default. A file
  // that fails to load only raises a warning.
  platform::SetSetting("LOCALE_PATH", s.localePath);
  std::string folder = platform::JoinPath(platform::GetSettingOr("LOCALE_PATH", ""),
                                          platform::GetSettingOr("KMLANG", "English.lproj"));
  std::string error;
  if (!s.catalogs.LoadFile(platform::JoinPath(folder, std::string(name) + kCatalogExtension), &error))
    KM_WARNING("Translation catalog %s not loaded: %s", name, error.c_str());
}

// ---- Alerts ----

PIErr ShowAlert(std::string_view title, std::string_view message, std::string_view button) {
  try {
    const PIBasicSuite* basic = State().basic;
    // Release must exist as well, because the suite is handed back right after the alert.
    if (!basic || !basic->AcquireSuite || !basic->ReleaseSuite) return kPISuiteNotFoundErr;
    const void* p = nullptr;
    PIErr err = basic->AcquireSuite(kPIUserSuite, kPIUserSuiteVersion, &p);
    if (err != 0 || !p) return err != 0 ? err : kPISuiteNotFoundErr;
    auto* user = static_cast<const PIUserSuite*>(p);
    // Title and button go through the catalog; the message is shown as given, so callers translate
    // it themselves.
    std::string t = Translate(title), m(message), b = Translate(button);
    err = user->ShowAlert ? user->ShowAlert(t.c_str(), m.c_str(), b.c_str()) : kPINotImplementedErr;
    basic->ReleaseSuite(kPIUserSuite, kPIUserSuiteVersion);
    return err;
  } catch (...) {
    // Any exception is reported as out of memory.
    return kPIOutOfMemoryErr;
  }
}

// ---- Fatal errors ----

std::string FatalErrorText(int type, int number) {
  // Any type other than 3 uses the type 4 pattern. The translated pattern is filled only when it
  // still contains a %, and the result is held to 256 bytes. The FillPattern limit of 257 already
  // cuts to 256; the resize covers a pattern that has no %.
  const char* pattern = type == 3 ? "An error of type 3.%i occurred.\n Please contact Tavo\n"
                                  : "An error of type 4.%i occurred.\n Please contact Tavo\n";
  std::string text = Translate(pattern);
  if (text.find('%') != std::string::npos) text = FillPattern(text, {std::to_string(number)}, 257);
  if (text.size() > 256) text.resize(256);
  return text;
}

namespace {
[[noreturn]] void ReportFatal(int type, int number) {
  // std::_Exit ends the process without running atexit handlers, so ExitAlert shows no second
  // alert after this one.
  ShowAlert(kModuleName, FatalErrorText(type, number), "OK");
  std::_Exit(1);
}
}  // namespace

void ReportFatalError3(int number) { ReportFatal(3, number); }
void ReportFatalError4(int number) { ReportFatal(4, number); }
void InstallFatalReporters() { km::SetFatalReporters(ReportFatalError3, ReportFatalError4); }
void UninstallFatalReporters() { km::SetFatalReporters(nullptr, nullptr); }

// ---- Module folder and language ----

LocaleParts SplitLocaleName(std::string_view name) {
  // The language is the text before the first underscore (all of it when there is none), at most
  // 62 characters. The country runs from after the underscore to the next dot, and the code page
  // follows the last dot. "Chinese_Taiwan.950" gives Chinese, Taiwan and 950, while "en.UTF-8"
  // gives language "en.UTF-8" and code page UTF-8.
  LocaleParts p;
  std::size_t us = name.find('_');
  p.language = std::string(name.substr(0, std::min<std::size_t>(us, 62)));
  if (us != std::string_view::npos) {
    std::string_view rest = name.substr(us + 1);
    std::size_t dot = rest.find('.');
    rest = rest.substr(0, dot);
    p.country = std::string(rest.substr(0, std::min<std::size_t>(rest.size(), 62)));
  }
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) p.codePage = std::string(name.substr(dot + 1));
  return p;
}

std::string LanguageFolder(const LocaleParts& l, unsigned cp) {
  // Tests run in order and the first hit wins. A language starting with ch gets a Chinese folder
  // only when cp and the locale's code page text are both 950 or both 936; otherwise it gets
  // English without reaching later rules. The est exclusion keeps es from catching languages
  // starting with est. Japanese and Korean also need their code page, and Brazilian Portuguese
  // needs the country.
  auto begins = [](std::string_view s, std::string_view prefix) { return km::StartsWithNoCase(s, prefix); };
  const std::string& lang = l.language;
  if (begins(lang, "ch")) {
    if (cp == 950 && km::EqualsNoCase(l.codePage, "950")) return "zh_TW.lproj";
    if (cp == 936 && km::EqualsNoCase(l.codePage, "936")) return "zh_CN.lproj";
    return "English.lproj";
  }
  if (begins(lang, "fr")) return "French.lproj";
  if (begins(lang, "de") || begins(lang, "german") || km::EqualsNoCase(lang, "swiss")) return "German.lproj";
  if (begins(lang, "it")) return "Italian.lproj";
  if (cp == 932 && begins(lang, "j")) return "Japanese.lproj";
  if ((begins(lang, "spanish") || begins(lang, "es")) && !begins(lang, "est")) return "Spanish.lproj";
  if (begins(lang, "Portuguese") && begins(l.country, "Brazil")) return "pt_BR.lproj";
  if (cp == 949 && begins(lang, "Korean")) return "ko.lproj";
  if (begins(lang, "Russian")) return "ru.lproj";
  return "English.lproj";
}

LocaleParts UserLocale() {
  // The rules know the long language names of the C runtime's locales; the
  // short codes of POSIX locales are given those names here.
  static const std::pair<const char*, const char*> kLanguages[] = {
      {"zh", "Chinese"}, {"pt", "Portuguese"}, {"ko", "Korean"}, {"ru", "Russian"}};
  LocaleParts p;
  // Short codes from the platform are mapped to the long names LanguageFolder tests, and BR to
  // Brazil; both parts are capped at 62 characters, like SplitLocaleName's parts.
  p.language = platform::UserLanguage();
  p.country = platform::UserCountry();
  for (auto [code, longName] : kLanguages)
    if (km::EqualsNoCase(p.language, code)) p.language = longName;
  if (km::EqualsNoCase(p.country, "BR")) p.country = "Brazil";
  if (p.language.size() > 62) p.language.resize(62);
  if (p.country.size() > 62) p.country.resize(62);
  // A numeric code set of the locale name is its code page; otherwise the
  // active code page stands for it.
  std::string name;
  // The first nonempty value of LC_ALL, LC_CTYPE and LANG names the locale.
  for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto v = platform::GetSetting(n); v && !v->empty()) {
      name = *v;
      break;
    }
  }
  std::string cp;
  // The code set runs from after the last dot up to an @ or the end, so "de_DE.1252@euro" gives
  // 1252. "en_US.UTF-8" gives UTF-8, which is not numeric, so the active code page is used; a name
  // without a dot also falls back to it.
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos) cp = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  bool numeric = !cp.empty() && std::all_of(cp.begin(), cp.end(), [](unsigned char c) { return std::isdigit(c); });
  p.codePage = numeric ? cp : std::to_string(platform::ActiveCodePage());
  return p;
}

// ---- Color engine ----

bool ColorEngineStarted() { return State().colorEngine; }
bool FontsAndPreviewStarted() { return State().fontsAndPreview; }
bool IsShutDown() { return State().shutDown; }

std::string ResourceFolder() {
  std::string docs = platform::CommonDocumentsFolder();
  // Empty when the platform reports no common documents folder.
  if (docs.empty()) return {};
  return platform::JoinPath(platform::JoinPath(docs, "Tintora"), "km_data_cms_pinetta_v010");
}

void RegisterTermination(int priority, void (*callback)()) {
  // Null callbacks are ignored; priority is clamped to 0 through 10, so 15 is stored as 10.
  if (callback) State().terminations.emplace(std::clamp(priority, 0, 10), callback);
}

void RegisterServiceConnection(int (*beginCount)(), void (*end)()) {
  // ResetColorEngine uses this pair only when both are set.
  State().serviceBeginCount = beginCount;
  State().serviceEnd = end;
}

namespace {

void BroadcastBeforeInit() {
  const PIBasicSuite* basic = State().basic;
  if (!basic || !basic->AcquireSuite || !basic->ReleaseSuite) return;
  const void* p = nullptr;
  // The notifier suite is taken straight from the basic suite and released after the broadcast; a
  // missing suite skips the broadcast silently.
  if (basic->AcquireSuite(kPINotifierSuite, kPINotifierSuiteVersion, &p) != 0 || !p) return;
  auto* n = static_cast<const PINotifierSuite*>(p);
  if (n->Notify) n->Notify("TNVosk_BeforeInitNotifier", nullptr);
  basic->ReleaseSuite(kPINotifierSuite, kPINotifierSuiteVersion);
}

// Starts the engine's resource library on the data tree. The engine itself
// is wired in with the color-engine subsystems; until then the tree only has
// to be there.
bool StartEngineLibrary(const std::string& folder) { return StartInkEngine(folder); }

bool StartColorEngine(const std::string& folder) {
  InstallLogHooks();
  // TN_CMS keeps any value already set, while KM_DATA_CMS_V010 always points at folder.
  if (!platform::GetSetting("TN_CMS")) platform::SetSetting("TN_CMS", folder);
  platform::SetSetting("KM_DATA_CMS_V010", folder);
  return StartEngineLibrary(folder);
}

// Kind 1 is logged as an error and every other kind as information, untranslated.
void ForwardServiceLog(int kind, const char* text) { Log(text ? text : "", kind == 1 ? kLogError : kLogInfo, false); }

// The fonts and preview engine take the fonts folder; they start without it.
// Their start turns the service client's log to the host's diagnostics; the
// host's standard output is not the place for it.
bool StartFontsAndPreview(const std::string& /*fontsFolder*/) {
  // The service log is redirected only when the host offers diagnostics; the start itself always
  // reports success.
  if (Diagnostics()) {
    Tintora_Set_LogOutput(nullptr);
    Tintora_Set_LogHook(ForwardServiceLog);
    platform::SetSetting("TINTORA_DEBUG", "3");
  }
  return true;
}

// 1 when the color engine runs after the call.
int StartColorEngineOnce() {
  auto& s = State();
  // colorEngine is set only after a full start, so a failed start is retried on the next call,
  // broadcast included.
  if (s.colorEngine) return 1;
  BroadcastBeforeInit();
  platform::SetSetting("KM_PROG_TINTORA_V010", platform::JoinPath(s.moduleFolder, "KM_PROG_TINTORA_V010"));
  std::string folder = ResourceFolder();
  // A missing or non-directory data tree is reported in an alert naming the folder, and the engine
  // stays stopped.
  if (folder.empty() || !platform::IsDirectory(folder)) {
    std::string message = FillPattern(
        Translate("The Tintora plugins could not find the CMS resources at location %s."), {folder}, 512);
    ShowAlert("Missing CMS resources", message, "OK");
    return 0;
  }
  if (!StartColorEngine(folder)) return 0;
  Log("Using local km_data_cms and km_data_fonts folders", kLogInfo, true);
  s.colorEngine = true;
  InstallFatalReporters();
  return 1;
}

}  // namespace

// Starts only the color engine; InitColorEngine also starts fonts and preview.
int EnsureColorEngine() {
  try {
    return StartColorEngineOnce();
  } catch (...) {
    return 0;
  }
}

int InitColorEngine() {
  try {
    auto& s = State();
    // Fonts and preview are marked started only after the color engine, so this returns 1 at once.
    // The fatal reporters are installed again whether or not the fonts start succeeds.
    if (s.fontsAndPreview) return 1;
    if (!StartColorEngineOnce()) return 0;
    if (s.fontsAndPreview) return 1;
    bool ok = StartFontsAndPreview(platform::JoinPath(s.moduleFolder, "km_data_fonts_pinetta_v040"));
    if (ok) s.fontsAndPreview = true;
    InstallFatalReporters();
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void ResetColorEngine() {
  auto& s = State();
  // The engine's caches and shared objects go with the engine library.
  auto terminations = std::move(s.terminations);
  s.terminations.clear();
  for (auto it = terminations.rbegin(); it != terminations.rend(); ++it) it->second();
  StopInkEngine();
  // Runs only when both service callbacks were registered.
  if (s.serviceBeginCount && s.serviceEnd) {
    // Bounded: an end that does not lower the count must not hang the host.
    for (int guard = 0; guard < 1000 && s.serviceBeginCount() > 0; ++guard) s.serviceEnd();
  }
}

const PIInkSuite* InkSuite() {
  auto& s = State();
  // Acquired at the first call and cached; a failed attempt is retried next time.
  if (!s.inkSuite && s.basic && s.basic->AcquireSuite) {
    const void* p = nullptr;
    if (s.basic->AcquireSuite(kPIInkSuite, kPIInkSuiteVersion, &p) == 0 && p) s.inkSuite = static_cast<const PIInkSuite*>(p);
  }
  return s.inkSuite;
}

void ReleaseInkSuite() {
  auto& s = State();
  // The pointer is cleared even when it cannot be released, so InkSuite acquires afresh
  // afterwards.
  if (s.inkSuite && s.basic && s.basic->ReleaseSuite) s.basic->ReleaseSuite(kPIInkSuite, kPIInkSuiteVersion);
  s.inkSuite = nullptr;
}

void ReleaseDirectSuites() {
  auto& s = State();
  ReleaseInkSuite();
  // With the pointer cleared, Diagnostics acquires the suite again the next time logging needs it.
  if (s.diagnostics && s.basic && s.basic->ReleaseSuite) s.basic->ReleaseSuite(kPIDiagnosticsSuite, kPIDiagnosticsSuiteVersion);
  s.diagnostics = nullptr;
}

}  // namespace host
