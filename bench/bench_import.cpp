// CxF3 library import into an ink book as a user's command runs it (the
// document read and turned into inks in a temporary book, that book written
// under its name, the temporary book removed), beside Xerces alone parsing
// the same generated library through SAX2 and into a DOM. Peak memory is the
// high-water mark of the heap (operator new) during one import, against the
// document size.
#include <benchmark/benchmark.h>

#include "cxf_common.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>

#include "CMS/TIDB.h"
#include "CxF/Import.h"
#include "CxF/LibraryGenerator.h"

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t n) {
  // The size sits in front of the block so that delete can count it.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  std::size_t now = g_current.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + 16;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - 16;
  g_current.fetch_sub(*static_cast<std::size_t*>(base), std::memory_order_relaxed);
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

namespace fs = std::filesystem;

using bench_cxf::Library;

void Counters(benchmark::State& state, const std::string& doc, int inks) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["inks"] = inks + inks / 20;
}

void BM_XercesDom(benchmark::State& state) { bench_cxf::DomAlone(state, Counters); }
void BM_XercesSax2(benchmark::State& state) { bench_cxf::Sax2Alone(state, Counters); }

// The ink database takes a lock file per added ink; on a disk folder its
// flushes cost wall time that is the file system's, not the import's. The
// import runs in a memory-backed folder where there is one, and on disk
// beside it.
void Import(benchmark::State& state, bool onDisk) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  std::random_device rd;
  const fs::path base = !onDisk && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("tintora_bench_import_" + std::to_string(rd()));
  fs::create_directories(dir);
  {
    TIDB_Context ctx = TIDB_OpenLibrary(dir.string());
    double peakRatio = 0;
    for (auto _ : state) {
      const std::size_t base = g_current.load();
      g_peak.store(base);
      TGCXF_Summary s;
      if (TGCXF_Import(ctx, doc, TGCXF_Options{}, s) != 0) {
        state.SkipWithError("import failed");
        break;
      }
      if (TIDB_FlushBookAs(ctx, s.book.c_str(), "Imported", "Imported", nullptr, nullptr) != 0 ||
          TIDB_RemoveBook(ctx, s.book.c_str()) != 0) {
        state.SkipWithError("the imported book was not saved");
        break;
      }
      const double ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(doc.size());
      if (ratio > peakRatio) peakRatio = ratio;
      state.PauseTiming();
      if (s.realInks != inks || TIDB_GetNrOfInks(ctx, "Imported") != inks + inks / 20)
        state.SkipWithError("wrong number of inks");
      TIDB_RemoveBook(ctx, "Imported");
      state.ResumeTiming();
    }
    state.counters["peak/doc"] = peakRatio;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  Counters(state, doc, inks);
}

void BM_Import(benchmark::State& state) { Import(state, false); }
void BM_ImportOnDisk(benchmark::State& state) { Import(state, true); }

}  // namespace

// Five repetitions each: the table takes their median, which a machine
// shared with other work disturbs least.
BENCHMARK(BM_XercesDom)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_XercesSax2)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Import)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ImportOnDisk)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
