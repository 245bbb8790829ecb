/*
 * Loads illuminant spectra from .ill files, writes them back in text or packed form, and keeps
 * them in a factory for lookup. A path must have the extension and a size of 4 to 2048 bytes
 * before it is read. Parse accepts "KMIL" followed either by TEXT (a name line, then a text
 * spectrum) or by V100 (a one-byte name length, the name, even padding, then packed spectrum
 * bytes). The factory loads a folder's regular files in name order, keeps only those that parse,
 * and looks them up by name, temperature or position.
 */
#include "KernelCMS/Illuminant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>

#include "KernelCMS/Observer.h"
#include "KernelCMS/Tristimulus.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace kcms {

namespace {

constexpr std::size_t kMinFileSize = 4;
constexpr std::size_t kMaxFileSize = 2048;
constexpr std::size_t kMaxNameLength = 1024;  // exclusive

bool HasIllExtension(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = base.find_last_of('.');
  return dot != std::string::npos && km::EqualsNoCase(std::string_view(base).substr(dot + 1), "ill");
}

}  // namespace

TIlluminant::TIlluminant(std::string name, const TSpectrum& spectrum) : name_(std::move(name)), spectrum_(spectrum) {
  status_ = spectrum_.Status();
}

TIlluminant::TIlluminant(const std::string& path) {
  try {
    if (path.empty() || !HasIllExtension(path)) {
      status_ = kCmsInvalidArgument;
      return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
      status_ = kCmsResampleFailed;  // 4: unreadable
      return;
    }
    // Checked before reading, so that a huge file is never loaded.
    if (size < kMinFileSize || size > kMaxFileSize) {
      status_ = kCmsBadFile;
      return;
    }
    auto bytes = km::ReadFile(path);
    if (!bytes) {
      status_ = kCmsResampleFailed;
      return;
    }
    Parse(*bytes);
  } catch (const std::bad_alloc&) {
    status_ = kCmsNoMemory;
  }
}

void TIlluminant::Parse(const std::string& b) {
  // The size of at least 8 guarantees the four form bytes exist.
  if (b.size() < kMinFileSize || b.size() > kMaxFileSize || b.compare(0, 4, "KMIL") != 0 || b.size() < 8) {
    status_ = kCmsBadFile;
    return;
  }
  std::string_view form(b.data() + 4, 4);
  if (form == "TEXT") {
    std::size_t pos = 8;
    // Skipped bytes are dropped before the name and inside it. The name ends at CR or LF, and the
    // spectrum text starts at that break.
    auto skip = [](unsigned char c) { return c < 32 || c >= 128; };
    while (pos < b.size() && skip(static_cast<unsigned char>(b[pos]))) ++pos;
    std::string name;
    while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') {
      auto c = static_cast<unsigned char>(b[pos++]);
      if (!skip(c)) name += static_cast<char>(c);
    }
    if (name.size() >= kMaxNameLength) {
      status_ = kCmsBadFile;
      return;
    }
    name_ = std::move(name);
    spectrum_ = TSpectrum(TSpectrum::TextForm{}, std::string_view(b).substr(pos));
    status_ = spectrum_.Status();
    return;
  }
  if (form == "V100") {
    if (b.size() < 9) {
      status_ = kCmsBadFile;
      return;
    }
    std::size_t len = static_cast<unsigned char>(b[8]);
    if (9 + len > b.size()) {
      status_ = kCmsBadFile;
      return;
    }
    name_.assign(b, 9, len);
    std::size_t off = 9 + len;
    // Rounds up to an even offset: a name of length 3 ends at 12, which stays, while length 4 ends
    // at 13 and moves to 14.
    off += off & 1;
    if (off >= b.size()) {
      status_ = kCmsBadFile;
      return;
    }
    spectrum_ = TSpectrum(TSpectrum::PackedForm{}, b.data() + off, b.size() - off);
    status_ = spectrum_.Status();
    return;
  }
  status_ = kCmsBadFile;
}

// Rounds to the nearest 10 K, so 5003.2 becomes floor(500.32 + 0.5) * 10 = 5000. Returns -1 on any
// failure.
double TIlluminant::Temperature() const {
  if (status_ != kCmsOk) return -1;
  TTristimulusWeights w(*this, TObserver(0));
  TTriple white;
  if (w.Status() != kCmsOk || w.WhitePoint(white) != kCmsOk) return -1;
  double t = RobertsonCCT(white);
  if (t < 0) return -1;
  return std::floor(t / 10.0 + 0.5) * 10.0;
}

namespace {

// Plain decimal notation (the text spectrum reads 'e' as a separator), with
// the fewest digits that read back as the same double.
bool AppendNumber(std::string& s, double v, bool blank) {
  char buf[400];  // the longest plain form of a double (about 330 characters) fits
  // Zero is passed as 0.0 so that negative zero is written as "0". The fixed format never produces
  // 'e'.
  auto r = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v, std::chars_format::fixed);
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  if (blank) s += ' ';
  s.append(buf, r.ptr);
  return true;
}

}  // namespace

