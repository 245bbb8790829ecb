// The benchmark table: tintora-benchtable over benchmark reports, and
// tools/bench.sh over a build folder of stand-in benchmark programs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, so the
// failure shows up in the assertion that follows.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A Google Benchmark JSON report of the given runs.
std::string Report(const std::string& runs) {
  // `runs` must be comma-separated JSON objects without enclosing brackets; this function supplies
  // the array and the context around them.
  return R"({"context": {"date": "today", "num_cpus": 2}, "benchmarks": [)" + runs + "]}";
}

// BM_Fast has an iteration row and an aggregate row that share the run_name BM_Fast. The table
// must take the iteration's 5.0e8 items/s, shown as 500 M/s, and ignore the aggregate's 1.0.
const char* kColorimetry = R"(
  {"name": "BM_Fast", "run_name": "BM_Fast", "run_type": "iteration", "iterations": 10,
   "real_time": 2.0, "cpu_time": 2.0, "time_unit": "ns", "items_per_second": 5.0e8},
  {"name": "BM_Loop", "run_name": "BM_Loop", "run_type": "iteration", "iterations": 10,
   "real_time": 1.0, "cpu_time": 1.0, "time_unit": "ns", "items_per_second": 1.0e9},
  {"name": "BM_Fast_mean", "run_name": "BM_Fast", "run_type": "aggregate", "aggregate_name": "mean",
   "real_time": 99.0, "cpu_time": 99.0, "time_unit": "ns", "items_per_second": 1.0})";

// The first two names carry run options after the benchmark's own name, which must be stripped to
// match the figure "BM_Import/2000". The last row is in seconds, so its 0.6 s shows as 600 ms.
const char* kImport = R"(
  {"name": "BM_Import/2000/iterations:3/real_time", "run_type": "iteration", "iterations": 3,
   "real_time": 1500.0, "cpu_time": 1400.0, "time_unit": "ms", "peak/doc": 4.25},
  {"name": "BM_Import/200/iterations:3/real_time", "run_type": "iteration", "iterations": 3,
   "real_time": 100.0, "cpu_time": 90.0, "time_unit": "ms", "peak/doc": 4.0},
  {"name": "BM_XercesAlone/2000", "run_type": "iteration", "iterations": 3,
   "real_time": 0.6, "cpu_time": 0.6, "time_unit": "s"})";

// The fields are tab-separated: label, program, our benchmark, peer benchmark ("-" for none), peer
// label, report field, unit, and goals ("-" for none). The comment and the blank line give no
// table row. No report is written for bench_links, so the Links figure has nothing to read.
const char* kFigures =
    "# comment\n"
    "\n"
    "XYZ\tbench_colorimetry\tBM_Fast\tBM_Loop\tplain loop\titems_per_second\tM/s\tours>=10,ratio>=0.6\n"
    "Import\tbench_import\tBM_Import/2000\tBM_XercesAlone/2000\tXerces alone\treal_time\tms\tours<3000,ratio<3\n"
    "Growth\tbench_import\tBM_Import/2000\tBM_Import/200\t200 inks\treal_time\tms\tratio<12\n"
    "Peak\tbench_import\tBM_Import/2000\t-\t-\tpeak/doc\tx\tours<10\n"
    "Links\tbench_links\tBM_StoredLink\tBM_Lcms2\tlcms2\titems_per_second\tM/s\tratio>=1\n"
    "Missing peer\tbench_colorimetry\tBM_Fast\tBM_Gone\tgone\titems_per_second\tM/s\t-\n";

// Each test gets a fresh folder holding the figures file and two reports; a test may overwrite any
// of them before it runs the tool.
class BenchTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random_device draws are joined so that separate runs are unlikely to share a folder.
    dir = fs::temp_directory_path() / ("tintora_benchtable_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    Write("figures.tsv", kFigures);
    Write("bench_colorimetry.json", Report(kColorimetry));
    Write("bench_import.json", Report(kImport));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the tool reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  // The table's rows, cells split at runs of two or more blanks.
  static std::vector<std::vector<std::string>> Cells(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream is(out);
    for (std::string line; std::getline(is, line);) {
      std::vector<std::string> cells;
      std::size_t p = 0;
      while (p < line.size()) {
        std::size_t gap = line.find("  ", p);
        cells.push_back(line.substr(p, gap == std::string::npos ? std::string::npos : gap - p));
        if (gap == std::string::npos) break;
        // When only blanks follow the gap this gives npos, which ends the loop without adding an
        // empty trailing cell.
        p = line.find_first_not_of(' ', gap);
      }
      rows.push_back(cells);
    }
    return rows;
  }
  fs::path dir;
};

