// The emulator's suite functions: reach the current host, and let no
// exception back into the plug-in that called.
#pragma once

#include <new>

#include "hostemu/Host.h"

namespace hostemu {

template <class F>
PIErr Guard(F f) {
  Host* h = Host::Current();
  if (!h) return kPICantErr;
  try {
    return f(*h);
  } catch (const std::bad_alloc&) {
    return kPIOutOfMemoryErr;
  } catch (...) {
    return kPICantErr;
  }
}

template <class T, class F>
T GuardValue(T fallback, F f) {
  Host* h = Host::Current();
  if (!h) return fallback;
  try {
    return f(*h);
  } catch (...) {
    return fallback;
  }
}

}  // namespace hostemu
