// Process links: conversion speed of stored link tables in 16 bits and in
// doubles (against lcms2 transforms between the same two ICC profiles),
// computing a CMYK link table at the accurate preset, and reopening a link
// from the link database.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CMS/ProcLink.h"
#include "CMS/TCMS.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSRGB = "/usr/share/color/icc/colord/sRGB.icc";
constexpr const char* kCMYK = "ISOCoated_v2_eci.icc";

// A writable copy of the build's data tree, removed at exit.
struct Tree {
  Tree() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const fs::path bin = n > 0 ? fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path() : fs::path(".");
    const std::string from = platform::GetSettingOr("TINTORA_DATA_TREE", (bin.parent_path() / "data/km_data_cms_pinetta_v010").string());
    std::random_device rd;
    root = (fs::temp_directory_path() / ("tintora_bench_links_" + std::to_string(rd()))).string();
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::copy(from + "/r", root + "/r", fs::copy_options::recursive, ec);
    fs::create_directories(root + "/w/cmn", ec);
    ok = !ec && fs::exists(root + "/r/icc/" + kCMYK) && fs::exists(kSRGB);
    if (ok) ok = TCMS_InitCMSRootDirSpec(ctx, root) == 0;
  }
  ~Tree() {
    ctx.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TCMS_ProcLink Link(const std::string& from, const std::string& to, int intent = 1) {
    TCMS_LinkParams par;
    par.intent = intent;
    return TCMS_ProcLinkNew(ctx, TCMS_ProcNew(ctx, from), TCMS_ProcNew(ctx, to), par);
  }
  std::string cmykPath() const { return root + "/r/icc/" + kCMYK; }
  std::string root;
  TCMS_Context ctx;
  bool ok = false;
};

Tree& TheTree() {
  static Tree t;
  return t;
}

constexpr std::size_t kN = 1 << 16;
// Conversion figures run as repetitions interleaved at random with each
// other (see main), so that a slow spell of a loaded machine falls on ours
// and on the peer alike; the table takes the best repetition of each.
constexpr int kRounds = 15;

// The samples of one direction: doubles 0..1 and the same in 16 bits.
struct Samples {
  explicit Samples(int channels) : in(kN * static_cast<std::size_t>(channels)), in16(in.size()) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
      in16[i] = static_cast<std::uint16_t>(std::lround(u(rng) * 65535.0));
      in[i] = in16[i] / 65535.0;
    }
  }
  std::vector<double> in;
  std::vector<std::uint16_t> in16;
};

// The stored link of a direction, opened once.
TCMS_ProcLink StoredLinkOf(bool rgbToCmyk) {
  static TCMS_ProcLink links[2];
  Tree& t = TheTree();
  TCMS_ProcLink& l = links[rgbToCmyk];
  if (!l && t.ok) l = rgbToCmyk ? t.Link(kSRGB, kCMYK) : t.Link(kCMYK, kSRGB);
  return l;
}

