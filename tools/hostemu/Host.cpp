/*
 * Implements the emulated host that loads plug-in modules, delivers messages to them, and tracks
 * the suites, notifiers, timers, documents and lent objects they use. Each plug-in lives in a heap
 * Plugin whose address is its PIPluginRef, so every ref-taking method finds it by a linear search
 * of plugins_. Send fills the message head and carries each plug-in's globals pointer from one
 * call to the next. Startup, Shutdown, Notify and FireTimers all go through Send. One Host exists
 * at a time and is published through g_current, which the suite functions use to reach it.
 */
#include "hostemu/Host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace hostemu {

namespace fs = std::filesystem;

// Per-plug-in state; library is null for plug-ins added with AddPlugin, and started is set only by
// SendStartup and SendShutdown.
struct Host::Plugin {
  std::string name;
  std::string path;
  void* library = nullptr;
  PIPluginMainProc main = nullptr;
  void* globals = nullptr;
  bool started = false;
};

namespace {
Host* g_current = nullptr;
// Counts private-copy folders made in this process, so two hosts created one after the other never
// share a folder name.
std::atomic<int> g_copies{0};
}  // namespace

// Shows the code as four characters when all four bytes are printable ASCII, else as decimal; e.g.
// a code whose bytes are 'a','b','c','d' gives "abcd", while -1 has 0xFF bytes and gives "-1", and
// 0 gives "0".
std::string ErrText(PIErr err) {
  uint32_t u = static_cast<uint32_t>(err);
  char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
               static_cast<char>(u)};
  bool printable = err != 0;
  for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7f;
  return printable ? std::string(c, 4) : std::to_string(err);
}

Host* Host::Current() { return g_current; }

Host::Host(Options options) : options_(std::move(options)) {
  // The throw comes before g_current is set, so the host that already exists stays current.
  if (g_current) throw std::logic_error("only one host emulator may exist at a time");
  // Set before the suites are registered, so anything run during registration that goes through
  // Host::Current() reaches this host.
  g_current = this;
  RegisterHostSuites();
}

Host::~Host() {
  // Plug-ins are unloaded while the host still answers their calls.
  for (auto& p : plugins_) {
    if (p->library) dlclose(p->library);
    p->library = nullptr;
  }
  // Any block a plug-in still holds from the Basic or Blocks suite is freed here and becomes
  // invalid.
  for (void* b : blocks_) std::free(b);
  blocks_.clear();
  if (!tempDir_.empty()) {
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
  }
  // Cleared last, so suite calls made while modules are being closed still reach this host;
  // afterwards they get kPICantErr.
  g_current = nullptr;
}

// ---- Plug-ins ----

PIPluginRef Host::LoadModule(const std::string& path, std::string* error) {
  std::string loadPath = path;
  // Modules stay mapped for the process's life: their exit handlers and the
  // memory they keep for it stay valid after the host is gone.
  int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  if (options_.privateCopies) {
    // A private copy gives this host a module with fresh state.
    std::error_code ec;
    if (tempDir_.empty()) {
      fs::path base = fs::temp_directory_path(ec) /
                      ("tintora-host-" + std::to_string(::getpid()) + "-" + std::to_string(g_copies++));
      fs::create_directories(base, ec);
      if (ec) {
        if (error) *error = "cannot create a folder for module copies: " + ec.message();
        return nullptr;
      }
      tempDir_ = base.string();
    }
    // The load-order prefix keeps two modules with the same file name apart; e.g. a third module
    // "/a/x.so" is copied as "2-x.so".
    loadPath = (fs::path(tempDir_) / (std::to_string(plugins_.size()) + "-" + fs::path(path).filename().string())).string();
    fs::copy_file(path, loadPath, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      if (error) *error = "cannot copy " + path + ": " + ec.message();
      return nullptr;
    }
  }
  void* lib = dlopen(loadPath.c_str(), flags);
  if (!lib) {
    // dlerror gives the loader's text for the dlopen that just failed.
    if (error) *error = dlerror();
    return nullptr;
  }
  auto main = reinterpret_cast<PIPluginMainProc>(dlsym(lib, kPIPluginMainName));
  if (!main) {
    if (error) *error = path + " does not export " + kPIPluginMainName;
    dlclose(lib);
    return nullptr;
  }
  auto p = std::make_unique<Plugin>();
  // The name comes from the original path, not the copy; e.g. "/p/Foo.so" gives "Foo".
  p->name = fs::path(path).stem().string();
  p->path = path;
  p->library = lib;
  p->main = main;
  plugins_.push_back(std::move(p));
  // The ref is the Plugin's heap address, which stays fixed while the vector grows because it
  // holds unique_ptrs.
  return reinterpret_cast<PIPluginRef>(plugins_.back().get());
}

