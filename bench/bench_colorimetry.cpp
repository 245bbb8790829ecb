// Colorimetry hot paths: XYZ from ready weights against a plain dot-product loop
// over the same data, Lab from spectra, CIEDE2000, and one spectral fit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "KernelCMS/LabSpace.h"
#include "KernelCMS/SpectralFit.h"
#include "KernelCMS/Tristimulus.h"

using namespace kcms;

namespace {

// Number of random spectra. Every loop below wraps its index with modulo so it stays within them.
constexpr int kSpectra = 4096;

std::vector<double> RandomSpectra() {
  std::mt19937 rng(42);
  // Reflectances lie strictly between 0.02 and 0.95. The fixed seed gives every benchmark the same
  // data.
  std::uniform_real_distribution<double> u(0.02, 0.95);
  std::vector<double> v(static_cast<std::size_t>(kSpectra) * kGridBands);
  for (double& x : v) x = u(rng);
  return v;
}

// D50-like flat-ish illuminant built in code so that the benchmark needs no data tree.
const TIlluminant& Illuminant() {
  // Built once on first call. 60 + 40 sin(i/10) peaks at about 100 near band 16 and falls to about
  // 46 at band 35.
  static const TIlluminant ill = [] {
    double g[36];
    for (int i = 0; i < 36; ++i) g[i] = 60 + 40 * std::sin(i / 10.0);
    return TIlluminant("Bench Light", TSpectrum(g));
  }();
  return ill;
}

void BM_XYZ_ReadyWeights(benchmark::State& state) {
  auto spectra = RandomSpectra();
  TTristimulusWeights w(Illuminant(), TObserver(0));
  std::size_t i = 0;
  for (auto _ : state) {
    // XYZOfGrid takes only a pointer to kGridBands values, with no length.
    TTriple xyz = w.XYZOfGrid(&spectra[i * kGridBands]);
    benchmark::DoNotOptimize(xyz);
    i = (i + 1) % kSpectra;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XYZ_ReadyWeights);

// The same 3 x 36 multiply-adds over plain arrays: the floor to compare with.
void BM_XYZ_PlainDotProduct(benchmark::State& state) {
  auto spectra = RandomSpectra();
  TTristimulusWeights w(Illuminant(), TObserver(0));
  // Each weight row is premultiplied by K, so the inner loop needs no scale after the sums.
  double wx[36], wy[36], wz[36];
  for (int b = 0; b < 36; ++b) {
    wx[b] = w.K() * w.Row(0)[b];
    wy[b] = w.K() * w.Row(1)[b];
    wz[b] = w.K() * w.Row(2)[b];
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const double* r = &spectra[i * kGridBands];
    double x = 0, y = 0, z = 0;
    // 36 bands per spectrum, matching the stride of kGridBands used to index spectra.
    for (int b = 0; b < 36; ++b) {
      x += wx[b] * r[b];
      y += wy[b] * r[b];
      z += wz[b] * r[b];
    }
    // Each sum is passed on its own, so none of the three can be dropped as unused.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(z);
    i = (i + 1) % kSpectra;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XYZ_PlainDotProduct);

void BM_XYZ_CheckedCall(benchmark::State& state) {
  auto spectra = RandomSpectra();
  TTristimulusWeights w(Illuminant(), TObserver(0));
  std::size_t i = 0;
  TTriple xyz;
  for (auto _ : state) {
    // Unlike XYZOfGrid, this call is given the band count and writes the result into xyz.
    w.XYZ(&spectra[i * kGridBands], kGridBands, xyz);
    benchmark::DoNotOptimize(xyz);
    i = (i + 1) % kSpectra;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XYZ_CheckedCall);

void BM_LabFromSpectrum(benchmark::State& state) {
  auto spectra = RandomSpectra();
  TTristimulusWeights w(Illuminant(), TObserver(0));
  TTriple white;
  // The weights' own white point is Lab's reference white, so a perfect reflector maps to L = 100.
  w.WhitePoint(white);
  TLabSpace space(white);
  std::size_t i = 0;
  for (auto _ : state) {
    TTriple lab;
    space.XYZToLab(w.XYZOfGrid(&spectra[i * kGridBands]), lab);
    benchmark::DoNotOptimize(lab);
    i = (i + 1) % kSpectra;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LabFromSpectrum);

void BM_Ciede2000(benchmark::State& state) {
  // The same fixed pair is used every iteration, so the timing covers only the formula.
  const TTriple a{50, 2.6772, -79.7751}, b{50, 0, -82.7485};
  // SquaredDifference returns the squared distance, so no square root is timed.
  for (auto _ : state) benchmark::DoNotOptimize(TLabSpace::SquaredDifference(a, b, kDeltaE2000));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ciede2000);

void BM_SpectralFit1000(benchmark::State& state) {
  TTristimulusWeights w(Illuminant(), TObserver(0));
  double target[36];
  // A logistic step from 0.05 to 0.85 centred at 580 nm with a 15 nm scale. Band i sits at 380 +
  // 10i nm, so band 20 (580 nm) gives 0.45.
  for (int i = 0; i < 36; ++i) target[i] = 0.05 + 0.8 / (1 + std::exp(-(380 + 10 * i - 580) / 15.0));
  TSpectralFitInput in;
  in.weights = &w;
  // The target is the XYZ of an actual spectrum, so the fit aims at a reachable color.
  in.target = w.XYZOfGrid(target);
  double de = 0;
  for (auto _ : state) {
    double grid[36];
    // Each iteration restarts from a flat 0.5 grid, so every fit does the same work.
    for (double& g : grid) g = 0.5;
    SpectralFit(in, grid, &de);
    benchmark::DoNotOptimize(grid);
  }
  // Reports the dE written by the last fit.
  state.counters["dE"] = de;
}
BENCHMARK(BM_SpectralFit1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
