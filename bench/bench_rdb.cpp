// Resource database: reading, writing and look-up speed on a process-database sized file.
#include <benchmark/benchmark.h>

#include <string>

#include "REUSE/rdb.h"

namespace {

using km::rdb::Database;

// topics x items entries, with comments, quotes and a continuation now and then.
std::string MakeText(int topics, int items) {
  std::string s = "; generated\nversion = 1\n";
  for (int t = 0; t < topics; ++t) {
    s += "[Process " + std::to_string(t) + "]  ; topic comment\n";
    for (int i = 0; i < items; ++i) {
      std::string n = "item" + std::to_string(i);
      if (i % 7 == 0) s += n + " = \"quoted; value " + std::to_string(t) + "\"\n";
      else if (i % 11 == 0) s += n + " = 0.1 0.2 0.3 -\n    0.4 0.5\n";
      else s += n + "  =  " + std::to_string(t * 1000 + i) + ".25   ; note\n";
    }
  }
  return s;
}

void BM_Read(benchmark::State& state) {
  std::string text = MakeText(static_cast<int>(state.range(0)), 20);
  for (auto _ : state) {
    Database db = Database::Open();
    benchmark::DoNotOptimize(db.OpenMemory(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read)->Arg(100)->Arg(2000);

void BM_Write(benchmark::State& state) {
  std::string text = MakeText(static_cast<int>(state.range(0)), 20);
  Database db = Database::Open();
  db.OpenMemory(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = db.FileText(1);
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Write)->Arg(2000);

// Typed reads across ten files; the wanted topic sits in the oldest file.
void BM_LookupTenFiles(benchmark::State& state) {
  Database db = Database::Open();
  if (state.range(0)) db.SetCaseMode(km::rdb::CASE_FREE);
  for (int f = 0; f < km::rdb::kMaxFiles; ++f) db.OpenMemory(MakeText(f == 0 ? 200 : 50, 20));
  for (auto _ : state) benchmark::DoNotOptimize(db.GetDouble("Process 150", "item19"));
}
BENCHMARK(BM_LookupTenFiles)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
