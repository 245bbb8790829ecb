#include "CxF/internal/XmlSupport.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <charconv>
#include <cmath>
#include <mutex>

#include "REUSE/message.h"

namespace cc::detail {

using namespace xercesc;

namespace {

struct XercesLifetime {
  XercesLifetime() { XMLPlatformUtils::Initialize(); }
  ~XercesLifetime() { XMLPlatformUtils::Terminate(); }
};

bool IsXmlSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Raised from the element callbacks when the nesting limit is passed.
struct TooDeep {};

class GuardedParser : public XercesDOMParser {
 public:
  explicit GuardedParser(int maxDepth) : maxDepth_(maxDepth) {
    // A document type declaration is refused outright: no internal subset,
    // so no entity definitions to expand, and no external DTD to fetch.
    getScanner()->setDisallowDTD(true);
  }

  void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                    const RefVectorOf<XMLAttr>& attrs, const XMLSize_t attrCount, const bool isEmpty,
                    const bool isRoot) override {
    // The base class closes an empty element through endElement() itself.
    if (++depth_ > maxDepth_) throw TooDeep{};
    XercesDOMParser::startElement(decl, urlId, prefix, attrs, attrCount, isEmpty, isRoot);
  }
  void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const prefix) override {
    --depth_;
    XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    // The base class leaves the finished element as the current node.
    DOMNode* done = getCurrentNode();
    if (!onDone_ || !done || done->getNodeType() != DOMNode::ELEMENT_NODE) return;
    if (!onDone_(static_cast<const DOMElement*>(done))) return;
    DOMNode* parent = done->getParentNode();
    // Drop it with the blank text before it; the document recycles the
    // released node structures for the elements still to come.
    DOMNode* before = done->getPreviousSibling();
    parent->removeChild(done)->release();
    if (before && before->getNodeType() == DOMNode::TEXT_NODE) parent->removeChild(before)->release();
    setCurrentNode(parent);
  }

  ParsedDom::ElementDone onDone_;

 private:
  int maxDepth_;
  int depth_ = 0;
};

class RecordingErrorHandler : public HandlerBase {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { Record(e); }
  void fatalError(const SAXParseException& e) override {
    Record(e);
    throw e;
  }
  std::string message;

 private:
  void Record(const SAXParseException& e) {
    if (!message.empty()) return;
    message = Utf8(e.getMessage());
    message += " (line " + std::to_string(e.getLineNumber()) + ", column " +
               std::to_string(e.getColumnNumber()) + ")";
  }
};

// Skips an optional UTF-8 byte-order mark, XML declaration, comments,
// processing instructions and blanks, and tells whether a document type
// declaration follows. Catches the common case before Xerces runs; the
// scanner refuses the others (other encodings) itself.
bool PrologHasDoctype(std::string_view t) {
  std::size_t i = 0;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (t.compare(i, 4, "<!--") == 0) {
      std::size_t e = t.find("-->", i + 4);
      if (e == std::string_view::npos) return false;
      i = e + 3;
    } else if (t.compare(i, 2, "<?") == 0) {
      std::size_t e = t.find("?>", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else {
      return t.compare(i, 9, "<!DOCTYPE") == 0;
    }
  }
  return false;
}

// Whether a refused document declared a document type (in UTF-8 or UTF-16),
// to tell that refusal apart from plain malformed XML.
bool MentionsDoctype(std::string_view text) {
  static const std::string le = [] {
    std::string s;
    for (char c : std::string_view("<!DOCTYPE")) s += {c, '\0'};
    return s;
  }();
  static const std::string be = [] {
    std::string s;
    for (char c : std::string_view("<!DOCTYPE")) s += {'\0', c};
    return s;
  }();
  return text.find("<!DOCTYPE") != std::string_view::npos || text.find(le) != std::string_view::npos ||
         text.find(be) != std::string_view::npos;
}

}  // namespace

void EnsureXerces() {
  static std::once_flag once;
  static std::unique_ptr<XercesLifetime> lifetime;
  std::call_once(once, [] { lifetime = std::make_unique<XercesLifetime>(); });
}

void AppendUtf8(std::string& out, XStr text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendCodePoint(out, c);
  }
}

void AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8(const XMLCh* text) {
  std::string out;
  AppendUtf8(out, View(text));
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
}

bool ParseNumber(std::string_view text, double& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsXmlSpace(static_cast<char16_t>(text[b]))) ++b;
  while (e > b && IsXmlSpace(static_cast<char16_t>(text[e - 1]))) --e;
  if (b < e && text[b] == '+') ++b;  // xs:double allows it, from_chars does not
  if (b == e) return false;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last && std::isfinite(value);
}

bool ParseNumber(XStr text, double& value) {
  // Numbers are ASCII; anything else makes the text malformed.
  char small[64];
  std::string large;
  char* buf = small;
  if (text.size() > sizeof small) {
    large.resize(text.size());
    buf = large.data();
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) return false;
    buf[i] = static_cast<char>(text[i]);
  }
  return ParseNumber(std::string_view(buf, text.size()), value);
}

