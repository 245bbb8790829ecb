/*
 * Collects a CxF3 document into a CxF value. Parse feeds the document to ReadCxf with a Collector
 * as sink. The Collector copies file information, objects and color specifications into the
 * result, and hands each custom resource to a fresh ResourceWriter that turns that element's SAX
 * events back into standalone XML. The reader's problems are moved over and the id index is built
 * only after a successful read; any failure leaves the result default-constructed. FindObject
 * depends on that index, so objects changed later need IndexObjects again.
 */
#include "CxF/CxF3.h"

#include <map>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "CxF/internal/Reader.h"
#include "CxF/internal/XmlSupport.h"
#include "REUSE/message.h"

namespace cc {

using namespace detail;

namespace {

// Writes one custom resource as a standalone element from the reader's
// events. Elements (and prefixed attributes) of the resource's own namespace
// get the canonical prefix when one is configured for its local name;
// namespaces it relies on from its ancestors are declared on its root.
class ResourceWriter final : public SaxHandler {
 public:
  ResourceWriter(CustomResource& out, std::string canonical) : out_(out), canonical_(std::move(canonical)) {}

  // Declarations arrive before the StartElement they belong to; they are held here and written on
  // that element's start tag.
  void PrefixMapping(XStr prefix, XStr uri) override { mappings_.emplace_back(Utf8Of(prefix), std::u16string(uri)); }

  void StartElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                    const xercesc::Attributes& attrs) override {
    // A child or text first closes its parent's pending start tag with ">".
    CloseStartTag();
    if (names_.empty()) {
      rootNs_ = View(uri);
      out_.namespaceURI = Utf8(uri);
      out_.localName = Utf8(localName);
      // An empty canonical prefix means the resource keeps the prefixes it was written with.
      rename_ = !canonical_.empty();
    }
    std::string name = QName(View(uri), View(localName), View(qName), true);
    std::string& body = out_.xml;
    body += "<" + name;
    for (const auto& [prefix, ns] : mappings_) {
      // A declaration of the renamed namespace is replaced by ours.
      if (rename_ && XStr(ns) == rootNs_) continue;
      // Prefixes declared on the root itself get no second declaration in DeclareOnRoot.
      if (names_.empty()) declaredOnRoot_.insert(prefix);
      body += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
      AppendEscaped(body, Utf8Of(ns));
      body += "\"";
    }
    mappings_.clear();
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
      body += " " + QName(View(attrs.getURI(i)), View(attrs.getLocalName(i)), View(attrs.getQName(i)), false) + "=\"";
      AppendEscaped(body, Utf8(attrs.getValue(i)));
      body += "\"";
    }
    // The start tag is left open so that an element with no content can still end as an
    // empty-element tag.
    open_ = true;
    names_.push_back(std::move(name));
  }

  void EndElement(const XMLCh*, const XMLCh*, const XMLCh*) override {
    if (open_) {
      out_.xml += "/>";
      open_ = false;
    } else {
      out_.xml += "</" + names_.back() + ">";
    }
    names_.pop_back();
    // Only when the whole resource is written is it known which ancestor namespaces it used.
    if (names_.empty()) DeclareOnRoot();
  }

  void Characters(const XMLCh* chars, std::size_t length) override {
    CloseStartTag();
    std::string text;
    AppendUtf8(text, XStr(chars, length));
    AppendEscaped(out_.xml, text);
  }

 private:
  static std::string Utf8Of(XStr s) {
    std::string out;
    AppendUtf8(out, s);
    return out;
  }

  void CloseStartTag() {
    if (!open_) return;
    out_.xml += ">";
    open_ = false;
  }

  std::string QName(XStr ns, XStr localName, XStr qName, bool isElement) {
    const XStr prefix = PrefixOf(qName);
    // With canonical "sic", an element "x:Set" of the root namespace becomes "sic:Set". Unprefixed
    // attributes are in no namespace and keep their names.
    if (rename_ && !ns.empty() && ns == rootNs_ && (isElement || !prefix.empty()))
      return canonical_ + ":" + Utf8Of(localName);
    if (!ns.empty() && (isElement || !prefix.empty())) {
      std::string p = Utf8Of(prefix);
      // The first namespace seen for each prefix is kept. The xml prefix is bound by XML itself
      // and is never declared.
      if (p != "xml") needed_.try_emplace(p, Utf8Of(ns));
    }
    return Utf8Of(qName);
  }

