// tintora service: log in to the color service, show and synchronise the
// account's libraries.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "CMS/TIDB.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "color_engine.h"
#include "platform/platform.h"
#include "proc_engine.h"
#include "service/Tintora.h"

namespace cli {
namespace {

const char* const kApplication = "RUC-KRBHWQ";

struct ServiceOptions {
  std::string server;
  std::string user;
  std::string password;
  std::string proxyHost;
  std::uint16_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
};

std::string Secret(const std::optional<std::string>& file, const char* setting) {
  if (file) {
    auto text = km::ReadFile(*file);
    if (!text) throw Failure("cannot read " + *file);
    std::string s = *text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  return platform::GetSettingOr(setting, "");
}

ServiceOptions TakeServiceOptions(Args& args) {
  ServiceOptions o;
  o.server = TakeOption(args, "--server").value_or("");
  o.user = TakeOption(args, "--user").value_or("");
  o.password = Secret(TakeOption(args, "--password-file"), "TINTORA_PASSWORD");
  if (auto proxy = TakeOption(args, "--proxy")) {
    auto colon = proxy->rfind(':');
    if (colon == std::string::npos) {
      o.proxyHost = *proxy;
    } else {
      o.proxyHost = proxy->substr(0, colon);
      o.proxyPort = static_cast<std::uint16_t>(ParseInteger(proxy->substr(colon + 1), 1, 65535));
    }
  }
  o.proxyUser = TakeOption(args, "--proxy-user").value_or("");
  o.proxyPassword = Secret(TakeOption(args, "--proxy-password-file"), "TINTORA_PROXY_PASSWORD");
  return o;
}

const char* Meaning(int result) {
  switch (result) {
    case 0: return "logged in";
    case -1: return "service error";
    case -2: return "password change required";
    case -4: return "user locked out";
    case -5: return "wrong ID or password";
    case -6: return "no server URL or no library list";
    case -7: return "logged in as a different user than the last one: the cache should be cleared";
    case -9: return "no connection to server";
    default: return "failed";
  }
}

std::vector<std::string>& ErrorLines() {
  static std::vector<std::string> lines;
  return lines;
}

void CollectErrors(int kind, const char* text) {
  if (kind != 1) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  ErrorLines().push_back(line);
}

// The service's error lines become the command's message; its log lines
// show on standard error when TINTORA_DEBUG asks for them.
void RouteServiceLog() {
  Tintora_Set_LogOutput(platform::GetSetting("TINTORA_DEBUG") ? stderr : nullptr);
  Tintora_Set_LogHook(CollectErrors);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

// The ink database of the data tree plus a login, ended when it goes.
class ServiceSession {
 public:
  ServiceSession(Context& c, const ServiceOptions& o) {
    RouteServiceLog();
    colorimetry_ = tintora_cli::StartColorEngine(c);
    processes_ = StartProcessEngine(c);
    ctx_ = TIDB_OpenLibrary(c.DataTreeRoot(), InkEngineColorServices(colorimetry_, processes_));
    if (!ctx_) throw Failure("the ink database cannot be opened in " + c.DataTreeRoot());
    result_ = Tintora_Init(ctx_, o.user.c_str(), o.password.c_str(), o.server.c_str(), kApplication,
                           o.proxyHost.c_str(), o.proxyPort, o.proxyUser.c_str(), o.proxyPassword.c_str(), false);
  }
  ~ServiceSession() {
    if (result_ == 0 || result_ == -7) Tintora_End();
    Tintora_Set_LogHook(nullptr);
  }
  int Result() const { return result_; }
  bool LoggedIn() const { return result_ == 0 || result_ == -7; }
  const TIDB_Context& Ctx() const { return ctx_; }
  void Require() const {
    if (!LoggedIn()) throw Failure(std::string("login failed: ") + Meaning(result_) +
                                   (ErrorLines().empty() ? "" : "\n" + Joined(ErrorLines())));
  }

 private:
  std::shared_ptr<TColorimetryEngine> colorimetry_;
  std::shared_ptr<cms::TProcFac> processes_;
  TIDB_Context ctx_;
  int result_ = -1;
};

int Login(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o);
  c.out->Columns({"result", "meaning"});
  c.out->Row({static_cast<std::int64_t>(s.Result()), std::string(Meaning(s.Result()))});
  if (!s.LoggedIn()) {
    c.out->Finish();
    throw Failure(std::string("login failed: ") + Meaning(s.Result()) +
                  (ErrorLines().empty() ? "" : "\n" + Joined(ErrorLines())));
  }
  return 0;
}

int Status(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o);
  int status = Tintora_Evaluate_ConnectionStatus(s.Result());
  int level = 0;
  char shortText[256], longText[512];
  Tintora_Get_ConnectionStatusTexts(status, &level, shortText, sizeof shortText, longText, sizeof longText);
  c.out->Columns({"status", "level", "short", "long"});
  c.out->Row({static_cast<std::int64_t>(status), static_cast<std::int64_t>(level), std::string(shortText),
              std::string(longText)});
  return 0;
}

struct LibraryRow {
  int state;
  std::string name, id;
  int revision;
};

std::vector<LibraryRow> LibraryRows(const TIDB_Context& ctx) {
  std::vector<std::string> names;
  std::vector<int> states;
  Tintora_Get_SyncStatusOfLibraries(names, states);
  std::vector<std::string> lnames, lids, created, modified, cnames, cids;
  std::vector<int> revisions, statuses, cversions;
  Tintora_Get_LibraryNamesAndIDs(lnames, lids, created, modified, revisions, statuses);
  Cache_Get_Libraries(ctx, cnames, cids, cversions);
  std::vector<LibraryRow> rows;
  for (std::size_t i = 0; i < names.size() && i < states.size(); ++i) {
    LibraryRow r{states[i], names[i], "", 0};
    bool found = false;
    for (std::size_t k = 0; k < lnames.size() && !found; ++k)
      if (lnames[k] == names[i]) {
        r.id = lids[k];
        r.revision = revisions[k];
        found = true;
      }
    for (std::size_t k = 0; k < cnames.size() && !found; ++k)
      if (cnames[k] == names[i]) {
        r.id = cids[k];
        r.revision = cversions[k];
        found = true;
      }
    rows.push_back(r);
  }
  return rows;
}

void PrintRows(Context& c, const std::vector<LibraryRow>& rows) {
  c.out->Columns({"state", "name", "identifier", "revision"});
  for (const auto& r : rows)
    c.out->Row({static_cast<std::int64_t>(r.state), r.name, r.id, static_cast<std::int64_t>(r.revision)});
}

int Libraries(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o);
  s.Require();
  std::vector<std::string> n1, n2, n3, n4;
  std::vector<int> r1, r2;
  ErrorLines().clear();
  if (Tintora_Get_LibraryNamesAndIDs(n1, n2, n3, n4, r1, r2) != 0)
    throw Failure(ErrorLines().empty() ? "the library list cannot be read" : ErrorLines().back());
  PrintRows(c, LibraryRows(s.Ctx()));
  return 0;
}

bool g_terminal = false;

int Progress(int percent, const char* text) {
  if (g_terminal) {
    int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%-30s] %3d%% %-40.40s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 percent, text ? text : "");
    std::fflush(stderr);
  }
  return 0;
}

