/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp. Sub and Write
 * build paths inside that folder. The destructor removes the whole tree.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "REUSE/files.h"

namespace test_support {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX of the buffer in place, so the string's own writable data
  // is passed and then kept as the path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for " + prefix);
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, std::string_view bytes) const {
  const std::string p = Sub(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  if (!km::WriteFileAtomically(p, bytes)) throw std::runtime_error("cannot write " + p);
  return p;
}

}  // namespace test_support
