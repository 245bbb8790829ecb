// Builds the service's library model (tn::c_Tintora) from the elements of a
// "Tintora" element as a SAX reader meets them: on its own text (tn::Parse)
// or inside a streamed CxF3 document (the import).
#pragma once

#include <string>

#include "CxF/ServiceExtension.h"
#include "CxF/internal/XmlSupport.h"

namespace tn::detail {

class TintoraReader final : public cc::detail::SaxHandler {
 public:
  TintoraReader() : tally_("Tintora library extension") {}

  void StartElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                    const xercesc::Attributes& attrs) override;
  void EndElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) override;
  void Characters(const XMLCh*, std::size_t) override {}

  // After the element's end: kExtOk with the model in `out`, or why not
  // (kExtNotTintora, kExtNoLibrary, with `detail`).
  int Finish(c_Tintora& out, std::string& detail);
  // Reports what the read skipped (once per kind) or, for a failed read
  // (`code` and `detail` as Finish or the parser gave them), why.
  void Report(int code, const std::string& detail);

 private:
  void ReadColor(const xercesc::Attributes& attrs);

  c_Tintora model_;
  cc::detail::ProblemTally tally_;
  int depth_ = 0;
  bool rootIsTintora_ = false;
  std::string rootText_;
  bool librarySeen_ = false;
  bool inLibrary_ = false;
  bool inColor_ = false;  // a color that was kept
};

}  // namespace tn::detail
