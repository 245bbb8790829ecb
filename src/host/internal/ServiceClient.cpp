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
int& Begun() {
  static int count = 0;
  return count;
}

// "host" or "host:port"; a port that is not a number from 1 to 65535 counts as none.
void SplitProxy(const char* proxy, std::string* host, std::uint16_t* port) {
  host->assign(proxy ? proxy : "");
  *port = 0;
  auto colon = host->rfind(':');
  if (colon == std::string::npos) return;
  unsigned value = 0;
  const char* first = host->data() + colon + 1;
  const char* last = host->data() + host->size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && end == last && value >= 1 && value <= 65535) *port = static_cast<std::uint16_t>(value);
  host->resize(colon);
}

}  // namespace

int32_t Init(const Login& login, int32_t*) {
  std::string proxyHost;
  std::uint16_t proxyPort = 0;
  SplitProxy(login.proxy, &proxyHost, &proxyPort);
  int rc = Tintora_Init(InkContext(), login.user ? login.user : "", login.password ? login.password : "",
                        login.server ? login.server : "", login.application ? login.application : "",
                        proxyHost.c_str(), proxyPort, "", "", false);
  // -7 (another user than the last one) still leaves the client logged in.
  if (rc == 0 || rc == -7) ++Begun();
  return rc;
}

int32_t End() {
  if (Begun() > 0) --Begun();
  return Tintora_End();
}

int32_t BeginCount() { return Begun(); }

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

// The client's own context: nothing to clear while no login has given it one.
int32_t ClearCache() { return Tintora_Clear_Cache(1); }

int32_t SyncAll(TNProgressProc progress) { return Tintora_SyncAllLibraries(progress, true); }

int32_t SyncOne(const char* library, TNProgressProc progress) {
  if (!library) return -1;
  return Tintora_SyncOneLibrary(library, progress, true);
}

bool LocalBooksReadable() { return true; }

}  // namespace host::service_client
