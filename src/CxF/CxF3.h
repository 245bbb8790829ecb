// CxF3 (ISO 17972-1) binding: the part of the color exchange format that the
// import reads, collected from an in-memory document into plain values by the
// same streaming reader (Xerces-C SAX2) that the import uses. Elements are
// matched by namespace URI and local name, never by prefix. The parser runs
// with DTDs, external entities and schema loading off; a document that does
// not parse gives a positive error code, a bad value inside a parsed document
// is skipped and reported once.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace cc {

inline constexpr const char* kCoreNamespace = "http://colorexchangeformat.com/CxF3-core";
// The spot-ink characterisation (ISO 17972-4) as the service writes it.
inline constexpr const char* kSpotInkNamespace = "http://colorexchangeformat.com/CxF3-SpotInkCharacterisation";

// Binding error codes (0 = the document was read).
enum ParseCode : int {
  kParseOk = 0,
  kErrEmptyDocument = 1,   // no bytes
  kErrTooLarge = 2,        // larger than ParseOptions::maxBytes
  kErrMalformedXml = 3,    // not well-formed XML
  kErrDoctype = 4,         // a document type declaration (refused)
  kErrTooDeep = 5,         // elements nested deeper than ParseOptions::maxDepth
  kErrNotCxF = 6,          // the root is not cc:CxF
  kErrOutOfMemory = 7,
  kErrInternal = 8,        // the parser failed for another reason
};
const char* ParseCodeText(int code);

// Spectra outside these band counts are skipped.
inline constexpr std::size_t kMinSpectrumBands = 2;
inline constexpr std::size_t kMaxSpectrumBands = 36;

struct ParseOptions {
  std::size_t maxBytes = std::size_t{1} << 30;
  int maxDepth = 128;
  // Custom resources whose root has this local name are serialised with
  // this prefix for the elements of the root's namespace, so that readers
  // addressing them as "sic:..." or "tn:..." find them whatever prefix the
  // document used.
  std::map<std::string, std::string> canonicalPrefixes = {{"SpotInkCharacterisation", "sic"},
                                                          {"Tintora", "tn"}};
};

struct FileInformation {
  std::string Creator, CreationDate, Description, Comment;
};

struct ReflectanceSpectrum {
  std::string ColorSpecification;
  std::string Name;
  std::optional<double> StartWL;  // as written; the reader decides on defaults
  std::vector<double> values;     // kMinSpectrumBands..kMaxSpectrumBands samples
};

struct ColorCIELab {
  std::string ColorSpecification;
  double L = 0, A = 0, B = 0;
};

struct ColorRGB {
  std::string ColorSpecification;
  std::optional<double> MaxRange;
  double R = 0, G = 0, B = 0;
};

struct ColorCMYK {
  std::string ColorSpecification;
  double Cyan = 0, Magenta = 0, Yellow = 0, Black = 0;  // percent
};

// Color values in document order; kinds the import does not read are left out.
struct ColorValues {
  std::vector<std::variant<ReflectanceSpectrum, ColorCIELab>> items;
};

struct DeviceColorValues {
  std::vector<std::variant<ColorRGB, ColorCMYK>> items;
};

struct Object {
  std::string ObjectType, Name, Id, GUID;
  std::string CreationDate, Comment;
  ColorValues colorValues;
  DeviceColorValues deviceColorValues;
};

struct ColorSpecification {
  std::string Id;
  std::string Illuminant, Observer, Method;           // TristimulusSpec
  std::string MeasurementType;                        // MeasurementSpec
  std::optional<double> StartWL, Increment;           // WavelengthRange
  std::string DeviceFilter, DeviceIllumination, DevicePolarization;
};

// One element of the custom resources, serialised as a standalone XML
// element (namespace declarations it needs included).
struct CustomResource {
  std::string namespaceURI;
  std::string localName;
  std::string xml;
};

struct CustomResources {
  std::vector<CustomResource> items;
};

// A kind of problem met while reading, with how often and a first example.
struct Problem {
  std::string what;
  int count = 0;
  std::string example;
};

class CxF {
 public:
  FileInformation fileInformation;
  // Every cc:Object in document order, also those with bad values or ids:
  // positions in this list are what "R<n>" references count.
  std::vector<Object> objects;
  std::vector<ColorSpecification> colorSpecifications;
  CustomResources customResources;
  std::vector<Problem> problems;

  // The first object with this id, or null.
  const Object* FindObject(std::string_view id) const;
  const ColorSpecification* FindColorSpecification(std::string_view id) const;
  // First custom resource with this local name (any namespace), or null.
  const CustomResource* FindCustomResource(std::string_view localName) const;

  void IndexObjects();  // rebuilds the id index after `objects` changed

 private:
  std::unordered_map<std::string, std::size_t> byId_;
};

// Parses a CxF3 document. Returns kParseOk or a binding error code; on
// failure `out` is left empty and the reason is reported once through the
// message channel. Never throws.
int Parse(std::string_view document, CxF& out, const ParseOptions& options = {}) noexcept;

}  // namespace cc
