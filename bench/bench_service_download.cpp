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

#include "service/rest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kLibrary = "4a1f6c2e-9b3d-4e5f-8a7b-1c2d3e4f5a6b";

std::string BinDir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

std::string Digest(const std::string& password) {
  std::string d;
  Tintora::Session::PasswordDigest(password, d);
  return d;
}

bool Inflate(const std::string& gz, std::string& text) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return false;
  text.resize(gz.size() * 4);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == text.size()) text.resize(text.size() + text.size() / 2);
    z.next_out = reinterpret_cast<Bytef*>(text.data() + z.total_out);
    z.avail_out = static_cast<uInt>(text.size() - z.total_out);
    rc = inflate(&z, Z_SYNC_FLUSH);
  }
  text.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The generated library served by a running emulator.
class Fixture {
 public:
  Fixture() {
    dir_ = fs::temp_directory_path() / ("tintora_bench_service_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "libs");
    std::string gen = BinDir() + "/tintora-libgen --inks 2000 --name 'Bench Library' --out '" +
                      (dir_ / "libs" / "bench.cxf").string() + "' >/dev/null";
    if (std::system(gen.c_str()) != 0) return;
    std::ofstream(dir_ / "accounts.res") << "[user bench]\ndigest=\t" << Digest("bench") << "\n";
    std::ofstream(dir_ / "libs" / "libraries.res")
        << "[library " << kLibrary << "]\nname=\tBench Library\nstatus=\t1\nrevision=\t1\nfile=\tbench.cxf\n";
    int out[2];
    if (pipe(out) != 0) return;
    std::string exe = BinDir() + "/tintora-emulator";
    std::string accounts = (dir_ / "accounts.res").string(), libs = (dir_ / "libs").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(exe.c_str(), exe.c_str(), "--port", "0", "--accounts", accounts.c_str(), "--libraries", libs.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string banner;
    char buf[256];
    pollfd p{out[0], POLLIN, 0};
    while (banner.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      banner.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    if (banner.rfind(prefix, 0) == 0) url_ = "http://" + banner.substr(prefix.size(), banner.find('\n') - prefix.size());
  }
  ~Fixture() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& Url() const { return url_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string url_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_LibraryFetch(benchmark::State& state) {
  static Fixture fixture;
  if (fixture.Url().empty()) {
    state.SkipWithError("the emulator or the library generator could not be started");
    return;
  }
  Tintora::Session session("bench", "bench", "RUC-KRBHWQ", 3, {{fixture.Url(), 443}});
  // The emulator compresses a document once, at its first request.
  auto w0 = Clock::now();
  {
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
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LibraryFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
