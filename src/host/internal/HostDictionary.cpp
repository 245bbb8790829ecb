/*
 * Wraps one host dictionary reference together with the dictionary suite that serves it. The
 * factories fetch a document's dictionary through the document suite. Every reader first turns the
 * key into a PIDictKey and checks IsKnown, so a missing key gives false or an empty string rather
 * than a host error. The destructor releases the reference, and the move operations hand it on, so
 * exactly one object releases each reference it holds.
 */
#include "host/internal/HostDictionary.h"

#include <utility>

#include "host/internal/HostAccess.h"

namespace host {

HostDictionary HostDictionary::OfDocument(PIDocumentHandle document) {
  auto* docs = HostSuite<PIDocumentSuite>(kPIDocumentSuite);
  auto* dict = HostSuite<PIDictionarySuite>(kPIDictionarySuite);
  PIDictionaryRef r = nullptr;
  // Any missing suite, missing GetDictionary function, failed call or null document gives an empty
  // object, which tests false.
  if (!docs || !dict || !document || !docs->GetDictionary || docs->GetDictionary(document, &r) != 0 || !r) return {};
  return HostDictionary(dict, r);
}

HostDictionary HostDictionary::OfCurrentDocument() {
  auto* docs = HostSuite<PIDocumentSuite>(kPIDocumentSuite);
  PIDocumentHandle d = nullptr;
  // Only a failed lookup stops here; a null current document is turned into an empty object by
  // OfDocument.
  if (!docs || !docs->GetCurrentDocument || docs->GetCurrentDocument(&d) != 0) return {};
  return OfDocument(d);
}

// Swapping, instead of releasing first, gives this object's old reference to `o`, whose destructor
// then releases it.
HostDictionary& HostDictionary::operator=(HostDictionary&& o) noexcept {
  std::swap(s_, o.s_);
  std::swap(r_, o.r_);
  return *this;
}

HostDictionary::~HostDictionary() {
  if (r_ && s_->Release) s_->Release(r_);
}

bool HostDictionary::GetInt(const char* key, int32_t* value, int32_t* type) const {
  // Key may yield no key for a name; every accessor treats that the same as a missing entry.
  PIDictKey k = s_->Key(key);
  if (!k || !s_->IsKnown(r_, k)) return false;
  // The type is read only when the caller asks for it, and a failure to read it counts as a failed
  // get.
  if (type && s_->GetEntryType(r_, k, type) != 0) return false;
  return s_->GetIntegerEntry(r_, k, value) == 0;
}

void HostDictionary::SetInt(const char* key, int32_t value) const {
  if (PIDictKey k = s_->Key(key)) s_->SetIntegerEntry(r_, k, value);
}

std::string HostDictionary::String(const char* key) const {
  const char* v = nullptr;
  PIDictKey k = s_->Key(key);
  if (k && s_->IsKnown(r_, k) && s_->GetStringEntry(r_, k, &v) == 0 && v) return v;
  return {};
}

void HostDictionary::SetString(const char* key, const std::string& value) const {
  if (PIDictKey k = s_->Key(key)) s_->SetStringEntry(r_, k, value.c_str());
}

std::u16string HostDictionary::Unicode(const char* key) const {
  auto* us = HostSuite<PIUnicodeStringSuite>(kPIUnicodeStringSuite);
  PIDictKey k = s_->Key(key);
  if (!us || !k || !s_->IsKnown(r_, k)) return {};
  PIUnicodeStringRef str = nullptr;
  // The string object is created empty only as a container that GetUnicodeStringEntry fills; it is
  // disposed on every path after creation.
  if (us->NewFromUTF8("", &str) != 0 || !str) return {};
  std::u16string out;
  const uint16_t* text = nullptr;
  size_t len = 0;
  if (s_->GetUnicodeStringEntry(r_, k, str) == 0 && us->GetUTF16(str, &text, &len) == 0 && text)
    out.assign(reinterpret_cast<const char16_t*>(text), len);
  us->Dispose(str);
  return out;
}

void HostDictionary::SetUnicode(const char* key, const std::string& utf8) const {
  auto* us = HostSuite<PIUnicodeStringSuite>(kPIUnicodeStringSuite);
  PIDictKey k = s_->Key(key);
  if (!us || !k) return;
  PIUnicodeStringRef str = nullptr;
  if (us->NewFromUTF8(utf8.c_str(), &str) != 0 || !str) return;
  s_->SetUnicodeStringEntry(r_, k, str);
  us->Dispose(str);
}

void HostDictionary::Delete(const char* key) const {
  if (PIDictKey k = s_->Key(key); k && s_->IsKnown(r_, k)) s_->DeleteEntry(r_, k);
}

}  // namespace host
