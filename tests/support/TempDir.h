// A fresh folder under the system's temporary folder, removed with its object.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tintora_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `rel` inside the folder.
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes `bytes` to `rel` (folders made as needed); the full path.
  std::string Write(const std::string& rel, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace test_support
