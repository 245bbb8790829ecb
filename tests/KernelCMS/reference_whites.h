// The reference whites and correlated color temperatures of the default data
// tree's illuminants (data/reference/cie-whites.tsv, made from the published CIE
// tables by tools/gen/make_cie_data.py).
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kcms_test {

struct ReferenceWhite {
  std::string illuminant, observer;
  double xyz[3];
  double cct;
};

inline std::vector<ReferenceWhite> ReferenceWhites() {
  const std::string path = std::string(TINTORA_SOURCE_DIR) + "/data/reference/cie-whites.tsv";
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<ReferenceWhite> out;
  bool header = true;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream is(line);
    for (std::string field; std::getline(is, field, '\t');) fields.push_back(field);
    if (fields.size() < 6) throw std::runtime_error("bad line in " + path + ": " + line);
    out.push_back({fields[0], fields[1], {std::stod(fields[2]), std::stod(fields[3]), std::stod(fields[4])},
                   std::stod(fields[5])});
  }
  return out;
}

}  // namespace kcms_test
