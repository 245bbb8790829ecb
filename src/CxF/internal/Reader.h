// The CxF3 reader: streams a document once and hands over each object, color
// specification and file information as it completes, and the elements of
// each custom resource to a handler of the caller's choice. Nothing of the
// document is kept beyond the object being read. The binding (cc::Parse)
// collects what it hands over; the import turns it into inks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CxF/CxF3.h"
#include "CxF/internal/XmlSupport.h"

namespace cc::detail {

class CxfSink {
 public:
  virtual ~CxfSink() = default;
  virtual void OnFileInformation(FileInformation& info) { (void)info; }
  // Each cc:Object of the object collection once its end is read, with its
  // position in the collection. The reader reuses `object` afterwards.
  virtual void OnObject(Object& object, std::size_t position) = 0;
  virtual void OnColorSpecification(ColorSpecification& specification) { (void)specification; }
  // A custom resource begins: a handler for its elements (its own start and
  // end included), or null to skip it.
  virtual SaxHandler* OnCustomResource(XStr namespaceURI, XStr localName) {
    (void)namespaceURI;
    (void)localName;
    return nullptr;
  }
};

struct ReadResult {
  int code = kParseOk;
  std::size_t objects = 0;
  // Object id -> position of the first object with that id.
  std::unordered_map<std::string, std::size_t> ids;
  // Values skipped, ids missing or repeated; reported once per kind.
  std::vector<Problem> problems;
};

// Reads `document` into `sink`. A document that does not parse, or whose
// root is not cc:CxF, gives its binding error code, reported once through
// the message channel; the sink may have received part of it by then.
// Never throws.
ReadResult ReadCxf(std::string_view document, const ParseOptions& options, CxfSink& sink) noexcept;

}  // namespace cc::detail
