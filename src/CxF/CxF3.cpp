#include "CxF/CxF3.h"

#include <xercesc/dom/DOM.hpp>

#include <new>
#include <utility>

#include "CxF/internal/XmlSupport.h"
#include "REUSE/message.h"

namespace cc {

using namespace xercesc;
using namespace detail;

namespace {

constexpr std::u16string_view kCoreNs = u"http://colorexchangeformat.com/CxF3-core";
constexpr std::u16string_view kXmlnsNs = u"http://www.w3.org/2000/xmlns/";

bool IsCore(const DOMElement* e, std::u16string_view localName) {
  return View(e->getLocalName()) == localName && View(e->getNamespaceURI()) == kCoreNs;
}

const DOMElement* CoreChild(const DOMElement* parent, std::u16string_view localName) {
  if (!parent) return nullptr;
  for (const DOMElement* c = parent->getFirstElementChild(); c; c = c->getNextElementSibling())
    if (IsCore(c, localName)) return c;
  return nullptr;
}

std::string ChildText(const DOMElement* parent, std::u16string_view localName) {
  const DOMElement* c = CoreChild(parent, localName);
  if (!c) return {};
  std::string out;
  AppendUtf8(out, DirectText(c));
  return out;
}

// Enumerated values are tokens: surrounding blanks are no part of them.
std::string ChildToken(const DOMElement* parent, std::u16string_view localName) {
  std::string s = ChildText(parent, localName);
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool ChildNumber(const DOMElement* parent, std::u16string_view localName, double& value) {
  const DOMElement* c = CoreChild(parent, localName);
  return c && ParseNumber(XStr(DirectText(c)), value);
}

std::string Describe(const Object& o) {
  std::string s = "object";
  if (!o.Id.empty()) s += " \"" + o.Id + "\"";
  if (!o.Name.empty()) s += " named \"" + o.Name + "\"";
  return s;
}

class Reader {
 public:
  Reader(CxF& out, const ParseOptions& options) : out_(out), options_(options), tally_("CxF") {}

  // An object of the object collection, read while the document is parsed.
  static bool IsCollectedObject(const DOMElement* e) {
    if (View(e->getLocalName()) != u"Object" || !IsCore(e, u"Object")) return false;
    const DOMNode* coll = e->getParentNode();
    const DOMNode* res = coll ? coll->getParentNode() : nullptr;
    const DOMNode* root = res ? res->getParentNode() : nullptr;
    return coll && res && root && coll->getNodeType() == DOMNode::ELEMENT_NODE &&
           IsCore(static_cast<const DOMElement*>(coll), u"ObjectCollection") &&
           IsCore(static_cast<const DOMElement*>(res), u"Resources") && root->getNodeType() == DOMNode::ELEMENT_NODE &&
           IsCore(static_cast<const DOMElement*>(root), u"CxF") && !root->getParentNode()->getParentNode();
  }

  bool TakeObject(const DOMElement* e) {
    if (!IsCollectedObject(e)) return false;
    ReadObject(e);
    return true;
  }

  void Read(const DOMElement* root) {
    for (const DOMElement* c = root->getFirstElementChild(); c; c = c->getNextElementSibling()) {
      if (IsCore(c, u"FileInformation")) {
        ReadFileInformation(c);
      } else if (IsCore(c, u"Resources")) {
        for (const DOMElement* r = c->getFirstElementChild(); r; r = r->getNextElementSibling()) {
          if (IsCore(r, u"ObjectCollection")) {
            ReadObjects(r);
          } else if (IsCore(r, u"ColorSpecificationCollection")) {
            for (const DOMElement* s = r->getFirstElementChild(); s; s = s->getNextElementSibling())
              if (IsCore(s, u"ColorSpecification")) ReadColorSpecification(s);
          }
        }
      } else if (IsCore(c, u"CustomResources")) {
        for (const DOMElement* r = c->getFirstElementChild(); r; r = r->getNextElementSibling())
          out_.customResources.items.push_back(SerializeResource(r));
      }
    }
    out_.IndexObjects();
    ReportDuplicateIds();
    tally_.Flush(out_.problems);
  }

 private:
  void ReadFileInformation(const DOMElement* e) {
    auto& fi = out_.fileInformation;
    fi.Creator = ChildText(e, u"Creator");
    fi.CreationDate = ChildText(e, u"CreationDate");
    fi.Description = ChildText(e, u"Description");
    fi.Comment = ChildText(e, u"Comment");
  }

  // Objects still in the tree (normally all were taken while parsing).
  void ReadObjects(const DOMElement* collection) {
    for (const DOMElement* e = collection->getFirstElementChild(); e; e = e->getNextElementSibling())
      if (IsCore(e, u"Object")) ReadObject(e);
  }

  void ReadObject(const DOMElement* e) {
    Object& o = out_.objects.emplace_back();
    o.ObjectType = Attribute(e, u"ObjectType");
    o.Name = Attribute(e, u"Name");
    o.Id = Attribute(e, u"Id");
    o.GUID = Attribute(e, u"GUID");
    if (o.Id.empty()) tally_.Add("object without an Id", Describe(o));
    for (const DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) {
      if (IsCore(c, u"CreationDate")) {
        AppendUtf8(o.CreationDate, DirectText(c));
      } else if (IsCore(c, u"Comment")) {
        AppendUtf8(o.Comment, DirectText(c));
      } else if (IsCore(c, u"ColorValues")) {
        ReadColorValues(c, o);
      } else if (IsCore(c, u"DeviceColorValues")) {
        ReadDeviceColorValues(c, o);
      }
    }
  }

  void ReadColorValues(const DOMElement* values, Object& o) {
    for (const DOMElement* v = values->getFirstElementChild(); v; v = v->getNextElementSibling()) {
      if (IsCore(v, u"ReflectanceSpectrum")) {
        ReflectanceSpectrum s;
        if (ReadSpectrum(v, o, s)) o.colorValues.items.emplace_back(std::move(s));
      } else if (IsCore(v, u"ColorCIELab")) {
        ColorCIELab lab;
        lab.ColorSpecification = Attribute(v, u"ColorSpecification");
        if (ChildNumber(v, u"L", lab.L) && ChildNumber(v, u"A", lab.A) && ChildNumber(v, u"B", lab.B))
          o.colorValues.items.emplace_back(std::move(lab));
        else
          tally_.Add("CIELAB value with a missing or malformed L, A or B skipped", Describe(o));
      }
    }
  }

  bool ReadSpectrum(const DOMElement* v, const Object& o, ReflectanceSpectrum& s) {
    s.ColorSpecification = Attribute(v, u"ColorSpecification");
    s.Name = Attribute(v, u"Name");
    if (const DOMAttr* a = v->getAttributeNode(u"StartWL")) {
      double wl = 0;
      if (!ParseNumber(View(a->getValue()), wl)) {
        tally_.Add("spectrum with a malformed StartWL skipped", Describe(o));
        return false;
      }
      s.StartWL = wl;
    }
    std::u16string text = DirectText(v);
    XStr t(text);
    s.values.reserve(kMaxSpectrumBands);
    std::size_t i = 0;
    while (true) {
      while (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r')) ++i;
      if (i == t.size()) break;
      std::size_t j = i;
      while (j < t.size() && !(t[j] == u' ' || t[j] == u'\t' || t[j] == u'\n' || t[j] == u'\r')) ++j;
      if (s.values.size() == kMaxSpectrumBands) {
        tally_.Add("spectrum with more than 36 bands skipped", Describe(o));
        return false;
      }
      double x = 0;
      if (!ParseNumber(t.substr(i, j - i), x)) {
        tally_.Add("spectrum with a malformed number skipped", Describe(o));
        return false;
      }
      s.values.push_back(x);
      i = j;
    }
    if (s.values.size() < kMinSpectrumBands) {
      tally_.Add(s.values.empty() ? "empty spectrum skipped" : "spectrum with fewer than 2 bands skipped",
                 Describe(o));
      return false;
    }
    return true;
  }

  void ReadDeviceColorValues(const DOMElement* values, Object& o) {
    for (const DOMElement* v = values->getFirstElementChild(); v; v = v->getNextElementSibling()) {
      if (IsCore(v, u"ColorRGB")) {
        ColorRGB rgb;
        rgb.ColorSpecification = Attribute(v, u"ColorSpecification");
        bool ok = ChildNumber(v, u"R", rgb.R) && ChildNumber(v, u"G", rgb.G) && ChildNumber(v, u"B", rgb.B);
        if (ok && CoreChild(v, u"MaxRange")) {
          double range = 0;
          ok = ChildNumber(v, u"MaxRange", range);
          rgb.MaxRange = range;
        }
        if (ok)
          o.deviceColorValues.items.emplace_back(std::move(rgb));
        else
          tally_.Add("RGB value with a missing or malformed component skipped", Describe(o));
      } else if (IsCore(v, u"ColorCMYK")) {
        ColorCMYK cmyk;
        cmyk.ColorSpecification = Attribute(v, u"ColorSpecification");
        if (ChildNumber(v, u"Cyan", cmyk.Cyan) && ChildNumber(v, u"Magenta", cmyk.Magenta) &&
            ChildNumber(v, u"Yellow", cmyk.Yellow) && ChildNumber(v, u"Black", cmyk.Black))
          o.deviceColorValues.items.emplace_back(std::move(cmyk));
        else
          tally_.Add("CMYK value with a missing or malformed component skipped", Describe(o));
      }
    }
  }

  void ReadColorSpecification(const DOMElement* e) {
    ColorSpecification& s = out_.colorSpecifications.emplace_back();
    s.Id = Attribute(e, u"Id");
    if (const DOMElement* t = CoreChild(e, u"TristimulusSpec")) {
      s.Illuminant = ChildToken(t, u"Illuminant");
      s.Observer = ChildToken(t, u"Observer");
      s.Method = ChildToken(t, u"Method");
    }
    const DOMElement* m = CoreChild(e, u"MeasurementSpec");
    if (m) {
      s.MeasurementType = ChildToken(m, u"MeasurementType");
      if (const DOMElement* w = CoreChild(m, u"WavelengthRange")) {
        double x = 0;
        if (const DOMAttr* a = w->getAttributeNode(u"StartWL"); a && ParseNumber(View(a->getValue()), x))
          s.StartWL = x;
        if (const DOMAttr* a = w->getAttributeNode(u"Increment"); a && ParseNumber(View(a->getValue()), x))
          s.Increment = x;
      }
    }
    // The device is described inside the measurement spec; some writers put
    // it beside it.
    const DOMElement* d = CoreChild(m, u"Device");
    if (!d) d = CoreChild(e, u"Device");
    if (d) {
      s.DeviceFilter = ChildToken(d, u"DeviceFilter");
      s.DeviceIllumination = ChildToken(d, u"DeviceIllumination");
      s.DevicePolarization = ChildToken(d, u"DevicePolarization");
    }
  }

  // Writes one custom resource as a standalone element. Elements (and
  // attributes) of the resource's own namespace get the canonical prefix when
  // one is configured for its local name.
  CustomResource SerializeResource(const DOMElement* root) {
    CustomResource r;
    r.namespaceURI = Utf8(root->getNamespaceURI());
    r.localName = Utf8(root->getLocalName());
    XStr rootNs = View(root->getNamespaceURI());
    std::string canonical;
    if (auto it = options_.canonicalPrefixes.find(r.localName); it != options_.canonicalPrefixes.end())
      canonical = it->second;
    const bool rename = !canonical.empty();

    std::map<std::string, std::string> needed;  // prefix -> namespace, declared on the root
    std::map<std::string, bool> declaredOnRoot;
    auto qname = [&](const DOMNode* n, bool isElement) {
      std::string q;
      XStr ns = View(n->getNamespaceURI());
      if (rename && !ns.empty() && ns == rootNs && (isElement || n->getPrefix())) {
        q = canonical + ":";
        AppendUtf8(q, View(n->getLocalName()));
        return q;
      }
      AppendUtf8(q, View(n->getNodeName()));
      if (!ns.empty() && (isElement || n->getPrefix())) {
        std::string prefix = Utf8(n->getPrefix());
        if (prefix != "xml") needed.try_emplace(prefix, Utf8(n->getNamespaceURI()));
      }
      return q;
    };

    std::string body;
    std::string rootTag;
    struct Frame {
      const DOMNode* node;
      bool closing;
      std::string name;
    };
    std::vector<Frame> stack;
    stack.push_back({root, false, {}});
    while (!stack.empty()) {
      Frame f = std::move(stack.back());
      stack.pop_back();
      if (f.closing) {
        body += "</" + f.name + ">";
        continue;
      }
      const DOMNode* n = f.node;
      auto type = n->getNodeType();
      if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
        std::string text;
        AppendUtf8(text, View(n->getNodeValue()));
        AppendEscaped(body, text);
        continue;
      }
      if (type != DOMNode::ELEMENT_NODE) continue;
      std::string name = qname(n, true);
      std::string tag = "<" + name;
      const DOMNamedNodeMap* attrs = n->getAttributes();
      for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
        const DOMNode* a = attrs->item(i);
        XStr ans = View(a->getNamespaceURI());
        if (ans == kXmlnsNs) {
          // A declaration of the renamed namespace is replaced by ours.
          if (rename && View(a->getNodeValue()) == rootNs) continue;
          if (n == root) declaredOnRoot[Utf8(a->getLocalName()) == "xmlns" ? "" : Utf8(a->getLocalName())] = true;
          tag += " ";
          AppendUtf8(tag, View(a->getNodeName()));
        } else {
          tag += " " + qname(a, false);
        }
        tag += "=\"";
        std::string value;
        AppendUtf8(value, View(a->getNodeValue()));
        AppendEscaped(tag, value);
        tag += "\"";
      }
      if (!n->getFirstChild()) {
        tag += "/>";
      } else {
        tag += ">";
        stack.push_back({n, true, name});
        std::vector<const DOMNode*> children;
        for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false, {}});
      }
      if (n == root) {
        rootTag = std::move(tag);
      } else {
        body += tag;
      }
    }
    // Declarations the resource relied on from its ancestors.
    std::string decls;
    if (rename) decls += " xmlns:" + canonical + "=\"" + r.namespaceURI + "\"";
    for (auto& [prefix, ns] : needed) {
      if (declaredOnRoot.count(prefix) || (rename && prefix == canonical)) continue;
      decls += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
      AppendEscaped(decls, ns);
      decls += "\"";
    }
    std::size_t nameEnd = rootTag.find_first_of(" />", 1);
    rootTag.insert(nameEnd, decls);
    r.xml = rootTag + body;
    return r;
  }

