#include "CxF/ServiceExtension.h"

#include <xercesc/dom/DOM.hpp>

#include <charconv>
#include <new>

#include "CxF/internal/XmlSupport.h"
#include "REUSE/message.h"

namespace tn {

using namespace xercesc;
using namespace cc::detail;

namespace {

bool Is(const DOMElement* e, std::u16string_view localName) {
  return View(e->getLocalName()) == localName;
}

std::optional<std::string> OptionalAttribute(const DOMElement* e, const char16_t* name) {
  if (!HasAttribute(e, name)) return std::nullopt;
  return Attribute(e, name);
}

void ReadColor(const DOMElement* e, c_TNLibrary& lib, ProblemTally& tally) {
  c_TNColor c;
  c.ref = Attribute(e, u"ref");
  if (c.ref.empty()) {
    tally.Add("color without a ref skipped", "color " + std::to_string(lib.colors.size() + 1));
    return;
  }
  if (HasAttribute(e, u"Tint") && !ParseNumber(Attribute(e, u"Tint"), c.Tint)) {
    tally.Add("color with a malformed Tint skipped", "ref \"" + c.ref + "\"");
    return;
  }
  c.Status = Attribute(e, u"Status");
  c.Revision = Attribute(e, u"Revision");
  c.Code = Attribute(e, u"Code");
  c.stdref = OptionalAttribute(e, u"stdref");
  c.NPSignature = Attribute(e, u"NPSignature");
  c.Comment = Attribute(e, u"Comment");
  c.LibraryUpdateBatch = Attribute(e, u"LibraryUpdateBatch");
  for (const DOMElement* s = e->getFirstElementChild(); s; s = s->getNextElementSibling()) {
    if (Is(s, u"MasterStandard")) {
      c.MasterStandard = c_MasterStandard{Attribute(s, u"name"), Attribute(s, u"publicname")};
    } else if (Is(s, u"DependentStandard")) {
      c.DependentStandard = c_DependentStandard{Attribute(s, u"name"), Attribute(s, u"publicname")};
    } else if (Is(s, u"Substrate")) {
      c.Substrate = c_Substrate{Attribute(s, u"name")};
    } else if (Is(s, u"PrintingCondition")) {
      c.PrintingCondition = c_PrintingCondition{Attribute(s, u"name"), Attribute(s, u"type")};
    } else if (Is(s, u"WorkingStandard")) {
      c.WorkingStandard = c_WorkingStandard{Attribute(s, u"name")};
    } else if (Is(s, u"Finish")) {
      c.Finish = c_Finish{Attribute(s, u"name")};
    } else if (Is(s, u"WorkflowRestriction")) {
      c.WorkflowRestriction = c_WorkflowRestriction{Attribute(s, u"name")};
    }
  }
  lib.colors.push_back(std::move(c));
}

}  // namespace

int Parse(std::string_view xml, c_Tintora& out) noexcept {
  out = c_Tintora();
  int code = kExtOk;
  std::string detail;
  try {
    ParsedDom dom;
    cc::ParseOptions options;
    if (dom.Parse(xml, options, detail) != cc::kParseOk) {
      code = kExtNotParsed;
    } else if (!Is(dom.Root(), u"Tintora")) {
      code = kExtNotTintora;
      detail = "root element \"" + Utf8(dom.Root()->getNodeName()) + "\"";
    } else {
      const DOMElement* root = dom.Root();
      out.version = Attribute(root, u"version");
      out.Description = Attribute(root, u"Description");
      const DOMElement* lib = FirstChild(root, u"TNLibrary");
      if (!lib) {
        code = kExtNoLibrary;
      } else {
        c_TNLibrary& l = out.library;
        l.TNType = Attribute(lib, u"TNType");
        l.name = Attribute(lib, u"name");
        l.Status = Attribute(lib, u"Status");
        l.Revision = Attribute(lib, u"Revision");
        l.GUID = Attribute(lib, u"GUID");
        l.PublicName = Attribute(lib, u"PublicName");
        l.Comment = Attribute(lib, u"Comment");
        ProblemTally tally("Tintora library extension");
        for (const DOMElement* c = lib->getFirstElementChild(); c; c = c->getNextElementSibling())
          if (Is(c, u"TNColor")) ReadColor(c, l, tally);
        std::vector<cc::Problem> problems;
        tally.Flush(problems);
      }
    }
  } catch (const std::bad_alloc&) {
    code = kExtNotParsed;
    detail = "out of memory";
  } catch (...) {
    code = kExtNotParsed;
    detail = "unexpected failure";
  }
  if (code != kExtOk) {
    out = c_Tintora();
    KM_ERROR("Tintora library extension not read (code %d)%s%s", code, detail.empty() ? "" : ": ",
             detail.c_str());
  }
  return code;
}

std::optional<std::size_t> ObjectIndex(std::string_view ref, std::size_t objectCount) {
  if (ref.size() < 2 || ref.size() > 20 || ref[0] != 'R') return std::nullopt;
  std::size_t n = 0;
  const char* first = ref.data() + 1;
  const char* last = ref.data() + ref.size();
  if (*first < '0' || *first > '9') return std::nullopt;  // no sign, no blanks
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || n >= objectCount) return std::nullopt;
  return n;
}

}  // namespace tn
