// Host suites for the module's own code: the per-message suites of the
// plug-in object, and a scope that holds them for a call that arrives from a
// sibling plug-in or the host outside any message of this module.
#pragma once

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

// Runs `fn` with the host suites held; any exception becomes `failure`.
template <class R, class F>
R Guarded(R failure, F&& fn) noexcept {
  try {
    SuiteScope scope;
    return fn();
  } catch (...) {
    return failure;
  }
}
template <class F>
void GuardedVoid(F&& fn) noexcept {
  try {
    SuiteScope scope;
    fn();
  } catch (...) {
  }
}

}  // namespace host