PIPluginRef Host::AddPlugin(const std::string& name, PIPluginMainProc main) {
  // A null entry point is refused here, so every stored plug-in can be called by Send.
  if (!main) return nullptr;
  auto p = std::make_unique<Plugin>();
  p->name = name;
  p->main = main;
  plugins_.push_back(std::move(p));
  return reinterpret_cast<PIPluginRef>(plugins_.back().get());
}

// Compares addresses only and never dereferences ref, so a stale or made-up ref simply yields
// null.
Host::Plugin* Host::FindPlugin(PIPluginRef ref) const {
  for (const auto& p : plugins_)
    if (reinterpret_cast<PIPluginRef>(p.get()) == ref) return p.get();
  return nullptr;
}

std::vector<PIPluginRef> Host::Plugins() const {
  std::vector<PIPluginRef> out;
  for (const auto& p : plugins_) out.push_back(reinterpret_cast<PIPluginRef>(p.get()));
  return out;
}

std::string Host::PluginName(PIPluginRef plugin) const {
  auto* p = FindPlugin(plugin);
  return p ? p->name : std::string();
}

// Returns a reference into the Plugin record, so an assignment through it renames the plug-in in
// place.
std::string& Host::PluginNameRef(PIPluginRef ref) {
  auto* p = FindPlugin(ref);
  if (!p) throw std::invalid_argument("unknown plug-in");
  return p->name;
}

bool Host::IsStarted(PIPluginRef plugin) const {
  auto* p = FindPlugin(plugin);
  return p && p->started;
}

PIPluginMainProc Host::EntryPoint(PIPluginRef plugin) const {
  auto* p = FindPlugin(plugin);
  return p ? p->main : nullptr;
}

PIErr Host::Send(PIPluginRef plugin, const char* caller, const char* selector, void* message, bool keepHead) {
  Plugin* p = FindPlugin(plugin);
  // Unknown refs are refused before any state changes, so depth and the message log are untouched.
  if (!p || !p->main) return kPIBadParameterErr;
  // Without a message of its own the plug-in gets a zeroed one as large as
  // any message, so reading a handle after the head stays inside it.
  PINotifierMessage local{};
  if (!message) message = &local;
  auto* head = static_cast<PIMessageData*>(message);
  // With keepHead set, the caller's own head is passed through unchanged, which lets tests send
  // malformed heads.
  if (!keepHead) {
    head->check = kPIMessageCheck;
    head->self = plugin;
    head->globals = p->globals;
    head->basic = BasicSuite();
  }
  // Raised before the record is logged, so a top-level message is logged at depth 1 and a message
  // sent from inside it at 2.
  ++depth_;
  messages.push_back(MessageRecord{p->name, caller ? caller : "", selector ? selector : "", depth_});
  PIErr result = p->main(caller, selector, message);
  --depth_;
  // The plug-in may replace its globals during any message; the value left in the head is what the
  // next message receives.
  p->globals = head->globals;
  return result;
}

PIErr Host::SendStartup(PIPluginRef plugin) {
  PINotifierMessage m{};
  PIErr err = Send(plugin, kPIInterfaceCaller, kPIStartupSelector, &m);
  // A plug-in counts as started only when it answers 0; a non-zero answer leaves it unstarted.
  if (auto* p = FindPlugin(plugin)) p->started = err == 0;
  return err;
}

PIErr Host::SendShutdown(PIPluginRef plugin) {
  PINotifierMessage m{};
  // The plug-in is marked stopped whatever it answers.
  PIErr err = Send(plugin, kPIInterfaceCaller, kPIShutdownSelector, &m);
  if (auto* p = FindPlugin(plugin)) p->started = false;
  return err;
}

std::vector<PIErr> Host::Startup() {
  std::vector<PIErr> results;
  // Plugins() is a snapshot, so a plug-in added during start-up is not started by this call.
  for (PIPluginRef p : Plugins()) results.push_back(SendStartup(p));
  return results;
}

void Host::ApplicationStarted() { Notify(kPIApplicationStartedNotifier); }
void Host::ApplicationShutdown() { Notify(kPIApplicationShutdownNotifier); }

void Host::Shutdown() {
  for (PIPluginRef p : Plugins())
    if (IsStarted(p)) SendShutdown(p);
  // The plug-ins are gone: nothing of theirs may be called any more.
  for (auto it = suites_.begin(); it != suites_.end();) {
    if (it->second.owner) it = suites_.erase(it);
    else ++it;
  }
  for (auto& n : notifiers_) n->active = false;
  for (auto& t : timers_) t->active = false;
}

