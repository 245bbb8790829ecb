#include "resources.h"

#include "REUSE/files.h"
#include "REUSE/names.h"

namespace emulator {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Collapses runs of blanks into one space and drops blanks at both ends.
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (IsBlank(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

const std::string* ResTopic::Find(const std::string& item) const {
  for (const auto& [name, value] : items)
    if (km::EqualsNoCase(name, item)) return &value;
  return nullptr;
}

bool ReadResourceTopics(const std::string& path, std::vector<ResTopic>& topics, std::string& error) {
  auto text = km::ReadFile(path);
  if (!text) {
    error = "cannot read " + path;
    return false;
  }
  topics.clear();
  ResTopic* current = nullptr;
  std::size_t pos = 0;
  for (int lineNo = 1; pos <= text->size(); ++lineNo) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#' || line[i] == ';') continue;
    auto fail = [&] {
      error = path + ": syntax error at line " + std::to_string(lineNo);
      return false;
    };
    if (line[i] == '[') {
      std::size_t close = line.find(']', i);
      if (close == std::string::npos) return fail();
      std::string name = Squeeze(line.substr(i + 1, close - i - 1));
      if (name.empty() || name.find_first_of("[#;") != std::string::npos) return fail();
      topics.push_back({name, {}});
      current = &topics.back();
      continue;
    }
    std::size_t sep = line.find_first_of("=:", i);
    if (sep == std::string::npos || line[i] == '=' || line[i] == ':' || line[i] == ']') return fail();
    std::string name = Squeeze(line.substr(i, sep - i));
    std::size_t v = sep + 1;
    while (v < line.size() && IsBlank(line[v])) ++v;
    std::string value;
    if (v < line.size() && line[v] == '"') {
      std::size_t close = line.find('"', v + 1);
      if (close == std::string::npos) return fail();
      value = line.substr(v + 1, close - v - 1);
    } else {
      std::size_t stop = line.find_first_of("#;", v);
      value = Squeeze(line.substr(v, stop == std::string::npos ? std::string::npos : stop - v));
    }
    if (current) current->items.emplace_back(name, value);
  }
  return true;
}

}  // namespace emulator
