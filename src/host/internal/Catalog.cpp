/*
 * Parses catalog text of "en:" and "tr:" line pairs into an English-to-translation map, checking
 * the whole text before storing anything. LoadFile reads a file, hands it to Add and prefixes any
 * error with the path. Find looks a translation up by its English text.
 */
#include "host/internal/Catalog.h"

#include <vector>

#include "REUSE/files.h"
#include "platform/platform.h"

namespace host {

namespace {

// Copies in to out, turning a backslash followed by n, t or another backslash into newline, tab or
// backslash. A lone trailing backslash or any other escaped character yields false.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool Catalogs::Add(std::string_view text, std::string* error) {
  // Pairs are collected here and copied into map_ only after the whole text parses, so a failure
  // leaves map_ unchanged.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> english;
  int lineNo = 0;
  auto fail = [&](const char* why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (!text.empty()) {
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A final line without a newline is still processed, and a CR before the newline is dropped,
    // so CRLF files parse the same.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string value;
    if (line.starts_with("en: ")) {
      if (english) return fail("\"en:\" without its \"tr:\"");
      if (!Unescape(line.substr(4), value)) return fail("bad escape");
      english = std::move(value);
    } else if (line.starts_with("tr: ") || line == "tr:") {
      if (!english) return fail("\"tr:\" without its \"en:\"");
      if (!Unescape(line.size() > 4 ? line.substr(4) : std::string_view(), value)) return fail("bad escape");
      pairs.emplace_back(std::move(*english), std::move(value));
      english.reset();
    } else {
      return fail("expected \"en: \" or \"tr: \"");
    }
  }
  if (english) return fail("\"en:\" without its \"tr:\"");
  // Later duplicates overwrite earlier ones, within one text and across calls.
  for (auto& [en, tr] : pairs)
    if (!tr.empty()) map_[en] = tr;  // an empty translation keeps the English text
  return true;
}

bool Catalogs::LoadFile(const std::string& path, std::string* error) {
  // A missing file returns true without touching error.
  if (!platform::PathExists(path)) return true;
  auto text = km::ReadFile(path);
  if (!text) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  if (!Add(*text, error)) {
    // The message from Add already names the line, so the result reads as path, then line number,
    // then reason.
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

// The transparent comparator lets the string_view be looked up without building a std::string key.
std::optional<std::string> Catalogs::Find(std::string_view english) const {
  auto it = map_.find(english);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

}  // namespace host
