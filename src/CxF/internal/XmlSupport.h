// Xerces-C plumbing shared by the CxF3 binding and the service extension:
// a locked-down DOM parse of an in-memory document, UTF-16 to UTF-8, number
// parsing straight from DOM text, and a tally of problems that reports each
// kind of problem once per document.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CxF/CxF3.h"

namespace cc::detail {

using XStr = std::u16string_view;

inline XStr View(const XMLCh* s) {
  return s ? XStr(s) : XStr();
}

// Keeps Xerces initialised for the life of the process (the library counts
// its initialisations, so a host that initialises it too is not disturbed).
void EnsureXerces();

// Appends the UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
void AppendUtf8(std::string& out, XStr text);
// Appends one code point (up to U+10FFFF) as UTF-8.
void AppendCodePoint(std::string& out, char32_t c);
std::string Utf8(const XMLCh* text);

// Appends `text` escaped for XML character data or attribute values.
void AppendEscaped(std::string& out, std::string_view text);

// One decimal number from (possibly padded) text; false for anything else,
// including infinities, NaN and values out of the double range.
bool ParseNumber(XStr text, double& value);
bool ParseNumber(std::string_view text, double& value);

// Concatenated character data directly inside an element (no recursion).
std::u16string DirectText(const xercesc::DOMElement* element);

// Attribute by local name (no namespace); empty when absent.
std::string Attribute(const xercesc::DOMElement* element, const char16_t* name);
bool HasAttribute(const xercesc::DOMElement* element, const char16_t* name);

const xercesc::DOMElement* FirstChild(const xercesc::DOMElement* parent, const char16_t* localName);

// A parsed DOM document; owns the parser that owns the document.
class ParsedDom {
 public:
  ParsedDom();
  ~ParsedDom();
  ParsedDom(const ParsedDom&) = delete;
  ParsedDom& operator=(const ParsedDom&) = delete;

  // Called with every element as soon as it is complete; returning true
  // means the element has been read and is dropped from the tree at once,
  // which keeps large collections from piling up in memory.
  using ElementDone = std::function<bool(const xercesc::DOMElement*)>;

  // Parses `text` with DTDs, external entities and schema loading off.
  // Returns kParseOk or a positive binding error code; `detail` receives
  // the parser's own message with line and column.
  int Parse(std::string_view text, const ParseOptions& options, std::string& detail,
            ElementDone onElementDone = nullptr);
  const xercesc::DOMElement* Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Collects problems while a document is read; Flush() reports each kind
// once through the message channel with its count and first example.
class ProblemTally {
 public:
  explicit ProblemTally(std::string context) : context_(std::move(context)) {}
  void Add(const std::string& what, const std::string& example);
  // Reports and moves the problems into `out`.
  void Flush(std::vector<Problem>& out);

 private:
  std::string context_;
  std::vector<Problem> problems_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace cc::detail
