/*
 * Wraps one plug-in's side of a host message interface. HostPlugin's constructor takes the basic
 * suite from the first message, marks the host suites it needs in a HostSuiteManager and registers
 * two application notifiers. Dispatch later routes each message to a handler object, found by the
 * handle the message carries. Suites are held only between AcquireAll and ReleaseAll; these calls
 * nest, and only the outermost pair acquires and releases. Handler objects live in per-kind
 * HostHandlerSlots tables; a shutdown message destroys the notifiers and every table, after which
 * Dispatch answers 0 and does nothing.
 */
#include "host/HostPlugin.h"

#include <cstring>

#include "host/internal/SuiteTable.h"

namespace host {

// Renders an error as its four bytes, high byte first, when the value is nonzero and all four
// bytes are printable ASCII (0x20 to 0x7e); otherwise it renders decimal. For example, 65 has
// bytes 0, 0, 0, 0x41; the zero bytes fail the test, so the result is "65".
std::string ErrText(PIErr err) {
  uint32_t u = static_cast<uint32_t>(err);
  char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
               static_cast<char>(u)};
  bool printable = true;
  for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7f;
  if (printable && err != 0) return std::string(c, 4);
  return std::to_string(err);
}

// ---- HostSuiteManager ----

HostSuiteManager::HostSuiteManager() {
  // Builds one row per table entry, in table order, none held or wanted; the table fixes which
  // names Want can ever find.
  for (const auto& def : HostSuiteTable()) rows_.push_back(Row{def.name, def.version, nullptr, false});
}

HostSuiteManager::~HostSuiteManager() {
  // A plug-in destroyed inside a message gives back what it still holds.
  for (auto& row : rows_) Release(row);
}

// Releases still-held rows through the previous basic suite before switching to the new one,
// because Release calls through basic_; swapping the two steps would hand suites back to the wrong
// basic suite. Wanted flags and nesting are cleared too, so the caller must call Want again.
void HostSuiteManager::Prepare(const PIBasicSuite* basic) {
  for (auto& row : rows_) {
    Release(row);
    row.wanted = false;
  }
  nesting_ = 0;
  basic_ = basic;
}

// Acquiring a row that is already held does nothing and returns 0. There is no count, so one
// Release frees the row however often it was acquired. A host call that reports success but yields
// no pointer is treated as not found.
PIErr HostSuiteManager::Acquire(Row& row) {
  if (row.suite) return 0;
  if (!basic_ || !basic_->AcquireSuite) return kPISuiteNotFoundErr;
  const void* suite = nullptr;
  PIErr err = basic_->AcquireSuite(row.name, row.version, &suite);
  if (err != 0) return err;
  if (!suite) return kPISuiteNotFoundErr;
  row.suite = suite;
  return 0;
}

// Clears the pointer even when the host cannot be told, so Get never returns a suite after its
// release.
void HostSuiteManager::Release(Row& row) {
  if (row.suite && basic_ && basic_->ReleaseSuite) basic_->ReleaseSuite(row.name, row.version);
  row.suite = nullptr;
}

// Stops at the first row whose name matches and whose version matches, or any version when the
// argument is -1; a null name or no match returns 1. Outside a message (nesting 0) only the flag
// is set, for AcquireAll to pick up; inside a message the suite is acquired at once and its error
// returned.
PIErr HostSuiteManager::Want(const char* name, int32_t version) {
  if (!name) return 1;
  for (auto& row : rows_) {
    if (std::strcmp(row.name, name) != 0) continue;
    if (version != -1 && row.version != version) continue;
    row.wanted = true;
    if (nesting_ >= 1) return Acquire(row);
    return 0;
  }
  return 1;
}

// Only the call that raises nesting from 0 to 1 acquires; nested calls just count. The count rises
// even when this returns an error, and the first failing row stops the loop with earlier rows
// still held, so each call still needs its ReleaseAll.
PIErr HostSuiteManager::AcquireAll() {
  if (++nesting_ > 1) return 0;
  for (auto& row : rows_) {
    if (!row.wanted) continue;
    if (PIErr err = Acquire(row); err != 0) return err;
  }
  return 0;
}

// Mirrors AcquireAll. With nesting 2, the first call only drops it to 1; the second reaches 0 and
// releases every held row, wanted or not. Extra calls at 0 stay at 0 and release again.
void HostSuiteManager::ReleaseAll() {
  if (nesting_ > 0) --nesting_;
  if (nesting_ > 0) return;
  for (auto& row : rows_) Release(row);
}

