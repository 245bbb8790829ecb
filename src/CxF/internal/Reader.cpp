/*
 * Drives a SAX handler over a CxF3 document. A stack of Node kinds, one per open element, decides
 * which elements are read. When a recognized element ends, its captured text and attributes become
 * values handed to the CxfSink. Objects, specifications and file information are built in member
 * slots that are reset at their element's start and handed over at its end, so the sink sees one
 * of each at a time. Custom resources go whole to a handler the sink supplies, and ReadCxf runs
 * the parse and then Finish.
 */
#include "CxF/internal/Reader.h"

#include <array>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>

#include "REUSE/message.h"

namespace cc::detail {

using xercesc::Attributes;

namespace {

// Elements are read only in this namespace; IsCore compares each element's namespace against it.
constexpr XStr kCoreNs = u"http://colorexchangeformat.com/CxF3-core";

// Labels an object for problem messages: Id "A1" and Name "Red" give object "A1" named "Red", and
// with neither it is just object.
std::string Describe(const Object& o) {
  std::string s = "object";
  if (!o.Id.empty()) s += " \"" + o.Id + "\"";
  if (!o.Name.empty()) s += " named \"" + o.Name + "\"";
  return s;
}

// Enumerated values are tokens: surrounding blanks are no part of them.
std::string Token(XStr text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsXmlSpace(text[b])) ++b;
  while (e > b && IsXmlSpace(text[e - 1])) --e;
  std::string s;
  AppendUtf8(s, text.substr(b, e - b));
  return s;
}

// An absent attribute and text that ParseNumber rejects both give nullopt, so a malformed value
// reads the same as a missing one.
std::optional<double> NumberAttribute(const Attributes& attrs, const char16_t* qName) {
  double x = 0;
  if (const XMLCh* v = attrs.getValue(qName); v && ParseNumber(View(v), x)) return x;
  return std::nullopt;
}

// The elements the reader tells apart; everything else is skipped with all
// it contains.
enum class Node : unsigned char {
  // A Skip element hides its whole subtree, because Child is only consulted under a parent that is
  // not Skip.
  Skip,
  Root,
  FileInformation,
  FileField,
  Resources,
  ObjectCollection,
  Object,
  ObjectText,
  ColorValues,
  Spectrum,
  Lab,
  DeviceColorValues,
  Rgb,
  Cmyk,
  NumberField,
  Specifications,
  Specification,
  Tristimulus,
  MeasurementSpec,
  WavelengthRange,
  Device,
  TokenField,
  CustomResources,
  Resource,
};

// A number child of a color value: the first one of its name counts.
struct NumberSlot {
  // seen marks that the first child of this name claimed the slot; later ones of the same name are
  // skipped.
  bool seen = false;
  // ok stays false until the text parses, so a present but malformed child counts as missing when
  // the value is checked.
  bool ok = false;
  double value = 0;
};

// Device fields of one cc:Device element.
struct DeviceSlot {
  bool seen = false;
  // One flag each for DeviceFilter, DeviceIllumination and DevicePolarization, in that order.
  std::array<bool, 3> fieldSeen{};
  std::string filter, illumination, polarization;
};

class Reader final : public SaxHandler {
 public:
  Reader(CxfSink& sink, ReadResult& result) : sink_(sink), result_(result), tally_("CxF") {}

  // After a parse that succeeded: the root's verdict, then the problems.
  int Finish(std::string& detail) {
    // Without a cc:CxF root nothing of the document was read; detail then names the root that was
    // found.
    if (!rootIsCxF_) {
      detail = rootText_;
      return kErrNotCxF;
    }
    // Duplicates are tallied only here, after the whole document, so their kind follows every kind
    // recorded during the read.
    for (const auto& d : duplicates_) tally_.Add("duplicate object Id (the first object keeps it)", d);
    tally_.Flush(result_.problems);
    return kParseOk;
  }

  void PrefixMapping(XStr prefix, XStr uri) override {
    // Mappings arrive before the element they belong to. They are held until StartElement so a
    // resource handler starting there receives them, and are cleared at every start either way.
    pendingMappings_.emplace_back(std::u16string(prefix), std::u16string(uri));
  }

