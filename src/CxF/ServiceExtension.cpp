/*
 * Reads the tn:Tintora extension as a stream of element events. TintoraReader tracks element depth
 * and fills a c_Tintora as elements open. Finish checks for the expected root and library, and
 * Report logs failures. Parse runs them through ParseStream and hands back either the read model
 * or an empty one. ObjectIndex resolves a color's "R<n>" reference against the object count.
 */
#include "CxF/ServiceExtension.h"

#include <charconv>
#include <new>

#include "CxF/internal/TintoraReader.h"
#include "CxF/internal/XmlSupport.h"
#include "REUSE/message.h"

namespace tn {

using namespace cc::detail;

namespace detail {

void TintoraReader::StartElement(const XMLCh*, const XMLCh* localName, const XMLCh* qName,
                                 const xercesc::Attributes& attrs) {
  const XStr name = View(localName);
  // Counts every element, ignored ones too, so EndElement's decrement stays in step with the
  // nesting.
  const int depth = depth_++;
  if (depth == 0) {
    rootIsTintora_ = name == u"Tintora";
    if (!rootIsTintora_) {
      rootText_ = "root element \"" + Utf8(qName) + "\"";
      return;
    }
    model_.version = Attribute(attrs, u"version");
    model_.Description = Attribute(attrs, u"Description");
  } else if (depth == 1 && rootIsTintora_ && !librarySeen_ && name == u"TNLibrary") {
    librarySeen_ = inLibrary_ = true;
    c_TNLibrary& l = model_.library;
    l.TNType = Attribute(attrs, u"TNType");
    l.name = Attribute(attrs, u"name");
    l.Status = Attribute(attrs, u"Status");
    l.Revision = Attribute(attrs, u"Revision");
    l.GUID = Attribute(attrs, u"GUID");
    l.PublicName = Attribute(attrs, u"PublicName");
    l.Comment = Attribute(attrs, u"Comment");
  } else if (depth == 2 && inLibrary_ && name == u"TNColor") {
    ReadColor(attrs);
  } else if (depth == 3 && inColor_) {
    c_TNColor& c = model_.library.colors.back();
    if (name == u"MasterStandard") {
      c.MasterStandard = c_MasterStandard{Attribute(attrs, u"name"), Attribute(attrs, u"publicname")};
    } else if (name == u"DependentStandard") {
      c.DependentStandard = c_DependentStandard{Attribute(attrs, u"name"), Attribute(attrs, u"publicname")};
    } else if (name == u"Substrate") {
      c.Substrate = c_Substrate{Attribute(attrs, u"name")};
    } else if (name == u"PrintingCondition") {
      c.PrintingCondition = c_PrintingCondition{Attribute(attrs, u"name"), Attribute(attrs, u"type")};
    } else if (name == u"WorkingStandard") {
      c.WorkingStandard = c_WorkingStandard{Attribute(attrs, u"name")};
    } else if (name == u"Finish") {
      c.Finish = c_Finish{Attribute(attrs, u"name")};
    } else if (name == u"WorkflowRestriction") {
      c.WorkflowRestriction = c_WorkflowRestriction{Attribute(attrs, u"name")};
    }
  }
}

void TintoraReader::EndElement(const XMLCh*, const XMLCh*, const XMLCh*) {
  --depth_;
  // After the decrement depth_ is the closing element's depth: closing a TNColor ends its
  // children, closing the TNLibrary ends color reading.
  if (depth_ == 2) inColor_ = false;
  if (depth_ == 1) inLibrary_ = false;
}

void TintoraReader::ReadColor(const xercesc::Attributes& attrs) {
  c_TNLibrary& lib = model_.library;
  c_TNColor c;
  std::string tint, stdref;
  bool hasTint = false, hasStdref = false;
  ReadAttributes(attrs, {{u"ref", &c.ref},
                         {u"Tint", &tint, &hasTint},
                         {u"Status", &c.Status},
                         {u"Revision", &c.Revision},
                         {u"Code", &c.Code},
                         {u"stdref", &stdref, &hasStdref},
                         {u"NPSignature", &c.NPSignature},
                         {u"Comment", &c.Comment},
                         {u"LibraryUpdateBatch", &c.LibraryUpdateBatch}});
  if (c.ref.empty()) {
    // The number is the count of colors kept so far plus one, not the position in the document.
    tally_.Add("color without a ref skipped", "color " + std::to_string(lib.colors.size() + 1));
    return;
  }
  // Without a Tint attribute the color keeps its default of 100.
  if (hasTint && !ParseNumber(tint, c.Tint)) {
    tally_.Add("color with a malformed Tint skipped", "ref \"" + c.ref + "\"");
    return;
  }
  // Set whenever the attribute exists, even empty, so HasStdRef tells a missing attribute from an
  // empty one.
  if (hasStdref) c.stdref = std::move(stdref);
  lib.colors.push_back(std::move(c));
  inColor_ = true;
}

int TintoraReader::Finish(c_Tintora& out, std::string& detail) {
  // Cleared first, so every failure code leaves out empty.
  out = c_Tintora();
  if (!rootIsTintora_) {
    detail = rootText_;
    return kExtNotTintora;
  }
  if (!librarySeen_) return kExtNoLibrary;
  out = std::move(model_);
  return kExtOk;
}

void TintoraReader::Report(int code, const std::string& detail) {
  if (code == kExtOk) {
    std::vector<cc::Problem> problems;
    tally_.Flush(problems);
    return;
  }
  KM_ERROR("Tintora library extension not read (code %d)%s%s", code, detail.empty() ? "" : ": ", detail.c_str());
}

}  // namespace detail

int Parse(std::string_view xml, c_Tintora& out) noexcept {
  out = c_Tintora();
  int code = kExtOk;
  std::string detail;
  try {
    detail::TintoraReader reader;
    if (ParseStream(xml, cc::ParseOptions(), reader, detail) != cc::kParseOk) {
      code = kExtNotParsed;
    } else {
      code = reader.Finish(out, detail);
    }
    reader.Report(code, detail);
  } catch (const std::bad_alloc&) {
    code = kExtNotParsed;
    KM_ERROR("Tintora library extension not read (code %d): out of memory", code);
  }
  // Every nonzero code returns an empty model, whichever step failed.
  if (code != kExtOk) out = c_Tintora();
  return code;
}

std::optional<std::size_t> ObjectIndex(std::string_view ref, std::size_t objectCount) {
  // Needs at least one digit and allows at most 19 after the 'R'.
  if (ref.size() < 2 || ref.size() > 20 || ref[0] != 'R') return std::nullopt;
  std::size_t n = 0;
  const char* first = ref.data() + 1;
  const char* last = ref.data() + ref.size();
  if (*first < '0' || *first > '9') return std::nullopt;  // no sign, no blanks
  auto [ptr, ec] = std::from_chars(first, last, n);
  // ptr != last rejects trailing text such as "R1x", and ec catches values too large for size_t.
  // Leading zeros pass: "R007" with 8 objects gives 7, while "R8" with 8 objects gives nullopt.
  if (ec != std::errc() || ptr != last || n >= objectCount) return std::nullopt;
  return n;
}

}  // namespace tn
