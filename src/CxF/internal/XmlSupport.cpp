#include "CxF/internal/XmlSupport.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "REUSE/message.h"

namespace cc::detail {

using namespace xercesc;

namespace {

struct XercesLifetime {
  XercesLifetime() { XMLPlatformUtils::Initialize(); }
  ~XercesLifetime() { XMLPlatformUtils::Terminate(); }
};

// Raised from the element callbacks when the nesting limit is passed, and
// when a document type declaration begins.
struct TooDeep {};
struct Doctype {
  std::string where;
};

std::string Position(const Locator* at) {
  if (!at) return {};
  return "line " + std::to_string(at->getLineNumber()) + ", column " + std::to_string(at->getColumnNumber());
}

// Hands the reader's events on, counts the nesting, refuses document type
// declarations and records the first error with its position.
class Adapter : public DefaultHandler {
 public:
  Adapter(SaxHandler& handler, int maxDepth) : handler_(handler), maxDepth_(maxDepth) {}

  void setDocumentLocator(const Locator* const locator) override { locator_ = locator; }
  void startPrefixMapping(const XMLCh* const prefix, const XMLCh* const uri) override {
    handler_.PrefixMapping(View(prefix), View(uri));
  }
  void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName,
                    const Attributes& attrs) override {
    if (++depth_ > maxDepth_) throw TooDeep{};
    handler_.StartElement(uri, localName, qName, attrs);
  }
  void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override {
    --depth_;
    handler_.EndElement(uri, localName, qName);
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    if (length) handler_.Characters(chars, length);
  }
  // Reported before any part of an internal subset is read.
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    throw Doctype{Position(locator_)};
  }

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

