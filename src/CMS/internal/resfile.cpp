/*
 * Converts between the resource database's text form and plain lists of topics and items. ParseRes
 * opens an in-memory database on the text and copies each topic's entry items in order. FormatRes
 * builds a fresh memory file topic by topic and returns its text. The internal topic travels under
 * the name "_internal_": it is read back into that name and written into the new file's first
 * topic, not added as a new one.
 */
#include "CMS/internal/resfile.h"

#include "REUSE/rdb.h"

namespace cms_internal {

bool ParseRes(std::string_view text, std::vector<ResTopic>& topics, int& errorLine) {
  topics.clear();
  errorLine = 0;
  // Topics and items are cleared first, so a failed parse leaves them empty.
  auto db = km::rdb::Database::Open();
  if (!db || db.OpenMemory(text) == 0) return false;  // the reader reported the line
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    ResTopic rt{t->IsInternal() ? std::string("_internal_") : t->Name(), {}};
    // Only entry items are kept; other item kinds are dropped, so FormatRes cannot write them
    // back.
    for (const auto& item : t->Items())
      if (item.Kind() == km::rdb::kItemEntry) rt.items.emplace_back(item.Name(), item.Value());
    topics.push_back(std::move(rt));
  }
  return true;
}

std::optional<std::string> FormatRes(const std::vector<ResTopic>& topics) {
  auto db = km::rdb::Database::Open();
  if (!db || db.CreateMemoryFile() == 0) return std::nullopt;
  for (const auto& t : topics) {
    km::rdb::Topic* topic = t.name == "_internal_" ? db.FirstTopic(1) : db.AddTopic(1, t.name);
    if (!topic) return std::nullopt;
    for (const auto& [k, v] : t.items)
      if (!db.AddItem(topic, k, v)) return std::nullopt;
  }
  return db.FileText(1);
}

std::string Unquote(const std::string& v) { return km::rdb::Unquote(v); }

}  // namespace cms_internal
