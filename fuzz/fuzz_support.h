// Helpers of the fuzz targets: quiet engine messages, a scratch folder per
// process, inputs made of several files, and checks that end the run as a
// crash (so that libFuzzer keeps the input).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Engine messages off standard error: set before the first message is reported.
inline const bool kQuiet = [] {
  ::setenv("KM_MESSAGES_TO_STDERR", "0", 1);
  return true;
}();

// A property that must hold for every input; a violation aborts.
#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)

// A folder of its own for this process, removed when it ends; the setting
// TINTORA_FUZZ_SCRATCH names one that stays, to look at what a target wrote
// (fuzz/make_seeds.sh takes seeds from there).
class ScratchFolder {
 public:
  ScratchFolder() {
    if (const char* kept = std::getenv("TINTORA_FUZZ_SCRATCH"); kept && *kept) {
      path_ = kept;
      kept_ = true;
      std::error_code ec;
      std::filesystem::create_directories(path_, ec);
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tintora-fuzz-XXXXXX").string();
    if (char* made = ::mkdtemp(tmpl.data())) path_ = made;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty() && !kept_) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `bytes` to `name` below the folder (folders made as needed).
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path p = *this / name;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p.string();
  }
  // Empties the folder for the next input.
  void Clear() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
  }

 private:
  std::string path_;
  bool kept_ = false;
};

// The parts of an input made of several files, separated by lines "%%%%" (the
// separator of the seeds and dictionaries); missing parts are empty.
inline std::vector<std::string_view> Parts(const std::uint8_t* data, std::size_t size, std::size_t count) {
  constexpr std::string_view kSeparator = "\n%%%%\n";
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    std::size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(rest);
  parts.resize(count);
  return parts;
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