// The layout is a header line, the name, the count, a line of wavelengths, then a line of values.
// Grid spectra write kGridFirst + kGridStep * i as their wavelengths. An empty result means the
// illuminant has no text form.
std::string TIlluminant::ToTextFile() const {
  // The reader skips control bytes and bytes of 128 and above, and an empty
  // name would make it take the count line for the name: such names have no
  // text form.
  if (name_.empty() || name_.size() >= kMaxNameLength) return {};
  for (char c : name_)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 128) return {};
  std::string s = "KMILTEXT\n" + name_ + "\n";
  const bool sampled = spectrum_.GetKind() == TSpectrum::kSampled;
  const int n = sampled ? spectrum_.SampleCount() : kGridBands;
  s += std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i)
    if (!AppendNumber(s, sampled ? spectrum_.Wavelengths()[i] : kGridFirst + kGridStep * i, i > 0)) return {};
  s += "\n";
  for (int i = 0; i < n; ++i)
    if (!AppendNumber(s, sampled ? spectrum_.Values()[i] : spectrum_.Grid()[i], i > 0)) return {};
  s += "\n";
  if (s.size() > kMaxFileSize) return {};
  return s;
}

// The name length is stored in one byte, hence the 255 limit. The pad byte matches the reader's
// even rounding: "D50" ends at 12, so no pad is added.
std::string TIlluminant::ToV100File() const {
  if (name_.size() > 255) return {};
  std::string s = "KMILV100";
  s += static_cast<char>(name_.size());
  s += name_;
  if (s.size() & 1) s += '\0';
  const auto& p = spectrum_.Packed();
  s.append(reinterpret_cast<const char*>(p.data()), p.size());
  if (s.size() > kMaxFileSize) return {};
  return s;
}

// An error while iterating stops the walk. Files without the .ill extension fail in the
// constructor and are skipped without a message. Returns the number of illuminants added.
int TIlluminantFactory::LoadFolder(const std::string& folder) {
  int added = 0;
  std::error_code ec;
  std::vector<std::string> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) files.push_back(it->path().string());
  }
  // Directory order is arbitrary; load in name order so that lookups are repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::shared_ptr<TIlluminant> ill;
    try {
      ill = std::make_shared<TIlluminant>(f);
    } catch (const std::bad_alloc&) {
      KM_ERROR("%s", "No Memory of Ill creation");
      continue;
    }
    if (ill->Status() == kCmsNoMemory) {
      KM_ERROR("%s", "No Memory of Ill creation");
      continue;
    }
    if (ill->Status() != kCmsOk) continue;
    try {
      list_.push_back(std::move(ill));
      ++added;
    } catch (const std::bad_alloc&) {
      KM_ERROR("%s", "No Memory of Ill creation");
    }
  }
  return added;
}

void TIlluminantFactory::Add(TIlluminantRef illuminant) {
  if (illuminant) list_.push_back(std::move(illuminant));
}

TIlluminantRef TIlluminantFactory::Find(std::string_view name) const {
  if (name.empty()) {
    KM_ERROR("%s", "Specify illuminant name");
    return nullptr;
  }
  for (const auto& ill : list_)
    if (km::EqualsNoCase(ill->Name(), name)) return ill;
  // Only a request for the default illuminant name falls back to D50, and it logs a warning when
  // it does.
  if (km::EqualsNoCase(name, kDefaultIlluminantName)) {
    for (const auto& ill : list_) {
      if (km::EqualsNoCase(ill->Name(), "D50")) {
        KM_WARNING("Illuminant \"%.*s\" was replaced by illuminant \"%s\"", static_cast<int>(name.size()), name.data(),
                   "D50");
        return ill;
      }
    }
  }
  KM_ERROR("%s", "No Illuminant with this name available");
  return nullptr;
}

// Rounds the temperature to hundreds for the name: 6504 gives 65, so "D65" is looked up.
TIlluminantRef TIlluminantFactory::FindByTemperature(double kelvin) const {
  if (!std::isfinite(kelvin) || kelvin < 0 || kelvin > 1e7) {
    KM_ERROR("%s", "No Illuminant with this name available");
    return nullptr;
  }
  char name[32];
  std::snprintf(name, sizeof name, "D%2d", static_cast<int>(std::lround(kelvin / 100.0)));
  return Find(name);
}

// Searches the list by pointer. Returns null when previous is not in the list.
TIlluminantRef TIlluminantFactory::Next(const TIlluminant* previous) const {
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (list_[i].get() == previous) return At(i + 1);
  return nullptr;
}

}  // namespace kcms