// The ratios are ours over peer. XYZ gives 500/1000 = 0.50, which misses ratio>=0.6. Import gives
// 1500/600 = 2.50 with ours under 3000, so both goals are met. Growth gives 1500/100 = 15.0, which
// misses ratio<12. These two misses make the "2 figure(s)" message.
TEST_F(BenchTable, PairsOursWithPeersAndJudgesGoals) {
  auto r = tintora_test::Run({P("figures.tsv"), P("bench_colorimetry.json"), P("bench_import.json")}, "",
                             "tintora-benchtable");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Cells(r.out);
  // The table has a header and one row per figure line, six in all.
  ASSERT_EQ(rows.size(), 7u) << r.out;
  using V = std::vector<std::string>;
  EXPECT_EQ(rows[0], (V{"figure", "ours", "peer", "ratio", "goal", "met"}));
  // Rates in the figure's unit; the aggregate row of the same name is not taken.
  EXPECT_EQ(rows[1], (V{"XYZ", "500 M/s", "plain loop 1000 M/s", "0.50", "ours>=10,ratio>=0.6", "NO"}));
  // Times converted from the report's unit; run options dropped from the names.
  EXPECT_EQ(rows[2], (V{"Import", "1500 ms", "Xerces alone 600 ms", "2.50", "ours<3000,ratio<3", "yes"}));
  EXPECT_EQ(rows[3], (V{"Growth", "1500 ms", "200 inks 100 ms", "15.0", "ratio<12", "NO"}));
  EXPECT_EQ(rows[4], (V{"Peak", "4.25 x", "-", "-", "ours<10", "yes"}));
  // A program that did not run, a peer that is not in the report.
  EXPECT_EQ(rows[5], (V{"Links", "n/a", "lcms2 n/a", "n/a", "ratio>=1", "-"}));
  EXPECT_EQ(rows[6], (V{"Missing peer", "500 M/s", "gone n/a", "n/a", "-", "-"}));
  EXPECT_NE(r.err.find("2 figure(s) miss their goal"), std::string::npos) << r.err;

  // With the colorimetry report left out, the Markdown table is checked only for its header and
  // the Peak row, which come from the import report alone.
  auto md = tintora_test::Run({"--markdown", P("figures.tsv"), P("bench_import.json")}, "", "tintora-benchtable");
  ASSERT_EQ(md.status, 0);
  EXPECT_EQ(md.out.rfind("| figure | ours | peer | ratio | goal | met |\n|---|", 0), 0u) << md.out;
  EXPECT_NE(md.out.find("| Peak | 4.25 x | - | - | ours<10 | yes |"), std::string::npos) << md.out;
}

TEST_F(BenchTable, RepeatedBenchmarksGiveTheirMedian) {
  // When a median aggregate is present it wins: Growth uses 1400, not the best iteration's 1200 or
  // the mean's 1800. That gives 1400/100 = 14.0, and Peak takes the median row's 2.25.
  Write("bench_import.json", Report(R"(
    {"name": "BM_Import/2000", "run_name": "BM_Import/2000", "run_type": "iteration", "repetition_index": 0,
     "real_time": 1200.0, "cpu_time": 1.0, "time_unit": "ms", "peak/doc": 2.0},
    {"name": "BM_Import/2000", "run_name": "BM_Import/2000", "run_type": "iteration", "repetition_index": 1,
     "real_time": 3000.0, "cpu_time": 1.0, "time_unit": "ms", "peak/doc": 2.5},
    {"name": "BM_Import/2000_median", "run_name": "BM_Import/2000", "run_type": "aggregate",
     "aggregate_name": "median", "real_time": 1400.0, "cpu_time": 1.0, "time_unit": "ms", "peak/doc": 2.25},
    {"name": "BM_Import/2000_mean", "run_name": "BM_Import/2000", "run_type": "aggregate",
     "aggregate_name": "mean", "real_time": 1800.0, "cpu_time": 1.0, "time_unit": "ms", "peak/doc": 2.25},
    {"name": "BM_Import/200", "run_name": "BM_Import/200", "run_type": "iteration",
     "real_time": 100.0, "cpu_time": 1.0, "time_unit": "ms"})"));
  auto r = tintora_test::Run({P("figures.tsv"), P("bench_import.json")}, "", "tintora-benchtable");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Cells(r.out);
  ASSERT_GE(rows.size(), 5u) << r.out;
  using V = std::vector<std::string>;
  EXPECT_EQ(rows[3], (V{"Growth", "1400 ms", "200 inks 100 ms", "14.0", "ratio<12", "NO"}));
  EXPECT_EQ(rows[4], (V{"Peak", "2.25 x", "-", "-", "ours<10", "yes"}));
}

// Repetitions (interleaved or not): the best run of each benchmark counts,
// the highest rate or the shortest time; a counter is the last run's.
TEST_F(BenchTable, BestOfRepeatedRuns) {
  // Each run's name ends in "/repeats:3", so the table must strip that option too. The real and
  // cpu times are equal.
  auto run = [](const char* name, double ms, double rate, double peak) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  R"({"name": "%s/repeats:3", "run_type": "iteration", "iterations": 5, "real_time": %g,)"
                  R"( "cpu_time": %g, "time_unit": "ms", "items_per_second": %g, "peak": %g})",
                  name, ms, ms, rate, peak);
    return std::string(buf);
  };
  // BM_Ours rates are 2e7, 3e7 and 2.5e7, and the best is 30.0 M/s. The peer's best is 4e7, or
  // 40.0 M/s, so the ratio is 0.75 and ratio>=1 fails. The shortest times are 2 ms against 2 ms, a
  // ratio of 1.00. The counter comes from the last BM_Ours run, which gives 3.00.
  Write("bench_rounds.json", Report(run("BM_Ours", 3, 2e7, 1) + "," + run("BM_Peer", 2, 4e7, 0) + "," +
                                    run("BM_Ours", 2, 3e7, 2) + "," + run("BM_Peer", 4, 1e7, 0) + "," +
                                    run("BM_Ours", 4, 2.5e7, 3)));
  Write("rounds.tsv",
        "Rate\tbench_rounds\tBM_Ours\tBM_Peer\tpeer\titems_per_second\tM/s\tratio>=1\n"
        "Time\tbench_rounds\tBM_Ours\tBM_Peer\tpeer\treal_time\tms\t-\n"
        "Counter\tbench_rounds\tBM_Ours\t-\t-\tpeak\tx\t-\n");
  auto r = tintora_test::Run({P("rounds.tsv"), P("bench_rounds.json")}, "", "tintora-benchtable");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Cells(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  using V = std::vector<std::string>;
  EXPECT_EQ(rows[1], (V{"Rate", "30.0 M/s", "peer 40.0 M/s", "0.75", "ratio>=1", "NO"}));
  EXPECT_EQ(rows[2], (V{"Time", "2.00 ms", "peer 2.00 ms", "1.00", "-", "-"}));
  EXPECT_EQ(rows[3], (V{"Counter", "3.00 x", "-", "-", "-", "-"}));
}

