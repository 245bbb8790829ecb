/*
 * Parses service replies into a DOM and offers small helpers for walking it. Xerces is started on
 * first use and stopped when static objects are destroyed at exit. Each Parse builds a new
 * ReplyParser that refuses document type declarations. XmlReply keeps that parser alive because
 * the document it returns belongs to the parser. FindChild and FirstText read only direct
 * children, and Utf8 transcodes their names and texts.
 */
#include "service/internal/xml.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include "service/internal/state.h"

namespace Tintora::detail {

using namespace xercesc;

namespace {

struct XercesLifetime {
  XercesLifetime() { XMLPlatformUtils::Initialize("en_US"); }
  ~XercesLifetime() { XMLPlatformUtils::Terminate(); }
};

void EnsureXerces() {
  // A function-local static is built once, on the first call, and destroyed at exit; that
  // destruction runs Terminate.
  static XercesLifetime lifetime;
}

// Refuses any document type declaration: no entities to expand, nothing
// fetched from outside.
class ReplyParser : public XercesDOMParser {
 public:
  ReplyParser() {
    // With DTDs disallowed, a reply containing a DOCTYPE fails to parse instead of being read.
    getScanner()->setDisallowDTD(true);
    setValidationScheme(Val_Never);
    setLoadExternalDTD(false);
    setDoNamespaces(false);
    setCreateEntityReferenceNodes(false);
    setDisableDefaultEntityResolution(true);
    setErrorHandler(&errors_);
  }

 private:
  HandlerBase errors_;  // throws on fatal errors
};

}  // namespace

struct XmlReply::Impl {
  std::unique_ptr<ReplyParser> parser;
  DOMDocument* doc = nullptr;
};

XmlReply::XmlReply() : impl_(std::make_unique<Impl>()) {}
XmlReply::~XmlReply() {
  // The document belongs to the parser, so the pointer is cleared before the parser that frees it
  // is destroyed.
  impl_->doc = nullptr;
  impl_->parser.reset();
}

bool XmlReply::Parse(const std::string& text) {
  try {
    EnsureXerces();
    // Replacing the parser destroys the previous one together with any document it held.
    impl_->parser = std::make_unique<ReplyParser>();
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "reply", false);
    impl_->parser->parse(source);
    // Non-fatal errors are counted rather than thrown, so they are checked here.
    if (impl_->parser->getErrorCount() != 0) return false;
    impl_->doc = impl_->parser->getDocument();
    return impl_->doc != nullptr;
  } catch (...) {
    impl_->doc = nullptr;
    return false;
  }
}

DOMElement* XmlReply::Root() const {
  return impl_->doc ? impl_->doc->getDocumentElement() : nullptr;
}

std::string Utf8(const XMLCh* text) {
  if (!text) return {};
  TranscodeToStr utf8(text, "UTF-8");
  // Uses the reported length rather than scanning for a terminator.
  return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

DOMElement* FindChild(DOMElement* parent, const char* name) {
  Log(4, "HLP - CFind(%s, %p)", name, static_cast<void*>(parent));
  if (!parent) return nullptr;
  for (DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling()) {
    if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    Log(4, "HLP - CGetItemName(): %p", static_cast<void*>(n));
    // Only direct element children are compared, by exact name, and the first match in document
    // order wins.
    if (Utf8(n->getNodeName()) == name) return static_cast<DOMElement*>(n);
  }
  Log(4, " ...not found");
  return nullptr;
}

bool FirstText(DOMElement* element, std::string& text) {
  Log(4, "HLP - CGetTextContent(): %p", static_cast<void*>(element));
  DOMNode* first = element ? element->getFirstChild() : nullptr;
  // Only a first child that is a text node counts. "<a><!--c-->x</a>" and "<a></a>" both return
  // false and leave text unchanged.
  if (!first || first->getNodeType() != DOMNode::TEXT_NODE) return false;
  text = Utf8(first->getNodeValue());
  return true;
}

}  // namespace Tintora::detail
