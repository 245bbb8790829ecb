/*
 * Builds CxF3 XML by appending text to a string the caller owns. Free helpers format numbers and
 * attributes, and CxF3Writer writes the main document sections in order. Its static members write
 * characterisation and TNColor fragments into separate strings, which SpotInks and
 * ServiceExtension later splice in. The writer tracks only which color-value group is open inside
 * the current object; the overall element order is up to the caller and is not checked.
 */
#include "CxF/internal/CxF3Writer.h"

#include <algorithm>
#include <charconv>

#include "CxF/CxF3.h"
#include "CxF/ServiceExtension.h"
#include "CxF/internal/XmlSupport.h"

namespace cc::detail {

void AppendInt(std::string& out, long long v) {
  // 24 bytes hold the longest long long (20 characters with the sign), so to_chars has room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendFixed(std::string& out, double v, int decimals) {
  char buf[400];  // the longest fixed form of a double
  // A negative count asks for the shortest fixed text that round-trips; otherwise exactly that
  // many decimals, so 0.5 with 4 gives "0.5000".
  auto res = decimals < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void AppendAttribute(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += "=\"";
  // Only the value is escaped; the key goes out as given.
  AppendEscaped(out, value);
  out += '"';
}

std::string TintObjectName(std::string_view ink, double level, std::string_view levelText, std::string_view suffix) {
  std::string name(ink);
  // Levels below 100 add " <text>%": ink "TN 1000 C" at 50 on grey becomes "TN 1000 C 50% on
  // grey", and the solid stays "TN 1000 C on grey".
  if (level < 100.0) {
    name += ' ';
    name += levelText;
    name += '%';
  }
  name += suffix;
  return name;
}

void CxF3Writer::Begin(std::string_view creator, std::string_view creationDate, std::string_view description) {
  out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cc:CxF xmlns:cc=\"";
  out_ += kCoreNamespace;
  out_ += "\">\n <cc:FileInformation><cc:Creator>";
  AppendEscaped(out_, creator);
  out_ += "</cc:Creator><cc:CreationDate>";
  AppendEscaped(out_, creationDate);
  out_ += "</cc:CreationDate><cc:Description>";
  AppendEscaped(out_, description);
  // Leaves cc:Resources and cc:ObjectCollection open for Resources to close.
  out_ += "</cc:Description></cc:FileInformation>\n <cc:Resources>\n  <cc:ObjectCollection>\n";
}

void CxF3Writer::OpenObject(long long id, std::string_view name, std::string_view creationDate) {
  out_ += "   <cc:Object ObjectType=\"Standard\" Name=\"";
  AppendEscaped(out_, name);
  out_ += "\" Id=\"R";
  AppendInt(out_, id);
  out_ += "\"><cc:CreationDate>";
  AppendEscaped(out_, creationDate);
  out_ += "</cc:CreationDate>";
}

// Closes whichever value group is open and clears both flags, so the next value starts a fresh
// group.
void CxF3Writer::CloseGroups() {
  if (inColorValues_) out_ += "</cc:ColorValues>";
  if (inDeviceValues_) out_ += "</cc:DeviceColorValues>";
  inColorValues_ = inDeviceValues_ = false;
}

void CxF3Writer::OpenGroup(bool device) {
  // Consecutive values of one kind share a group: Spectrum then Lab write one cc:ColorValues,
  // while an Rgb in between closes it and a later Lab opens a second.
  if (device ? inDeviceValues_ : inColorValues_) return;
  CloseGroups();
  out_ += device ? "<cc:DeviceColorValues>" : "<cc:ColorValues>";
  (device ? inDeviceValues_ : inColorValues_) = true;
}

void CxF3Writer::Children(const char* const* tags, const double* values, int n) {
  for (int i = 0; i < n; ++i) {
    out_ += "<cc:";
    out_ += tags[i];
    out_ += '>';
    AppendFixed(out_, values[i], decimals_);
    out_ += "</cc:";
    out_ += tags[i];
    out_ += '>';
  }
}

void CxF3Writer::Spectrum(std::string_view colorSpecification, const double* values, std::size_t count,
                          bool clamp01) {
  OpenGroup(false);
  out_ += "<cc:ReflectanceSpectrum ColorSpecification=\"";
  AppendEscaped(out_, colorSpecification);
  out_ += "\" StartWL=\"380\">";
  for (std::size_t b = 0; b < count; ++b) {
    if (b) out_ += ' ';
    // With clamp01 a sample outside 0..1 is written as the nearer bound.
    AppendFixed(out_, clamp01 ? std::clamp(values[b], 0.0, 1.0) : values[b], decimals_);
  }
  out_ += "</cc:ReflectanceSpectrum>";
}

void CxF3Writer::Lab(std::string_view colorSpecification, const double lab[3]) {
  OpenGroup(false);
  out_ += "<cc:ColorCIELab ColorSpecification=\"";
  AppendEscaped(out_, colorSpecification);
  out_ += "\">";
  static const char* const tags[3] = {"L", "A", "B"};
  Children(tags, lab, 3);
  out_ += "</cc:ColorCIELab>";
}

void CxF3Writer::Rgb(const double rgb255[3]) {
  OpenGroup(true);
  static const char* const tags[3] = {"R", "G", "B"};
  out_ += "<cc:ColorRGB>";
  Children(tags, rgb255, 3);
  out_ += "</cc:ColorRGB>";
}

void CxF3Writer::Cmyk(const double percent[4]) {
  OpenGroup(true);
  static const char* const tags[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  out_ += "<cc:ColorCMYK>";
  Children(tags, percent, 4);
  out_ += "</cc:ColorCMYK>";
}

// Must follow each OpenObject. It also closes any open value group, whose flag would otherwise
// carry into the next object and stop it opening its own group.
void CxF3Writer::CloseObject() {
  CloseGroups();
  out_ += "</cc:Object>\n";
}

void CxF3Writer::Resources(std::string_view specificationId, std::string_view device) {
  out_ += "  </cc:ObjectCollection>\n";
  // With no specification id the collection is skipped and the writer goes straight to the custom
  // resources.
  if (specificationId.empty()) {
    out_ += " </cc:Resources>\n <cc:CustomResources>\n";
    return;
  }
  out_ += "  <cc:ColorSpecificationCollection>\n   <cc:ColorSpecification Id=\"";
  AppendEscaped(out_, specificationId);
  out_ += "\"><cc:TristimulusSpec><cc:Illuminant>D50</cc:Illuminant>"
          "<cc:Observer>2_Degree</cc:Observer><cc:Method>E308_Table5</cc:Method></cc:TristimulusSpec>"
          "<cc:MeasurementSpec><cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>"
          "<cc:GeometryChoice><cc:SingleAngle><cc:IlluminationAngle>45</cc:IlluminationAngle>"
          "<cc:MeasurementAngle>0</cc:MeasurementAngle></cc:SingleAngle></cc:GeometryChoice>"
          "<cc:WavelengthRange StartWL=\"380\" Increment=\"10\"/>";
  if (!device.empty()) {
    out_ += "<cc:Device>";
    // Inserted without escaping, since it is element markup such as the generator's cc:Model and
    // cc:DeviceFilter.
    out_ += device;
    out_ += "</cc:Device>";
  }
  out_ += "</cc:MeasurementSpec></cc:ColorSpecification>\n"
          "  </cc:ColorSpecificationCollection>\n </cc:Resources>\n <cc:CustomResources>\n";
}

void CxF3Writer::OpenSpotInk(std::string& sic, std::string_view inkName) {
  sic += "   <sic:SpotInkCharacterisationSet SpotInkName=\"";
  AppendEscaped(sic, inkName);
  sic += "\">\n";
}

void CxF3Writer::OpenSet(std::string& sic, std::string_view background) {
  sic += "    <sic:MeasurementSet Background=\"";
  // Written unescaped, as Measurement does with tintLevel, so callers pass plain attribute text.
  sic += background;
  sic += "\">\n";
}

void CxF3Writer::Measurement(std::string& sic, std::string_view tintLevel, long long objectId) {
  sic += "     <sic:Measurement TintLevel=\"";
  sic += tintLevel;
  sic += "\" ObjectRef=\"R";
  AppendInt(sic, objectId);
  sic += "\"/>\n";
}

void CxF3Writer::CloseSet(std::string& sic) { sic += "    </sic:MeasurementSet>\n"; }

void CxF3Writer::CloseSpotInk(std::string& sic) { sic += "   </sic:SpotInkCharacterisationSet>\n"; }

void CxF3Writer::SpotInks(const std::string& sic) {
  out_ += "  <sic:SpotInkCharacterisation xmlns:sic=\"";
  out_ += kSpotInkNamespace;
  out_ += "\">\n";
  out_ += sic;
  out_ += "  </sic:SpotInkCharacterisation>\n";
}

void CxF3Writer::Color(std::string& colors, long long ref, const long long* stdref, std::string_view tint,
                       std::string_view attributes, std::string_view children) {
  colors += "   <tn:TNColor ref=\"R";
  AppendInt(colors, ref);
  // A null stdref leaves the attribute out, as for a lone color ink.
  if (stdref) {
    colors += "\" stdref=\"R";
    AppendInt(colors, *stdref);
  }
  colors += "\" Tint=\"";
  colors += tint;
  colors += '"';
  // Appended raw; each attribute must bring its own leading space and quoting.
  colors += attributes;
  // Without children the element closes itself on one line.
  if (children.empty()) {
    colors += "/>\n";
    return;
  }
  colors += '>';
  colors += children;
  colors += "</tn:TNColor>\n";
}

void CxF3Writer::ServiceExtension(std::string_view description, std::string_view libraryAttributes,
                                  const std::string& colors) {
  out_ += "  <tn:Tintora xmlns:tn=\"";
  out_ += tn::kNamespace;
  out_ += "\" version=\"1\" Description=\"";
  AppendEscaped(out_, description);
  out_ += "\">\n   <tn:TNLibrary";
  // Appended raw, so the caller builds it with AppendAttribute.
  out_ += libraryAttributes;
  out_ += ">\n";
  out_ += colors;
  out_ += "   </tn:TNLibrary>\n  </tn:Tintora>\n";
}

// Closes the custom resources opened by Resources, then the root.
void CxF3Writer::End() { out_ += " </cc:CustomResources>\n</cc:CxF>\n"; }

}  // namespace cc::detail
