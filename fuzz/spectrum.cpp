// Spectra in their text and packed forms (input: a first byte choosing the
// form, then the bytes). A spectrum read either way packs into a form that
// reads back with the same kind, samples and grid.
#include <cmath>
#include <cstdint>

#include "KernelCMS/Spectrum.h"
#include "spectrum_support.h"

using namespace kcms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::Text(data + 1, size - 1);
  std::size_t used = 0;
  TSpectrum s = data[0] & 1 ? TSpectrum(TSpectrum::PackedForm{}, bytes.data(), bytes.size(), &used)
                            : TSpectrum(TSpectrum::TextForm{}, bytes);
  if (s.Status() != kCmsOk) return 0;
  if (data[0] & 1) FUZZ_CHECK(used <= bytes.size());
  double first = 0, last = 0, product = 0;
  int bands = 0;
  (void)s.Grid(&first, &last, &bands);
  FUZZ_CHECK(bands == kGridBands);
  (void)TSpectrum::InnerProduct(&s, &s, &product);
  const auto& packed = s.Packed();
  TSpectrum back(TSpectrum::PackedForm{}, packed.data(), packed.size(), &used);
  FUZZ_CHECK(used == packed.size());
  if (fuzz::PackedKeeps(s) >= 0) {
    FUZZ_CHECK(back.Status() == kCmsOk);
    fuzz::SameAsPacked(s, back);
  }
  TSpectrum copy(s);
  FUZZ_CHECK(copy.Status() == s.Status() && copy.SampleCount() == s.SampleCount());
  return 0;
}
