#include "CMS/internal/resfile.h"

namespace cms_internal {

namespace {
std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}
}  // namespace

bool ParseRes(std::string_view text, std::vector<ResTopic>& topics, int& errorLine) {
  topics.clear();
  topics.push_back({"_internal_", {}});
  int line = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    std::string l = Trim(text.substr(pos, e - pos));
    pos = e + 1;
    ++line;
    if (l.empty() || l[0] == ';' || l[0] == '#') {
      if (e == text.size()) break;
      continue;
    }
    if (l[0] == '[') {
      const std::size_t close = l.find(']');
      if (close == std::string::npos) {
        errorLine = line;
        return false;
      }
      std::string rest = Trim(std::string_view(l).substr(close + 1));
      if (!rest.empty() && rest[0] != ';' && rest[0] != '#') {
        errorLine = line;
        return false;
      }
      topics.push_back({Trim(std::string_view(l).substr(1, close - 1)), {}});
    } else {
      const std::size_t sep = l.find_first_of("=:");
      const std::size_t bad = l.find_first_of("[];#");
      if (sep == std::string::npos || (bad != std::string::npos && bad < sep) || sep == 0) {
        errorLine = line;
        return false;
      }
      std::string name = Trim(std::string_view(l).substr(0, sep));
      std::string value = Trim(std::string_view(l).substr(sep + 1));
      if (!value.empty() && value[0] == '"') {
        const std::size_t q = value.find('"', 1);
        if (q != std::string::npos) value = value.substr(0, q + 1);
      } else {
        const std::size_t c = value.find_first_of(";#");
        if (c != std::string::npos) value = Trim(std::string_view(value).substr(0, c));
      }
      topics.back().items.emplace_back(std::move(name), std::move(value));
    }
    if (e == text.size()) break;
  }
  return true;
}

std::string FormatRes(const std::vector<ResTopic>& topics) {
  std::string out;
  for (const auto& t : topics) {
    if (t.name != "_internal_") out += "[" + t.name + "]\n";
    for (const auto& [k, v] : t.items) {
      out += k + "=";
      if (!v.empty()) out += "\t" + v;
      out += "\n";
    }
  }
  return out;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace cms_internal