// Matches by name only, ignoring version, and returns the first held row; a row that is wanted but
// not yet acquired gives null.
const void* HostSuiteManager::Get(const char* name) const {
  if (!name) return nullptr;
  for (const auto& row : rows_)
    if (row.suite && std::strcmp(row.name, name) == 0) return row.suite;
  return nullptr;
}

// ---- Handler slots ----

PIErr HostHandlerSlots::Add(HostObject* object) {
  // count_ only grows, so after 100 successful adds every later add fails, even if Remove has
  // cleared slots. A null object also fails, with this table's own add error.
  if (!object || count_ >= kSlots) return addError_;
  slots_[static_cast<std::size_t>(count_++)] = object;
  return 0;
}

PIErr HostHandlerSlots::Remove(HostObject* object) {
  // Clears only the first slot holding the object, so an object added twice needs two removals.
  // count_ is left alone, so other slots keep their indices.
  if (!object) return removeError_;
  for (int i = 0; i < count_; ++i) {
    if (slots_[static_cast<std::size_t>(i)] == object) {
      slots_[static_cast<std::size_t>(i)] = nullptr;
      return 0;
    }
  }
  return removeError_;
}

HostObject* HostHandlerSlots::Find(void* handle) const {
  // A null handle never matches, so an object whose host registration left handle_ null never
  // receives messages. Cleared slots are skipped, and the first match wins.
  if (!handle) return nullptr;
  for (int i = 0; i < count_; ++i) {
    HostObject* o = slots_[static_cast<std::size_t>(i)];
    if (o && o->Handle() == handle) return o;
  }
  return nullptr;
}

// ---- Notifiers and timers ----

HostNotifier::HostNotifier(HostPlugin* plugin, const char* name, const char* type)
    : plugin_(plugin), name_(name ? name : ""), type_(type ? type : "") {
  if (!plugin_) return;
  // The notifier suite is non-null only while the plug-in's suites are held. A notifier built
  // outside a message keeps a null handle, which Dispatch never finds, though the notifier is
  // still added to the plug-in's table.
  auto* suite = plugin_->Suites().Suite<PINotifierSuite>(kPINotifierSuite);
  PINotifierHandle h = nullptr;
  if (suite && suite->AddNotifier && suite->AddNotifier(plugin_->PluginRef(), name_.c_str(), type_.c_str(), &h) == 0)
    handle_ = h;
  // A failed add leaves error_ nonzero, which makes the destructor skip RemoveNotifier.
  error_ = plugin_->AddNotifier(this);
}

HostNotifier::~HostNotifier() {
  if (plugin_ && error_ == 0) plugin_->RemoveNotifier(this);
}

HostTimer::HostTimer(HostPlugin* plugin, const char* name, int32_t period)
    : plugin_(plugin), name_(name ? name : ""), period_(period) {
  if (!plugin_) return;
  // The timer suite is wanted on demand here; inside a message Want acquires it at once, so the
  // lookup below can succeed.
  plugin_->Suites().Want(kPITimerSuite, kPITimerSuiteVersion);
  auto* suite = plugin_->Suites().Suite<PITimerSuite>(kPITimerSuite);
  PITimerHandle h = nullptr;
  if (suite && suite->AddTimer && suite->AddTimer(plugin_->PluginRef(), name_.c_str(), period_, &h) == 0)
    handle_ = h;
  // As with notifiers, a failed add is recorded so the destructor skips RemoveTimer.
  error_ = plugin_->AddTimer(this);
}

HostTimer::~HostTimer() {
  if (plugin_ && error_ == 0) plugin_->RemoveTimer(this);
}

// ---- The application notifiers ----

namespace {

class AppStartupNotifier : public HostNotifier {
 public:
  explicit AppStartupNotifier(HostPlugin* plugin)
      : HostNotifier(plugin, "AIPlugWrap Plugin Startup Notifier", kPIApplicationStartedNotifier), plugin_(plugin) {}
  // The result of ApplicationStarted is dropped, since Notify returns nothing.
  void Notify(PINotifierMessage*) override { plugin_->ApplicationStarted(); }

 private:
  HostPlugin* plugin_;
};

}  // namespace

// Declared in namespace host rather than the unnamed namespace, so that it is the class named by
// HostPlugin's friend declaration; that is what lets Notify call the protected ShutdownNotified.
class AppShutdownNotifier : public HostNotifier {
 public:
  explicit AppShutdownNotifier(HostPlugin* plugin)
      : HostNotifier(plugin, "AIPlugWrap Plugin Shutdown Notifier", kPIApplicationShutdownNotifier),
        plugin_(plugin) {}
  // Runs the overridable hook before the held host object is handed back, so the object is still
  // held during ApplicationShutdown.
  void Notify(PINotifierMessage*) override {
    plugin_->ApplicationShutdown();
    plugin_->ShutdownNotified();
  }

