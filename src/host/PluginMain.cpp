// The module's entry point: admission tests, the plug-in object's life and
// message dispatch. Nothing may escape to the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "REUSE/guard.h"
#include "host/HostPlugin.h"
#include "host/Module.h"
#include "host/VoskPlugin.h"
#include "host/internal/ModuleState.h"
#include "platform/platform.h"

namespace host {

namespace {

bool Eq(const PIBasicSuite* basic, const char* a, const char* b) { return HostStringsEqual(basic, a, b); }

// 0 when the host is the one this module is made for, else the error to answer.
PIErr CheckHostVersion(const PIBasicSuite* basic) {
  if (!basic || !basic->AcquireSuite || !basic->ReleaseSuite) return kPISuiteNotFoundErr;
  const void* p = nullptr;
  PIErr err = basic->AcquireSuite(kPIRuntimeSuite, kPIRuntimeSuiteVersion, &p);
  if (err != 0) return err;
  if (!p) return kPISuiteNotFoundErr;
  auto* runtime = static_cast<const PIRuntimeSuite*>(p);
  int32_t major = 0;
  if (!runtime->GetAppMajorVersion || runtime->GetAppMajorVersion(&major) != 0) major = 0;
  basic->ReleaseSuite(kPIRuntimeSuite, kPIRuntimeSuiteVersion);
  char text[32];
  std::snprintf(text, sizeof text, "0x%d000001", major);
  unsigned long long version = std::strtoull(text, nullptr, 16);
  return version == 0x24000001ULL ? 0 : kPISuiteNotFoundErr;
}

void DestroyPlugin() {
  auto& s = State();
  delete s.plugin;
  s.plugin = nullptr;
}

PIErr Main(const char* caller, const char* selector, void* message) {
  auto* data = static_cast<PIMessageData*>(message);
  if (!data) return kPIBadParameterErr;
  auto& s = State();
  s.basic = data->basic;
  const PIBasicSuite* basic = data->basic;

  if (!s.plugin && data->check == kPIMessageCheck && Eq(basic, caller, kPIInterfaceCaller) &&
      Eq(basic, selector, kPIStartupSelector)) {
    if (platform::IsControlKeyDown()) return -1;
    if (PIErr err = CheckHostVersion(basic); err != 0) return err;
    s.plugin = new VoskPlugin(data);
    if (PIErr err = s.plugin->StartupError(); err != 0) {
      DestroyPlugin();
      return err;
    }
  }

  PIErr result = 0;
  if (s.plugin && !s.destroyPending) {
    struct Depth {
      int& d;
      explicit Depth(int& x) : d(x) { ++d; }
      ~Depth() { --d; }
    } depth(s.dispatchDepth);
    result = s.plugin->Dispatch(caller, selector, message);
  }

  if (s.plugin && Eq(basic, caller, kPIInterfaceCaller) && Eq(basic, selector, kPIShutdownSelector))
    s.destroyPending = true;
  // A shut-down that arrives inside another message of the plug-in object
  // waits for that message to end: the object is still in use there.
  if (s.destroyPending && s.dispatchDepth == 0) {
    s.destroyPending = false;
    DestroyPlugin();
    ReleaseDirectSuites();
  }
  return result;
}

}  // namespace

}  // namespace host

extern "C" PIErr PluginMain(const char* caller, const char* selector, void* message) {
  return km::Guard("PluginMain", PIErr(kPICantErr), [&] { return host::Main(caller, selector, message); },
                   [](const char* call, const char* what) {
                     km::ReportEscaped(call);
                     return what == km::kNoMemory ? PIErr(kPIOutOfMemoryErr) : PIErr(kPICantErr);
                   });
}
