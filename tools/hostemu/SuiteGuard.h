// The emulator's suite functions: reach the current host, and let no
// exception back into the plug-in that called. The emulator stands for the
// host, so what reached the boundary becomes the host's error code, not a
// report on the engine's message channel.
#pragma once

#include "REUSE/guard.h"
#include "hostemu/Host.h"

namespace hostemu {

template <class F>
PIErr Guard(F f) {
  Host* h = Host::Current();
  if (!h) return kPICantErr;
  return km::Guard("host emulator", PIErr(kPICantErr), [&]() -> PIErr { return f(*h); },
                   [](const char*, const char* what) {
                     return what == km::kNoMemory ? PIErr(kPIOutOfMemoryErr) : PIErr(kPICantErr);
                   });
}

template <class T, class F>
T GuardValue(T fallback, F f) {
  Host* h = Host::Current();
  if (!h) return fallback;
  return km::Guard("host emulator", fallback, [&]() -> T { return f(*h); }, [](const char*, const char*) {});
}

}  // namespace hostemu