 private:
  HostPlugin* plugin_;
};

// ---- HostPlugin ----

HostPlugin::HostPlugin(PIMessageData* message) {
  // A null message leaves basic and pluginRef_ null. The access lookup is then skipped, and the
  // early return below leaves the plug-in without handler tables.
  const PIBasicSuite* basic = message ? message->basic : nullptr;
  suites_.Prepare(basic);
  pluginRef_ = message ? message->self : nullptr;

  if (basic && basic->AcquireSuite) {
    const void* p = nullptr;
    // The access suite is taken straight from the basic suite, outside the row table, and released
    // at once; only the access reference is kept.
    if (basic->AcquireSuite(kPIAccessSuite, kPIAccessSuiteVersion, &p) == 0 && p) {
      auto* access = static_cast<const PIAccessSuite*>(p);
      PIAccessRef ref = nullptr;
      if (access->GetPluginAccess && access->GetPluginAccess(pluginRef_, &ref) == 0) access_ = ref;
      basic->ReleaseSuite(kPIAccessSuite, kPIAccessSuiteVersion);
    }
  }
  if (!access_) return;  // without access the plug-in answers every message with 0

  suites_.Want(kPINotifierSuite, kPINotifierSuiteVersion);
  suites_.Want(kPIFoldersSuite, kPIFoldersSuiteVersion);
  suites_.Want(kPIFilePathSuite, kPIFilePathSuiteVersion);
  suites_.Want(kPIUnicodeStringSuite, kPIUnicodeStringSuiteVersion);
  suites_.Want(kPIBlocksSuite, kPIBlocksSuiteVersion);
  suites_.Want(kPIPluginsSuite, kPIPluginsSuiteVersion);
  // Each Want above only marks its row, because nesting is 0. AcquireAll then acquires them and
  // opens the scope in which the notifiers below can reach the notifier suite. The plug-in name is
  // set only when every wanted suite was acquired.
  if (suites_.AcquireAll() == 0) {
    if (auto* plugins = suites_.Suite<PIPluginsSuite>(kPIPluginsSuite); plugins && plugins->SetPluginName)
      plugins->SetPluginName(pluginRef_, "VoskKernel");
  }

  // Each table carries its own add and remove error codes, returned for a full table, a null
  // object or a missing entry.
  annotations_ = std::make_unique<HostHandlerSlots>(kErrAddAnnotator, kErrRemoveAnnotator);
  fileFormats_ = std::make_unique<HostHandlerSlots>(kErrAddFileFormat, kErrRemoveFileFormat);
  filters_ = std::make_unique<HostHandlerSlots>(kErrAddFilter, kErrRemoveFilter);
  menus_ = std::make_unique<HostHandlerSlots>(kErrAddMenu, kErrRemoveMenu);
  notifiers_ = std::make_unique<HostHandlerSlots>(kErrAddNotifier, kErrRemoveNotifier);
  groups_ = std::make_unique<HostHandlerSlots>(kErrAddGroup, kErrRemoveGroup);
  timers_ = std::make_unique<HostHandlerSlots>(kErrAddTimer, kErrRemoveTimer);

  // Created after the tables because the notifier constructors add themselves to notifiers_.
  startupNotifier_ = std::make_unique<AppStartupNotifier>(this);
  shutdownNotifier_ = std::make_unique<AppShutdownNotifier>(this);

  // Closes the scope opened by AcquireAll whether or not it succeeded, so no suite stays held past
  // construction.
  suites_.ReleaseAll();
}

HostPlugin::~HostPlugin() {
  // Notifiers go first, while notifiers_ still exists, so that their destructors can remove
  // themselves from it.
  startupNotifier_.reset();
  shutdownNotifier_.reset();
  DestroyHandlers();
}

// The tables hold raw pointers, so destroying them does not destroy the handler objects.
void HostPlugin::DestroyHandlers() {
  annotations_.reset();
  fileFormats_.reset();
  filters_.reset();
  menus_.reset();
  notifiers_.reset();
  groups_.reset();
  timers_.reset();
}

PIErr HostPlugin::ApplicationStarted() { return 0; }
PIErr HostPlugin::ApplicationShutdown() { return 0; }
PIErr HostPlugin::Hook() { return 0; }

