// The color service's own description of a library, carried in a CxF3
// document's custom resources as "tn:Tintora": the library's identity and,
// per color, the document object holding its measurement, the solid it is a
// tint of, its tint and the catalogue entries it was made under.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn {

// Namespace URI of the extension. Readers match the elements by local name
// and accept any namespace, so documents written with another URI still read.
inline constexpr const char* kNamespace = "urn:tintora:cxf:service-extension:1";

// Catalogue entries named by a color.
struct c_MasterStandard {
  std::string name, publicname;
};
struct c_DependentStandard {
  std::string name, publicname;
};
struct c_Substrate {
  std::string name;
};
struct c_PrintingCondition {
  std::string name, type;
};
struct c_WorkingStandard {
  std::string name;
};
struct c_Finish {
  std::string name;
};
struct c_WorkflowRestriction {
  std::string name;
};

class c_TNColor {
 public:
  std::string ref;                  // "R<n>": object n of the object collection
  double Tint = 100.0;              // tint in percent; 100 when not given
  std::string Status, Revision, Code;
  std::optional<std::string> stdref;  // the solid this color is a tint of
  std::string NPSignature, Comment, LibraryUpdateBatch;

  std::optional<c_MasterStandard> MasterStandard;
  std::optional<c_DependentStandard> DependentStandard;
  std::optional<c_Substrate> Substrate;
  std::optional<c_PrintingCondition> PrintingCondition;
  std::optional<c_WorkingStandard> WorkingStandard;
  std::optional<c_Finish> Finish;
  std::optional<c_WorkflowRestriction> WorkflowRestriction;

  bool HasStdRef() const { return stdref.has_value(); }
  // The color is the solid of its own ladder.
  bool IsSolid() const { return stdref && *stdref == ref; }
};

class c_TNLibrary {
 public:
  std::string TNType, name, Status, Revision, GUID, PublicName, Comment;
  std::vector<c_TNColor> colors;

  std::size_t ColorCount() const { return colors.size(); }
  const c_TNColor& Color(std::size_t i) const { return colors.at(i); }
};

class c_Tintora {
 public:
  std::string version, Description;
  c_TNLibrary library;

  const c_TNLibrary& Library() const { return library; }
};

// Error codes of the extension parse (0 = read).
enum ExtensionCode : int {
  kExtOk = 0,
  kExtNotParsed = 1,   // the text is not well-formed XML (or refused: DTD, depth, size)
  kExtNotTintora = 2,  // the root is not "Tintora"
  kExtNoLibrary = 3,   // no "TNLibrary"
};

// Parses the text of a "tn:Tintora" custom resource. Colors without a "ref"
// or with a malformed "Tint" are skipped and reported once. Never throws.
int Parse(std::string_view xml, c_Tintora& out) noexcept;

// The object position that a reference "R<n>" designates, when it has that
// form exactly and n < objectCount; nullopt otherwise.
std::optional<std::size_t> ObjectIndex(std::string_view ref, std::size_t objectCount);

}  // namespace tn