  void DeclareOnRoot() {
    std::string decls;
    if (rename_) {
      decls += " xmlns:" + canonical_ + "=\"";
      AppendEscaped(decls, out_.namespaceURI);
      decls += "\"";
    }
    for (const auto& [prefix, ns] : needed_) {
      // A prefix equal to the canonical one is skipped, because it already binds the renamed
      // namespace.
      if (declaredOnRoot_.count(prefix) || (rename_ && prefix == canonical_)) continue;
      decls += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
      AppendEscaped(decls, ns);
      decls += "\"";
    }
    // The root's start tag begins at offset 0, so the first space, slash or ">" after offset 1
    // ends its name. In <sic:X a="1"> the declarations go in before " a".
    out_.xml.insert(out_.xml.find_first_of(" />", 1), decls);
  }

  CustomResource& out_;
  std::string canonical_;
  bool rename_ = false;
  std::u16string rootNs_;
  std::vector<std::string> names_;
  bool open_ = false;
  std::vector<std::pair<std::string, std::u16string>> mappings_;
  std::map<std::string, std::string> needed_;  // prefix -> namespace, declared on the root
  std::set<std::string> declaredOnRoot_;
};

// Collects what the reader hands over.
class Collector final : public CxfSink {
 public:
  Collector(CxF& out, const ParseOptions& options) : out_(out), options_(options) {}

  void OnFileInformation(FileInformation& info) override { out_.fileInformation = info; }
  void OnObject(Object& object, std::size_t) override { out_.objects.push_back(std::move(object)); }
  void OnColorSpecification(ColorSpecification& s) override { out_.colorSpecifications.push_back(s); }
  SaxHandler* OnCustomResource(XStr, XStr localName) override {
    std::string canonical;
    std::string name;
    AppendUtf8(name, localName);
    if (auto it = options_.canonicalPrefixes.find(name); it != options_.canonicalPrefixes.end())
      canonical = it->second;
    // The previous writer is destroyed and the new one is built over the newly appended item.
    writer_.emplace(out_.customResources.items.emplace_back(), canonical);
    return &*writer_;
  }

 private:
  CxF& out_;
  const ParseOptions& options_;
  std::optional<ResourceWriter> writer_;
};

}  // namespace

const char* ParseCodeText(int code) {
  switch (code) {
    case kParseOk: return "no error";
    case kErrEmptyDocument: return "the document is empty";
    case kErrTooLarge: return "the document is too large";
    case kErrMalformedXml: return "the document is not well-formed XML";
    case kErrDoctype: return "the document has a document type declaration, which is not accepted";
    case kErrTooDeep: return "the document's elements are nested too deeply";
    case kErrNotCxF: return "the document is not a CxF3 document";
    case kErrOutOfMemory: return "out of memory while reading the document";
    case kErrInternal: return "the XML parser failed";
    default: return "unknown error";
  }
}

const Object* CxF::FindObject(std::string_view id) const {
  auto it = byId_.find(std::string(id));
  // The pointer is into objects and holds only while objects is unchanged and the index matches
  // it.
  return it == byId_.end() ? nullptr : &objects[it->second];
}

const ColorSpecification* CxF::FindColorSpecification(std::string_view id) const {
  for (const auto& s : colorSpecifications)
    if (s.Id == id) return &s;
  return nullptr;
}

const CustomResource* CxF::FindCustomResource(std::string_view localName) const {
  for (const auto& r : customResources.items)
    if (r.localName == localName) return &r;
  return nullptr;
}

void CxF::IndexObjects() {
  byId_.clear();
  byId_.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (!objects[i].Id.empty()) byId_.try_emplace(objects[i].Id, i);
}

int Parse(std::string_view document, CxF& out, const ParseOptions& options) noexcept {
  // Cleared first, so nothing from an earlier parse survives even a failed read.
  out = CxF();
  int code = kParseOk;
  try {
    Collector collector(out, options);
    ReadResult read = ReadCxf(document, options, collector);
    code = read.code;
    if (code == kParseOk) {
      out.problems = std::move(read.problems);
      out.IndexObjects();
    }
  } catch (const std::bad_alloc&) {
    code = kErrOutOfMemory;
    KM_ERROR("CxF: %s (code %d)", ParseCodeText(code), code);
  }
  // Objects collected before a failure are dropped here, so a failing parse leaves out empty.
  if (code != kParseOk) out = CxF();
  return code;
}

}  // namespace cc
