// Helpers shared by the colorimetry tests: message capture, a temp folder, the
// built default data tree.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "REUSE/message.h"

namespace kcms_test {

class MessageCapture {
 public:
  MessageCapture() { km::SetMessageHook(&Hook, this); }
  ~MessageCapture() { km::SetMessageHook(nullptr, nullptr); }
  bool Has(const std::string& text) const {
    for (const auto& m : messages)
      if (m.text == text) return true;
    return false;
  }
  std::vector<km::Message> messages;

 private:
  static bool Hook(void* ctx, const km::Message& m) {
    static_cast<MessageCapture*>(ctx)->messages.push_back(m);
    return true;
  }
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("kcms_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

inline std::string BuiltDataTree() { return std::string(TINTORA_BINARY_DIR) + "/data/km_data_cms_pinetta_v010"; }

}  // namespace kcms_test
