#include "host/internal/Publisher.h"

#include <algorithm>
#include <cstring>

#include "host/internal/HostAccess.h"

namespace host {

void CopyOut(std::string_view text, char* out, std::size_t size) {
  if (!out || size == 0) return;
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

SuitePublisher::SuitePublisher(HostPlugin* plugin, const char* name, int32_t apiVersion, int32_t internalVersion,
                               const char* blockName, const std::vector<TNSlot>& slots) {
  if (!plugin) return;
  auto* blocks = plugin->Suites().Suite<PIBlocksSuite>(kPIBlocksSuite);
  auto* suites = plugin->Suites().Suite<PISuitesSuite>(kPISuitesSuite);
  if (!blocks || !blocks->AllocateBlock) return;
  void* block = nullptr;
  std::size_t bytes = slots.size() * sizeof(TNSlot);
  if (blocks->AllocateBlock(bytes, blockName, &block) != 0 || !block) return;
  table_ = static_cast<TNSlot*>(block);
  std::memcpy(static_cast<void*>(table_), slots.data(), bytes);
  // The host's answer is not needed: a refused suite is simply not there.
  if (suites && suites->AddSuite)
    suites->AddSuite(plugin->PluginRef(), name, apiVersion, internalVersion, table_, &ref_);
}

SuitePublisher::~SuitePublisher() = default;  // the host owns the block until it unloads the module

}  // namespace host
