// The process-wide state of the service client and its log channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "CMS/TIDB.h"
#include "REUSE/guard.h"
#include "service/Tintora.h"
#include "service/rest.h"

namespace Tintora::detail {

struct ServiceState {
  std::uint32_t loginCount = 0;
  std::unique_ptr<Session> session;
  TIDB_Context ctx;
  std::string lastUser;
  std::string passwordDigest;  // never the clear password
  std::string serverUrl;
  std::string proxyHost;
  std::string proxyUser;
  std::string proxyPasswordDigest;
  std::uint16_t proxyPort = 0;
  Tintora_LogHook logHook = nullptr;
  std::FILE* logOutput = stdout;
  int debugLevel = -1;  // -1: not read yet
  int lastStatus = -1;
  Tintora_StatusNotifier notifier = nullptr;
  Tintora_Timings timings;
};

ServiceState& State();

void Log(int level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
void Error(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
bool LogLevelOn(int level) noexcept;

// The boundary of a Tintora_ call: what reached it goes to the error log.
template <class R, class F>
R Guarded(const char* call, R failure, F&& fn) noexcept {
  return km::Guard(call, failure, std::forward<F>(fn),
                   [](const char* c, const char* what) { Error("%s : %s", c, what); });
}
// The same with the call's own words for the log.
template <class R, class F, class G>
R Guarded(const char* call, R failure, F&& fn, G&& onFailure) noexcept {
  return km::Guard(call, failure, std::forward<F>(fn), std::forward<G>(onFailure));
}

}  // namespace Tintora::detail
