// tintora service: log in to the color service, show and synchronise the
// account's libraries, through the VoskKernel module loaded in the host
// emulator, the way a sibling plug-in calls the service suite.
#include <unistd.h>

#include <cstdio>
#include <map>

#include "CMS/TIDB.h"
#include "engine_session.h"
#include "service/Tintora.h"
#include "service_session.h"

namespace cli {
namespace {

int Login(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o, true);
  c.out->Columns({"result", "meaning"});
  c.out->Row({static_cast<std::int64_t>(s.Code()), std::string(LoginMeaning(s.Code()))});
  if (!s.LoggedIn()) {
    c.out->Finish();
    throw Failure(s.LoginFailure());
  }
  return 0;
}

int Status(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o, true);
  int32_t status = 16, level = 2;
  char shortText[256] = "", longText[512] = "";
  if (s.LoggedIn()) {
    status = s.Service().ConnectionStatus(shortText, sizeof shortText, longText, sizeof longText, &level, 0);
  } else {
    // A refused login is a status of its own; the suite only knows connections.
    status = s.Code() == 2 || s.Code() == 4 || s.Code() == 5 ? 5 : s.Code() == 6 ? 6 : 16;
    Tintora_Get_ConnectionStatusTexts(status, &level, shortText, sizeof shortText, longText, sizeof longText);
  }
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

// The suite hands out each library's name and state; identifier and
// revision come from this machine's cache, and, for what the cloud has that
// the cache does not hold (states 1 and 3, and a listed library that is not
// available), from the service's own listing: one list request with the
// account of the module's login, not a second login.
class LibraryTable {
 public:
  LibraryTable(const Context& c, const ServiceOptions& o) : c_(c), o_(o) {}

  std::vector<LibraryRow> Read(ServiceSession& s) {
    std::vector<LibraryRow> rows;
    for (int32_t i = 0;; ++i) {
      char name[512] = "";
      int32_t code = s.Service().Library(i, name, sizeof name);
      // 10 ends the list; 16 without a name is a failed call, which would repeat.
      if (code == 10 || (code == 16 && name[0] == '\0')) break;
      int state = code == 0 ? 0 : code == 7 ? 1 : code == 9 ? 2 : code == 8 ? 3 : -1;
      rows.push_back({state, name, "", 0});
    }
    TIDB_Context ctx = TIDB_OpenLibrary(c_.DataTreeRoot());
    std::vector<std::string> names, ids;
    std::vector<int> versions;
    if (ctx) Cache_Get_Libraries(ctx, names, ids, versions);
    for (auto& r : rows) {
      bool cached = false;
      if (r.state != 1 && r.state != 3)
        for (std::size_t k = 0; k < names.size() && k < ids.size() && k < versions.size() && !cached; ++k)
          if (names[k] == r.name) {
            r.id = ids[k];
            r.revision = versions[k];
            cached = true;
          }
      if (!cached) Fill(r, Listing());
    }
    return rows;
  }

 private:
  using Listed = std::map<std::string, std::pair<std::string, int>>;  // name -> identifier, revision

  static void Fill(LibraryRow& r, const Listed& listed) {
    auto it = listed.find(r.name);
    if (it == listed.end()) return;
    r.id = it->second.first;
    r.revision = it->second.second;
  }

  const Listed& Listing() {
    if (listed_) return listing_;
    listed_ = true;
    Tintora_Set_LogOutput(nullptr);
    Tintora_Set_LogHook(nullptr);
    Tintora::Session session(o_.user, o_.password, "RUC-KRBHWQ", 3, {{o_.server, 443}});
    if (!o_.proxyHost.empty()) session.SetProxy(o_.proxyHost, o_.proxyPort, o_.proxyUser, o_.proxyPassword);
    std::vector<std::string> names, ids;
    std::vector<int> revisions, statuses;
    if (Tintora_List_Libraries(session, names, ids, revisions, statuses) == 0)
      for (std::size_t k = 0; k < names.size() && k < ids.size() && k < revisions.size(); ++k)
        listing_.emplace(names[k], std::make_pair(ids[k], revisions[k]));
    return listing_;
  }

  const Context& c_;
  const ServiceOptions& o_;
  bool listed_ = false;
  Listed listing_;
};

void PrintRows(Context& c, const std::vector<LibraryRow>& rows) {
  c.out->Columns({"state", "name", "identifier", "revision"});
  for (const auto& r : rows)
    c.out->Row({static_cast<std::int64_t>(r.state), r.name, r.id, static_cast<std::int64_t>(r.revision)});
}

int Libraries(Context& c, Args& args) {
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  ServiceSession s(c, o, true);
  s.Require();
  int32_t level = 0;
  if (s.Service().LibraryLevel(&level) == 16) {
    auto errors = s.Errors();
    throw Failure(errors.empty() ? "the library list cannot be read" : errors.back());
  }
  PrintRows(c, LibraryTable(c, o).Read(s));
  return 0;
}

bool g_terminal = false;

int32_t Progress(int32_t percent, const char* text) {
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
  ServiceSession s(c, o, true);
  s.Require();
  s.Errors();
  g_terminal = isatty(STDERR_FILENO) == 1 && !c.json;
  int32_t code = library ? s.Service().SyncOne(library->c_str(), Progress)
                         : s.Service().SyncAll(Progress);
  if (g_terminal) std::fprintf(stderr, "\n");
  std::vector<std::string> errors = s.Errors();
  s.Echo();
  auto rows = LibraryTable(c, o).Read(s);
  if (library) std::erase_if(rows, [&](const LibraryRow& r) { return r.name != *library; });
  PrintRows(c, rows);
  if (code != 0 || !errors.empty()) {
    c.out->Finish();
    if (errors.empty() && code == 14) throw Failure("the library list cannot be obtained from the service");
    throw Failure(errors.empty() ? "synchronisation failed (" + std::to_string(code) + ")" : JoinedLines(errors));
  }
  return 0;
}

int ClearCache(Context& c, Args& args) {
  // The suite clears every book of the service; --all stays for scripts.
  TakeFlag(args, "--all");
  ServiceOptions o = TakeServiceOptions(args);
  NoMoreArgs(args);
  // With an account the cache keeps that user; without, the last one stays.
  cli::RequireDataTree(c);
  ServiceSession s(c, o, o.Given());
  if (s.Service().ClearCache() != 0) throw Failure("the library cache cannot be cleared");
  TIDB_Context ctx = TIDB_OpenLibrary(c.DataTreeRoot());
  std::vector<std::string> n, i;
  std::vector<int> v;
  if (ctx) Cache_Get_Libraries(ctx, n, i, v);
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


Registrar reg({"service",
               {std::string("service login ") + kAccountUsage, std::string("service status ") + kAccountUsage,
                std::string("service libraries ") + kAccountUsage,
                std::string("service sync [--library NAME] ") + kAccountUsage,
                std::string("service clear-cache [--all] [") + kAccountUsage + "]"},
               Run});

}  // namespace
}  // namespace cli