  void StartElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName,
                    const Attributes& attrs) override {
    const Node parent = stack_.empty() ? Node::Skip : stack_.back();
    Node node = Node::Skip;
    // The first element is the root. Inside a resource every descendant is forwarded, and a direct
    // child of CustomResources asks the sink for a handler. Any other element is read only under a
    // recognized parent and in the core namespace.
    if (stack_.empty()) {
      node = Root(uri, localName, qName);
    } else if (parent == Node::Resource) {
      node = Node::Resource;
    } else if (parent == Node::CustomResources) {
      node = BeginResource(uri, localName);
    } else if (parent != Node::Skip && IsCore(uri)) {
      node = Child(parent, View(localName), attrs);
    }
    if (node == Node::Resource) {
      for (const auto& [p, u] : pendingMappings_) resource_->PrefixMapping(p, u);
      resource_->StartElement(uri, localName, qName, attrs);
    }
    pendingMappings_.clear();
    // Every start pushes, Skip included, so each EndElement pops the node of its own element.
    stack_.push_back(node);
  }

  void EndElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) override {
    const Node node = stack_.back();
    stack_.pop_back();
    // CaptureText recorded the stack size before the capturing element was pushed; after this pop
    // the size equals it again only for that element's own end.
    if (text_ && textDepth_ == stack_.size()) text_ = nullptr;
    switch (node) {
      case Node::Resource:
        resource_->EndElement(uri, localName, qName);
        // After the pop the top is the resource element's parent. Only when that parent is
        // CustomResources has the resource's own root ended, so the handler is dropped then and
        // not at inner ends.
        if (stack_.back() == Node::CustomResources) resource_ = nullptr;
        break;
      case Node::FileInformation: sink_.OnFileInformation(info_); break;
      case Node::FileField: EndFileField(); break;
      case Node::Object: EndObject(); break;
      case Node::ObjectText: AppendUtf8(*objectText_, text_buffer_); break;
      case Node::Spectrum: EndSpectrum(); break;
      case Node::Lab: EndLab(); break;
      case Node::Rgb: EndRgb(); break;
      case Node::Cmyk: EndCmyk(); break;
      // The text is parsed only at the element's end, since character data may arrive in several
      // Characters calls.
      case Node::NumberField: number_->ok = ParseNumber(XStr(text_buffer_), number_->value); break;
      case Node::Specification: EndSpecification(); break;
      case Node::TokenField: *token_ = Token(text_buffer_); break;
      default: break;
    }
  }

  void Characters(const XMLCh* chars, std::size_t length) override {
    if (!stack_.empty() && stack_.back() == Node::Resource) {
      resource_->Characters(chars, length);
    } else if (text_ && textDepth_ + 1 == stack_.size()) {
      text_->append(chars, length);
    }
  }

 private:
  bool IsCore(const XMLCh* uri) {
    // The parser hands out one pointer per namespace: compare texts once.
    if (uri == corePointer_) return true;
    if (View(uri) != kCoreNs) return false;
    corePointer_ = uri;
    return true;
  }

  Node Root(const XMLCh* uri, const XMLCh* localName, const XMLCh* qName) {
    if (IsCore(uri) && View(localName) == u"CxF") {
      rootIsCxF_ = true;
      return Node::Root;
    }
    // Kept for Finish's detail; the root is still pushed as Skip, so nothing beneath it is read.
    rootText_ = "root element \"" + Utf8(qName) + "\" in namespace \"" + Utf8(uri) + "\"";
    return Node::Skip;
  }

  // Direct character data of the element now starting goes to `buffer`.
  void CaptureText() {
    text_buffer_.clear();
    text_ = &text_buffer_;
    // This runs from Child before StartElement pushes the new element, which is why Characters
    // compares against textDepth_ + 1.
    textDepth_ = stack_.size();
  }

  Node Child(Node parent, XStr name, const Attributes& attrs) {
    switch (parent) {
      case Node::Root:
        if (name == u"FileInformation") {
          // A fresh record for each FileInformation; a second one is read anew and handed to the
          // sink again at its end.
          info_ = FileInformation();
          infoSeen_ = {};
          return Node::FileInformation;
        }
        if (name == u"Resources") return Node::Resources;
        if (name == u"CustomResources") return Node::CustomResources;
        return Node::Skip;
      case Node::FileInformation: {
        // The index i also picks the target in EndFileField's array, so both orders must stay the
        // same; a repeated field is skipped and the first one kept.
        static constexpr XStr kFields[4] = {u"Creator", u"CreationDate", u"Description", u"Comment"};
        for (std::size_t i = 0; i < 4; ++i)
          if (name == kFields[i] && !infoSeen_[i]) {
            infoSeen_[i] = true;
            infoField_ = i;
            CaptureText();
            return Node::FileField;
          }
        return Node::Skip;
      }
      case Node::Resources:
        if (name == u"ObjectCollection") return Node::ObjectCollection;
        if (name == u"ColorSpecificationCollection") return Node::Specifications;
        return Node::Skip;
      case Node::ObjectCollection:
        if (name != u"Object") return Node::Skip;
        BeginObject(attrs);
        return Node::Object;
      case Node::Object:
        if (name == u"CreationDate" || name == u"Comment") {
          // Each of these children is captured on every occurrence, and its text is appended to
          // the field at its end.
          objectText_ = name == u"Comment" ? &object_.Comment : &object_.CreationDate;
          CaptureText();
          return Node::ObjectText;
        }
        if (name == u"ColorValues") return Node::ColorValues;
        if (name == u"DeviceColorValues") return Node::DeviceColorValues;
        return Node::Skip;
      case Node::ColorValues:
        if (name == u"ReflectanceSpectrum") {
          BeginSpectrum(attrs);
          return Node::Spectrum;
        }
        if (name == u"ColorCIELab") return BeginNumbers(Node::Lab, attrs);
        return Node::Skip;
      case Node::DeviceColorValues:
        if (name == u"ColorRGB") return BeginNumbers(Node::Rgb, attrs);
        if (name == u"ColorCMYK") return BeginNumbers(Node::Cmyk, attrs);
        return Node::Skip;
      case Node::Lab: return NumberChild(name, {u"L", u"A", u"B"});
      case Node::Rgb: return NumberChild(name, {u"R", u"G", u"B", u"MaxRange"});
      case Node::Cmyk: return NumberChild(name, {u"Cyan", u"Magenta", u"Yellow", u"Black"});
      case Node::Specifications:
        if (name != u"ColorSpecification") return Node::Skip;
        spec_ = ColorSpecification();
        spec_.Id = Attribute(attrs, u"Id");
        // Every piece of per-specification state is reset here, so no field of the previous
        // specification carries into this one.
        tristimulusSeen_ = measurementSpecSeen_ = false;
        tristimulusFields_ = {};
        measurementFields_ = {};
        measurementDevice_ = specDevice_ = DeviceSlot();
        return Node::Specification;
      case Node::Specification:
        if (name == u"TristimulusSpec" && !tristimulusSeen_) {
          tristimulusSeen_ = true;
          return Node::Tristimulus;
        }
        if (name == u"MeasurementSpec" && !measurementSpecSeen_) {
          measurementSpecSeen_ = true;
          return Node::MeasurementSpec;
        }
        // The device is described inside the measurement spec; some writers
        // put it beside it.
        if (name == u"Device" && !specDevice_.seen) return BeginDevice(specDevice_);
        return Node::Skip;
      case Node::Tristimulus:
        if (name == u"Illuminant") return TokenChild(tristimulusFields_[0], spec_.Illuminant);
        if (name == u"Observer") return TokenChild(tristimulusFields_[1], spec_.Observer);
        if (name == u"Method") return TokenChild(tristimulusFields_[2], spec_.Method);
        return Node::Skip;
      case Node::MeasurementSpec:
        if (name == u"MeasurementType") return TokenChild(measurementFields_[0], spec_.MeasurementType);
        if (name == u"WavelengthRange" && !measurementFields_[1]) {
          measurementFields_[1] = true;
          // StartWL and Increment come from the attributes only; the element's content is skipped.
          spec_.StartWL = NumberAttribute(attrs, u"StartWL");
          spec_.Increment = NumberAttribute(attrs, u"Increment");
          return Node::WavelengthRange;
        }
        if (name == u"Device" && !measurementDevice_.seen) return BeginDevice(measurementDevice_);
        return Node::Skip;
      case Node::Device:
        if (name == u"DeviceFilter") return TokenChild(device_->fieldSeen[0], device_->filter);
        if (name == u"DeviceIllumination") return TokenChild(device_->fieldSeen[1], device_->illumination);
        if (name == u"DevicePolarization") return TokenChild(device_->fieldSeen[2], device_->polarization);
        return Node::Skip;
      default: return Node::Skip;
    }
  }

  // Keeps only the first occurrence of a field; later ones become Skip and leave the target
  // untouched.
  Node TokenChild(bool& seen, std::string& target) {
    if (seen) return Node::Skip;
    seen = true;
    token_ = &target;
    CaptureText();
    return Node::TokenField;
  }

  Node BeginDevice(DeviceSlot& slot) {
    slot.seen = true;
    // device_ points at one of the two slots, and the Device case of Child writes its fields
    // through it.
    device_ = &slot;
    return Node::Device;
  }

  Node BeginResource(const XMLCh* uri, const XMLCh* localName) {
    // A null handler skips the resource together with everything inside it.
    resource_ = sink_.OnCustomResource(View(uri), View(localName));
    return resource_ ? Node::Resource : Node::Skip;
  }

  void EndFileField() {
    std::string* fields[4] = {&info_.Creator, &info_.CreationDate, &info_.Description, &info_.Comment};
    // infoField_ was set in Child from the same index order as this array.
    AppendUtf8(*fields[infoField_], text_buffer_);
  }

  // ---- objects

  void BeginObject(const Attributes& attrs) {
    // ReadAttributes first clears all four targets, so an attribute absent here never keeps the
    // previous object's value.
    ReadAttributes(attrs, {{u"ObjectType", &object_.ObjectType},
                           {u"Name", &object_.Name},
                           {u"Id", &object_.Id},
                           {u"GUID", &object_.GUID}});
    object_.CreationDate.clear();
    object_.Comment.clear();
    object_.colorValues.items.clear();
    object_.deviceColorValues.items.clear();
    // An object without an Id is still read and handed over; EndObject only leaves it out of ids.
    if (object_.Id.empty()) tally_.Add("object without an Id", Describe(object_));
  }

  void EndObject() {
    // Every object takes a position, including duplicates and id-less ones, so positions follow
    // the order of the collection.
    const std::size_t position = result_.objects++;
    // try_emplace leaves the first object's position in place; a later object with the same Id is
    // only recorded for the duplicate report.
    if (!object_.Id.empty() && !result_.ids.try_emplace(object_.Id, position).second)
      duplicates_.push_back(Describe(object_));
    // The sink gets object_ itself, and BeginObject clears its lists and texts for the next
    // object.
    sink_.OnObject(object_, position);
  }

  void BeginSpectrum(const Attributes& attrs) {
    ReadAttributes(attrs, {{u"ColorSpecification", &spectrumSpec_},
                           {u"Name", &spectrumName_},
                           {u"StartWL", &spectrumStart_, &spectrumHasStart_}});
    CaptureText();
  }

  void EndSpectrum() {
    ReflectanceSpectrum s;
    s.ColorSpecification = std::move(spectrumSpec_);
    s.Name = std::move(spectrumName_);
    if (spectrumHasStart_) {
      double wl = 0;
      // A present StartWL that does not parse drops the whole spectrum, while an absent one leaves
      // s.StartWL unset.
      if (!ParseNumber(std::string_view(spectrumStart_), wl)) {
        tally_.Add("spectrum with a malformed StartWL skipped", Describe(object_));
        return;
      }
      s.StartWL = wl;
    }
    s.values.reserve(kMaxSpectrumBands);
    const char16_t* p = text_buffer_.data();
    const char16_t* const end = p + text_buffer_.size();
    while (true) {
      while (p != end && IsXmlSpace(*p)) ++p;
      if (p == end) break;
      // The check runs before the next token is parsed, so exactly kMaxSpectrumBands values are
      // accepted and one more drops the spectrum.
      if (s.values.size() == kMaxSpectrumBands) {
        tally_.Add("spectrum with more than 36 bands skipped", Describe(object_));
        return;
      }
      double x = 0;
      // NextNumber moves p past the token it reads, so the loop resumes at the following blank.
      if (!NextNumber(p, end, x)) {
        tally_.Add("spectrum with a malformed number skipped", Describe(object_));
        return;
      }
      s.values.push_back(x);
    }
    // Below kMinSpectrumBands, no values give the empty-spectrum kind and any smaller count gives
    // the fewer-bands kind.
    if (s.values.size() < kMinSpectrumBands) {
      tally_.Add(s.values.empty() ? "empty spectrum skipped" : "spectrum with fewer than 2 bands skipped",
                 Describe(object_));
      return;
    }
    object_.colorValues.items.emplace_back(std::move(s));
  }

  Node BeginNumbers(Node kind, const Attributes& attrs) {
    numbersSpec_ = Attribute(attrs, u"ColorSpecification");
    // Resetting the slots for each color value keeps the seen and ok flags of the previous value
    // from counting.
    numbers_ = {};
    return kind;
  }

  // A name's place in the list picks its slot: for Rgb, MaxRange lands in numbers_[3]. A name not
  // in the list is skipped.
  Node NumberChild(XStr name, std::initializer_list<XStr> names) {
    std::size_t i = 0;
    for (XStr n : names) {
      if (name == n) {
        if (numbers_[i].seen) return Node::Skip;
        numbers_[i].seen = true;
        number_ = &numbers_[i];
        CaptureText();
        return Node::NumberField;
      }
      ++i;
    }
    return Node::Skip;
  }

  bool NumbersOk(std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i)
      if (!numbers_[i].ok) return false;
    return true;
  }

  void EndLab() {
    if (!NumbersOk(3)) {
      tally_.Add("CIELAB value with a missing or malformed L, A or B skipped", Describe(object_));
      return;
    }
    object_.colorValues.items.emplace_back(
        ColorCIELab{std::move(numbersSpec_), numbers_[0].value, numbers_[1].value, numbers_[2].value});
  }

  void EndRgb() {
    // MaxRange is optional. An absent one passes, but a present one that is malformed drops the
    // whole RGB value.
    bool ok = NumbersOk(3) && (!numbers_[3].seen || numbers_[3].ok);
    if (!ok) {
      tally_.Add("RGB value with a missing or malformed component skipped", Describe(object_));
      return;
    }
    ColorRGB rgb{std::move(numbersSpec_), std::nullopt, numbers_[0].value, numbers_[1].value, numbers_[2].value};
    if (numbers_[3].seen) rgb.MaxRange = numbers_[3].value;
    object_.deviceColorValues.items.emplace_back(std::move(rgb));
  }

  void EndCmyk() {
    if (!NumbersOk(4)) {
      tally_.Add("CMYK value with a missing or malformed component skipped", Describe(object_));
      return;
    }
    object_.deviceColorValues.items.emplace_back(ColorCMYK{std::move(numbersSpec_), numbers_[0].value,
                                                           numbers_[1].value, numbers_[2].value, numbers_[3].value});
  }

  void EndSpecification() {
    // The device inside MeasurementSpec wins, and the one beside it is used only when none was
    // inside; fields never seen stay empty.
    const DeviceSlot& d = measurementDevice_.seen ? measurementDevice_ : specDevice_;
    spec_.DeviceFilter = d.filter;
    spec_.DeviceIllumination = d.illumination;
    spec_.DevicePolarization = d.polarization;
    // The sink receives spec_ itself, which is reset when the next ColorSpecification starts.
    sink_.OnColorSpecification(spec_);
  }

  CxfSink& sink_;
  ReadResult& result_;
  ProblemTally tally_;
  std::vector<std::string> duplicates_;
  // One entry per open element, the root included; its top is the parent of the next element that
  // starts.
  std::vector<Node> stack_;
  const XMLCh* corePointer_ = nullptr;
  bool rootIsCxF_ = false;
  std::string rootText_;

  // Character data of the element being captured.
  std::u16string text_buffer_;
  // Null when no capture is running; it always points at text_buffer_ otherwise.
  std::u16string* text_ = nullptr;
  std::size_t textDepth_ = 0;

  FileInformation info_;
  std::array<bool, 4> infoSeen_{};
  std::size_t infoField_ = 0;

  Object object_;
  std::string* objectText_ = nullptr;
  std::string spectrumSpec_, spectrumName_;
  bool spectrumHasStart_ = false;
  std::string spectrumStart_;
  std::string numbersSpec_;
  std::array<NumberSlot, 4> numbers_{};
  NumberSlot* number_ = nullptr;

  ColorSpecification spec_;
  bool tristimulusSeen_ = false, measurementSpecSeen_ = false;
  std::array<bool, 3> tristimulusFields_{}, measurementFields_{};
  DeviceSlot measurementDevice_, specDevice_;
  DeviceSlot* device_ = nullptr;
  std::string* token_ = nullptr;

  // Non-null from a resource's start to its end, and every element beneath it uses this handler.
  SaxHandler* resource_ = nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> pendingMappings_;
};

}  // namespace

ReadResult ReadCxf(std::string_view document, const ParseOptions& options, CxfSink& sink) noexcept {
  ReadResult result;
  std::string detail;
  try {
    Reader reader(sink, result);
    // Finish runs only after a successful parse, since only then is the root's verdict and the
    // full set of problems known.
    result.code = ParseStream(document, options, reader, detail);
    if (result.code == kParseOk) result.code = reader.Finish(detail);
  } catch (const std::bad_alloc&) {
    result.code = kErrOutOfMemory;
  } catch (...) {
    result.code = kErrInternal;
  }
  if (result.code != kParseOk) {
    // On failure ids and problems are cleared, while objects still counts what the sink already
    // received.
    result.ids.clear();
    result.problems.clear();
    if (detail.empty())
      KM_ERROR("CxF: %s (code %d)", ParseCodeText(result.code), result.code);
    else
      KM_ERROR("CxF: %s (code %d): %s", ParseCodeText(result.code), result.code, detail.c_str());
  }
  return result;
}

}  // namespace cc::detail
