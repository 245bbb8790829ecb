#include "host/internal/ServiceClient.h"

namespace host::service_client {

namespace {
constexpr int32_t kUnavailable = -1;
}

int32_t Init(const Login&, int32_t*) { return kUnavailable; }
int32_t End() { return 0; }
int32_t BeginCount() { return 0; }
int32_t LibraryStatuses(std::vector<LibraryStatus>* statuses) {
  if (statuses) statuses->clear();
  return kUnavailable;
}
int32_t ListLibraries() { return kUnavailable; }
int32_t ClearCache() { return kUnavailable; }
int32_t SyncAll(TNProgressProc) { return kUnavailable; }
int32_t SyncOne(const char*, TNProgressProc) { return kUnavailable; }
bool LocalBooksReadable() { return true; }

}  // namespace host::service_client
