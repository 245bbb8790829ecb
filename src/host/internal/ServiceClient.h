// The service client as the service suite reaches it: the `Tintora_` calls
// on the module's ink database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/TintoraSuites.h"

namespace host::service_client {

struct LibraryStatus {
  std::string name;
  int32_t status = 0;  // 0 up to date, 1 newer in the cloud, 2 not available, 3 in the cloud only
};

struct Login {
  const char* user = nullptr;
  const char* password = nullptr;
  const char* server = nullptr;
  const char* proxy = nullptr;  // "[user[:password]@]host[:port]"
  const char* application = nullptr;
};

// Each returns 0 or the client's negative code.
int32_t Init(const Login& login, int32_t* outputs);
int32_t End();
int32_t BeginCount();
int32_t LibraryStatuses(std::vector<LibraryStatus>* statuses);
int32_t ListLibraries();
int32_t ClearCache();
int32_t SyncAll(TNProgressProc progress);
int32_t SyncOne(const char* library, TNProgressProc progress);

// Whether the service connection has begun (the account's library books may be shown).
bool Begun();

}  // namespace host::service_client
