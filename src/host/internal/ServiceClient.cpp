#include "host/internal/ServiceClient.h"

#include <charconv>
#include <string>
#include <type_traits>

#include "host/internal/InkEngine.h"
#include "service/Tintora.h"

namespace host::service_client {

namespace {

static_assert(std::is_same_v<TNProgressProc, Tintora_Progress>, "the suite's progress callback goes to the client as is");

// Successful logins not yet ended by this module. The client's own count can be
// lower (a changed login starts afresh at one); extra ends are harmless there.
int& Logins() {
  static int count = 0;
  return count;
}

struct Proxy {
  std::string host, user, password;
  std::uint16_t port = 0;
};

// "[user[:password]@]host[:port]"; a port that is not a number from 1 to
// 65535 counts as none.
Proxy SplitProxy(const char* text) {
  Proxy p;
  std::string s = text ? text : "";
  if (auto at = s.rfind('@'); at != std::string::npos) {
    std::string credentials = s.substr(0, at);
    s.erase(0, at + 1);
    auto colon = credentials.find(':');
    p.user = credentials.substr(0, colon);
    if (colon != std::string::npos) p.password = credentials.substr(colon + 1);
  }
  p.host = s;
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return p;
  unsigned value = 0;
  const char* first = s.data() + colon + 1;
  const char* last = s.data() + s.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && end == last && value >= 1 && value <= 65535) p.port = static_cast<std::uint16_t>(value);
  p.host.resize(colon);
  return p;
}

}  // namespace

int32_t Init(const Login& login, int32_t*) {
  Proxy proxy = SplitProxy(login.proxy);
  int rc = Tintora_Init(InkContext(), login.user ? login.user : "", login.password ? login.password : "",
                        login.server ? login.server : "", login.application ? login.application : "",
                        proxy.host.c_str(), proxy.port, proxy.user.c_str(), proxy.password.c_str(), false);
  // -7 (another user than the last one) still leaves the client logged in.
  if (rc == 0 || rc == -7) ++Logins();
  return rc;
}

int32_t End() {
  if (Logins() > 0) --Logins();
  return Tintora_End();
}

int32_t BeginCount() { return Logins(); }

int32_t LibraryStatuses(std::vector<LibraryStatus>* statuses) {
  if (statuses) statuses->clear();
  if (!Tintora_LoggedIn()) return -1;
  std::vector<std::string> names;
  std::vector<int> states;
  int rc = Tintora_Get_SyncStatusOfLibraries(names, states);
  if (rc != 0) return rc;
  if (statuses) {
    for (std::size_t i = 0; i < names.size() && i < states.size(); ++i) statuses->push_back({names[i], states[i]});
  }
  return 0;
}

int32_t ListLibraries() {
  std::vector<std::string> names, ids, created, modified;
  std::vector<int> revisions, statuses;
  return Tintora_Get_LibraryNamesAndIDs(names, ids, created, modified, revisions, statuses);
}

// The module's own ink database: the cache can be cleared without a login.
int32_t ClearCache() { return Tintora_Clear_Cache(1, InkContext()); }

int32_t SyncAll(TNProgressProc progress) { return Tintora_SyncAllLibraries(progress, true); }

int32_t SyncOne(const char* library, TNProgressProc progress) {
  if (!library) return -1;
  return Tintora_SyncOneLibrary(library, progress, true);
}

bool Begun() { return BeginCount() > 0; }

}  // namespace host::service_client
