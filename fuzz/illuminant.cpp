// Illuminant files: read as the factory reads them from a data tree. A valid
// illuminant written in either file form reads back under its name, with its
// spectrum (exactly in the text form; in the packed form to 16 bits of its
// largest value, where that form can hold the samples at all).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "KernelCMS/Illuminant.h"
#include "spectrum_support.h"

namespace {

using namespace kcms;

TIlluminant ReadBack(const fuzz::ScratchFolder& folder, const TIlluminant& ill, const std::string& form) {
  TIlluminant back(folder.Write("back.ill", form));
  if (back.Status() == kCmsOk) FUZZ_CHECK(back.Name() == ill.Name());
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  TIlluminant ill(folder.Write("fuzz.ill", fuzz::Text(data, size)));
  if (ill.Status() != kCmsOk) return 0;
  (void)ill.Temperature();
  const TSpectrum& s = ill.Spectrum();
  if (std::string v100 = ill.ToV100File(); !v100.empty() && fuzz::PackedKeeps(s) >= 0) {
    TIlluminant back = ReadBack(folder, ill, v100);
    FUZZ_CHECK(back.Status() == kCmsOk);
    fuzz::SameAsPacked(s, back.Spectrum());
  }
  if (std::string text = ill.ToTextFile(); !text.empty()) {
    TIlluminant back = ReadBack(folder, ill, text);
    FUZZ_CHECK(back.Status() == kCmsOk);
    double largest = 0;
    for (int i = 0; i < kGridBands; ++i) largest = std::max(largest, std::fabs(s.Grid()[i]));
    fuzz::SameGrid(s, back.Spectrum(), 1e-12 * std::max(1.0, largest));
  }
  TIlluminantFactory factory;
  factory.Add(std::make_shared<TIlluminant>(ill));
  FUZZ_CHECK(factory.Find(ill.Name()) || ill.Name().empty());
  (void)factory.FindByTemperature(ill.Temperature());
  return 0;
}