PIErr Host::Notify(const std::string& type, void* data) {
  broadcasts.push_back(type);
  // Notifiers registered while the notification runs do not receive it.
  std::size_t count = notifiers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    NotifierRecord* n = notifiers_[i].get();
    if (!n->active || n->type != type) continue;
    PINotifierMessage m{};
    m.notifier = reinterpret_cast<PINotifierHandle>(n);
    // The type points into the record's own string, which lives as long as the record.
    m.type = n->type.c_str();
    m.notifyData = data;
    Send(n->plugin, kPINotifierCaller, kPINotifySelector, &m);
  }
  // Always 0: errors returned by the notified plug-ins are discarded.
  return 0;
}

// The period is not consulted; each call sends one message to every active timer, counting only
// timers that existed when the call began.
int Host::FireTimers() {
  int sent = 0;
  std::size_t count = timers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    TimerRecord* t = timers_[i].get();
    if (!t->active) continue;
    PITimerMessage m{};
    m.timer = reinterpret_cast<PITimerHandle>(t);
    Send(t->plugin, kPITimerCaller, kPIGoSelector, &m);
    ++sent;
  }
  return sent;
}

PINotifierHandle Host::AddNotifierRecord(PIPluginRef plugin, const char* name, const char* type) {
  // Null name or type is stored as an empty string; the record starts active and its address is
  // the handle.
  notifiers_.push_back(std::make_unique<NotifierRecord>(NotifierRecord{plugin, name ? name : "", type ? type : "", true}));
  return reinterpret_cast<PINotifierHandle>(notifiers_.back().get());
}

PITimerHandle Host::AddTimerRecord(PIPluginRef plugin, const char* name, int32_t period) {
  timers_.push_back(std::make_unique<TimerRecord>(TimerRecord{plugin, name ? name : "", period, true}));
  return reinterpret_cast<PITimerHandle>(timers_.back().get());
}

// ---- Suites ----

PIErr Host::AddSuite(PIPluginRef owner, const std::string& name, int32_t apiVersion, int32_t internalVersion,
                     const void* table) {
  // The key is the name with the API version; internalVersion is stored but plays no part in
  // lookup.
  if (!table || name.empty()) return kPIBadParameterErr;
  auto key = std::make_pair(name, apiVersion);
  // An existing entry is never replaced; the caller must remove it first.
  if (suites_.count(key)) return kPIDuplicateErr;
  suites_[key] = SuiteEntry{table, internalVersion, owner, 0};
  return 0;
}

bool Host::HasSuite(const std::string& name, int32_t version) const {
  return suites_.count(std::make_pair(name, version)) != 0;
}

// Removes the entry whatever its held count.
void Host::RemoveSuite(const std::string& name, int32_t version) { suites_.erase(std::make_pair(name, version)); }

PIErr Host::AcquireSuite(const std::string& name, int32_t version, const void** suite) {
  // The out pointer is cleared first, so on every failure the caller sees null.
  if (suite) *suite = nullptr;
  if (!suite) return kPIBadParameterErr;
  auto it = suites_.find(std::make_pair(name, version));
  if (it == suites_.end()) return kPISuiteNotFoundErr;
  // The count is raised before the hooks run, so a hook that checks Held already sees this
  // acquisition.
  ++it->second.held;
  *suite = it->second.table;
  if (auto h = acquireHooks_.find(name); h != acquireHooks_.end()) {
    auto hooks = h->second;  // a hook may add hooks
    for (auto& fn : hooks) fn();
  }
  return 0;
}

PIErr Host::ReleaseSuite(const std::string& name, int32_t version) {
  auto it = suites_.find(std::make_pair(name, version));
  if (it == suites_.end()) return kPISuiteNotFoundErr;
  // Releasing more often than acquiring is refused, so held never goes below zero.
  if (it->second.held <= 0) return kPIBadParameterErr;
  --it->second.held;
  return 0;
}

int Host::Held(const std::string& name, int32_t version) const {
  int n = 0;
  // E.g. a name acquired twice at version 2 and once at version 3 gives 3 for -1 and 2 for version
  // 2.
  for (const auto& [key, e] : suites_)
    if (key.first == name && (version == -1 || key.second == version)) n += e.held;
  return n;
}

std::vector<std::string> Host::HeldSuites() const {
  std::vector<std::string> out;
  for (const auto& [key, e] : suites_)
    if (e.held > 0) out.push_back(key.first + " " + std::to_string(key.second) + " x" + std::to_string(e.held));
  return out;
}