PIErr HostPlugin::FolderPath(int32_t kind, PIFilePathRef path) {
  if (!path) return kPIBadParameterErr;
  auto* folders = suites_.Suite<PIFoldersSuite>(kPIFoldersSuite);
  if (!folders || !folders->FindFolder) return kPISuiteNotFoundErr;
  return folders->FindFolder(kind, 0, path);
}

PIErr HostPlugin::FolderText(int32_t kind, char* text, size_t length) {
  // Empties the buffer first, so every failure leaves an empty string. The text also needs room
  // for its terminator: with length 10, a 9-character path fits, but a 10-character one gives
  // kPIBufferTooSmallErr.
  if (!text || length == 0) return kPIBadParameterErr;
  text[0] = '\0';
  auto* paths = suites_.Suite<PIFilePathSuite>(kPIFilePathSuite);
  if (!paths || !paths->NewFilePath || !paths->DisposeFilePath || !paths->GetAsText) return kPISuiteNotFoundErr;
  PIFilePathRef path = nullptr;
  if (PIErr err = paths->NewFilePath(&path); err != 0) return err;
  PIErr err = FolderPath(kind, path);
  const char* s = nullptr;
  if (err == 0) err = paths->GetAsText(path, &s);
  if (err == 0) {
    std::size_t n = s ? std::strlen(s) : 0;
    if (n >= length) {
      err = kPIBufferTooSmallErr;
    } else {
      if (n) std::memcpy(text, s, n);
      text[n] = '\0';
    }
  }
  // Reached on every path once NewFilePath has succeeded, including lookup and text errors.
  paths->DisposeFilePath(path);
  return err;
}

PIErr HostPlugin::ApplicationFolder(PIFilePathRef path) { return FolderPath(kPIFolderApplication, path); }
PIErr HostPlugin::ApplicationFolderText(char* text, size_t length) {
  return FolderText(kPIFolderApplication, text, length);
}
PIErr HostPlugin::PluginsFolder(PIFilePathRef path) { return FolderPath(kPIFolderPlugins, path); }
PIErr HostPlugin::PluginsFolderText(char* text, size_t length) { return FolderText(kPIFolderPlugins, text, length); }

void HostPlugin::ShutdownNotified() {
  // Does nothing unless HoldHostObject stored an object. The user suite is taken directly from the
  // basic suite, not from the row table, so this works outside the suite scope. The stored pointer
  // is cleared even when the suite could not be acquired.
  if (!heldHostObject_) return;
  const PIBasicSuite* basic = suites_.Basic();
  const void* p = nullptr;
  if (basic && basic->AcquireSuite && basic->AcquireSuite(kPIUserSuite, kPIUserSuiteVersion, &p) == 0 && p) {
    auto* user = static_cast<const PIUserSuite*>(p);
    if (user->ReleaseHostObject) user->ReleaseHostObject(heldHostObject_);
    basic->ReleaseSuite(kPIUserSuite, kPIUserSuiteVersion);
  }
  heldHostObject_ = nullptr;
}

// Before the tables exist, or after shutdown has destroyed them, each add and remove returns that
// table's error code instead.
PIErr HostPlugin::AddNotifier(HostNotifier* n) { return notifiers_ ? notifiers_->Add(n) : kErrAddNotifier; }
PIErr HostPlugin::RemoveNotifier(HostNotifier* n) { return notifiers_ ? notifiers_->Remove(n) : kErrRemoveNotifier; }
PIErr HostPlugin::AddTimer(HostTimer* t) { return timers_ ? timers_->Add(t) : kErrAddTimer; }
PIErr HostPlugin::RemoveTimer(HostTimer* t) { return timers_ ? timers_->Remove(t) : kErrRemoveTimer; }
PIErr HostPlugin::AddAnnotation(HostAnnotation* o) { return annotations_ ? annotations_->Add(o) : kErrAddAnnotator; }
PIErr HostPlugin::AddFileFormat(HostFileFormat* o) { return fileFormats_ ? fileFormats_->Add(o) : kErrAddFileFormat; }
PIErr HostPlugin::AddFilter(HostFilter* o) { return filters_ ? filters_->Add(o) : kErrAddFilter; }
PIErr HostPlugin::AddMenuItem(HostMenuItem* o) { return menus_ ? menus_->Add(o) : kErrAddMenu; }
PIErr HostPlugin::AddPluginGroup(HostPluginGroup* o) { return groups_ ? groups_->Add(o) : kErrAddGroup; }

