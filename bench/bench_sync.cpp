// Synchronising a generated 2,000-ink library from the local service
// emulator end to end, as the service calls do it: login, library list, CxF
// request, gzip download, inflate, CxF import and the save of the
// write-protected book with its cache entry. The time per phase and the peak
// memory are reported as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "service/Tintora.h"
#include "emulator_fixture.h"
#include "service/rest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench_emulator::kLibrary;
using bench_emulator::Fixture;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_SyncLibrary(benchmark::State& state) {
  static Fixture fixture("sync");
  if (fixture.Url().empty()) {
    state.SkipWithError("the emulator or the library generator could not be started");
    return;
  }
  // Error lines only: they say why a round failed.
  Tintora_Set_LogOutput(nullptr);
  Tintora_Set_LogHook([](int kind, const char* text) {
    if (kind == 1) std::fprintf(stderr, "%s\n", text);
  });
  double total = 0;
  Tintora_Timings sum;
  int round = 0;
  for (auto _ : state) {
    // A fresh library each round: the whole library is downloaded again.
    const std::string tree = fixture.Dir() + "/tree" + std::to_string(round++);
    auto t0 = Clock::now();
    TIDB_Context ctx = TIDB_OpenLibrary(tree);
    if (Tintora_Init(ctx, "bench", "bench", fixture.Url().c_str(), "RUC-KRBHWQ", "", 0, "", "", true) != 0)
      return state.SkipWithError("login failed");
    Tintora_Reset_Timings();
    int rc = Tintora_SyncAllLibraries(nullptr, true);
    Tintora_Timings t = Tintora_Get_Timings();
    Tintora_End();
    total += Ms(Clock::now() - t0);
    if (rc != 0 || !TIDB_BookExists(ctx, kLibrary)) return state.SkipWithError("synchronisation failed");
    sum.listMs += t.listMs;
    sum.requestMs += t.requestMs;
    sum.downloadMs += t.downloadMs;
    sum.inflateMs += t.inflateMs;
    sum.importMs += t.importMs;
    sum.saveMs += t.saveMs;
    sum.downloadedBytes = t.downloadedBytes;
    sum.cxfBytes = t.cxfBytes;
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["end_to_end_ms"] = total / n;
  state.counters["list_ms"] = sum.listMs / n;
  state.counters["request_ms"] = sum.requestMs / n;
  state.counters["download_ms"] = sum.downloadMs / n;
  state.counters["inflate_ms"] = sum.inflateMs / n;
  state.counters["import_ms"] = sum.importMs / n;
  state.counters["save_ms"] = sum.saveMs / n;
  state.counters["gzip_MB"] = static_cast<double>(sum.downloadedBytes) / 1e6;
  state.counters["cxf_MB"] = static_cast<double>(sum.cxfBytes) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SyncLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
