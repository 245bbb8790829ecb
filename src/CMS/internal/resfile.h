// The process database as plain topics and items, read and written through
// the resource database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cms_internal {

struct ResTopic {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;
  const std::string* Find(std::string_view key) const {
    for (const auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
};

// False on a syntax error (reported by the resource reader).
bool ParseRes(std::string_view text, std::vector<ResTopic>& topics, int& errorLine);
// Nothing when a topic or an item is refused: a partial text would replace
// the whole file.
std::optional<std::string> FormatRes(const std::vector<ResTopic>& topics);
// The value without its enclosing double quotes.
std::string Unquote(const std::string& v);

}  // namespace cms_internal
