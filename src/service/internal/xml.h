// Service replies as DOM trees: Xerces without DTDs or external entities.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include <memory>
#include <string>

namespace Tintora::detail {

class XmlReply {
 public:
  XmlReply();
  ~XmlReply();
  XmlReply(const XmlReply&) = delete;
  XmlReply& operator=(const XmlReply&) = delete;

  // False when the text is not a well-formed document without a DTD.
  bool Parse(const std::string& text);
  xercesc::DOMElement* Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The first direct child element of that exact name (logged at level 4).
xercesc::DOMElement* FindChild(xercesc::DOMElement* parent, const char* name);
// The text of the element's first child when that child is a text node.
bool FirstText(xercesc::DOMElement* element, std::string& text);
std::string Utf8(const XMLCh* text);

}  // namespace Tintora::detail
