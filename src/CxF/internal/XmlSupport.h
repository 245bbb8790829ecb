// Xerces-C plumbing shared by the CxF3 reader and the service extension: a
// locked-down SAX2 parse of an in-memory document, UTF-16 to UTF-8, number
// parsing straight from parser text, and a tally of problems that reports
// each kind of problem once per document.
#pragma once

#include <xercesc/sax2/Attributes.hpp>

#include <cstddef>
#include <initializer_list>
#include <map>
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

// The number of a white-space separated list that starts at `p` (no blank
// there), as ParseNumber reads it; `p` moves past it. False, with `p` past
// the token, when the token is not a number.
bool NextNumber(const char16_t*& p, const char16_t* end, double& value);

// XML white space.
inline bool IsXmlSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// An attribute by its qualified name as written: the UTF-8 value, or empty
// (and `present` false) when the element has none.
std::string Attribute(const xercesc::Attributes& attrs, const char16_t* qName, bool* present = nullptr);

// One pass over an element's attributes: each target receives the UTF-8
// value of the attribute with its qualified name, or is emptied (and its
// `present` set false) when there is none.
struct AttributeTarget {
  XStr qName;
  std::string* value;
  bool* present = nullptr;
};
void ReadAttributes(const xercesc::Attributes& attrs, std::initializer_list<AttributeTarget> targets);

// The prefix of a qualified name ("" without one).
XStr PrefixOf(XStr qName);

// Receives a document's elements as the reader meets them. Character data
// (CDATA sections included) arrives in pieces for the innermost open element.
class SaxHandler {
 public:
  virtual ~SaxHandler() = default;
  // A namespace declaration made on the element whose start follows.
  virtual void PrefixMapping(XStr prefix, XStr uri) {
    (void)prefix;
    (void)uri;
  }
  virtual void StartElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                            const xercesc::Attributes& attrs) = 0;
  virtual void EndElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) = 0;
  virtual void Characters(const XMLCh* chars, std::size_t length) = 0;
};

// Streams `text` through `handler` with Xerces's SAX2 reader: namespaces on,
// no validation, document type declarations refused (so no entities to
// expand and nothing to fetch), external entities and schemas never loaded,
// nesting limited to `options.maxDepth`. Returns kParseOk or a positive
// binding error code; `detail` receives the parser's own message with line
// and column. Reports nothing itself. Exceptions thrown by the handler other
// than std::bad_alloc end the parse as kErrInternal.
int ParseStream(std::string_view text, const ParseOptions& options, SaxHandler& handler, std::string& detail);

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