  SaxHandler& handler_;
  const Locator* locator_ = nullptr;
  int maxDepth_;
  int depth_ = 0;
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
  // The ASCII run at the start (usually all of it) in one piece.
  const std::size_t start = out.size();
  out.resize(start + text.size());
  std::size_t i = 0;
  for (char* p = out.data() + start; i < text.size() && text[i] < 0x80; ++i) p[i] = static_cast<char>(text[i]);
  out.resize(start + i);
  for (; i < text.size(); ++i) {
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

namespace {

// The plain form of a number ("0.1234", "-12", "5.5e-3") at the start of
// [p, end), read without the general routine: a mantissa of at most 19
// digits below 2^53 and a power of ten up to 1e22 are both exact doubles, so
// one correctly rounded product or quotient of them is the correctly rounded
// value, as std::from_chars gives it. Returns where the number ends, or null
// when the text there is not in that form (the general routine decides).
template <class C>
const C* PlainDecimal(const C* p, const C* end, double& value) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  auto digit = [](C c) { return static_cast<unsigned>(c) - static_cast<unsigned>('0'); };
  const bool negative = p != end && *p == C('-');
  if (negative) ++p;
  std::uint64_t mantissa = 0;  // wraps beyond 19 digits, which are refused below
  const C* first = p;
  for (; p != end && digit(*p) <= 9; ++p) mantissa = mantissa * 10 + digit(*p);
  std::ptrdiff_t digits = p - first;
  if (digits == 0) return nullptr;
  int exponent = 0;
  if (p != end && *p == C('.')) {
    const C* fraction = ++p;
    for (; p != end && digit(*p) <= 9; ++p) mantissa = mantissa * 10 + digit(*p);
    if (p == fraction) return nullptr;
    digits += p - fraction;
    exponent = -static_cast<int>(std::min<std::ptrdiff_t>(p - fraction, 1000));
  }
  if (p != end && (*p == C('e') || *p == C('E'))) {
    ++p;
    const bool down = p != end && *p == C('-');
    if (p != end && (*p == C('-') || *p == C('+'))) ++p;
    const C* power = p;
    int e = 0;
    for (; p != end && digit(*p) <= 9; ++p)
      if (e < 10000) e = e * 10 + static_cast<int>(digit(*p));
    if (p == power) return nullptr;
    exponent += down ? -e : e;
  }
  if (digits > 19 || mantissa > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return nullptr;
  double v = static_cast<double>(mantissa);
  v = exponent < 0 ? v / kPow10[-exponent] : v * kPow10[exponent];
  value = negative ? -v : v;
  return p;
}

}  // namespace

bool ParseNumber(std::string_view text, double& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsXmlSpace(static_cast<char16_t>(text[b]))) ++b;
  while (e > b && IsXmlSpace(static_cast<char16_t>(text[e - 1]))) --e;
  if (b < e && text[b] == '+') ++b;  // xs:double allows it, from_chars does not
  if (b == e) return false;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  if (PlainDecimal(first, last, value) == last) return true;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last && std::isfinite(value);
}

bool ParseNumber(XStr text, double& value) {
  {
    std::size_t b = 0, e = text.size();
    while (b < e && IsXmlSpace(text[b])) ++b;
    while (e > b && IsXmlSpace(text[e - 1])) --e;
    if (b < e && text[b] == u'+') ++b;
    if (b < e && PlainDecimal(text.data() + b, text.data() + e, value) == text.data() + e) return true;
  }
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

bool NextNumber(const char16_t*& p, const char16_t* end, double& value) {
  const char16_t* stop = PlainDecimal(p, end, value);
  if (stop && (stop == end || IsXmlSpace(*stop))) {
    p = stop;
    return true;
  }
  const char16_t* token = p;
  while (p != end && !IsXmlSpace(*p)) ++p;
  return ParseNumber(XStr(token, static_cast<std::size_t>(p - token)), value);
}

std::string Attribute(const Attributes& attrs, const char16_t* qName, bool* present) {
  const XMLCh* v = attrs.getValue(qName);
  if (present) *present = v != nullptr;
  return v ? Utf8(v) : std::string();
}

void ReadAttributes(const Attributes& attrs, std::initializer_list<AttributeTarget> targets) {
  for (const AttributeTarget& t : targets) {
    t.value->clear();
    if (t.present) *t.present = false;
  }
  for (XMLSize_t i = 0, n = attrs.getLength(); i < n; ++i) {
    const XStr qName = View(attrs.getQName(i));
    for (const AttributeTarget& t : targets)
      if (qName == t.qName) {
        AppendUtf8(*t.value, View(attrs.getValue(i)));
        if (t.present) *t.present = true;
        break;
      }
  }
}

XStr PrefixOf(XStr qName) {
  auto colon = qName.find(u':');
  return colon == XStr::npos ? XStr() : qName.substr(0, colon);
}

int ParseStream(std::string_view text, const ParseOptions& options, SaxHandler& handler, std::string& detail) {
  if (text.empty()) return kErrEmptyDocument;
  if (text.size() > options.maxBytes) return kErrTooLarge;
  if (PrologHasDoctype(text)) return kErrDoctype;
  EnsureXerces();
  try {
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    // The well-formedness scanner: no validation and no document type
    // processing at all, which is all this reader wants and the fastest.
    reader->setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh*>(XMLUni::fgWFXMLScanner));
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesDynamic, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadSchema, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgXercesSkipDTDValidation, true);
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setFeature(XMLUni::fgXercesContinueAfterFatalError, false);
    // No entity expansion cap: this scanner counts every reference, "&amp;"
    // included, so a cap refuses libraries whose names hold many "&". No
    // entity can be declared: a document type declaration is refused.
    Adapter adapter(handler, options.maxDepth);
    reader->setContentHandler(&adapter);
    reader->setErrorHandler(&adapter);
    reader->setLexicalHandler(&adapter);
    reader->setEntityResolver(&adapter);

    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "cxf", false);
    source.setCopyBufToStream(false);  // the caller keeps the text alive; no second copy
    try {
      reader->parse(source);
    } catch (const TooDeep&) {
      detail = "elements nested deeper than " + std::to_string(options.maxDepth) + " levels";
      return kErrTooDeep;
    } catch (const Doctype& d) {
      detail = "a document type declaration" + (d.where.empty() ? std::string() : " (" + d.where + ")");
      return kErrDoctype;
    } catch (const SAXParseException&) {
      detail = adapter.message;
      if (MentionsDoctype(text)) return kErrDoctype;
      return kErrMalformedXml;
    }
    if (reader->getErrorCount() > 0 || !adapter.message.empty()) {
      detail = adapter.message;
      return kErrMalformedXml;
    }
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