int Sync(Context& c, Args& args) {
  auto library = TakeOption(args, "--library");
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o);
  s.Require();
  g_terminal = isatty(STDERR_FILENO) == 1 && !c.json;
  ErrorLines().clear();
  int rc = library ? Tintora_SyncOneLibrary(library->c_str(), Progress, true) : Tintora_SyncAllLibraries(Progress, true);
  if (g_terminal) std::fprintf(stderr, "\n");
  std::vector<std::string> errors = ErrorLines();
  auto rows = LibraryRows(s.Ctx());
  if (library) {
    std::vector<LibraryRow> one;
    for (const auto& r : rows)
      if (r.name == *library) one.push_back(r);
    rows = one;
  }
  PrintRows(c, rows);
  if (rc != 0 || !errors.empty()) {
    c.out->Finish();
    throw Failure(errors.empty() ? "synchronisation failed (" + std::to_string(rc) + ")" : Joined(errors));
  }
  return 0;
}

int ClearCache(Context& c, Args& args) {
  bool all = TakeFlag(args, "--all");
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  RouteServiceLog();
  auto colorimetry = tintora_cli::StartColorEngine(c);
  auto processes = StartProcessEngine(c);
  TIDB_Context ctx = TIDB_OpenLibrary(c.DataTreeRoot(), InkEngineColorServices(colorimetry, processes));
  if (!ctx) throw Failure("the ink database cannot be opened in " + c.DataTreeRoot());
  std::unique_ptr<ServiceSession> s;
  // With an account the cache keeps that user; without, the last one stays.
  if (!o.server.empty() && !o.user.empty()) s = std::make_unique<ServiceSession>(c, o);
  if (!s || !s->LoggedIn()) {
    std::string user;
    std::vector<std::string> names, ids;
    std::vector<int> versions;
    if (Cache_Read_Cachefile(ctx, user, names, ids, versions) == 0) {
      for (const auto& id : ids) TIDB_RemoveBook(ctx, id.c_str());
      if (Cache_Write_Cachefile(ctx, user, {}, {}, {}) != 0) throw Failure("Error when writing Tintora Cache file");
    }
    if (all) Tintora_Clear_Cache(1, ctx);
  } else {
    Tintora_Clear_Cache(all ? 1 : 0, s->Ctx());
  }
  std::vector<std::string> n, i;
  std::vector<int> v;
  Cache_Get_Libraries(ctx, n, i, v);
  c.out->Columns({"cached libraries"});
  c.out->Row({static_cast<std::int64_t>(n.size())});
  return 0;
}

int Run(Context& c, Args& args) {
  const std::string sub = TakeWord(args, "sub-command (login, status, libraries, sync, clear-cache)");
  if (sub == "login") return Login(c, args);
  if (sub == "status") return Status(c, args);
  if (sub == "libraries") return Libraries(c, args);
  if (sub == "sync") return Sync(c, args);
  if (sub == "clear-cache") return ClearCache(c, args);
  throw UsageError("unknown service sub-command: " + sub);
}

const char* const kAccount = "--server URL --user NAME [--password-file FILE] [--proxy HOST:PORT] [--proxy-user NAME]";

Registrar reg({"service",
               {std::string("service login ") + kAccount, std::string("service status ") + kAccount,
                std::string("service libraries ") + kAccount,
                std::string("service sync [--library NAME] ") + kAccount,
                std::string("service clear-cache [--all] [") + kAccount + "]"},
               Run});

}  // namespace
}  // namespace cli
