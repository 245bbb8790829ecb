// Publication of one suite: a table block from the host, filled, registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <string_view>
#include <vector>

#include "host/HostPlugin.h"
#include "host/TintoraSuites.h"

namespace host {

class SuitePublisher {
 public:
  SuitePublisher(HostPlugin* plugin, const char* name, int32_t apiVersion, int32_t internalVersion, const char* blockName,
                 const std::vector<TNSlot>& slots);
  ~SuitePublisher();
  SuitePublisher(const SuitePublisher&) = delete;
  SuitePublisher& operator=(const SuitePublisher&) = delete;
  const TNSlot* Table() const { return table_; }

 private:
  TNSlot* table_ = nullptr;
  PISuiteRef ref_ = nullptr;
};

// Copies a text into a caller's buffer of `size` bytes: cut to fit, always
// ended; nothing for a null or empty buffer.
void CopyOut(std::string_view text, char* out, std::size_t size);

// A suite's table as the host block holds it: the struct's slots in order
// (TintoraSuites.h), each filled with a function of its declared signature.
template <class Suite>
std::vector<TNSlot> SlotsOf(const Suite& suite) {
  static_assert(std::is_standard_layout_v<Suite> && sizeof(Suite) % sizeof(TNSlot) == 0);
  std::vector<TNSlot> slots(sizeof(Suite) / sizeof(TNSlot));
  std::memcpy(static_cast<void*>(slots.data()), &suite, sizeof(Suite));
  return slots;
}

// A function in a slot that has no declared signature.
template <class F>
TNSlot Untyped(F f) {
  return reinterpret_cast<TNSlot>(f);
}

// Publishers of the module, in publication order; the lists of each slot
// table are in PublishedSuites.cpp, ServiceSuite.cpp and InkBookSuite.cpp.
std::vector<TNSlot> KernelSlots();
std::vector<TNSlot> ODLSlots();
std::vector<TNSlot> NotifierSlots();
std::vector<TNSlot> ServiceSlots();
std::vector<TNSlot> InkBookSlots();
std::vector<TNSlot> ChannelMappingSlots();

void ClearInkBookLists();
void ClearServiceCaches();

}  // namespace host
