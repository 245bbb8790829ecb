// Ink mixing predictions and the inverse of the default print process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <random>
#include <vector>

#include "CMS/CMSEngine.h"
#include "CMS/InkMix.h"
#include "CMS/Proc.h"
#include "KernelCMS/LabSpace.h"

using namespace kcms;

namespace {

// Builds a four-ink model from 16 overprint colors. Bit i of j clear means ink i is printed, and
// each printed ink scales every XYZ channel of paper by its solid-to-paper ratio. For example,
// j=14 prints only ink 0, giving exactly {15, 22, 50}; j=15 is bare paper and j=0 prints all four
// inks.
std::unique_ptr<cms::TInkMixModel> FourInkModel() {
  std::vector<cms::XYZ> prim(16);
  const cms::XYZ paper{84, 88, 74}, solids[4] = {{15, 22, 50}, {32, 17, 15}, {70, 75, 8}, {2, 2, 2}};
  for (int j = 0; j < 16; ++j) {
    cms::XYZ x = paper;
    for (int i = 0; i < 4; ++i)
      if (!(j & (1 << i)))
        for (int c = 0; c < 3; ++c) x[c] *= solids[i][c] / paper[c];
    prim[static_cast<std::size_t>(j)] = x;
  }
  std::vector<double> pct;
  // 21 coverages in steps of 0.05: 0, 0.05, ..., 1.
  for (int k = 0; k <= 20; ++k) pct.push_back(k / 20.0);
  std::vector<cms::XYZ> wedges;
  for (int i = 0; i < 4; ++i)
    for (double p : pct) {
      // Coverage 0.5 becomes about 0.67, since 0.5^1.6 is about 0.33. The ends stay at 0 and 1.
      const double e = 1 - std::pow(1 - p, 1.6);  // dot gain
      cms::XYZ x;
      // Each wedge step lies on the straight line from paper to the solid, at the gained coverage.
      for (int c = 0; c < 3; ++c) x[c] = paper[c] + e * (solids[i][c] - paper[c]);
      // The wedges are stored ink by ink, 4 x 21 = 84 entries, in the same order as pct.
      wedges.push_back(x);
    }
  return cms::TInkMixModel::Build(4, prim, pct, wedges);
}

void BM_InkMixPredict4(benchmark::State& state) {
  auto model = FourInkModel();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  // 1024 colors of four ink values each, drawn from a fixed seed.
  std::vector<double> values(4 * 1024);
  for (auto& v : values) v = u(rng);
  std::size_t i = 0;
  double xyz[3];
  for (auto _ : state) {
    model->Predict(&values[i], xyz);
    benchmark::DoNotOptimize(xyz);
    // The mask wraps only because 4096 is a power of two. Steps of 4 keep i on the start of a
    // color: 0, 4, ..., 4092, 0.
    i = (i + 4) & (values.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InkMixPredict4);

// The build's data tree: build/bin/../data/..., or "TINTORA_DATA_TREE".
std::string DataTree() {
  // The environment variable, when set, wins over the path next to the executable.
  if (const char* e = std::getenv("TINTORA_DATA_TREE")) return e;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two levels up from the executable, so a binary in build/bin finds build/data.
  return (exe.parent_path().parent_path() / "data" / "km_data_cms_pinetta_v010").string();
}

// Lab to CMYK with black generation through the default "cromalin".
void BM_CromalinInverse(benchmark::State& state) {
  // Static, so the engine is started once and reused by later runs of this benchmark.
  static cms::TCMSEngine engine;
  if (!engine.Started() && engine.Start(DataTree()) != 0) {
    state.SkipWithError("no data tree");
    return;
  }
  auto cro = engine.Processes()->Find("cromalin");
  if (!cro) {
    state.SkipWithError("no cromalin");
    return;
  }
  // In-gamut targets: colors of the process itself.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::array<double, 3>> targets(512);
  for (auto& t : targets) {
    // C, M and Y span 0..1 while K stays below 0.8.
    const double v[4] = {u(rng), u(rng), u(rng), u(rng) * 0.8};
    cro->ToXYZ(v, t.data());
  }
  std::size_t i = 0;
  double dev[4], d;
  for (auto _ : state) {
    cro->FromXYZ(targets[i].data(), dev, d);
    benchmark::DoNotOptimize(dev);
    // Cycles through the 512 targets.
    i = (i + 1) % targets.size();
  }
  state.SetItemsProcessed(state.iterations());
  // Round trip CMYK -> Lab -> CMYK -> Lab of the same colors.
  double w[3], worst = 0;
  cro->ConnectionWhite(w);
  // Lab is taken relative to the process's own connection white.
  const TLabSpace space(w[0], w[1], w[2]);
  for (const auto& t : targets) {
    double again[3];
    cro->FromXYZ(t.data(), dev, d);
    cro->ToXYZ(dev, again);
    TTriple a, b;
    space.XYZToLab({t[0], t[1], t[2]}, a);
    space.XYZToLab({again[0], again[1], again[2]}, b);
    // The largest CIEDE2000 over all 512 targets is reported as the max_dE00 counter.
    worst = std::max(worst, TLabSpace::Difference(b, a, kDeltaE2000));
  }
  state.counters["max_dE00"] = worst;
}
BENCHMARK(BM_CromalinInverse);

}  // namespace

BENCHMARK_MAIN();
