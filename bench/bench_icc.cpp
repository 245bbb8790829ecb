// ICC evaluation throughput, side by side with Little CMS in double precision,
// relative colorimetric: sRGB (matrix/TRC) device -> Lab and back, and the
// data tree's CMYK LUT profile CMYK -> Lab and Lab -> CMYK.
// Compare items_per_second of the Tintora and Lcms2 rows of each pair.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ICC/ICCProf.h"

namespace {

// Fixed system path. When the file is missing, both sides skip with an error.
const char* const kSrgb = "/usr/share/color/icc/sRGB.icc";
// The data tree path is a string literal joined at compile time.
const std::string kCmyk = TINTORA_DATA_TREE "/r/icc/ISOCoated_v2_eci.icc";
// 32768 pixels per batch call.
constexpr std::size_t kPixels = 1 << 15;

// A fixed seed, so our engine and lcms2 convert identical inputs.
std::vector<double> DeviceValues(int channels) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(kPixels * std::size_t(channels));
  for (auto& x : v) x = u(rng);
  return v;
}

// L from 5 to 95 and a, b from -60 to 60, stored as interleaved L, a, b per pixel.
std::vector<double> LabValues() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> l(5, 95), ab(-60, 60);
  std::vector<double> v(kPixels * 3);
  for (std::size_t i = 0; i < kPixels; ++i) v[3 * i] = l(rng), v[3 * i + 1] = ab(rng), v[3 * i + 2] = ab(rng);
  return v;
}

void RunOurs(benchmark::State& state, const std::string& path, bool inverse) {
  icc::TICCDeviceProf prof;
  if (!prof.Open(path)) {
    state.SkipWithError(("cannot open " + path).c_str());
    return;
  }
  // An inverse run asks for Lab to device, otherwise device to Lab, both relative colorimetric.
  auto m = inverse ? prof.FromPcs(icc::kRelative, icc::TPcsKind::Lab) : prof.ToPcs(icc::kRelative, icc::TPcsKind::Lab);
  if (!m) {
    state.SkipWithError("no method");
    return;
  }
  // Input width comes from the method itself: 3 for sRGB, 4 for CMYK.
  const auto in = inverse ? LabValues() : DeviceValues(m->InChannels());
  std::vector<double> out(kPixels * std::size_t(m->OutChannels()));
  for (auto _ : state) {
    // The whole batch of kPixels in one call per iteration.
    m->EvalMany(in.data(), out.data(), kPixels);
    benchmark::DoNotOptimize(out.data());
  }
  // One item is one pixel, so items_per_second compares directly with the Lcms2 rows.
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
}

void RunLcms(benchmark::State& state, const std::string& path, bool inverse) {
  cmsHPROFILE dev = cmsOpenProfileFromFile(path.c_str(), "r");
  // A Lab v4 profile; a null white point means D50.
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // On partial failure, whichever profile did open is closed before returning.
  if (!dev || !lab) {
    state.SkipWithError(("lcms2 cannot open " + path).c_str());
    if (dev) cmsCloseProfile(dev);
    if (lab) cmsCloseProfile(lab);
    return;
  }
  // Any color space other than CMYK is handled as RGB.
  const bool cmyk = cmsGetColorSpace(dev) == cmsSigCmykData;
  const cmsUInt32Number devFmt = cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL;
  cmsHTRANSFORM xf = inverse ? cmsCreateTransform(lab, TYPE_Lab_DBL, dev, devFmt, INTENT_RELATIVE_COLORIMETRIC, 0)
                             : cmsCreateTransform(dev, devFmt, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  // Device channel count, used for both input generation and output size.
  const int nDev = cmyk ? 4 : 3;
  std::vector<double> in = inverse ? LabValues() : DeviceValues(nDev);
  // lcms2 takes CMYK doubles as percentages.
  if (cmyk && !inverse)
    for (auto& v : in) v *= 100.0;
  std::vector<double> out(kPixels * std::size_t(inverse ? nDev : 3));
  for (auto _ : state) {
    cmsDoTransform(xf, in.data(), out.data(), cmsUInt32Number(kPixels));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
  // The transform is deleted before the profiles it was built from are closed.
  cmsDeleteTransform(xf);
  cmsCloseProfile(dev);
  cmsCloseProfile(lab);
}

// Each pair runs the same profile and direction through both engines.
void BM_SrgbToLab_Tintora(benchmark::State& s) { RunOurs(s, kSrgb, false); }
void BM_SrgbToLab_Lcms2(benchmark::State& s) { RunLcms(s, kSrgb, false); }
void BM_LabToSrgb_Tintora(benchmark::State& s) { RunOurs(s, kSrgb, true); }
void BM_LabToSrgb_Lcms2(benchmark::State& s) { RunLcms(s, kSrgb, true); }
void BM_CmykToLab_Tintora(benchmark::State& s) { RunOurs(s, kCmyk, false); }
void BM_CmykToLab_Lcms2(benchmark::State& s) { RunLcms(s, kCmyk, false); }
void BM_LabToCmyk_Tintora(benchmark::State& s) { RunOurs(s, kCmyk, true); }
void BM_LabToCmyk_Lcms2(benchmark::State& s) { RunLcms(s, kCmyk, true); }

BENCHMARK(BM_SrgbToLab_Tintora);
BENCHMARK(BM_SrgbToLab_Lcms2);
BENCHMARK(BM_LabToSrgb_Tintora);
BENCHMARK(BM_LabToSrgb_Lcms2);
BENCHMARK(BM_CmykToLab_Tintora);
BENCHMARK(BM_CmykToLab_Lcms2);
BENCHMARK(BM_LabToCmyk_Tintora);
BENCHMARK(BM_LabToCmyk_Lcms2);

}  // namespace

BENCHMARK_MAIN();
