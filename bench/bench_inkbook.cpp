// Ink books: loading a large JSON book and reading every Lab, against nlohmann
// parsing the same files alone; adding inks one by one and flushing once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "REUSE/files.h"
#include "REUSE/message.h"

namespace {

namespace fs = std::filesystem;

// Tint levels per ink: 100, 90, ..., 0 percent.
constexpr int kLevels = 11;

// A unique temporary folder from a random suffix. Its destructor removes the folder and contents,
// ignoring errors.
struct Tree {
  Tree() {
    std::random_device rd;
    root = (fs::temp_directory_path() / ("tintora_bench_ink_" + std::to_string(rd()))).string();
    fs::create_directories(root);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

// A ladder of 11 tints on white, grey and black for ink number i.
struct Ladder {
  std::vector<double> pct;
  std::vector<TColorRecord> w, g, k;
  explicit Ladder(int i) {
    for (int lv = 0; lv < kLevels; ++lv) {
      // Coverage c runs from 1 at level 0 down to 0 at level 10.
      double c = 1.0 - lv / double(kLevels - 1);
      pct.push_back(100.0 * c);
      TColorRecord rw{{}, "spec", {}}, rg{{}, "spec", {}}, rk{{}, "spec", {}};
      for (int b = 0; b < kSpectralBands; ++b) {
        // Varies by band and by ink number, so every ink has its own curve, between 0.05 and 0.95.
        double ink = 0.5 + 0.45 * std::sin(0.1 * b + i * 0.37);
        // Blends from 1 (no ink) at c = 0 to the ink's reflectance at c = 1. For example, ink 0.5
        // at c = 0.5 gives 0.75.
        double film = 1.0 - c * (1.0 - ink);
        // The same film is scaled for each backing: 0.9 on white, about half on grey, and near
        // zero on black.
        rw.values.push_back(0.9 * film);
        rg.values.push_back(0.45 * film + 0.02 * c);
        rk.values.push_back(0.04 * film + 0.03 * c);
      }
      w.push_back(std::move(rw));
      g.push_back(std::move(rg));
      k.push_back(std::move(rk));
    }
  }
};

// Places each ink at the first free position at the end of the book, adding a page when none is
// left, then retries once. A failed add aborts the process.
void AddInks(const TIDB_Context& ctx, const char* book, int n) {
  for (int i = 0; i < n; ++i) {
    Ladder l(i);
    int p, r, c;
    if (TIDB_GetFreePositionAtEnd(ctx, book, &p, &r, &c) != 0) {
      TIDB_AddPage(ctx, book);
      TIDB_GetFreePositionAtEnd(ctx, book, &p, &r, &c);
    }
    std::string name = "Ink " + std::to_string(i);
    // Eleven levels with the white, grey and black ladders, all measured as M1.
    if (TIDB_AddRealInk(ctx, book, p, r, c, kLevels, l.pct.data(), l.w.data(), l.g.data(), l.k.data(), name.c_str(),
                        false, "M1") != 0)
      std::abort();
  }
}

// One book of 2,000 inks, made once.
const Tree& BigBook() {
  // Static, so the 2,000-ink book is written once per process and removed at exit.
  static Tree tree;
  static bool made = false;
  if (!made) {
    auto ctx = TIDB_OpenLibrary(tree.root);
    TIDB_CreateBook(ctx, "Big", "", 10, 10, 20, 2, true, nullptr);
    AddInks(ctx, "Big", 2000);
    // One flush after all inks writes the book to the files that the other benchmarks read.
    if (TIDB_FlushBook(ctx, "Big") != 0) std::abort();
    made = true;
  }
  return tree;
}

void BM_LoadBookAndReadEveryLab(benchmark::State& state) {
  const Tree& tree = BigBook();
  for (auto _ : state) {
    // Each iteration opens a new library context over the tree before fetching the book.
    auto ctx = TIDB_OpenLibrary(tree.root);
    auto book = ctx->Database().GetBook("Big", true);
    double sum = 0;
    // Reads the Lab of every ink. The sum keeps the reads from being optimized away.
    for (const auto& [pos, ink] : book->ListInks()) {
      double lab[3];
      if (ink.GetLab(lab) != 0) std::abort();
      sum += lab[0];
    }
    benchmark::DoNotOptimize(sum);
    // Aborts unless all 2,000 inks were read back.
    if (book->GetNrOfInks() != 2000) std::abort();
  }
}
BENCHMARK(BM_LoadBookAndReadEveryLab)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseAlone(benchmark::State& state) {
  const Tree& tree = BigBook();
  for (auto _ : state) {
    // The two JSON files under w/idb that hold the book. Only reading and parsing are timed here.
    auto a = km::ReadFile(tree.root + "/w/idb/inks/Big.json");
    auto b = km::ReadFile(tree.root + "/w/idb/tintsandoverprints/Big.json");
    auto ja = nlohmann::json::parse(*a);
    auto jb = nlohmann::json::parse(*b);
    benchmark::DoNotOptimize(ja.size() + jb.size());
  }
}
BENCHMARK(BM_NlohmannParseAlone)->Unit(benchmark::kMillisecond);

void BM_AddInksThenFlushOnce(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Making the folder, context and book is not timed.
    state.PauseTiming();
    Tree tree;
    auto ctx = TIDB_OpenLibrary(tree.root);
    TIDB_CreateBook(ctx, "Grow", "", 1, 10, 20, 2, true, nullptr);
    // Only adding n inks and one flush are timed.
    state.ResumeTiming();
    AddInks(ctx, "Grow", n);
    if (TIDB_FlushBook(ctx, "Grow") != 0) std::abort();
    state.PauseTiming();
    // Closing the context is not timed.
    ctx.reset();
    state.ResumeTiming();
  }
  // With Complexity(), lets the library fit time against n across 200 and 2000 inks.
  state.SetComplexityN(n);
}
BENCHMARK(BM_AddInksThenFlushOnce)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