// Hooks accumulate per name and are never removed.
void Host::OnAcquire(const std::string& name, std::function<void()> fn) { acquireHooks_[name].push_back(std::move(fn)); }

// ---- Documents as a user handles them ----

Document* Host::NewDocument(const std::string& name) {
  Document* d = documents_.New(name);
  // Sent after the document exists, so notified plug-ins can already find it.
  Notify("AI Document Opened Notifier");
  return d;
}

Document* Host::OpenDocument(const std::string& path, std::string* error) {
  Document* d = documents_.Open(path, error);
  // No notification when the open fails.
  if (d) Notify("AI Document Opened Notifier");
  return d;
}

bool Host::SaveDocument(Document* doc, const std::string& path, std::string* error) {
  if (!documents_.IsValid(doc)) {
    if (error) *error = "no such document";
    return false;
  }
  // Sent even when the save that follows fails.
  Notify("AI Command Notifier: Before Save");
  return documents_.Save(doc, path, error);
}

void Host::CloseDocument(Document* doc) {
  if (!documents_.IsValid(doc)) return;
  // Sent while the document is still valid, so plug-ins can inspect it before it is closed.
  Notify("AI Command Notifier: Before Close");
  documents_.Close(doc);
  Notify("AI Document Closed Notifier");
}

void Host::Edit(const std::string& label) {
  Document* d = documents_.Current();
  // No current document means no transaction and no notification.
  if (!d) return;
  d->Record(label, d->Snapshot());  // artwork is not modelled: the lists stay as they are
  Notify("AI Document Changed Notifier");
}

bool Host::Undo() {
  Document* d = documents_.Current();
  if (!d) return false;
  // Both notifications are sent even when there is nothing to undo and false is returned.
  Notify("AI Command Notifier: Before Undo");
  bool ok = d->Undo();
  Notify("AI Command Notifier: After Undo");
  return ok;
}

bool Host::Redo() {
  Document* d = documents_.Current();
  if (!d) return false;
  Notify("AI Command Notifier: Before Redo");
  bool ok = d->Redo();
  Notify("AI Command Notifier: After Redo");
  return ok;
}

// ---- Objects lent to plug-ins ----

PIFilePathRef Host::NewPath() {
  // The map owns each string and its address serves as the ref; DisposePath returns false for an
  // unknown or already disposed ref.
  auto s = std::make_unique<std::string>();
  auto ref = reinterpret_cast<PIFilePathRef>(s.get());
  paths_[ref] = std::move(s);
  return ref;
}

bool Host::DisposePath(PIFilePathRef path) { return paths_.erase(path) != 0; }

std::string* Host::PathText(PIFilePathRef path) {
  auto it = paths_.find(path);
  return it == paths_.end() ? nullptr : it->second.get();
}

PIUnicodeStringRef Host::NewString(std::u16string text) {
  auto s = std::make_unique<UString>();
  // The UTF-8 copy is made before text is moved from, so both forms hold the same content.
  s->utf8 = ToUtf8(text);
  s->text = std::move(text);
  auto ref = reinterpret_cast<PIUnicodeStringRef>(s.get());
  strings_[ref] = std::move(s);
  return ref;
}

bool Host::DisposeString(PIUnicodeStringRef s) { return strings_.erase(s) != 0; }

Host::UString* Host::StringOf(PIUnicodeStringRef s) {
  auto it = strings_.find(s);
  return it == strings_.end() ? nullptr : it->second.get();
}

void* Host::AllocateBlock(size_t size) {
  // A zero-size request still gets a distinct one-byte block, so success is always a non-null
  // pointer.
  void* b = std::malloc(size ? size : 1);
  if (b) blocks_.insert(b);
  return b;
}

bool Host::FreeBlock(void* block) {
  // Only blocks this host handed out are freed; unknown or already freed pointers return false and
  // are left alone.
  if (!blocks_.erase(block)) return false;
  std::free(block);
  return true;
}

void* Host::ReallocateBlock(void* block, size_t size) {
  if (!block) return AllocateBlock(size);
  // A block this host never allocated is refused and left untouched.
  if (!blocks_.count(block)) return nullptr;
  void* b = std::realloc(block, size ? size : 1);
  // On failure the original block stays valid and still tracked.
  if (!b) return nullptr;
  // On success the old address may no longer be valid, so the set swaps it for the new one.
  blocks_.erase(block);
  blocks_.insert(b);
  return b;
}

}  // namespace hostemu
