// CxF3 reading and library generation. The binding is measured beside
// Xerces alone parsing the same generated library into a DOM with the same
// settings, so the binding's own share shows directly.
#include <benchmark/benchmark.h>

#include "cxf_common.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <map>
#include <string>

#include "CxF/CxF3.h"
#include "CxF/LibraryGenerator.h"
#include "CxF/MeasurementConditions.h"
#include "CxF/ServiceExtension.h"

namespace {

using bench_cxf::Library;

void Counters(benchmark::State& state, const std::string& doc, int inks) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["spectra/s"] =
      benchmark::Counter(static_cast<double>(inks) * 33 + inks / 20, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_XercesAlone(benchmark::State& state) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  bench_cxf::XercesAloneLoop(state, doc);
  Counters(state, doc, inks);
}

void BM_BindingParse(benchmark::State& state) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  for (auto _ : state) {
    cc::CxF cxf;
    if (cc::Parse(doc, cxf) != cc::kParseOk) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(cxf.objects.data());
  }
  Counters(state, doc, inks);
}

// The binding plus everything the import reads besides: the extension and
// the measurement conditions (the property tree of the whole document).
void BM_BindingExtensionConditions(benchmark::State& state) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  for (auto _ : state) {
    cc::CxF cxf;
    cc::Parse(doc, cxf);
    tn::c_Tintora ext;
    tn::Parse(cxf.FindCustomResource("Tintora")->xml, ext);
    cc::MeasurementConditions mc;
    cc::ReadMeasurementConditions(doc, mc);
    benchmark::DoNotOptimize(mc.ids.data());
  }
  Counters(state, doc, inks);
}

void BM_Generate(benchmark::State& state) {
  libgen::LibraryOptions o;
  o.inks = static_cast<int>(state.range(0));
  o.colorInks = o.inks / 20;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string doc = libgen::GenerateLibrary(o);
    size = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["spectra/s"] = benchmark::Counter(static_cast<double>(o.inks) * 33 + o.colorInks,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_XercesAlone)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindingParse)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindingExtensionConditions)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generate)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
