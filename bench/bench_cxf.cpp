// CxF3 reading and library generation. The binding (the streaming reader
// collecting every object) is measured beside Xerces alone parsing the same
// generated library through SAX2 and into a DOM, so its own share shows.
#include <benchmark/benchmark.h>

#include "cxf_common.h"

#include <string>

#include "CxF/CxF3.h"
#include "CxF/LibraryGenerator.h"

namespace {

using bench_cxf::Library;

// Shared counters. For 200 inks the document holds 200 x 33 + 10 = 6610 spectra, and the
// iteration-invariant rate divides that per-document count by the time per iteration.
void Counters(benchmark::State& state, const std::string& doc, int inks) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["spectra/s"] =
      benchmark::Counter(static_cast<double>(inks) * 33 + inks / 20, benchmark::Counter::kIsIterationInvariantRate);
}

// Both helpers parse the same library and report through this file's Counters.
void BM_XercesDom(benchmark::State& state) { bench_cxf::DomAlone(state, Counters); }
void BM_XercesSax2(benchmark::State& state) { bench_cxf::Sax2Alone(state, Counters); }

void BM_BindingParse(benchmark::State& state) {
  // The argument is the ink count, 200 or 2000, and selects which generated library is parsed.
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  for (auto _ : state) {
    // A fresh CxF each iteration, so every parse fills an empty object.
    cc::CxF cxf;
    if (cc::Parse(doc, cxf) != cc::kParseOk) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(cxf.objects.data());
  }
  Counters(state, doc, inks);
}

void BM_Generate(benchmark::State& state) {
  libgen::LibraryOptions o;
  o.inks = static_cast<int>(state.range(0));
  // Color inks are one in twenty, the same inks / 20 that Counters adds.
  o.colorInks = o.inks / 20;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string doc = libgen::GenerateLibrary(o);
    // The size of the last document generated sets the bytes processed.
    size = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["spectra/s"] = benchmark::Counter(static_cast<double>(o.inks) * 33 + o.colorInks,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_XercesDom)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XercesSax2)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindingParse)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