TEST_F(BenchTable, BadInput) {
  // A figures line with too few fields fails with status 1, and the message names the file and
  // line. No arguments gives status 2, and a missing figures file gives 1.
  Write("bad.tsv", "only\tthree\tfields\n");
  auto r = tintora_test::Run({P("bad.tsv")}, "", "tintora-benchtable");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.tsv:1"), std::string::npos) << r.err;
  EXPECT_EQ(tintora_test::Run({}, "", "tintora-benchtable").status, 2);
  EXPECT_EQ(tintora_test::Run({P("none.tsv")}, "", "tintora-benchtable").status, 1);
  // A report that is not JSON is skipped with a message; its figures show n/a.
  Write("bench_import.json", "{ not json");
  r = tintora_test::Run({P("figures.tsv"), P("bench_import.json")}, "", "tintora-benchtable");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("no benchmark report"), std::string::npos) << r.err;
  auto rows = Cells(r.out);
  ASSERT_EQ(rows.size(), 7u) << r.out;
  EXPECT_EQ(rows[2][0], "Import");
  EXPECT_EQ(rows[2][1], "n/a");
}

TEST_F(BenchTable, BenchScriptRunsEveryProgramAndPrintsOneTable) {
  // A build folder whose benchmark programs are stand-ins writing the reports above.
  fs::path build = dir / "build", bin = build / "bin";
  fs::create_directories(bin);
  auto program = [&](const std::string& name, const std::string& report, int status) {
    Write(name + ".report", report);
    std::ofstream(bin / name) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do case $a in --benchmark_out=*) cp '"
                              << P(name + ".report") << "' \"${a#--benchmark_out=}\";; esac; done\n"
                              << "echo ran \"$@\"\nexit " << status << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  program("bench_colorimetry", Report(kColorimetry), 0);
  // This program exits 1 after writing its report. The checks below expect its 1500 ms to appear
  // anyway, stderr to name the failure and the script to exit 0.
  program("bench_import", Report(kImport), 1);  // fails after writing its report
  fs::create_symlink(fs::path(tintora_test::BinDir()) / "tintora-benchtable", bin / "tintora-benchtable");

  // TINTORA_SOURCE_DIR is joined to the neighbouring string literals at compile time. Every path
  // is single-quoted for the shell, and both output streams go to files in the test folder.
  const std::string cmd = "TINTORA_BENCH_FIGURES='" + P("figures.tsv") + "' '" TINTORA_SOURCE_DIR "/tools/bench.sh' '" +
                          build.string() + "' --benchmark_min_time=0.01 >'" + P("out.txt") + "' 2>'" + P("err.txt") +
                          "'";
  int rc = std::system(cmd.c_str());
  // std::system returns a wait status, so the exit code is read with WIFEXITED and WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << Read(dir / "err.txt");
  const std::string out = Read(dir / "out.txt"), err = Read(dir / "err.txt");
  auto rows = Cells(out);
  ASSERT_EQ(rows.size(), 7u) << out << err;
  EXPECT_EQ(rows[2][1], "1500 ms");
  EXPECT_EQ(rows[5][1], "n/a");
  EXPECT_NE(err.find("bench_import failed"), std::string::npos) << err;
  // Options reach the programs; the reports and the table stay in the build folder.
  EXPECT_NE(Read(build / "bench" / "bench_colorimetry.log").find("--benchmark_min_time=0.01"), std::string::npos);
  EXPECT_EQ(Read(build / "bench" / "figures.txt"), out);
  EXPECT_NE(Read(build / "bench" / "figures.md").find("| XYZ | 500 M/s |"), std::string::npos);
}

}  // namespace
