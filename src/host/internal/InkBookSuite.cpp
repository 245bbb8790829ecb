// "TN InkBook Suite": ink books as host swatches.
#include <vector>

#include "host/internal/HostAccess.h"
#include "host/internal/Publisher.h"

namespace host {

namespace {
const TNSlot* g_table = nullptr;
int32_t Empty() { return 0; }
}  // namespace

const TNSlot* InkBookTable() { return g_table; }
void SetInkBookTable(const TNSlot* table) { g_table = table; }
void ClearInkBookLists() {}

std::vector<TNSlot> InkBookSlots() { return std::vector<TNSlot>(kTNInkBookSuiteSlots, Slot(&Empty)); }

}  // namespace host
