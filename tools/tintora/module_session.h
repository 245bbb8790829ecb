// The emulated application with the VoskKernel module started in it, the way
// a sibling plug-in finds it: commands acquire the module's suites and call
// their slots. Shut down on leaving.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cli.h"
#include "host/TintoraSuites.h"
#include "hostemu/Host.h"

namespace cli {

class ModuleSession {
 public:
  explicit ModuleSession(const Context& c);
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  hostemu::Host& host() { return *host_; }
  // The suite's table, acquired once and released with the session; throws
  // Failure when the module does not publish it.
  const TNSlot* Suite(const char* name, int32_t version);
  // The same laid out slot by slot (TNServiceSuite, TNInkBookSuite, ...).
  template <class Table>
  const Table& Suite(const char* name, int32_t version) {
    return *reinterpret_cast<const Table*>(Suite(name, version));
  }

  hostemu::Document* Open(const std::string& file);
  void Save(hostemu::Document* d, const std::string& file);

 private:
  std::unique_ptr<hostemu::Host> host_;
  std::map<std::string, std::pair<int32_t, const TNSlot*>> held_;
};

}  // namespace cli