  void ReportDuplicateIds() {
    for (std::size_t i = 0; i < out_.objects.size(); ++i) {
      const Object& o = out_.objects[i];
      if (o.Id.empty()) continue;
      const Object* first = out_.FindObject(o.Id);
      if (first != &o) tally_.Add("duplicate object Id (the first object keeps it)", Describe(o));
    }
  }

  CxF& out_;
  const ParseOptions& options_;
  ProblemTally tally_;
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
  out = CxF();
  int code = kParseOk;
  std::string detail;
  try {
    ParsedDom dom;
    Reader reader(out, options);
    code = dom.Parse(document, options, detail, [&reader](const DOMElement* e) { return reader.TakeObject(e); });
    if (code == kParseOk) {
      const DOMElement* root = dom.Root();
      if (!IsCore(root, u"CxF")) {
        code = kErrNotCxF;
        detail = "root element \"" + Utf8(root->getNodeName()) + "\" in namespace \"" +
                 Utf8(root->getNamespaceURI()) + "\"";
      } else {
        reader.Read(root);
      }
    }
  } catch (const std::bad_alloc&) {
    code = kErrOutOfMemory;
  } catch (...) {
    code = kErrInternal;
  }
  if (code != kParseOk) {
    out = CxF();
    if (detail.empty())
      KM_ERROR("CxF: %s (code %d)", ParseCodeText(code), code);
    else
      KM_ERROR("CxF: %s (code %d): %s", ParseCodeText(code), code, detail.c_str());
  }
  return code;
}

}  // namespace cc