// TCMS_ProcLinkConvert (doubles) or TCMS_ProcLinkConvert16.
void StoredLink(benchmark::State& state, bool rgbToCmyk, bool sixteen) {
  TCMS_ProcLink link = StoredLinkOf(rgbToCmyk);
  if (!link) {
    state.SkipWithError(TheTree().ok ? km::LastErrorText().c_str() : "no data tree");
    return;
  }
  const Samples s(link->InChannels());
  const std::size_t no = static_cast<std::size_t>(link->OutChannels());
  std::vector<double> out(kN * no);
  std::vector<std::uint16_t> out16(kN * no);
  for (auto _ : state) {
    const int rc = sixteen ? TCMS_ProcLinkConvert16(link, s.in16.data(), out16.data(), static_cast<int>(kN), 0)
                           : TCMS_ProcLinkConvert(link, s.in.data(), out.data(), static_cast<int>(kN), 0);
    if (rc != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(out16.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

// lcms2 between the same two profiles, relative colorimetric: its optimized
// 16-bit transform (default flags: a resampled table with pre-linearisation,
// its fastest path), and its floating-point transform (doubles, as the
// engine's interface) through a device link precalculated from them.
struct LcmsTransforms {
  LcmsTransforms(bool rgbToCmyk) {
    Tree& t = TheTree();
    if (!t.ok) return;
    cmsHPROFILE rgb = cmsOpenProfileFromFile(kSRGB, "r"), cmyk = cmsOpenProfileFromFile(t.cmykPath().c_str(), "r");
    cmsHPROFILE from = rgbToCmyk ? rgb : cmyk, to = rgbToCmyk ? cmyk : rgb;
    const cmsUInt32Number f16 = rgbToCmyk ? TYPE_RGB_16 : TYPE_CMYK_16, t16 = rgbToCmyk ? TYPE_CMYK_16 : TYPE_RGB_16;
    const cmsUInt32Number fd = rgbToCmyk ? TYPE_RGB_DBL : TYPE_CMYK_DBL, td = rgbToCmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL;
    sixteen = cmsCreateTransform(from, f16, to, t16, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (cmsHTRANSFORM full = cmsCreateTransform(from, fd, to, td, INTENT_RELATIVE_COLORIMETRIC, 0)) {
      if (cmsHPROFILE link = cmsTransform2DeviceLink(full, 4.3, 0)) {
        viaDeviceLink = cmsCreateTransform(link, fd, nullptr, td, INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsCloseProfile(link);
      }
      cmsDeleteTransform(full);
    }
    cmsCloseProfile(rgb);
    cmsCloseProfile(cmyk);
  }
  cmsHTRANSFORM sixteen = nullptr, viaDeviceLink = nullptr;
};

void Lcms(benchmark::State& state, bool rgbToCmyk, bool sixteen) {
  static LcmsTransforms toCmyk(true), toRgb(false);
  const LcmsTransforms& x = rgbToCmyk ? toCmyk : toRgb;
  cmsHTRANSFORM xf = sixteen ? x.sixteen : x.viaDeviceLink;
  if (!xf) {
    state.SkipWithError("no lcms2 transform");
    return;
  }
  const int ni = rgbToCmyk ? 3 : 4, no = rgbToCmyk ? 4 : 3;
  Samples s(ni);
  if (!rgbToCmyk)  // lcms2 takes CMYK doubles in percent
    for (auto& v : s.in) v *= 100.0;
  std::vector<double> out(kN * static_cast<std::size_t>(no));
  std::vector<std::uint16_t> out16(out.size());
  for (auto _ : state) {
    if (sixteen) cmsDoTransform(xf, s.in16.data(), out16.data(), kN);
    else cmsDoTransform(xf, s.in.data(), out.data(), kN);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(out16.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

void BM_StoredLink_RGBtoCMYK(benchmark::State& s) { StoredLink(s, true, false); }
void BM_StoredLink_CMYKtoRGB(benchmark::State& s) { StoredLink(s, false, false); }
void BM_StoredLink16_RGBtoCMYK(benchmark::State& s) { StoredLink(s, true, true); }
void BM_StoredLink16_CMYKtoRGB(benchmark::State& s) { StoredLink(s, false, true); }
void BM_Lcms2_RGBtoCMYK_16bit(benchmark::State& s) { Lcms(s, true, true); }
void BM_Lcms2_CMYKtoRGB_16bit(benchmark::State& s) { Lcms(s, false, true); }
void BM_Lcms2_RGBtoCMYK_DeviceLinkDouble(benchmark::State& s) { Lcms(s, true, false); }
void BM_Lcms2_CMYKtoRGB_DeviceLinkDouble(benchmark::State& s) { Lcms(s, false, false); }
#define CONVERSION(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(kRounds)->MinTime(0.1)
CONVERSION(BM_StoredLink_RGBtoCMYK);
CONVERSION(BM_StoredLink_CMYKtoRGB);
CONVERSION(BM_StoredLink16_RGBtoCMYK);
CONVERSION(BM_StoredLink16_CMYKtoRGB);
CONVERSION(BM_Lcms2_RGBtoCMYK_16bit);
CONVERSION(BM_Lcms2_CMYKtoRGB_16bit);
CONVERSION(BM_Lcms2_RGBtoCMYK_DeviceLinkDouble);
CONVERSION(BM_Lcms2_CMYKtoRGB_DeviceLinkDouble);

// A CMYK source table at "accupri4" (17^4 nodes), computed without storing.
void ComputeCMYK(benchmark::State& state, const char* to) {
  Tree& t = TheTree();
  if (!t.ok) {
    state.SkipWithError("no data tree");
    return;
  }
  TCMS_Proc src = TCMS_ProcNew(t.ctx, kCMYK), dst = TCMS_ProcNew(t.ctx, to);
  cms::TProcLinkPar par;
  par.cmatch = cms::kCMatchRelative;
  par.resolution = "accupri4";
  for (auto _ : state) {
    cms::TProcLinkPl link(src, dst, par);
    if (!link.Prepare({}, {}) || !link.Compute(par.resolution)) {
      state.SkipWithError(km::LastErrorText().c_str());
      return;
    }
    benchmark::DoNotOptimize(link.Table());
  }
}
void BM_ComputeCMYKLink_accupri4_toICC(benchmark::State& s) { ComputeCMYK(s, kSRGB); }
void BM_ComputeCMYKLink_accupri4_toMeasuredPrint(benchmark::State& s) { ComputeCMYK(s, "cromalin"); }
BENCHMARK(BM_ComputeCMYKLink_accupri4_toICC)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ComputeCMYKLink_accupri4_toMeasuredPrint)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reopening a stored CMYK link: a new engine over the tree, the processes and the link.
void BM_ReopenStoredCMYKLink(benchmark::State& state) {
  Tree& t = TheTree();
  if (!t.ok || !t.Link(kCMYK, kSRGB)) {
    state.SkipWithError("no data tree");
    return;
  }
  bool stored = true;
  for (auto _ : state) {
    TCMS_Context c;
    TCMS_InitCMSRootDirSpec(c, t.root);
    TCMS_LinkParams par;
    par.intent = 1;
    TCMS_ProcLink l = TCMS_ProcLinkNew(c, TCMS_ProcNew(c, kCMYK), TCMS_ProcNew(c, kSRGB), par);
    stored = stored && l && TCMS_ProcLinkOrigin(c) == "stored";
    benchmark::DoNotOptimize(l.get());
  }
  if (!stored) state.SkipWithError("the link was not taken from the database");
}
BENCHMARK(BM_ReopenStoredCMYKLink)->Unit(benchmark::kMillisecond);

}  // namespace

// As BENCHMARK_MAIN, with the repetitions interleaved at random (a flag on
// the command line still decides).
int main(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
