// Process links: conversion speed of stored link tables (against an lcms2
// transform between the same two ICC profiles), computing a CMYK link table
// at the accurate preset, and reopening a link from the link database.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <unistd.h>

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

std::vector<double> Samples(std::size_t n, int channels) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> v(n * static_cast<std::size_t>(channels));
  for (auto& x : v) x = u(rng);
  return v;
}

constexpr std::size_t kN = 1 << 16;

void StoredLink(benchmark::State& state, const char* from, const char* to) {
  Tree& t = TheTree();
  if (!t.ok) {
    state.SkipWithError("no data tree");
    return;
  }
  TCMS_ProcLink link = t.Link(from, to);
  if (!link) {
    state.SkipWithError(km::LastErrorText().c_str());
    return;
  }
  const auto in = Samples(kN, link->InChannels());
  std::vector<double> out(kN * static_cast<std::size_t>(link->OutChannels()));
  for (auto _ : state) {
    TCMS_ProcLinkConvert(link, in.data(), out.data(), static_cast<int>(kN), 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

void BM_StoredLink_RGBtoCMYK(benchmark::State& s) { StoredLink(s, kSRGB, kCMYK); }
void BM_StoredLink_CMYKtoRGB(benchmark::State& s) { StoredLink(s, kCMYK, kSRGB); }
BENCHMARK(BM_StoredLink_RGBtoCMYK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredLink_CMYKtoRGB)->Unit(benchmark::kMillisecond);

// The same stored tables in 16-bit integers (the fixed-point grid).
void StoredLink16(benchmark::State& state, const char* from, const char* to) {
  Tree& t = TheTree();
  if (!t.ok) {
    state.SkipWithError("no data tree");
    return;
  }
  TCMS_ProcLink link = t.Link(from, to);
  auto* pl = dynamic_cast<cms::TProcLinkPl*>(link.get());
  const km::TGrid16 fixed = pl ? pl->Fixed16() : km::TGrid16();
  if (!fixed.Ok()) {
    state.SkipWithError("no device link table");
    return;
  }
  const auto in = Samples(kN, link->InChannels());
  std::vector<std::uint16_t> in16(in.size()), out16(kN * static_cast<std::size_t>(link->OutChannels()));
  for (std::size_t i = 0; i < in.size(); ++i) in16[i] = static_cast<std::uint16_t>(in[i] * 65535.0);
  for (auto _ : state) {
    fixed.EvalMany(in16.data(), out16.data(), kN);
    benchmark::DoNotOptimize(out16.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

void BM_StoredLink16_RGBtoCMYK(benchmark::State& s) { StoredLink16(s, kSRGB, kCMYK); }
void BM_StoredLink16_CMYKtoRGB(benchmark::State& s) { StoredLink16(s, kCMYK, kSRGB); }
BENCHMARK(BM_StoredLink16_RGBtoCMYK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredLink16_CMYKtoRGB)->Unit(benchmark::kMillisecond);

// lcms2 between the same two profiles: doubles (as the engine's interface) and 16-bit.
void Lcms(benchmark::State& state, bool rgbToCmyk, bool sixteen) {
  Tree& t = TheTree();
  if (!t.ok) {
    state.SkipWithError("no data tree");
    return;
  }
  cmsHPROFILE rgb = cmsOpenProfileFromFile(kSRGB, "r"), cmyk = cmsOpenProfileFromFile(t.cmykPath().c_str(), "r");
  const cmsUInt32Number fr = sixteen ? TYPE_RGB_16 : TYPE_RGB_DBL, fc = sixteen ? TYPE_CMYK_16 : TYPE_CMYK_DBL;
  cmsHTRANSFORM x = rgbToCmyk ? cmsCreateTransform(rgb, fr, cmyk, fc, INTENT_RELATIVE_COLORIMETRIC, 0)
                              : cmsCreateTransform(cmyk, fc, rgb, fr, INTENT_RELATIVE_COLORIMETRIC, 0);
  const int ni = rgbToCmyk ? 3 : 4, no = rgbToCmyk ? 4 : 3;
  auto in = Samples(kN, ni);
  if (!rgbToCmyk && !sixteen)
    for (auto& v : in) v *= 100.0;
  std::vector<std::uint16_t> in16(in.size()), out16(kN * static_cast<std::size_t>(no));
  for (std::size_t i = 0; i < in.size(); ++i) in16[i] = static_cast<std::uint16_t>(in[i] * 65535.0);
  std::vector<double> out(kN * static_cast<std::size_t>(no));
  for (auto _ : state) {
    if (sixteen) cmsDoTransform(x, in16.data(), out16.data(), kN);
    else cmsDoTransform(x, in.data(), out.data(), kN);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(out16.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
  cmsDeleteTransform(x);
  cmsCloseProfile(rgb);
  cmsCloseProfile(cmyk);
}
void BM_Lcms2_RGBtoCMYK_double(benchmark::State& s) { Lcms(s, true, false); }
void BM_Lcms2_CMYKtoRGB_double(benchmark::State& s) { Lcms(s, false, false); }
void BM_Lcms2_RGBtoCMYK_16bit(benchmark::State& s) { Lcms(s, true, true); }
void BM_Lcms2_CMYKtoRGB_16bit(benchmark::State& s) { Lcms(s, false, true); }
BENCHMARK(BM_Lcms2_RGBtoCMYK_double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lcms2_CMYKtoRGB_double)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lcms2_RGBtoCMYK_16bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lcms2_CMYKtoRGB_16bit)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
