// Host suites for the module's own code: the per-message suites of the
// plug-in object, and a scope that holds them for a call that arrives from a
// sibling plug-in or the host outside any message of this module.
#pragma once

#include <source_location>

#include "REUSE/guard.h"
#include "host/VoskPlugin.h"
#include "host/internal/ModuleState.h"

namespace host {

template <class T>
const T* HostSuite(const char* name) {
  VoskPlugin* p = State().plugin;
  return p ? p->Suites().Suite<T>(name) : nullptr;
}

class SuiteScope {
 public:
  SuiteScope() : plugin_(State().plugin) {
    if (plugin_) plugin_->Suites().AcquireAll();
  }
  ~SuiteScope() {
    if (plugin_) plugin_->Suites().ReleaseAll();
  }
  SuiteScope(const SuiteScope&) = delete;
  SuiteScope& operator=(const SuiteScope&) = delete;

 private:
  VoskPlugin* plugin_;
};

// Runs a suite function's work with the host suites held, at the suite's
// boundary: an exception is reported as an error of the calling function
// and becomes `failure`.
template <class R, class F>
R Guarded(R failure, F&& fn, std::source_location where = std::source_location::current()) noexcept {
  return km::Guard(where.function_name(), failure, [&]() -> R {
    SuiteScope scope;
    return fn();
  });
}
template <class F>
void GuardedVoid(F&& fn, std::source_location where = std::source_location::current()) noexcept {
  km::GuardVoid(where.function_name(), [&] {
    SuiteScope scope;
    fn();
  });
}

}  // namespace host
