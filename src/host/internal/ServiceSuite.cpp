// "TN Vosk TN Suite": the service client for sibling plug-ins.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/Module.h"
#include "host/internal/HostAccess.h"
#include "host/internal/Publisher.h"
#include "host/internal/ServiceClient.h"
#include "service/Tintora.h"

namespace host {

namespace {

namespace sc = service_client;
using Clock = std::chrono::steady_clock;

// Shared by every service slot. It holds library statuses cached for about a second, and the last
// status reported, so that only changes trigger a notification.
struct ServiceState {
  // Set only by a login that returns 0; a login that returns -7 still leaves it false.
  bool connected = false;
  bool read = false;  // statuses read at least once
  std::vector<sc::LibraryStatus> statuses;
  Clock::time_point stamp{};
  // Starts at -1, which no status mapping produces, so the first ConnectionStatus call always
  // notifies.
  int32_t lastStatus = -1;
};

ServiceState& Service() {
  static ServiceState s;
  return s;
}

void ClearStatuses() {
  auto& s = Service();
  s.statuses.clear();
  s.read = false;
  s.stamp = {};
}

// True before the first successful read, or once the cached list is more than one second old.
bool Stale() { return !Service().read || Clock::now() - Service().stamp > std::chrono::seconds(1); }

// Reads the libraries' statuses afresh; on failure none are kept.
bool RefreshStatuses() {
  auto& s = Service();
  std::vector<sc::LibraryStatus> fresh;
  // A nonzero code includes -1 when the client is not logged in; in that case the cache is
  // emptied.
  if (sc::LibraryStatuses(&fresh) != 0) {
    ClearStatuses();
    return false;
  }
  s.statuses = std::move(fresh);
  s.read = true;
  s.stamp = Clock::now();
  return true;
}

// A length of 0 or less becomes size 0, and nothing is written.
void CopyText(const std::string& text, char* out, int32_t length) {
  CopyOut(text, out, length > 0 ? static_cast<std::size_t>(length) : 0);
}

struct Evaluation {
  int32_t code;
  int32_t level;
};

// With reuse set, a list read once is kept even when stale. Unknown statuses count as 1. For
// example, statuses {0,1} give {0,2}, {0,3} give {0,1}, and {1,1} give {0,2}. When every library
// has status 2, the connection is up, and ListLibraries returns -2, the result is {16,3}.
Evaluation EvaluateLibraryStatus(bool reuse) {
  auto& s = Service();
  if (Stale() && (!reuse || !s.read) && !RefreshStatuses()) return {16, 3};
  if (s.statuses.empty()) return s.connected ? Evaluation{9, 3} : Evaluation{16, 3};
  int n0 = 0, n1 = 0, n2 = 0, n3 = 0;
  for (const auto& l : s.statuses) {
    switch (l.status) {
      case 0: ++n0; break;
      case 2: ++n2; break;
      case 3: ++n3; break;
      default: ++n1; break;
    }
  }
  if (n0 > 0) return {0, n1 > 0 ? 2 : n3 > 0 ? 1 : 0};
  if (n2 == static_cast<int>(s.statuses.size()) && s.connected) {
    if (sc::ListLibraries() == -2) return {16, 3};
  }
  return {0, 2};
}

// The connected flag is cleared first, so any failure leaves the service disconnected. Missing
// credentials return 5 before the client is called, while proxy may be null. Client codes are
// mapped to suite codes, with -7 becoming 1.
int32_t Connect(const char* user, const char* password, const char* server, const char* proxy, int32_t* outputs) {
  return Guarded<int32_t>(16, [&]() -> int32_t {
    auto& s = Service();
    s.connected = false;
    if (!InitColorEngine()) return 16;
    if (!user || !*user || !password || !*password || !server || !*server) return 5;
    ClearStatuses();
    sc::Login login{user, password, server, proxy, "RUC-KRBHWQ"};
    int32_t rc = sc::Init(login, outputs);
    // The account's library books show from now on.
    if (rc == 0 || rc == -7) ClearInkBookLists();
    switch (rc) {
      case 0: s.connected = true; return 0;
      case -2: return 2;
      case -4: return 4;
      case -5: return 5;
      case -6: return 6;
      case -7: return 1;
      default: return 16;
    }
  });
}

// Caches are cleared even if the client's End call fails; that failure then returns 16.
int32_t Disconnect() {
  return Guarded<int32_t>(16, [] {
    ClearStatuses();
    ClearInkBookLists();
    Service().connected = false;
    return sc::End() == 0 ? 0 : 16;
  });
}

int32_t Reserved() { return 0; }

// The list is always re-read when stale, so unlike ConnectionStatus this call never reuses an old
// list.
int32_t LibraryLevel(int32_t* level) {
  return Guarded<int32_t>(16, [&] {
    Evaluation e = EvaluateLibraryStatus(false);
    if (level) *level = e.level;
    return e.code;
  });
}

int32_t ClearCache() {
  return Guarded<int32_t>(16, [] {
    ClearStatuses();
    ClearInkBookLists();
    // Without a login the ink database may not be open yet.
    if (!EnsureColorEngine()) return 16;
    return sc::ClearCache() == 0 ? 0 : 16;
  });
}

// Both caches are cleared before syncing, so the next status read and book listing fetch fresh
// data.
int32_t SyncAll(TNProgressProc progress) {
  return Guarded<int32_t>(16, [&] {
    ClearStatuses();
    ClearInkBookLists();
    return sc::SyncAll(progress) == 0 ? 0 : 16;
  });
}

// Caches are cleared even when the library is null and 16 is returned.
int32_t SyncOne(const char* library, TNProgressProc progress) {
  return Guarded<int32_t>(16, [&] {
    ClearStatuses();
    ClearInkBookLists();
    if (!library) return 16;
    switch (sc::SyncOne(library, progress)) {
      case 0: return 0;
      case -3: return 15;
      case -2: return 14;
      default: return 16;
    }
  });
}

// If the refresh fails the list is empty, so every index returns 10.
int32_t Library(int32_t index, char* text, int32_t length) {
  return Guarded<int32_t>(16, [&]() -> int32_t {
    auto& s = Service();
    if (Stale()) RefreshStatuses();
    if (index < 0 || static_cast<std::size_t>(index) >= s.statuses.size()) return 10;
    const auto& l = s.statuses[static_cast<std::size_t>(index)];
    CopyText(l.name, text, length);
    switch (l.status) {
      case 0: return 0;
      case 1: return 7;
      case 2: return 9;
      case 3: return 8;
      default: return 16;
    }
  });
}

// Maps the evaluation to a status: {0,0} or {0,1} give 0, {0,2} gives 7, {9,3} gives 9, and {16,3}
// gives 16. Texts are fetched in English and translated, and a notification is sent only when the
// status differs from the last one reported.
int32_t ConnectionStatus(char* shortText, int32_t shortLength, char* longText, int32_t longLength, int32_t* level,
                         PIBool reuse) {
  return Guarded<int32_t>(16, [&] {
    Evaluation e = EvaluateLibraryStatus(reuse != 0);
    int32_t status = 16;
    if ((e.code == 0 || e.code == 2) && e.level != 2) status = 0;
    else if (e.code == 0 || e.code == 2 || e.code == 1) status = 7;
    else if (e.code == 4 || e.code == 5) status = 5;
    else if (e.code == 6) status = 6;
    else if (e.code == 9) status = 9;
    // The texts are the service client's status table, translated here.
    int textLevel = 2;
    char shortEnglish[256] = "", longEnglish[512] = "";
    Tintora_Get_ConnectionStatusTexts(status, &textLevel, shortEnglish, sizeof shortEnglish, longEnglish,
                                      sizeof longEnglish);
    CopyText(Translate(shortEnglish), shortText, shortLength);
    CopyText(Translate(longEnglish), longText, longLength);
    if (level) *level = textLevel;
    auto& s = Service();
    if (status != s.lastStatus) {
      s.lastStatus = status;
      if (auto* n = HostSuite<PINotifierSuite>(kPINotifierSuite); n && n->Notify) n->Notify(kTNConnStatNotifier, nullptr);
    }
    return status;
  });
}

}  // namespace

// Clears the status cache only. The ink-book lists have their own clearing call.
void ClearServiceCaches() { ClearStatuses(); }

// The initialisers must follow TNServiceSuite's declaration order, because SlotsOf copies the
// struct's bytes in that order.
std::vector<TNSlot> ServiceSlots() {
  const TNServiceSuite suite = {.Connect = &Connect,
                                .Disconnect = &Disconnect,
                                .Reserved = &Reserved,
                                .LibraryLevel = &LibraryLevel,
                                .ClearCache = &ClearCache,
                                .SyncAll = &SyncAll,
                                .SyncOne = &SyncOne,
                                .Library = &Library,
                                .ConnectionStatus = &ConnectionStatus};
  return SlotsOf(suite);
}

}  // namespace host
