// A generated 2,000-ink library fetched from the local service emulator the
// way the client fetches it: the CxF request, the gzip download into a
// StringSink, and the inflate. Times per phase and the peak memory are
// reported as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "service/rest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench_emulator::kLibrary;

// Decodes a gzip stream into text: window bits 31 (15 plus 16) tell zlib to expect a gzip header.
// The output starts at four times the input and grows by half whenever it fills, so 1 MB of input
// gets 4 MB, then 6 MB, then 9 MB. The result is true only when the stream end was reached; on a
// zlib error or cut-off input it is false and text holds what was inflated so far.
bool Inflate(const std::string& gz, std::string& text) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return false;
  text.resize(gz.size() * 4);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Growing before each call keeps avail_out above zero, so a Z_BUF_ERROR ends the loop only
    // when the input runs out.
    if (z.total_out == text.size()) text.resize(text.size() + text.size() / 2);
    z.next_out = reinterpret_cast<Bytef*>(text.data() + z.total_out);
    z.avail_out = static_cast<uInt>(text.size() - z.total_out);
    rc = inflate(&z, Z_SYNC_FLUSH);
  }
  // Trims the spare room down to the bytes actually produced.
  text.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

using bench_emulator::Fixture;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_LibraryFetch(benchmark::State& state) {
  // Static, so the emulator is started once per process and stays up across runs; a failed start
  // leaves the URL empty.
  static Fixture fixture("service");
  if (fixture.Url().empty()) {
    state.SkipWithError("the emulator or the library generator could not be started");
    return;
  }
  Tintora::Session session("bench", "bench", "RUC-KRBHWQ", 3, {{fixture.Url(), 443}});
  // The emulator compresses a document once, at its first request.
  auto w0 = Clock::now();
  {
    // The first request is kept out of the timed loop, so compressing the document once shows up
    // only in first_request_ms.
    Tintora::ListPaletteRestMethod warm(&session);
    std::string reply;
    if (!warm.ListCxF(Tintora::kCxfGzip, kLibrary, reply)) return state.SkipWithError("request failed");
  }
  state.counters["first_request_ms"] = Ms(Clock::now() - w0);
  double request = 0, download = 0, inflate = 0;
  std::size_t compressed = 0, text = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Tintora::ListPaletteRestMethod method(&session);
    method.drawdown = true;
    std::string reply;
    if (!method.ListCxF(Tintora::kCxfGzip, kLibrary, reply)) return state.SkipWithError("request failed");
    std::size_t a = reply.find("<FileURL>"), b = reply.find("</FileURL>");
    if (a == std::string::npos || b == std::string::npos) return state.SkipWithError("no file URL");
    // Nine is the length of "<FileURL>": with the tag at 100 the URL starts at 109 and runs b -
    // 109 characters.
    std::string url = reply.substr(a + 9, b - a - 9);
    auto t1 = Clock::now();
    Tintora::StringSinkWithProgress sink(nullptr, 60);
    if (!method.GetFileData(url, &sink)) return state.SkipWithError("download failed");
    auto t2 = Clock::now();
    std::string cxf;
    if (!Inflate(sink.Body(), cxf)) return state.SkipWithError("inflate failed");
    auto t3 = Clock::now();
    request += Ms(t1 - t0);
    download += Ms(t2 - t1);
    inflate += Ms(t3 - t2);
    // The sizes are those of the last round, not a sum; each round fetches the same document.
    compressed = sink.Body().size();
    text = cxf.size();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["request_ms"] = request / n;
  state.counters["download_ms"] = download / n;
  state.counters["inflate_ms"] = inflate / n;
  state.counters["gzip_MB"] = static_cast<double>(compressed) / 1e6;
  state.counters["cxf_MB"] = static_cast<double>(text) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux; RUSAGE_SELF counts this process only, not the forked
  // emulator.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// Five fixed rounds on wall-clock time, since most of the time is spent waiting on the emulator.
BENCHMARK(BM_LibraryFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
