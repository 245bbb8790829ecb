// The host suites that the module's per-message acquisition knows.
#pragma once

#include <cstdint>
#include <span>

namespace host {

struct HostSuiteDef {
  const char* name;
  int32_t version;
};

std::span<const HostSuiteDef> HostSuiteTable();

}  // namespace host
