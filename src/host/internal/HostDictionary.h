// A host dictionary held for the module's own code: the current document's
// dictionary or a record inside it, released when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include "host/PluginAPI.h"

namespace host {

class HostDictionary {
 public:
  HostDictionary() = default;
  // Takes over a reference the host handed out.
  HostDictionary(const PIDictionarySuite* suite, PIDictionaryRef ref) : s_(suite), r_(ref) {}
  // The dictionary of a document; empty for none.
  static HostDictionary OfDocument(PIDocumentHandle document);
  static HostDictionary OfCurrentDocument();
  HostDictionary(HostDictionary&& o) noexcept : s_(o.s_), r_(o.r_) { o.r_ = nullptr; }
  HostDictionary& operator=(HostDictionary&& o) noexcept;
  HostDictionary(const HostDictionary&) = delete;
  HostDictionary& operator=(const HostDictionary&) = delete;
  ~HostDictionary();

  explicit operator bool() const { return r_ != nullptr; }
  PIDictionaryRef get() const { return r_; }
  const PIDictionarySuite* Suite() const { return s_; }

  // False when the key is missing or not an integer (`type` receives the entry's type).
  bool GetInt(const char* key, int32_t* value, int32_t* type = nullptr) const;
  void SetInt(const char* key, int32_t value) const;
  std::string String(const char* key) const;  // empty when missing
  void SetString(const char* key, const std::string& value) const;
  std::u16string Unicode(const char* key) const;  // empty when missing
  void SetUnicode(const char* key, const std::string& utf8) const;
  void Delete(const char* key) const;

 private:
  const PIDictionarySuite* s_ = nullptr;
  PIDictionaryRef r_ = nullptr;
};

}  // namespace host
