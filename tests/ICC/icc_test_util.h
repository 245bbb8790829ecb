// Helpers of the ICC tests: captured engine messages, temporary folders,
// real profiles on this machine, external programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Messages.h"
#include "support/TempDir.h"

namespace icc_test {

using test_support::Messages;
using test_support::TempDir;

inline bool Exists(const std::string& p) { return std::filesystem::exists(p); }

inline std::string ReadAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

// Every profile of Debian's colord-data, icc-profiles-free and argyll-ref on this machine.
inline std::vector<std::string> SystemProfiles() {
  std::vector<std::string> out;
  for (const char* dir : {"/usr/share/color/icc", "/usr/share/color/icc/colord", "/usr/share/color/argyll/ref"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (e.is_regular_file() && (ext == ".icc" || ext == ".icm")) out.push_back(e.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The default CMYK profile that the build puts into the data tree.
inline std::string CmykProfile() {
  return TINTORA_BINARY_DIR "/data/km_data_cms_pinetta_v010/r/icc/ISOCoated_v2_eci.icc";
}

inline std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (Exists(p)) return p;
  }
  return {};
}

// Runs a shell command line with `input` on standard input; its standard output.
inline std::string Shell(const std::string& command, const std::string& input, const TempDir& tmp) {
  const std::string in = tmp.Sub("stdin.txt"), out = tmp.Sub("stdout.txt");
  WriteAll(in, input);
  std::string full = command + " < '" + in + "' > '" + out + "' 2>/dev/null";
  int rc = std::system(full.c_str());
  (void)rc;
  return ReadAll(out);
}

// Lines of numbers (other words skipped).
inline std::vector<std::vector<double>> Numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<double> row;
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      char* end = nullptr;
      double v = std::strtod(w.c_str(), &end);
      if (end && *end == '\0' && end != w.c_str()) row.push_back(v);
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace icc_test
