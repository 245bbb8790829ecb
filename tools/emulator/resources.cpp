#include "resources.h"

#include "REUSE/names.h"
#include "REUSE/rdb.h"

namespace emulator {

const std::string* ResTopic::Find(const std::string& item) const {
  for (const auto& [name, value] : items)
    if (km::EqualsNoCase(name, item)) return &value;
  return nullptr;
}

bool ReadResourceTopics(const std::string& path, std::vector<ResTopic>& topics, std::string& error) {
  topics.clear();
  km::rdb::Database db = km::rdb::Database::Open();
  if (!db || !db.SetCaseMode(km::rdb::CASE_FREE) || db.OpenFile(path) != 1) {
    // A syntax error has been reported with its line on the message channel.
    error = "cannot read the resource file " + path;
    return false;
  }
  for (km::rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
    if (t->IsInternal()) continue;
    ResTopic topic{t->Name(), {}};
    for (const km::rdb::Item& item : t->Items())
      // Quoted values may also hold "%hh" bytes: any library name can be written.
      if (item.Kind() == km::rdb::kItemEntry) topic.items.emplace_back(item.Name(), km::rdb::DecodeText(item.Value()));
    topics.push_back(std::move(topic));
  }
  return true;
}

}  // namespace emulator
