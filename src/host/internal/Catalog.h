// Translation catalogs: English texts and their translations, one file per
// catalog in a language folder.
//
// File format (UTF-8): pairs of lines "en: <English text>" and
// "tr: <translation>"; "#" starts a comment line, blank lines are ignored.
// Escapes in both texts: \n, \t and \\.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host {

inline constexpr const char* kCatalogExtension = ".cat";

class Catalogs {
 public:
  // Parses a catalog and adds its pairs (later catalogs win); false with
  // `error` set when the text is malformed (nothing is added then).
  bool Add(std::string_view text, std::string* error = nullptr);
  // Reads and adds a catalog file; a missing file is not an error.
  bool LoadFile(const std::string& path, std::string* error = nullptr);
  std::optional<std::string> Find(std::string_view english) const;
  std::size_t Size() const { return map_.size(); }
  void Clear() { map_.clear(); }

 private:
  std::map<std::string, std::string, std::less<>> map_;
};

}  // namespace host