// Either pointer being null gives false, even when both are null. The host's comparison is used
// when the basic suite offers one; otherwise the strings are compared byte by byte.
bool HostStringsEqual(const PIBasicSuite* basic, const char* a, const char* b) {
  if (!a || !b) return false;
  if (basic && basic->IsEqual) return basic->IsEqual(a, b) != 0;
  return std::strcmp(a, b) == 0;
}

namespace {

bool Eq(const PIBasicSuite* basic, const char* a, const char* b) { return HostStringsEqual(basic, a, b); }

void* MessageHandle(void* message) {
  return message ? static_cast<PIHandleMessage*>(message)->handle : nullptr;
}

}  // namespace

PIErr HostPlugin::Dispatch(const char* caller, const char* selector, void* message) {
  // notifiers_ is null both when access was never obtained and after shutdown; in both cases every
  // message is answered 0.
  if (!notifiers_) return 0;
  auto* data = static_cast<PIMessageData*>(message);
  // A message without its own basic suite falls back to the stored one; otherwise the stored one
  // is replaced for this and later calls.
  const PIBasicSuite* basic = data && data->basic ? data->basic : suites_.Basic();
  suites_.SetBasic(basic);
  suites_.AcquireAll();

  // Tears down in the destructor's order: notifiers first so they can leave notifiers_, then the
  // tables, then the suite scope opened above is closed.
  if (Eq(basic, caller, kPIInterfaceCaller) && Eq(basic, selector, kPIShutdownSelector)) {
    startupNotifier_.reset();
    shutdownNotifier_.reset();
    DestroyHandlers();
    suites_.ReleaseAll();
    return 0;
  }

  auto is = [&](const char* s) { return Eq(basic, selector, s); };
  // Only messages of the handlers' callers carry a handle after the head.
  auto handle = [&] { return MessageHandle(message); };
  // Each later block runs only while result is 0. Callers differ, so at most one block matches,
  // and a handler's nonzero result is returned as it is. Notifier and timer handlers return
  // nothing and leave result at 0.
  PIErr result = 0;

  if (Eq(basic, caller, "AI Annotation")) {
    // The static cast relies on each table holding only its own kind, which the typed Add methods
    // ensure.
    if (auto* o = static_cast<HostAnnotation*>(annotations_->Find(handle()))) {
      if (is("AI Draw")) result = o->Draw(message);
      else if (is("AI Invalidate")) result = o->Invalidate(message);
    }
  }
  if (result == 0 && Eq(basic, caller, "AI File Format")) {
    if (auto* o = static_cast<HostFileFormat*>(fileFormats_->Find(handle()))) {
      if (is("AI Get Parameters")) result = o->GetParameters(message);
      else if (is("AI Go")) result = o->Go(message);
      else if (is("AI Check")) result = o->Check(message);
      else if (is("AI Update AI140")) result = o->Update(message);
    }
  }
  if (result == 0 && Eq(basic, caller, "AI Filter")) {
    if (auto* o = static_cast<HostFilter*>(filters_->Find(handle()))) {
      if (is("AI Get Parameters")) result = o->GetParameters(message);
      else if (is("AI Go")) result = o->Go(message);
    }
  }
  if (result == 0 && Eq(basic, caller, "AI Menu")) {
    if (auto* o = static_cast<HostMenuItem*>(menus_->Find(handle()))) {
      if (is("AI Go")) result = o->Go(message);
      else if (is("AI Update")) result = o->Update(message);
    }
  }
  if (result == 0 && Eq(basic, caller, kPINotifierCaller)) {
    if (auto* o = static_cast<HostNotifier*>(notifiers_->Find(handle())))
      o->Notify(static_cast<PINotifierMessage*>(message));
  }
  if (result == 0 && Eq(basic, caller, "AI Plugin Group")) {
    if (auto* o = static_cast<HostPluginGroup*>(groups_->Find(handle()))) {
      if (is("AI Notify Edits")) result = o->NotifyEdits(message);
      else if (is("AI Update")) result = o->Update(message);
      else if (is("AI Plugin Group Disallow Art Type")) result = o->DisallowArtType(message);
      else if (is("AI Plugin Group Apply Paint Styles")) result = o->ApplyPaintStyles(message);
      else if (is("AI Plugin Group Collect Paint Styles")) result = o->CollectPaintStyles(message);
    }
  }
  if (result == 0 && Eq(basic, caller, kPITimerCaller)) {
    if (auto* o = static_cast<HostTimer*>(timers_->Find(handle()))) o->Go(static_cast<PITimerMessage*>(message));
  }

  // Closes this message's suite scope; suites are released only when this was the outermost
  // Dispatch.
  suites_.ReleaseAll();
  return result;
}

}  // namespace host
