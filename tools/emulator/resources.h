// The emulator's view of a resource file: topics with their items, in file order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace emulator {

struct ResTopic {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;  // name, value (quotes removed)
  // Value of the first item named `item` (ASCII case ignored); nullptr when absent.
  const std::string* Find(const std::string& item) const;
};

// Reads a resource file; false with `error` set when it cannot be read or parsed.
bool ReadResourceTopics(const std::string& path, std::vector<ResTopic>& topics, std::string& error);

}  // namespace emulator
