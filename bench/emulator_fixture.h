// A generated 2,000-ink library served by a running service emulator, for the
// benchmarks that fetch it the way the client does.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/rest.h"

namespace bench_emulator {

namespace fs = std::filesystem;

// The library id written into libraries.res and requested by the fetch benchmarks.
inline constexpr const char* kLibrary = "4a1f6c2e-9b3d-4e5f-8a7b-1c2d3e4f5a6b";

// The folder of the running benchmark program, where the other programs stand too.
inline std::string BinDir() {
  std::error_code ec;
  // /proc/self/exe names the running program on Linux; on error the folder is empty.
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

inline std::string Digest(const std::string& password) {
  std::string d;
  // The account file stores this digest, so the emulator accepts user "bench" with password
  // "bench".
  Tintora::Session::PasswordDigest(password, d);
  return d;
}

// The generated library served by a running emulator.
class Fixture {
 public:
  // The tag and the process id keep the folders of concurrent benchmark programs apart. Every
  // failed step returns early with url_ still empty, which the benchmarks check before use.
  explicit Fixture(const std::string& tag) {
    dir_ = fs::temp_directory_path() / ("tintora_bench_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "libs");
    std::string gen = BinDir() + "/tintora-libgen --inks 2000 --name 'Bench Library' --out '" +
                      (dir_ / "libs" / "bench.cxf").string() + "' >/dev/null";
    if (std::system(gen.c_str()) != 0) return;
    std::ofstream(dir_ / "accounts.res") << "[user bench]\ndigest=\t" << Digest("bench") << "\n";
    std::ofstream(dir_ / "libs" / "libraries.res")
        << "[library " << kLibrary << "]\nname=\tBench Library\nstatus=\t1\nrevision=\t1\ncreated=\t2026-01-01\nmodified=\t2026-01-01\nfile=\tbench.cxf\n";
    int out[2];
    if (pipe(out) != 0) return;
    std::string exe = BinDir() + "/tintora-emulator";
    std::string accounts = (dir_ / "accounts.res").string(), libs = (dir_ / "libs").string();
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output goes into the pipe, so its first line can be read here;
      // _exit(127) stops the child if exec fails.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(exe.c_str(), exe.c_str(), "--port", "0", "--accounts", accounts.c_str(), "--libraries", libs.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the write end lets read see end of file if the emulator exits without printing a
    // line.
    close(out[1]);
    std::string banner;
    char buf[256];
    pollfd p{out[0], POLLIN, 0};
    // Each wait for output is limited to ten seconds.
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
    // Waiting after SIGTERM reaps the child, so no zombie process is left; pid_ stays -1 when no
    // child was forked.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& Url() const { return url_; }
  std::string Dir() const { return dir_.string(); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace bench_emulator