std::u16string DirectText(const DOMElement* element) {
  std::u16string text;
  for (const DOMNode* n = element->getFirstChild(); n; n = n->getNextSibling()) {
    auto type = n->getNodeType();
    if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) text += View(n->getNodeValue());
  }
  return text;
}

std::string Attribute(const DOMElement* element, const char16_t* name) {
  const DOMAttr* a = element->getAttributeNode(name);
  return a ? Utf8(a->getValue()) : std::string();
}

bool HasAttribute(const DOMElement* element, const char16_t* name) {
  return element->getAttributeNode(name) != nullptr;
}

const DOMElement* FirstChild(const DOMElement* parent, const char16_t* localName) {
  if (!parent) return nullptr;
  for (const DOMElement* c = parent->getFirstElementChild(); c; c = c->getNextElementSibling())
    if (View(c->getLocalName()) == localName) return c;
  return nullptr;
}

struct ParsedDom::Impl {
  SecurityManager security;  // entity expansion cap, should a DTD slip through
  std::unique_ptr<GuardedParser> parser;
  const DOMElement* root = nullptr;
};

ParsedDom::ParsedDom() : impl_(std::make_unique<Impl>()) {}
ParsedDom::~ParsedDom() = default;

const DOMElement* ParsedDom::Root() const {
  return impl_->root;
}

int ParsedDom::Parse(std::string_view text, const ParseOptions& options, std::string& detail,
                     ElementDone onElementDone) {
  if (text.empty()) return kErrEmptyDocument;
  if (text.size() > options.maxBytes) return kErrTooLarge;
  if (PrologHasDoctype(text)) return kErrDoctype;
  EnsureXerces();
  try {
    auto parser = std::make_unique<GuardedParser>(options.maxDepth);
    parser->onDone_ = std::move(onElementDone);
    parser->setValidationScheme(XercesDOMParser::Val_Never);
    parser->setDoNamespaces(true);
    parser->setDoSchema(false);
    parser->setLoadSchema(false);
    parser->setLoadExternalDTD(false);
    parser->setSkipDTDValidation(true);
    parser->setDisableDefaultEntityResolution(true);
    parser->setCreateEntityReferenceNodes(false);
    parser->setCreateCommentNodes(false);
    parser->setIncludeIgnorableWhitespace(false);
    parser->setExitOnFirstFatalError(true);
    parser->setHandleMultipleImports(false);
    impl_->security.setEntityExpansionLimit(64);
    parser->setSecurityManager(&impl_->security);
    RecordingErrorHandler errors;
    parser->setErrorHandler(&errors);

    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "cxf", false);
    source.setCopyBufToStream(false);  // the caller keeps the text alive; no second copy
    try {
      parser->parse(source);
    } catch (const TooDeep&) {
      detail = "elements nested deeper than " + std::to_string(options.maxDepth) + " levels";
      return kErrTooDeep;
    } catch (const SAXParseException&) {
      detail = errors.message;
      if (MentionsDoctype(text)) return kErrDoctype;
      return kErrMalformedXml;
    }
    parser->setErrorHandler(nullptr);
    parser->onDone_ = nullptr;
    if (parser->getErrorCount() > 0 || !errors.message.empty()) {
      detail = errors.message;
      return kErrMalformedXml;
    }
    DOMDocument* doc = parser->getDocument();
    impl_->root = doc ? doc->getDocumentElement() : nullptr;
    if (!impl_->root) {
      detail = "no root element";
      return kErrMalformedXml;
    }
    impl_->parser = std::move(parser);
    return kParseOk;
  } catch (const OutOfMemoryException&) {
    detail = "out of memory";
    return kErrOutOfMemory;
  } catch (const std::bad_alloc&) {
    detail = "out of memory";
    return kErrOutOfMemory;
  } catch (const XMLException& e) {
    detail = Utf8(e.getMessage());
    return kErrInternal;
  } catch (const DOMException& e) {
    detail = Utf8(e.getMessage());
    return kErrInternal;
  } catch (...) {
    detail = "unexpected parser failure";
    return kErrInternal;
  }
}

void ProblemTally::Add(const std::string& what, const std::string& example) {
  auto [it, fresh] = index_.try_emplace(what, problems_.size());
  if (fresh) problems_.push_back(Problem{what, 0, example});
  ++problems_[it->second].count;
}

void ProblemTally::Flush(std::vector<Problem>& out) {
  for (auto& p : problems_) {
    if (p.count == 1)
      KM_WARNING("%s: %s (%s)", context_.c_str(), p.what.c_str(), p.example.c_str());
    else
      KM_WARNING("%s: %s, %d times (first: %s)", context_.c_str(), p.what.c_str(), p.count, p.example.c_str());
    out.push_back(std::move(p));
  }
  problems_.clear();
  index_.clear();
}

}  // namespace cc::detail
