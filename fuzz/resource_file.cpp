// Resource files: parse, look every topic and item up through the typed
// reads, and write back; the text written must read back to the same text.
#include <cstdint>
#include <string>

#include "REUSE/rdb.h"
#include "fuzz_support.h"

namespace {

void LookUp(km::rdb::Database& db, const std::string& topic, const std::string& item) {
  double d;
  int i;
  char small[8], large[4096];
  (void)db.ReadDouble(topic, item, &d);
  (void)db.ReadInt(topic, item, &i);
  (void)db.ReadString(topic, item, small, sizeof small);
  (void)db.ReadString(topic, item, large, sizeof large);
  (void)db.ReadRaw(topic, item, small, sizeof small);
  (void)db.GetUnquoted(topic, item);
  if (db.FindTopic(topic)) (void)db.FindItem(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  km::rdb::Database db = km::rdb::Database::Open();
  if (db.OpenMemory(fuzz::Text(data, size)) != 1) return 0;
  for (km::rdb::CaseMode mode : {km::rdb::CASE_EXACT, km::rdb::CASE_FREE}) {
    db.SetCaseMode(mode);
    for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1))
      for (const km::rdb::Item& it : t->Items()) LookUp(db, t->Name(), it.Name());
  }
  auto written = db.FileText(1);
  FUZZ_CHECK(written.has_value());
  km::rdb::Database again = km::rdb::Database::Open();
  FUZZ_CHECK(again.OpenMemory(*written) == 1);
  FUZZ_CHECK(again.FileText(1) == written);
  // A changed value that the writer accepts reads back as given.
  db.SetCaseMode(km::rdb::CASE_EXACT);
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    if (t->Items().empty() || t->Items().front().Kind() != km::rdb::kItemEntry) continue;
    const std::string topic = t->Name(), item = t->Items().front().Name();
    const std::string value = "changed; \"" + item + "\"";
    if (auto quoted = km::rdb::Quote(value); quoted && db.SetString(topic, item, *quoted)) {
      km::rdb::Database back = km::rdb::Database::Open();
      FUZZ_CHECK(back.OpenMemory(*db.FileText(1)) == 1);
      FUZZ_CHECK(back.GetUnquoted(topic, item) == db.GetUnquoted(topic, item));
    }
    break;
  }
  return 0;
}
