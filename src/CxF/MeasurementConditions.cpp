#include "CxF/MeasurementConditions.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

#include "REUSE/message.h"

namespace cc {

namespace pt = boost::property_tree;

namespace {

std::string_view LocalName(std::string_view key) {
  auto colon = key.find(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

const pt::ptree* Child(const pt::ptree& node, std::string_view localName) {
  for (const auto& [key, child] : node)
    if (LocalName(key) == localName) return &child;
  return nullptr;
}

std::string Text(const pt::ptree* node, std::string_view localName) {
  const pt::ptree* c = node ? Child(*node, localName) : nullptr;
  if (!c) return {};
  std::string s = c->data();
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Nesting depth and document type declaration, found lexically so that the
// recursive property-tree reader never sees a document it could choke on.
// Returns -1 for a document type declaration.
int LexicalDepth(std::string_view t) {
  int depth = 0, deepest = 0;
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    std::size_t e = t.find(end, i);
    i = e == std::string_view::npos ? t.size() : e + end.size();
  };
  while ((i = t.find('<', i)) != std::string_view::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      skipPast("-->");
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
    } else if (t.compare(i, 9, "<!DOCTYPE") == 0) {
      return -1;
    } else if (t.compare(i, 2, "<?") == 0 || t.compare(i, 2, "<!") == 0) {
      skipPast(">");
    } else if (t.compare(i, 2, "</") == 0) {
      --depth;
      skipPast(">");
    } else {
      // Start tag: find its end outside quoted attribute values.
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < t.size(); ++j) {
        char c = t[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= t.size()) break;
      if (t[j - 1] != '/') deepest = std::max(deepest, ++depth);
      i = j + 1;
    }
  }
  return deepest;
}

}  // namespace

int MeasurementConditionIndex(std::string_view illumination, std::string_view filter,
                              std::string_view polarization) {
  if (illumination == "M0_Incandescent") return 0;
  if (illumination == "M1_Daylight") return 1;
  if (illumination == "M2_UVExcluded") return 2;
  if (illumination == "M3_Polarized") return 3;
  if (polarization == "true" || polarization == "1") return 3;
  if (filter == "Filter_UVExcluded") return 2;
  if (filter == "Filter_UVD65") return 1;
  if (filter == "Filter_None" && illumination.empty()) return 0;
  return -1;
}

int MeasurementConditions::First() const {
  return ids.empty() ? -1 : index.at(ids.front());
}

std::optional<int> MeasurementConditions::Of(std::string_view id) const {
  auto it = index.find(std::string(id));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

bool ReadMeasurementConditions(std::string_view document, MeasurementConditions& out, int maxDepth) noexcept {
  out = MeasurementConditions();
  try {
    int depth = LexicalDepth(document);
    if (depth < 0 || depth > maxDepth) {
      KM_ERROR("CxF color specifications: %s", depth < 0 ? "document type declarations are not accepted"
                                                         : "elements nested too deeply");
      return false;
    }
    pt::ptree tree;
    std::istringstream in{std::string(document)};
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
    const pt::ptree* root = Child(tree, "CxF");
    const pt::ptree* res = root ? Child(*root, "Resources") : nullptr;
    const pt::ptree* coll = res ? Child(*res, "ColorSpecificationCollection") : nullptr;
    if (!coll) return true;
    for (const auto& [key, spec] : *coll) {
      if (LocalName(key) != "ColorSpecification") continue;
      std::string id = spec.get<std::string>("<xmlattr>.Id", "");
      const pt::ptree* m = Child(spec, "MeasurementSpec");
      const pt::ptree* device = m ? Child(*m, "Device") : nullptr;
      if (!device) device = Child(spec, "Device");
      int index = MeasurementConditionIndex(Text(device, "DeviceIllumination"), Text(device, "DeviceFilter"),
                                            Text(device, "DevicePolarization"));
      if (out.index.try_emplace(id, index).second) out.ids.push_back(id);
    }
    return true;
  } catch (const pt::xml_parser_error& e) {
    out = MeasurementConditions();
    KM_ERROR("CxF color specifications: %s", e.what());
  } catch (const std::exception& e) {
    out = MeasurementConditions();
    KM_ERROR("CxF color specifications: %s", e.what());
  }
  return false;
}

}  // namespace cc
